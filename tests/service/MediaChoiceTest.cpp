/*
 * Checks the media rules on fixed HTML read as if it came from kPage. FindMediaAddresses decides
 * which addresses count as video candidates, resolved against the page. CollectMediaCandidates
 * followed by ChooseMedia decides the one address offered as "Download" and whether it is a
 * stream. Further tests cover rewriting of platform release addresses, the caps on candidates and
 * offered links, and the conversion of JavaScript literals to JSON.
 */
#include <gtest/gtest.h>

#include <ostream>
#include <string>
#include <vector>

#include "base/PairAddress.h"
#include "service/JsLiteral.h"
#include "service/MediaChoice.h"
#include "service/MediaFinder.h"
#include "service/PlatformAddress.h"
#include "service/ServiceContract.h"
#include "tests/support/PageCase.h"

using namespace tamsel;
using testsupport::PageCase;

namespace {

using Addresses = std::vector<std::string>;

const char kPage[] = "http://site.test/videos/page.html";

// What is a candidate at all: video files and streams, never pictures, sound,
// player pages or placeholders.
class Candidates : public ::testing::TestWithParam<PageCase> {};

TEST_P(Candidates, KeepsOnlyVideo) {
    // The expected list is compared exactly, order included.
    EXPECT_EQ(FindMediaAddresses(GetParam().html, kPage), GetParam().expected) << GetParam().what;
}

// Test names are generated from the case index (Case0, Case1, …), so inserting or reordering cases
// renames them.
INSTANTIATE_TEST_SUITE_P(
    Rules, Candidates,
    ::testing::Values(
        PageCase{"og:video typed text/html or Flash is a player page; video/mp4 is a file",
                 "<meta property=\"og:video\" content=\"https://v.test/embed?id=1\">"
                 "<meta property=\"og:video:type\" content=\"text/html\">"
                 "<meta property=\"og:video\" content=\"https://v.test/p.swf?id=1\">"
                 "<meta property=\"og:video:type\" content=\"application/x-shockwave-flash\">"
                 "<meta property=\"og:video\" content=\"https://v.test/get?id=1\">"
                 "<meta property=\"og:video:type\" content=\"video/mp4\">",
                 {"https://v.test/get?id=1"}},
        PageCase{"og:video without type or extension names a player page",
                 "<meta property=\"og:video\" content=\"https://v.test/video/311\">",
                 {}},
        PageCase{"pictures, sound, /embed/ pages and captions are not video",
                 "<a href=\"/a.jpg\">i</a><a href=\"/b.mp3\">s</a>"
                 "<meta property=\"og:video\" content=\"https://v.test/embed/7.mp4\">"
                 "<video><source src=\"/p.png\" type=\"image/png\"><track src=\"/c.vtt\"></video>"
                 "<a href=\"/ok.webm\">v</a>",
                 {"http://site.test/ok.webm"}},
        PageCase{"placeholders, blob: and the page itself are not video",
                 "<video src=\"//:0\" data-src=\"/lazy.mp4\"></video><video src=\"blob:x\"></video>"
                 "<video src=\"#\"></video><video src=\"page.html#t\"></video>",
                 {"http://site.test/lazy.mp4"}},
        PageCase{"streams are candidates too",
                 "<video><source src=\"/hls/master.m3u8\"><source src=\"/d.mpd\"></video>",
                 {"http://site.test/hls/master.m3u8", "http://site.test/d.mpd"}},
        PageCase{"a second source nested inside the first by the parser still counts",
                 "<video><source src=\"a.webm\" type=\"video/webm\">"
                 "<source src=\"b.mp4\" type=\"video/mp4\"></video>",
                 {"http://site.test/videos/a.webm", "http://site.test/videos/b.mp4"}},
        PageCase{"a video element plays what it is given, whatever the extension",
                 "<video src=\"/clip.gif\" autoplay muted loop></video>",
                 {"http://site.test/clip.gif"}},
        PageCase{"JSON-LD: contentUrl of VideoObjects only, wherever they nest",
                 "<script type=\"application/ld+json\">{\"@graph\": ["
                 "{\"@type\": \"ImageObject\", \"contentUrl\": \"/logo.png\"},"
                 "{\"@type\": \"AudioObject\", \"contentUrl\": \"/talk\"},"
                 "{\"@type\": \"NewsArticle\", \"video\": {\"@type\": \"VideoObject\","
                 " \"contentUrl\": \"/a/video\"}},"
                 "{\"@type\": \"WebPage\", \"subjectOf\": [{\"@type\": [\"VideoObject\"],"
                 " \"contentUrl\": [\"/b.mp4\", \"/c.mp4\"]}]}]}</script>",
                 {"http://site.test/a/video", "http://site.test/b.mp4", "http://site.test/c.mp4"}},
        PageCase{"inline JSON player data: renditions, typed addresses, playAddr",
                 "<script id=\"__NEXT_DATA__\" type=\"application/json\">{\"props\": {\"video\": {"
                 "\"poster\": \"/p.jpg\", \"assets\": [{\"format\": \"MPEG4\", \"publicUrl\":"
                 " \"https://cdn.test/r/1?mbr=1\", \"height\": 720}], \"playAddr\":"
                 " \"https:\\u002F\\u002Fcdn.test\\u002Fplay\\u002F?a=1\\u0026b=2\"},"
                 " \"music\": {\"playUrl\": \"https://cdn.test/song\"}}}</script>",
                 // An object's keys come in key order, not as written.
                 {"https://cdn.test/play/?a=1&b=2", "https://cdn.test/r/1?mbr=1"}},
        PageCase{"JW Player set-up written as a JavaScript literal",
                 "<script>jwplayer('p').setup({ playlist: [{ image: '/i.jpg', sources: [ "
                 "{file: '/v/720.mp4', label: '720p'}, {file: \"/v/hls.m3u8\"}, ], }], "
                 "width: '100%', onReady: function () { go(); } });</script>",
                 {"http://site.test/v/720.mp4", "http://site.test/v/hls.m3u8"}},
        PageCase{"data-* attributes: HTML-escaped JSON and escaped addresses",
                 "<div data-video=\"{&quot;mp4&quot;:&quot;https:\\/\\/cdn.test\\/a.mp4&quot;,"
                 "&quot;m3u8&quot;:&quot;https:\\/\\/cdn.test\\/a.m3u8&quot;}\"></div>"
                 "<div data-clip=\"https:\\/\\/cdn.test\\/b.mp4\"></div>"
                 "<div data-thumb=\"/t.jpg\"></div>",
                 {"https://cdn.test/a.m3u8", "https://cdn.test/a.mp4", "https://cdn.test/b.mp4"}}),
    [](const auto& info) { return "Case" + std::to_string(info.index); });

// One choice rule: the page's HTML, the address expected as the Download, and whether it must be
// marked as a stream.
struct ChoiceCase {
    const char* what;
    std::string html;
    std::string download;  // "" when nothing may be downloaded
    bool stream = false;
};

// Lets gtest show a failing case by its description instead of its raw bytes.
void PrintTo(const ChoiceCase& c, std::ostream* out) {
    *out << c.what;
}

class Choice : public ::testing::TestWithParam<ChoiceCase> {};

// What the result page offers as its one "Download": the page's own video.
TEST_P(Choice, OffersThePagesOwnVideo) {
    const ChoiceCase& c = GetParam();
    // Candidates are collected first, and then the offer is chosen from them.
    const std::vector<OfferedMedia> offered = ChooseMedia(CollectMediaCandidates(c.html, kPage));
    // An empty expectation means nothing at all is offered, not even links without "Download".
    if (c.download.empty()) {
        EXPECT_TRUE(offered.empty()) << c.what;
        return;
    }
    ASSERT_FALSE(offered.empty()) << c.what;
    EXPECT_EQ(offered[0].address, c.download) << c.what;
    EXPECT_NE(offered[0].text.find("Download"), std::string::npos);
    EXPECT_EQ(offered[0].stream, c.stream) << c.what;
    // The title starts with kStreamLinkTitle exactly when the offer is a stream.
    EXPECT_EQ(offered[0].title.rfind(kStreamLinkTitle, 0) == 0, c.stream) << c.what;
    // No later link may say "Download", so a result page holds at most one Download link.
    for (std::size_t i = 1; i < offered.size(); ++i) {
        EXPECT_EQ(offered[i].text.find("Download"), std::string::npos) << offered[i].text;
    }
}

// File names starting with "z" or "a" are picked so that sorting by address would choose the other
// video. Other cases cover ad and related blocks, previews inside links, background loops,
// renditions, streams versus files, separate picture and sound files joined with PairAddress, and
// a paywall promo.
INSTANTIATE_TEST_SUITE_P(
    Rules, Choice,
    ::testing::Values(
        ChoiceCase{"declared og:video beats a promo clip sorting first",
                   "<meta property=\"og:video\" content=\"https://cdn.test/z-main.mp4\">"
                   "<div class=\"app-promo\"><video controls src=\"https://cdn.test/a.mp4\">"
                   "</video></div>",
                   "https://cdn.test/z-main.mp4"},
        ChoiceCase{"ad and related blocks never give the Download",
                   "<div id=\"ad-slot\"><video src=\"/a.mp4\"></video></div>"
                   "<aside><video src=\"/b.mp4\"></video></aside>"
                   "<ul class=\"related-videos\"><li><video src=\"/c.mp4\"></video></ul>"
                   "<div class=\"player\"><video src=\"/z.mp4\"></video></div>",
                   "http://site.test/z.mp4"},
        ChoiceCase{"a page whose only video is an ad offers nothing",
                   "<div class=\"advertisement\"><video src=\"/a.mp4\"></video></div>", ""},
        ChoiceCase{
            "previews inside links to other posts lose to the player",
            "<a href=\"/other\"><video muted loop><source src=\"/a/preview.mp4\"></video></a>"
            "<video controls><source src=\"/z/480.mp4\"></video>",
            "http://site.test/z/480.mp4"},
        ChoiceCase{"a muted background loop loses to a video with a poster",
                   "<video src=\"/a-loop.mp4\" muted autoplay loop></video>"
                   "<video src=\"/z-talk.mp4\" poster=\"/p.jpg\"></video>",
                   "http://site.test/z-talk.mp4"},
        ChoiceCase{"earliest of equals wins",
                   "<video src=\"/z-first.mp4\"></video><video src=\"/a-second.mp4\"></video>",
                   "http://site.test/z-first.mp4"},
        ChoiceCase{"best rendition of the player: labels, sizes, file names",
                   "<video><source src=\"/v/a.mp4\" res=\"480\"><source src=\"/v/b.mp4\" "
                   "res=\"1080\"><source src=\"/v/c.mp4\" res=\"720\"></video>",
                   "http://site.test/v/b.mp4"},
        ChoiceCase{"the file of a config is preferred to its HLS and DASH streams",
                   "<script type=\"application/json\">{\"hls\": \"https://c.test/a.m3u8\","
                   " \"dash\": \"https://c.test/a.mpd\", \"mp4\": \"https://c.test/z.mp4\"}"
                   "</script>",
                   "https://c.test/z.mp4"},
        ChoiceCase{"Reddit's fallback file is the picture alone: its DASH stream has the sound",
                   "<script type=\"application/json\">{\"media\": {\"reddit_video\": {"
                   "\"fallback_url\": \"https://v.test/x/DASH_720.mp4?source=fallback\","
                   " \"dash_url\": \"https://v.test/x/DASHPlaylist.mpd?a=1\","
                   " \"has_audio\": true}}}</script>",
                   "https://v.test/x/DASHPlaylist.mpd?a=1", true},
        ChoiceCase{"a fallback file before its HLS stream gives way to it as well",
                   "<script type=\"application/json\">{\"reddit_video\": {"
                   "\"fallback_url\": \"https://v.test/x/DASH_720.mp4\","
                   " \"hls_url\": \"https://v.test/x/HLSPlaylist.m3u8\"}}</script>",
                   "https://v.test/x/HLSPlaylist.m3u8", true},
        ChoiceCase{"a post without sound keeps its fallback file: it is the whole video",
                   "<script type=\"application/json\">{\"reddit_video\": {"
                   "\"fallback_url\": \"https://v.test/x/DASH_720.mp4\","
                   " \"hls_url\": \"https://v.test/x/HLSPlaylist.m3u8\","
                   " \"has_audio\": false}}</script>",
                   "https://v.test/x/DASH_720.mp4"},
        ChoiceCase{"files beside a sound address of their own give way to the stream",
                   "<script type=\"application/json\">{\"clip\": {"
                   "\"video_url\": \"https://c.test/v.mp4\","
                   " \"audio_url\": \"https://c.test/a.m4a\","
                   " \"hls\": \"https://c.test/a.m3u8\"}}</script>",
                   "https://c.test/a.m3u8", true},
        ChoiceCase{"a picture and its sound as two files, no stream: both in one address",
                   "<script type=\"application/json\">{\"clip\": {"
                   "\"video_url\": \"/v/720.mp4\", \"audio_url\": \"/v/audio.m4a?s=1\"}}"
                   "</script>",
                   PairAddress("http://site.test/v/720.mp4", "http://site.test/v/audio.m4a?s=1"),
                   true},
        ChoiceCase{"a stream only when nothing progressive exists, marked as one",
                   "<video><source src=\"/live/master.m3u8\" "
                   "type=\"application/x-mpegURL\"></video>",
                   "http://site.test/live/master.m3u8", true},
        ChoiceCase{"platform release addresses of renditions are asked for the file itself",
                   "<script id=\"__NEXT_DATA__\" type=\"application/json\">{\"props\": "
                   "{\"video\": {\"assets\": [{\"format\": \"MPEG4\", \"publicUrl\": "
                   "\"http://link.theplatform.com/s/Acct/lo?MBR=TRUE\", \"height\": 360}, "
                   "{\"format\": \"MPEG4\", \"publicUrl\": "
                   "\"http://link.theplatform.com/s/Acct/hi?MBR=TRUE\", \"height\": 1080}]}}}"
                   "</script>",
                   "http://link.theplatform.com/s/Acct/hi?MBR=TRUE&format=redirect"},
        ChoiceCase{"a paywall promo in a page's settings is not the video",
                   "<script>window.s = {\"paywall_video_url\": {\"value\": "
                   "\"https://c.test/promo.mp4\"}};</script>",
                   ""}),
    [](const auto& info) { return "Case" + std::to_string(info.index); });

// Only a thePlatform release address without a format of its own changes.
TEST(PlayableAddress, AsksPlatformReleasesForTheMediaItself) {
    // A "format" parameter is added with "&" after an existing query or "?" without one, and
    // always before any fragment. An existing "Format" parameter, in any case, is kept; "formats"
    // does not count as one. Host case does not matter, only /s/ paths change, and other hosts or
    // non-addresses come back unchanged.
    const struct {
        const char* given;
        const char* playable;
    } cases[] = {
        {"http://link.theplatform.com/s/A/b?MBR=TRUE",
         "http://link.theplatform.com/s/A/b?MBR=TRUE&format=redirect"},
        {"https://LINK.thePlatform.com/s/A/b",
         "https://LINK.thePlatform.com/s/A/b?format=redirect"},
        {"http://link.theplatform.com/s/A/b?mbr=true&#t=3",
         "http://link.theplatform.com/s/A/b?mbr=true&format=redirect#t=3"},
        {"http://link.theplatform.com/s/A/b?Format=SMIL",
         "http://link.theplatform.com/s/A/b?Format=SMIL"},
        {"http://link.theplatform.com/s/A/b?formats=x",
         "http://link.theplatform.com/s/A/b?formats=x&format=redirect"},
        {"http://link.theplatform.com/p/A/b", "http://link.theplatform.com/p/A/b"},
        {"http://cdn.test/s/A/b.mp4", "http://cdn.test/s/A/b.mp4"},
        {"not an address", "not an address"},
    };
    // Each given address must map to its playable form.
    for (const auto& c : cases) {
        EXPECT_EQ(PlayableAddress(c.given), c.playable) << c.given;
    }
}

// 1000 videos are cut down to kMaxCandidates candidates and kMaxOfferedLinks offered links.
TEST(ChooseMedia, CapsTheLinksOfOneAnswer) {
    std::string html;
    for (int i = 0; i < 1000; ++i) {
        html += "<video src=\"/v" + std::to_string(i) + ".mp4\"></video>";
    }
    const auto candidates = CollectMediaCandidates(html, kPage);
    EXPECT_EQ(candidates.size(), kMaxCandidates);
    EXPECT_EQ(ChooseMedia(candidates).size(), kMaxOfferedLinks);

    // Addresses may be long; the answer stays small, and the Download link stays.
    std::string longOnes = "<video src=\"/main.mp4\"></video>";
    // 40 links of over 32 KiB each; the addresses after the first may total at most
    // kMaxOfferedBytes, so fewer than 40 are offered, while main.mp4 stays the Download.
    for (int i = 0; i < 40; ++i) {
        longOnes +=
            "<a href=\"/" + std::string(32 * 1024, 'a') + std::to_string(i) + ".mp4\">x</a>";
    }
    const auto offered = ChooseMedia(CollectMediaCandidates(longOnes, kPage));
    ASSERT_GT(offered.size(), 1u);
    EXPECT_EQ(offered.front().address, "http://site.test/main.mp4");
    std::size_t others = 0;
    for (std::size_t i = 1; i < offered.size(); ++i) {
        others += offered[i].address.size();
    }
    EXPECT_LE(others, kMaxOfferedBytes);
    EXPECT_LT(offered.size(), 40u);
}

TEST(JsLiteralToJson, ReadsWhatPagesWrite) {
    const struct {
        const char* literal;
        const char* json;
    } cases[] = {
        {"{a: 1, 'b': 'x\"y', \"c\": [true, null,], d: -2.5e3}",
         "{\"a\":1,\"b\":\"x\\\"y\",\"c\":[true,null],\"d\":-2.5e3}"},
        {"{f: function () { return {x: 1}; }, g: go(1, 2), h: 'k'} trailing",
         "{\"f\":null,\"g\":null,\"h\":\"k\"}"},
        {"[/* note */ 'a', // line\n 'b']", "[\"a\",\"b\"]"},
        {"{s: 'a\\'b\\x26c'}", "{\"s\":\"a'b\\u0026c\"}"},
        {"{a: [1, 2}", ""},  // mismatched
        {"{a: 'open", ""},   // cut off
        {"{: 1}", ""},       // no key
        {"not a literal", ""},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(JsLiteralToJson(c.literal, 0), c.json) << c.literal;
    }
    // Nesting deeper than the limit gives "", while exactly kMaxLiteralDepth levels come back
    // unchanged.
    const std::string deep(100000, '[');
    EXPECT_EQ(JsLiteralToJson(deep, 0), "");
    const std::string ok = std::string(kMaxLiteralDepth, '[') + std::string(kMaxLiteralDepth, ']');
    EXPECT_EQ(JsLiteralToJson(ok, 0), ok);
}

}  // namespace
