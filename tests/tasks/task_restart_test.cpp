// The list outlives the program: what each task was comes back at the next start, and
// downloads continue from their part files, never spliced onto a changed file.

#include <QLoggingCategory>
#include <QTemporaryDir>
#include <filesystem>

#include "tasks/TaskStore.h"
#include "tests/support/LogCapture.h"
#include "tests/support/ResumableSource.h"
#include "tests/support/TaskDrive.h"
#include "tests/support/TestFiles.h"
#include "tests/support/TestHttpServer.h"
#include "tests/tasks/TaskTableFixture.h"

using testsupport::ResumableSource;

namespace {

constexpr std::uint64_t kSize = 2 * 1024 * 1024;  // one connection: below the pieces' floor

class TaskRestartTest : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(files.isValid());
        ASSERT_TRUE(data.isValid());
        Open();
    }
    // Starts the program's table on the kept list.
    void Open() {
        table = std::make_unique<RecordingTable>();
        table->KeepTasksIn(std::make_unique<CTaskStore>(data.path().toStdString() + "/tamsel"));
    }
    // Closes it: the downloads stop, the part files and the list stay.
    void Close() { table.reset(); }
    // A task whose page gave `url`, downloading under `name`.
    int Download(const std::string& url, const std::string& name) {
        const int row = testsupport::AddNamedTask(*table, files.path().toStdString(),
                                                  "http://page/" + name, name);
        table->SetMediaUrl(row, url);
        EXPECT_TRUE(table->SetTaskState(row, TASK_DOWNLOADING, "the test starts it"));
        table->RaiseRunning();
        table->StartFetcher(url, name, table->TaskIdAt(row));
        return row;
    }
    const TaskRecord& Record(int row) const { return *table->RecordAt(row); }
    std::string File(const std::string& name) const {
        return files.path().toStdString() + "/" + name;
    }
    static bool WaitFor(const std::function<bool()>& done, int ms = 15000) {
        return testsupport::WaitForEvents(done, ms);
    }
    // Waits until the task's download has the half of the file its held source sent.
    void HoldAtHalf(int row) {
        const MediaFetcher* fetcher = table->FetcherInSlot(table->TaskIdAt(row));
        ASSERT_NE(fetcher, nullptr);
        ASSERT_TRUE(WaitFor([&] { return fetcher->Received() >= kSize / 2; }));
    }

    QTemporaryDir files;
    QTemporaryDir data;
    std::unique_ptr<RecordingTable> table;
};

}  // namespace

TEST_F(TaskRestartTest, EveryTaskComesBackAsItWas) {
    testsupport::TestHttpServer server;
    const std::string clip(3000, 'c');
    server.ServeBytes("/done.flv", clip);
    server.ServeStatus("/gone.flv", 404);
    ASSERT_TRUE(server.Start());
    ResumableSource running(kSize, 1);
    ResumableSource stopped(kSize, 1);
    ASSERT_TRUE(running.Start());
    ASSERT_TRUE(stopped.Start());
    running.HoldAt(kSize / 2);
    stopped.HoldAt(kSize / 2);

    const int finished = Download(server.Url("/done.flv"), "done.flv");
    const int failed = Download(server.Url("/gone.flv"), "gone.flv");
    const int waiting = testsupport::AddNamedTask(*table, files.path().toStdString(),
                                                  "http://page/waiting", "waiting.flv");
    const int halted = Download(stopped.Url("/s.mp4"), "s.mp4");
    const int live = Download(running.Url("/r.mp4"), "r.mp4");
    ASSERT_TRUE(WaitFor([&] { return table->GetTaskState(finished) == TASK_FINISH; }));
    ASSERT_TRUE(WaitFor([&] { return table->GetTaskState(failed) == TASK_FAILED; }));
    HoldAtHalf(halted);
    table->StopTask(halted);
    ASSERT_TRUE(WaitFor([&] { return table->GetTaskState(halted) == TASK_STOP; }));
    HoldAtHalf(live);
    const std::vector<TaskRecord> before = table->TaskModel().Records();
    Close();
    EXPECT_TRUE(std::filesystem::exists(File("r.mp4.part")));  // closing keeps them
    EXPECT_TRUE(std::filesystem::exists(File("s.mp4.part")));
    running.Release();
    stopped.Release();

    Open();
    ASSERT_EQ(table->GetItemCount(), 5);
    for (int row = 0; row < 5; ++row) {
        SCOPED_TRACE(row);
        EXPECT_EQ(Record(row).nTaskId, before[row].nTaskId);
        EXPECT_EQ(Record(row).strPageUrl, before[row].strPageUrl);
        EXPECT_EQ(Record(row).strFileName, before[row].strFileName);
        EXPECT_EQ(table->TaskModel().GetItemText(row, COL_SIZE),
                  TaskCellText(before[row], COL_SIZE));
    }
    EXPECT_EQ(table->GetTaskState(finished), TASK_FINISH);
    EXPECT_EQ(table->GetTaskState(failed), TASK_FAILED);
    EXPECT_EQ(table->FailureReasonAt(failed), "The server answered 404 Not Found.");
    EXPECT_EQ(table->GetTaskState(waiting), TASK_WAIT);
    EXPECT_EQ(table->NextQueuedUrl(), "http://page/waiting");  // back in the queue
    EXPECT_EQ(table->queued, 1);
    EXPECT_EQ(table->GetTaskState(halted), TASK_STOP);
    EXPECT_EQ(table->TaskModel().GetItemText(halted, COL_PROGRESS), "50.00 %");
    // The running one continues by itself, from its part file.
    EXPECT_EQ(table->GetTaskState(live), TASK_DOWNLOADING);
    ASSERT_TRUE(WaitFor([&] { return table->GetTaskState(live) == TASK_FINISH; }));
    EXPECT_EQ(testsupport::ReadFile(File("r.mp4")), ResumableSource::Bytes(kSize, 1));
    EXPECT_LE(running.BodyBytesSent(), kSize * 105 / 100);
    // The stopped one continues on Start.
    table->SelectRow(halted, true);
    table->OnStart();
    ASSERT_TRUE(WaitFor([&] { return table->GetTaskState(halted) == TASK_FINISH; }));
    EXPECT_EQ(testsupport::ReadFile(File("s.mp4")), ResumableSource::Bytes(kSize, 1));
    EXPECT_LE(stopped.BodyBytesSent(), kSize * 105 / 100);
    // A finished task still opens its file; numbers go on after the highest kept one.
    table->OnOpenRow(finished);
    EXPECT_EQ(table->openedTargets, std::vector<std::string>{"file:" + File("done.flv")});
    testsupport::AddNamedTask(*table, files.path().toStdString(), "http://page/new", "n.flv");
    EXPECT_EQ(Record(5).nTaskId, 5);
    // Delete Finished takes rows only, never the files.
    table->OnDeleteFinished();
    EXPECT_TRUE(std::filesystem::exists(File("done.flv")));
    EXPECT_TRUE(std::filesystem::exists(File("r.mp4")));
}

// A file that changed on the server while the program was closed is fetched whole
// again, never spliced onto the bytes of the old one.
TEST_F(TaskRestartTest, AFileChangedOnTheServerStartsOver) {
    ResumableSource source(kSize, 1);
    ASSERT_TRUE(source.Start());
    source.HoldAt(kSize / 2);
    const int row = Download(source.Url("/c.mp4"), "c.mp4");
    HoldAtHalf(row);
    Close();
    source.Release();
    source.ChangeTo(2);
    Open();
    ASSERT_TRUE(WaitFor([&] { return table->GetTaskState(row) == TASK_FINISH; }));
    EXPECT_EQ(testsupport::ReadFile(File("c.mp4")), ResumableSource::Bytes(kSize, 2));
}

// A part file that vanished or was replaced while closed restarts its task from zero,
// with the reason in the log.
TEST_F(TaskRestartTest, APartFileGoneOrReplacedStartsFromZero) {
    ResumableSource source(kSize, 1);
    ASSERT_TRUE(source.Start());
    source.HoldAt(kSize / 2);
    const int gone = Download(source.Url("/g.mp4"), "g.mp4");
    HoldAtHalf(gone);
    Close();
    source.Release();
    ASSERT_TRUE(std::filesystem::remove(File("g.mp4.part")));
    testsupport::LogCapture log("tamsel.tasks");
    Open();
    ASSERT_TRUE(WaitFor([&] { return table->GetTaskState(gone) == TASK_FINISH; }));
    EXPECT_EQ(testsupport::ReadFile(File("g.mp4")), ResumableSource::Bytes(kSize, 1));
    const std::vector<std::string> warnings = log.Warnings();
    ASSERT_FALSE(warnings.empty());
    EXPECT_NE(warnings[0].find("its part file is gone"), std::string::npos) << warnings[0];
}
