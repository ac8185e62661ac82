/*
 * Classifies a media address and a content type into a MediaKind. KindFromType compares the type's
 * part before any ';' parameter, trimmed and lowered; KindFromAddress reads only the path, first
 * looking for an "/embed" segment and then at its extension; KindOf combines both, trusting the
 * type unless it says unknown or other, or says progressive while the address names a kind
 * IsStreamKind accepts. PathOf, HasEmbedPart and the extension scan work on string_views into the
 * address, so no string is built per link.
 */
#include "base/MediaKind.h"

#include <algorithm>
#include <cctype>
#include <initializer_list>
#include <string_view>

#include "base/AsciiText.h"

namespace tamsel {

namespace {

bool IsOneOf(std::string_view text, std::initializer_list<std::string_view> set) {
    return std::find(set.begin(), set.end(), text) != set.end();
}

// The path of an absolute or relative address, as written (query and fragment cut).
std::string_view PathOf(const std::string& address) {
    std::string_view path(address);
    // With no '?' or '#', find_first_of gives npos and substr(0, npos) keeps the whole text.
    path = path.substr(0, path.find_first_of("?#"));
    const std::size_t scheme = path.find("://");
    if (scheme != std::string_view::npos) {
        const std::size_t slash = path.find('/', scheme + 3);
        path = slash == std::string_view::npos ? std::string_view() : path.substr(slash);
    }
    return path;
}

bool HasEmbedPart(std::string_view path) {
    constexpr std::string_view kEmbed = "/embed";
    // Each slash is a candidate segment start; a match needs "embed" in any case, then the end or
    // another slash: "/v/EMBED/7" matches, "/embedded" does not.
    for (std::size_t at = path.find('/'); at != std::string_view::npos;
         at = path.find('/', at + 1)) {
        // Fewer than six characters remain from this slash, and any later slash has even fewer, so
        // none can match.
        if (path.size() - at < kEmbed.size()) {
            return false;
        }
        // Starts at 1 because path[at] is the slash itself.
        std::size_t i = 1;
        while (i < kEmbed.size() &&
               std::tolower(static_cast<unsigned char>(path[at + i])) == kEmbed[i]) {
            ++i;
        }
        const std::size_t end = at + kEmbed.size();
        if (i == kEmbed.size() && (end == path.size() || path[end] == '/')) {
            return true;
        }
    }
    return false;
}

}  // namespace

MediaKind KindFromType(const std::string& rawType) {
    const std::string type = AsciiLower(TrimBlanks(rawType.substr(0, rawType.find(';'))));
    if (type.empty()) {
        return MediaKind::kUnknown;
    }
    // Checked before the audio/ prefix below, so "audio/x-mpegurl" is HLS rather than audio.
    if (type == "application/x-mpegurl" || type == "application/vnd.apple.mpegurl" ||
        type == "audio/mpegurl" || type == "audio/x-mpegurl" || type == "hls") {
        return MediaKind::kHls;
    }
    if (type == "application/dash+xml" || type == "dash") {
        return MediaKind::kDash;
    }
    if (type == "video/x-flv" || type == "video/flv") {
        return MediaKind::kProgressive;
    }
    // rfind(prefix, 0) == 0 is a starts-with test; the bare words cover types written as format
    // names.
    if (type.rfind("video/", 0) == 0 || type == "mp4" || type == "mpeg4" || type == "webm") {
        return MediaKind::kProgressive;
    }
    if (type == "text/html" || type == "application/x-shockwave-flash" ||
        type == "application/xhtml+xml") {
        return MediaKind::kPlayerPage;
    }
    if (type.rfind("image/", 0) == 0) {
        return MediaKind::kImage;
    }
    if (type.rfind("audio/", 0) == 0) {
        return MediaKind::kAudio;
    }
    return MediaKind::kOther;
}

// Without a string per address: the finder asks this of every link of a page.
MediaKind KindFromAddress(const std::string& address) {
    const std::string_view path = PathOf(address);
    if (HasEmbedPart(path)) {
        return MediaKind::kPlayerPage;
    }
    const std::size_t dot = path.rfind('.');
    // Rejected: no dot, a dot at the path's start, a dot in a folder name ("/v1.2/file"), or more
    // than five letters after the dot, which would not fit lower.
    if (dot == std::string_view::npos || dot == 0 ||
        path.find('/', dot) != std::string_view::npos || path.size() - dot > 6) {
        return MediaKind::kUnknown;  // no extension, or none this knows
    }
    // At most six characters, dot included, are written, so lower never overflows and ext reads
    // only those.
    char lower[8] = {};
    for (std::size_t i = dot; i < path.size(); ++i) {
        lower[i - dot] = static_cast<char>(std::tolower(static_cast<unsigned char>(path[i])));
    }
    const std::string_view ext(lower, path.size() - dot);
    if (IsOneOf(ext, {".mp4", ".m4v", ".webm", ".mov", ".flv", ".f4v", ".3gp", ".ogv", ".mkv",
                      ".avi", ".wmv", ".mpg", ".mpeg"})) {
        return MediaKind::kProgressive;
    }
    if (IsOneOf(ext, {".m3u8", ".m3u"})) {
        return MediaKind::kHls;
    }
    if (ext == ".mpd") {
        return MediaKind::kDash;
    }
    if (IsOneOf(ext, {".jpg", ".jpeg", ".png", ".gif", ".webp", ".svg", ".avif", ".ico", ".bmp",
                      ".heic"})) {
        return MediaKind::kImage;
    }
    if (IsOneOf(ext, {".mp3", ".m4a", ".aac", ".ogg", ".oga", ".opus", ".wav", ".flac"})) {
        return MediaKind::kAudio;
    }
    if (IsOneOf(ext, {".gifv", ".swf", ".html", ".htm", ".php", ".aspx"})) {
        return MediaKind::kPlayerPage;
    }
    if (IsOneOf(ext, {".vtt", ".srt", ".js", ".css", ".json", ".xml", ".txt", ".pdf"})) {
        return MediaKind::kOther;
    }
    return MediaKind::kUnknown;
}

MediaKind KindOf(const std::string& address, const std::string& type) {
    const MediaKind byType = KindFromType(type);
    const MediaKind byAddress = KindFromAddress(address);
    // A vague type lets a known address kind win: "application/octet-stream" on ".../clip.mp4"
    // gives kProgressive, while an unknown address keeps the type's own kind.
    if (byType == MediaKind::kUnknown || byType == MediaKind::kOther) {
        return byAddress == MediaKind::kUnknown ? byType : byAddress;
    }
    // "video/mp4" on an .m3u8 address: the address tells what a player would fetch.
    if (byType == MediaKind::kProgressive && IsStreamKind(byAddress)) {
        return byAddress;
    }
    return byType;
}

}  // namespace tamsel
