/*
 * Drives the task table's user commands against a RecordingTable, which records each question it
 * is asked and answers with whatever `answer` holds at that moment. A test sets `answer` before a
 * command to take the cancel or the confirm branch, then checks the recorded messages, the rows
 * left and their states. Rows are put into a given state with DriveTaskTo rather than by
 * downloading, so none of these tests touches the network.
 */
#include <QFile>

#include "tests/support/TaskDrive.h"
#include "tests/tasks/TaskTableFixture.h"

namespace {
// Compared by exact text, so any change to the wording CanExit uses must be made here as well.
const char* const kExitQuestion =
    "There are tasks running. \n Exit program will stop all tasks. \n Are you sure to exit ?";
}

// An empty table lets every command return without asking; then, with one Wait row selected,
// Start, Stop and Delete Finished each find nothing to act on, so no message appears and the row
// stays in TASK_WAIT.
TEST_F(TaskTableTest, CommandsWithNothingToDoAskNothing) {
    table.OnStart();
    table.OnStop();
    table.OnDelete();
    table.OnDeleteFinished();
    table.OnSelectAll();
    table.OnOpenTarget();
    EXPECT_EQ(table.CanExit(), 1);
    Add("http://c/0");
    table.SelectRow(0, true);
    table.OnStart();  // a Wait row: nothing to restart
    table.OnStop();   // nothing downloading
    table.OnDeleteFinished();
    EXPECT_TRUE(table.messages.empty());
    EXPECT_EQ(table.GetTaskState(0), TASK_WAIT);
}

// Rows 0, 2 and 3 of five are selected; a cancelled Delete keeps all five, and a confirmed one
// asks again and removes all three, leaving tasks 1 and 4 as rows 0 and 1 and only their addresses
// queued.
TEST_F(TaskTableTest, DeleteAsksOnceAndRemovesEverySelectedRow) {
    for (int i = 0; i < 5; ++i) {
        Add("http://del/" + std::to_string(i));
    }
    for (int row : {0, 2, 3}) {
        table.SelectRow(row, true);
    }
    table.answer = IDCANCEL;
    table.OnDelete();
    EXPECT_EQ(table.GetItemCount(), 5);
    table.answer = IDOK;
    table.OnDelete();
    EXPECT_EQ(table.messages, (std::vector<std::string>{"Are you sure to delete task ?",
                                                        "Are you sure to delete task ?"}));
    ASSERT_EQ(table.GetItemCount(), 2);
    EXPECT_EQ(table.FindRowByTaskId(1), 0);
    EXPECT_EQ(table.FindRowByTaskId(4), 1);
    EXPECT_EQ(table.UrlQueue(), (std::vector<std::string>{"http://del/1", "http://del/4"}));
    // A deleted address may come again.
    EXPECT_EQ(Add("http://del/0"), 0);
}

// Finished rows 0 and 2 go although unselected, while the selected failed row 3 stays; rows 1 and
// 3 then move up to rows 0 and 1.
TEST_F(TaskTableTest, DeleteFinishedTakesFinishedRowsWhateverTheSelection) {
    for (int i = 0; i < 4; ++i) {
        Add("http://fin/" + std::to_string(i));
    }
    testsupport::DriveTaskTo(table, 0, TASK_FINISH);
    testsupport::DriveTaskTo(table, 2, TASK_FINISH);
    testsupport::DriveTaskTo(table, 3, TASK_FAILED);
    table.SelectRow(3, true);
    table.OnDeleteFinished();
    EXPECT_EQ(table.messages, std::vector<std::string>{"Are you sure to delete finished task ?"});
    ASSERT_EQ(table.GetItemCount(), 2);
    EXPECT_EQ(Cell(0, COL_SOURCE), "http://fin/1");
    EXPECT_EQ(Cell(1, COL_SOURCE), "http://fin/3");
}

// Row 0 is still DOWNLOADING right after the confirmed Stop, since its stop has not been reported
// yet.
TEST_F(TaskTableTest, StopAsksOnceAndLeavesRowsDownloadingUntilReported) {
    Add("http://stop/0");
    Add("http://stop/1");
    testsupport::DriveTaskTo(table, 0, TASK_DOWNLOADING);
    testsupport::DriveTaskTo(table, 1, TASK_WAIT);
    table.SelectRow(1, true);
    table.OnStop();  // only a Wait row selected
    EXPECT_TRUE(table.messages.empty());
    table.SelectRow(0, true);
    table.answer = IDCANCEL;
    table.OnStop();
    table.answer = IDOK;
    table.OnStop();
    EXPECT_EQ(table.messages.size(), 2u);
    EXPECT_EQ(table.messages.back(), "Are you sure to stop task ?");
    EXPECT_EQ(table.GetTaskState(0), TASK_DOWNLOADING);
}

TEST_F(TaskTableTest, SelectAllSelectsEveryRowAndFocusesTheLast) {
    for (int i = 0; i < 3; ++i) {
        Add("http://all/" + std::to_string(i));
    }
    table.OnSelectAll();
    EXPECT_EQ(table.GetSelectedCount(), 3);
    EXPECT_EQ(table.TaskSelection().currentIndex().row(), 2);
}

// here.flv is made in the task folder and missing.flv is not, so the first row gives "select:"
// with its path and the second "folder:" with the folder.
TEST_F(TaskTableTest, OpenTargetSelectsTheFileOrOpensTheFolder) {
    Add("http://open/0", "here.flv");
    Add("http://open/1", "missing.flv");
    QFile file(folder.filePath(QStringLiteral("here.flv")));
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    file.close();
    const std::string dir = folder.path().toStdString() + "/";

    table.SelectRow(0, true);
    table.OnOpenTarget();
    table.SelectRow(0, false);
    table.SelectRow(1, true);
    table.OnOpenTarget();
    table.SelectRow(0, true);  // two rows: nothing
    table.OnOpenTarget();
    EXPECT_EQ(table.openedTargets,
              (std::vector<std::string>{"select:" + dir + "here.flv", "folder:" + dir}));
}

// LastSelectedRow still gives 1 while only row 0 remains, so it is a remembered index; a new
// selection replaces it.
TEST_F(TaskTableTest, LastSelectedRowOutlivesItsDeletion) {
    Add("http://last/0");
    Add("http://last/1");
    table.SelectRow(1, true);
    EXPECT_EQ(table.LastSelectedRow(), 1);
    table.OnDelete();
    EXPECT_EQ(table.LastSelectedRow(), 1);
    table.SelectRow(0, true);
    EXPECT_EQ(table.LastSelectedRow(), 0);
}

// With only a Wait row CanExit returns 1 without asking; once a row downloads it asks, giving 0 on
// IDCANCEL and 1 on IDOK.
TEST_F(TaskTableTest, ExitAsksTheThreeLineQuestionOnlyWhileDownloading) {
    Add("http://exit/0");
    EXPECT_EQ(table.CanExit(), 1);
    EXPECT_TRUE(table.messages.empty());
    testsupport::DriveTaskTo(table, 0, TASK_DOWNLOADING);
    table.answer = IDCANCEL;
    EXPECT_EQ(table.CanExit(), 0);
    table.answer = IDOK;
    EXPECT_EQ(table.CanExit(), 1);
    EXPECT_EQ(table.messages, (std::vector<std::string>{kExitQuestion, kExitQuestion}));
}

TEST_F(TaskTableTest, NewTaskWithQueuedAddressShowsTheNotice) {
    table.Entry().m_strSaveFolder = folder.path().toStdString();
    table.Entry().m_strRename = "a.flv";
    table.Entry().m_strUrl = "http://new/0";
    table.NewTaskConfirmed();
    table.Entry().m_strUrl = "http://new/0";
    table.NewTaskConfirmed();
    EXPECT_EQ(table.messages, std::vector<std::string>{"The URL address already exists."});
    EXPECT_EQ(table.GetItemCount(), 1);
    EXPECT_EQ(table.queued, 1);  // only the task that was added goes to the resolver
    table.Entry().m_strUrl.clear();
    table.NewTaskConfirmed();
    EXPECT_EQ(table.queued, 1);
}
