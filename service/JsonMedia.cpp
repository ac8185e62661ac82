/*
 * Finds media addresses in JSON taken from web pages. ParseJsonOrLiteral turns text, either strict
 * JSON or a script literal rewritten by JsLiteralToJson, into a QJsonValue once a count of its
 * separators stays under kMaxJsonNodes. FindJsonMedia hands that value to a Walker, which goes
 * through it in document order on an explicit stack, bounded by depth, by nodes visited and by a
 * cap on results. In player-config mode every string field of every object is judged as an address
 * by its key, its holder key, its extension and any declared type; in linked-data mode only a
 * VideoObject's contentUrl and embedUrl count. Each sighting records its group (the object or list
 * it came from), whether it sits in aside data, and its liveness and separate sound.
 */
#include "service/JsonMedia.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <algorithm>
#include <cctype>
#include <functional>
#include <optional>

#include "base/AsciiText.h"
#include "service/JsLiteral.h"

namespace tamsel {

namespace {

// A frame at this depth or deeper is dropped with everything below it, so deeply nested input
// cannot drive the walk down without bound.
constexpr int kMaxDepth = 64;

// Keys are compared with lower-case literals, so every key is lowered before matching.
std::string Lower(const QString& text) {
    return AsciiLower(text.toStdString());
}

// Keys under which a page keeps sound, not video (a clip's music, a podcast).
bool IsAudioKey(const std::string& key) {
    // Matches substrings, so "background_music" or "audiourl" count too; callers pass lowered
    // keys.
    return key.find("music") != std::string::npos || key.find("audio") != std::string::npos ||
           key.find("sound") != std::string::npos || key.find("podcast") != std::string::npos;
}

bool LooksLikeAddress(const std::string& text) {
    if (text.size() < 4 || text.size() > 8192) {
        return false;
    }
    const std::string lower = AsciiLower(text.substr(0, 8));
    return lower.rfind("http://", 0) == 0 || lower.rfind("https://", 0) == 0 ||
           (text[0] == '/' && text[1] != ' ');
}

// False when `json` holds more than kMaxJsonNodes values, counted by the separators
// and openings outside double-quoted strings (a JSON parser reads the same strings).
bool HasFewerValuesThanTheCap(const std::string& json) {
    // Example: {"a":[1,2]} counts "{", ":", "[" and "," for 4. It returns as soon as the count
    // passes the cap rather than scanning the rest.
    std::size_t separators = 0;
    bool inString = false;
    for (std::size_t i = 0; i < json.size(); ++i) {
        const char c = json[i];
        if (inString) {
            if (c == '\\') {
                // Skips the escaped character, so \" does not end the string and a comma inside it
                // is never counted.
                ++i;
            } else if (c == '"') {
                inString = false;
            }
        } else if (c == '"') {
            inString = true;
        } else if ((c == ',' || c == ':' || c == '[' || c == '{') && ++separators > kMaxJsonNodes) {
            return false;
        }
    }
    return true;
}

}  // namespace

// "ad" and "ads" must match whole keys, since as substrings they would catch keys like "download"
// or "header"; the other parts match anywhere in the key.
bool IsAsideKey(const std::string& key) {
    static const char* const kParts[] = {"related", "recommend", "advert",  "promo", "sponsor",
                                         "upnext",  "suggest",   "paywall", "upsell"};
    return key == "ads" || key == "ad" ||
           std::any_of(std::begin(kParts), std::end(kParts),
                       [&](const char* part) { return key.find(part) != std::string::npos; });
}

namespace {

// The kind a key alone implies for an address without a telling extension.
MediaKind KindFromKey(const std::string& key) {
    // Exact lower-case key names only; any other key gives kUnknown and leaves the decision to the
    // address or to an address key.
    if (key == "hls" || key == "hlsurl" || key == "m3u8" || key == "hls_url" ||
        key == "hlsmanifesturl") {
        return MediaKind::kHls;
    }
    if (key == "dash" || key == "dashurl" || key == "mpd" || key == "dash_url" ||
        key == "dashmanifesturl") {
        return MediaKind::kDash;
    }
    if (key == "playaddr" || key == "playurl" || key == "downloadaddr" || key == "videourl" ||
        key == "video_url" || key == "videosrc" || key == "mp4" || key == "mp4url" ||
        key == "mp4_url" || key == "streamurl" || key == "stream_url" || key == "videofile") {
        return MediaKind::kProgressive;
    }
    return MediaKind::kUnknown;
}

// Keys whose value is an address but which say nothing of its kind; they let an address without a
// telling extension still be considered.
bool IsAddressKey(const std::string& key) {
    return key == "file" || key == "src" || key == "url" || key == "source" || key == "publicurl" ||
           key == "contenturl" || key == "href" || key == "uri" || key == "stream" ||
           key == "manifest" || key == "manifesturl";
}

// The first field in the object's own order that matches any wanted name wins, not the first name
// in `keys`. Numbers become integer text (truncated); booleans, objects and arrays under a wanted
// name are passed over and the search goes on.
std::string StringField(const QJsonObject& object, std::initializer_list<const char*> keys) {
    for (auto it = object.begin(); it != object.end(); ++it) {
        const std::string key = Lower(it.key());
        for (const char* want : keys) {
            if (key == want) {
                if (it.value().isString()) {
                    return it.value().toString().toStdString();
                }
                if (it.value().isDouble()) {
                    return std::to_string(static_cast<long long>(it.value().toDouble()));
                }
            }
        }
    }
    return {};
}

// Reads only the leading digits: "720p" gives 720, "-5" or "" give 0. It stops appending once the
// value passes 2^40.
long long NumberField(const QJsonObject& object, std::initializer_list<const char*> keys) {
    const std::string text = StringField(object, keys);
    long long value = 0;
    for (char c : text) {
        if (!std::isdigit(static_cast<unsigned char>(c)) || value > (1LL << 40)) {
            break;
        }
        value = value * 10 + (c - '0');
    }
    return value;
}

// "@type" may be one string or a list; non-string list items become empty text and never match.
bool HasType(const QJsonObject& object, const std::function<bool(const QString&)>& matches) {
    const QJsonValue type = object.value("@type");
    if (type.isString()) {
        return matches(type.toString());
    }
    if (type.isArray()) {
        const QJsonArray types = type.toArray();
        return std::any_of(types.begin(), types.end(),
                           [&](const QJsonValue& t) { return matches(t.toString()); });
    }
    return false;
}

bool IsVideoObject(const QJsonObject& object) {
    return HasType(object, [](const QString& t) { return t == "VideoObject"; });
}

// An object whose "video" is the page's story: an article, post, recipe or how-to.
bool IsStoryObject(const QJsonObject& object) {
    // endsWith lets "NewsArticle" or "TechArticle" count as a story.
    return HasType(object, [](const QString& t) {
        return t.endsWith("Article") || t == "BlogPosting" || t == "Recipe" || t == "HowTo" ||
               t == "Report";
    });
}

// An object of player data that says it is a live broadcast.
bool SaysLive(const QJsonObject& object) {
    // toBool is false for a missing or non-boolean value, so "true" as a string does not count.
    for (const char* key : {"isLive", "islive", "is_live", "live"}) {
        if (object.value(key).toBool()) {
            return true;
        }
    }
    const QString kind = object.value("streamType").toString().toLower();
    return kind == "live" || kind == "linear";
}

// The address the object keeps under an audio key, "" when none: its files are then the
// picture only, and this their sound.
std::string SoundApart(const QJsonObject& object) {
    // Returns the first string under an audio key that looks like an address; a non-address value
    // there is passed over.
    for (auto it = object.begin(); it != object.end(); ++it) {
        if (!it.value().isString() || !IsAudioKey(Lower(it.key()))) {
            continue;
        }
        std::string address = it.value().toString().toStdString();
        if (LooksLikeAddress(address)) {
            return address;
        }
    }
    return {};
}

// Reddit's fallback_url is the picture of its DASH stream without the sound, unless the
// object says the post has no sound at all.
bool IsSilentFallback(const QJsonObject& object, const std::string& key) {
    // Example: {"fallback_url": ..., "has_audio": false} is not flagged, because the post has no
    // sound to be missing; the same holds when is_gif is true.
    const QJsonValue hasAudio = object.value("has_audio");
    return key == "fallback_url" && !(hasAudio.isBool() && !hasAudio.toBool()) &&
           !object.value("is_gif").toBool();
}

// Takes one string or a list of strings; other values and non-string items give nothing.
std::vector<std::string> Strings(const QJsonValue& value) {
    std::vector<std::string> out;
    if (value.isString()) {
        out.push_back(value.toString().toStdString());
    } else if (value.isArray()) {
        // A const array: its items are read in place, without detaching a copy.
        const QJsonArray items = value.toArray();
        for (const auto& item : items) {
            if (item.isString()) {
                out.push_back(item.toString().toStdString());
            }
        }
    }
    return out;
}

// One pending value of the walk. group ties sightings to the object or list they come from; aside
// and main are inherited downward once set.
struct Frame {
    QJsonValue value;
    std::string key;  // lower case; "" for array elements
    int depth = 0;
    std::size_t group = 0;
    bool aside = false;
    bool main = false;   // below an article's "video"
    std::string holder;  // the key it sits under, also through lists: "hls" of [{...}]
};

// Used for one walk only: Run moves its results out.
class Walker {
public:
    Walker(JsonMode mode, std::size_t cap) : m_mode(mode), m_cap(cap) {}

    std::vector<JsonSighting> Run(const QJsonValue& root) {
        std::vector<Frame> stack;
        // The root gets its own group and no key or holder.
        stack.push_back({root, {}, 0, NewGroup(), false, false, {}});
        std::size_t visited = 0;
        // The walk ends when the stack empties, when the cap of sightings is reached, or after
        // kMaxJsonNodes frames, whichever comes first.
        while (!stack.empty() && m_found.size() < m_cap && ++visited <= kMaxJsonNodes) {
            Frame frame = std::move(stack.back());
            stack.pop_back();
            if (frame.depth >= kMaxDepth) {
                continue;
            }
            std::vector<Frame> children;
            if (frame.value.isObject()) {
                const QJsonObject object = frame.value.toObject();
                // An object directly in a list shares the list's group, so
                // {"sources":[{"file":a},{"file":b}]} yields a and b as one group of renditions;
                // an object under a key starts its own.
                const std::size_t group = frame.key.empty() ? frame.group : NewGroup();
                Examine(object, frame, group);
                const bool story = m_mode == JsonMode::kLinkedData && IsStoryObject(object);
                for (auto it = object.begin(); it != object.end(); ++it) {
                    if (it.value().isObject() || it.value().isArray()) {
                        const std::string key = Lower(it.key());
                        // Audio subtrees are not walked; loose audio addresses reach the video
                        // beside them through SoundApart.
                        if (IsAudioKey(key)) {
                            continue;
                        }
                        children.push_back({it.value(), key, frame.depth + 1, group,
                                            frame.aside || IsAsideKey(key),
                                            frame.main || (story && key == "video"), key});
                    }
                }
            } else if (frame.value.isArray()) {
                const QJsonArray array = frame.value.toArray();
                // Each list gets a fresh group, even a list nested in another list.
                const std::size_t group = NewGroup();  // one list of renditions or items
                for (const auto& item : array) {
                    if (item.isObject() || item.isArray()) {
                        children.push_back({item,
                                            {},
                                            frame.depth + 1,
                                            group,
                                            frame.aside,
                                            frame.main,
                                            frame.holder});
                    } else if (item.isString() && m_mode == JsonMode::kPlayerConfig) {
                        // Bare strings in lists are judged only in player-config mode, using the
                        // list's own key, which is empty for a list nested in a list.
                        AddPlain(item.toString().toStdString(), frame.key, group, frame.aside);
                    }
                }
            }
            // Reversed, so that the stack hands them out in document order.
            for (auto it = children.rbegin(); it != children.rend(); ++it) {
                stack.push_back(std::move(*it));
            }
        }
        return std::move(m_found);
    }

private:
    std::size_t NewGroup() { return ++m_nGroups; }

    void Examine(const QJsonObject& object, const Frame& frame, std::size_t group) {
        if (m_mode == JsonMode::kLinkedData) {
            ExamineVideoObject(object, frame, group);
            return;
        }
        // -1 means not yet asked; SaysLive runs at most once per object and only when a video
        // address turns up.
        int live = -1;                     // asked only of an object that names media
        std::optional<std::string> sound;  // and once per object, however many files it names
        for (auto it = object.begin(); it != object.end(); ++it) {
            if (!it.value().isString()) {
                continue;
            }
            const QString text = it.value().toString();
            // A cheap prefix test on the QString avoids converting the many strings that cannot be
            // addresses.
            if (!text.startsWith(QLatin1Char('/')) &&
                !text.startsWith(QLatin1String("http"), Qt::CaseInsensitive)) {
                continue;  // most strings are no address: skip them before converting
            }
            const std::string address = text.toStdString();
            if (!LooksLikeAddress(address)) {
                continue;
            }
            const std::string key = Lower(it.key());
            if (IsAudioKey(key)) {
                continue;
            }
            MediaKind byKey = KindFromKey(key);
            const bool addressKey = IsAddressKey(key);
            if (byKey == MediaKind::kUnknown && addressKey) {
                byKey = KindFromKey(frame.holder);  // {"hls": {"url": ...}}
            }
            const MediaKind byAddress = KindFromAddress(address);
            if (byAddress == MediaKind::kUnknown && byKey == MediaKind::kUnknown && !addressKey) {
                continue;  // "thumbnail", "poster", "link": their type does not describe them
            }
            // Under a named key such as "poster", an address of a non-video kind is dropped here;
            // under an address key it goes on, since a declared type may still make it video.
            if (byAddress != MediaKind::kUnknown && !IsVideoKind(byAddress) && !addressKey) {
                continue;  // a picture, a caption file, a page
            }
            JsonSighting s = Describe(object, address, group, frame.aside || IsAsideKey(key));
            // A player's {"file": ".../media,1.html", "type": "mp4"}: the type is declared.
            const bool typed = addressKey && IsVideoKind(KindFromType(s.type));
            // Example: {"file":".../a.jpg"} is dropped, but
            // {"file":".../media,1.html","type":"mp4"} is kept.
            if (byAddress != MediaKind::kUnknown && !IsVideoKind(byAddress) && !typed) {
                continue;
            }
            if (typed) {
                s.kind = KindOf(address, s.type);
            } else if (byAddress != MediaKind::kUnknown) {
                // When the address reads as progressive but the key names a stream kind, the key's
                // kind is taken.
                s.kind =
                    byAddress == MediaKind::kProgressive && IsStreamKind(byKey) ? byKey : byAddress;
            } else if (byKey != MediaKind::kUnknown) {
                s.kind = byKey;
            }
            if (IsVideoKind(s.kind)) {
                if (live < 0) {
                    live = SaysLive(object) ? 1 : 0;
                }
                s.live = live == 1;
                // SoundApart runs at most once per object and is shared by all its progressive
                // files.
                if (s.kind == MediaKind::kProgressive && !sound) {
                    sound = SoundApart(object);
                }
                if (s.kind == MediaKind::kProgressive) {
                    s.soundAddress = *sound;
                    // Video-only when the object keeps its sound apart or when it is a silent
                    // Reddit fallback.
                    s.videoOnly = IsSilentFallback(object, key) || !sound->empty();
                }
                Keep(std::move(s));
            }
        }
    }

    // A VideoObject's contentUrl, and its embedUrl when that is a file too. One
    // that nothing marks as media is kept unconfirmed: it may be the file or a page.
    void ExamineVideoObject(const QJsonObject& object, const Frame& frame, std::size_t group) {
        if (!IsVideoObject(object)) {
            return;
        }
        // The duration is read once per object and given to every address it yields.
        const int duration = DurationFromText(StringField(object, {"duration"}));
        for (const char* key : {"contentUrl", "embedUrl"}) {
            // Tells contentUrl from embedUrl by its first letter.
            const bool content = key[0] == 'c';
            for (const std::string& address : Strings(object.value(key))) {
                JsonSighting s = Describe(object, address, group, frame.aside);
                if (!content) {
                    // The object's encodingFormat describes its content, not its player.
                    s.type.clear();
                    s.kind = KindFromAddress(address);
                }
                s.main = frame.main;
                s.durationSeconds = duration;
                // Outcomes: contentUrl of unknown kind is kept unconfirmed; any other non-video
                // address, including every embedUrl without a video extension, becomes a player
                // page.
                if (s.kind == MediaKind::kUnknown && content) {
                    s.confirmed = false;
                } else if (!IsVideoKind(s.kind)) {
                    s.kind = MediaKind::kPlayerPage;  // a player or a watch page
                }
                Keep(std::move(s));
            }
        }
    }

    // A string in a list: kept when its address shows a video kind.
    void AddPlain(const std::string& address, const std::string& key, std::size_t group,
                  bool aside) {
        // The kind comes from the address, and only failing that from the list's key.
        if (!LooksLikeAddress(address)) {
            return;
        }
        JsonSighting s;
        s.address = address;
        s.kind = KindFromAddress(address);
        if (s.kind == MediaKind::kUnknown) {
            s.kind = KindFromKey(key);
        }
        s.group = group;
        s.aside = aside;
        if (IsVideoKind(s.kind)) {
            Keep(std::move(s));
        }
    }

    // Fills everything but liveness, sound and main from the object's sibling fields; the type is
    // lowered so KindOf and KindFromType can compare it.
    JsonSighting Describe(const QJsonObject& object, const std::string& address, std::size_t group,
                          bool aside) const {
        JsonSighting s;
        s.address = address;
        s.type = AsciiLower(StringField(
            object, {"type", "mimetype", "mime_type", "format", "encodingformat", "contenttype"}));
        s.kind = KindOf(address, s.type);
        s.label = StringField(object, {"label", "quality", "qualitylabel", "res", "resolution"});
        s.width = static_cast<int>(NumberField(object, {"width"}));
        s.height = static_cast<int>(NumberField(object, {"height"}));
        s.bitrate = NumberField(object, {"bitrate", "bit_rate", "averagebitrate"});
        s.group = group;
        s.aside = aside;
        return s;
    }

    // Checked here too, since one object can yield several sightings after Run's check has passed.
    void Keep(JsonSighting s) {
        if (m_found.size() < m_cap) {
            m_found.push_back(std::move(s));
        }
    }

    const JsonMode m_mode;
    const std::size_t m_cap;
    std::size_t m_nGroups = 0;
    std::vector<JsonSighting> m_found;
};

}  // namespace

// A new Walker each call, so group numbers start at 1 for every root.
std::vector<JsonSighting> FindJsonMedia(const QJsonValue& root, JsonMode mode, std::size_t cap) {
    return Walker(mode, cap).Run(root);
}

// Returns an undefined QJsonValue when the text does not start (after whitespace) with "{" or "[",
// when both parses fail, or when either text passes the value cap.
QJsonValue ParseJsonOrLiteral(const std::string& text) {
    const std::size_t start = text.find_first_not_of(" \t\r\n");
    if (start == std::string::npos || (text[start] != '{' && text[start] != '[')) {
        return {};
    }
    QJsonParseError error;
    QJsonDocument doc;
    // Over the cap, the strict parse is skipped and doc stays null, so the literal path below
    // runs; its output is counted again before parsing.
    if (HasFewerValuesThanTheCap(text)) {
        doc = QJsonDocument::fromJson(
            QByteArray::fromRawData(text.data(), static_cast<qsizetype>(text.size())), &error);
    }
    // A null doc means strict parsing failed or was skipped; the text is then read as a script
    // literal from its first bracket.
    if (doc.isNull()) {
        const std::string json = JsLiteralToJson(text, start);
        if (json.empty() || !HasFewerValuesThanTheCap(json)) {
            return {};
        }
        doc = QJsonDocument::fromJson(QByteArray::fromStdString(json), &error);
    }
    // Only an object or an array is returned; any other result gives an undefined value.
    if (doc.isObject()) {
        return doc.object();
    }
    if (doc.isArray()) {
        return doc.array();
    }
    return {};
}

}  // namespace tamsel
