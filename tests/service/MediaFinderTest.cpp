/*
 * Checks that FindMediaAddresses turns a page's HTML, read against the page's own address, into
 * the exact ordered list of media addresses it names. A parameterized suite feeds one PageCase per
 * page shape, covering tags, meta tags, Flash parameters, JSON, links, base href, entities,
 * blanks, repeats, schemes and broken markup. The cases compare whole lists, so order, duplicates
 * and dropped entries all count. Two further tests cover oversized, deeply nested and random
 * input, and the cap on how many JSON values a document may hold before it is skipped.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "service/JsonMedia.h"
#include "service/MediaFinder.h"
#include "tests/support/PageCase.h"

using namespace tamsel;
using testsupport::PageCase;

namespace {

using Addresses = std::vector<std::string>;

const char kPage[] = "http://site.test/videos/page.html";

// Each parameter is one PageCase: a label, the HTML, and the full expected list.
class FinderCases : public ::testing::TestWithParam<PageCase> {};

TEST_P(FinderCases, FindsTheMedia) {
    // The whole vector is compared, so an extra, missing, repeated or reordered address fails the
    // case; the label names the failing shape.
    EXPECT_EQ(FindMediaAddresses(GetParam().html, kPage), GetParam().expected) << GetParam().what;
}

// Test names are built from the index (Case0, Case1, ...) because the labels hold spaces and
// punctuation, which are not allowed in test names.
INSTANTIATE_TEST_SUITE_P(
    PageShapes, FinderCases,
    ::testing::Values(
        PageCase{"video src, relative",
                 "<video src=\"clip.mp4\"></video>",
                 {"http://site.test/videos/clip.mp4"}},
        PageCase{"source in video, root-relative, any extension",
                 "<video><source src=\"/media/stream?id=7\" type=\"video/webm\"></video>",
                 {"http://site.test/media/stream?id=7"}},
        PageCase{"source in audio is not video", "<audio><source src=\"/a.mp3\"></audio>", {}},
        PageCase{"Open Graph and Twitter player tags",
                 "<head><meta property=\"og:video\" content=\"https://cdn.test/1.mp4\">"
                 "<meta property=\"og:video:url\" content=\"https://cdn.test/2.mp4\">"
                 "<meta property=\"og:video:secure_url\" content=\"https://cdn.test/3.mp4\">"
                 "<meta name=\"twitter:player:stream\" content=\"https://cdn.test/4.mp4\">"
                 "<meta property=\"og:image\" content=\"https://cdn.test/p.jpg\"></head>",
                 {"https://cdn.test/1.mp4", "https://cdn.test/2.mp4", "https://cdn.test/3.mp4",
                  "https://cdn.test/4.mp4"}},
        PageCase{"embed flashvars, url-encoded; the player itself is not media",
                 "<embed src=\"/player.swf\" "
                 "flashvars=\"autostart=true&amp;file=http%3A%2F%2Fcdn.test%2Fv.flv\">",
                 {"http://cdn.test/v.flv"}},
        PageCase{"object params: flashvars and a movie pointing at media",
                 "<object data=\"/player.swf\"><param name=\"FlashVars\" "
                 "value=\"video_url=/x.flv&amp;flv=y.flv\"><param name=\"movie\" "
                 "value=\"/movie.f4v\"><param name=\"quality\" value=\"high\"></object>",
                 {"http://site.test/x.flv", "http://site.test/videos/y.flv",
                  "http://site.test/movie.f4v"}},
        PageCase{"object data that is media",
                 "<object data=\"/clip.flv\"></object>",
                 {"http://site.test/clip.flv"}},
        PageCase{"JSON-LD contentUrl with escapes, an array; embedUrl is a player",
                 "<script type=\"application/ld+json\">{\"@type\": \"VideoObject\", "
                 "\"contentUrl\" : [\"https:\\/\\/cdn.test\\/ld.mp4\", \"/clip\\u00e9.mp4\"], "
                 "\"embedUrl\": \"https://cdn.test/player\"}</script>"
                 "<script>var x = {\"contentUrl\": \"https://cdn.test/js.mp4\"};</script>",
                 {"https://cdn.test/ld.mp4", "http://site.test/clip%C3%A9.mp4",
                  "https://cdn.test/js.mp4"}},
        PageCase{"links to media files only, query and fragment ignored",
                 "<a href=\"files/clip.FLV?token=1#t\">a</a><a href=\"page2.html\">b</a>"
                 "<a href=\"/x.mp4.html\">c</a><a href=\"/get?f=a.mp4\">d</a>"
                 "<a href=\"//cdn.test/z.3gp\">e</a>",
                 {"http://site.test/videos/files/clip.FLV?token=1#t", "http://cdn.test/z.3gp"}},
        PageCase{"base href decides for relative addresses",
                 "<head><base href=\"http://other.test/base/\"></head><body>"
                 "<video src=\"v.mp4\"></video><a href=\"/w.webm\">w</a></body>",
                 {"http://other.test/base/v.mp4", "http://other.test/w.webm"}},
        PageCase{"relative base href",
                 "<base href=\"../media/\"><video src=\"v.mov\">",
                 {"http://site.test/media/v.mov"}},
        PageCase{"entities in attributes",
                 "<video src=\"/v.mp4?a=1&amp;b=2\"></video>",
                 {"http://site.test/v.mp4?a=1&b=2"}},
        PageCase{"blanks around and inside addresses",
                 "<video src=\"  clip.mp4\n \"></video><a href=\"my clip.m4v\">x</a>",
                 {"http://site.test/videos/clip.mp4", "http://site.test/videos/my%20clip.m4v"}},
        PageCase{"page order, no repeats",
                 "<head><meta property=\"og:video\" content=\"/b.mp4\"></head><body>"
                 "<video src=\"/a.mp4\"></video><a href=\"/b.mp4\">b</a>"
                 "<a href=\"http://site.test/a.mp4\">a</a></body>",
                 {"http://site.test/b.mp4", "http://site.test/a.mp4"}},
        PageCase{"schemes other than http and https are dropped",
                 "<video src=\"javascript:alert(1)\"></video><a href=\"ftp://x.test/a.flv\">f</a>"
                 "<video src=\"data:video/mp4;base64,AAAA\"></video>"
                 "<a href=\"file:///etc/passwd.mp4\">p</a>",
                 {}},
        PageCase{"malformed markup is recovered",
                 "<html><body><div><p><video src=m.mp4><a href=z.flv>z</div></video>",
                 {"http://site.test/videos/m.mp4", "http://site.test/videos/z.flv"}},
        PageCase{"empty input", "", {}},
        PageCase{"a page without media", "<html><head><title>t</title></head></html>", {}}),
    [](const auto& info) { return "Case" + std::to_string(info.index); });

TEST(FindMediaAddresses, SurvivesHostileInput) {
    // A 3 MiB run of letters placed inside a link address.
    const std::string huge(3 * 1024 * 1024, 'a');
    const Addresses afterHuge =
        FindMediaAddresses("<a href=\"/" + huge + ".mp4\">x</a><video src=\"ok.mp4\">", kPage);
    // Only the last address is pinned: the huge link may be kept or dropped, but the video tag
    // after it must still be reached.
    EXPECT_FALSE(afterHuge.empty());
    EXPECT_EQ(afterHuge.back(), "http://site.test/videos/ok.mp4");

    std::string nested;
    // 20000 unclosed div elements; the test asks only that reading them does not fail, not that
    // deep.mp4 is found.
    for (int i = 0; i < 20000; ++i) {
        nested += "<div>";
    }
    EXPECT_NO_FATAL_FAILURE(FindMediaAddresses(nested + "<video src=\"deep.mp4\">", kPage));

    std::string junk;
    // Deterministic noise: 7919 is odd, so the low byte of i * 7919 runs through all 256 byte
    // values in each run of 256 steps.
    for (int i = 0; i < 100000; ++i) {
        junk.push_back(static_cast<char>((i * 7919) & 0xFF));
    }
    EXPECT_NO_FATAL_FAILURE(FindMediaAddresses(junk, kPage));
    // A page address that is not an absolute address gives no results, even for an otherwise valid
    // video tag.
    EXPECT_TRUE(FindMediaAddresses("<video src=\"a.mp4\">", "not a base").empty());
}

// A parsed JSON value costs many times its text, so a document with more values than
// the cap is not read at all; commas inside its strings are no values.
TEST(FindMediaAddresses, ReadsJsonOnlyWithinItsValueCap) {
    // Builds one JSON-LD VideoObject with contentUrl "/ld.mp4", a note string and an array holding
    // fillers + 1 zeros, so the count of values grows with fillers.
    auto linkedData = [](std::size_t fillers, const std::string& note) {
        std::string json = "{\"@type\":\"VideoObject\",\"contentUrl\":\"/ld.mp4\",\"note\":\"" +
                           note + "\",\"n\":[";
        for (std::size_t i = 0; i < fillers; ++i) {
            json += "0,";
        }
        return "<script type=\"application/ld+json\">" + json + "0]}</script>";
    };
    const Addresses found = {"http://site.test/ld.mp4"};
    // About a thousand values is within the cap, so the contentUrl is read.
    EXPECT_EQ(FindMediaAddresses(linkedData(1000, ""), kPage), found);
    // The note holds kMaxJsonNodes + 10 commas, but they sit inside one string value, so the count
    // stays near a thousand and the document is still read.
    EXPECT_EQ(FindMediaAddresses(linkedData(1000, std::string(kMaxJsonNodes + 10, ',')), kPage),
              found);
    // With kMaxJsonNodes fillers the array alone holds kMaxJsonNodes + 1 values, more than the
    // cap, so the whole document is skipped and its contentUrl is lost.
    EXPECT_TRUE(FindMediaAddresses(linkedData(kMaxJsonNodes, ""), kPage).empty());
}

}  // namespace
