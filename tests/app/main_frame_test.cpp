/*
 * Drives a created and shown CMainFrame through its window limits, status panes, menus, close path
 * and layout. Each test gets a fresh frame from the fixture, and message boxes are answered by a
 * handler the test installs and TearDown clears. Tasks are added and driven to TASK_DOWNLOADING
 * through the test-support helpers, so that closing the frame has a running task to ask the exit
 * question about.
 */
#include <gtest/gtest.h>

#include <QAction>
#include <QApplication>
#include <QDeadlineTimer>
#include <QDir>
#include <QFileInfo>
#include <QLabel>
#include <QMenuBar>
#include <QStatusBar>
#include <QTimer>

#include "app/CMainFrame.h"
#include "chrome/CommandIds.h"
#include "chrome/SkinMagic.h"
#include "tasks/TaskMessageSeam.h"
#include "tests/support/TaskDrive.h"
#include "view/CListCtrlEx.h"
#include "view/CQuilletView.h"

using namespace tamsel;

namespace {

// Flattens a menu into its item texts, with "-" for each separator, so one list comparison checks
// both the items and how they are grouped.
QStringList MenuTexts(const QMenu* menu) {
    QStringList texts;
    for (const QAction* action : menu->actions()) {
        texts << (action->isSeparator() ? QStringLiteral("-") : action->text());
    }
    return texts;
}

// Runs the event loop for about `ms` milliseconds in slices of at most 20 ms. Unlike a sleep, this
// lets timers and posted events fire while the test waits, so the frame's one-second timer can
// write its pane.
void Spin(int ms) {
    QDeadlineTimer deadline(ms);
    while (!deadline.hasExpired()) {
        QApplication::processEvents(QEventLoop::AllEvents, 20);
    }
}

class MainFrameTest : public ::testing::Test {
protected:
    // OnCreate must succeed before the frame is shown; ASSERT_TRUE returns from SetUp when it
    // fails.
    void SetUp() override {
        ASSERT_TRUE(frame.OnCreate());
        frame.show();
    }
    // A handler set by a test outlives that test unless it is cleared here. The handler in
    // SpeedTimerKeepsTickingWhileAModalDialogIsOpen captures that test's locals by reference.
    void TearDown() override { SetMessageBoxHandler(nullptr); }
    CMainFrame frame;
};

}  // namespace

TEST_F(MainFrameTest, OpensFixedWidthWithCaptionAndNoMaximise) {
    EXPECT_EQ(frame.windowTitle(), QStringLiteral("Tamsel"));
    EXPECT_EQ(frame.size(), QSize(630, 500));
    EXPECT_EQ(frame.minimumSize(), QSize(630, 300));
    EXPECT_EQ(frame.maximumSize(), QSize(630, 500));
    EXPECT_FALSE(frame.windowFlags() & Qt::WindowMaximizeButtonHint);
    // Dragging a border only changes the height, within its limits.
    frame.resize(900, 200);
    // 900x200 is clamped on both axes: the width goes back to 630 and the height rises to the
    // minimum of 300.
    EXPECT_EQ(frame.size(), QSize(630, 300));
    frame.resize(100, 800);
    // 100x800 gives 630 wide and the maximum height of 500.
    EXPECT_EQ(frame.size(), QSize(630, 500));
}

TEST_F(MainFrameTest, StatusBarShowsSpeedPanes) {
    EXPECT_GE(frame.statusBar()->minimumHeight(), 30);
    EXPECT_EQ(frame.StatusPane(1)->text(), QStringLiteral("Download Speed :"));
    // "0 KB" is the speed text while nothing has arrived recently, which is the case in a fresh
    // frame.
    EXPECT_EQ(frame.StatusPane(2)->text(), QStringLiteral("0 KB"));
    for (int pane : {1, 2}) {
        const QLabel* label = frame.StatusPane(pane);
        EXPECT_GE(label->width(), 110);
        // A label narrower than its size hint would clip its text.
        EXPECT_GE(label->width(), label->sizeHint().width()) << "pane " << pane << " cuts its text";
    }
}

// Under the shipped skin every pane shows its whole text and its whole frame: the last
// one is as wide as "SCRL" and ends inside the bar, whatever it shows now.
TEST_F(MainFrameTest, StatusPanesFitTheirTextsUnderTheSkin) {
    // The skin library is set up and blue.smf, from the folder of QUILLET_PATH, is applied to the
    // frame. processEvents lets the relayout happen before any width is read.
    ASSERT_TRUE(InitSkinMagicLib(qApp));
    ASSERT_TRUE(LoadSkinFile(QFileInfo(QStringLiteral(QUILLET_PATH)).dir().filePath("blue.smf")));
    ASSERT_TRUE(SetWindowSkin(&frame, QStringLiteral("MainFrame")));
    QApplication::processEvents();
    QLabel* lock = frame.StatusPane(3);
    // Pane 3's width is read while blank, then must stay the same once it shows "SCRL". The pane
    // is therefore sized for that text before it ever shows it.
    const int blankWidth = lock->width();
    lock->setText(QStringLiteral("SCRL"));
    QApplication::processEvents();
    EXPECT_EQ(lock->width(), blankWidth);
    for (int pane : {1, 2, 3}) {
        const QLabel* label = frame.StatusPane(pane);
        EXPECT_GE(label->width(), label->sizeHint().width()) << "pane " << pane << " cuts its text";
        // The skin's item frame is drawn 2 pixels around the pane.
        EXPECT_LE(label->geometry().right() + 2, frame.statusBar()->rect().right())
            << "pane " << pane << " loses its right border";
    }
    EXPECT_GE(frame.StatusPane(1)->width(), 110);
    EXPECT_GE(frame.StatusPane(2)->width(), 110);
    // This is reached only when every ASSERT above passed, since a failed ASSERT returns from the
    // test.
    ResetSkin();
}

TEST_F(MainFrameTest, MenusCarryTheirItems) {
    const QList<QAction*> menus = frame.menuBar()->actions();
    ASSERT_EQ(menus.size(), 4);
    // Indexes 0 to 3 are the menus in bar order, each compared with its full item list.
    EXPECT_EQ(MenuTexts(menus[0]->menu()), (QStringList{"&New", "-", "E&xit"}));
    EXPECT_EQ(MenuTexts(menus[1]->menu()),
              (QStringList{"&Select All", "-", "&Delete Selected", "Delete Finished Task", "-",
                           "Open Target Task"}));
    EXPECT_EQ(MenuTexts(menus[2]->menu()), (QStringList{"&Start", "&Stop"}));
    EXPECT_EQ(MenuTexts(menus[3]->menu()), (QStringList{"&About Quillet..."}));
    EXPECT_EQ(menus[0]->menu()->actions()[0]->shortcut(), QKeySequence(Qt::CTRL | Qt::Key_N));
    // A fresh frame has no rows, and Open Target starts disabled.
    EXPECT_FALSE(frame.OpenTargetAction()->isEnabled());
}

TEST_F(MainFrameTest, SpeedTimerKeepsTickingWhileAModalDialogIsOpen) {
    // "stale" can only turn into "0 KB" if the timer writes the pane while the question is open.
    frame.StatusPane(2)->setText(QStringLiteral("stale"));
    // A message box held open for 1.5 s: the one-second timer still writes the pane.
    QString seenDuringDialog;
    SetMessageBoxHandler([&](const std::string&, const std::string&, unsigned) {
        // The handler runs its own event loop for 1.5 s, as a modal box would, so the one-second
        // timer gets at least one tick during the question.
        QEventLoop loop;
        QTimer::singleShot(1500, &loop, &QEventLoop::quit);
        loop.exec();
        seenDuringDialog = frame.StatusPane(2)->text();
        return IDCANCEL;
    });
    testsupport::AddNamedTask(*frame.GetActiveView(), "/nonexistent", "http://a/1", "a.flv");
    testsupport::DriveTaskTo(*frame.GetActiveView(), 0, TASK_DOWNLOADING);
    frame.close();  // asks the exit question, which the handler holds open
    EXPECT_EQ(seenDuringDialog, QStringLiteral("0 KB"));
}

TEST_F(MainFrameTest, RefusedCloseKeepsWindowAndTimers) {
    // Every exit question is refused, so close() must return false and leave the window shown.
    SetMessageBoxHandler([](const std::string&, const std::string&, unsigned) { return IDCANCEL; });
    CQuilletView* view = frame.GetActiveView();
    testsupport::AddNamedTask(*view, "/nonexistent", "http://a/1", "a.flv");
    testsupport::DriveTaskTo(*view, 0, TASK_DOWNLOADING);
    EXPECT_FALSE(frame.close());
    EXPECT_TRUE(frame.isVisible());
    EXPECT_TRUE(frame.TimersRunning());
    // After the refusal the timers still run. Spin(1300) gives the one-second timer time to
    // overwrite "stale".
    frame.StatusPane(2)->setText(QStringLiteral("stale"));
    Spin(1300);
    EXPECT_EQ(frame.StatusPane(2)->text(), QStringLiteral("0 KB"));

    // Accepting the question now closes the window and stops the timers.
    SetMessageBoxHandler([](const std::string&, const std::string&, unsigned) { return IDOK; });
    EXPECT_TRUE(frame.close());
    EXPECT_FALSE(frame.isVisible());
    EXPECT_FALSE(frame.TimersRunning());
}

TEST_F(MainFrameTest, ViewFillsTheClientArea) {
    CQuilletView* view = frame.GetActiveView();
    ASSERT_NE(view->TaskList(), nullptr);
    // The task list fills the view at creation. After the height changes to 350, processEvents
    // lets the resize reach the layout before the second check.
    EXPECT_EQ(view->TaskList()->geometry(), view->rect());
    frame.resize(630, 350);
    QApplication::processEvents();
    EXPECT_EQ(view->TaskList()->geometry(), view->rect());
}
