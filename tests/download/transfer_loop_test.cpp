// The one transfer loop of a download: its contract with its clients, on real transfers
// over loopback, and a stream pair's two tracks as two clients of one loop.

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <functional>
#include <future>
#include <mutex>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "base/CurlGlobal.h"
#include "base/CurlHandles.h"
#include "download/FetchCodes.h"
#include "download/FetchOutputFile.h"
#include "download/ServerSlots.h"
#include "download/StreamDownload.h"
#include "download/TransferLoop.h"
#include "tests/support/TestFiles.h"
#include "tests/support/TestHttpServer.h"

using namespace tamsel;

using testsupport::MakeTestBytes;
using testsupport::TempDir;
using testsupport::TestHttpServer;

namespace {

using Clock = std::chrono::steady_clock;

// Fetches one address; fails on an answer of 400 or more. `notBefore`: starts nothing
// before then, asking the loop to wake it.
class OneFetch : public CTransferClient {
public:
    explicit OneFetch(std::string url, Clock::time_point notBefore = {})
        : m_strUrl(std::move(url)), m_notBefore(notBefore) {}

    void Step(CTransferLoop& loop) override {
        ++steps;
        if (m_easy || Clock::now() < m_notBefore) {
            return;
        }
        m_easy.reset(curl_easy_init());
        curl_easy_setopt(m_easy.get(), CURLOPT_URL, m_strUrl.c_str());
        curl_easy_setopt(
            m_easy.get(), CURLOPT_WRITEFUNCTION,
            +[](char*, std::size_t size, std::size_t count, void*) { return size * count; });
        if (!loop.Add(m_easy.get(), *this)) {
            m_bEnded = m_bFailed = true;
        }
    }
    void Finished(CTransferLoop&, CURL* easy, CURLcode result) override {
        ++finished;
        EXPECT_EQ(easy, m_easy.get());
        long status = 0;
        curl_easy_getinfo(easy, CURLINFO_RESPONSE_CODE, &status);
        m_bEnded = true;
        m_bFailed = result != CURLE_OK || status >= 400;
    }
    Clock::time_point WakeAt() const override {
        return m_easy ? Clock::time_point::max() : m_notBefore;
    }
    bool Ended() const override { return m_bEnded; }
    bool Failed() const override { return m_bFailed; }
    void Stop() override {
        ++stopped;
        m_bEnded = true;
    }

    int steps = 0;
    int finished = 0;
    int stopped = 0;

private:
    const std::string m_strUrl;
    const Clock::time_point m_notBefore;
    CurlEasyHandle m_easy;
    bool m_bEnded = false;
    bool m_bFailed = false;
};

class LoopbackTest : public ::testing::Test {
protected:
    void SetUp() override { EnsureCurlGlobalInit(); }

    // Waits until the server saw `path` asked for `count` times.
    bool WaitForHits(const std::string& path, int count) {
        const auto until = Clock::now() + std::chrono::seconds(20);
        while (m_server.Hits(path) < count) {
            if (Clock::now() > until) {
                return false;
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        }
        return true;
    }

    TestHttpServer m_server;
};

class TransferLoopTest : public LoopbackTest {
protected:
    void SetUp() override {
        LoopbackTest::SetUp();
        m_server.ServeBytes("/file", MakeTestBytes(100000));
        m_server.ServeStatus("/missing", 404);
        m_server.ServeStallAfterHeaders("/stall", 100000, "first bytes");
        ASSERT_TRUE(m_server.Start());
    }
};

TEST_F(TransferLoopTest, EachFinishedTransferGoesToItsClientAndAFailureEndsTheOthers) {
    std::atomic<int> stop{0};
    OneFetch whole(m_server.Url("/file"));
    OneFetch stalled(m_server.Url("/stall"));
    OneFetch missing(m_server.Url("/missing"));
    CTransferLoop loop(stop);
    // The 404 ends the run while the stalled answer still holds its connection.
    ASSERT_TRUE(loop.Run({&whole, &stalled, &missing}));
    EXPECT_TRUE(missing.Failed());
    EXPECT_EQ(missing.finished, 1);
    EXPECT_EQ(stalled.finished, 0);
    EXPECT_EQ(stalled.stopped, 1);
    EXPECT_FALSE(stalled.Failed());
    // The whole file either came before the failure or was stopped with the rest.
    EXPECT_EQ(whole.finished + whole.stopped, 1);
    EXPECT_FALSE(whole.Failed());
}

TEST_F(TransferLoopTest, TheStopFlagEndsEveryClientWhileItsTransfersStillRun) {
    std::atomic<int> stop{0};
    OneFetch first(m_server.Url("/stall"));
    OneFetch second(m_server.Url("/stall"));
    std::thread user([&] {
        if (WaitForHits("/stall", 2)) {
            stop.store(1);
        }
    });
    CTransferLoop loop(stop);
    EXPECT_TRUE(loop.Run({&first, &second}));
    user.join();
    EXPECT_EQ(stop.load(), 1);
    EXPECT_EQ(first.stopped + second.stopped, 2);
    EXPECT_EQ(first.finished + second.finished, 0);
}

TEST_F(TransferLoopTest, AClientPausingIsWokenAtItsTimeWithoutTheLoopSpinning) {
    std::atomic<int> stop{0};
    const auto begun = Clock::now();
    const auto pause = std::chrono::milliseconds(300);
    OneFetch later(m_server.Url("/file"), begun + pause);
    CTransferLoop loop(stop);
    ASSERT_TRUE(loop.Run({&later}));
    EXPECT_EQ(later.finished, 1);
    EXPECT_FALSE(later.Failed());
    EXPECT_GE(Clock::now() - begun, pause);
    // A loop that waits for the stop tick or the pause's end goes round a handful of
    // times; one that spins, thousands.
    EXPECT_LT(later.steps, 100);
}

// A stream whose sound comes apart: the picture's third segment and the sound's second
// hold their connections without sending a byte (or the sound's second is missing).
class PairOnOneLoopTest : public LoopbackTest {
protected:
    // The master playlist of a picture at /v/ and its sound at /a/.
    void ServeMaster() {
        m_server.ServeBytes(
            "/master.m3u8",
            "#EXTM3U\n#EXT-X-MEDIA:TYPE=AUDIO,GROUP-ID=\"a\",NAME=\"a\",DEFAULT=YES,"
            "URI=\"a/index.m3u8\"\n"
            "#EXT-X-STREAM-INF:BANDWIDTH=1,RESOLUTION=2x2,AUDIO=\"a\"\nv/index.m3u8\n");
    }

    void ServePair(bool soundMissing) {
        std::string playlist = "#EXTM3U\n";
        for (const char* name : {"s0.ts", "s1.ts", "s2.ts"}) {
            playlist.append("#EXTINF:2,\n").append(name).append("\n");
        }
        playlist.append("#EXT-X-ENDLIST\n");
        m_server.ServeBytes("/v/s0.ts", MakeTestBytes(30000, 10));
        m_server.ServeBytes("/v/s1.ts", MakeTestBytes(30000, 11));
        m_server.ServeBytes("/a/s0.ts", MakeTestBytes(3000, 20));
        m_server.ServeStallAfterHeaders("/v/s2.ts", 30000);
        if (soundMissing) {
            m_server.ServeStatus("/a/s1.ts", 404);
        } else {
            m_server.ServeStallAfterHeaders("/a/s1.ts", 3000);
        }
        m_server.ServeBytes("/a/s2.ts", MakeTestBytes(3000, 22));
        m_server.ServeBytes("/v/index.m3u8", playlist);
        m_server.ServeBytes("/a/index.m3u8", playlist);
        ServeMaster();
        ASSERT_TRUE(m_server.Start());
    }

    // Runs the pair on a worker thread of its own, as the fetcher does; every report must
    // come on that thread. `user` acts meanwhile.
    int WritePair(const std::function<void(std::atomic<int>&)>& user) {
        std::atomic<int> stop{0};
        std::mutex lock;
        std::set<std::thread::id> reporters;
        const auto note = [&] {
            std::lock_guard<std::mutex> guard(lock);
            reporters.insert(std::this_thread::get_id());
        };
        StreamReportHandlers handlers;
        handlers.onLength = [&](std::uint64_t, bool) { note(); };
        handlers.onWritten = [&](std::uint64_t) { note(); };
        StreamDownload stream(stop, handlers);
        // An idle limit the test would notice: a track left running holds the run for it.
        stream.SetTimeouts(std::chrono::seconds(30), std::chrono::seconds(120));
        TempDir folder;
        FetchOutputFile video;
        FetchOutputFile audio;
        std::thread::id worker;
        std::future<int> result = std::async(std::launch::async, [&] {
            worker = std::this_thread::get_id();
            if (stream.Prepare(m_server.Url("/master.m3u8")) != 0 ||
                !video.Create(folder.File("v.part")) || !audio.Create(folder.File("a.part"))) {
                return -1;
            }
            return stream.WritePair(video, 0, audio, 0);
        });
        user(stop);
        if (result.wait_for(std::chrono::seconds(60)) != std::future_status::ready) {
            ADD_FAILURE() << "the pair did not end";
            stop.store(1);
        }
        const int code = result.get();
        EXPECT_EQ(reporters, std::set<std::thread::id>{worker});
        m_videoBytes = video.Size();
        m_audioBytes = audio.Size();
        m_failedTrack = stream.FailedTrack();
        return code;
    }

    std::uint64_t m_videoBytes = 0;
    std::uint64_t m_audioBytes = 0;
    int m_failedTrack = -1;
};

TEST_F(PairOnOneLoopTest, BothTracksRunOnTheWorkersThreadAndStopTogether) {
    ServePair(false);
    const int code = WritePair([&](std::atomic<int>& stop) {
        // Both tracks hold a connection the server keeps silent.
        EXPECT_TRUE(WaitForHits("/v/s2.ts", 1) && WaitForHits("/a/s1.ts", 1));
        stop.store(1);
    });
    EXPECT_EQ(code, FETCH_STOPPED);
    // Each file keeps its whole segments, and only those: the picture's second may have
    // been under way beside its third.
    EXPECT_TRUE(m_videoBytes == 30000u || m_videoBytes == 60000u) << m_videoBytes;
    EXPECT_EQ(m_audioBytes, 3000u);
}

TEST_F(PairOnOneLoopTest, ATrackThatFailsEndsTheOtherAtOnce) {
    ServePair(true);
    const int code = WritePair([](std::atomic<int>&) {});
    EXPECT_EQ(code, FETCH_BAD_STATUS);
    EXPECT_EQ(m_failedTrack, 1);
    EXPECT_EQ(m_audioBytes, 3000u);
    EXPECT_LE(m_videoBytes, 60000u);
}

// Slow segments would open more connections for each track. With all but one of the
// server's slots held elsewhere, one track takes it and the other runs the one
// connection every download may keep; neither opens more, so the server never serves
// more than two at once, and the slot comes back.
TEST_F(PairOnOneLoopTest, BothTracksCountInTheServersCap) {
    std::atomic<int> active{0};
    std::atomic<int> most{0};
    std::string playlist = "#EXTM3U\n";
    for (int i = 0; i < 6; ++i) {
        const std::string name = std::string("s").append(std::to_string(i)).append(".ts");
        playlist.append("#EXTINF:2,\n").append(name).append("\n");
        for (const char* track : {"/v/", "/a/"}) {
            const std::string body = MakeTestBytes(4000, 30 + i);
            m_server.Get(std::string(track).append(name),
                         [&, body](const httplib::Request&, httplib::Response& response) {
                             const int now = ++active;
                             int seen = most.load();
                             while (now > seen && !most.compare_exchange_weak(seen, now)) {
                             }
                             m_server.SleepUnlessStopping(std::chrono::milliseconds(30));
                             --active;
                             response.set_content(body, "video/mp2t");
                         });
        }
    }
    playlist.append("#EXT-X-ENDLIST\n");
    m_server.ServeBytes("/v/index.m3u8", playlist);
    m_server.ServeBytes("/a/index.m3u8", playlist);
    ServeMaster();
    ASSERT_TRUE(m_server.Start());
    const std::string server = ServerKeyOf(m_server.Url("/master.m3u8"));
    std::vector<CServerSlotHold> elsewhere;
    for (int i = 0; i < kServerCap - 1; ++i) {
        elsewhere.push_back(CServerSlotHold::Try(server));
        ASSERT_TRUE(elsewhere.back().Held());
    }

    EXPECT_EQ(WritePair([](std::atomic<int>&) {}), FETCH_DONE);
    EXPECT_EQ(m_videoBytes, 6 * 4000u);
    EXPECT_EQ(m_audioBytes, 6 * 4000u);
    EXPECT_LE(most.load(), 2);
    EXPECT_EQ(CServerSlots::Instance().Peak(server), kServerCap);
    EXPECT_EQ(CServerSlots::Instance().InUse(server), kServerCap - 1);
}

}  // namespace
