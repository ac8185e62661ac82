#include <atomic>
#include <filesystem>

#include <QTemporaryDir>

#include "download/FileNaming.h"
#include "download/SpeedText.h"
#include "tests/support/ScopedEnv.h"
#include "tests/support/TaskDrive.h"
#include "tests/support/TestFiles.h"
#include "tests/support/TestHttpServer.h"
#include "tests/tasks/TaskTableFixture.h"

using namespace std::chrono_literals;
using testsupport::MakeTestBytes;
using testsupport::TestHttpServer;

namespace {

// The routes every test shares are registered in SetUp, before Start, as TestHttpServer asks.
class TaskReportsTest : public TaskTableTest {
protected:
    void SetUp() override {
        server.ServeBytes("/clip.flv", clip);
        server.ServeChunked("/chunked.flv", clip, 1000);
        server.ServeStatus("/missing.flv", 404);
        // 400000 bytes at 2000 every 20 ms is 200 chunks, about 4 s: long enough for a test to
        // Stop or Delete the task midway.
        server.ServeSlow("/slow.flv", 400000, 2000, 20ms);
        std::string playlist = "#EXTM3U\n";
        // Every segment but the last is paced at 4000 bytes per 20 ms, so 40000 bytes take about
        // 0.2 s; the last goes through ServeLastSegment so it can be held.
        for (int i = 0; i < kSegments; ++i) {
            const std::string name = "/hls/" + std::to_string(i) + ".ts";
            if (i == kSegments - 1) {
                ServeLastSegment(name);
            } else {
                server.ServeSlow(name, kSegmentSize, 4000, 20ms);
            }
            // Each entry claims 2 seconds; the closing ENDLIST marks the playlist as complete
            // rather than live.
            playlist += "#EXTINF:2,\n" + name + "\n";
        }
        server.ServeBytes("/hls/index.m3u8", playlist + "#EXT-X-ENDLIST\n");
        // A fatal failure in SetUp skips the test body, so no test runs without a bound port.
        ASSERT_TRUE(server.Start());
    }
    // A task whose media address was handed off: DownLoading, fetcher started.
    int Download(const std::string& page, const std::string& path, const std::string& name,
                 bool stream = false) {
        Add(page, name);
        // Add appends, so the new task is the last row.
        const int row = table.GetItemCount() - 1;
        table.SetMediaUrl(row, server.Url(path));
        testsupport::DriveTaskTo(table, row, TASK_DOWNLOADING);
        // The running count is raised by hand here, so Running() can be checked to fall back to 0
        // when the fetcher ends.
        table.RaiseRunning();
        // The task id from the row's item data is the id the fetcher's reports carry back, which
        // ties them to this row.
        table.StartFetcher(server.Url(path), name, table.TaskModel().GetItemData(row), stream);
        return row;
    }
    std::string FileIn(const std::string& name) const {
        return folder.path().toStdString() + "/" + name;
    }
    // The stream's last segment waits while `lastSegmentHeld`, so a Stop always comes
    // before the stream's end.
    void ServeLastSegment(const std::string& path) {
        // The body is built once and captured by value, so every request for the segment gets the
        // same bytes.
        const std::string body = TestHttpServer::SlowBody(kSegmentSize);
        server.Get(path, [this, body](const httplib::Request&, httplib::Response& response) {
            // Polls every 10 ms while the flag is set; when the server starts stopping the handler
            // returns without content, so a held segment does not keep the server from shutting
            // down.
            while (lastSegmentHeld.load()) {
                if (!server.SleepUnlessStopping(10ms)) {
                    return;
                }
            }
            response.set_content(body, "video/mp2t");
        });
    }

    static constexpr int kSegments = 10;
    static constexpr std::size_t kSegmentSize = 40000;  // 0.2 s each at the pace above
    // 200000 pseudo-random bytes with seed 1; 200000 / 1024 is about 195.3, which the size column
    // shows as "195 KB".
    const std::string clip = MakeTestBytes(200000);
    // A test sets this before starting a stream so its last segment waits, and clears it to let
    // the stream finish.
    std::atomic<bool> lastSegmentHeld{false};
    // Declared last, so it is destroyed first among these members: its handlers, which read
    // lastSegmentHeld through `this`, are stopped before that flag goes.
    TestHttpServer server;
};

}  // namespace

// The clip comes with Content-Length, so progress reaches "100.00 %"; on finishing, the fetcher
// leaves slot 0, the first task's, and the running count returns to 0.
TEST_F(TaskReportsTest, FinishedDownloadShowsSizeAndReleasesItsSlot) {
    const int row = Download("http://page/a", "/clip.flv", "a.flv");
    ASSERT_TRUE(WaitFor([&] { return table.GetTaskState(row) == TASK_FINISH; }));
    EXPECT_EQ(Cell(row, COL_SIZE), "195 KB");
    EXPECT_EQ(Cell(row, COL_PROGRESS), "100.00 %");
    EXPECT_EQ(table.FetcherInSlot(0), nullptr);
    EXPECT_EQ(table.Running(), 0);
    EXPECT_EQ(testsupport::ReadFile(FileIn("a.flv")), clip);
}

// A name the user typed without a video extension takes the media's, as generated names
// do; one that names its container keeps it whatever the media is.
TEST_F(TaskReportsTest, TheUsersNameTakesTheMediasExtensionUnlessItNamesOne) {
    server.ServeBytes("/v.mp4", clip, "video/mp4");
    server.ServeBytes("/get", clip, "video/webm");
    server.ServeBytes("/blob", clip, "application/octet-stream");
    // Each case gives the name typed, the path served, the name shown before any download and the
    // name the file ends with; the octet-stream body says nothing of its container, so .flv stays,
    // and "a.flv.txt" ends in no video extension, so it gets one added just as "Clip" does.
    const struct {
        const char* typed;
        const char* path;
        const char* shownFirst;
        const char* stored;
    } cases[] = {
        {"Clip", "/v.mp4", "Clip.flv", "Clip.mp4"},
        {"Clip", "/get", "Clip.flv", "Clip.webm"},
        {"Clip", "/blob", "Clip.flv", "Clip.flv"},
        {"Own.flv", "/v.mp4", "Own.flv", "Own.flv"},
        {"Own.WEBM", "/v.mp4", "Own.WEBM", "Own.WEBM"},
        {"a.flv.txt", "/v.mp4", "a.flv.txt.flv", "a.flv.txt.mp4"},
    };
    int n = 0;
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.typed) + " " + c.path);
        // A folder each, so one case's file never takes another's name.
        const std::string sub = folder.path().toStdString() + "/" + std::to_string(n);
        std::filesystem::create_directory(sub);
        // n++ here also gives each case its own page address, since a repeated address would be
        // refused as already queued.
        table.Entry().m_strUrl = "http://page/own" + std::to_string(n++);
        table.Entry().m_strRename = c.typed;
        table.Entry().m_strSaveFolder = sub;
        // AddTask gives 0 in every case although the rows add up, so its result is a status, not
        // the row; the row is read from the count.
        ASSERT_EQ(table.AddTask(), 0);
        const int row = table.GetItemCount() - 1;
        EXPECT_EQ(Cell(row, COL_FILE_NAME), c.shownFirst);
        table.SetMediaUrl(row, server.Url(c.path));
        testsupport::DriveTaskTo(table, row, TASK_DOWNLOADING);
        table.RaiseRunning();
        // The fetcher starts with the name shown now; the name with the media's extension appears
        // in COL_FILE_NAME only once the download finishes.
        table.StartFetcher(server.Url(c.path), Cell(row, COL_FILE_NAME), table.TaskIdAt(row));
        ASSERT_TRUE(WaitFor([&] { return table.GetTaskState(row) == TASK_FINISH; }));
        EXPECT_EQ(Cell(row, COL_FILE_NAME), c.stored);
        EXPECT_TRUE(testsupport::ReadFile(sub + "/" + c.stored) == clip);
    }
}

// /chunked.flv sends no Content-Length, so the progress cell shows the amount received without
// '%', while the size cell still ends at "195 KB" once all 200000 bytes are in.
TEST_F(TaskReportsTest, UnknownLengthShowsTheAmountNotAPercentage) {
    const int row = Download("http://page/c", "/chunked.flv", "c.flv");
    ASSERT_TRUE(WaitFor([&] { return table.GetTaskState(row) == TASK_FINISH; }));
    const std::string progress = Cell(row, COL_PROGRESS);
    EXPECT_EQ(progress.find('%'), std::string::npos) << progress;
    EXPECT_EQ(Cell(row, COL_SIZE), "195 KB");
    EXPECT_EQ(testsupport::ReadFile(FileIn("c.flv")), clip);
}

// The 404 fails the task: progress reads "0%", without the space in the "0 %" a run starts with,
// neither the file nor its part file is left, and the fetcher stays in its slot although the
// running count drops to 0.
TEST_F(TaskReportsTest, FailureMarksTheRowAndKeepsTheFetcher) {
    const int row = Download("http://page/m", "/missing.flv", "m.flv");
    ASSERT_TRUE(WaitFor([&] { return table.GetTaskState(row) == TASK_FAILED; }));
    EXPECT_EQ(Cell(row, COL_PROGRESS), "0%");
    EXPECT_NE(table.FetcherInSlot(0), nullptr);
    EXPECT_EQ(table.Running(), 0);
    EXPECT_FALSE(std::filesystem::exists(FileIn("m.flv")));
    EXPECT_FALSE(std::filesystem::exists(FileIn("m.flv.part")));
    // Start retries a failed download; once the server has the file, it finishes.
    server.ServeBytes("/later.flv", clip);
    // Pointing the row at a served address before OnStart is what lets the retry finish; OnStart
    // clears the old reason and sets DOWNLOADING at once, before any data arrives.
    table.SetMediaUrl(row, server.Url("/later.flv"));
    table.SelectRow(row, true);
    table.OnStart();
    EXPECT_EQ(table.GetTaskState(row), TASK_DOWNLOADING);
    EXPECT_EQ(table.TaskModel().GetItemReason(row), "");
    ASSERT_TRUE(WaitFor([&] { return table.GetTaskState(row) == TASK_FINISH; }));
    EXPECT_EQ(testsupport::ReadFile(FileIn("m.flv")), clip);
}

// Every failure keeps its reason in the row's tooltip, in the user's words.
TEST_F(TaskReportsTest, EachFailureShowsItsReasonInTheTooltip) {
    // Announces 100000 bytes but sends 30000 and drops the connection; 30000 / 1024 is about 29.3,
    // hence "29 KB" in the reason.
    server.ServeTruncated("/short.flv", 100000, std::string(30000, 'x'));
    const std::string refused = "http://127.0.0.1:1/v.flv";
    const struct {
        std::string url;
        std::string reason;
    } cases[] = {
        {server.Url("/missing.flv"), "The server answered 404 Not Found."},
        {server.Url("/short.flv"), "The connection was lost after 29 KB."},
        {refused, "The server could not be reached."},
        {"http://nothing.invalid/v.flv", "The server's name could not be found."},
    };
    int n = 0;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.url);
        Add("http://page/f" + std::to_string(n), "f" + std::to_string(n) + ".flv");
        const int row = table.GetItemCount() - 1;
        const int taskId = table.TaskModel().GetItemData(row);
        table.SetMediaUrl(row, c.url);
        testsupport::DriveTaskTo(table, row, TASK_DOWNLOADING);
        table.RaiseRunning();
        table.StartFetcher(c.url, "f" + std::to_string(n++) + ".flv", taskId);
        ASSERT_TRUE(WaitFor([&] { return table.GetTaskState(row) == TASK_FAILED; }));
        // The reason must be the tooltip of every column, not of a single one.
        for (int column = 0; column < kTaskColumnCount; ++column) {
            EXPECT_EQ(table.TaskModel()
                          .data(table.TaskModel().index(row, column), Qt::ToolTipRole)
                          .toString()
                          .toStdString(),
                      c.reason);
        }
        EXPECT_EQ(Cell(row, COL_STATE), "");  // no column of its own
    }
    // The resolver's failures and any later ones go the same way.
    table.FailTask(0, "The page has no video.");
    EXPECT_EQ(table.TaskModel().GetItemReason(0), "The page has no video.");
    EXPECT_EQ(table.GetTaskState(0), TASK_FAILED);
    // Driving the row back to WAIT clears its reason, so an old failure does not show on the next
    // run.
    testsupport::DriveTaskTo(table, 0, TASK_WAIT);
    EXPECT_EQ(table.TaskModel().GetItemReason(0), "");
}

// The slow server offers no validator: the kept bytes cannot be trusted, so the download
// starts over in its own part file.
TEST_F(TaskReportsTest, StoppedTaskWithoutValidatorRestartsFromByteZero) {
    const int row = Download("http://page/s", "/slow.flv", "s.flv");
    // Waiting for progress means some bytes are in the part file before Stop.
    ASSERT_TRUE(WaitFor([&] { return Cell(row, COL_PROGRESS) != "0 %"; }));
    EXPECT_NE(table.GetSpeedText(), "0 KB");
    // StopTask only asks the fetcher to stop; the row turns STOP once the fetcher reports, hence
    // the wait.
    table.StopTask(row);
    ASSERT_TRUE(WaitFor([&] { return table.GetTaskState(row) == TASK_STOP; }));
    EXPECT_FALSE(std::filesystem::exists(FileIn("s.flv")));
    EXPECT_TRUE(std::filesystem::exists(FileIn("s.flv.part")));  // Stop keeps what came
    EXPECT_EQ(table.Running(), 0);
    // The speed falls back to "0 KB" once nothing runs.
    EXPECT_EQ(table.GetSpeedText(), "0 KB");

    table.SelectRow(row, true);
    table.OnStart();
    EXPECT_EQ(table.GetTaskState(row), TASK_DOWNLOADING);
    // Progress back at "0 %" right after Start shows the kept bytes are not counted: the download
    // begins again from byte zero.
    EXPECT_EQ(Cell(row, COL_PROGRESS), "0 %");
    EXPECT_EQ(table.Running(), 1);
    // 15 s leaves room for the roughly 4 s the slow body takes from its start.
    ASSERT_TRUE(WaitFor([&] { return table.GetTaskState(row) == TASK_FINISH; }, 15000));
    // The whole file equals SlowBody(400000), so nothing from the stopped run was spliced in.
    EXPECT_EQ(testsupport::ReadFile(FileIn("s.flv")), TestHttpServer::SlowBody(400000));
    EXPECT_FALSE(std::filesystem::exists(FileIn("s.flv.part")));
    EXPECT_EQ(table.Running(), 0);
}

// StopTask is followed at once by DriveTaskTo STOP and OnStart, so a new fetcher starts while the
// old one's stop report is still pending; that late report must not end the new run, which the row
// proves by still reaching FINISH with all 400000 bytes and Running back at 0.
TEST_F(TaskReportsTest, LateReportOfAReplacedFetcherLeavesTheNewRunAlone) {
    const int row = Download("http://page/r", "/slow.flv", "r.flv");
    ASSERT_TRUE(WaitFor([&] { return Cell(row, COL_PROGRESS) != "0 %"; }));
    // Stop and restart before the stop report is handled.
    table.StopTask(row);
    table.SelectRow(row, true);
    testsupport::DriveTaskTo(table, row, TASK_STOP);
    table.OnStart();
    // The replaced run gave its place back; the new run holds one.
    EXPECT_EQ(table.Running(), 1);
    ASSERT_TRUE(WaitFor([&] { return table.GetTaskState(row) != TASK_DOWNLOADING; }, 15000));
    EXPECT_EQ(table.GetTaskState(row), TASK_FINISH);
    EXPECT_EQ(table.Running(), 0);
    EXPECT_EQ(testsupport::ReadFile(FileIn("r.flv")).size(), 400000u);
}

TEST_F(TaskReportsTest, DeleteDuringDownloadRemovesRowAndPartialFile) {
    const int row = Download("http://page/d", "/slow.flv", "d.flv");
    ASSERT_TRUE(WaitFor([&] { return Cell(row, COL_PROGRESS) != "0 %"; }));
    table.SelectRow(row, true);
    table.OnDelete();
    EXPECT_EQ(table.GetItemCount(), 0);
    // The fetcher went with its row, and its part file with it.
    EXPECT_EQ(table.FetcherInSlot(0), nullptr);
    // One pass of the event loop lets any work OnDelete left pending run before the files are
    // checked.
    QCoreApplication::processEvents();
    EXPECT_FALSE(std::filesystem::exists(FileIn("d.flv")));
    EXPECT_FALSE(std::filesystem::exists(FileIn("d.flv.part")));
    EXPECT_EQ(table.Running(), 0);
}

// The table takes the name, size, note, reason and part file record from the report
// itself, whatever the fetcher holds by the time it is handled.
TEST_F(TaskReportsTest, TheRowAndTheKeptListTakeWhatTheReportCarries) {
    const int row = Download("http://page/v", "/slow.flv", "v.flv");
    ASSERT_TRUE(WaitFor([&] { return Cell(row, COL_PROGRESS) != "0 %"; }));
    const int taskId = table.TaskIdAt(row);
    const MediaFetcher* fetcher = table.FetcherInSlot(taskId);
    ASSERT_NE(fetcher, nullptr);
    // A hand-made report aimed at the live fetcher: reportId is the task id and fetcherSerial
    // matches that fetcher, so the table treats it as current.
    FetchReport report;
    report.reportId = taskId;
    report.fetcherSerial = fetcher->Serial();
    // 5 MB announced and 1 MB received, so the percentage shown is a fifth.
    report.nLength = 5 * 1024 * 1024;
    report.nReceived = 1024 * 1024;

    // A stream of estimated length reports data only: its row takes the name from it.
    report.code = FETCH_DATA;
    report.strFileName = "named by a data report.mp4";
    table.OnFetchProgress(report);
    EXPECT_EQ(Cell(row, COL_FILE_NAME), "named by a data report.mp4");

    report.strFileName = "named by the report.mp4";
    report.code = FETCH_LENGTH;
    table.OnFetchProgress(report);
    EXPECT_EQ(Cell(row, COL_FILE_NAME), "named by the report.mp4");
    EXPECT_EQ(Cell(row, COL_SIZE), FormatSize(report.nLength));

    report.code = FETCH_RETRYING;
    report.strRetryNote = "Retrying (1 of 5) \u2026 as the report says.";
    table.OnFetchProgress(report);
    EXPECT_EQ(table.TaskModel().GetItemReason(row), report.strRetryNote);
    EXPECT_EQ(Cell(row, COL_PROGRESS), FormatPercent(report.nReceived, report.nLength));

    FetchResume resume;
    resume.strMediaUrl = server.Url("/slow.flv");
    resume.strPartPath = FileIn("named by the report.mp4.part");
    resume.strFileName = "named by the report.mp4";
    resume.nLength = report.nLength;
    // Two done ranges, 0 to 512 KB and 2 MB to 3 MB, stand for a partly written part file; the
    // table must keep the record exactly as given.
    resume.doneRanges = {{0, 512 * 1024}, {2 * 1024 * 1024, 3 * 1024 * 1024}};
    report.code = FETCH_DATA;
    report.resume = resume;
    table.OnFetchProgress(report);
    EXPECT_EQ(table.SnapshotTasks().records[row].resume, resume);

    // A failure report sets FAILED, takes its reason from strFailure, keeps the last resume record
    // and gives the running place back.
    report.code = FETCH_CONNECT_ERROR;
    report.strFailure = "The reason the report gives.";
    table.OnFetchProgress(report);
    EXPECT_EQ(table.GetTaskState(row), TASK_FAILED);
    EXPECT_EQ(table.TaskModel().GetItemReason(row), "The reason the report gives.");
    EXPECT_EQ(table.SnapshotTasks().records[row].resume, resume);
    EXPECT_EQ(table.Running(), 0);
}

TEST_F(TaskReportsTest, ReportsForUnknownTasksAreIgnored) {
    Add("http://page/u");
    // Builds a DONE report with serial 1 for the given task id; ids -1, 0 with no fetcher and 999
    // past the table must each be dropped, leaving the Wait row as it was and no speed shown.
    const auto doneOf = [](int reportId) {
        FetchReport report;
        report.code = FETCH_DONE;
        report.reportId = reportId;
        report.fetcherSerial = 1;
        return report;
    };
    table.OnFetchProgress(doneOf(-1));
    table.OnFetchProgress(doneOf(0));    // empty slot
    table.OnFetchProgress(doneOf(999));  // beyond the table
    EXPECT_EQ(table.GetTaskState(0), TASK_WAIT);
    EXPECT_EQ(table.GetSpeedText(), "0 KB");
}

// A stream stopped after some segments keeps them in its part file: Start continues
// from the next one, Delete takes the part file with the task.
TEST_F(TaskReportsTest, StoppedStreamContinuesOnStartAndLeavesNothingOnDelete) {
    const auto stopOnceASegmentIsWritten = [&](int row) {
        // A percentage shows once a whole segment is in: the share of segments written.
        ASSERT_TRUE(WaitFor([&] {
            const std::string progress = Cell(row, COL_PROGRESS);
            // A percentage other than "0 %" means at least one whole segment is written; a cell
            // without '%' would be a plain amount.
            return progress != "0 %" && progress.find('%') != std::string::npos;
        }));
        table.StopTask(row);
        ASSERT_TRUE(WaitFor([&] { return table.GetTaskState(row) == TASK_STOP; }));
        // The name carries the row number, as s0 and s1 are added as rows 0 and 1, and the stream
        // has turned the given .flv into .ts.
        EXPECT_EQ(Cell(row, COL_FILE_NAME), "s" + std::to_string(row) + ".ts");
        EXPECT_NE(Cell(row, COL_PROGRESS), "100.00 %");
    };
    std::string all;
    for (int i = 0; i < kSegments; ++i) {
        all += TestHttpServer::SlowBody(kSegmentSize);
    }

    // Holding the last segment makes sure Stop lands before the stream can end.
    lastSegmentHeld.store(true);
    const int kept = Download("http://page/s0", "/hls/index.m3u8", "s0.flv", true);
    stopOnceASegmentIsWritten(kept);
    EXPECT_TRUE(std::filesystem::exists(FileIn("s0.ts.part")));
    lastSegmentHeld.store(false);
    table.SelectRow(kept, true);
    table.OnStart();
    ASSERT_TRUE(WaitFor([&] { return table.GetTaskState(kept) == TASK_FINISH; }, 15000));
    // The finished file is all ten segments in order, and segment 0 was fetched once, so the
    // restarted run went on after the segments kept in the part file.
    EXPECT_EQ(testsupport::ReadFile(FileIn("s0.ts")), all);
    EXPECT_EQ(server.Hits("/hls/0.ts"), 1);  // written before the Stop: not fetched again
    EXPECT_EQ(Cell(kept, COL_SIZE), FormatSize(all.size()));

    lastSegmentHeld.store(true);
    const int deleted = Download("http://page/s1", "/hls/index.m3u8", "s1.flv", true);
    stopOnceASegmentIsWritten(deleted);
    EXPECT_TRUE(std::filesystem::exists(FileIn("s1.ts.part")));
    // Clears row 0, still selected from the earlier Start, so OnDelete removes only the stream
    // row.
    table.TaskSelection().clearSelection();
    table.SelectRow(deleted, true);
    table.OnDelete();
    EXPECT_FALSE(std::filesystem::exists(FileIn("s1.ts.part")));
    EXPECT_FALSE(std::filesystem::exists(FileIn("s1.ts")));
    EXPECT_EQ(table.Running(), 0);
}

// While a transient failure waits to be tried again the row keeps downloading, and its
// tooltip says which try comes and why.
TEST_F(TaskReportsTest, ARetryShowsInTheRowsTooltip) {
    // A 60 s pause keeps the second try from happening during the test, so exactly one request
    // reaches the server.
    table.SetFetchRetryPause(60s);  // the first pause outlasts the test
    server.ServeStatus("/busy.flv", 503);
    const int row = Download("http://page/r", "/busy.flv", "r.flv");
    // A non-empty reason while the row is still DOWNLOADING is the retry note, not a failure.
    ASSERT_TRUE(WaitFor([&] { return !table.TaskModel().GetItemReason(row).empty(); }));
    EXPECT_EQ(table.GetTaskState(row), TASK_DOWNLOADING);
    const QString tooltip = table.TaskModel()
                                .data(table.TaskModel().index(row, COL_FILE_NAME), Qt::ToolTipRole)
                                .toString();
    EXPECT_TRUE(tooltip.startsWith(QStringLiteral("Retrying (1 of 5) \u2026 ")))
        << tooltip.toStdString();
    EXPECT_EQ(server.Hits("/busy.flv"), 1);
}

// The default folder, deleted while the program runs, is made again for the next task;
// a folder the user chose is not, and its task says why.
TEST_F(TaskReportsTest, TheDefaultFolderIsMadeAgainAChosenOneIsNot) {
    QTemporaryDir home;
    // HOME and XDG_CONFIG_HOME point into a temporary directory so GetDefaultFolder resolves under
    // it; ScopedEnv puts them back when it goes out of scope.
    const testsupport::ScopedEnv homeVariable("HOME", home.path().toStdString());
    const testsupport::ScopedEnv config("XDG_CONFIG_HOME", home.path().toStdString() + "/.config");
    const std::string defaultFolder = GetDefaultFolder();
    ASSERT_EQ(defaultFolder, home.path().toStdString() + "/Documents/Vorrel");
    // Removing Documents takes the default folder and its parent with it, so the first case must
    // make both again.
    std::filesystem::remove_all(home.path().toStdString() + "/Documents");
    // A folder under the test folder that is never created.
    const std::string chosen = FileIn("chosen");

    // The chosen folder's reason quotes its path with a trailing slash, and its task ends FAILED
    // while the default folder's finishes.
    const struct {
        std::string folder;
        int state;
        std::string reason;
    } cases[] = {
        {defaultFolder, TASK_FINISH, ""},
        {chosen, TASK_FAILED, "The folder " + chosen + "/ does not exist."},
    };
    int n = 0;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.folder);
        const std::string page = "http://page/d" + std::to_string(n++);
        const int row = testsupport::AddNamedTask(table, c.folder, page, "d.flv");
        ASSERT_GE(row, 0);
        table.SetMediaUrl(row, server.Url("/clip.flv"));
        testsupport::DriveTaskTo(table, row, TASK_DOWNLOADING);
        table.RaiseRunning();
        table.StartFetcher(server.Url("/clip.flv"), "d.flv", table.TaskModel().GetItemData(row));
        ASSERT_TRUE(WaitFor([&] { return table.GetTaskState(row) != TASK_DOWNLOADING; }));
        EXPECT_EQ(table.GetTaskState(row), c.state);
        EXPECT_EQ(table.TaskModel().GetItemReason(row), c.reason);
    }
    EXPECT_EQ(testsupport::ReadFile(defaultFolder + "/d.flv"), clip);
    EXPECT_FALSE(std::filesystem::exists(chosen));
    table.ShutdownWorkers();  // before the environment is put back
}
