// The one request the service makes to learn whether an address a page names
// without saying what it is answers with video: real HTTP over loopback.

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "service/MediaProbe.h"
#include "service/ResultAnswer.h"
#include "tests/support/RawTcpServer.h"
#include "tests/support/ScopedEnv.h"
#include "tests/support/TestHttpServer.h"

using namespace tamsel;
using testsupport::RawTcpServer;
using testsupport::ScopedEnv;
using testsupport::TestHttpServer;

namespace {

// The first bytes of an MP4 file: a box size, then "ftyp".
std::string Mp4Start() {
    return std::string("\0\0\0\x20", 4) + "ftypisom" + std::string(2048, '\x01');
}

TEST(ProbeMedia, TellsFilesAndPlaylistsFromPages) {
    TestHttpServer server;
    server.ServeBytes("/page", "<!doctype html><html><body>watch</body></html>", "text/html");
    server.ServeBytes("/typed", std::string(4096, 'x'), "video/mp4");
    server.ServeBytes("/untyped", Mp4Start());
    server.ServeBytes("/list", "#EXTM3U\n#EXT-X-STREAM-INF:BANDWIDTH=1\na.m3u8\n", "text/plain");
    server.ServeBytes("/sound", std::string(4096, 'x'), "audio/mpeg");
    server.ServeBytes("/radio.m3u", "#EXTM3U\nhttp://radio.test:8000/stream\n", "audio/x-mpegurl");
    server.ServeRedirect("/go", "/hop");
    server.ServeRedirect("/hop", "/untyped", 301);
    server.ServeStatus("/gone", 404);
    ASSERT_TRUE(server.Start());
    const std::atomic<bool> cancel{false};
    const struct {
        const char* path;
        MediaKind kind;
        bool page;
    } cases[] = {
        {"/page", MediaKind::kUnknown, true},         {"/typed", MediaKind::kProgressive, false},
        {"/untyped", MediaKind::kProgressive, false}, {"/list", MediaKind::kHls, false},
        {"/sound", MediaKind::kUnknown, false},       {"/radio.m3u", MediaKind::kUnknown, false},
        {"/go", MediaKind::kProgressive, false},      {"/gone", MediaKind::kUnknown, false},
    };
    for (const auto& c : cases) {
        const ProbeAnswer answer = ProbeMedia(server.Url(c.path), 10000, 5, cancel, true);
        EXPECT_EQ(answer.kind, c.kind) << c.path;
        EXPECT_EQ(answer.page, c.page) << c.path;
    }
    // Redirects follow the page fetch's limit.
    EXPECT_EQ(ProbeMedia(server.Url("/go"), 10000, 1, cancel, true).kind, MediaKind::kUnknown);
}

TEST(ProbeMedia, GivesUpWithinItsBudgetOnASilentServer) {
    RawTcpServer silent(RawTcpServer::Silent());
    ASSERT_TRUE(silent.Start());
    const std::atomic<bool> cancel{false};
    const auto start = std::chrono::steady_clock::now();
    const ProbeAnswer answer = ProbeMedia(silent.Url("/clip"), 300, 5, cancel, true);
    const auto took = std::chrono::steady_clock::now() - start;
    EXPECT_EQ(answer.kind, MediaKind::kUnknown);
    EXPECT_FALSE(answer.page);
    EXPECT_LT(took, std::chrono::seconds(5));  // 300 ms, with room for a loaded machine
}

// A page elsewhere must not make the service ask this machine or its private
// network; a page read from there, by whatever name, may. The probe itself refuses
// the connection too, so a redirect or a name that resolves here gets no request.
TEST(ProbeMedia, AsksThisMachineOnlyForAPageOnIt) {
    std::vector<std::unique_ptr<ScopedEnv>> noProxy;
    for (const char* name :
         {"http_proxy", "https_proxy", "HTTPS_PROXY", "all_proxy", "ALL_PROXY"}) {
        noProxy.push_back(std::make_unique<ScopedEnv>(name, std::nullopt));
    }
    TestHttpServer server;
    server.ServeBytes("/clip", Mp4Start());
    ASSERT_TRUE(server.Start());
    const std::string port = std::to_string(server.Port());
    const std::atomic<bool> cancel{false};
    const struct {
        const char* address;
        const char* pageServerIp;
        bool kept;
    } cases[] = {
        {"http://localhost:", "203.0.113.7", false},
        {"http://127.0.0.1:", "203.0.113.7", false},
        {"http://127.0.0.1:", "::ffff:192.168.1.20", true},
        {"http://localhost:", "127.0.0.1", true},
    };
    for (const auto& c : cases) {
        MediaCandidate candidate;
        candidate.address = c.address + port + "/clip";
        candidate.origin = MediaOrigin::kJsonLd;
        candidate.confirmed = false;
        std::vector<MediaCandidate> candidates{candidate};
        ConfirmByProbe(candidates, "https://news.example/story", c.pageServerIp,
                       std::chrono::steady_clock::now() + std::chrono::seconds(10), 5, cancel);
        EXPECT_EQ(candidates.size(), c.kept ? 1U : 0U) << c.address << " from " << c.pageServerIp;
    }
    EXPECT_EQ(ProbeMedia("http://127.1:" + port + "/clip", 10000, 5, cancel, false).kind,
              MediaKind::kUnknown);
}

// The whole answer: a VideoObject naming a page offers nothing and says why; one
// naming an address that redirects to the file offers that address.
TEST(ProbeMedia, DecidesWhatTheResultPageOffers) {
    TestHttpServer server;
    server.ServeBytes("/watch/7", "<html><body>the video's page</body></html>", "text/html");
    server.ServeRedirect("/get/7", "/media/7.bin");
    server.ServeBytes("/media/7.bin", Mp4Start());
    const auto page = [&](const std::string& content) {
        return "<html><head><script type=\"application/ld+json\">{\"@type\": \"VideoObject\", "
               "\"contentUrl\": \"" +
               content + "\"}</script></head><body>story</body></html>";
    };
    server.ServeBytes("/story-page", page("/watch/7"), "text/html");
    server.ServeBytes("/story-file", page("/get/7"), "text/html");
    ASSERT_TRUE(server.Start());
    const std::atomic<bool> cancel{false};

    const ResultAnswer onlyPage = AnswerForAddress(server.Url("/story-page"), {}, cancel);
    EXPECT_NE(onlyPage.html.find("links to the video&#39;s page on another site, not to a file."),
              std::string::npos);
    EXPECT_EQ(onlyPage.html.find("Download video"), std::string::npos);

    const ResultAnswer file = AnswerForAddress(server.Url("/story-file"), {}, cancel);
    EXPECT_NE(file.html.find("Download video"), std::string::npos);
    EXPECT_NE(file.html.find(server.Url("/get/7")), std::string::npos);
}

}  // namespace
