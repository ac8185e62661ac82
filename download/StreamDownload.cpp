/*
 * Turns a stream address into lists of byte pieces per track and then writes those pieces into
 * output files. Prepare either splits a paired address into two plain files, or fetches a playlist
 * and hands it to PrepareFrom. PrepareFrom reads a DASH manifest or an HLS playlist, choosing a
 * variant and, when the sound is separate, a second track. Each route fills m_tracks, the fetched
 * keys in m_keys and, on refusal, the failure texts through Fail. Signature hashes the prepared
 * pieces. Write or WritePair then pumps them from a given first piece, either one track alone or
 * both on one loop.
 */
#include "download/StreamDownload.h"

#include <openssl/evp.h>

#include <map>
#include <string>
#include <vector>

#include "base/AsciiText.h"
#include "base/PairAddress.h"
#include "download/DashIndex.h"
#include "download/DashManifest.h"
#include "download/DownloadLog.h"
#include "download/FetchCodes.h"
#include "download/FetchOutputFile.h"
#include "download/HlsPlaylist.h"
#include "download/StreamFetch.h"

namespace tamsel {

namespace {

constexpr const char* kUnreadable = "The stream's playlist cannot be read.";
constexpr const char* kKeyFailure = "The stream's key could not be fetched.";

// A key is 16 bytes; anything much longer is not a key.
constexpr std::size_t kMaxKeyBytes = 1024;
// A whole file of a pair is fetched in pieces this large.
constexpr std::uint64_t kFilePieceBytes = 4 * 1024 * 1024;

}  // namespace

// Empty handlers are replaced by ones that do nothing, so WriteTracks and PumpTogether can call
// onLength and onWritten without checking them.
StreamDownload::StreamDownload(const std::atomic<int>& stop, StreamReportHandlers handlers)
    : m_bStop(stop), m_handlers(std::move(handlers)) {
    if (!m_handlers.onLength) {
        m_handlers.onLength = [](std::uint64_t, bool) {};
    }
    if (!m_handlers.onWritten) {
        m_handlers.onWritten = [](std::uint64_t) {};
    }
}

StreamDownload::~StreamDownload() = default;

void StreamDownload::SetTimeouts(std::chrono::milliseconds connectTimeout,
                                 std::chrono::milliseconds idleTimeout) {
    m_connectTimeout = connectTimeout;
    m_idleTimeout = idleTimeout;
}

// Binds the track number to m_onWhole, or returns an empty function when none is set. The lambda
// keeps `this`, so it must not outlive the object.
std::function<void(std::size_t, std::uint64_t)> StreamDownload::WholeOf(int track) const {
    if (!m_onWhole) {
        return {};
    }
    return [this, track](std::size_t nextPiece, std::uint64_t wholeBytes) {
        m_onWhole(track, nextPiece, wholeBytes);
    };
}

// Records the user-facing text and the log detail, then returns the code unchanged, so callers can
// write `return Fail(...)`.
int StreamDownload::Fail(int code, std::string text, std::string detail) {
    m_strFailure = std::move(text);
    m_strDetail = std::move(detail);
    return code;
}

namespace {

// The bytes of a data: URI ("data:[type][;base64],data"), at most `limit` of them;
// false when `uri` is no data: URI or is broken.
bool DecodeDataUri(const std::string& uri, std::size_t limit, std::string& bytes) {
    if (uri.size() < 5 || AsciiLower(uri.substr(0, 5)) != "data:") {
        return false;
    }
    const std::size_t comma = uri.find(',');
    // Base64 turns 3 bytes into 4 characters, so text after the comma longer than 4 × limit cannot
    // fit. With limit 1024, anything past 4096 characters (the comma counted) is refused before
    // any decoding.
    if (comma == std::string::npos || uri.size() - comma > 4 * limit) {
        return false;
    }
    const std::string head = AsciiLower(uri.substr(5, comma - 5));
    const std::string data = uri.substr(comma + 1);
    bytes.clear();
    // Only a header ending in ";base64" is base64; anything else is read as percent-encoded text.
    if (head.size() >= 7 && head.compare(head.size() - 7, 7, ";base64") == 0) {
        std::string clean;
        for (const char c : data) {
            if (c != ' ' && c != '\n' && c != '\r') {
                clean += c;
            }
        }
        // EVP_DecodeBlock takes whole groups of four characters; 24 characters, for example, get a
        // buffer of 18 bytes.
        if (clean.size() % 4 != 0) {
            return false;
        }
        bytes.resize(clean.size() / 4 * 3);
        const int decoded = EVP_DecodeBlock(reinterpret_cast<unsigned char*>(bytes.data()),
                                            reinterpret_cast<const unsigned char*>(clean.data()),
                                            static_cast<int>(clean.size()));
        if (decoded < 0) {
            return false;
        }
        // EVP_DecodeBlock counts the padding as bytes; they go.
        std::size_t padding = 0;
        // At most two trailing '=' count as padding: a last group "QQ==" is reported as 3 bytes
        // but carries 1, so two bytes are cut.
        for (std::size_t i = clean.size(); i > 0 && clean[i - 1] == '=' && padding < 2; --i) {
            ++padding;
        }
        bytes.resize(static_cast<std::size_t>(decoded) - padding);
        return true;
    }
    // Each '%' must be followed by two hex digits, so "%4" at the end or "%zz" refuses the URI;
    // every other character is copied as it is.
    for (std::size_t i = 0; i < data.size(); ++i) {
        if (data[i] == '%') {
            const std::string hex = data.substr(i + 1, 2);
            if (hex.size() != 2 ||
                hex.find_first_not_of("0123456789abcdefABCDEF") != std::string::npos) {
                return false;
            }
            bytes += static_cast<char>(std::stoi(hex, nullptr, 16));
            i += 2;
        } else {
            bytes += data[i];
        }
    }
    return true;
}

// Query and fragment are cut first, so "a.ts?x=1" still ends in .ts; the match is case-sensitive.
bool EndsWithTs(const std::string& url) {
    const std::string path = url.substr(0, url.find_first_of("?#"));
    return path.size() >= 3 && path.compare(path.size() - 3, 3, ".ts") == 0;
}

}  // namespace

int StreamDownload::Prepare(const std::string& url) {
    // A paired address names two plain files and needs no playlist.
    if (std::string video, audio; SplitPairAddress(url, video, audio)) {
        return PrepareFiles(video, audio);
    }
    SmallAnswer answer;
    std::string failure;
    const int code = FetchSmall(m_bStop, url, kMaxPlaylistBytes, m_connectTimeout, m_idleTimeout,
                                answer, failure);
    if (code != 0) {
        return Fail(code, "The stream's playlist could not be downloaded.", failure);
    }
    // The playlist is read against the address the answer finally came from, not the one that was
    // asked.
    return PrepareFrom(answer.body, answer.finalUrl);
}

int StreamDownload::PrepareFrom(const std::string& text, const std::string& url) {
    // Everything from an earlier preparation is cleared first, so the same object can be prepared
    // again.
    m_strFailure.clear();
    m_strDetail.clear();
    m_tracks[0] = {};
    m_tracks[1] = {};
    m_keys.clear();
    if (LooksLikeDashManifest(text)) {
        return PrepareDash(text, url);
    }
    HlsPlaylist playlist = ParseHlsPlaylist(text, url);
    // A playlist with an error also goes to ReadMediaPlaylist, which reports that error; a media
    // playlist gives a single track.
    if (!playlist.error.empty() || !playlist.master) {
        return ReadMediaPlaylist(std::move(playlist), url, m_tracks[0]);
    }
    const int chosen = ChooseHlsVariant(playlist.variants);
    if (chosen < 0) {
        return Fail(FETCH_TRANSFER_ERROR, kUnreadable, url + ": the playlist lists no variant");
    }
    const auto soundOf = [&](const HlsVariant& variant) {
        // A rendition without an address is the sound the variant carries itself.
        const int sound = ChooseHlsAudio(playlist.audio, variant.audioGroup, m_strLanguage);
        return sound >= 0 ? playlist.audio[static_cast<std::size_t>(sound)].url : std::string();
    };
    const HlsVariant& variant = playlist.variants[static_cast<std::size_t>(chosen)];
    const int code = PrepareVariant(variant, soundOf(variant));
    // Success, a stop, or a variant whose sound is inside it leaves nothing to fall back to, so
    // the code is returned as it is.
    if (code == 0 || code == FETCH_STOPPED || soundOf(variant).empty()) {
        return code;
    }
    // The pair cannot be had: the best variant that carries its own sound will do.
    std::vector<HlsVariant> whole;
    // The fallback considers only variants whose chosen sound address is empty.
    for (const HlsVariant& other : playlist.variants) {
        if (soundOf(other).empty()) {
            whole.push_back(other);
        }
    }
    const int fallback = ChooseHlsVariant(whole);
    // An audio-only fallback would lose the picture, so in that case the first failure stands.
    if (fallback < 0 || whole[static_cast<std::size_t>(fallback)].audioOnly) {
        return code;
    }
    qCDebug(lcDownload) << "stream pair refused:" << QString::fromStdString(m_strDetail)
                        << "; the variant with its own sound instead";
    // The first failure is kept, so that if the fallback also fails, the error reported is the
    // pair's and not the fallback's.
    const std::string failure = m_strFailure;
    const std::string detail = m_strDetail;
    m_tracks[0] = {};
    m_tracks[1] = {};
    m_strFailure.clear();
    m_strDetail.clear();
    const int again = PrepareVariant(whole[static_cast<std::size_t>(fallback)], {});
    return again == 0 || again == FETCH_STOPPED ? again : Fail(code, failure, detail);
}

int StreamDownload::PrepareVariant(const HlsVariant& variant, const std::string& soundUrl) {
    qCDebug(lcDownload) << "stream variant" << QString::fromStdString(variant.url) << "at"
                        << variant.bandwidth << "bit/s, sound"
                        << QString::fromStdString(soundUrl.empty() ? "inside" : soundUrl);
    // The first pass reads the variant's playlist into track 0; a second pass, only when the sound
    // is separate, reads the sound into track 1.
    for (int track = 0; track < (soundUrl.empty() ? 1 : 2); ++track) {
        const std::string& trackUrl = track == 0 ? variant.url : soundUrl;
        SmallAnswer answer;
        std::string failure;
        const int code = FetchSmall(m_bStop, trackUrl, kMaxPlaylistBytes, m_connectTimeout,
                                    m_idleTimeout, answer, failure);
        if (code != 0) {
            return Fail(code, "The stream's playlist could not be downloaded.", failure);
        }
        HlsPlaylist media = ParseHlsPlaylist(answer.body, answer.finalUrl);
        // A variant that turns out to be a master playlist is refused rather than followed any
        // further.
        if (media.error.empty() && media.master) {
            return Fail(FETCH_TRANSFER_ERROR, kUnreadable,
                        trackUrl + ": a variant is a master playlist");
        }
        if (const int read = ReadMediaPlaylist(std::move(media), answer.finalUrl, m_tracks[track]);
            read != 0) {
            return read;
        }
    }
    // The pair extension is set even for one track; Extension uses it only when HasAudio holds.
    GuessPairContainer();
    return 0;
}

void StreamDownload::GuessPairContainer() {
    // The merge names the container from the codecs it finds; until then the name says
    // what the tracks' own containers suggest.
    const bool webm = m_tracks[0].extension == ".webm" && m_tracks[1].extension == ".webm";
    m_strPairExtension = webm ? ".webm" : ".mp4";
}

int StreamDownload::ReadMediaPlaylist(HlsPlaylist playlist, const std::string& url, Track& track) {
    std::string failure;
    if (!playlist.error.empty()) {
        return Fail(FETCH_TRANSFER_ERROR, kUnreadable, url + ": " + playlist.error);
    }
    // Any key that is not clear-key refuses the whole playlist before anything is fetched.
    for (const HlsKey& key : playlist.keys) {
        if (!key.IsClearKey()) {
            return Fail(FETCH_TRANSFER_ERROR, kDrmStreamRefusal);
        }
    }
    // Without an end-list tag the playlist may still grow, so it is refused as live.
    if (!playlist.endList) {
        return Fail(FETCH_TRANSFER_ERROR, kLiveStreamRefusal);
    }
    if (playlist.segments.empty()) {
        return Fail(FETCH_TRANSFER_ERROR, kUnreadable, url + ": the playlist lists no segments");
    }

    // Keys, once per address; a data: URI is the key itself.
    std::map<std::string, std::string>& keyBytes = m_keys;
    // m_keys is shared by both tracks of a pair, so a key address used by video and sound is
    // fetched once. Only PrepareFrom and PrepareFiles clear it.
    for (const HlsKey& key : playlist.keys) {
        if (keyBytes.count(key.url) != 0) {
            continue;
        }
        SmallAnswer keyAnswer;
        // A data: URI that fails to decode is then fetched like any other address, within
        // kMaxKeyBytes.
        if (!DecodeDataUri(key.url, kMaxKeyBytes, keyAnswer.body)) {
            const int code = FetchSmall(m_bStop, key.url, kMaxKeyBytes, m_connectTimeout,
                                        m_idleTimeout, keyAnswer, failure);
            if (code != 0) {
                return Fail(code, kKeyFailure, "key " + failure);
            }
        }
        // The key must be exactly as long as its method wants. The address in the message is cut
        // to 200 characters, because a data: URI can be long.
        if (keyAnswer.body.size() != key.KeyBytes()) {
            return Fail(FETCH_TRANSFER_ERROR, kKeyFailure,
                        "key " + key.url.substr(0, 200) + ": not " +
                            std::to_string(key.KeyBytes()) + " bytes long");
        }
        keyBytes.emplace(key.url, std::move(keyAnswer.body));
    }

    // The pieces in file order: each initialisation section before the first segment
    // that uses it.
    std::vector<StreamPiece>& pieces = track.pieces;
    bool announced = true;
    std::uint64_t length = 0;
    int lastInit = -1;
    // Builds one piece, points it at its key bytes in m_keys, and adds its range length to the
    // track's total.
    const auto pieceFor = [&](const std::string& pieceUrl, const HlsByteRange& range, int keyIndex,
                              std::uint64_t sequence) {
        StreamPiece piece;
        piece.url = pieceUrl;
        piece.range = range;
        if (keyIndex >= 0) {
            const HlsKey& key = playlist.keys[static_cast<std::size_t>(keyIndex)];
            // std::map nodes do not move, so this pointer stays good until m_keys is cleared or
            // the object goes.
            piece.key = &keyBytes.at(key.url);
            piece.method = key.method;
            if (key.hasIv) {
                piece.iv = key.iv;
            } else {
                // With no IV given, the sequence number goes big-endian into the last 8 bytes:
                // sequence 5 sets byte 15 to 5 and bytes 8–14 to 0. An init section takes the
                // sequence of the segment it precedes.
                for (int i = 0; i < 8; ++i) {
                    piece.iv[15 - i] = static_cast<unsigned char>(sequence >> (8 * i));
                }
            }
            announced = false;  // the padding makes the stated sizes a little too large
        }
        // A zero length marks a piece without a byte range, whose size is known only once fetched,
        // so the total cannot be announced.
        if (range.length == 0) {
            announced = false;
        }
        length += range.length;
        pieces.push_back(std::move(piece));
    };
    for (const HlsSegment& segment : playlist.segments) {
        // An init section is added again only when a segment switches to a different one: segments
        // using inits 0, 0, 1, 0 give init pieces before the first, third and fourth segment.
        if (segment.init >= 0 && segment.init != lastInit) {
            const HlsInit& init = playlist.inits[static_cast<std::size_t>(segment.init)];
            pieceFor(init.url, init.range, init.key, segment.sequence);
            lastInit = segment.init;
        }
        pieceFor(segment.url, segment.range, segment.key, segment.sequence);
    }
    // A track counts as fragmented MP4 when it has init sections and its first segment's path does
    // not end in .ts; otherwise it is a transport stream.
    const bool fragmented = !playlist.inits.empty() && !EndsWithTs(playlist.segments[0].url);
    track.extension = fragmented ? ".mp4" : ".ts";
    track.announced = announced;
    track.length = length;
    return 0;
}

int StreamDownload::PrepareDash(const std::string& text, const std::string& url) {
    m_tracks[0].extension = ".mp4";  // what a manifest names, even one refused
    DashStream dash = ReadDashManifest(text, url);
    if (dash.live) {
        return Fail(FETCH_TRANSFER_ERROR, kLiveStreamRefusal);
    }
    if (dash.protectedContent) {
        return Fail(FETCH_TRANSFER_ERROR, kDrmStreamRefusal);
    }
    if (!dash.error.empty()) {
        return Fail(FETCH_TRANSFER_ERROR, kUnreadable, url + ": " + dash.error);
    }
    // A file with a segment index is fetched by its segments, so a Stop keeps the whole
    // ones: the index is read first, through one ranged request.
    for (const auto& [index, pieces] :
         {std::pair(&dash.index, &dash.pieces), std::pair(&dash.audioIndex, &dash.audioPieces)}) {
        // A track without an index address keeps the pieces the manifest listed.
        if (index->url.empty()) {
            continue;
        }
        SmallAnswer answer;
        std::string failure;
        // The index is asked for as one range, and its length also sets the most bytes taken.
        const int code = FetchSmallRange(m_bStop, index->url, index->range.offset,
                                         static_cast<std::size_t>(index->range.length),
                                         m_connectTimeout, m_idleTimeout, answer, failure);
        if (code != 0) {
            return Fail(code, "The stream's segment index could not be downloaded.", failure);
        }
        DashIndexPieces indexed = ReadDashIndex(answer.body, index->range.offset, index->url);
        if (!indexed.error.empty()) {
            return Fail(FETCH_TRANSFER_ERROR, kUnreadable, index->url + ": " + indexed.error);
        }
        // A nested index leaves the manifest's pieces as they were.
        if (indexed.nested) {
            continue;  // the file whole, as one piece
        }
        // What the index does not list (another index, an mfra, segments it left out)
        // comes as one piece more, so the file is never cut short.
        const HlsByteRange& indexedEnd = indexed.pieces.back().range;
        const std::uint64_t end = indexedEnd.offset + indexedEnd.length;
        // A wholeLength of 0 skips both this check and the extra piece below.
        if (answer.wholeLength != 0 && end > answer.wholeLength) {
            return Fail(FETCH_TRANSFER_ERROR, kUnreadable,
                        index->url + ": the segment index reaches past the end of the file");
        }
        // For example, index pieces ending at 9,000,000 in a 10,000,000-byte file add one piece of
        // 1,000,000 bytes at offset 9,000,000, with the index's address.
        if (answer.wholeLength > end) {
            indexed.pieces.push_back({index->url, {end, answer.wholeLength - end}});
        }
        *pieces = std::move(indexed.pieces);
    }
    // A track is announced only if every listed piece has a nonzero length; its length is the sum
    // of those lengths.
    const auto fill = [](Track& track, const std::vector<DashPiece>& listed,
                         const std::string& extension) {
        track.announced = true;
        track.length = 0;
        for (const DashPiece& dashPiece : listed) {
            StreamPiece piece;
            piece.url = dashPiece.url;
            piece.range = dashPiece.range;
            track.announced = track.announced && piece.range.length != 0;
            track.length += piece.range.length;
            track.pieces.push_back(std::move(piece));
        }
        track.extension = extension;
    };
    fill(m_tracks[0], dash.pieces, dash.extension);
    // Track 1 is filled only for a split manifest; otherwise it stays as PrepareFrom cleared it.
    if (dash.split) {
        fill(m_tracks[1], dash.audioPieces, dash.audioExtension);
    }
    GuessPairContainer();
    return 0;
}

int StreamDownload::PrepareFiles(const std::string& videoUrl, const std::string& audioUrl) {
    m_strFailure.clear();
    m_strDetail.clear();
    m_keys.clear();
    for (int i = 0; i < 2; ++i) {
        Track& track = m_tracks[i];
        track = {};
        const std::string& url = i == 0 ? videoUrl : audioUrl;
        // One byte asked tells the file's length: a file whose server serves ranges is
        // fetched in pieces, so a Stop keeps the whole ones; any other, whole.
        SmallAnswer answer;
        std::string failure;
        // Only byte 0 is asked for; the answer's wholeLength gives the file's size.
        const int code =
            FetchSmallRange(m_bStop, url, 0, 1, m_connectTimeout, m_idleTimeout, answer, failure);
        // Any other failure of this probe is not fatal: a length of 0 makes the file one whole
        // piece.
        if (code == FETCH_STOPPED) {
            return code;
        }
        std::uint64_t length = code == 0 ? answer.wholeLength : 0;
        if (length / kFilePieceBytes >= kMaxPlaylistSegments) {
            length = 0;  // past any real file: the server's word is not taken
        }
        // A length of 10 MiB, for example, gives pieces of 4, 4 and 2 MiB at offsets 0, 4 MiB and
        // 8 MiB.
        for (std::uint64_t at = 0; at < length; at += kFilePieceBytes) {
            StreamPiece piece;
            piece.url = url;
            piece.range = {at, std::min<std::uint64_t>(kFilePieceBytes, length - at)};
            track.pieces.push_back(std::move(piece));
        }
        // With no length known, the file becomes one piece with no range; it is fetched whole and
        // its length is not announced.
        if (track.pieces.empty()) {
            StreamPiece whole;
            whole.url = url;
            track.pieces.push_back(std::move(whole));
        }
        track.announced = track.pieces[0].range.length != 0;
        track.length = track.announced ? length : 0;
        const std::string path = AsciiLower(url.substr(0, url.find_first_of("?#")));
        // The path is lower-cased first, so ".WEBM" also counts; anything else is taken as .mp4.
        track.extension = path.ends_with(".webm") ? ".webm" : ".mp4";
    }
    GuessPairContainer();
    return 0;
}

const std::string& StreamDownload::Extension() const {
    return HasAudio() ? m_strPairExtension : m_tracks[0].extension;
}

std::string StreamDownload::Signature() const {
    // Lengths go before every variable part, so no two lists read the same.
    std::string text = Extension() + "\n";
    // Each piece adds its length-prefixed address, offset, length and, for encrypted pieces, the
    // key bytes and IV. A change to any of these gives another signature. Track 1 is included only
    // when HasAudio holds.
    for (const Track& track : m_tracks) {
        if (&track != &m_tracks[0] && !HasAudio()) {
            break;
        }
        text += std::to_string(track.pieces.size()) + "\n";
        for (const StreamPiece& piece : track.pieces) {
            text += std::to_string(piece.url.size()) + ":" + piece.url + " " +
                    std::to_string(piece.range.offset) + " " + std::to_string(piece.range.length);
            if (piece.key != nullptr) {
                text += " key " + *piece.key;
                text.append(reinterpret_cast<const char*>(piece.iv.data()), piece.iv.size());
            }
            text += "\n";
        }
    }
    // As text: the kept task list stores it as a JSON string, which raw digest bytes
    // would not survive.
    unsigned char digest[EVP_MAX_MD_SIZE];
    unsigned int size = 0;
    if (EVP_Digest(text.data(), text.size(), digest, &size, EVP_sha256(), nullptr) != 1) {
        // Never in practice; the text itself names the pieces as well.
        return LowerHex(reinterpret_cast<const unsigned char*>(text.data()), text.size());
    }
    return LowerHex(digest, size);
}

// The second file slot is null, so WriteTracks writes track 0 only.
int StreamDownload::Write(FetchOutputFile& file, std::size_t first) {
    FetchOutputFile* files[] = {&file, nullptr};
    const std::size_t firsts[] = {first, 0};
    return WriteTracks(files, firsts);
}

int StreamDownload::WritePair(FetchOutputFile& video, std::size_t videoFirst,
                              FetchOutputFile& audio, std::size_t audioFirst) {
    FetchOutputFile* files[] = {&video, &audio};
    const std::size_t firsts[] = {videoFirst, audioFirst};
    return WriteTracks(files, firsts);
}

int StreamDownload::WriteTracks(FetchOutputFile* const files[2], const std::size_t firsts[2]) {
    // There are two tracks only when a second file is given and the stream has sound; WritePair on
    // a single-track stream writes only the video file.
    const int count = files[1] != nullptr && HasAudio() ? 2 : 1;
    std::uint64_t written = 0;
    for (int i = 0; i < count; ++i) {
        m_tracks[i].nextPiece = firsts[i];
        // Each track resumes at its given first piece, and its file's current size counts as bytes
        // already whole.
        m_tracks[i].wholeBytes = files[i]->Size();
        written += files[i]->Size();
    }
    // The stop is checked after the resume state is set, so a stop before any fetch still leaves
    // nextPiece and wholeBytes at the resume point.
    if (m_bStop.load() != 0) {
        return FETCH_STOPPED;
    }
    // The sum is reported as announced only when every written track knows its length; otherwise
    // !announced is passed on to the pump.
    const bool announced = m_tracks[0].announced && (count == 1 || m_tracks[1].announced);
    if (announced) {
        m_handlers.onLength(m_tracks[0].length + (count == 2 ? m_tracks[1].length : 0), true);
    }
    StreamPumpOutcome pumped[2];
    if (count == 1) {
        StreamReportHandlers handlers = m_handlers;
        handlers.onWhole = WholeOf(0);
        pumped[0] = PumpStream(m_tracks[0].pieces, firsts[0], *files[0], m_bStop, handlers,
                               !announced, m_connectTimeout, m_idleTimeout, m_retries);
    } else {
        PumpTogether(files, firsts, announced, pumped);
    }
    // The first failure is the pair's; a track that only stopped because of it is not.
    int failed = -1;
    for (int i = 0; i < count; ++i) {
        m_tracks[i].nextPiece = pumped[i].nextPiece;
        m_tracks[i].wholeBytes = pumped[i].wholeBytes;
        // A track that finished pumping still fails if its file cannot be finished.
        if (pumped[i].code == FETCH_DONE && !files[i]->Finish()) {
            pumped[i].code = FETCH_TRANSFER_ERROR;
            pumped[i].failure = "cannot write the file";
        }
        if (pumped[i].code != FETCH_DONE && pumped[i].code != FETCH_STOPPED && failed < 0) {
            failed = i;
        }
    }
    if (failed >= 0) {
        m_nFailedTrack = failed;
        return Fail(pumped[failed].code, pumped[failed].userFailure, pumped[failed].failure);
    }
    // With no failure, any track that is not done must have stopped.
    for (int i = 0; i < count; ++i) {
        if (pumped[i].code != FETCH_DONE) {
            return FETCH_STOPPED;
        }
    }
    // onWritten gets the final size of all the files written.
    m_handlers.onWritten(files[0]->Size() + (count == 2 ? files[1]->Size() : 0));
    return FETCH_DONE;
}

void StreamDownload::PumpTogether(FetchOutputFile* const files[2], const std::size_t firsts[2],
                                  bool announced, StreamPumpOutcome pumped[2]) {
    // Both tracks run on one loop on this thread, so they stop together: on the user's
    // Stop, and as soon as either fails.
    std::uint64_t lengths[2] = {m_tracks[0].length, m_tracks[1].length};
    std::uint64_t written[2] = {files[0]->Size(), files[1]->Size()};
    const auto jobFor = [&](int i) {
        StreamTrackJob job;
        job.pieces = &m_tracks[i].pieces;
        job.first = firsts[i];
        job.file = files[i];
        // Lengths learned while pumping are passed on as not announced.
        job.handlers.onLength = [&, i](std::uint64_t length, bool) {
            lengths[i] = length;
            m_handlers.onLength(lengths[0] + lengths[1], false);
        };
        job.handlers.onWritten = [&, i](std::uint64_t bytes) {
            written[i] = bytes;
            m_handlers.onWritten(written[0] + written[1]);
        };
        job.handlers.onRetryNote = m_handlers.onRetryNote;
        job.handlers.onWhole = WholeOf(i);
        return job;
    };
    const std::vector<StreamPumpOutcome> outcomes = PumpStreams(
        {jobFor(0), jobFor(1)}, m_bStop, !announced, m_connectTimeout, m_idleTimeout, m_retries);
    pumped[0] = outcomes[0];
    pumped[1] = outcomes[1];
}

}  // namespace tamsel
