/*
 * Walks a parsed HTML page once and turns every place that may name a video into a MediaCandidate
 * sighting: video and source elements, Open Graph and Twitter meta tags, microdata,
 * embed/object/param flash variables, links, hidden inputs, data-* attributes, JSON-LD and inline
 * scripts. PageReader does the walk and builds each sighting with its Place (aside, inside a link,
 * in main content), read through the Places cache. Collector resolves each address against the
 * document base, drops placeholders, aside sightings and the page's own address, and merges every
 * sighting of one absolute address into one candidate. Take runs after the walk to settle each
 * kind, keep video files, streams and probe-only addresses, and count addresses that are a video's
 * page. CollectMediaCandidates looks for <base href> in a first pass, because every relative
 * address of the main walk depends on it.
 */
#include "service/MediaFinder.h"

#include <algorithm>
#include <cctype>
#include <string_view>
#include <unordered_map>
#include <utility>

#include "base/AsciiText.h"
#include "base/HtmlWalk.h"
#include "base/UrlResolve.h"
#include "service/JsLiteral.h"
#include "service/JsonMedia.h"
#include "service/PlatformAddress.h"
#include "service/ServiceLog.h"

namespace tamsel {

namespace {

constexpr std::size_t kMaxScriptBytes = 4 << 20;   // longer scripts are not read
// Counts the literals handed to the converter across all three markers of one script together, not
// per marker.
constexpr std::size_t kMaxLiteralsPerScript = 32;  // player set-ups tried per script
// Bounds both the climb to a microdata scope and the climb past nested source elements.
constexpr int kMaxAncestors = 32;                  // how far up an owner or scope is looked for

// A "%" followed by two hex digits becomes that byte, and "+" becomes a blank. A "%" without two
// hex digits after it is kept as written.
std::string UrlDecode(const std::string& s) {
    std::string out;
    for (std::size_t i = 0; i < s.size(); ++i) {
        if (s[i] == '%' && i + 2 < s.size() &&
            std::isxdigit(static_cast<unsigned char>(s[i + 1])) &&
            std::isxdigit(static_cast<unsigned char>(s[i + 2]))) {
            out.push_back(static_cast<char>(std::stoi(s.substr(i + 1, 2), nullptr, 16)));
            i += 2;
        } else if (s[i] == '+') {
            out.push_back(' ');
        } else {
            out.push_back(s[i]);
        }
    }
    return out;
}

// The media addresses a flashvars string names (file=, flv=, video_url=).
std::vector<std::string> FlashVarAddresses(const std::string& flashvars) {
    // Splits at "&", compares each key trimmed and lower-cased, and decodes each value.
    // "file=a%2Fb.mp4&x=1&flv=c.flv" gives "a/b.mp4" and "c.flv"; a pair without "=" is skipped.
    std::vector<std::string> found;
    std::size_t pos = 0;
    // The "<=" lets the last pair be read: the one after the final "&", or the whole text when
    // there is no "&".
    while (pos <= flashvars.size()) {
        std::size_t amp = flashvars.find('&', pos);
        if (amp == std::string::npos) {
            amp = flashvars.size();
        }
        const std::string pair = flashvars.substr(pos, amp - pos);
        const std::size_t eq = pair.find('=');
        if (eq != std::string::npos) {
            const std::string key = AsciiLower(TrimBlanks(pair.substr(0, eq)));
            if (key == "file" || key == "flv" || key == "video_url") {
                found.push_back(TrimBlanks(UrlDecode(pair.substr(eq + 1))));
            }
        }
        pos = amp + 1;
    }
    return found;
}

// One pass into a new string: linear however many times `from` occurs.
void ReplaceAll(std::string& text, std::string_view from, std::string_view to) {
    std::size_t pos = text.find(from);
    // An empty `from` would match at every position without advancing, so it changes nothing.
    if (from.empty() || pos == std::string::npos) {
        return;
    }
    std::string out;
    out.reserve(text.size());
    std::size_t done = 0;
    // Each step copies the text between matches and then `to`. A match of `from` inside an already
    // inserted `to` is never looked at again.
    for (; pos != std::string::npos; pos = text.find(from, done)) {
        out.append(text, done, pos - done);
        out.append(to);
        done = pos + from.size();
    }
    out.append(text, done, std::string::npos);
    text = std::move(out);
}

// Undoes the escapes that JavaScript strings and HTML put into addresses.
std::string UndoEscapes(std::string text) {
    if (text.find('\\') != std::string::npos) {
        ReplaceAll(text, "\\/", "/");
        for (const char* slash : {"\\u002F", "\\u002f", "\\x2F", "\\x2f"}) {
            ReplaceAll(text, slash, "/");
        }
        for (const char* amp : {"\\u0026", "\\x26"}) {
            ReplaceAll(text, amp, "&");
        }
        for (const char* eq : {"\\u003D", "\\u003d", "\\x3D", "\\x3d"}) {
            ReplaceAll(text, eq, "=");
        }
    }
    if (text.find('&') != std::string::npos) {
        for (const char* amp : {"&amp;", "&#38;", "&#x26;", "&#X26;"}) {
            ReplaceAll(text, amp, "&");
        }
        for (const char* slash : {"&#47;", "&#x2F;", "&#x2f;", "&sol;"}) {
            ReplaceAll(text, slash, "/");
        }
    }
    return text;
}

// Matches values that name nothing to fetch from elsewhere: empty, "#", about:blank, and blob:,
// data: and "//:" addresses, compared trimmed and lower-cased.
bool IsPlaceholder(const std::string& raw) {
    const std::string lower = AsciiLower(TrimBlanks(raw));
    return lower.empty() || lower == "#" || lower == "//:0" || lower == "about:blank" ||
           lower.rfind("blob:", 0) == 0 || lower.rfind("data:", 0) == 0 ||
           lower.rfind("//:", 0) == 0;
}

bool IsAsideToken(const std::string& token) {
    // Matched by HasToken as whole class or id words: "ad-slot" has the word "ad", while "header"
    // and "download" do not.
    static const char* const kTokens[] = {
        "ad",      "ads",         "advert",         "adverts",         "advertisement", "adslot",
        "adunit",  "sponsor",     "sponsored",      "promo",           "promoted",      "promotion",
        "related", "recommended", "recommendation", "recommendations", "outbrain",      "taboola",
        "upsell",  "aside"};
    return std::any_of(std::begin(kTokens), std::end(kTokens),
                       [&](const char* t) { return token == t; });
}

bool IsAudioToken(const std::string& token) {
    return token == "audio" || token == "podcast" || token == "radio" || token == "audioplayer";
}

// True when a word of a class or id value passes `test`. A class's modifier after
// "--" ("lightbox--with-ads") tells a variant of the block, not what the block is.
bool HasToken(const std::string& value, bool (*test)(const std::string&)) {
    // Letters and digits build a lower-cased word, which is tested at each other character. After
    // "--" the rest of that class name is not collected until a blank. "lightbox--with-ads
    // related" tests "lightbox", skips "with" and "ads", then finds "related".
    std::string token;
    bool modifier = false;
    for (std::size_t i = 0; i <= value.size(); ++i) {
        const char c = i < value.size() ? value[i] : ' ';
        if (std::isalnum(static_cast<unsigned char>(c)) != 0) {
            if (!modifier) {
                token.push_back(static_cast<char>(std::tolower(static_cast<unsigned char>(c))));
            }
            continue;
        }
        if (!token.empty() && test(token)) {
            return true;
        }
        token.clear();
        if (c == '-' && i + 1 < value.size() && value[i + 1] == '-') {
            modifier = true;
        } else if (std::isspace(static_cast<unsigned char>(c)) != 0) {
            modifier = false;
        }
    }
    return false;
}

bool HasAsideToken(const std::string& value) {
    return HasToken(value, &IsAsideToken);
}

// Also used on attribute names: "data-postersrc" splits into "data" and "postersrc", so that
// attribute names a picture.
bool IsPictureToken(const std::string& token) {
    return token == "poster" || token == "thumb" || token == "thumbnail" || token == "image" ||
           token == "img" || token == "postersrc" || token == "thumbsrc" || token == "imgsrc";
}

bool IsLiveToken(const std::string& token) {
    return token == "live" || token == "livestream";
}

// The JSON of a JSON-LD block whose writer wrapped it in <![CDATA[ ... ]]> (often
// behind // or /* */ for old parsers): from its first bracket to its last.
std::string OutOfCdata(const std::string& text) {
    // Without a CDATA opener, or without brackets in order after it, the text comes back unchanged
    // for the JSON parser to judge.
    const std::size_t open = text.find("<![CDATA[");
    if (open == std::string::npos) {
        return text;
    }
    const std::size_t first = text.find_first_of("{[", open + 9);
    const std::size_t last = text.find_last_of("}]", text.rfind("]]>"));
    if (first == std::string::npos || last == std::string::npos || last < first) {
        return text;
    }
    return text.substr(first, last - first + 1);
}

bool IsPlainM3u(const std::string& address) {
    // The query and fragment are cut first. ".m3u8" does not end with ".m3u", so only the plain
    // playlist form matches.
    const std::string path = AsciiLower(address.substr(0, address.find_first_of("?#")));
    return path.ends_with(".m3u");
}

bool IsVideoElement(const xmlNode* node) {
    return IsElement(node, "video") || IsElement(node, "amp-video") ||
           IsElement(node, "amp-ima-video");
}

// The type an attribute's name declares: data-mp4src, data-webmsrc, data-hls-src.
std::string TypeFromAttributeName(std::string_view name) {
    // The substrings are tried in this order, so a name carrying both "mp4" and "hls" is taken as
    // MP4. A name with none of them gives "" and leaves the kind to the address.
    const std::string lower = AsciiLower(std::string(name));
    if (lower.find("mp4") != std::string::npos) {
        return "video/mp4";
    }
    if (lower.find("webm") != std::string::npos) {
        return "video/webm";
    }
    if (lower.find("hls") != std::string::npos || lower.find("m3u8") != std::string::npos) {
        return "application/x-mpegurl";
    }
    if (lower.find("dash") != std::string::npos || lower.find("mpd") != std::string::npos) {
        return "application/dash+xml";
    }
    return {};
}

bool EndsWithSrc(std::string_view name) {
    // "data-src" itself is eight characters long, so the length check excludes it. The ending is
    // compared without regard to case, so "data-mp4Src" counts.
    return name.size() > 8 && name.rfind("data-", 0) == 0 &&
           AsciiLower(std::string(name.substr(name.size() - 3))) == "src";
}

// What the elements around a sighting say of it; Joined ORs two of these together.
struct Place {
    bool aside = false;
    bool inLink = false;
    bool inMain = false;  // inside <article> or <main>: the page's story
};

// An audio player's element or its child: what it names is sound.
bool IsAudioPlace(const xmlNode* node) {
    // Looks at the element and its direct parent only. The parent may be the document node, which
    // the type check skips.
    for (const xmlNode* up : {node, static_cast<const xmlNode*>(node->parent)}) {
        if (up != nullptr && up->type == XML_ELEMENT_NODE &&
            (IsElement(up, "audio") || HasToken(Attr(up, "class"), &IsAudioToken) ||
             HasToken(Attr(up, "id"), &IsAudioToken))) {
            return true;
        }
    }
    return false;
}

// What one element says of the elements inside it (and, but for being a link, of
// itself): a link to another page, the page's main content, an ad or related block.
Place OwnPlace(const xmlNode* element, bool self) {
    Place place;
    // `self` is true for the sighting's own element. An <a> marks only what lies inside it, so a
    // link's own href is not "in a link", while aside and main apply to the element itself too.
    if (!self && IsElement(element, "a")) {
        // A link to another page; "javascript:" and "#" links are only click targets.
        const std::string href = AsciiLower(TrimBlanks(Attr(element, "href")));
        // "#top", "javascript:void(0)" and an empty href all give false.
        place.inLink = !href.empty() && href[0] != '#' && href.rfind("javascript:", 0) != 0;
    }
    place.inMain = IsElement(element, "article") || IsElement(element, "main");
    place.aside = IsElement(element, "aside") || HasAsideToken(Attr(element, "class")) ||
                  HasAsideToken(Attr(element, "id"));
    return place;
}

Place Joined(Place a, const Place& b) {
    a.aside = a.aside || b.aside;
    a.inLink = a.inLink || b.inLink;
    a.inMain = a.inMain || b.inMain;
    return a;
}

// Where elements sit, each ancestor read once however many sightings lie below it.
class Places {
public:
    // In an ad, promo or related block, inside a link, in the page's main content.
    Place Of(const xmlNode* node) { return Joined(OwnPlace(node, true), Below(node->parent)); }

private:
    // What an element and all its ancestors say of what lies inside it.
    Place Below(const xmlNode* node) {
        // Climbs until it reaches an element whose result is cached, or a non-element. `chain`
        // holds the uncached elements, nearest first.
        std::vector<const xmlNode*> chain;
        const xmlNode* up = node;
        auto known = m_below.end();
        for (; up != nullptr && up->type == XML_ELEMENT_NODE; up = up->parent) {
            known = m_below.find(up);
            if (known != m_below.end()) {
                break;
            }
            chain.push_back(up);
        }
        // Replays the chain from the outermost element down, joining each element's own Place onto
        // its parent's and caching every result. Sightings under one container thus read each
        // ancestor once. A cached value is what applies inside an element, not to the element
        // itself.
        Place place = known != m_below.end() ? known->second : Place{};
        for (auto it = chain.rbegin(); it != chain.rend(); ++it) {
            place = Joined(place, OwnPlace(*it, false));
            m_below.emplace(*it, place);
        }
        return place;
    }

    // Keyed by element address. It stays valid while the parsed tree lives, and that tree outlives
    // the PageReader that holds this map.
    std::unordered_map<const xmlNode*, Place> m_below;
};

// Reads the leading digits of the trimmed text and stops at the first other character: "640px"
// gives 640, while "" and "auto" give 0. Growth stops once the value passes 100000, so the most it
// returns is 1000009 and it cannot overflow.
int ToInt(const std::string& text) {
    int value = 0;
    for (char c : TrimBlanks(text)) {
        if (!std::isdigit(static_cast<unsigned char>(c)) || value > 100000) {
            break;
        }
        value = value * 10 + (c - '0');
    }
    return value;
}

bool IsPlayerMetaName(const std::string& name) {
    return name == "og:video" || name == "og:video:url" || name == "og:video:secure_url";
}

class Collector {
public:
    Collector(std::string base, std::string page)
        : m_base(std::move(base)), m_page(std::move(page)) {
        // The page's own address without its fragment, compared with each resolved address in Add.
        m_page = m_page.substr(0, m_page.find('#'));
    }
    ~Collector() {
        if (m_nTooLong > 0) {
            qCDebug(lcService) << "skipped" << m_nTooLong << "addresses over" << kMaxUrlLength
                               << "bytes";
        }
    }

    // Groups start at 1, so callers can use 0 to mean "no group yet".
    std::size_t NewGroup() { return ++m_nGroups; }

    // Records a sighting; returns its candidate's index, or -1 when not kept.
    long Add(const std::string& raw, MediaCandidate seen) {
        // m_found and m_index grow together, so this holds once kMaxCandidates distinct addresses
        // are kept. Later sightings, even of known addresses, are then dropped before any
        // resolving.
        if (m_found.size() >= kMaxCandidates && m_index.size() >= kMaxCandidates) {
            return -1;
        }
        // Dropping aside sightings here means Merge never sees one, which its inLink rule relies
        // on.
        if (IsPlaceholder(raw) || seen.inAside) {
            // An ad's, promo's or related item's video is never the page's: a page of
            // many related previews is spared resolving each.
            return -1;
        }
        UrlFailure failure = UrlFailure::None;
        // Escapes are undone before resolving against the base. A TooLong failure is only counted,
        // for the log written when the Collector is destroyed.
        const std::string absolute =
            PlayableAddress(ResolveUrl(m_base, UndoEscapes(raw), &failure));
        if (failure == UrlFailure::TooLong) {
            ++m_nTooLong;
        }
        if (absolute.empty() || absolute.substr(0, absolute.find('#')) == m_page) {
            return -1;
        }
        seen.address = absolute;
        // Starts with this sighting's single origin bit; Merge ORs in the bits of later sightings.
        seen.origins = 1u << static_cast<unsigned>(seen.origin);
        // Resolved against the same base as the picture.
        if (!seen.soundAddress.empty()) {
            seen.soundAddress = ResolveUrl(m_base, UndoEscapes(seen.soundAddress));
        }
        const auto known = m_index.find(absolute);
        if (known == m_index.end()) {
            if (m_found.size() >= kMaxCandidates) {
                return -1;
            }
            // The position of the first sighting is kept; later sightings merge into it and keep
            // it.
            seen.position = m_found.size();
            m_index.emplace(absolute, m_found.size());
            m_found.push_back(std::move(seen));
            return static_cast<long>(m_found.size() - 1);
        }
        // The existing index is returned so callers can patch the merged candidate afterwards, as
        // the Open Graph and Twitter tags do.
        Merge(m_found[known->second], seen);
        return static_cast<long>(known->second);
    }

    // `index` must be one that Add returned, never -1.
    MediaCandidate& At(long index) { return m_found[static_cast<std::size_t>(index)]; }

    // A sighting of a video's page (a player, a watch page) where media was declared.
    void CountPage() { ++m_nPages; }
    std::size_t Pages() const { return m_nPages; }

    // Keeps what a player would play: a video file or stream, and the addresses
    // only a probe can tell.
    std::vector<MediaCandidate> Take() {
        // Settles each candidate's kind and sorts it into one of three outcomes. Video kinds are
        // kept as media and judged by address and page name. Unknown, unconfirmed addresses are
        // kept for a probe, unless they are a video site's page, which is only counted. Open Graph
        // or JSON-LD pages are counted as a video's page. Candidates are moved out, so Take is
        // called once, after the walk.
        std::vector<MediaCandidate> kept;
        for (MediaCandidate& c : m_found) {
            c.kind = KindOf(c.address, c.type);
            if (c.kind == MediaKind::kUnknown) {
                // A platform's address form can give a kind that the extension and type could not,
                // and it confirms the address when it does.
                c.kind = PlatformMediaKind(c.address);
                c.confirmed = c.confirmed || IsVideoKind(c.kind);
            } else if (c.kind == MediaKind::kHls && c.type.empty() && IsPlainM3u(c.address) &&
                       (c.origins & (1u << static_cast<unsigned>(MediaOrigin::kVideoElement))) ==
                           0) {
                // ".m3u" is a radio's playlist as often as HLS: only its answer tells.
                c.kind = MediaKind::kUnknown;
                c.confirmed = false;
            }
            // An image address seen in a video element with no video type declared, such as
            // "clip.gif", becomes unknown here and progressive just below.
            if (c.kind == MediaKind::kImage && c.origin == MediaOrigin::kVideoElement &&
                KindFromType(c.type) == MediaKind::kUnknown) {
                // A video element plays what the server sends: "clip.gif" served as MP4.
                c.kind = MediaKind::kUnknown;
            }
            // An unknown address seen in a <video>, a <source> or a Twitter stream tag is taken as
            // a playable file.
            if (c.kind == MediaKind::kUnknown &&
                (c.origins & ((1u << static_cast<unsigned>(MediaOrigin::kVideoElement)) |
                              (1u << static_cast<unsigned>(MediaOrigin::kTwitter)))) != 0) {
                c.kind = MediaKind::kProgressive;  // a video element plays what it is given
                c.confirmed = true;
            }
            // Every kept video-kind candidate ends up confirmed, whatever its sightings said.
            if (IsVideoKind(c.kind)) {
                c.confirmed = true;
                JudgeByAddress(c);
                c.namedLikePage = NamedLikePage(c.address, m_page);
                kept.push_back(std::move(c));
            } else if (c.kind == MediaKind::kUnknown && !c.confirmed) {
                if (IsVideoSitePage(c.address)) {
                    ++m_nPages;
                } else {
                    JudgeByAddress(c);
                    kept.push_back(std::move(c));
                }
            } else if ((c.kind == MediaKind::kPlayerPage || c.kind == MediaKind::kUnknown) &&
                       (c.origin == MediaOrigin::kOpenGraph || c.origin == MediaOrigin::kJsonLd)) {
                // An Open Graph or JSON-LD address that is a player or a page counts as a video's
                // page and is not kept.
                ++m_nPages;
            }
        }
        return kept;
    }

private:
    // The strongest origin (the lowest enumerator) wins and brings its group along. inLink and
    // background hold only if every sighting says so; the other flags hold if any sighting does.
    // Text fields keep the first non-empty value, and sizes keep the largest. An address seen in a
    // link-wrapped preview and again in a plain <video> ends with inLink false.
    static void Merge(MediaCandidate& into, const MediaCandidate& seen) {
        if (static_cast<int>(seen.origin) < static_cast<int>(into.origin)) {
            into.origin = seen.origin;
            into.group = seen.group;
        }
        into.origins |= seen.origins;
        // A sighting outside any link shows it is the page's own (aside ones are not kept).
        into.inLink = into.inLink && seen.inLink;
        into.background = into.background && seen.background;
        into.confirmed = into.confirmed || seen.confirmed;
        into.mainContent = into.mainContent || seen.mainContent;
        into.live = into.live || seen.live;
        into.videoOnly = into.videoOnly || seen.videoOnly;
        if (into.soundAddress.empty()) {
            into.soundAddress = seen.soundAddress;
        }
        if (into.durationSeconds == 0) {
            into.durationSeconds = seen.durationSeconds;
        }
        if (into.type.empty()) {
            into.type = seen.type;
        }
        if (into.label.empty()) {
            into.label = seen.label;
        }
        into.width = std::max(into.width, seen.width);
        into.height = std::max(into.height, seen.height);
        into.bitrate = std::max(into.bitrate, seen.bitrate);
    }

    std::string m_base;
    std::string m_page;
    // Maps each absolute address to its index in m_found.
    std::unordered_map<std::string, std::size_t> m_index;
    std::vector<MediaCandidate> m_found;
    // The last group number NewGroup handed out.
    std::size_t m_nGroups = 0;
    std::size_t m_nTooLong = 0;
    // Addresses recognised as a video's page rather than media.
    std::size_t m_nPages = 0;
};

// The walk over a page's elements, turning each into sightings.
class PageReader {
public:
    explicit PageReader(Collector& found) : m_found(found) {}

    // The element-name checks are exclusive, but itemprop and data-* attributes are read on every
    // element, so one element can give several sightings.
    void Visit(xmlNode* node) {
        if (IsVideoElement(node)) {
            VisitVideo(node);
        } else if (IsElement(node, "source")) {
            VisitSource(node);
        } else if (IsElement(node, "meta")) {
            VisitMeta(node);
        } else if (IsElement(node, "embed") || IsElement(node, "object")) {
            VisitEmbed(node);
        } else if (IsElement(node, "param")) {
            VisitParam(node);
        } else if (IsElement(node, "script")) {
            VisitScript(node);
        } else if (IsElement(node, "a")) {
            // A link counts only when its href looks like a video file or stream by its address.
            AddIfVideo(Attr(node, "href"), MediaOrigin::kLink, node);
        } else if (IsElement(node, "input")) {
            // Old players read their set-up from hidden form fields.
            AddIfVideo(Attr(node, "value"), MediaOrigin::kPlayerConfig, node);
        }
        if (HasAttr(node, "itemprop")) {
            VisitItemProp(node);
        }
        VisitDataAttributes(node);
    }

private:
    // Without a node, as for meta tags, a sighting has no place. Only a video element's sighting
    // inside <article> or <main> is marked as main content.
    MediaCandidate Sighting(MediaOrigin origin, const xmlNode* node, std::size_t group) {
        MediaCandidate c;
        c.origin = origin;
        c.group = group;
        if (node != nullptr) {
            const Place place = m_places.Of(node);
            c.inAside = place.aside;
            c.inLink = place.inLink;
            c.mainContent = place.inMain && origin == MediaOrigin::kVideoElement;
        }
        return c;
    }

    // The cheap look at the address comes before Add, so most links and fields are never resolved.
    // Each such sighting gets a group of its own.
    long AddIfVideo(const std::string& raw, MediaOrigin origin, const xmlNode* node) {
        const std::string text = TrimBlanks(raw);
        if (text.empty() || !IsVideoKind(KindFromAddress(UndoEscapes(text)))) {
            return -1;  // most links of a page name no media; skip resolving those
        }
        return m_found.Add(text, Sighting(origin, node, m_found.NewGroup()));
    }

    // One group per video element, so its src and its <source> children share it.
    std::size_t GroupOf(xmlNode* video) {
        const auto it = m_videoGroups.find(video);
        if (it != m_videoGroups.end()) {
            return it->second;
        }
        const std::size_t group = m_found.NewGroup();
        m_videoGroups.emplace(video, group);
        return group;
    }

    // Requires all three of muted, loop and autoplay, and no controls; if any one is missing, the
    // element is a normal player.
    static bool IsBackground(const xmlNode* video) {
        return HasAttr(video, "muted") && HasAttr(video, "loop") && HasAttr(video, "autoplay") &&
               !HasAttr(video, "controls");
    }

    // Both src and data-src go to Add; an empty one is dropped there as a placeholder.
    void VisitVideo(xmlNode* node) {
        MediaCandidate c = Sighting(MediaOrigin::kVideoElement, node, GroupOf(node));
        c.background = IsBackground(node);
        c.width = ToInt(Attr(node, "width"));
        c.height = ToInt(Attr(node, "height"));
        for (const char* attr : {"src", "data-src"}) {
            m_found.Add(Attr(node, attr), c);
        }
        // Lazy players keep their files in data-mp4src, data-webmsrc and the like;
        // data-postersrc and its kin name pictures.
        for (xmlAttr* attr = node->properties; attr != nullptr; attr = attr->next) {
            const char* name = reinterpret_cast<const char*>(attr->name);
            if (name == nullptr || !EndsWithSrc(name) || std::string_view(name) == "data-src") {
                continue;
            }
            MediaCandidate typed = c;
            typed.type = TypeFromAttributeName(name);
            const std::string value = Attr(node, name);
            // Kept when the value, with the type the name declares, is a video kind, or when it is
            // unknown and the name has no picture word. A data-postersrc holding an extensionless
            // address is skipped; a data-videosrc holding one is kept.
            const MediaKind kind = KindOf(UndoEscapes(TrimBlanks(value)), typed.type);
            if (IsVideoKind(kind) ||
                (kind == MediaKind::kUnknown && !HasToken(name, &IsPictureToken))) {
                m_found.Add(value, typed);
            }
        }
    }

    // Microdata: a VideoObject's contentURL or embedURL, in an itemscope or a <video>.
    void VisitItemProp(xmlNode* node) {
        // Only contentURL and embedURL are read, in any case.
        const std::string prop = AsciiLower(TrimBlanks(Attr(node, "itemprop")));
        if (prop != "contenturl" && prop != "embedurl") {
            return;
        }
        xmlNode* scope = node->parent;
        // Climbs at most kMaxAncestors parents to the nearest itemscope or video element.
        for (int steps = 0;
             scope != nullptr && scope->type == XML_ELEMENT_NODE && steps < kMaxAncestors &&
             !HasAttr(scope, "itemscope") && !IsVideoElement(scope);
             scope = scope->parent, ++steps) {
        }
        // Accepted only inside a video element, or inside a scope whose itemtype mentions
        // VideoObject.
        if (scope == nullptr || scope->type != XML_ELEMENT_NODE ||
            (!IsVideoElement(scope) &&
             AsciiLower(Attr(scope, "itemtype")).find("videoobject") == std::string::npos)) {
            return;
        }
        // A meta element carries the address in content; other elements, such as link, carry it in
        // href.
        const std::string raw = Attr(node, IsElement(node, "meta") ? "content" : "href");
        const MediaKind kind = KindFromAddress(UndoEscapes(TrimBlanks(raw)));
        if (IsPlaceholder(raw)) {
            return;
        }
        // An embedURL that is no media file, or a contentURL of a known non-video kind, is a
        // player or watch page and is only counted. A contentURL with no telling extension is kept
        // unconfirmed for a probe.
        if (!IsVideoKind(kind) && (prop == "embedurl" || kind != MediaKind::kUnknown)) {
            m_found.CountPage();  // a player or a watch page
            return;
        }
        // Grouped with the scope element, so a scope's contentURL and the files of a video element
        // share a group.
        MediaCandidate c = Sighting(MediaOrigin::kJsonLd, node, GroupOf(scope));
        c.confirmed = IsVideoKind(kind);  // else a platform's form, or a probe, tells
        m_found.Add(raw, c);
    }

    void VisitSource(xmlNode* node) {
        // libxml2 2.9 nests a second <source> inside the first: look past them.
        xmlNode* owner = node->parent;
        // Climbs past source parents, at most kMaxAncestors of them, to the element that owns this
        // source.
        for (int steps = 0; owner != nullptr && IsElement(owner, "source") && steps < kMaxAncestors;
             ++steps) {
            owner = owner->parent;
        }
        // Sound sources and responsive-image sources are not video.
        if (IsElement(owner, "audio") || IsElement(owner, "picture")) {
            return;
        }
        const bool inVideo = IsVideoElement(owner);
        MediaCandidate c = Sighting(MediaOrigin::kVideoElement, node,
                                    inVideo ? GroupOf(owner) : m_found.NewGroup());
        c.type = AsciiLower(TrimBlanks(Attr(node, "type")));
        // Outside a video element and without a video type, a source is judged only by its
        // address, like a link.
        if (!inVideo && !IsVideoKind(KindFromType(c.type))) {
            AddIfVideo(Attr(node, "src"), MediaOrigin::kLink, node);
            return;
        }
        c.background = inVideo && IsBackground(owner);
        // The first non-empty one of these attributes becomes the label, such as label="720p".
        for (const char* attr : {"label", "res", "size", "data-res", "data-quality", "title"}) {
            if (c.label.empty()) {
                c.label = TrimBlanks(Attr(node, attr));
            }
        }
        // Uses the height attribute, or else the height the label names: "720p" gives 720.
        c.height = ToInt(Attr(node, "height"));
        if (c.height == 0) {
            c.height = HeightFromText(c.label);
        }
        for (const char* attr : {"src", "data-src"}) {
            m_found.Add(Attr(node, attr), c);
        }
    }

    void VisitMeta(xmlNode* node) {
        // property is read first; name is read only when property is absent or empty.
        std::string key = AsciiLower(TrimBlanks(Attr(node, "property")));
        if (key.empty()) {
            key = AsciiLower(TrimBlanks(Attr(node, "name")));
        }
        const std::string content = Attr(node, "content");
        if (IsPlayerMetaName(key)) {
            // og:video starts a new group. og:video:url and og:video:secure_url join the current
            // group, or start one when none exists, so the tags of one video are patched together.
            if (key == "og:video" || m_ogGroup == 0) {
                m_ogGroup = m_found.NewGroup();
                m_ogMembers.clear();
            }
            MediaCandidate c = Sighting(MediaOrigin::kOpenGraph, nullptr, m_ogGroup);
            // A type tag written before the address is applied here; one written after it patches
            // the members below.
            c.type = m_ogType;
            c.mainContent = true;  // the video the page names as its own
            const long index = m_found.Add(content, c);
            if (index >= 0) {
                m_ogMembers.push_back(index);
            }
        } else if (key == "og:video:type") {
            m_ogType = AsciiLower(TrimBlanks(content));
            for (long index : m_ogMembers) {
                if (m_found.At(index).origin == MediaOrigin::kOpenGraph) {
                    m_found.At(index).type = m_ogType;
                }
            }
        } else if (key == "og:video:duration" || key == "video:duration") {
            // Duration and size tags apply to the addresses of the most recent og:video group.
            // Such tags written before any og:video apply to nothing.
            for (long index : m_ogMembers) {
                m_found.At(index).durationSeconds = DurationFromText(content);
            }
        } else if (key == "og:video:width" || key == "og:video:height") {
            for (long index : m_ogMembers) {
                (key == "og:video:width" ? m_found.At(index).width : m_found.At(index).height) =
                    ToInt(content);
            }
        } else if (key == "twitter:player:stream") {
            MediaCandidate c = Sighting(MediaOrigin::kTwitter, nullptr, m_found.NewGroup());
            c.type = m_twitterType;
            // Remembered so a content-type tag after the stream tag can fill its type; a tag
            // before it is applied through m_twitterType.
            m_twitterIndex = m_found.Add(content, c);
        } else if (key == "twitter:player:stream:content_type") {
            m_twitterType = AsciiLower(TrimBlanks(content));
            if (m_twitterIndex >= 0 && m_found.At(m_twitterIndex).type.empty()) {
                m_found.At(m_twitterIndex).type = m_twitterType;
            }
        }
    }

    void VisitEmbed(xmlNode* node) {
        AddIfVideo(Attr(node, IsElement(node, "embed") ? "src" : "data"), MediaOrigin::kEmbed,
                   node);
        // Addresses in the flashvars attribute count like the element's own address.
        for (const std::string& address : FlashVarAddresses(Attr(node, "flashvars"))) {
            AddIfVideo(address, MediaOrigin::kEmbed, node);
        }
    }

    void VisitParam(xmlNode* node) {
        const std::string key = AsciiLower(TrimBlanks(Attr(node, "name")));
        const std::string value = Attr(node, "value");
        // A flashvars parameter can hold several addresses; each of the other named parameters
        // holds one.
        if (key == "flashvars") {
            for (const std::string& address : FlashVarAddresses(value)) {
                AddIfVideo(address, MediaOrigin::kEmbed, node);
            }
        } else if (key == "src" || key == "data" || key == "movie" || key == "url" ||
                   key == "file") {
            AddIfVideo(value, MediaOrigin::kEmbed, node);
        }
    }

    void AddJson(const QJsonValue& root, JsonMode mode, const xmlNode* node) {
        // A null value is what ParseJsonOrLiteral gives when parsing fails.
        if (root.isNull() || root.isUndefined()) {
            return;
        }
        const MediaOrigin origin =
            mode == JsonMode::kLinkedData ? MediaOrigin::kJsonLd : MediaOrigin::kPlayerConfig;
        // The script or element holding the JSON lends its place to every address in it.
        const Place place = node != nullptr ? m_places.Of(node) : Place{};
        // Maps the JSON sightings' local groups to collector groups. One object or rendition list
        // shares one group, and two JSON documents never share a group.
        std::unordered_map<std::size_t, std::size_t> groups;
        for (JsonSighting& s : FindJsonMedia(root, mode, kMaxCandidates)) {
            if (s.kind == MediaKind::kPlayerPage) {
                m_found.CountPage();
                continue;
            }
            auto group = groups.find(s.group);
            if (group == groups.end()) {
                group = groups.emplace(s.group, m_found.NewGroup()).first;
            }
            MediaCandidate c;
            c.origin = origin;
            c.group = group->second;
            c.type = !s.confirmed                        ? std::string()
                     : s.kind == MediaKind::kHls         ? "application/x-mpegurl"
                     : s.kind == MediaKind::kDash        ? "application/dash+xml"
                     : IsVideoKind(KindFromType(s.type)) ? s.type
                                                         : "video/*";
            c.confirmed = s.confirmed;
            c.mainContent = s.main;
            c.live = s.live;
            c.videoOnly = s.videoOnly;
            c.soundAddress = std::move(s.soundAddress);
            c.durationSeconds = s.durationSeconds;
            c.label = s.label;
            c.width = s.width;
            // Falls back to the height the label names: "1080p" gives 1080.
            c.height = s.height > 0 ? s.height : HeightFromText(s.label);
            c.bitrate = s.bitrate;
            // Aside when the holding element is aside, or when a JSON key above the address says
            // so.
            c.inAside = place.aside || s.aside;
            c.inLink = place.inLink;
            m_found.Add(s.address, c);
        }
    }

    void VisitScript(xmlNode* node) {
        const std::string type = AsciiLower(TrimBlanks(Attr(node, "type")));
        // JSON-LD may sit in a CDATA wrapper; other JSON types are read as player data.
        if (type == "application/ld+json") {
            AddJson(ParseJsonOrLiteral(OutOfCdata(TextContent(node))), JsonMode::kLinkedData, node);
            return;
        }
        if (type.find("json") != std::string::npos) {
            AddJson(ParseJsonOrLiteral(TextContent(node)), JsonMode::kPlayerConfig, node);
            return;
        }
        // Types other than JSON, JavaScript and "module", such as templates, are skipped. A script
        // with no type is read as JavaScript.
        if (!type.empty() && type.find("javascript") == std::string::npos && type != "module") {
            return;  // templates and other data blocks
        }
        std::string text = TextContent(node);
        if (text.size() > kMaxScriptBytes) {
            text.resize(kMaxScriptBytes);
        }
        // Both readers see the same text; an address that both find merges into one candidate in
        // Add.
        ReadPlayerSetups(text, node);
        ReadQuotedAddresses(text, node);
    }

    // Player set-ups written as object literals: setup({...}), sources: [...], playlist: [...].
    void ReadPlayerSetups(const std::string& text, const xmlNode* node) {
        // For each marker, every occurrence whose "{" or "[" starts within 24 characters is
        // converted and parsed; "sources: [" has its bracket 9 characters on. After a literal is
        // read, the search resumes past its end, so a marker inside it is not read again. At most
        // kMaxLiteralsPerScript attempts are made per script.
        std::size_t tried = 0;
        for (const char* marker : {"setup(", "sources", "playlist"}) {
            for (std::size_t pos = text.find(marker);
                 pos != std::string::npos && tried < kMaxLiteralsPerScript;
                 pos = text.find(marker, pos + 1)) {
                const std::size_t open = text.find_first_of("{[", pos);
                if (open == std::string::npos || open - pos > 24) {
                    continue;
                }
                ++tried;
                std::size_t end = open;
                const std::string json = JsLiteralToJson(text, open, &end);
                if (!json.empty()) {
                    AddJson(ParseJsonOrLiteral(json), JsonMode::kPlayerConfig, node);
                    pos = end;
                }
            }
        }
    }

    // Any quoted string in a script that is the address of a video file or stream.
    void ReadQuotedAddresses(const std::string& text, const xmlNode* node) {
        // One group for all the quoted addresses of a script.
        const std::size_t group = m_found.NewGroup();
        for (std::size_t i = 0; i < text.size(); ++i) {
            const char quote = text[i];
            if (quote != '"' && quote != '\'') {
                continue;
            }
            // Finds the closing quote, stepping over a backslash and the character after it. It
            // gives up at a newline or after 4096 characters, and an unclosed quote moves the scan
            // on by one character.
            std::size_t close = i + 1;
            while (close < text.size() && text[close] != quote && text[close] != '\n' &&
                   close - i < 4096) {
                close += text[close] == '\\' ? 2 : 1;
            }
            if (close >= text.size() || text[close] != quote) {
                continue;
            }
            const std::size_t open = i;
            // After a closed string, the scan resumes past its closing quote.
            i = close;
            const std::string_view raw(text.data() + open + 1, close - open - 1);
            if (raw.size() < 8 || (raw.substr(0, 4) != "http" && raw.substr(0, 2) != "//" &&
                                   raw.substr(0, 4) != "HTTP")) {
                continue;  // most strings of a script are no address; skip them cheaply
            }
            const std::string value = UndoEscapes(std::string(raw));
            const std::string lower = AsciiLower(value.substr(0, 8));
            if (lower.rfind("http://", 0) != 0 && lower.rfind("https://", 0) != 0 &&
                lower.rfind("//", 0) != 0) {
                continue;
            }
            if (IsVideoKind(KindFromAddress(value))) {
                MediaCandidate c = Sighting(MediaOrigin::kPlayerConfig, node, group);
                // The key written just before it: "paywall_video_url", "relatedVideos".
                const std::size_t from = open > 96 ? open - 96 : 0;
                c.inAside = c.inAside || IsAsideKey(AsciiLower(text.substr(from, open - from)));
                m_found.Add(value, c);
            }
        }
    }

    // data-* attributes that hold a player configuration or a video address.
    void VisitDataAttributes(xmlNode* node) {
        // -1 means not asked yet, 0 means no, and 1 means an audio player's element.
        int audio = -1;  // asked once, and only of an element that names something
        for (xmlAttr* attr = node->properties; attr != nullptr; attr = attr->next) {
            const char* name = reinterpret_cast<const char*>(attr->name);
            // Skips attributes that are not data-*, skips data-src, and on video elements skips
            // the *src attributes VisitVideo already read.
            if (name == nullptr || std::string_view(name).rfind("data-", 0) != 0 ||
                std::string_view(name) == "data-src" ||
                (EndsWithSrc(name) && IsVideoElement(node))) {
                continue;
            }
            const std::string value = TrimBlanks(Attr(node, name));
            const bool json = !value.empty() && (value[0] == '{' || value[0] == '[');
            const std::string type = EndsWithSrc(name) ? TypeFromAttributeName(name) : "";
            // Only JSON, a *src name that declares a type, or a value that looks like a video
            // address goes on.
            if (value.empty() ||
                (!json && type.empty() && !IsVideoKind(KindFromAddress(UndoEscapes(value))))) {
                continue;  // most data attributes name no media; skip them cheaply
            }
            if (audio < 0) {
                audio = IsAudioPlace(node) ? 1 : 0;
            }
            // One answer covers every attribute of the element, so the return skips all the rest
            // of them.
            if (audio == 1) {
                return;  // a radio's or podcast's player: its streams are sound
            }
            // UndoEscapes runs on the JSON text before parsing, so escaped slashes and entities in
            // it are undone first.
            if (json) {
                AddJson(ParseJsonOrLiteral(UndoEscapes(value)), JsonMode::kPlayerConfig, node);
                continue;
            }
            MediaCandidate c = Sighting(MediaOrigin::kPlayerConfig, node, m_found.NewGroup());
            c.type = type;
            const long index = m_found.Add(value, c);
            // "data-url-live-hls" splits into words that include "live", so its address is marked
            // as a live channel.
            if (index >= 0 && HasToken(name, &IsLiveToken)) {
                m_found.At(index).live = true;  // data-url-live-hls
            }
        }
    }

    Collector& m_found;
    Places m_places;
    std::unordered_map<xmlNode*, std::size_t> m_videoGroups;
    // 0 until the first og:video tag, since NewGroup never returns 0.
    std::size_t m_ogGroup = 0;
    // The indexes of the current Open Graph group's candidates, for later type, duration and size
    // tags.
    std::vector<long> m_ogMembers;
    std::string m_ogType;
    std::string m_twitterType;
    // -1 until a twitter:player:stream tag is kept.
    long m_twitterIndex = -1;
};

}  // namespace

std::vector<MediaCandidate> CollectMediaCandidates(const std::string& html,
                                                   const std::string& pageUrl,
                                                   std::size_t* videoPages) {
    // Parsing is bounded by kMaxPageNodes; a page with no root gives no candidates.
    const HtmlTree tree = ParseHtml(html, std::string(), {}, kMaxPageNodes);
    xmlNode* root = HtmlRoot(tree);
    if (root == nullptr) {
        return {};
    }
    // The first <base href> of the document decides for every relative address.
    std::string base = pageUrl;
    // A first walk finds the base, because every relative address of the main walk depends on it.
    // The callback returns false at the first non-empty href. An href that does not resolve leaves
    // the page address as the base.
    ForEachElement(root, [&](xmlNode* node) {
        if (IsElement(node, "base")) {
            const std::string href = TrimBlanks(Attr(node, "href"));
            if (!href.empty()) {
                const std::string resolved = ResolveUrl(pageUrl, href);
                if (!resolved.empty()) {
                    base = resolved;
                }
                return false;
            }
        }
        return true;
    });
    // Addresses are resolved against `base`, while `pageUrl` is what self-references and
    // NamedLikePage are compared with.
    Collector found(base, pageUrl);
    PageReader reader(found);
    ForEachElement(root, [&](xmlNode* node) { reader.Visit(node); });
    // Take runs only after the whole walk, because later tags patch earlier candidates.
    std::vector<MediaCandidate> kept = found.Take();
    if (videoPages != nullptr) {
        *videoPages = found.Pages();
    }
    return kept;
}

std::vector<std::string> FindMediaAddresses(const std::string& html, const std::string& pageUrl) {
    // Returns addresses only, in order of first sighting, without their evidence or the count of
    // video pages.
    std::vector<std::string> addresses;
    for (MediaCandidate& c : CollectMediaCandidates(html, pageUrl)) {
        addresses.push_back(std::move(c.address));
    }
    return addresses;
}

}  // namespace tamsel
