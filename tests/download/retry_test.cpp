// Transient failures of a file's transfer are tried again by themselves; permanent
// ones end the run at once.

#include <gtest/gtest.h>

#include <atomic>
#include <string>

#include "download/MediaFetcher.h"
#include "tests/download/FetchRecorder.h"
#include "tests/support/RawTcpServer.h"
#include "tests/support/ResumableSource.h"
#include "tests/support/TestFiles.h"
#include "tests/support/TestHttpServer.h"

using namespace tamsel;
using namespace std::chrono_literals;
using testsupport::RawTcpServer;
using testsupport::ReadFile;
using testsupport::ResumableSource;
using testsupport::TempDir;

namespace {

// Pauses short enough that the tries, not the waits, are what a test sees.
constexpr auto kTestPause = 1ms;

}  // namespace

// The server promises 100000 bytes but closes after sending 30000 on its first two answers; only
// the third answer is whole. Without ranges, each retry starts over from byte 0.
TEST(RetryTest, AFileWithoutRangesCutMidBodyIsFetchedAgainWhole) {
    const std::string media = testsupport::MakeTestBytes(100000, 3);
    std::atomic<int> requests{0};
    RawTcpServer server([&](int fd, const std::atomic<bool>& stopping) {
        const int n = ++requests;
        const std::string head =
            "HTTP/1.1 200 OK\r\nContent-Length: 100000\r\nConnection: close\r\n\r\n";
        // Requests 1 and 2 get the cut body and request 3 gets all of it. That makes two retries,
        // which the counts below expect.
        RawTcpServer::Reply(head + (n <= 2 ? media.substr(0, 30000) : media))(fd, stopping);
    });
    ASSERT_TRUE(server.Start());
    TempDir folder;
    MediaFetcher fetcher;
    fetcher.SetRetries(MediaFetcher::kRetries, kTestPause);
    FetchRecorder recorder;
    ASSERT_EQ(RunFetcher(fetcher, recorder, folder.Path(), server.Url("/v.flv"), "v.flv"),
              FETCH_DONE);
    ExpectReportProtocol(recorder.Reports(), 3, fetcher.Serial());
    EXPECT_TRUE(ReadFile(folder.File("v.flv")) == media);
    EXPECT_EQ(requests.load(), 3);
    EXPECT_EQ(recorder.Count(FETCH_RETRYING), 2);
    // The note shows the latest retry, the second of kRetries. The 30000 bytes held show as 29 KB,
    // so the count is in 1024-byte units, rounded down.
    EXPECT_EQ(fetcher.RetryNote(), "Retrying (2 of 5) \u2026 The connection was lost after 29 KB.");
}

TEST(RetryTest, WhereRangesAreServedTheRetryContinuesFromTheBytesHeld) {
    // That is 3 MiB, so the drop at kSize / 3 comes after 1 MiB.
    constexpr std::uint64_t kSize = 3 << 20;
    ResumableSource source(kSize, 1);
    ASSERT_TRUE(source.Start());
    source.HoldAt(kSize / 3, true);  // the connection drops there, once
    TempDir folder;
    MediaFetcher fetcher;
    // With one connection, the drop hits the only transfer. The retry must then be a single ranged
    // request for the rest.
    fetcher.SetMaxConnections(1);
    fetcher.SetRetries(MediaFetcher::kRetries, kTestPause);
    FetchRecorder recorder;
    ASSERT_EQ(RunFetcher(fetcher, recorder, folder.Path(), source.Url("/clip"), "clip.flv"),
              FETCH_DONE);
    EXPECT_TRUE(ReadFile(folder.File(fetcher.FileName())) == ResumableSource::Bytes(kSize, 1));
    EXPECT_EQ(source.Requests(), 2);
    EXPECT_EQ(source.PartialAnswers(), 1);
    // The bytes sent add up to kSize only if the second request began where the first broke off: 1
    // MiB, then 2 MiB.
    EXPECT_EQ(source.BodyBytesSent(), kSize) << "bytes held were fetched again";
    EXPECT_EQ(recorder.Count(FETCH_RETRYING), 1);
}

// The 4xx answers end the run after one request. The 5xx answers get the first request plus
// kRetries more.
TEST(RetryTest, TransientStatusesAreTriedFiveTimesMorePermanentOnesOnce) {
    testsupport::TestHttpServer server;
    server.ServeStatus("/missing.flv", 404);
    server.ServeStatus("/forbidden.flv", 403);
    server.ServeStatus("/down.flv", 503);
    server.ServeStatus("/broken.flv", 500);
    ASSERT_TRUE(server.Start());
    const struct {
        const char* path;
        int requests;
    } cases[] = {
        {"/missing.flv", 1},
        {"/forbidden.flv", 1},
        {"/down.flv", 1 + MediaFetcher::kRetries},
        {"/broken.flv", 1 + MediaFetcher::kRetries},
    };
    TempDir folder;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.path);
        MediaFetcher fetcher;
        fetcher.SetRetries(MediaFetcher::kRetries, kTestPause);
        FetchRecorder recorder;
        EXPECT_EQ(RunFetcher(fetcher, recorder, folder.Path(), server.Url(c.path), "x.flv"),
                  FETCH_BAD_STATUS);
        EXPECT_EQ(server.Hits(c.path), c.requests);
        // The first request is not a retry, so there is one fewer retrying report than requests.
        EXPECT_EQ(recorder.Count(FETCH_RETRYING), c.requests - 1);
        ExpectReportProtocol(recorder.Reports(), 3, fetcher.Serial());
    }
}

TEST(RetryTest, WhileARetryWaitsItsNoteSaysSoAndAStopEndsTheWait) {
    ResumableSource source(100000, 1);
    source.RefuseRequests(1, 100, 503);
    ASSERT_TRUE(source.Start());
    TempDir folder;
    MediaFetcher fetcher;
    fetcher.SetRetries(MediaFetcher::kRetries, 60s);  // the first pause outlasts the test
    FetchRecorder recorder;
    fetcher.SetView(&recorder);
    fetcher.SetTask(folder.Path(), source.Url("/clip"), "clip.flv", 3, 0);
    ASSERT_TRUE(fetcher.Start());
    // The first retrying report comes once request 1 has been refused. The fetcher is then inside
    // its 60 s pause.
    ASSERT_TRUE(recorder.WaitForCount(FETCH_RETRYING, 1));
    EXPECT_EQ(fetcher.RetryNote().rfind("Retrying (1 of 5) \u2026 ", 0), 0u) << fetcher.RetryNote();
    // The stop has to cut the pause short, because the pause outlasts the 5 s wait below.
    fetcher.RequestStop();
    EXPECT_EQ(recorder.WaitForTerminal(5s), FETCH_STOPPED);
    fetcher.Join();
    // No second request went out, so the stop ended the wait before any retry.
    EXPECT_EQ(source.Requests(), 1);
}
