/*
 * Turns HLS playlist text into an HlsPlaylist and chooses from what it lists. ParseHlsPlaylist
 * skips a byte-order mark and any leading blank or comment lines, requires the #EXTM3U header,
 * then handles each later line in order: EXT-X-DEFINE lines fill a variable table, and other lines
 * have their {$name} references replaced before they go to Reader. Reader carries state from line
 * to line. EXTINF, EXT-X-BYTERANGE, EXT-X-DISCONTINUITY, EXT-X-KEY and EXT-X-MAP set values that
 * the next address line turns into a segment, and EXT-X-STREAM-INF makes the next address that
 * variant's own. A failure stores its reason in out.error and stops the reading, and Finish runs
 * after the last line to check what is left and to attach each variant's AUDIO group.
 * ChooseHlsVariant, ChooseHlsAudio and UserLanguage then work on the parsed lists.
 */
#include "download/HlsPlaylist.h"

#include <algorithm>
#include <cstdlib>
#include <map>
#include <set>
#include <string_view>
#include <tuple>

#include "base/AsciiText.h"
#include "base/UrlResolve.h"

namespace tamsel {

namespace {

using Attributes = std::map<std::string, std::string, std::less<>>;

// substr clamps to the text's length, so a text shorter than the prefix simply compares unequal.
bool StartsWith(std::string_view text, std::string_view prefix) {
    return text.substr(0, prefix.size()) == prefix;
}

// An attribute list: NAME=VALUE pairs separated by commas, a value either a quoted
// string (which may hold commas) or running to the next comma. Quotes are removed.
Attributes ParseAttributes(std::string_view text) {
    Attributes out;
    std::size_t i = 0;
    while (i < text.size()) {
        // A trailing fragment with no '=' ends the list and is dropped.
        const std::size_t equals = text.find('=', i);
        if (equals == std::string_view::npos) {
            break;
        }
        std::string name(TrimBlanks(std::string(text.substr(i, equals - i))));
        std::size_t j = equals + 1;
        std::string value;
        // For CODECS="avc1.4d401f,mp4a.40.2" the value keeps its inner comma. An unclosed quote
        // runs to the end of the text, and anything between a closing quote and the next comma is
        // skipped.
        if (j < text.size() && text[j] == '"') {
            const std::size_t close = text.find('"', j + 1);
            const std::size_t end = close == std::string_view::npos ? text.size() : close;
            value = std::string(text.substr(j + 1, end - j - 1));
            j = text.find(',', end);
        } else {
            // With no further comma, npos as the count makes substr take the rest of the text.
            const std::size_t comma = text.find(',', j);
            value = TrimBlanks(std::string(text.substr(j, comma - j)));
            j = comma;
        }
        // emplace never overwrites, so when a name repeats, its first value is the one kept.
        out.emplace(std::move(name), std::move(value));
        if (j == std::string_view::npos) {
            break;
        }
        i = j + 1;
    }
    return out;
}

// Absent and empty attributes both come back as "", so callers cannot tell them apart.
std::string Attribute(const Attributes& attributes, std::string_view name) {
    const auto it = attributes.find(name);
    return it == attributes.end() ? std::string() : it->second;
}

// A decimal-integer of at most 19 digits, so it fits without overflow.
bool ParseDecimal(std::string_view text, std::uint64_t& out) {
    // Nineteen digits reach at most 10^19 - 1, below 2^64, so the loop cannot overflow. Signs,
    // blanks and empty text are refused.
    if (text.empty() || text.size() > 19) {
        return false;
    }
    std::uint64_t value = 0;
    for (const char c : text) {
        if (c < '0' || c > '9') {
            return false;
        }
        value = value * 10 + static_cast<std::uint64_t>(c - '0');
    }
    out = value;
    return true;
}

// An integer where writers sometimes put a decimal ("1280000.0"): the fraction goes.
bool ParseWholeNumber(std::string_view text, std::uint64_t& out) {
    // "1280000.0" gives 1280000, and "12." gives 12. ".5" leaves an empty integer part, and
    // "1.5e3" has a non-digit fraction, so both fail.
    const std::size_t dot = text.find('.');
    if (dot != std::string_view::npos) {
        const std::string_view fraction = text.substr(dot + 1);
        if (fraction.find_first_not_of("0123456789") != std::string_view::npos) {
            return false;
        }
        text = text.substr(0, dot);
    }
    return ParseDecimal(text, out);
}

bool ParseResolution(std::string_view text, std::uint32_t& width, std::uint32_t& height) {
    // "1280x720" gives 1280 and 720. The limit of 1000000 per side keeps each value within 32 bits
    // and their product within 64.
    const std::size_t x = text.find_first_of("xX");
    std::uint64_t w = 0, h = 0;
    if (x == std::string_view::npos || !ParseDecimal(text.substr(0, x), w) ||
        !ParseDecimal(text.substr(x + 1), h) || w > 1000000 || h > 1000000) {
        return false;
    }
    width = static_cast<std::uint32_t>(w);
    height = static_cast<std::uint32_t>(h);
    return true;
}

// "0x" and up to 32 hex digits, right-aligned into 16 bytes.
bool ParseIv(std::string_view text, std::array<unsigned char, 16>& iv) {
    // At least one hex digit must follow the prefix.
    if (text.size() < 3 || text[0] != '0' || (text[1] != 'x' && text[1] != 'X')) {
        return false;
    }
    const std::string_view digits = text.substr(2);
    if (digits.size() > 32) {
        return false;
    }
    // The fill is needed because digits are OR-ed in, not assigned.
    iv.fill(0);
    std::size_t nibble = 0;  // counted from the right
    for (std::size_t k = digits.size(); k-- > 0; ++nibble) {
        const char c = digits[k];
        int v;
        if (c >= '0' && c <= '9') {
            v = c - '0';
        } else if (c >= 'a' && c <= 'f') {
            v = c - 'a' + 10;
        } else if (c >= 'A' && c <= 'F') {
            v = c - 'A' + 10;
        } else {
            return false;
        }
        // Trace of "0x0102": '2' sets the low nibble of iv[15], and '1' at nibble 2 sets the low
        // nibble of iv[14], so iv ends ...01 02. With an odd digit count, the high nibble of the
        // leftmost byte stays zero.
        iv[15 - nibble / 2] |= static_cast<unsigned char>(nibble % 2 == 0 ? v : v << 4);
    }
    return true;
}

// "<n>[@<o>]"; without an offset the range follows `previousEnd`.
bool ParseByteRange(std::string_view text, std::uint64_t previousEnd, HlsByteRange& range) {
    // "1000@500" gives length 1000 at offset 500. "1000" on its own starts at previousEnd. With no
    // '@', substr(0, npos) takes the whole text.
    const std::size_t at = text.find('@');
    std::uint64_t length = 0, offset = previousEnd;
    // A length of 0 is refused because HlsByteRange uses 0 to mean the whole resource.
    if (!ParseDecimal(TrimBlanks(std::string(text.substr(0, at))), length) || length == 0) {
        return false;
    }
    if (at != std::string_view::npos && !ParseDecimal(text.substr(at + 1), offset)) {
        return false;
    }
    // This keeps offset + length, which Address later stores as the range's end, from wrapping.
    if (offset > UINT64_MAX - length) {
        return false;
    }
    range.offset = offset;
    range.length = length;
    return true;
}

// Matched by prefix on lowered text, so "avc1.64001f" counts as video.
bool IsVideoCodec(std::string_view codec) {
    static constexpr std::string_view kVideo[] = {"avc1", "avc3", "hvc1", "hev1", "vp09", "vp8",
                                                  "vp9",  "av01", "dvh1", "dvhe", "mp4v", "avc"};
    for (const std::string_view prefix : kVideo) {
        if (StartsWith(codec, prefix)) {
            return true;
        }
    }
    return false;
}

bool CodecsNameNoVideo(const std::string& codecs) {
    const std::string lower = AsciiLower(codecs);
    std::size_t i = 0;
    // Using <= lets an empty last item be examined. After the last item, i becomes size + 1 and
    // the loop ends. For "mp4a.40.2,avc1.64001f", the second item is video, so the result is
    // false.
    while (i <= lower.size()) {
        const std::size_t comma = std::min(lower.find(',', i), lower.size());
        if (IsVideoCodec(TrimBlanks(lower.substr(i, comma - i)))) {
            return false;
        }
        i = comma + 1;
    }
    return true;
}

// Holds references to the base address and to the output, so both must outlive it. Lines must
// arrive in file order, and Finish must come after the last one.
class Reader {
public:
    Reader(const std::string& base, HlsPlaylist& out) : m_base(base), m_out(out) {}

    // Returns false only after Fail has set m_out.error. Lines starting with '#' but not "#EXT"
    // are comments.
    bool Line(std::string_view line) {
        if (line.empty()) {
            return true;
        }
        if (line[0] == '#') {
            return StartsWith(line, "#EXT") ? Tag(line) : true;
        }
        return Address(line);
    }

    bool Finish() {
        // The last EXT-X-STREAM-INF was never followed by an address line.
        if (m_bWantVariantUri) {
            return Fail("EXT-X-STREAM-INF without an address");
        }
        if (!m_out.master && !m_out.variants.empty()) {
            m_out.master = true;
        }
        if (m_out.master) {
            // A file that has both kinds of entries is refused rather than read as either kind.
            if (!m_out.segments.empty()) {
                return Fail("the playlist lists both variants and segments");
            }
            // m_variantAudio gets one entry per pushed variant, in the same order, so index i
            // matches. This is done at the end because an EXT-X-MEDIA with a URI may follow the
            // variant that names its group.
            for (std::size_t i = 0; i < m_out.variants.size(); ++i) {
                m_out.variants[i].audioGroup = m_variantAudio[i];
                m_out.variants[i].separateAudio =
                    !m_variantAudio[i].empty() &&
                    m_separateAudioGroups.count(m_variantAudio[i]) > 0;
            }
        }
        return true;
    }

private:
    // A later failure replaces an earlier reason. Returning false lets callers write return
    // Fail(...).
    bool Fail(std::string reason) {
        m_out.error = std::move(reason);
        return false;
    }

    // An empty result from ResolveUrl is taken as an address that is not http or https.
    bool Resolve(std::string_view ref, std::string& url) {
        url = ResolveUrl(m_base, std::string(TrimBlanks(std::string(ref))));
        if (url.empty()) {
            return Fail("an address in the playlist is not an http or https address");
        }
        return true;
    }

    bool Tag(std::string_view line) {
        // "#EXTINF:6.0," splits into "#EXTINF" and "6.0,". A tag without a colon gets an empty
        // value.
        const std::size_t colon = line.find(':');
        const std::string_view name = line.substr(0, colon);
        const std::string_view value =
            colon == std::string_view::npos ? std::string_view() : line.substr(colon + 1);
        if (name == "#EXT-X-STREAM-INF") {
            return StreamInf(value);
        }
        if (name == "#EXT-X-MEDIA") {
            return Media(value);
        }
        if (name == "#EXTINF") {
            // Only marks the next address as a segment; the duration is not read.
            m_bSawSegmentTag = true;
            return true;
        }
        if (name == "#EXT-X-BYTERANGE") {
            // Only the latest range before an address counts. It is parsed in Address because an
            // offset-less range depends on that segment's URL.
            m_bPendingRange = true;
            m_pendingRange = std::string(value);
            return true;
        }
        if (name == "#EXT-X-DISCONTINUITY") {
            // Applies to the next segment only and is cleared in Address.
            m_bDiscontinuity = true;
            return true;
        }
        if (name == "#EXT-X-ENDLIST" || (name == "#EXT-X-PLAYLIST-TYPE" && value == "VOD")) {
            // A VOD playlist never changes: it is complete without an ENDLIST.
            m_out.endList = true;
            return true;
        }
        if (name == "#EXT-X-MEDIA-SEQUENCE") {
            // It numbers the segments from the first (their keys' IVs come from it):
            // one that comes after a segment would number that segment twice.
            if (!m_out.segments.empty()) {
                return Fail("EXT-X-MEDIA-SEQUENCE after a segment");
            }
            if (!ParseDecimal(value, m_out.mediaSequence)) {
                return Fail("EXT-X-MEDIA-SEQUENCE is not a number");
            }
            m_nextSequence = m_out.mediaSequence;
            return true;
        }
        if (name == "#EXT-X-KEY") {
            return Key(value);
        }
        if (name == "#EXT-X-MAP") {
            return Map(value);
        }
        return true;  // tags that change nothing in the bytes we store
    }

    bool StreamInf(std::string_view value) {
        if (m_bWantVariantUri) {
            // The variant before never named its playlist.
            return Fail("EXT-X-STREAM-INF without an address");
        }
        if (m_out.variants.size() >= kMaxPlaylistVariants) {
            return Fail("the playlist lists too many variants");
        }
        const Attributes a = ParseAttributes(value);
        HlsVariant variant;
        // BANDWIDTH is required, and a written fraction such as "1280000.0" is accepted and
        // dropped.
        if (!ParseWholeNumber(Attribute(a, "BANDWIDTH"), variant.bandwidth)) {
            return Fail("EXT-X-STREAM-INF without a BANDWIDTH");
        }
        const std::string resolution = Attribute(a, "RESOLUTION");
        if (!resolution.empty() && !ParseResolution(resolution, variant.width, variant.height)) {
            return Fail("EXT-X-STREAM-INF with a broken RESOLUTION");
        }
        variant.codecs = Attribute(a, "CODECS");
        // An empty CODECS never makes a variant audio-only, and neither does any RESOLUTION.
        variant.audioOnly =
            resolution.empty() && !variant.codecs.empty() && CodecsNameNoVideo(variant.codecs);
        m_out.master = true;
        m_out.variants.push_back(std::move(variant));
        // Kept apart from the variant until Finish pairs them by index.
        m_variantAudio.push_back(Attribute(a, "AUDIO"));
        // The next non-comment line becomes this variant's address.
        m_bWantVariantUri = true;
        return true;
    }

    bool Media(std::string_view value) {
        const Attributes a = ParseAttributes(value);
        if (Attribute(a, "TYPE") != "AUDIO") {
            // This return happens before the cap check, so other rendition types are never
            // counted.
            return true;  // subtitles, captions and other angles are not fetched
        }
        if (m_out.audio.size() >= kMaxPlaylistVariants) {
            return Fail("the playlist lists too many renditions");
        }
        HlsRendition rendition;
        rendition.groupId = Attribute(a, "GROUP-ID");
        rendition.language = AsciiLower(Attribute(a, "LANGUAGE"));
        rendition.isDefault = Attribute(a, "DEFAULT") == "YES";
        rendition.autoSelect = Attribute(a, "AUTOSELECT") == "YES";
        std::uint64_t channels = 0;
        const std::string channelText = Attribute(a, "CHANNELS");
        // "6/JOC" gives 6. A CHANNELS value that is absent or not a number leaves channels at 0,
        // and larger counts are clamped to 1000.
        if (ParseDecimal(channelText.substr(0, channelText.find('/')), channels)) {
            rendition.channels =
                static_cast<std::uint32_t>(std::min<std::uint64_t>(channels, 1000));
        }
        // A rendition without a URI is still listed, with an empty url, and its group is not
        // marked as separate.
        if (const std::string uri = Attribute(a, "URI"); !uri.empty()) {
            if (!Resolve(uri, rendition.url)) {
                return false;
            }
            m_separateAudioGroups.insert(rendition.groupId);
        }
        m_out.audio.push_back(std::move(rendition));
        return true;
    }

    bool Key(std::string_view value) {
        const Attributes a = ParseAttributes(value);
        HlsKey key;
        const std::string method = Attribute(a, "METHOD");
        // Later segments and maps become clear. Nothing is pushed to keys.
        if (method == "NONE") {
            m_nKey = -1;
            return true;
        }
        // Any METHOD starting "SAMPLE-AES" is SampleAes, and an unknown or absent METHOD is Other.
        key.method = method == "AES-128"                ? HlsKeyMethod::Aes128
                     : method == "AES-256"              ? HlsKeyMethod::Aes256
                     : method == "AES-256-CTR"          ? HlsKeyMethod::Aes256Ctr
                     : StartsWith(method, "SAMPLE-AES") ? HlsKeyMethod::SampleAes
                                                        : HlsKeyMethod::Other;
        key.methodName = method.substr(0, 64);
        key.keyFormat = Attribute(a, "KEYFORMAT");
        const std::string iv = Attribute(a, "IV");
        if (!iv.empty()) {
            if (!ParseIv(iv, key.iv)) {
                return Fail("EXT-X-KEY with a broken IV");
            }
            key.hasIv = true;
        }
        const std::string uri = Attribute(a, "URI");
        // Only clear keys need a URI and get it resolved. For others, the URI may be empty and is
        // kept verbatim.
        if (key.IsClearKey()) {
            if (uri.empty()) {
                return Fail("EXT-X-KEY without a URI");
            }
            // A data: URI is kept as written because Resolve would refuse it as not http or https.
            if (StartsWith(AsciiLower(uri.substr(0, 5)), "data:")) {
                key.url = uri;  // the key itself, in the playlist
            } else if (!Resolve(uri, key.url)) {
                return false;
            }
        } else {
            key.url = uri;  // DRM: never fetched, the address is kept only as read
        }
        // Keys share the segment cap.
        if (m_out.keys.size() >= kMaxPlaylistSegments) {
            return Fail("the playlist lists too many keys");
        }
        m_out.keys.push_back(std::move(key));
        // Every later segment and map uses this index until the next EXT-X-KEY.
        m_nKey = static_cast<int>(m_out.keys.size()) - 1;
        return true;
    }

    bool Map(std::string_view value) {
        const Attributes a = ParseAttributes(value);
        HlsInit init;
        const std::string uri = Attribute(a, "URI");
        if (uri.empty()) {
            return Fail("EXT-X-MAP without a URI");
        }
        if (!Resolve(uri, init.url)) {
            return false;
        }
        const std::string range = Attribute(a, "BYTERANGE");
        // A previous end of 0 makes a map range without '@' start at byte 0.
        if (!range.empty() && !ParseByteRange(range, 0, init.range)) {
            return Fail("EXT-X-MAP with a broken BYTERANGE");
        }
        // The map takes the key in force where it appears.
        init.key = m_nKey;
        if (m_out.inits.size() >= kMaxPlaylistSegments) {
            return Fail("the playlist lists too many initialisation sections");
        }
        m_out.inits.push_back(std::move(init));
        // Every later segment uses this section until the next EXT-X-MAP.
        m_nInit = static_cast<int>(m_out.inits.size()) - 1;
        return true;
    }

    bool Address(std::string_view line) {
        if (m_bWantVariantUri) {
            m_bWantVariantUri = false;
            // back() is safe because m_bWantVariantUri is set only after a push_back.
            return Resolve(line, m_out.variants.back().url);
        }
        if (!m_bSawSegmentTag) {
            // This return comes before the cap check, so stray lines are never counted.
            return true;  // a stray line, not a segment: ignored, as unknown tags are
        }
        if (m_out.segments.size() >= kMaxPlaylistSegments) {
            return Fail("the playlist lists too many segments");
        }
        HlsSegment segment;
        if (!Resolve(line, segment.url)) {
            return false;
        }
        if (m_bPendingRange) {
            // An offset-less range follows the previous segment only for the same URL. Trace:
            // "1000@0" ends at 1000, then "500" on the same URL gives offset 1000 and end 1500.
            const std::uint64_t previousEnd = segment.url == m_previousUrl ? m_previousRangeEnd : 0;
            if (!ParseByteRange(m_pendingRange, previousEnd, segment.range)) {
                return Fail("EXT-X-BYTERANGE is broken");
            }
            m_previousRangeEnd = segment.range.offset + segment.range.length;
        } else {
            // A segment without a range resets the end, so a later offset-less range starts at 0.
            m_previousRangeEnd = 0;
        }
        m_previousUrl = segment.url;
        // Numbering starts at EXT-X-MEDIA-SEQUENCE, or at 0 without it.
        segment.sequence = m_nextSequence++;
        segment.discontinuity = m_bDiscontinuity;
        segment.key = m_nKey;
        segment.init = m_nInit;
        m_out.segments.push_back(std::move(segment));
        // Only the tags that belong to one segment are cleared. The key and the init stay in
        // force.
        m_bSawSegmentTag = m_bPendingRange = m_bDiscontinuity = false;
        return true;
    }

    const std::string& m_base;
    HlsPlaylist& m_out;
    bool m_bWantVariantUri = false;
    bool m_bSawSegmentTag = false;
    bool m_bPendingRange = false;
    bool m_bDiscontinuity = false;
    std::string m_pendingRange;
    std::string m_previousUrl;
    std::uint64_t m_previousRangeEnd = 0;
    std::uint64_t m_nextSequence = 0;
    // -1 means clear, matching HlsSegment::key.
    int m_nKey = -1;
    int m_nInit = -1;
    std::vector<std::string> m_variantAudio;
    // Groups that had at least one rendition with a URI; Finish reads this set.
    std::set<std::string> m_separateAudioGroups;
};

using Variables = std::map<std::string, std::string, std::less<>>;

// An EXT-X-DEFINE: NAME with VALUE, or QUERYPARAM taken from the playlist's address.
bool Define(std::string_view value, const std::string& baseUrl, Variables& variables,
            HlsPlaylist& out) {
    // QUERYPARAM overrides NAME and VALUE: the parameter's name becomes the variable's name, and
    // its value comes from the base address's query.
    const Attributes a = ParseAttributes(value);
    std::string name = Attribute(a, "NAME");
    std::string text = Attribute(a, "VALUE");
    if (const std::string query = Attribute(a, "QUERYPARAM"); !query.empty()) {
        name = query;
        const std::size_t question = baseUrl.find('?');
        const std::string params =
            question == std::string::npos ? std::string() : baseUrl.substr(question + 1);
        std::size_t at = 0;
        bool found = false;
        while (at <= params.size() && !found) {
            // Pairs end at '&' or '#', so a fragment ends the query. For the query
            // "token=abc&x=1", QUERYPARAM="token" yields "abc". The value is used without
            // percent-decoding.
            const std::size_t end = std::min(params.find_first_of("&#", at), params.size());
            const std::string pair = params.substr(at, end - at);
            // A prefix test, and the first matching pair wins.
            if (pair.rfind(query + "=", 0) == 0) {
                text = pair.substr(query.size() + 1);
                found = true;
            }
            at = end + 1;
        }
        if (!found) {
            out.error = "EXT-X-DEFINE names a query parameter the address lacks";
            return false;
        }
    }
    // The count check also applies to a name that is already defined, so past 1000 names even a
    // redefinition fails.
    if (name.empty() || variables.size() >= 1000 || text.size() > 4096) {
        out.error = "a broken EXT-X-DEFINE";
        return false;
    }
    // A later definition of a name replaces the earlier value.
    variables[name] = text;
    return true;
}

// Every "{$name}" of a defined name replaced by its value; others stay as they are.
// `room` is what the whole playlist may still grow by: a short reference to a long value,
// repeated on many lines, would otherwise spell out far more than the text that was
// fetched. False once that is spent.
bool Substitute(std::string_view line, const Variables& variables, std::size_t& room,
                std::string& out) {
    out.clear();
    std::size_t i = 0;
    while (i < line.size()) {
        const std::size_t open = line.find("{$", i);
        // A "{$" with no closing brace leaves the rest of the line as it is.
        const std::size_t close = open == std::string_view::npos ? open : line.find('}', open + 2);
        if (close == std::string_view::npos) {
            out.append(line.substr(i));
            break;
        }
        out.append(line.substr(i, open - i));
        const std::string_view reference = line.substr(open, close + 1 - open);
        // The name is everything between "{$" and the first '}' after it.
        const auto it = variables.find(reference.substr(2, reference.size() - 3));
        if (it == variables.end()) {
            out.append(reference);
        } else {
            // Replacing "{$k}" (4 bytes) with a 100-byte value uses 96 of room. A shorter value
            // gives nothing back.
            const std::size_t growth =
                it->second.size() > reference.size() ? it->second.size() - reference.size() : 0;
            if (growth > room) {
                return false;
            }
            room -= growth;
            out += it->second;
        }
        i = close + 1;
    }
    return true;
}

}  // namespace

bool HlsKey::IsClearKey() const {
    // SampleAes, Other and None are never clear keys. KEYFORMAT must be absent or exactly
    // "identity".
    const bool whole = method == HlsKeyMethod::Aes128 || method == HlsKeyMethod::Aes256 ||
                       method == HlsKeyMethod::Aes256Ctr;
    return whole && (keyFormat.empty() || keyFormat == "identity");
}

std::size_t HlsKey::KeyBytes() const {
    // Every method but Aes128 gives 32, so this is meaningful only for clear keys.
    return method == HlsKeyMethod::Aes128 ? 16 : 32;
}

HlsPlaylist ParseHlsPlaylist(const std::string& text, const std::string& baseUrl) {
    HlsPlaylist out;
    // Checked before any line is read.
    if (text.size() > kMaxPlaylistBytes) {
        out.error = "the playlist is too large";
        return out;
    }
    std::string_view rest(text);
    if (StartsWith(rest, "\xEF\xBB\xBF")) {
        rest.remove_prefix(3);
    }
    // Splits on '\n' and trims trailing CR, spaces and tabs, but not leading ones. A last line
    // without a newline is taken whole.
    const auto nextLine = [&rest] {
        const std::size_t newline = rest.find('\n');
        std::string_view line = rest.substr(0, newline);
        rest.remove_prefix(newline == std::string_view::npos ? rest.size() : newline + 1);
        while (!line.empty() &&
               (line.back() == '\r' || line.back() == ' ' || line.back() == '\t')) {
            line.remove_suffix(1);
        }
        return line;
    };
    // Blank lines and comments may come before the header; anything else may not.
    std::string_view line = nextLine();
    // The loop also stops once the text runs out, so a file that is only "#EXTM3U" with no newline
    // still passes.
    while (!rest.empty() && (line.empty() || (line[0] == '#' && !StartsWith(line, "#EXT")))) {
        line = nextLine();
    }
    if (!StartsWith(line, "#EXTM3U")) {
        out.error = "not an HLS playlist";
        return out;
    }
    Reader reader(baseUrl, out);
    Variables variables;
    // What the fetched text leaves under kMaxPlaylistBytes, so the substituted playlist never
    // exceeds that cap.
    std::size_t room = kMaxPlaylistBytes - text.size();
    while (!rest.empty()) {
        line = nextLine();
        // Definitions are not substituted and never reach Reader. They apply only to lines after
        // them.
        if (StartsWith(line, "#EXT-X-DEFINE:")) {
            if (!Define(line.substr(14), baseUrl, variables, out)) {
                return out;
            }
            continue;
        }
        std::string substituted;
        // Most lines skip the copy into substituted.
        if (!variables.empty() && line.find("{$") != std::string_view::npos) {
            if (!Substitute(line, variables, room, substituted)) {
                out.error = "the playlist's variables spell out more than a playlist may hold";
                return out;
            }
            // line now views substituted, which lasts until reader.Line returns.
            line = substituted;
        }
        if (!reader.Line(line)) {
            return out;
        }
    }
    // Its result is not needed here, because a failure has already set out.error.
    reader.Finish();
    return out;
}

int ChooseHlsVariant(const std::vector<HlsVariant>& variants) {
    int best = -1;
    for (std::size_t i = 0; i < variants.size(); ++i) {
        const HlsVariant& v = variants[i];
        if (best < 0) {
            best = static_cast<int>(i);
            continue;
        }
        const HlsVariant& b = variants[static_cast<std::size_t>(best)];
        // Video beats audio-only whatever the bandwidths: an audio variant at 5000000 loses to a
        // video one at 500000.
        if (v.audioOnly != b.audioOnly) {
            if (!v.audioOnly) {
                best = static_cast<int>(i);
            }
            continue;
        }
        const std::uint64_t area = std::uint64_t{v.width} * v.height;
        const std::uint64_t bestArea = std::uint64_t{b.width} * b.height;
        // At 2000000 each, 1920x1080 beats 1280x720. Strict comparisons keep the earlier variant
        // on a full tie.
        if (v.bandwidth > b.bandwidth || (v.bandwidth == b.bandwidth && area > bestArea)) {
            best = static_cast<int>(i);
        }
    }
    return best;
}

int ChooseHlsAudio(const std::vector<HlsRendition>& audio, const std::string& group,
                   const std::string& language) {
    // "en-us" gives "en".
    const auto primary = [](const std::string& tag) { return tag.substr(0, tag.find('-')); };
    bool severalLanguages = false;
    int best = -1;
    for (std::size_t i = 0; i < audio.size(); ++i) {
        if (audio[i].groupId != group) {
            continue;
        }
        // Whole tags are compared, so "en-us" and "en-gb" count as several languages.
        if (best >= 0 && audio[i].language != audio[static_cast<std::size_t>(best)].language) {
            severalLanguages = true;
        }
        if (best < 0) {
            best = static_cast<int>(i);
        }
    }
    // Tuples compare left to right: language match, then DEFAULT, AUTOSELECT and channels. With
    // English DEFAULT stereo and French 6-channel and a user language of "fr", French wins; with
    // one language only, DEFAULT decides.
    const auto rank = [&](const HlsRendition& r) {
        const bool spoken =
            severalLanguages && !language.empty() && primary(r.language) == primary(language);
        return std::make_tuple(spoken, r.isDefault, r.autoSelect, r.channels);
    };
    for (std::size_t i = 0; i < audio.size(); ++i) {
        // If the group has no member, nothing matches here, so best is never used as -1.
        if (audio[i].groupId == group &&
            rank(audio[i]) > rank(audio[static_cast<std::size_t>(best)])) {
            best = static_cast<int>(i);
        }
    }
    return best;
}

std::string UserLanguage() {
    // The variables in the order the C library reads them for messages.
    for (const char* name : {"LANGUAGE", "LC_ALL", "LC_MESSAGES", "LANG"}) {
        const char* value = std::getenv(name);
        if (value == nullptr || *value == '\0') {
            continue;
        }
        std::string tag = AsciiLower(value);
        // "en_US.UTF-8" gives "en", and a LANGUAGE list such as "fr:de" gives "fr".
        tag = tag.substr(0, tag.find_first_of(":_.@-"));
        // The first non-empty variable decides, so LC_ALL=C yields "" without LANG being read.
        return tag == "c" || tag == "posix" ? std::string() : tag;
    }
    return {};
}

}  // namespace tamsel
