// The forms in which pages name their video, and how a reader of the page tells
// the story's video from pages, live channels, teasers and ads. Each page here is
// a few lines written for one form.

#include <gtest/gtest.h>

#include <ostream>
#include <string>
#include <vector>

#include "service/MediaCandidate.h"
#include "service/MediaChoice.h"
#include "service/MediaFinder.h"
#include "service/PlatformAddress.h"
#include "tests/support/PageCase.h"

using namespace tamsel;
using testsupport::PageCase;

namespace {

using Addresses = std::vector<std::string>;

const char kPage[] = "http://news.test/2024/05/river-flood-rescue/";

// Parameterized over PageCase; each case is a small page written for one way of naming video.
class Reading : public ::testing::TestWithParam<PageCase> {};

TEST_P(Reading, FindsWhatThePageWrites) {
    // As in the finder tests, the full ordered list must match: posters, thumbnails, ad tags,
    // embeds and image scopes must all be left out.
    EXPECT_EQ(FindMediaAddresses(GetParam().html, kPage), GetParam().expected) << GetParam().what;
}

// Cases are named by index because their labels are not valid test names.
INSTANTIATE_TEST_SUITE_P(
    Forms, Reading,
    ::testing::Values(
        PageCase{"amp-video and its sources, amp-ima-video's content source",
                 "<amp-video layout=\"responsive\" width=\"16\" height=\"9\">"
                 "<source src=\"/v/flood.webm\" type=\"video/webm\">"
                 "<source src=\"/v/flood.mp4\" type=\"video/mp4\"></amp-video>"
                 "<amp-ima-video data-tag=\"https://ads.test/vast.xml\">"
                 "<source src=\"/v/other.mp4\"></amp-ima-video>",
                 {"http://news.test/v/flood.webm", "http://news.test/v/flood.mp4",
                  "http://news.test/v/other.mp4"}},
        PageCase{"data-mp4src and data-webmsrc name files without extensions; posters are not",
                 "<video data-mp4src=\"/stream/4411\" data-webmsrc=\"/stream/4411w\" "
                 "data-postersrc=\"/stream/4411p\"></video>"
                 "<div class=\"player\" data-hls-src=\"https://s.test/play/77\"></div>"
                 "<div data-thumbsrc=\"/t/1.jpg\"></div>",
                 {"http://news.test/stream/4411", "http://news.test/stream/4411w",
                  "https://s.test/play/77"}},
        PageCase{"microdata contentURL in a video element and in a VideoObject scope",
                 "<video><meta itemprop=\"contentURL\" content=\"https://cdnapi.test/p/9/sp/900/"
                 "playManifest/entryId/0_ab/format/url/protocol/https/flavorParamId/3\"></video>"
                 "<div itemscope itemtype=\"https://schema.org/VideoObject\">"
                 "<meta itemprop=\"contentUrl\" content=\"/media/rescue.mp4\">"
                 "<meta itemprop=\"embedUrl\" content=\"https://player.test/e/1\"></div>"
                 "<div itemscope itemtype=\"https://schema.org/ImageObject\">"
                 "<meta itemprop=\"contentUrl\" content=\"/media/photo.mp4\"></div>",
                 {"https://cdnapi.test/p/9/sp/900/playManifest/entryId/0_ab/format/url/protocol/"
                  "https/flavorParamId/3",
                  "http://news.test/media/rescue.mp4"}},
        PageCase{"JSON-LD in CDATA, the NewsArticle's video, \\/ escapes, protocol-relative",
                 "<script type=\"application/ld+json\">//<![CDATA[\n"
                 "{\"@type\": \"NewsArticle\", \"video\": {\"@type\": \"VideoObject\","
                 " \"contentUrl\": \"\\/\\/media.test\\/story\\/clip.mp4\","
                 " \"embedUrl\": \"https:\\/\\/media.test\\/hd\\/9.m3u8\"}}\n//]]></script>",
                 {"http://media.test/story/clip.mp4", "https://media.test/hd/9.m3u8"}},
        PageCase{"state JSON with \\u002F escapes, in a script and in a JSON block",
                 "<script>window.__NUXT__={story:{clip:\"https:\\u002F\\u002Fcdn.test"
                 "\\u002Fs\\u002Fclip.mp4\"}};</script>"
                 "<script type=\"application/json\">{\"v\": {\"hlsUrl\": "
                 "\"https:\\u002F\\u002Fcdn.test\\u002Fs\\u002Fmaster\"}}</script>",
                 {"https://cdn.test/s/clip.mp4", "https://cdn.test/s/master"}},
        PageCase{"hidden form fields of an old player",
                 "<form><input type=\"hidden\" name=\"file_name\" "
                 "value=\"https://dl.test/a/rescue_sd.mp4\">"
                 "<input type=\"hidden\" name=\"preview_image\" value=\"/i/1.jpg\">"
                 "<input name=\"q\" placeholder=\"Search\"></form>",
                 {"https://dl.test/a/rescue_sd.mp4"}},
        PageCase{
            "a JW Player playlist whose files have no media extension but a declared type",
            "<script>jwplayer('p').setup({playlist: [{sources: ["
            "{file: '/videos/media,5,1.html', type: 'mp4', label: '480p'},"
            "{file: '/videos/media,5,2.html', type: 'video/mp4', label: '720p'}],"
            " link: '/videos/page,5.html'}]});</script>",
            {"http://news.test/videos/media,5,1.html", "http://news.test/videos/media,5,2.html"}},
        PageCase{"a manifest named only inside a player's JSON, under its stream kind",
                 "<script type=\"application/json\">{\"player\": {\"hls\": {\"stream\": "
                 "\"https://hls.test/talks/42/manifest?lang=en\"}, \"share\": "
                 "\"http://news.test/2024/05/river-flood-rescue/\"}}</script>",
                 {"https://hls.test/talks/42/manifest?lang=en"}},
        PageCase{"an audio player's data attributes name sound, not video",
                 "<div id=\"audio\" class=\"audio-wrapper\" "
                 "data-url-live-hls=\"https://radio.test/station/main.m3u8\"></div>",
                 {}}),
    [](const auto& info) { return "Case" + std::to_string(info.index); });

// Forms whose kind the page itself shows, without a probe.
TEST(Reading, KnowsTheKindOfPlatformForms) {
    // Two platform-style addresses: a microdata contentURL inside a video element whose path
    // carries format/applehttp, and a link itemprop contentUrl in a VideoObject scope whose path
    // carries format/url.
    const std::string html =
        "<video><meta itemprop=\"contentURL\" content=\"https://k.test/p/1/sp/100/playManifest/"
        "entryId/1_x/format/applehttp/protocol/https/a.m3u8x\"></video>"
        "<div itemscope itemtype=\"http://schema.org/VideoObject\">"
        "<link itemprop=\"contentUrl\" href=\"https://k.test/p/1/sp/100/playManifest/entryId/1_y/"
        "format/url/protocol/https\"></div>";
    // CollectMediaCandidates returns candidates with a kind and a confirmed flag, rather than the
    // bare strings that FindMediaAddresses returns.
    const std::vector<MediaCandidate> found = CollectMediaCandidates(html, kPage);
    ASSERT_EQ(found.size(), 2u);
    // The candidates keep page order: the applehttp address is read as HLS, and the format/url one
    // as a progressive file.
    EXPECT_EQ(found[0].kind, MediaKind::kHls);
    EXPECT_EQ(found[1].kind, MediaKind::kProgressive);
    // Both are taken as confirmed from the address alone, with no probe needed.
    EXPECT_TRUE(found[0].confirmed && found[1].confirmed);
    // The same kind of address cut short before its format part gives no kind, so the kind comes
    // from that part of the path.
    EXPECT_EQ(PlatformMediaKind("https://k.test/p/1/sp/100/playManifest/entryId/1_y"),
              MediaKind::kUnknown);
}

// A VideoObject's address without a telling extension may be the file or a page:
// it is kept for a probe, and never offered on the page's word alone.
TEST(Reading, LeavesUnmarkedVideoObjectAddressesToAProbe) {
    const std::string html =
        "<script type=\"application/ld+json\">{\"@type\": \"VideoObject\", "
        "\"contentUrl\": \"https://news.test/videos/river-rescue\", "
        "\"embedUrl\": \"https://news.test/embed/river-rescue\"}</script>";
    // Out-parameter that counts the addresses judged to be pages rather than media.
    std::size_t pages = 0;
    const std::vector<MediaCandidate> found = CollectMediaCandidates(html, kPage, &pages);
    // Only contentUrl becomes a candidate. It has no telling extension, so it stays unconfirmed
    // with an unknown kind.
    ASSERT_EQ(found.size(), 1u);
    EXPECT_FALSE(found[0].confirmed);
    EXPECT_EQ(found[0].kind, MediaKind::kUnknown);
    // The embedUrl is not a candidate, but it is counted as a page.
    EXPECT_EQ(pages, 1u);  // the embed page
    // Given only this unconfirmed candidate, ChooseMedia offers nothing.
    EXPECT_TRUE(ChooseMedia(found).empty());
}

// One judging case: a label, the page, the address expected first among the offers, and whether
// any page address should be counted.
struct JudgeCase {
    const char* what;
    std::string html;
    std::string download;  // "" when nothing may be offered
    // Left false in the cases that do not set it.
    bool pagesFound = false;
};

// Lets gtest print a failing parameter by its label instead of as raw bytes.
void PrintTo(const JudgeCase& c, std::ostream* out) {
    *out << c.what;
}

// Parameterized over JudgeCase to test the chain from collecting candidates to choosing what to
// offer.
class Judging : public ::testing::TestWithParam<JudgeCase> {};

TEST_P(Judging, OffersTheStorysVideo) {
    const JudgeCase& c = GetParam();
    std::size_t pages = 0;
    // Runs the full chain: every candidate found on the page goes to ChooseMedia, which returns
    // the offers in order.
    const std::vector<OfferedMedia> offered =
        ChooseMedia(CollectMediaCandidates(c.html, kPage, &pages));
    // Only the first offer is checked against download. Later offers, such as other renditions,
    // may be anything.
    EXPECT_EQ(offered.empty() ? std::string() : offered[0].address, c.download) << c.what;
    // An empty download means the whole offer list must be empty, not just that the first address
    // is blank.
    if (c.download.empty()) {
        EXPECT_TRUE(offered.empty()) << c.what;
    }
    // Only whether the page count is zero or not is compared, never the exact count.
    EXPECT_EQ(pages > 0, c.pagesFound) << c.what;
}

INSTANTIATE_TEST_SUITE_P(
    Judgements, Judging,
    ::testing::Values(
        JudgeCase{"JSON-LD addresses of YouTube pages and embeds are pages",
                  "<script type=\"application/ld+json\">[{\"@type\": \"VideoObject\", "
                  "\"contentUrl\": \"https://youtu.be/abcdEFGH123\", \"embedUrl\": "
                  "\"https://www.youtube.com/embed/abcdEFGH123\"}]</script>",
                  "", true},
        JudgeCase{"a provider's embed page named as og:video is a page",
                  "<meta property=\"og:video\" content=\"https://player.test/v/88\">"
                  "<meta property=\"og:video:type\" content=\"text/html\">",
                  "", true},
        JudgeCase{"the story's clip beats a 24/7 channel that comes first",
                  "<script type=\"application/json\">{\"header\": {\"m3u8\": "
                  "\"https://s.test/channel/ext/kx_24x7_news.m3u8\"}, \"body\": {\"m3u8\": "
                  "\"https://s.test/ext/0512-river-flood-rescue-vid.m3u8\"}}</script>",
                  "https://s.test/ext/0512-river-flood-rescue-vid.m3u8"},
        JudgeCase{"a stream its player data calls live loses to a recording",
                  "<script type=\"application/json\">[{\"isLive\": true, \"hls\": "
                  "\"https://s.test/a/now.m3u8\"}, {\"isLive\": false, \"hls\": "
                  "\"https://s.test/b/evening.m3u8\"}]</script>",
                  "https://s.test/b/evening.m3u8"},
        JudgeCase{"an og:video the page says lasts seconds is a teaser",
                  "<meta property=\"og:video\" content=\"https://cdn.test/a/short.mp4\">"
                  "<meta property=\"og:video:duration\" content=\"6\">"
                  "<article><video controls src=\"/media/report.mp4\"></video></article>",
                  "http://news.test/media/report.mp4"},
        JudgeCase{"a preview clip named so is not swapped in for the article's stream",
                  "<meta property=\"og:video:url\" content=\"https://cdn.test/x/preview.mp4\">"
                  "<meta property=\"og:video:type\" content=\"video/mp4\">"
                  "<script type=\"application/ld+json\">{\"@type\": \"NewsArticle\", \"video\": "
                  "[{\"@type\": \"VideoObject\", \"contentUrl\": "
                  "\"https://vod.test/r/master.m3u8\", \"duration\": \"PT2M10S\"}]}</script>",
                  "https://vod.test/r/master.m3u8"},
        JudgeCase{"a VideoObject's stated duration marks a teaser too",
                  "<script type=\"application/ld+json\">{\"@type\": \"VideoObject\", "
                  "\"contentUrl\": \"https://cdn.test/a/loop.mp4\", \"duration\": \"PT4S\"}"
                  "</script><video controls src=\"/media/full.mp4\"></video>",
                  "http://news.test/media/full.mp4"},
        JudgeCase{"ad networks' creatives and ad paths are never the Download",
                  "<video src=\"https://s0.2mdn.net/4410/creative_1.mp4\"></video>"
                  "<script type=\"application/json\">{\"pre\": {\"url\": "
                  "\"https://cdn.test/vast/spot.mp4\"}}</script>",
                  ""},
        JudgeCase{"with an ad first, the story's video still wins",
                  "<video src=\"https://cdn.test/ads/spot.mp4\"></video>"
                  "<video src=\"/media/story.mp4\"></video>",
                  "http://news.test/media/story.mp4"},
        JudgeCase{"the page's own og:video beats an app promo inside <main>",
                  "<meta property=\"og:video\" content=\"https://cdn.test/c/clip.mp4\">"
                  "<main><video src=\"https://cdn.test/assets/app-promo-loop.mp4\"></video></main>",
                  "https://cdn.test/c/clip.mp4"},
        JudgeCase{"a video in <article> beats one in the page's furniture",
                  "<div class=\"header\"><video controls src=\"/a/site-intro.mp4\"></video></div>"
                  "<article><video controls src=\"/a/report.mp4\"></video></article>",
                  "http://news.test/a/report.mp4"},
        JudgeCase{"a block marked as having ads beside it is not an ad",
                  "<div class=\"lightbox lightbox--with-ads\"><video src=\"/v/a.mp4\"></video>"
                  "</div>",
                  "http://news.test/v/a.mp4"},
        JudgeCase{"two renditions of one video give the best progressive one",
                  "<script type=\"application/ld+json\">{\"@type\": \"NewsArticle\", \"video\": "
                  "{\"@type\": \"VideoObject\", \"contentUrl\": [\"https://cdn.test/r/360.mp4\","
                  " \"https://cdn.test/r/1080.mp4\"]}}</script>",
                  "https://cdn.test/r/1080.mp4"},
        JudgeCase{"a player's blank stand-in and a banner's clip are nobody's video",
                  "<script>var plyr = {\"blankVideo\": \"https://cdn.test/lib/blank.mp4\"};"
                  "</script><div id=\"promo\"><video autoplay muted "
                  "src=\"/images-banners/spring/video01.mp4\"></video></div>",
                  ""},
        JudgeCase{"a link to a radio's .m3u is left to a probe, not offered on its word",
                  "<p><a href=\"http://radio.test:8000/station.m3u\">Listen</a></p>", ""},
        JudgeCase{"of two renditions alike but for their container, the MP4 file",
                  "<video controls><source src=\"/v/clip.webm\" type=\"video/webm\">"
                  "<source src=\"/v/clip.mp4\" type=\"video/mp4\"></video>",
                  "http://news.test/v/clip.mp4"}),
    [](const auto& info) { return "Case" + std::to_string(info.index); });

// The forms accepted are ISO 8601 durations, plain seconds and clock times. Worked examples:
// PT0H06M33S is 6×60 + 33 = 393; P1DT1S is 86400 + 1 = 86401; 1:00:05 is 3600 + 5 = 3605; 2:17 is
// 137. "pt1m30.5s" gives 90, so lower case is read and the fraction is dropped, and "12.9" gives
// 12. Empty or unreadable text, including PTXS, gives 0.
TEST(DurationFromText, ReadsTheWaysPagesStateIt) {
    const struct {
        const char* text;
        int seconds;
    } cases[] = {
        {"PT0H06M33S", 393}, {"PT4S", 4},       {"P1DT1S", 86401}, {"pt1m30.5s", 90}, {"137", 137},
        {"2:17", 137},       {"1:00:05", 3605}, {"12.9", 12},      {"", 0},           {"soon", 0},
        {"PTXS", 0},
    };
    for (const auto& c : cases) {
        // The text is printed with each failure so that the failing form is named.
        EXPECT_EQ(DurationFromText(c.text), c.seconds) << c.text;
    }
}

// Watch pages and player pages on video sites count as pages, e.g. youtu.be, m.youtube.com/watch
// and player.vimeo.com/video.
TEST(IsVideoSitePage, TellsWatchPagesFromFiles) {
    EXPECT_TRUE(IsVideoSitePage("https://youtu.be/abc"));
    EXPECT_TRUE(IsVideoSitePage("https://m.youtube.com/watch?v=abc"));
    EXPECT_TRUE(IsVideoSitePage("https://player.vimeo.com/video/311"));
    // A direct .mp4 file on the same player host is not a page, so the host alone does not decide.
    EXPECT_FALSE(IsVideoSitePage("https://player.vimeo.com/external/311.hd.mp4?s=1"));
    // A host that merely contains the site's name as part of a longer name is not matched.
    EXPECT_FALSE(IsVideoSitePage("https://notyoutube.com/watch?v=abc"));
    // Text that is not an address is never a video site page.
    EXPECT_FALSE(IsVideoSitePage("not an address"));
}

}  // namespace
