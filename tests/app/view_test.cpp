/*
 * Tests the task view's context menu and its Open Target command. The fixture creates the frame,
 * adds five tasks driven to the wait, finish, downloading, stop and failed states as rows 0 to 4,
 * and gives media addresses to rows 1 and 2. The tests check the menu's item list, the Open Target
 * item's text and enabling for each selection, and that the main menu's Open Target action follows
 * the state seen when the context menu was last built rather than the current selection.
 */
#include <gtest/gtest.h>

#include <QAction>
#include <QMenu>

#include "app/CMainFrame.h"
#include "chrome/CommandIds.h"
#include "tests/support/TaskDrive.h"
#include "view/CQuilletView.h"

using namespace tamsel;

namespace {

class ViewTest : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(frame.OnCreate());
        view = frame.GetActiveView();
        // The order of this list fixes which state each row gets, and the cases below rely on that
        // order, from row 0 waiting to row 4 failed.
        for (int state : {TASK_WAIT, TASK_FINISH, TASK_DOWNLOADING, TASK_STOP, TASK_FAILED}) {
            const int row = testsupport::AddNamedTask(*view, "/nonexistent",
                                                      "http://a/" + std::to_string(state), "a.flv");
            testsupport::DriveTaskTo(*view, row, state);
        }
        // Only the finished and downloading rows get a media address, which is what turns their
        // item into Open Target Task.
        view->SetMediaUrl(1, "http://media/1.flv");
        view->SetMediaUrl(2, "http://media/2.flv");
    }

    // The text and enabling of the Open Target item for the current selection.
    std::pair<QString, bool> OpenTargetItem() {
        // Each call builds a new menu owned here; building it is also what records the state that
        // OnUpdateOpenTarget reads later.
        std::unique_ptr<QMenu> menu(view->BuildContextMenu());
        for (QAction* action : menu->actions()) {
            // The item is found by its command id, since its text changes with the selection.
            if (action->data().toInt() == ID_OPEN_TARGET) {
                return {action->text(), action->isEnabled()};
            }
        }
        // With no such item this returns empty text and false, so both expectations of a case
        // fail.
        return {};
    }

    // Clearing first makes the selection exactly the listed rows; an empty list leaves nothing
    // selected.
    void SelectOnly(std::initializer_list<int> rows) {
        view->TaskSelection().clearSelection();
        for (int row : rows) {
            view->SelectRow(row, true);
        }
    }

    CMainFrame frame;
    CQuilletView* view = nullptr;
};

}  // namespace

TEST_F(ViewTest, ContextMenuListsTheCommands) {
    std::unique_ptr<QMenu> menu(view->BuildContextMenu());
    QStringList texts;
    for (const QAction* action : menu->actions()) {
        // Separators are kept as "-" so the comparison checks the menu's layout as well as its
        // texts.
        texts << (action->isSeparator() ? QStringLiteral("-") : action->text());
    }
    EXPECT_EQ(texts,
              (QStringList{"New", "-", "Start", "Stop", "-", "Delete", "Delete Finished Task", "-",
                           "Select All", "-", "Open Target Folder"}));
}

TEST_F(ViewTest, OpenTargetItemFollowsTheSelection) {
    const QString folder = QStringLiteral("Open Target Folder");
    const QString task = QStringLiteral("Open Target Task");
    struct Case {
        std::initializer_list<int> rows;
        QString text;
        bool enabled;
    };
    const Case cases[] = {
        {{}, folder, false},     {{0}, folder, true},  // Wait
        {{1}, task, true},                             // Finish with a media address
        {{2}, task, true},                             // DownLoading with a media address
        {{3}, folder, true},                           // Stop
        {{4}, folder, true},                           // Failed
        {{0, 1}, folder, false},
    };
    for (const Case& c : cases) {
        SelectOnly(c.rows);
        const auto [text, enabled] = OpenTargetItem();
        EXPECT_EQ(text, c.text) << "rows " << c.rows.size();
        EXPECT_EQ(enabled, c.enabled) << "rows " << c.rows.size();
    }
}

TEST_F(ViewTest, MainMenuOpenTargetFollowsTheLastContextMenu) {
    QAction* item = frame.OpenTargetAction();
    SelectOnly({1});
    // No context menu has been built yet, so row 1's enabling has not been recorded.
    view->OnUpdateOpenTarget(item);
    EXPECT_FALSE(item->isEnabled());  // the context menu has not opened yet
    OpenTargetItem();
    view->OnUpdateOpenTarget(item);
    EXPECT_TRUE(item->isEnabled());
    // Two rows would disable the item, but only once a context menu is built again.
    SelectOnly({0, 1});
    view->OnUpdateOpenTarget(item);
    EXPECT_TRUE(item->isEnabled());  // still the state of the last opening
    OpenTargetItem();
    view->OnUpdateOpenTarget(item);
    EXPECT_FALSE(item->isEnabled());
}
