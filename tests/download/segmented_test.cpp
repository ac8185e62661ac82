// Files fetched over several connections: every answer proves it is the asked piece of
// the same resource, or the rest goes over one connection; the result is always the
// right bytes in one file, with no part file left beside it. Where a case needs a given
// number of connections, the ramp is off and all of them run from the start.

#include <gtest/gtest.h>
#include <sys/resource.h>

#include <algorithm>
#include <chrono>
#include <csignal>
#include <filesystem>
#include <optional>
#include <thread>

#include "download/MediaFetcher.h"
#include "download/ServerSlots.h"
#include "tests/download/FetchRecorder.h"
#include "tests/support/ResumableSource.h"
#include "tests/support/TestFiles.h"
#include "tests/support/TestHttpServer.h"

using namespace tamsel;
using namespace std::chrono_literals;
using testsupport::FolderNames;
using testsupport::ReadFile;
using testsupport::ResumableSource;
using testsupport::TempDir;

namespace {

constexpr std::uint64_t kSize = 8 * 1024 * 1024;

class SegmentedTest : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_FALSE(m_folder.Path().empty());
        ASSERT_TRUE(m_source.Start());
    }
    int Fetch(MediaFetcher& fetcher, const std::string& url) {
        FetchRecorder recorder;
        recorder.AcknowledgeDataOf(&fetcher);
        const int code = RunFetcher(fetcher, recorder, m_folder.Path(), url, "clip.flv", 4);
        ExpectReportProtocol(recorder.Reports(), 4, fetcher.Serial());
        return code;
    }
    // The folder holds exactly the finished file, with these bytes.
    void ExpectOnlyFile(const MediaFetcher& fetcher, const std::string& bytes) {
        EXPECT_EQ(FolderNames(m_folder.Path()), std::vector<std::string>{fetcher.FileName()});
        EXPECT_TRUE(ReadFile(m_folder.File(fetcher.FileName())) == bytes);
        EXPECT_FALSE(fetcher.Resume().IsSet());
    }

    // Runs a download of /clip over all connections until half of it is in and stops
    // it; hands back what a Start needs and how much was kept.
    // Starts `fetcher` on the clip with all four connections at once.
    void StartInPieces(MediaFetcher& fetcher, FetchRecorder& recorder) {
        fetcher.SetConnectionRamp(false);
        fetcher.SetView(&recorder);
        fetcher.SetTask(m_folder.Path(), m_source.Url("/clip"), "clip.flv", 4, 0);
        ASSERT_TRUE(fetcher.Start());
    }

    void StopAtHalf(FetchResume& resume, std::uint64_t& kept) {
        FetchRecorder recorder;
        MediaFetcher fetcher;
        ASSERT_NO_FATAL_FAILURE(StartInPieces(fetcher, recorder));
        for (int i = 0; i < 1000 && fetcher.Received() < kSize / 2; ++i) {
            std::this_thread::sleep_for(10ms);
        }
        fetcher.RequestStop();
        ASSERT_EQ(recorder.WaitForTerminal(), FETCH_STOPPED);
        fetcher.Join();
        ExpectReportProtocol(recorder.Reports(), 4, fetcher.Serial());
        resume = fetcher.Resume();
        kept = fetcher.Received();
    }

    TempDir m_folder;
    ResumableSource m_source{kSize, 1};
};

TEST_F(SegmentedTest, RangesHonouredFetchesPiecesInParallelIntoOneFile) {
    MediaFetcher fetcher;
    fetcher.SetConnectionRamp(false);
    ASSERT_EQ(Fetch(fetcher, m_source.Url("/clip")), FETCH_DONE);
    ExpectOnlyFile(fetcher, ResumableSource::Bytes(kSize, 1));
    EXPECT_EQ(fetcher.FileName(), "clip.mp4");
    EXPECT_EQ(fetcher.Received(), kSize);
    EXPECT_EQ(fetcher.Length(), kSize);
    EXPECT_GE(m_source.PartialAnswers(), 8);
    const std::string server = ServerKeyOf(m_source.Url("/clip"));
    EXPECT_EQ(CServerSlots::Instance().Peak(server), 8);
}

// Over real connections the ramp measures one, then opens all of them (which of them
// stay is its judgement, tested on a simulated clock in connection_ramp_test); paced,
// so one connection has not fetched it all by then.
TEST_F(SegmentedTest, TheRampOpensAllConnectionsToAServerPacingEachOne) {
    m_source.PaceEachConnection(2 * 1024 * 1024);
    MediaFetcher fetcher;
    ASSERT_EQ(Fetch(fetcher, m_source.Url("/clip")), FETCH_DONE);
    ExpectOnlyFile(fetcher, ResumableSource::Bytes(kSize, 1));
    const std::string server = ServerKeyOf(m_source.Url("/clip"));
    EXPECT_EQ(CServerSlots::Instance().Peak(server), 8);
}

// Servers that do not serve pieces as they say: the download still ends whole and right,
// with all connections from the start and with the ramp.
TEST_F(SegmentedTest, MisbehavingServersEndWithTheRightBytes) {
    const struct {
        const char* name;
        void (*arrange)(ResumableSource&);
        unsigned version;   // of the bytes that must end up in the file
        int changesAt = 0;  // the request that changes the resource; 0: none
    } cases[] = {
        {"200 to ranged requests", [](ResumableSource& s) { s.IgnoreRanges(true); }, 1},
        {"resource changed after the first answer",
         [](ResumableSource& s) { s.ChangeAtRequest(2, 2); }, 2, 2},
        {"changed, and the server sends pieces of the new one anyway",
         [](ResumableSource& s) {
             s.HonourIfRange(false);
             s.ChangeAtRequest(3, 3);
         },
         3, 3},
        {"a piece cut short", [](ResumableSource& s) { s.HoldAt(kSize * 5 / 8 + 12345, true); }, 1},
        {"503 to five extra connections", [](ResumableSource& s) { s.RefuseRequests(4, 8, 503); },
         1},
        {"429 to seven extra connections", [](ResumableSource& s) { s.RefuseRequests(3, 9, 429); },
         1},
        {"503 to every ranged request", [](ResumableSource& s) { s.RefuseRanged(503); }, 1},
        {"ranges cut short by the server", [](ResumableSource& s) { s.CapRanges(300000); }, 1},
    };
    for (const bool ramp : {false, true}) {
        for (const auto& c : cases) {
            SCOPED_TRACE(std::string(c.name) + (ramp ? ", with the ramp" : ", all at once"));
            TempDir folder;
            ResumableSource source(kSize, 1);
            c.arrange(source);
            if (ramp) {
                // Paced, so the ramp adds connections before one has fetched it all.
                source.PaceEachConnection(16 * 1024 * 1024);
            }
            ASSERT_TRUE(source.Start());
            MediaFetcher fetcher;
            fetcher.SetConnectionRamp(ramp);
            FetchRecorder recorder;
            ASSERT_EQ(
                RunFetcher(fetcher, recorder, folder.Path(), source.Url("/clip"), "clip.flv", 4),
                FETCH_DONE)
                << fetcher.FailureText();
            ExpectReportProtocol(recorder.Reports(), 4, fetcher.Serial());
            EXPECT_EQ(FolderNames(folder.Path()), std::vector<std::string>{"clip.mp4"});
            // A ramp's first connection may fetch it all before a change is reached; the
            // file is then the first version, whole.
            const bool changed = c.changesAt == 0 || source.Requests() >= c.changesAt;
            EXPECT_TRUE(ReadFile(folder.File("clip.mp4")) ==
                        ResumableSource::Bytes(kSize, changed ? c.version : 1));
            EXPECT_EQ(fetcher.Received(), kSize);
        }
    }
}

// A server that served pieces and then calls a sole connection busy is asked again after
// a pause or two; going on over one connection would only get the same answer.
TEST_F(SegmentedTest, ABusyServerIsAskedAgainAfterAPause) {
    TempDir folder;
    ResumableSource source(kSize, 1);
    // Requests: the first answer, two pieces (the second refused), then three refusals
    // while the first piece's connection is done and the other piece waits.
    source.RefuseRequests(3, 6, 503);
    source.PaceEachConnection(8 * 1024 * 1024);
    ASSERT_TRUE(source.Start());
    MediaFetcher fetcher;
    fetcher.SetConnectionRamp(false);
    fetcher.SetMaxConnections(2);
    FetchRecorder recorder;
    ASSERT_EQ(RunFetcher(fetcher, recorder, folder.Path(), source.Url("/clip"), "clip.flv", 4),
              FETCH_DONE)
        << fetcher.FailureText();
    EXPECT_EQ(FolderNames(folder.Path()), std::vector<std::string>{"clip.mp4"});
    EXPECT_TRUE(ReadFile(folder.File("clip.mp4")) == ResumableSource::Bytes(kSize, 1));
    EXPECT_EQ(source.Requests(), 7);
}

TEST_F(SegmentedTest, StopInTheMiddleThenStartFetchesOnlyTheMissingPieces) {
    // A piece is held before the middle, so the stop finds holes in the part file.
    m_source.HoldAt(kSize * 3 / 8 + 4096);
    FetchResume resume;
    std::uint64_t kept = 0;
    ASSERT_NO_FATAL_FAILURE(StopAtHalf(resume, kept));
    m_source.Release();
    ASSERT_TRUE(resume.IsSet());
    ASSERT_GE(kept, kSize / 2);
    ASSERT_LT(kept, kSize);
    EXPECT_FALSE(resume.doneRanges.empty()) << "the held piece leaves a hole";
    // What the record says is done is in the part file, byte for byte.
    const std::string part = ReadFile(resume.strPartPath);
    const std::vector<ByteRange> done =
        resume.doneRanges.empty() ? std::vector<ByteRange>{{0, part.size()}} : resume.doneRanges;
    EXPECT_EQ(CoveredBytes(done), kept);
    for (const ByteRange& r : done) {
        ASSERT_LE(r.end, part.size());
        EXPECT_TRUE(part.substr(r.first, r.Size()) ==
                    ResumableSource::Bytes(kSize, 1, r.first, r.Size()));
    }

    const std::uint64_t sentBefore = m_source.BodyBytesSent();
    MediaFetcher fetcher;
    fetcher.SetResume(resume);
    ASSERT_EQ(Fetch(fetcher, m_source.Url("/clip")), FETCH_DONE);
    ExpectOnlyFile(fetcher, ResumableSource::Bytes(kSize, 1));
    EXPECT_EQ(fetcher.StartOffset(), kept);
    EXPECT_EQ(fetcher.Received(), kSize);
    // Starting over would send the whole file again.
    EXPECT_LT(m_source.BodyBytesSent() - sentBefore, kSize);
}

// A title that came while the file did names it at the move, also when the file came in
// pieces over two runs: the part file keeps the name it began with until then.
TEST_F(SegmentedTest, ATitleThatCameLateNamesAFileInPiecesAtTheMove) {
    m_source.HoldAt(kSize * 3 / 8 + 4096);  // so the stop comes before the end
    FetchResume resume;
    std::uint64_t kept = 0;
    ASSERT_NO_FATAL_FAILURE(StopAtHalf(resume, kept));
    m_source.Release();
    ASSERT_TRUE(resume.IsSet());
    EXPECT_GT(m_source.PeakConnections(), 1);
    ASSERT_TRUE(testsupport::WriteFile(m_folder.File("My Clip.mp4"), "keep"));

    MediaFetcher fetcher;
    fetcher.SetResume(resume);
    fetcher.SetConnectionRamp(false);
    fetcher.SetTitleAtMove([] { return std::string("My Clip.flv"); });
    ASSERT_EQ(Fetch(fetcher, m_source.Url("/clip")), FETCH_DONE);
    EXPECT_EQ(fetcher.FileName(), "My Clip[2].mp4");
    EXPECT_EQ(FolderNames(m_folder.Path()),
              (std::vector<std::string>{"My Clip.mp4", "My Clip[2].mp4"}));
    EXPECT_EQ(ReadFile(m_folder.File("My Clip.mp4")), "keep");
    EXPECT_TRUE(ReadFile(m_folder.File("My Clip[2].mp4")) == ResumableSource::Bytes(kSize, 1));
    EXPECT_EQ(fetcher.StartOffset(), kept);
}

// A program killed while pieces arrive keeps what its record names: the record follows
// the bytes that are whole while the run goes on, and never names bytes not yet written.
TEST_F(SegmentedTest, TheRecordFollowsWholePiecesWhileTheRunGoesOn) {
    m_source.HoldAt(kSize * 3 / 4);
    FetchRecorder recorder;
    MediaFetcher fetcher;
    ASSERT_NO_FATAL_FAILURE(StartInPieces(fetcher, recorder));
    const auto recorded = [&] { return CoveredBytes(fetcher.Resume().doneRanges); };
    for (int i = 0; i < 2000 && recorded() < kSize / 2; ++i) {
        std::this_thread::sleep_for(10ms);
    }
    const FetchResume resume = fetcher.Resume();
    // Stopped while the last piece is held: released first, it could end whole before
    // the stop and take its part file away.
    fetcher.RequestStop();
    ASSERT_EQ(recorder.WaitForTerminal(), FETCH_STOPPED);
    fetcher.Join();
    m_source.Release();
    ASSERT_GE(CoveredBytes(resume.doneRanges), kSize / 2) << "received " << fetcher.Received();
    const std::string part =
        ReadFile(resume.strPartPath.empty() ? fetcher.Resume().strPartPath : resume.strPartPath);
    for (const ByteRange& r : resume.doneRanges) {
        ASSERT_LE(r.end, part.size());
        EXPECT_TRUE(part.substr(r.first, r.Size()) ==
                    ResumableSource::Bytes(kSize, 1, r.first, r.Size()));
    }
}

// The view never looks into the fetcher: the record reaches it in the reports, from the
// ranges the pieces begin with to their growth, and what the last of them said before a
// stop names only bytes that are whole. The source is paced so bytes still flow when
// half is in: the growth travels with the data reports, which wait for bytes.
TEST_F(SegmentedTest, TheReportsCarryTheRecordWhileThePiecesArrive) {
    m_source.HoldAt(kSize * 3 / 4);
    m_source.PaceEachConnection(1024 * 1024);
    FetchRecorder recorder;
    MediaFetcher fetcher;
    recorder.AcknowledgeDataOf(&fetcher);
    ASSERT_NO_FATAL_FAILURE(StartInPieces(fetcher, recorder));
    const auto reported = [&] {
        const std::optional<FetchResume> resume = recorder.LastResume();
        return resume ? CoveredBytes(resume->doneRanges) : 0;
    };
    for (int i = 0; i < 2000 && reported() < kSize / 2; ++i) {
        std::this_thread::sleep_for(10ms);
    }
    const std::optional<FetchResume> resume = recorder.LastResume();
    fetcher.RequestStop();
    ASSERT_EQ(recorder.WaitForTerminal(), FETCH_STOPPED);
    fetcher.Join();
    m_source.Release();
    ASSERT_TRUE(resume.has_value());
    ASSERT_GE(CoveredBytes(resume->doneRanges), kSize / 2);
    const std::string part = ReadFile(resume->strPartPath);
    for (const ByteRange& r : resume->doneRanges) {
        ASSERT_LE(r.end, part.size());
        EXPECT_TRUE(part.substr(r.first, r.Size()) ==
                    ResumableSource::Bytes(kSize, 1, r.first, r.Size()));
    }
    const std::vector<FetchReport> reports = recorder.Reports();
    // The ranges went out before the pieces wrote past the first hole...
    EXPECT_TRUE(std::any_of(reports.begin(), reports.end(), [](const FetchReport& report) {
        return report.code == FETCH_RESUME && report.resume && !report.resume->doneRanges.empty();
    }));
    // ...and the stop's report carries the record the run left.
    ASSERT_TRUE(reports.back().resume.has_value());
    EXPECT_EQ(*reports.back().resume, fetcher.Resume());
    ExpectReportProtocol(reports, 4, fetcher.Serial());
}

TEST_F(SegmentedTest, ResumeRefusedByTheServerFailsWithItsAnswerAndKeepsThePart) {
    m_source.HoldAt(kSize * 3 / 8 + 4096);
    FetchResume resume;
    std::uint64_t kept = 0;
    ASSERT_NO_FATAL_FAILURE(StopAtHalf(resume, kept));
    m_source.Release();
    m_source.RefuseRanged(503);
    MediaFetcher fetcher;
    fetcher.SetResume(resume);
    // A resume asks for a range only when the part file holds bytes from its start; the
    // stop may come before the first piece had any, and then the whole answer serves.
    const bool ranged = resume.doneRanges.empty() || resume.doneRanges.front().first == 0;
    if (!ranged) {
        ASSERT_EQ(Fetch(fetcher, m_source.Url("/clip")), FETCH_DONE);
        ExpectOnlyFile(fetcher, ResumableSource::Bytes(kSize, 1));
        return;
    }
    ASSERT_EQ(Fetch(fetcher, m_source.Url("/clip")), FETCH_BAD_STATUS);
    EXPECT_EQ(fetcher.FailureText(), "The server answered 503 Service Unavailable.");
    // The part file stays, as the task's, for a later Start; nothing else is there.
    const FetchResume left = fetcher.Resume();
    ASSERT_TRUE(left.IsSet());
    EXPECT_EQ(FolderNames(m_folder.Path()),
              std::vector<std::string>{std::filesystem::path(left.strPartPath).filename()});
    m_source.RefuseRanged(0);
    MediaFetcher last;
    last.SetResume(left);
    ASSERT_EQ(Fetch(last, m_source.Url("/clip")), FETCH_DONE);
    ExpectOnlyFile(last, ResumableSource::Bytes(kSize, 1));
}

TEST_F(SegmentedTest, OneConnectionWhereSplittingCannotHelp) {
    testsupport::TestHttpServer server;
    const std::string chunked = testsupport::MakeTestBytes(kSize, 5);
    server.Get("/chunked", [&chunked](const httplib::Request&, httplib::Response& response) {
        response.set_header("Accept-Ranges", "bytes");
        response.set_header("ETag", "\"c\"");
        response.set_chunked_content_provider(
            "video/mp4", [&chunked](std::size_t offset, httplib::DataSink& sink) {
                if (offset >= chunked.size()) {
                    sink.done();
                    return true;
                }
                return sink.write(chunked.data() + offset,
                                  std::min<std::size_t>(65536, chunked.size() - offset));
            });
    });
    ASSERT_TRUE(server.Start());
    ResumableSource small(kSize / 4, 1);
    ASSERT_TRUE(small.Start());
    const struct {
        const char* name;
        std::string url;
        std::string bytes;
        const std::function<int()> requests;
        int maxConnections;
    } cases[] = {
        {"unknown length", server.Url("/chunked"), chunked,
         [&server] { return server.Hits("/chunked"); }, 8},
        {"file under 4 MiB", small.Url("/clip"), ResumableSource::Bytes(kSize / 4, 1),
         [&small] { return small.Requests(); }, 8},
        {"one connection asked for", m_source.Url("/clip"), ResumableSource::Bytes(kSize, 1),
         [this] { return m_source.Requests(); }, 1},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        TempDir folder;
        MediaFetcher fetcher;
        fetcher.SetMaxConnections(c.maxConnections);
        FetchRecorder recorder;
        ASSERT_EQ(RunFetcher(fetcher, recorder, folder.Path(), c.url, "clip.flv", 4), FETCH_DONE);
        EXPECT_EQ(FolderNames(folder.Path()), std::vector<std::string>{fetcher.FileName()});
        EXPECT_TRUE(ReadFile(folder.File(fetcher.FileName())) == c.bytes);
        EXPECT_EQ(c.requests(), 1);
    }
}

// The cap is per server, however its addresses spell it: a page or playlist cannot
// double it by writing the host in capitals or the port out.
TEST(ServerKey, NamesOneServerHoweverItsAddressesSpellIt) {
    for (const char* url : {"http://cdn.example/a.mp4", "HTTP://CDN.Example/b.ts",
                            "http://cdn.EXAMPLE:80/c?d", "http://cdn.example:080/"}) {
        SCOPED_TRACE(url);
        EXPECT_EQ(ServerKeyOf(url), "http://cdn.example:80");
    }
    EXPECT_EQ(ServerKeyOf("https://cdn.example/a"), "https://cdn.example:443");
    EXPECT_EQ(ServerKeyOf("http://cdn.example:8080/a"), "http://cdn.example:8080");
}

TEST_F(SegmentedTest, DownloadsFromOneServerShareItsConnectionCap) {
    // Paced so that both downloads are under way together.
    m_source.PaceEachConnection(8 * 1024 * 1024);
    MediaFetcher first, second;
    first.SetConnectionRamp(false);
    second.SetConnectionRamp(false);
    FetchRecorder firstRecorder, secondRecorder;
    TempDir otherFolder;
    first.SetView(&firstRecorder);
    second.SetView(&secondRecorder);
    first.SetTask(m_folder.Path(), m_source.Url("/clip"), "a.flv", 4, 0);
    second.SetTask(otherFolder.Path(), m_source.Url("/clip"), "b.flv", 5, 0);
    ASSERT_TRUE(first.Start());
    ASSERT_TRUE(second.Start());
    EXPECT_EQ(firstRecorder.WaitForTerminal(30s), FETCH_DONE);
    EXPECT_EQ(secondRecorder.WaitForTerminal(30s), FETCH_DONE);
    first.Join();
    second.Join();
    // Extra connections need one of the server's eight slots; each download may always
    // have one connection, so a download never waits for another to end.
    const std::string server = ServerKeyOf(m_source.Url("/clip"));
    EXPECT_EQ(CServerSlots::Instance().Peak(server), 8);
    EXPECT_EQ(CServerSlots::Instance().InUse(server), 0);
    EXPECT_GT(m_source.PeakConnections(), 2);
    EXPECT_TRUE(ReadFile(m_folder.File("a.mp4")) == ResumableSource::Bytes(kSize, 1));
    EXPECT_TRUE(ReadFile(otherFolder.File("b.mp4")) == ResumableSource::Bytes(kSize, 1));
}

// A file the disk will not take (here past the process's file size limit) fails with
// the reason and keeps its part file, named in what a Start needs, with only bytes that
// are right counted as done; a Start once there is room ends whole and right. With all
// pieces at once, those past the limit may fail before any byte is in: then nothing is
// left at all.
TEST_F(SegmentedTest, AWriteRefusedFailsWithItsReasonAndAStartFinishesLater) {
    struct FileSizeLimit {
        explicit FileSizeLimit(rlim_t bytes) {
            getrlimit(RLIMIT_FSIZE, &saved);
            previous = std::signal(SIGXFSZ, SIG_IGN);  // the write fails with EFBIG instead
            rlimit lowered = saved;
            lowered.rlim_cur = bytes;
            setrlimit(RLIMIT_FSIZE, &lowered);
        }
        ~FileSizeLimit() {
            setrlimit(RLIMIT_FSIZE, &saved);
            std::signal(SIGXFSZ, previous);
        }
        rlimit saved{};
        void (*previous)(int) = SIG_DFL;
    };
    const struct {
        const char* name;
        int connections;
        bool ramp;
        bool keepsBytes;
    } cases[] = {
        {"one connection", 1, true, true},
        // The first connection writes from the start alone for a while.
        {"pieces after a ramp", 8, true, true},
        {"all pieces at once", 8, false, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        TempDir folder;
        FetchResume resume;
        {
            // Inside a piece, so a write is refused part way.
            const FileSizeLimit limit(kSize / 2 + 12345);
            MediaFetcher fetcher;
            fetcher.SetMaxConnections(c.connections);
            fetcher.SetConnectionRamp(c.ramp);
            FetchRecorder recorder;
            ASSERT_EQ(
                RunFetcher(fetcher, recorder, folder.Path(), m_source.Url("/clip"), "clip.flv", 4),
                FETCH_TRANSFER_ERROR);
            EXPECT_EQ(fetcher.FailureText(), "The file is too large for the disk.");
            resume = fetcher.Resume();
        }
        if (!c.keepsBytes && !resume.IsSet()) {
            EXPECT_TRUE(FolderNames(folder.Path()).empty());
        } else {
            ASSERT_TRUE(resume.IsSet());
            EXPECT_EQ(
                FolderNames(folder.Path()),
                std::vector<std::string>{std::filesystem::path(resume.strPartPath).filename()});
        }
        MediaFetcher fetcher;
        fetcher.SetMaxConnections(c.connections);
        fetcher.SetResume(resume);
        FetchRecorder recorder;
        ASSERT_EQ(
            RunFetcher(fetcher, recorder, folder.Path(), m_source.Url("/clip"), "clip.flv", 4),
            FETCH_DONE);
        EXPECT_EQ(FolderNames(folder.Path()), std::vector<std::string>{"clip.mp4"});
        EXPECT_TRUE(ReadFile(folder.File("clip.mp4")) == ResumableSource::Bytes(kSize, 1));
    }
}

}  // namespace
