#pragma once
// Media addresses that JSON data names: JSON-LD (contentUrl of VideoObjects only,
// wherever they nest) and player configurations (sources lists, playAddr, mp4/hls
// fields, renditions with their sizes).

#include <QJsonValue>
#include <cstddef>
#include <string>
#include <vector>

#include "service/MediaCandidate.h"

namespace tamsel {

enum class JsonMode {
    kLinkedData,    // application/ld+json: contentUrl (and media embedUrl) of VideoObjects
    kPlayerConfig,  // any other JSON a page carries
};

// What one JSON value says about an address; `address` is as written (unresolved).
struct JsonSighting {
    std::string address;
    MediaKind kind = MediaKind::kUnknown;  // from type, key and extension together
    std::string type;
    std::string label;
    int width = 0;
    int height = 0;
    long long bitrate = 0;
    std::size_t group = 0;  // local: equal for one object or one list of renditions
    bool aside = false;     // under a key such as "related" or "ads"
    bool confirmed = true;  // false: a VideoObject's address that only a probe can tell
    bool main = false;      // the video of an article, recipe or how-to: the page's story
    bool live = false;      // its object says it is live
    // A picture without its sound, which the object keeps apart (Reddit's fallback_url
    // beside its DASH and HLS streams, or an audio address of its own).
    bool videoOnly = false;
    std::string soundAddress;  // the sound apart, as written, when the object names it
    int durationSeconds = 0;
};

inline constexpr std::size_t kMaxJsonNodes = 200000;  // nodes visited per document

// The video addresses `root` names, in document order, at most `cap` of them. A
// VideoObject's contentUrl or embedUrl that is a page comes back with kind
// kPlayerPage, so the caller can tell a page that only links to a video's page.
std::vector<JsonSighting> FindJsonMedia(const QJsonValue& root, JsonMode mode, std::size_t cap);

// True for a (lower-case) key that names an ad, promo, paywall or related-items block.
bool IsAsideKey(const std::string& key);

// Parses JSON text, or failing that a JavaScript literal at its start; null on failure.
// Text with more than kMaxJsonNodes values (counted by their separators) is not read:
// a parsed value costs up to a few hundred bytes, many times its text.
QJsonValue ParseJsonOrLiteral(const std::string& text);

}  // namespace tamsel
