// How a fetch ends when it cannot finish: the report, the file, the stop flag.

#include <gtest/gtest.h>
#include <sys/socket.h>
#include <unistd.h>

#include <functional>
#include <string>
#include <thread>
#include <utility>

#include "download/MediaFetcher.h"
#include "tests/download/FetchRecorder.h"
#include "tests/support/LogCapture.h"
#include "tests/support/RawTcpServer.h"
#include "tests/support/TestFiles.h"
#include "tests/support/TestHttpServer.h"

using namespace tamsel;

using namespace std::chrono_literals;
using testsupport::FileExists;
using testsupport::FullListenQueue;
using testsupport::LogCapture;
using testsupport::MakeTestBytes;
using testsupport::RawTcpServer;
using testsupport::ReadFile;
using testsupport::TempDir;
using testsupport::TestHttpServer;
using testsupport::WriteFile;

namespace {

// Each test gets a fresh temporary folder and a local HTTP server whose routes each misbehave in
// one way; SetUp registers them all before Start.
class FetchFailureTest : public ::testing::Test {
protected:
    void SetUp() override {
        // An empty path would leave every File() below without its temporary folder, so the
        // fixture stops here instead.
        ASSERT_FALSE(m_folder.Path().empty());
        m_server.ServeStatus("/missing.flv", 404, "not here");
        m_server.ServeStatus("/broken.flv", 500);
        m_server.ServeStatus("/nocontent.flv", 204);
        // Announces 100000 bytes but sends 30000, which is the "body shorter than announced" row.
        m_server.ServeTruncated("/short.flv", 100000, MakeTestBytes(30000));
        m_server.ServeStallAfterHeaders("/stall.flv", 100000, MakeTestBytes(5000));
        m_server.ServeNoAnswer("/silent.flv");
        // Redirects to itself, so following it can never reach an answer.
        m_server.ServeRedirect("/loop.flv", "/loop.flv");
        // A redirect to another scheme ends as a bad status rather than being followed.
        m_server.ServeRedirect("/ftp.flv", "ftp://127.0.0.1/file.flv");
        m_server.ServeBytes("/big.flv", MakeTestBytes(512 * 1024));
        // Used wherever a run must still be receiving blocks when it is stopped or destroyed.
        m_server.ServeSlow("/slow.flv", 1 << 20, 1024, 10ms);
        // The stop test's row named for credentials stops the fetcher at this route.
        m_server.ServeWithBasicAuth("/secret.flv", "u", "p", "data");
        ASSERT_TRUE(m_server.Start());
    }

    TempDir m_folder;
    TestHttpServer m_server;
};

// One row of the failure table. url is a function, so each address is built when its row runs;
// expected is the code RunFetcher must return, and stopAfterwards is what IsStopped() must give
// afterwards.
struct FailureCase {
    const char* name;
    std::function<std::string()> url;
    int expected;
    int stopAfterwards;
};

TEST_F(FetchFailureTest, EachFailureHasItsReportAndLeavesNoFile) {
    // Answers with text that has no HTTP status line, which must give FETCH_STATUS_ERROR.
    RawTcpServer garbage(RawTcpServer::Reply("SPAM SPAM SPAM\r\n\r\n"));
    // Sends nothing back, which must give FETCH_SEND_ERROR.
    RawTcpServer hangUp(RawTcpServer::Reply(""));
    ASSERT_TRUE(garbage.Start());
    ASSERT_TRUE(hangUp.Start());
    // The connect-timeout row points here, so its connection attempt is ended by the short connect
    // timeout.
    FullListenQueue unreachable;
    ASSERT_TRUE(unreachable.Ready());
    // Its URL is the row whose certificate must be refused, which ends as a connect error.
    TestHttpServer untrusted(true);
    untrusted.ServeBytes("/v.flv", "data");
    ASSERT_TRUE(untrusted.Start());
    // A port that was just free: nothing listens there.
    int closedPort = 0;
    {
        // The probe takes a free port and releases it when the block ends, so closedPort is then a
        // port where nothing listens.
        RawTcpServer probe(RawTcpServer::Silent());
        ASSERT_TRUE(probe.Start());
        closedPort = probe.Port();
    }

    // Wraps a path into a function that asks m_server for its full URL when called.
    const auto path = [this](const char* p) { return [this, p] { return m_server.Url(p); }; };
    // Only the two unparsable addresses leave the fetcher stopped (1); every other row expects
    // IsStopped() to give 0.
    const FailureCase cases[] = {
        {"unparsable even as http", [] { return std::string("http://exa mple.com/v.flv"); },
         FETCH_BAD_URL, 1},
        {"unparsable without scheme", [] { return std::string("::::"); }, FETCH_BAD_URL, 1},
        {"status 404", path("/missing.flv"), FETCH_BAD_STATUS, 0},
        {"status 500", path("/broken.flv"), FETCH_BAD_STATUS, 0},
        {"status 204", path("/nocontent.flv"), FETCH_BAD_STATUS, 0},
        {"endless redirects", path("/loop.flv"), FETCH_BAD_STATUS, 0},
        {"redirect to ftp", path("/ftp.flv"), FETCH_BAD_STATUS, 0},
        {"connection refused",
         [closedPort] { return "http://127.0.0.1:" + std::to_string(closedPort) + "/v.flv"; },
         FETCH_CONNECT_ERROR, 0},
        {"connect timeout",
         [&unreachable] {
             return "http://127.0.0.1:" + std::to_string(unreachable.Port()) + "/v.flv";
         },
         FETCH_CONNECT_ERROR, 0},
        {"certificate nobody vouches for", [&untrusted] { return untrusted.Url("/v.flv"); },
         FETCH_CONNECT_ERROR, 0},
        {"closed without an answer", [&hangUp] { return hangUp.Url("/v.flv"); }, FETCH_SEND_ERROR,
         0},
        {"no status line", [&garbage] { return garbage.Url("/v.flv"); }, FETCH_STATUS_ERROR, 0},
        {"body shorter than announced", path("/short.flv"), FETCH_TRANSFER_ERROR, 0},
        {"no byte after the headers", path("/stall.flv"), FETCH_TRANSFER_ERROR, 0},
        {"no answer at all", path("/silent.flv"), FETCH_TRANSFER_ERROR, 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // A file of that name from before is never touched.
        ASSERT_TRUE(WriteFile(m_folder.File("out.flv"), "old"));
        MediaFetcher fetcher;
        // 300 ms and 700 ms keep the timeout rows short; the stop test keeps the defaults instead.
        fetcher.SetTimeouts(300ms, 700ms);
        FetchRecorder recorder;
        EXPECT_EQ(RunFetcher(fetcher, recorder, m_folder.Path(), c.url(), "out.flv"), c.expected);
        EXPECT_EQ(fetcher.IsStopped(), c.stopAfterwards);
        ExpectReportProtocol(recorder.Reports(), 3, fetcher.Serial());
        EXPECT_EQ(ReadFile(m_folder.File("out.flv")), "old");
        // With out.flv already taken, bytes go to out[2].flv.part, so no out.flv.part may appear.
        EXPECT_FALSE(FileExists(m_folder.File("out.flv.part")));
        // Bytes that arrived stay in the part file for a Start; an empty one goes.
        const FetchResume resume = fetcher.Resume();
        // The resume record is set exactly when that part file is left behind, and then the file
        // must hold bytes.
        EXPECT_EQ(resume.IsSet(), FileExists(m_folder.File("out[2].flv.part")));
        if (resume.IsSet()) {
            EXPECT_FALSE(ReadFile(resume.strPartPath).empty());
            // Removing it gives the next row the same starting folder.
            ASSERT_EQ(unlink(resume.strPartPath.c_str()), 0);
        }
        // Every failure, even one caught before any request, carries a text.
        EXPECT_FALSE(fetcher.FailureText().empty());
    }
}

// A failed run writes one warning naming its task, its address and why; a run that
// completes writes none.
TEST_F(FetchFailureTest, EachFailureLogsOneWarningWithTaskAddressAndReason) {
    // A port freed as in the table above, so the connection is refused.
    int closedPort = 0;
    {
        RawTcpServer probe(RawTcpServer::Silent());
        ASSERT_TRUE(probe.Start());
        closedPort = probe.Port();
    }
    const struct {
        const char* name;
        std::string folder;
        std::string url;
        const char* reason;  // null: no warning at all
    } cases[] = {
        {"status 404", m_folder.Path(), m_server.Url("/missing.flv"), "404"},
        {"connection refused", m_folder.Path(),
         "http://127.0.0.1:" + std::to_string(closedPort) + "/v.flv", "connect"},
        {"folder missing", m_folder.File("no/such"), m_server.Url("/big.flv"),
         "No such file or directory"},
        {"complete", m_folder.Path(), m_server.Url("/big.flv"), nullptr},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // The capture is made per row, so the warnings counted belong to that row's run only.
        LogCapture log("tamsel.download");
        MediaFetcher fetcher;
        FetchRecorder recorder;
        // Task 7 is passed so the warning can be searched for it; every row, the complete one
        // included, must end with a nonzero code.
        ASSERT_NE(RunFetcher(fetcher, recorder, c.folder, c.url, "out.flv", 7), 0);
        const std::vector<std::string> warnings = log.Warnings();
        if (c.reason == nullptr) {
            EXPECT_TRUE(warnings.empty());
            continue;
        }
        ASSERT_EQ(warnings.size(), 1u);
        // The trailing space keeps "task 70" or "task 700" from matching.
        EXPECT_NE(warnings[0].find("task 7 "), std::string::npos) << warnings[0];
        EXPECT_NE(warnings[0].find(c.url), std::string::npos) << warnings[0];
        EXPECT_NE(warnings[0].find(c.reason), std::string::npos) << warnings[0];
    }
}

// Answers whose headers outgrow curl's caps say so, not "out of memory" or a lost
// connection.
TEST_F(FetchFailureTest, HeadersTooLargeAreCalledSo) {
    // Each filler line is 1012 bytes, so about 20700 of them push the block past 20 MiB although
    // no single line is large. The row then ends the headers and sends the 10 bytes its
    // Content-Length promises.
    std::string manyLines = "HTTP/1.1 200 OK\r\nContent-Length: 10\r\n";
    const std::string line = "X-Filler: " + std::string(1000, 'h') + "\r\n";
    while (manyLines.size() < 20u * 1024 * 1024) {
        manyLines += line;
    }
    const struct {
        const char* name;
        std::string reply;
    } cases[] = {
        {"one 10 MB line",
         "HTTP/1.1 200 OK\r\nX-Big: " + std::string(10 * 1024 * 1024, 'a') + "\r\n\r\n"},
        {"20 MB of lines", manyLines + "\r\n0123456789"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        RawTcpServer server(RawTcpServer::Reply(c.reply));
        ASSERT_TRUE(server.Start());
        MediaFetcher fetcher;
        FetchRecorder recorder;
        EXPECT_NE(RunFetcher(fetcher, recorder, m_folder.Path(), server.Url("/v.flv"), "h.flv"),
                  FETCH_DONE);
        // Both kinds of oversize head must give exactly this text, not just a text that starts
        // with it.
        EXPECT_EQ(fetcher.FailureText(), "The server's answer headers were too large.");
    }
}

// The folder is checked before any connection: the server sees no hit, and the fetcher is not left
// stopped.
TEST_F(FetchFailureTest, AFolderThatCannotHoldTheFileIsAFileError) {
    FetchRecorder recorder;
    MediaFetcher fetcher;
    EXPECT_EQ(RunFetcher(fetcher, recorder, m_folder.File("no/such/folder"),
                         m_server.Url("/big.flv"), "out.flv"),
              FETCH_FILE_ERROR);
    EXPECT_EQ(fetcher.IsStopped(), 0);
    EXPECT_EQ(m_server.Hits("/big.flv"), 0);
}

// A link planted at the part file's name (here to /dev/full) is never followed.
TEST_F(FetchFailureTest, APlantedLinkAtThePartFileIsNotFollowed) {
    // /dev/full fails every write, so following the link would break the run. Instead the fetcher
    // finishes under the next name, full[2].flv, and full.flv is never created.
    ASSERT_EQ(symlink("/dev/full", m_folder.File("full.flv.part").c_str()), 0);
    FetchRecorder recorder;
    MediaFetcher fetcher;
    EXPECT_EQ(RunFetcher(fetcher, recorder, m_folder.Path(), m_server.Url("/big.flv"), "full.flv"),
              FETCH_DONE);
    EXPECT_EQ(fetcher.FileName(), "full[2].flv");
    EXPECT_FALSE(FileExists(m_folder.File("full.flv")));
    ExpectReportProtocol(recorder.Reports(), 3, fetcher.Serial());
}

// Here the last SetTask argument is 1, where the running cases pass 0, and Download is called
// directly instead of Start. A wait of 0 ms therefore checks for a report already made when
// Download returned.
TEST_F(FetchFailureTest, AStopRequestedBeforeTheRunEndsItBeforeAnyRequest) {
    FetchRecorder recorder;
    MediaFetcher fetcher;
    fetcher.SetView(&recorder);
    fetcher.SetTask(m_folder.Path(), m_server.Url("/big.flv"), "out.flv", 3, 1);
    fetcher.Download();
    EXPECT_EQ(recorder.WaitForTerminal(0ms), FETCH_STOPPED);
    // No request reaches the server and no file is made.
    EXPECT_EQ(m_server.Hits("/big.flv"), 0);
    EXPECT_FALSE(FileExists(m_folder.File("out.flv")));
    EXPECT_TRUE(fetcher.IsThreadFinished());
}

// Each row stops the fetcher once it waits at a different place.
TEST_F(FetchFailureTest, AStopIsHonouredWhereverTheFetcherWaits) {
    // The "while connecting" row points here, so the stop arrives while the fetcher is still
    // connecting.
    FullListenQueue unreachable;
    ASSERT_TRUE(unreachable.Ready());
    const struct {
        const char* name;
        std::string url;
        int reportToWaitFor;  // stop once this report came; 0: stop at once
    } cases[] = {
        {"while connecting", "http://127.0.0.1:" + std::to_string(unreachable.Port()) + "/v.flv",
         0},
        {"while the server keeps silent", m_server.Url("/silent.flv"), 0},
        {"between two blocks", m_server.Url("/slow.flv"), FETCH_DATA},
        {"while the body stalls", m_server.Url("/stall.flv"), FETCH_DATA},
        {"while waiting for credentials", m_server.Url("/secret.flv"), 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        FetchRecorder recorder;
        MediaFetcher fetcher;  // default timeouts of 30 and 60 seconds
        recorder.AcknowledgeDataOf(&fetcher);
        fetcher.SetView(&recorder);
        fetcher.SetTask(m_folder.Path(), c.url, "out.flv", 3, 0);
        ASSERT_TRUE(fetcher.Start());
        // Rows that stop mid-body wait for the first FETCH_DATA report; the others give the
        // fetcher 150 ms to reach the wait they name.
        if (c.reportToWaitFor != 0) {
            ASSERT_TRUE(recorder.WaitForCount(c.reportToWaitFor, 1));
        } else {
            std::this_thread::sleep_for(150ms);
        }
        fetcher.RequestStop();
        // Five seconds is far under the 30- and 60-second defaults, so only the stop request can
        // end the run in time.
        EXPECT_EQ(recorder.WaitForTerminal(5s), FETCH_STOPPED);
        // Joining before the file checks lets them see the folder as the finished thread left it.
        fetcher.m_pThread.join();
        EXPECT_FALSE(FileExists(m_folder.File("out.flv")));
        EXPECT_EQ(fetcher.IsStopped(), 1);
        ExpectReportProtocol(recorder.Reports(), 3, fetcher.Serial());
    }
}

// Leaving the scope destroys the fetcher while data still flows. The stopped report is already
// there when the destructor returns, so a wait of 0 ms finds it.
TEST_F(FetchFailureTest, DestroyingARunningFetcherStopsAndJoinsIt) {
    FetchRecorder recorder;
    {
        MediaFetcher fetcher;
        fetcher.SetView(&recorder);
        fetcher.SetTask(m_folder.Path(), m_server.Url("/slow.flv"), "out.flv", 3, 0);
        ASSERT_TRUE(fetcher.Start());
        ASSERT_TRUE(recorder.WaitForCount(FETCH_DATA, 1));
    }
    EXPECT_EQ(recorder.WaitForTerminal(0ms), FETCH_STOPPED);
    EXPECT_FALSE(FileExists(m_folder.File("out.flv")));
}

}  // namespace

namespace {

// Reads the request, then sends `head` and after it `drip` one piece at a time, one
// piece per `pause`, until the server stops: a server that keeps a task barely alive.
RawTcpServer::ConnectionHandler Dripping(std::string head, std::string drip,
                                         std::chrono::milliseconds pause) {
    // The handler holds its own copies of both strings because it runs after this function has
    // returned.
    return [head = std::move(head), drip = std::move(drip), pause](
               int socket, const std::atomic<bool>& stopping) {
        char request[4096];
        // A single recv stands for the whole request, whose content is never looked at.
        // MSG_NOSIGNAL turns a send to a closed socket into an error return instead of a SIGPIPE
        // that would end the test process.
        if (recv(socket, request, sizeof request, 0) <= 0 ||
            send(socket, head.data(), head.size(), MSG_NOSIGNAL) < 0) {
            return;
        }
        while (!stopping.load()) {
            // The pause is slept in 10 ms steps, so a stop is seen within about 10 ms rather than
            // after a whole pause.
            for (auto waited = 0ms; waited < pause && !stopping.load(); waited += 10ms) {
                std::this_thread::sleep_for(10ms);
            }
            // A failed send, as when the fetcher has dropped the connection, ends the handler.
            if (send(socket, drip.data(), drip.size(), MSG_NOSIGNAL) < 0) {
                return;
            }
        }
    };
}

// Any byte resets a plain stall timer; these servers never stop sending, yet each
// fails its task with the reason in the log, under limits shortened for the test.
TEST(FetchFloorTest, DrippingServersFailTheTask) {
    // With a drip every 100 ms, the 1000 ms stall timeout is never reached. The body row delivers
    // about 15 bytes in any 1500 ms against the 1024 passed to SetFloor, and the header row never
    // finishes its head, so only the floor limits can fail them.
    const struct {
        const char* name;
        std::string head;
        std::string drip;
        std::chrono::milliseconds pause;
        const char* reason;
    } cases[] = {
        {"a header line now and then", "HTTP/1.1 200 OK\r\n", "X-Wait: 1\r\n", 100ms,
         "answer's head"},
        {"a body byte now and then",
         "HTTP/1.1 200 OK\r\nContent-Length: 1000000\r\nContent-Type: video/x-flv\r\n\r\n", "x",
         100ms, "too slow"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        TempDir folder;
        RawTcpServer server(Dripping(c.head, c.drip, c.pause));
        ASSERT_TRUE(server.Start());
        MediaFetcher fetcher;
        fetcher.SetTimeouts(1000ms, 3000ms);
        fetcher.SetFloor({1500ms, 1024});
        FetchRecorder recorder;
        LogCapture log("tamsel.download");
        EXPECT_EQ(RunFetcher(fetcher, recorder, folder.Path(), server.Url("/v.flv"), "out.flv"),
                  FETCH_TRANSFER_ERROR);
        ASSERT_EQ(log.Warnings().size(), 1u);
        EXPECT_NE(log.Warnings()[0].find(c.reason), std::string::npos) << log.Warnings()[0];
        EXPECT_FALSE(FileExists(folder.File("out.flv")));
        // Stopping here ends the dripping loop before the next row's server starts.
        server.Stop();
    }
}

}  // namespace
