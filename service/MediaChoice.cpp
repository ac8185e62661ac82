#include "service/MediaChoice.h"

#include <algorithm>
#include <bitset>
#include <tuple>
#include <utility>

#include "base/AsciiText.h"
#include "base/PairAddress.h"
#include "base/UrlResolve.h"
#include "service/ServiceContract.h"

namespace tamsel {

namespace {

int OriginWeight(MediaOrigin origin) {
    switch (origin) {
        case MediaOrigin::kOpenGraph:
        case MediaOrigin::kJsonLd:
            return 50;
        case MediaOrigin::kTwitter:
            return 45;
        case MediaOrigin::kVideoElement:
            return 35;
        case MediaOrigin::kPlayerConfig:
            return 30;
        case MediaOrigin::kEmbed:
            return 25;
        case MediaOrigin::kLink:
            return 10;
    }
    return 0;
}

// A candidate that may be the "Download": a file or stream the page or a probe
// showed, not in an ad, promo or related block and no ad's creative. A preview
// inside a link, a teaser or a live channel only ranks low: it may be all there is.
bool MayBeMain(const MediaCandidate& c) {
    return !c.inAside && !c.ad && IsVideoKind(c.kind);
}

// What a reader takes for something other than the story's video.
bool IsSideShow(const MediaCandidate& c) {
    return c.preview || c.live || c.inLink || c.background;
}

// Height first, then bitrate, then width; the label or the file name when the
// page gives no size. Of equals, an MP4 file: more players play it than WebM.
std::tuple<int, long long, int, bool> Quality(const MediaCandidate& c) {
    int height = c.height;
    if (height == 0) {
        height = HeightFromText(c.label);
    }
    if (height == 0) {
        const std::string path = c.address.substr(0, c.address.find_first_of("?#"));
        height = HeightFromText(path.substr(path.find_last_of('/') + 1));
    }
    const std::string path = AsciiLower(c.address.substr(0, c.address.find_first_of("?#")));
    const bool mp4 =
        c.type.rfind("video/mp4", 0) == 0 || (c.type.empty() && path.ends_with(".mp4"));
    return {height, c.bitrate, c.width, mp4};
}

std::string StreamName(MediaKind kind) {
    return kind == MediaKind::kDash ? "DASH" : "HLS";
}

std::string QualityText(const MediaCandidate& c) {
    if (!c.label.empty() && c.label.size() <= 24) {
        return c.label;
    }
    const int height = std::get<0>(Quality(c));
    if (height > 0) {
        return std::to_string(height) + "p";
    }
    return c.kind == MediaKind::kProgressive ? "file" : StreamName(c.kind) + " stream";
}

OfferedMedia Offer(const MediaCandidate& c, std::string text) {
    OfferedMedia offer;
    offer.address = c.address;
    offer.text = std::move(text);
    offer.stream = IsStreamKind(c.kind);
    offer.title = offer.stream ? std::string(kStreamLinkTitle) + " (" + StreamName(c.kind) + ")"
                               : "video file";
    return offer;
}

}  // namespace

int EvidenceScore(const MediaCandidate& c) {
    int score = OriginWeight(c.origin);
    score += 6 * (static_cast<int>(std::bitset<8>(c.origins).count()) - 1);
    // What the page says of where it sits and what it is, as a reader weighs it.
    const std::pair<bool, int> weights[] = {
        {c.inAside, -60},      {c.inLink, -40},  {c.background, -15}, {c.mainContent, 20},
        {c.namedLikePage, 10}, {c.preview, -45}, {c.live, -35},       {c.ad, -60},
    };
    for (const auto& [applies, weight] : weights) {
        score += applies ? weight : 0;
    }
    return score;
}

std::vector<OfferedMedia> ChooseMedia(const std::vector<MediaCandidate>& candidates) {
    std::vector<std::size_t> order(candidates.size());
    std::vector<int> scores(candidates.size());
    for (std::size_t i = 0; i < candidates.size(); ++i) {
        order[i] = i;
        scores[i] = EvidenceScore(candidates[i]);
    }
    std::stable_sort(order.begin(), order.end(),
                     [&](std::size_t a, std::size_t b) { return scores[a] > scores[b]; });
    const auto first = std::find_if(order.begin(), order.end(),
                                    [&](std::size_t i) { return MayBeMain(candidates[i]); });
    if (first == order.end()) {
        return {};
    }
    std::size_t chosen = *first;
    // A picture whose sound comes apart (Reddit's fallback file) gives way to its
    // player's stream, which carries the sound or names it beside the picture.
    if (candidates[chosen].videoOnly) {
        const auto stream = std::find_if(order.begin(), order.end(), [&](std::size_t i) {
            return candidates[i].group == candidates[chosen].group &&
                   IsStreamKind(candidates[i].kind) && MayBeMain(candidates[i]);
        });
        chosen = stream != order.end() ? *stream : chosen;
    }
    // A stream is the "Download" only when no progressive file of the page exists;
    // a teaser or another page's preview is no file of the page's video, nor is a
    // picture without its sound.
    if (IsStreamKind(candidates[chosen].kind)) {
        const MediaCandidate& stream = candidates[chosen];
        std::size_t best = candidates.size();
        for (std::size_t i : order) {
            const MediaCandidate& c = candidates[i];
            if (c.kind == MediaKind::kProgressive && MayBeMain(c) && !c.videoOnly &&
                (c.group == stream.group || !IsSideShow(c) || IsSideShow(stream)) &&
                (best == candidates.size() ||
                 (c.group == stream.group && candidates[best].group != stream.group))) {
                best = i;
            }
        }
        if (best < candidates.size()) {
            chosen = best;
        }
    }
    // The best progressive rendition of the same player or source list.
    const std::size_t group = candidates[chosen].group;
    for (std::size_t i : order) {
        const MediaCandidate& c = candidates[i];
        if (c.group == group && c.kind == MediaKind::kProgressive && MayBeMain(c) && !c.videoOnly &&
            candidates[chosen].kind == MediaKind::kProgressive &&
            Quality(c) > Quality(candidates[chosen])) {
            chosen = i;
        }
    }

    std::vector<OfferedMedia> offered;
    const MediaCandidate& main = candidates[chosen];
    offered.push_back(Offer(main, IsStreamKind(main.kind)
                                      ? "Download video (" + StreamName(main.kind) + " stream)"
                                      : "Download video (" + QualityText(main) + ")"));
    // A picture whose sound is a file apart and no stream joins them: both in one
    // address, fetched as the two tracks of a stream and merged.
    if (main.videoOnly && main.kind == MediaKind::kProgressive && !main.soundAddress.empty()) {
        std::string pair = PairAddress(main.address, main.soundAddress);
        if (pair.size() <= kMaxUrlLength) {
            offered[0].address = std::move(pair);
            offered[0].stream = true;
            offered[0].title = std::string(kStreamLinkTitle) + " (picture and sound apart)";
        }
    }
    std::size_t bytes = 0;
    for (std::size_t i : order) {
        if (i == chosen || offered.size() >= kMaxOfferedLinks) {
            continue;
        }
        const MediaCandidate& c = candidates[i];
        if (!IsVideoKind(c.kind) || c.ad) {
            continue;  // unconfirmed addresses may be pages; ads are nobody's video
        }
        if ((bytes += c.address.size()) > kMaxOfferedBytes) {
            break;
        }
        offered.push_back(Offer(c, c.group == group ? "Other quality: " + QualityText(c)
                                                    : "Other video: " + QualityText(c)));
    }
    return offered;
}

}  // namespace tamsel
