// A task changes state only by the moves that exist; every move is one log line.

#include <QLoggingCategory>

#include "tests/support/LogCapture.h"
#include "tests/support/TaskDrive.h"
#include "tests/tasks/TaskTableFixture.h"

namespace {

// The moves the program makes, and no others (rows: from; columns: to).
constexpr bool kAllowed[kTaskStateCount][kTaskStateCount] = {
    //            Failed DownLoading Stop  Finish Wait
    /* Failed */ {true, true, false, false, true},
    /* DownLo */ {true, true, true, true, false},
    /* Stop   */ {false, true, true, false, false},
    /* Finish */ {false, false, false, true, false},
    /* Wait   */ {true, true, false, false, true},
};

}  // namespace

TEST_F(TaskTableTest, EveryStateMoveIsAllowedOrRefusedAsTheTableSays) {
    struct DebugOn {
        DebugOn() { QLoggingCategory::setFilterRules(QStringLiteral("tamsel.tasks.debug=true")); }
        ~DebugOn() { QLoggingCategory::setFilterRules({}); }
    } debugOn;
    for (int from = 0; from < kTaskStateCount; ++from) {
        for (int to = 0; to < kTaskStateCount; ++to) {
            const std::string move =
                std::string(kTaskStateTexts[from]) + "\u2192" + kTaskStateTexts[to];
            SCOPED_TRACE(move);
            EXPECT_EQ(IsTaskMoveAllowed(from, to), kAllowed[from][to]);
            ASSERT_EQ(Add("http://moves/" + std::to_string(from) + "/" + std::to_string(to)), 0);
            const int row = table.GetItemCount() - 1;
            ASSERT_TRUE(testsupport::DriveTaskTo(table, row, from));
            const int taskId = table.TaskIdAt(row);
            testsupport::LogCapture log("tamsel.tasks");
            EXPECT_EQ(table.SetTaskState(row, to, "the test asks"), kAllowed[from][to]);
            EXPECT_EQ(table.GetTaskState(row), kAllowed[from][to] ? to : from);
            const std::string line =
                "task " + std::to_string(taskId) + " " + move + " (the test asks)";
            if (from == to) {
                EXPECT_TRUE(log.DebugLines().empty());  // no move, no line
                EXPECT_TRUE(log.Warnings().empty());
            } else if (kAllowed[from][to]) {
                EXPECT_EQ(log.DebugLines(), std::vector<std::string>{line});
                EXPECT_TRUE(log.Warnings().empty());
            } else {
                EXPECT_TRUE(log.DebugLines().empty());
                ASSERT_EQ(log.Warnings().size(), 1u);
                EXPECT_NE(log.Warnings()[0].find("refused " + move), std::string::npos)
                    << log.Warnings()[0];
            }
        }
    }
    // Codes that name no state move nowhere.
    EXPECT_FALSE(IsTaskMoveAllowed(TASK_WAIT, kTaskStateCount));
    EXPECT_FALSE(IsTaskMoveAllowed(-1, TASK_WAIT));
    EXPECT_FALSE(table.SetTaskState(table.GetItemCount(), TASK_WAIT, "no such row"));
}

// A failure the table refuses (a finished task) keeps neither the reason nor the state.
TEST_F(TaskTableTest, AFinishedTaskCannotFailAfterwards) {
    Add("http://moves/finished");
    ASSERT_TRUE(testsupport::DriveTaskTo(table, 0, TASK_FINISH));
    table.endedRows.clear();
    table.FailTask(0, "late failure");
    EXPECT_EQ(table.GetTaskState(0), TASK_FINISH);
    EXPECT_EQ(table.FailureReasonAt(0), "");
    EXPECT_TRUE(table.endedRows.empty());
}
