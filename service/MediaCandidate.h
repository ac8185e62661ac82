#pragma once
// One address a page names as possibly its video, with the evidence for it: where
// it came from, what kind of thing it is, and what is known of its quality and
// its place in the page. The finder collects these; the choice ranks them.

#include <cstddef>
#include <string>

#include "base/MediaKind.h"

namespace tamsel {

// Where a candidate was declared, strongest first in intent.
enum class MediaOrigin {
    kOpenGraph,     // og:video, og:video:url, og:video:secure_url
    kTwitter,       // twitter:player:stream
    kJsonLd,        // contentUrl of a VideoObject
    kVideoElement,  // <video src>, <source> inside a video
    kPlayerConfig,  // inline JSON or a JavaScript player set-up, data-* attributes
    kEmbed,         // embed/object elements and their flash variables
    kLink,          // a plain <a href> to a media file
};

struct MediaCandidate {
    std::string address;                      // absolute http(s)
    MediaOrigin origin = MediaOrigin::kLink;  // the strongest of its sightings
    unsigned origins = 0;                     // one bit per MediaOrigin it was seen from
    MediaKind kind = MediaKind::kUnknown;
    std::string type;   // declared MIME type, lower case, "" when none
    std::string label;  // a rendition's name as the page gives it ("720p", "HD")
    int width = 0;
    int height = 0;
    long long bitrate = 0;
    std::size_t position = 0;  // order of discovery in the page
    std::size_t group = 0;     // candidates of one player, source list or object share it
    bool inAside = false;      // in an ad, promo or related block (the finder drops such)
    bool inLink = false;       // a video inside a link: a preview of another page
    bool background = false;   // muted, looping, autoplaying, without controls
    // Media by its extension, declared type, name, element or a platform's form. An
    // address only a VideoObject or microdata names may be a page: a probe decides.
    bool confirmed = true;
    bool mainContent = false;    // the article's own video: its JSON-LD video, <video> in <main>
    bool live = false;           // a stream of a live channel, not a recording
    bool preview = false;        // a teaser, preview or thumbnail clip
    bool ad = false;             // an ad network's creative or an ad server's address
    bool videoOnly = false;      // a picture whose sound the page keeps apart (JsonSighting)
    std::string soundAddress;    // and that sound as a file, absolute, when the page names it
    int durationSeconds = 0;     // as the page states it; 0 when it does not
    bool namedLikePage = false;  // its file name shares the page address's words
};

// Clips the page says are shorter than this are previews, not the story's video.
inline constexpr int kPreviewSeconds = 10;

// The height a rendition label or an address names ("720p", "1080", "hd720",
// ".../480.mp4"), 0 when none.
int HeightFromText(const std::string& text);

// Seconds of a stated duration: ISO 8601 ("PT1M30S"), "1:30" or plain seconds; 0
// when the text states none.
int DurationFromText(const std::string& text);

// Sets ad, preview and live from what the address itself shows: an ad network's
// host, an ad/vast/banner path or a player's stand-in (blank.mp4); preview/teaser/thumb naming or a
// preview service; a stream named as a live channel (24x7, live, channel). Also marks a preview by
// its stated duration.
void JudgeByAddress(MediaCandidate& candidate);

// True when the file name of `address` shares two telling words (four letters or
// more, not "video" or "news"), or one of five letters or more, with the path of
// `pageUrl`: a story's clip is
// often named after the story ("camp-margaritaville-vid.m3u8" on
// ".../camp-margaritaville-resort-napa/..."), a channel or another story's clip not.
bool NamedLikePage(const std::string& address, const std::string& pageUrl);

}  // namespace tamsel
