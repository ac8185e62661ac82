/*
 * Fuzz cases: each takes raw input, feeds it to one parser or writer of the program, and returns
 * "" when the result keeps its rules, or else a sentence naming the first rule broken.
 * CaseByTarget maps a target name to its case. The cases share two helpers: one checks a resolved
 * address (absolute http or https, within the length cap, printable ASCII outside the host,
 * unchanged by resolving again, accepted by the parser), and one checks a file name made from a
 * title. Some cases take part of their setup from the input itself: the first byte picks a
 * charset, a NUL splits a manifest from its index bytes, and two bytes give a file length.
 */
#include "fuzz/FuzzCases.h"

#include <stdlib.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <set>
#include <utility>

#include "base/PairAddress.h"
#include "base/UrlParse.h"
#include "base/UrlResolve.h"
#include "download/DashIndex.h"
#include "download/DashManifest.h"
#include "download/FetchCodes.h"
#include "download/FetchOutputFile.h"
#include "download/HlsPlaylist.h"
#include "download/PageTitle.h"
#include "download/StreamMerge.h"
#include "resolve/DownloadLinks.h"
#include "resolve/HtmlDocument.h"
#include "service/MediaFinder.h"

using namespace tamsel;

namespace fuzzcases {
namespace {

bool StartsWithNoCase(const std::string& text, const std::string& prefix) {
    if (text.size() < prefix.size()) {
        return false;
    }
    for (std::size_t i = 0; i < prefix.size(); ++i) {
        const auto c = static_cast<unsigned char>(text[i]);
        if ((c >= 'A' && c <= 'Z' ? c + 32 : c) != static_cast<unsigned char>(prefix[i])) {
            return false;
        }
    }
    return true;
}

// An absolute http or https address whose authority names a host.
bool IsAbsoluteHttp(const std::string& address) {
    std::size_t rest = 0;
    if (StartsWithNoCase(address, "http://")) {
        rest = 7;
    } else if (StartsWithNoCase(address, "https://")) {
        rest = 8;
    } else {
        return false;
    }
    std::string authority = address.substr(rest, address.find_first_of("/?#", rest) - rest);
    // The last '@' ends the user part, so an '@' inside a password is not taken as the start of
    // the host.
    const std::size_t at = authority.rfind('@');
    if (at != std::string::npos) {
        authority.erase(0, at + 1);
    }
    // A bracketed host needs a ']' with something before it; "[]" fails because close is 1.
    if (!authority.empty() && authority[0] == '[') {
        const std::size_t close = authority.find(']');
        return close != std::string::npos && close > 1;
    }
    // An authority that is empty, or that starts with ':' and so holds only a port, names no host.
    return !authority.empty() && authority[0] != ':';
}

// What the resolver gives must be fetchable as it is: a fixed point of the resolver
// that the address parser accepts, with nothing left to encode.
std::string CheckResolved(const std::string& address) {
    // An empty address, meaning the resolver gave nothing, passes; only a non-empty address must
    // be fetchable.
    if (address.empty()) {
        return {};
    }
    if (!IsAbsoluteHttp(address) || address.size() > kMaxUrlLength) {
        return "resolved address is not absolute http/https or is over the cap";
    }
    // A host may stay in UTF-8 (curl turns it into punycode when it connects).
    const std::size_t hostStart = address.find("://") + 3;
    // IsAbsoluteHttp has already ensured that "://" is present. hostEnd is npos when no '/'
    // follows, and every byte from hostStart on then counts as host. Bytes above 0x7F pass only
    // within [hostStart, hostEnd).
    const std::size_t hostEnd = address.find('/', hostStart);
    for (std::size_t i = 0; i < address.size(); ++i) {
        const auto u = static_cast<unsigned char>(address[i]);
        if (u <= 0x20 || u == 0x7F || (u > 0x7F && (i < hostStart || i >= hostEnd))) {
            return "resolved address holds a blank, control or non-ASCII byte";
        }
    }
    // With an empty base, a resolved address must already be absolute, so resolving it again must
    // leave it unchanged.
    if (ResolveUrl(std::string(), address) != address) {
        return "resolving a resolved address changed it";
    }
    ParsedUrl parsed;
    if (!ParseUrl(address, parsed)) {
        return "the address parser refuses a resolved address";
    }
    return {};
}

bool IsValidUtf8(const std::string& text) {
    // Text counts as valid when ToValidUtf8 gives it back unchanged.
    return ToValidUtf8(text) == text;
}

// The character (as UTF-8) that makes `name` unfit as a file name, or "".
std::string UnfitCharacter(const std::string& name) {
    // The offending byte is returned, or both bytes of a C1 control, so that the result is
    // non-empty exactly when the name is unfit.
    static const std::string kForbidden = ":*?<>|/\"\\";
    for (std::size_t i = 0; i < name.size(); ++i) {
        const auto c = static_cast<unsigned char>(name[i]);
        if (c < 0x20 || c == 0x7F || kForbidden.find(static_cast<char>(c)) != std::string::npos) {
            return name.substr(i, 1);
        }
        // U+0080..U+009F, the C1 controls.
        if (c == 0xC2 && i + 1 < name.size() && static_cast<unsigned char>(name[i + 1]) >= 0x80 &&
            static_cast<unsigned char>(name[i + 1]) <= 0x9F) {
            return name.substr(i, 2);
        }
    }
    return {};
}

// The checks run in order and only the first broken one is reported, prefixed with `what` to say
// which source the name came from.
std::string CheckFileName(const std::string& name, const char* what) {
    const std::string where = std::string(what) + ": ";
    if (name.empty()) {
        return {};  // no name: the task keeps its time name
    }
    if (name[0] == '.') {
        return where + "name would be a hidden file";
    }
    // This check also rejects names shorter than four bytes; ".flv" alone is already caught above
    // as a hidden file.
    if (name.size() < 4 || name.compare(name.size() - 4, 4, ".flv") != 0) {
        return where + "name does not end with .flv";
    }
    if (name.size() > 255) {
        return where + "name longer than 255 bytes";
    }
    if (!IsValidUtf8(name)) {
        return where + "name is not valid UTF-8";
    }
    if (const std::string bad = UnfitCharacter(name); !bad.empty()) {
        return where + "name holds an unfit character";
    }
    return {};
}

}  // namespace

std::string HtmlDocument(const std::string& input) {
    static const char* const kCharsets[] = {"",          "utf-8",  "iso-8859-1",     "windows-1252",
                                            "shift_jis", "utf-16", "no-such-charset"};
    std::string charset;
    std::string html = input;
    if (!html.empty()) {
        // The first byte picks the charset by its value modulo 7; for example, 0x09 gives index 2,
        // "iso-8859-1". The rest of the input is the page. The choices include an empty name and
        // an unknown one.
        charset = kCharsets[static_cast<unsigned char>(html[0]) % std::size(kCharsets)];
        html.erase(0, 1);
    }
    const std::string pageUrl = "http://video.example/dir/page.html?id=7#top";
    const CHtmlDocument doc = ParseHtmlDocument(html, pageUrl, charset);
    // The parser must keep the page address it was given, unchanged.
    if (doc.m_strUrl != pageUrl) {
        return "document forgot its address";
    }
    for (const CHtmlForm& form : doc.m_forms) {
        if (form.m_strMethod != "GET" && form.m_strMethod != "POST") {
            return "form method is neither GET nor POST";
        }
        const auto pairs = CollectFormData(form);
        const std::string encoded = EncodeFormData(pairs);
        // Form data encoded for a request may hold only printable ASCII, without spaces.
        for (const char c : encoded) {
            const auto u = static_cast<unsigned char>(c);
            if (u <= 0x20 || u >= 0x7F) {
                return "form encoding left a blank, control or non-ASCII byte";
            }
        }
        const FormSubmission submission = BuildFormSubmission(form);
        if (submission.m_bPost != (form.m_strMethod == "POST")) {
            return "submission method differs from the form's";
        }
    }
    // Each link's href, resolved against the document's base address, must pass CheckResolved.
    for (const CHtmlLink& link : doc.m_links) {
        if (std::string e = CheckResolved(ResolveUrl(doc.m_strBaseUrl, link.m_strHref));
            !e.empty()) {
            return e;
        }
    }
    return {};
}

std::string ResultLinks(const std::string& input) {
    const std::string base = "http://127.0.0.1:17603/";
    const std::string pageUrl = "http://video.example/watch?v=42";
    // The page is parsed as if it were served at the service's own address, with a url query
    // naming pageUrl. Every link collected must map to pageUrl, and no link may contain base
    // anywhere.
    const CHtmlDocument doc =
        ParseHtmlDocument(input, base + "?url=http%3A%2F%2Fvideo.example%2Fwatch%3Fv%3D42");
    const auto links = CollectDownloadLinksFrom(doc, pageUrl, base);
    for (const auto& [href, page] : links) {
        if (page != pageUrl) {
            return "link mapped to another page";
        }
        if (href.find(base) != std::string::npos) {
            return "link back into the service taken as media";
        }
    }
    return {};
}

std::string Title(const std::string& input) {
    // The name check runs three times: on the raw input taken as a title, on the title lines read
    // from the input as a page, and on those lines read again with small limits.
    if (std::string e = CheckFileName(TitleToFileName(input), "raw text"); !e.empty()) {
        return e;
    }
    const std::string lines = CollectTitleLines(input);
    if (!IsValidUtf8(lines)) {
        return "title lines are not valid UTF-8";
    }
    if (std::string e = CheckFileName(TitleToFileName(lines), "page"); !e.empty()) {
        return e;
    }
    TitleReadLimits small;
    small.maxLineBytes = 64;
    small.maxTextBytes = 96;
    small.maxPageBytes = 4096;
    const std::string cut = CollectTitleLines(input, small);
    // The cut text passes up to three times maxTextBytes, which is 288 bytes here.
    if (cut.size() > 3 * small.maxTextBytes) {
        return "title text past its limit";
    }
    return CheckFileName(TitleToFileName(cut), "page with small limits");
}

std::string MediaFinder(const std::string& input) {
    const auto found = FindMediaAddresses(input, "http://video.example/watch/clip?id=7");
    std::set<std::string> seen;
    // Every address found must be non-empty, must pass CheckResolved, and must appear only once.
    for (const std::string& address : found) {
        if (address.empty()) {
            return "empty media address";
        }
        if (std::string e = CheckResolved(address); !e.empty()) {
            return e;
        }
        if (!seen.insert(address).second) {
            return "media address repeated";
        }
    }
    return {};
}

std::string TaskUrl(const std::string& input) {
    ParsedUrl parsed;
    const bool parses = ParseUrl(input, parsed);
    const bool valid = IsValidTaskUrl(input);
    // Every address ParseUrl accepts must also be a valid task address, with an http or https
    // scheme, a host, a non-zero port and a path starting with '/'. The reverse is not required.
    if (parses) {
        if (!valid) {
            return "a parsed address is not a valid task address";
        }
        if ((parsed.scheme != "http" && parsed.scheme != "https") || parsed.host.empty() ||
            parsed.port == 0 || parsed.object.empty() || parsed.object[0] != '/') {
            return "parsed address lacks scheme, host, port or path";
        }
    }
    // An input holding a NUL must never parse.
    if (input.find('\0') != std::string::npos && parses) {
        return "address with a NUL parsed";
    }
    // A picture and its sound in one address: both halves addresses, written back the same.
    std::string video, audio, videoAgain, audioAgain;
    // Round trip: splitting the input, joining the halves with PairAddress and splitting again
    // must give the same halves. `parsed` is reused only as scratch space.
    if (SplitPairAddress(input, video, audio)) {
        if (!ParseUrl(video, parsed) || !ParseUrl(audio, parsed)) {
            return "a pair address split into something that is no address";
        }
        if (!SplitPairAddress(PairAddress(video, audio), videoAgain, audioAgain) ||
            videoAgain != video || audioAgain != audio) {
            return "a pair address does not come back as written";
        }
    }
    return {};
}

std::string HlsPlaylist(const std::string& input) {
    const tamsel::HlsPlaylist p = ParseHlsPlaylist(input, "https://cdn.example/v/index.m3u8");
    // The caps must hold even for a playlist the parser refused; the rules below are checked only
    // for one it accepted.
    if (p.segments.size() > kMaxPlaylistSegments || p.variants.size() > kMaxPlaylistVariants) {
        return "playlist over its caps";
    }
    if (!p.error.empty()) {
        return {};
    }
    // master must be true exactly when variants were found, and a master playlist may hold no
    // segments.
    if (p.master != !p.variants.empty() || (p.master && !p.segments.empty())) {
        return "master playlist with segments, or variants in a media playlist";
    }
    // ChooseHlsVariant must give -1 exactly when there are no variants, and otherwise an index
    // into them.
    const int chosen = ChooseHlsVariant(p.variants);
    if (chosen < -1 || chosen >= static_cast<int>(p.variants.size()) ||
        (chosen == -1) != p.variants.empty()) {
        return "chosen variant out of range";
    }
    for (const auto& variant : p.variants) {
        // An empty url passes CheckResolved, so it is tested on its own; the message then has
        // nothing after the colon.
        if (std::string e = CheckResolved(variant.url); !e.empty() || variant.url.empty()) {
            return "variant address: " + e;
        }
    }
    // Sequence numbers must count up by one from mediaSequence; for example, three segments after
    // a media sequence of 5 must be numbered 5, 6 and 7.
    std::uint64_t sequence = p.mediaSequence;
    for (const auto& segment : p.segments) {
        if (std::string e = CheckResolved(segment.url); !e.empty() || segment.url.empty()) {
            return "segment address: " + e;
        }
        if (segment.sequence != sequence++) {
            return "segment sequence numbers do not count up from the media sequence";
        }
        // key and init index into keys and inits; only the upper bound is checked here.
        if (segment.key >= static_cast<int>(p.keys.size()) ||
            segment.init >= static_cast<int>(p.inits.size())) {
            return "segment refers to a missing key or initialisation section";
        }
        // offset plus length must not wrap past 2^64, so offset may be at most UINT64_MAX minus
        // length.
        if (segment.range.offset > UINT64_MAX - segment.range.length) {
            return "byte range past 2^64";
        }
    }
    for (const auto& key : p.keys) {
        // A clear key's address may be a data: address; any other address must pass CheckResolved.
        if (key.IsClearKey() && !StartsWithNoCase(key.url, "data:") &&
            !CheckResolved(key.url).empty()) {
            return "key address not absolute";
        }
    }
    for (const auto& rendition : p.audio) {
        if (!rendition.url.empty() && !CheckResolved(rendition.url).empty()) {
            return "sound rendition address not absolute";
        }
    }
    for (const auto& variant : p.variants) {
        // For each variant, the sound rendition chosen, if there is one, must belong to that
        // variant's audio group.
        const int sound = ChooseHlsAudio(p.audio, variant.audioGroup, "en");
        if (sound < -1 || sound >= static_cast<int>(p.audio.size()) ||
            (sound >= 0 &&
             p.audio[static_cast<std::size_t>(sound)].groupId != variant.audioGroup)) {
            return "chosen sound rendition out of range or of another group";
        }
    }
    return {};
}

// A segment index as the fetcher reads it: nothing or a reason on failure, else the
// pieces from the file's start on, each right after the one before, within the box's
// 16-bit count.
std::string CheckDashIndex(const DashIndexAt& at, const std::string& bytes) {
    const DashIndexPieces read = ReadDashIndex(bytes, at.range.offset, at.url);
    // A refused or nested index must list no pieces.
    if (!read.error.empty() || read.nested) {
        return read.pieces.empty() ? std::string() : "a refused or nested index lists pieces";
    }
    if (read.pieces.size() < 2 || read.pieces.size() > 65536) {
        return "an index read into " + std::to_string(read.pieces.size()) + " pieces";
    }
    // An accepted index must list 2 to 65536 pieces that cover the file from offset 0 with no
    // gaps; for example, lengths 100 and 50 must sit at offsets 0 and 100.
    std::uint64_t next = 0;
    for (const DashPiece& piece : read.pieces) {
        // The comparison of length with UINT64_MAX minus next keeps next += length from wrapping.
        if (piece.url != at.url || piece.range.offset != next || piece.range.length == 0 ||
            piece.range.length > UINT64_MAX - next) {
            return "index pieces not one after the other";
        }
        next += piece.range.length;
    }
    return {};
}

std::string DashManifest(const std::string& input) {
    // The manifest, then after a NUL byte what its segment indexes' ranges hold.
    const std::size_t nul = input.find('\0');
    // With no NUL, substr(0, npos) keeps the whole input as the manifest, and the index bytes are
    // left empty.
    const std::string text = input.substr(0, nul);
    const std::string index = nul == std::string::npos ? std::string() : input.substr(nul + 1);
    const DashStream dash = ReadDashManifest(text, "https://cdn.example/v/m.mpd");
    // The picture's index and the sound's index are checked alike; an index with no url is absent
    // and skipped.
    for (const auto& [at, pieces] :
         {std::pair(&dash.index, &dash.pieces), std::pair(&dash.audioIndex, &dash.audioPieces)}) {
        if (at->url.empty()) {
            continue;
        }
        // A manifest with an index must give exactly one piece: the whole resource at the index's
        // url, with a non-empty index range of at most kMaxDashIndexBytes.
        if (pieces->size() != 1 || (*pieces)[0].url != at->url || (*pieces)[0].range.length != 0 ||
            at->range.length == 0 || at->range.length > kMaxDashIndexBytes) {
            return "an index beside anything but its one whole file";
        }
        if (std::string broken = CheckDashIndex(*at, index); !broken.empty()) {
            return broken;
        }
    }
    if (dash.pieces.size() > kMaxPlaylistSegments ||
        dash.audioPieces.size() > kMaxPlaylistSegments) {
        return "manifest over its caps";
    }
    // A refused, live or protected manifest must list no pieces, and nothing more is checked for
    // it.
    if (!dash.error.empty() || dash.live || dash.protectedContent) {
        return dash.pieces.empty() && dash.audioPieces.empty()
                   ? std::string()
                   : "a refused manifest still lists pieces";
    }
    if (dash.pieces.empty()) {
        return "a readable manifest without pieces";
    }
    // split must hold exactly when sound pieces exist.
    if (dash.split != !dash.audioPieces.empty()) {
        return "sound pieces without a separate sound, or the other way round";
    }
    for (const auto* pieces : {&dash.pieces, &dash.audioPieces}) {
        for (const DashPiece& piece : *pieces) {
            if (std::string e = CheckResolved(piece.url); !e.empty() || piece.url.empty()) {
                return "piece address: " + e;
            }
            if (piece.range.offset > UINT64_MAX - piece.range.length) {
                return "byte range past 2^64";
            }
        }
    }
    // An empty extension passes, as do .mp4, .webm and .ts.
    for (const std::string& extension : {dash.extension, dash.audioExtension}) {
        if (!extension.empty() && extension != ".mp4" && extension != ".webm" &&
            extension != ".ts") {
            return "unknown container " + extension;
        }
    }
    return {};
}

std::string MergeInputs(const std::string& input) {
    // The first two bytes give the length of the picture's file; the rest is the sound's.
    if (input.size() < 2) {
        return {};
    }
    // Two big-endian bytes give the picture's length, capped at what follows them. For example,
    // bytes 0x01 0x00 give 256; with 100 bytes after them, the picture takes all 100 and the sound
    // gets nothing.
    const std::size_t split =
        std::min<std::size_t>(input.size() - 2, static_cast<unsigned char>(input[0]) * 256u +
                                                    static_cast<unsigned char>(input[1]));
    char folder[] = "/tmp/fuzz-merge-XXXXXX";
    // mkdtemp writes the created folder's name into `folder`, which then serves for the paths and
    // for rmdir. If no folder can be made, the case passes.
    if (::mkdtemp(folder) == nullptr) {
        return {};
    }
    const std::string base = folder;
    std::string failure;
    MergeInput files[2];
    const std::string parts[2] = {input.substr(2, split), input.substr(2 + split)};
    // A write failure is recorded but the loop goes on, so both paths are set before the clean-up.
    for (int i = 0; i < 2; ++i) {
        FetchOutputFile file;
        files[i].path = base + (i == 0 ? "/video" : "/audio");
        if (!file.Create(files[i].path) || !file.Append(parts[i].data(), parts[i].size()) ||
            !file.Finish()) {
            failure = "cannot write the inputs";
        }
        files[i].identity = file.Identity();
    }
    if (failure.empty()) {
        std::atomic<int> stop{0};
        StreamMerge merge(stop);
        // Open gives 0 on success, and a refusal must come with a reason in Failure().
        const int opened = merge.Open(files[0], files[1]);
        if (opened != 0 && merge.Failure().empty()) {
            failure = "an input refused without a reason";
        } else if (opened == 0) {
            if (merge.Extension() != ".mp4" && merge.Extension() != ".webm" &&
                merge.Extension() != ".mkv") {
                failure = "unknown container " + merge.Extension();
            }
            FetchOutputFile output;
            // When the output file cannot be created, Write is skipped without counting as a
            // failure.
            if (failure.empty() && output.Create(base + "/out")) {
                const int code = merge.Write(output);
                if (code != FETCH_DONE && merge.Failure().empty()) {
                    failure = "a merge failed without a reason";
                }
            }
        }
    }
    // Every name is unlinked whether or not its file was made, and then the folder is removed; the
    // results of unlink and rmdir are not checked.
    for (const char* name : {"/video", "/audio", "/out"}) {
        ::unlink((base + name).c_str());
    }
    ::rmdir(folder);
    return failure;
}

CaseFunction CaseByTarget(const std::string& target) {
    // A target name not listed gives nullptr.
    if (target == "fuzz_dash_manifest")
        return &DashManifest;
    if (target == "fuzz_merge_inputs")
        return &MergeInputs;
    if (target == "fuzz_hls_playlist")
        return &HlsPlaylist;
    if (target == "fuzz_html_document")
        return &HtmlDocument;
    if (target == "fuzz_result_links")
        return &ResultLinks;
    if (target == "fuzz_title")
        return &Title;
    if (target == "fuzz_media_finder")
        return &MediaFinder;
    if (target == "fuzz_task_url")
        return &TaskUrl;
    return nullptr;
}

}  // namespace fuzzcases
