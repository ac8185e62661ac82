/*
 * Parses a DASH MPD with libxml2 into the addresses and byte ranges to fetch for one picture
 * representation and, when that one carries no sound, one sound representation. ReadDashManifest
 * turns away live, multi-period and protected manifests, picks the candidates, then for each lets
 * Reader expand a SegmentTemplate, walk a SegmentList, or take the single BaseURL file with an
 * optional indexRange. Reader appends into a scratch DashStream and stops at the first failure,
 * whose message the caller copies into the result. The helpers above it resolve BaseURL chains and
 * parse numbers, ranges, durations and template names.
 */
#include "download/DashManifest.h"

#include <libxml/parser.h>
#include <libxml/tree.h>

#include <cmath>
#include <memory>
#include <string_view>

#include "base/AsciiText.h"
#include "base/UrlResolve.h"
#include "download/DashIndex.h"

namespace tamsel {

namespace {

// Lets unique_ptr free the parsed document on every return path of ReadDashManifest.
struct DocDeleter {
    void operator()(xmlDoc* doc) const { xmlFreeDoc(doc); }
};

bool Named(const xmlNode* node, const char* name) {
    return node != nullptr && node->type == XML_ELEMENT_NODE &&
           xmlStrcmp(node->name, reinterpret_cast<const xmlChar*>(name)) == 0;
}

// A missing attribute and an empty one both come back as "", and callers treat the two alike; the
// libxml copy is freed before returning.
std::string Attr(const xmlNode* node, const char* name) {
    if (node == nullptr) {
        return {};
    }
    xmlChar* value = xmlGetProp(node, reinterpret_cast<const xmlChar*>(name));
    if (value == nullptr) {
        return {};
    }
    std::string out(reinterpret_cast<const char*>(value));
    xmlFree(value);
    return out;
}

const xmlNode* Child(const xmlNode* node, const char* name) {
    for (const xmlNode* c = node != nullptr ? node->children : nullptr; c; c = c->next) {
        if (Named(c, name)) {
            return c;
        }
    }
    return nullptr;
}

std::vector<const xmlNode*> Children(const xmlNode* node, const char* name) {
    std::vector<const xmlNode*> out;
    for (const xmlNode* c = node != nullptr ? node->children : nullptr; c; c = c->next) {
        if (Named(c, name)) {
            out.push_back(c);
        }
    }
    return out;
}

// xmlNodeGetContent joins the text of every descendant; the result is trimmed of blanks, so a
// BaseURL written over several lines still resolves.
std::string Text(const xmlNode* node) {
    if (node == nullptr) {
        return {};
    }
    xmlChar* content = xmlNodeGetContent(node);
    std::string out = content != nullptr ? reinterpret_cast<const char*>(content) : "";
    xmlFree(content);
    return TrimBlanks(out);
}

// Only digits and at most 19 of them, so stoull cannot throw: every 19-digit number is under
// 10^19, which fits in 64 bits. Empty text, signs and blanks are refused.
bool Number(const std::string& text, std::uint64_t& out) {
    if (text.empty() || text.size() > 19 ||
        text.find_first_not_of("0123456789") != std::string::npos) {
        return false;
    }
    out = std::stoull(text);
    return true;
}

// An ISO 8601 duration as MPDs write it ("PT1H2M3.5S", "P1DT2H", "P0Y0M0DT0H2M17.000S");
// seconds, or -1.
double DurationSeconds(const std::string& text) {
    // The length cap keeps each digit run short before strtod.
    if (text.size() < 2 || text[0] != 'P' || text.size() > 64) {
        return -1;
    }
    double total = 0;
    bool time = false;
    std::string number;
    for (std::size_t i = 1; i < text.size(); ++i) {
        const char c = text[i];
        if ((c >= '0' && c <= '9') || c == '.') {
            number += c;
            continue;
        }
        // After T, M means minutes instead of months. Example: "PT1H2M3.5S" gives 3600 + 120 + 3.5
        // = 3723.5 seconds.
        if (c == 'T') {
            time = true;
            continue;
        }
        // A designator with no number before it, as in "PTS", makes the whole duration invalid.
        if (number.empty()) {
            return -1;
        }
        const double value = std::strtod(number.c_str(), nullptr);
        number.clear();
        // Years and months have no fixed length; players count them as 365 and 30 days.
        if (c == 'Y' && !time) {
            total += value * 365 * 86400;
        } else if (c == 'M' && !time) {
            total += value * 30 * 86400;
        } else if (c == 'W' && !time) {
            total += value * 7 * 86400;
        } else if (c == 'D' && !time) {
            total += value * 86400;
        } else if (c == 'H' && time) {
            total += value * 3600;
        } else if (c == 'M' && time) {
            total += value * 60;
        } else if (c == 'S' && time) {
            total += value;
        } else {
            return -1;
        }
    }
    // Digits left over without a designator, as in "PT5", give -1; "PT" alone gives 0, which
    // callers treat like no duration.
    return number.empty() && std::isfinite(total) ? total : -1;
}

// "$Name$" and "$Name%0Nd$" in a template, and "$$".
std::string Expand(const std::string& pattern, const std::string& id, std::uint64_t number,
                   std::uint64_t time, std::uint64_t bandwidth) {
    // Example: "seg-$Number%05d$.m4s" with number 42 gives "seg-00042.m4s"; an unknown name is
    // kept between dollar signs without its format.
    std::string out;
    std::size_t i = 0;
    while (i < pattern.size()) {
        const std::size_t open = pattern.find('$', i);
        if (open == std::string::npos) {
            out += pattern.substr(i);
            break;
        }
        out += pattern.substr(i, open - i);
        const std::size_t close = pattern.find('$', open + 1);
        // An unmatched dollar sign is copied literally with the rest of the pattern.
        if (close == std::string::npos) {
            out += pattern.substr(open);
            break;
        }
        std::string name = pattern.substr(open + 1, close - open - 1);
        i = close + 1;
        if (name.empty()) {
            out += '$';
            continue;
        }
        std::size_t width = 0;
        if (const std::size_t percent = name.find('%'); percent != std::string::npos) {
            const std::string format = name.substr(percent);
            name.resize(percent);
            // Only a format of the form %0Nd sets a width, capped at 32; any other format leaves
            // the value unpadded.
            if (format.size() >= 3 && format[1] == '0' && format.back() == 'd') {
                width = std::min<std::size_t>(
                    std::strtoul(format.substr(2, format.size() - 3).c_str(), nullptr, 10), 32);
            }
        }
        std::string value;
        if (name == "RepresentationID") {
            value = id;
        } else if (name == "Number") {
            value = std::to_string(number);
        } else if (name == "Time") {
            value = std::to_string(time);
        } else if (name == "Bandwidth") {
            value = std::to_string(bandwidth);
        } else {
            value = "$" + name + "$";
        }
        if (value.size() < width) {
            value.insert(0, width - value.size(), '0');
        }
        out += value;
    }
    return out;
}

// Reads an inclusive "first-last" range: "100-199" gives offset 100 and length 100. A last of
// UINT64_MAX is refused so the length cannot wrap to 0.
bool ParseRange(const std::string& text, HlsByteRange& range) {
    const std::size_t dash = text.find('-');
    std::uint64_t first = 0, last = 0;
    if (dash == std::string::npos || !Number(text.substr(0, dash), first) ||
        !Number(text.substr(dash + 1), last) || last < first || last == UINT64_MAX) {
        return false;
    }
    range.offset = first;
    range.length = last - first + 1;
    return true;
}

// Applied level by level (MPD, Period, AdaptationSet, Representation); a missing BaseURL, or one
// ResolveUrl cannot resolve, leaves the inherited base as it was.
std::string BaseOf(const std::string& base, const xmlNode* node) {
    const std::string ref = Text(Child(node, "BaseURL"));
    if (ref.empty()) {
        return base;
    }
    const std::string resolved = ResolveUrl(base, ref);
    return resolved.empty() ? base : resolved;
}

enum class Kind { Video, Audio, Muxed, Other };

// Codec strings of the representation and its set are joined and searched by substring; finding
// both a picture and a sound codec marks the representation muxed before contentType or mimeType
// are looked at.
Kind KindOf(const xmlNode* set, const xmlNode* representation) {
    std::string type = Attr(set, "contentType");
    std::string mime = Attr(representation, "mimeType");
    if (mime.empty()) {
        mime = Attr(set, "mimeType");
    }
    std::string codecs = AsciiLower(Attr(representation, "codecs") + "," + Attr(set, "codecs"));
    const bool videoCodec =
        codecs.find("avc") != std::string::npos || codecs.find("hvc") != std::string::npos ||
        codecs.find("hev") != std::string::npos || codecs.find("vp") != std::string::npos ||
        codecs.find("av01") != std::string::npos;
    const bool audioCodec =
        codecs.find("mp4a") != std::string::npos || codecs.find("opus") != std::string::npos ||
        codecs.find("vorbis") != std::string::npos || codecs.find("ac-3") != std::string::npos ||
        codecs.find("ec-3") != std::string::npos;
    if (videoCodec && audioCodec) {
        return Kind::Muxed;
    }
    if (type == "video" || mime.rfind("video/", 0) == 0) {
        return Kind::Video;
    }
    if (type == "audio" || mime.rfind("audio/", 0) == 0) {
        return Kind::Audio;
    }
    return Kind::Other;
}

// Each method returns false once Fail has stored a reason in the stream's error, and callers stop
// adding at that point.
class Reader {
public:
    explicit Reader(DashStream& out) : m_out(out) {}

    bool Fail(std::string reason) {
        m_out.error = std::move(reason);
        return false;
    }

    bool Add(const std::string& base, const std::string& ref, const HlsByteRange& range) {
        // The cap counts every piece of this stream, initialisation included.
        if (m_out.pieces.size() >= kMaxPlaylistSegments) {
            return Fail("the manifest lists too many segments");
        }
        const std::string url = ResolveUrl(base, ref);
        if (url.empty()) {
            return Fail("an address in the manifest is not an http or https address");
        }
        m_out.pieces.push_back({url, range});
        return true;
    }

    // The initialisation address is expanded with the start number and time 0; the media pattern
    // then fills Number and Time per segment.
    bool Template(const xmlNode* tmpl, const std::string& base, const std::string& id,
                  std::uint64_t bandwidth, double periodSeconds) {
        std::uint64_t number = 1, timescale = 1, duration = 0;
        if (!Attr(tmpl, "startNumber").empty() && !Number(Attr(tmpl, "startNumber"), number)) {
            return Fail("a broken startNumber");
        }
        if (!Attr(tmpl, "timescale").empty() &&
            (!Number(Attr(tmpl, "timescale"), timescale) || timescale == 0)) {
            return Fail("a broken timescale");
        }
        const std::string media = Attr(tmpl, "media");
        if (media.empty()) {
            return Fail("a SegmentTemplate without media");
        }
        if (const std::string init = Attr(tmpl, "initialization"); !init.empty()) {
            if (!Add(base, Expand(init, id, number, 0, bandwidth), {})) {
                return false;
            }
        }
        if (const xmlNode* timeline = Child(tmpl, "SegmentTimeline")) {
            std::uint64_t time = 0;
            // An S with t starts its run at t; without t it continues where the previous run
            // ended.
            for (const xmlNode* s : Children(timeline, "S")) {
                std::uint64_t d = 0, t = time;
                if (!Number(Attr(s, "d"), d) || d == 0 ||
                    (!Attr(s, "t").empty() && !Number(Attr(s, "t"), t))) {
                    return Fail("a broken SegmentTimeline");
                }
                long long repeat = 0;
                const std::string r = Attr(s, "r");
                // A repeat of -1 runs to the period's end: a 10 s period at timescale 1000 with t
                // 0 and d 4000 gives ceil(10000 / 4000) = 3 segments, so repeat 2. A t already at
                // or past the end gives repeat -1 and adds none.
                if (r == "-1") {
                    if (periodSeconds <= 0) {
                        return Fail("a SegmentTimeline repeating without an end");
                    }
                    const double end = periodSeconds * static_cast<double>(timescale);
                    const double count =
                        std::ceil((end - static_cast<double>(t)) / static_cast<double>(d));
                    repeat = count >= 1 ? static_cast<long long>(std::min(
                                              count, static_cast<double>(kMaxPlaylistSegments))) -
                                              1
                                        : -1;
                } else if (!r.empty()) {
                    std::uint64_t value = 0;
                    if (!Number(r, value)) {
                        return Fail("a broken SegmentTimeline");
                    }
                    // An explicit repeat is capped to keep the loop bounded; Add still fails once
                    // the total reaches kMaxPlaylistSegments.
                    repeat = static_cast<long long>(
                        std::min<std::uint64_t>(value, kMaxPlaylistSegments));
                }
                time = t;
                for (long long k = 0; k <= repeat; ++k) {
                    if (!Add(base, Expand(media, id, number++, time, bandwidth), {})) {
                        return false;
                    }
                    time += d;
                }
            }
            return true;
        }
        // Without a timeline the count is the period length times timescale over duration, rounded
        // up: 60 s at timescale 90000 with duration 180000 gives 30 segments, numbered from
        // startNumber, with Time k × duration.
        if (!Number(Attr(tmpl, "duration"), duration) || duration == 0 || periodSeconds <= 0) {
            return Fail("a SegmentTemplate without a duration or timeline");
        }
        const double count = std::ceil(periodSeconds * static_cast<double>(timescale) /
                                       static_cast<double>(duration));
        // The negated test also catches a NaN count.
        if (!(count >= 1) || count > static_cast<double>(kMaxPlaylistSegments)) {
            return Fail("the manifest lists too many segments");
        }
        for (std::uint64_t k = 0; k < static_cast<std::uint64_t>(count); ++k) {
            if (!Add(base, Expand(media, id, number + k, k * duration, bandwidth), {})) {
                return false;
            }
        }
        return true;
    }

    // An Initialization or SegmentURL without its own address refers to the base file itself,
    // narrowed by its range when one is given.
    bool List(const xmlNode* list, const std::string& base) {
        if (const xmlNode* init = Child(list, "Initialization")) {
            HlsByteRange range;
            const std::string r = Attr(init, "range");
            if (!r.empty() && !ParseRange(r, range)) {
                return Fail("a broken Initialization range");
            }
            const std::string source = Attr(init, "sourceURL");
            if (!Add(base, source.empty() ? base : source, range)) {
                return false;
            }
        }
        const auto segments = Children(list, "SegmentURL");
        if (segments.empty()) {
            return Fail("a SegmentList without segments");
        }
        for (const xmlNode* segment : segments) {
            HlsByteRange range;
            const std::string r = Attr(segment, "mediaRange");
            if (!r.empty() && !ParseRange(r, range)) {
                return Fail("a broken mediaRange");
            }
            const std::string media = Attr(segment, "media");
            if (!Add(base, media.empty() ? base : media, range)) {
                return false;
            }
        }
        return true;
    }

private:
    DashStream& m_out;
};

}  // namespace

// Only the first 4096 characters are searched, enough to find the root element without scanning a
// large body.
bool LooksLikeDashManifest(const std::string& text) {
    const std::string head = text.substr(0, 4096);
    return head.find("<MPD") != std::string::npos;
}

// A dynamic manifest returns with live set and no pieces; every other failure returns with error
// set.
DashStream ReadDashManifest(const std::string& text, const std::string& baseUrl) {
    DashStream out;
    if (text.size() > kMaxPlaylistBytes) {
        out.error = "the manifest is too large";
        return out;
    }
    // No network, no entity expansion beyond the predefined ones, no DTD loading.
    std::unique_ptr<xmlDoc, DocDeleter> doc(
        xmlReadMemory(text.data(), static_cast<int>(text.size()), baseUrl.c_str(), nullptr,
                      XML_PARSE_NONET | XML_PARSE_NOERROR | XML_PARSE_NOWARNING));
    // A failed parse leaves doc null and ends in the same "not a DASH manifest" error as a wrong
    // root element.
    const xmlNode* mpd = doc ? xmlDocGetRootElement(doc.get()) : nullptr;
    if (!Named(mpd, "MPD")) {
        out.error = "not a DASH manifest";
        return out;
    }
    if (Attr(mpd, "type") == "dynamic") {
        out.live = true;
        return out;
    }
    const std::vector<const xmlNode*> periods = Children(mpd, "Period");
    if (periods.size() != 1) {
        out.error =
            periods.empty() ? "the manifest has no period" : "the manifest has several periods";
        return out;
    }
    const xmlNode* period = periods[0];
    // The period's duration wins, then the presentation's; if neither parses, seconds stays at or
    // below 0 and only templates that need an end fail.
    double seconds = DurationSeconds(Attr(period, "duration"));
    if (seconds <= 0) {
        seconds = DurationSeconds(Attr(mpd, "mediaPresentationDuration"));
    }
    const std::string periodBase = BaseOf(BaseOf(baseUrl, mpd), period);

    // The sets that carry picture or sound; subtitles and the like are left out. The
    // best picture, and when it has no sound of its own the best sound apart from it,
    // preferring sound that comes in the picture's own container (WebM with WebM, MP4
    // with MP4): such a pair goes into that container unchanged.
    struct Choice {
        const xmlNode* set = nullptr;
        const xmlNode* representation = nullptr;
        std::uint64_t bandwidth = 0;
        std::string mime;
        Kind kind = Kind::Other;
    };
    // Visits every Representation of every AdaptationSet in document order; a missing or broken
    // bandwidth counts as 0, and a missing mimeType falls back to the set's.
    const auto each = [&](const auto& consider) {
        for (const xmlNode* set : Children(period, "AdaptationSet")) {
            for (const xmlNode* representation : Children(set, "Representation")) {
                Choice candidate{set, representation, 0, Attr(representation, "mimeType"),
                                 KindOf(set, representation)};
                Number(Attr(representation, "bandwidth"), candidate.bandwidth);
                if (candidate.mime.empty()) {
                    candidate.mime = Attr(set, "mimeType");
                }
                consider(candidate);
            }
        }
    };
    Choice picture, sound;
    // A muxed candidate beats any silent one, then higher bandwidth wins; on a tie the earlier one
    // is kept.
    each([&](const Choice& candidate) {
        if (candidate.kind != Kind::Video && candidate.kind != Kind::Muxed) {
            return;
        }
        // A muxed representation carries its own sound and beats a silent one.
        const bool muxed = candidate.kind == Kind::Muxed;
        const bool bestMuxed = picture.kind == Kind::Muxed;
        if (picture.representation == nullptr || (muxed && !bestMuxed) ||
            (muxed == bestMuxed && candidate.bandwidth > picture.bandwidth)) {
            picture = candidate;
        }
    });
    if (picture.representation == nullptr) {
        out.error = "the manifest has no video representation";
        return out;
    }
    if (picture.kind != Kind::Muxed) {
        // The part after the slash, such as "webm" in "video/webm"; a mime with no slash is taken
        // whole since npos + 1 wraps to 0.
        const auto family = [](const std::string& mime) { return mime.substr(mime.find('/') + 1); };
        each([&](const Choice& candidate) {
            if (candidate.kind != Kind::Audio) {
                return;
            }
            const bool fits = family(candidate.mime) == family(picture.mime);
            const bool bestFits = family(sound.mime) == family(picture.mime);
            // A sound in the picture's container beats one that is not, then higher bandwidth
            // wins.
            if (sound.representation == nullptr || (fits && !bestFits) ||
                (fits == bestFits && candidate.bandwidth > sound.bandwidth)) {
                sound = candidate;
            }
        });
    }
    const bool separateSound = sound.representation != nullptr;
    // ContentProtection on the chosen set or representation marks the whole result protected,
    // returned before any piece is read.
    for (const Choice* choice : {&picture, &sound}) {
        if (choice->representation != nullptr &&
            (Child(choice->set, "ContentProtection") ||
             Child(choice->representation, "ContentProtection"))) {
            out.protectedContent = true;
            return out;
        }
    }
    const auto extensionOf = [](const std::string& mime) -> std::string {
        return mime == "video/webm" || mime == "audio/webm" ? ".webm"
               : mime == "video/mp2t"                       ? ".ts"
                                                            : ".mp4";
    };
    // The pieces of one representation, in file order.
    const auto piecesOf = [&](const Choice& choice, std::vector<DashPiece>& pieces,
                              DashIndexAt& index) {
        // The base chain is resolved again per choice, since picture and sound may sit in sets
        // with different BaseURLs.
        const std::string base = BaseOf(BaseOf(periodBase, choice.set), choice.representation);
        const std::string id = Attr(choice.representation, "id");
        DashStream listed;
        Reader reader(listed);
        const xmlNode* tmpl = Child(choice.representation, "SegmentTemplate");
        if (tmpl == nullptr) {
            tmpl = Child(choice.set, "SegmentTemplate");
        }
        const xmlNode* list = Child(choice.representation, "SegmentList");
        if (list == nullptr) {
            list = Child(choice.set, "SegmentList");
        }
        // A template wins over a list, which wins over the single-file case; each is looked up on
        // the representation first, then on its set.
        if (tmpl != nullptr) {
            reader.Template(tmpl, base, id, choice.bandwidth, seconds);
        } else if (list != nullptr) {
            reader.List(list, base);
        } else if (base == baseUrl) {
            // SegmentBase or nothing: one file, which some BaseURL must name.
            reader.Fail("the manifest names no media file");
        } else if (reader.Add(base, base, {})) {
            const xmlNode* segmentBase = Child(choice.representation, "SegmentBase");
            if (segmentBase == nullptr) {
                segmentBase = Child(choice.set, "SegmentBase");
            }
            // With an indexRange the file stays one piece, and index records its range and
            // resolved address; without one, index is left untouched.
            const std::string range = Attr(segmentBase, "indexRange");
            if (!range.empty() && !ParseRange(range, index.range)) {
                reader.Fail("a broken indexRange");
            } else if (!range.empty() && index.range.length > kMaxDashIndexBytes) {
                reader.Fail("the indexRange is too long for a segment index");
            } else if (!range.empty()) {
                index.url = listed.pieces.back().url;
            }
        }
        // A reader that neither added nor failed still counts as an error, so an empty stream is
        // never returned as fine.
        if (listed.error.empty() && listed.pieces.empty()) {
            listed.error = "the manifest lists no segments";
        }
        if (!listed.error.empty()) {
            out.error = listed.error;
            return false;
        }
        pieces = std::move(listed.pieces);
        return true;
    };
    out.extension = extensionOf(picture.mime);
    // Any failure has already set out.error inside piecesOf.
    if (!piecesOf(picture, out.pieces, out.index)) {
        return out;
    }
    if (separateSound) {
        out.split = true;
        out.audioExtension = extensionOf(sound.mime);
        // A failing sound clears the picture's pieces and index too, so the result carries only
        // the error.
        if (!piecesOf(sound, out.audioPieces, out.audioIndex)) {
            out.pieces.clear();
            out.index = {};
            return out;
        }
    }
    return out;
}

}  // namespace tamsel
