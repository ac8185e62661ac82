/*
 * Reads facts about a media candidate from text alone: a rendition's height from a label or file
 * name, seconds from a stated duration, whether a file name echoes the page's path, and the ad,
 * preview and live flags that an address's host and path words give. Words splits text at every
 * character that is not a letter or digit, and AnyWordIn matches whole words only, so a path word
 * "ads" counts while "loads" does not. JudgeByAddress only ever sets flags and never clears one an
 * earlier stage set, so it can run after sightings are merged.
 */
#include "service/MediaCandidate.h"

#include <algorithm>
#include <cctype>
#include <initializer_list>
#include <iterator>
#include <vector>

#include "base/AsciiText.h"
#include "base/UrlParse.h"
#include "service/PlatformAddress.h"

namespace tamsel {

// Scans each run of digits and keeps the largest run that stands alone, has at most four digits
// and is a listed height. "hd720_1080.mp4" gives 1080; "1920x1080" gives 1080 because 1920 is not
// listed; "2160000" gives 0.
int HeightFromText(const std::string& text) {
    // Only these common heights count, so a year such as 2024 or a size such as 1000 is never
    // taken for a height.
    static const int kHeights[] = {144, 180, 240, 270, 288,  360,  404,  432,  480, 540,
                                   576, 640, 720, 900, 1080, 1200, 1440, 2160, 4320};
    const std::string lower = AsciiLower(text);
    int best = 0;
    for (std::size_t i = 0; i < lower.size();) {
        if (!std::isdigit(static_cast<unsigned char>(lower[i]))) {
            ++i;
            continue;
        }
        std::size_t j = i;
        // The run is cut at six digits. A longer run then has a digit after it and is rejected,
        // and stoi only ever sees four digits or fewer.
        while (j < lower.size() && std::isdigit(static_cast<unsigned char>(lower[j])) &&
               j - i < 6) {
            ++j;
        }
        const bool digitBefore = i > 0 && std::isdigit(static_cast<unsigned char>(lower[i - 1]));
        const bool digitAfter =
            j < lower.size() && std::isdigit(static_cast<unsigned char>(lower[j]));
        if (!digitBefore && !digitAfter && j - i <= 4) {
            const int value = std::stoi(lower.substr(i, j - i));
            if (std::find(std::begin(kHeights), std::end(kHeights), value) != std::end(kHeights)) {
                best = std::max(best, value);
            }
        }
        // Moves past the rest of an over-long run, so its tail is not read as a number of its own.
        i = j;
        while (i < lower.size() && std::isdigit(static_cast<unsigned char>(lower[i]))) {
            ++i;
        }
    }
    return best;
}

namespace {

// Words of `text` split at every character that is not a letter or digit.
std::vector<std::string> Words(const std::string& text) {
    std::vector<std::string> words;
    std::string word;
    // Runs one step past the end with a blank, so the last word is flushed too.
    for (std::size_t i = 0; i <= text.size(); ++i) {
        const char c = i < text.size() ? text[i] : ' ';
        if (std::isalnum(static_cast<unsigned char>(c)) != 0) {
            word.push_back(c);
        } else if (!word.empty()) {
            words.push_back(std::move(word));
            word.clear();
        }
    }
    return words;
}

// The comparison is exact and case-sensitive; every caller lower-cases its words first.
bool AnyWordIn(const std::vector<std::string>& words, std::initializer_list<const char*> set) {
    return std::any_of(words.begin(), words.end(), [&](const std::string& w) {
        return std::any_of(set.begin(), set.end(), [&](const char* s) { return w == s; });
    });
}

// Hosts that serve ad creatives and ad decisions, never a page's story.
bool IsAdHost(const std::string& host) {
    return HostIsOrUnder(host, {"doubleclick.net",
                                "googlesyndication.com",
                                "googleadservices.com",
                                "2mdn.net",
                                "imasdk.googleapis.com",
                                "adnxs.com",
                                "smartclip.net",
                                "spotxchange.com",
                                "spotx.tv",
                                "teads.tv",
                                "innovid.com",
                                "serving-sys.com",
                                "moatads.com",
                                "amazon-adsystem.com",
                                "adsrvr.org",
                                "springserve.com",
                                "tremorhub.com",
                                "adform.net",
                                "flashtalking.com",
                                "fwmrm.net",
                                "stickyadstv.com",
                                "aniview.com",
                                "vidazoo.com",
                                "primis.tech",
                                "criteo.com",
                                "yieldmo.com"});
}

}  // namespace

int DurationFromText(const std::string& raw) {
    const std::string text = AsciiLower(TrimBlanks(raw));
    // Empty text, or text over 32 characters, states no duration.
    if (text.empty() || text.size() > 32) {
        return 0;
    }
    long long total = 0;
    long long number = 0;
    bool inFraction = false;
    // Each unit letter multiplies the number before it. "m" means minutes only after "t"; before
    // it, where it would mean months, it adds nothing. Fraction digits are dropped. For
    // "pt1m30.5s": "t" adds 0, "1m" adds 60 and "30.5s" adds 30, giving 90.
    if (text[0] == 'p') {  // ISO 8601: P[nD]T[nH][nM][nS]
        bool inTime = false;
        for (char c : text.substr(1)) {
            if (std::isdigit(static_cast<unsigned char>(c))) {
                if (!inFraction) {
                    number = number * 10 + (c - '0');
                }
            } else if (c == '.' || c == ',') {
                inFraction = true;
            } else {
                const long long unit = c == 't'   ? 0
                                       : c == 'd' ? 86400
                                       : c == 'h' ? 3600
                                       : c == 'm' ? (inTime ? 60 : 0)
                                       : c == 's' ? 1
                                                  : -1;
                // Any other letter, such as a year or week unit, makes the whole text state no
                // duration.
                if (unit < 0) {
                    return 0;
                }
                inTime = inTime || c == 't';
                total += number * unit;
                number = 0;
                inFraction = false;
            }
        }
    } else {  // "137", "137.5", "2:17", "0:02:17"
        // Each colon multiplies what came before it by 60. "0:02:17" gives 0, then (0+2)*60 = 120,
        // then 120+17 = 137. "137.5" gives 137, while a comma, or a colon after the point, gives
        // 0.
        for (char c : text) {
            if (std::isdigit(static_cast<unsigned char>(c))) {
                if (!inFraction) {
                    number = number * 10 + (c - '0');
                }
            } else if (c == ':' && !inFraction) {
                total = (total + number) * 60;
                number = 0;
            } else if (c == '.') {
                inFraction = true;
            } else {
                return 0;
            }
        }
        total += number;
    }
    // A total of zero, a negative total or one of 2^30 or more comes back as 0, so the cast to int
    // always fits.
    return total > 0 && total < (1LL << 30) ? static_cast<int>(total) : 0;
}

namespace {

// Keeps words of four or more characters that are not all digits and are not one of the common
// words listed. "camp-margaritaville-vid.m3u8" keeps "camp", "margaritaville" and "m3u8"; "vid" is
// too short.
std::vector<std::string> TellingWords(const std::string& path) {
    std::vector<std::string> telling;
    for (std::string& word : Words(AsciiLower(path))) {
        const bool digits = std::all_of(word.begin(), word.end(), [](char c) {
            return std::isdigit(static_cast<unsigned char>(c)) != 0;
        });
        if (word.size() >= 4 && !digits &&
            !AnyWordIn({word}, {"video", "videos", "news", "html", "watch", "article", "story",
                                "clip", "clips", "with", "from", "that", "this", "index", "media",
                                "master", "playlist"})) {
            telling.push_back(std::move(word));
        }
    }
    return telling;
}

// The address's object with its query and fragment cut off, or empty when the address does not
// parse.
std::string PathPart(const std::string& address) {
    ParsedUrl url;
    if (!ParseUrl(address, url)) {
        return {};
    }
    return url.object.substr(0, url.object.find_first_of("?#"));
}

}  // namespace

bool NamedLikePage(const std::string& address, const std::string& pageUrl) {
    const std::string path = PathPart(address);
    // Only the last path segment is compared. With no slash at all, npos+1 wraps to 0 and the
    // whole path is used.
    const std::vector<std::string> file = TellingWords(path.substr(path.find_last_of('/') + 1));
    if (file.empty()) {
        return false;
    }
    const std::vector<std::string> page = TellingWords(PathPart(pageUrl));
    std::size_t shared = 0;
    bool longShared = false;
    for (const std::string& word : file) {
        if (std::find(page.begin(), page.end(), word) != page.end()) {
            ++shared;
            longShared = longShared || word.size() >= 5;
        }
    }
    // Either two shared words or one shared word of five letters or more is needed: "camp" alone
    // is not enough, "margaritaville" alone is.
    return shared >= 2 || longShared;
}

void JudgeByAddress(MediaCandidate& c) {
    ParsedUrl url;
    // An address that does not parse keeps whatever flags it already has.
    if (!ParseUrl(c.address, url)) {
        return;
    }
    const std::string host = AsciiLower(url.host);
    const std::vector<std::string> path =
        Words(AsciiLower(url.object.substr(0, url.object.find_first_of("?#"))));
    // Only whole path words match: "ad" matches "/ad/clip.mp4" but not "/load/clip.mp4".
    c.ad = c.ad || IsAdHost(host) ||
           AnyWordIn(path, {"ad", "ads", "adserver", "advert", "adverts", "advertising", "vast",
                            "vpaid", "preroll", "prerolls", "banner", "banners", "bnr"}) ||
           // A player's stand-in ("blank.mp4") is nobody's video either.
           AnyWordIn(path, {"blank", "blanks", "placeholder", "dummy"});
    // A stated duration of 1 to 9 seconds marks a preview. A duration of 0 means none was stated
    // and marks nothing.
    c.preview = c.preview || HostIsOrUnder(host, {"vilynx.com"}) ||
                AnyWordIn(path, {"preview", "previews", "teaser", "teasers", "thumb", "thumbs",
                                 "thumbnail", "thumbnails"}) ||
                (c.durationSeconds > 0 && c.durationSeconds < kPreviewSeconds);
    // A recording may sit under a "live" folder; only a stream can be a channel.
    if (IsStreamKind(c.kind)) {
        // Host words join the path words, so a stream at "live.example.com/x/index.m3u8" counts as
        // live. A progressive file under "/live/" never does.
        std::vector<std::string> words = Words(host);
        words.insert(words.end(), path.begin(), path.end());
        c.live = c.live || AnyWordIn(words, {"live", "channel", "channels", "24x7", "247",
                                             "livestream", "linear"});
    }
}

}  // namespace tamsel
