// What a desktop user reaches for: keys and double-clicks on the list, links dropped
// on the window, and a word when nothing on the desktop can open a place.
#include <gtest/gtest.h>
#include "tests/support/TaskDrive.h"

#include <QApplication>
#include <QDropEvent>
#include <QFile>
#include <QLineEdit>
#include <QMenu>
#include <QMimeData>
#include <QPushButton>
#include <QTemporaryDir>
#include <QTest>
#include <QTimer>
#include <QUrl>

#include "app/CMainFrame.h"
#include "chrome/CommandIds.h"
#include "dialogs/CNewTaskDlg.h"
#include "service/ServiceContract.h"
#include "tasks/TaskMessageSeam.h"
#include "tests/support/QtTestEnv.h"
#include "view/CListCtrlEx.h"
#include "view/CQuilletView.h"

using namespace tamsel;

namespace {

// Each test gets a fresh scratch folder and a created, shown main frame. Two outside effects are
// captured. Message boxes are recorded as "caption: text" and answered with `answer`. URL opens
// are recorded and reported as succeeding or failing according to `openerWorks`.
class ReachTest : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(folder.isValid());
        ASSERT_TRUE(frame.OnCreate());
        frame.show();
        // The view is read only after OnCreate succeeded, and every helper below dereferences it.
        view = frame.GetActiveView();
        SetMessageBoxHandler([this](const std::string& text, const std::string& caption, unsigned) {
            messages.push_back(caption + ": " + text);
            return answer;
        });
        // The static opener is saved so TearDown can put it back. The replacement captures `this`,
        // so leaving it installed after the fixture is gone would call into a destroyed object.
        savedOpener = CQuilletView::s_urlOpener;
        CQuilletView::s_urlOpener = [this](const QUrl& url) {
            opened.push_back(url);
            return openerWorks;
        };
    }
    void TearDown() override {
        CQuilletView::s_urlOpener = savedOpener;
        // Passing nullptr likewise drops the handler lambda that captures this fixture.
        SetMessageBoxHandler(nullptr);
    }

    // Rows in the given states, each named <row>.flv in the scratch folder.
    void AddRows(std::initializer_list<int> states) {
        for (int state : states) {
            // The row index is the count before adding, so the first state becomes row 0 with the
            // name 0.flv, the second row 1 with 1.flv, and so on.
            const int row = view->GetItemCount();
            view->Entry().m_strUrl = "http://127.0.0.1:1/" + std::to_string(row);
            view->Entry().m_strRename = std::to_string(row) + ".flv";
            view->Entry().m_strSaveFolder = folder.path().toStdString();
            ASSERT_EQ(view->AddTask(), 0);
            // A failed ASSERT in this void helper returns from AddRows only, so the calling test
            // keeps running with fewer rows.
            testsupport::DriveTaskTo(*view, row, state);
        }
    }
    // This follows the naming AddRows uses, so PathOf(1) is "<folder>/1.flv".
    std::string PathOf(int row) const {
        return folder.path().toStdString() + "/" + std::to_string(row) + ".flv";
    }
    void CreateFile(int row) const {
        // Opening for writing creates an empty file, and QFile closes it when it leaves scope. Its
        // existence is what lets a finished row open as a file.
        QFile file(QString::fromStdString(PathOf(row)));
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    }
    void SelectOnly(int row) {
        // The selection is cleared first so that only `row` stays selected. The current index is
        // then set with NoUpdate, which moves the current row without touching the selection
        // again.
        view->TaskSelection().clearSelection();
        view->SelectRow(row, true);
        view->TaskSelection().setCurrentIndex(view->TaskModel().index(row, 0),
                                              QItemSelectionModel::NoUpdate);
    }
    // A double-click as the window system delivers it: a click, then the second press.
    void DoubleClickRow(int row) {
        // Item views take mouse events on their viewport. The point used is the centre of the
        // row's file-name cell.
        QWidget* viewport = view->TaskList()->viewport();
        const QPoint at =
            view->TaskList()->visualRect(view->TaskModel().index(row, COL_FILE_NAME)).center();
        QTest::mouseClick(viewport, Qt::LeftButton, Qt::NoModifier, at);
        QTest::mouseDClick(viewport, Qt::LeftButton, Qt::NoModifier, at);
    }
    // Waits for the opener or a message: a file manager asked over D-Bus answers later.
    bool WaitForAnOutcome() {
        return testsupport::WaitForEvents([this] { return !opened.empty() || !messages.empty(); });
    }

    QTemporaryDir folder;
    CMainFrame frame;
    CQuilletView* view = nullptr;
    std::vector<std::string> messages;
    std::vector<QUrl> opened;
    bool openerWorks = true;
    int answer = IDOK;
    CQuilletView::UrlOpener savedOpener;
};

TEST_F(ReachTest, DeleteAndSelectAllKeysRunTheirCommands) {
    // The delete confirmation is answered with the default IDOK, so the task is removed.
    AddRows({TASK_WAIT, TASK_STOP, TASK_FAILED});
    CListCtrlEx* list = view->TaskList();
    list->setFocus();
    // Ctrl+A selects all three rows and leaves the current index on the last one.
    QTest::keyClick(list, Qt::Key_A, Qt::ControlModifier);
    EXPECT_EQ(view->GetSelectedCount(), 3);
    EXPECT_EQ(view->TaskSelection().currentIndex().row(), 2);  // as the Select All command

    SelectOnly(1);
    // Deleting row 1 leaves 0.flv and 2.flv, so the task named 2.flv moves up to index 1.
    QTest::keyClick(list, Qt::Key_Delete);
    EXPECT_EQ(messages, std::vector<std::string>{"Message: Are you sure to delete task ?"});
    ASSERT_EQ(view->GetItemCount(), 2);
    EXPECT_EQ(view->TaskModel().GetItemText(1, COL_FILE_NAME), "2.flv");
}

TEST_F(ReachTest, EnterAndDoubleClickOpenAFinishedFileElseTheTarget) {
    // Row 0 is finished and gets a real file. Row 1 is stopped and has no file.
    AddRows({TASK_FINISH, TASK_STOP});
    CreateFile(0);
    CListCtrlEx* list = view->TaskList();
    list->setFocus();

    SelectOnly(0);
    // The size is asserted without waiting, so the opener must have been called before keyClick
    // returns.
    QTest::keyClick(list, Qt::Key_Return);
    ASSERT_EQ(opened.size(), 1u);
    EXPECT_EQ(opened[0], QUrl::fromLocalFile(QString::fromStdString(PathOf(0))));

    opened.clear();
    DoubleClickRow(0);
    ASSERT_EQ(opened.size(), 1u);
    EXPECT_EQ(opened[0], QUrl::fromLocalFile(QString::fromStdString(PathOf(0))));

    // Another row goes where Open Target goes: its folder, as no file exists.
    opened.clear();
    DoubleClickRow(1);
    // Opening the folder may be answered later, hence the wait. The expected URL is the folder
    // with a trailing slash.
    ASSERT_TRUE(WaitForAnOutcome());
    ASSERT_EQ(opened.size(), 1u);
    EXPECT_EQ(opened[0], QUrl::fromLocalFile(folder.path() + QStringLiteral("/")));
    EXPECT_TRUE(messages.empty());
}

TEST_F(ReachTest, WithNothingToOpenWithTheUserIsToldWhere) {
    AddRows({TASK_FINISH, TASK_STOP});
    CreateFile(0);
    // With the opener failing, each action is expected to fall back to one message that names the
    // place.
    openerWorks = false;
    const std::string dir = folder.path().toStdString() + "/";
    struct Case {
        std::function<void()> act;
        std::string message;
    } cases[] = {
        {[&] { view->OnOpenRow(0); },
         "Message: No application could be started for the file. It is here:\n" + PathOf(0)},
        {[&] {
             SelectOnly(1);
             view->OnCommand(ID_OPEN_TARGET);
         },
         "Message: No file manager could be started. The folder is here:\n" + dir},
        {[&] { view->OnCommand(ID_CONVERT); },
         std::string("Message: No web browser could be started. Open this address in one:\n") +
             kHomePageAddress},
    };
    for (const Case& c : cases) {
        // Both lists are cleared before each action, so a message left over from the previous case
        // cannot satisfy the wait.
        messages.clear();
        opened.clear();
        c.act();
        ASSERT_TRUE(testsupport::WaitForEvents([this] { return !messages.empty(); }));
        EXPECT_EQ(messages, std::vector<std::string>{c.message});
    }
}

TEST_F(ReachTest, ContextMenuLabelFollowsTheRowSelectedNow) {
    AddRows({TASK_STOP, TASK_WAIT, TASK_FINISH});
    // Only row 2, the finished one, gets a media URL. The menu must therefore be built from row 0,
    // the one row still selected, and not from row 2.
    view->SetMediaUrl(2, "http://media/2.flv");
    view->SelectRow(0, true);
    view->SelectRow(2, true);
    view->SelectRow(2, false);  // row 0 alone; row 2 was selected last
    // The test takes ownership of the built menu and deletes it. Open Target is expected as the
    // menu's last action.
    std::unique_ptr<QMenu> menu(view->BuildContextMenu());
    const QAction* openTarget = menu->actions().last();
    EXPECT_EQ(openTarget->text(), QStringLiteral("Open Target Folder"));
    EXPECT_TRUE(openTarget->isEnabled());
}

// Drops `data` on the window and returns the address the New Task dialog opened
// with, or "(no dialog)".
QString DropOn(CMainFrame& frame, QMimeData& data) {
    // The drop point is the centre of the frame.
    const QPoint point(frame.width() / 2, frame.height() / 2);
    QDragEnterEvent enter(point, Qt::CopyAction, &data, Qt::LeftButton, Qt::NoModifier);
    QApplication::sendEvent(&frame, &enter);
    // A refused drag enter means no drop is sent. "(refused)" keeps that apart from a drop that
    // opened no dialog.
    if (!enter.isAccepted()) {
        return QStringLiteral("(refused)");
    }
    QDropEvent drop(QPointF(point), Qt::CopyAction, &data, Qt::LeftButton, Qt::NoModifier);
    QApplication::sendEvent(&frame, &drop);
    // The dialog runs its own loop: a timer inside it reads and cancels it.
    QString seen = QStringLiteral("(no dialog)");
    bool done = false;
    QTimer poll;
    // The timer fires every 5 ms. The dialog's nested loop still runs timers, so the lambda can
    // find the modal dialog, read its address and cancel it, which ends that loop.
    poll.setInterval(5);
    QObject::connect(&poll, &QTimer::timeout, [&] {
        if (auto* dialog = qobject_cast<CNewTaskDlg*>(QApplication::activeModalWidget())) {
            seen = dialog->m_editUrl->text();
            dialog->m_btnCancel->click();
            done = true;
        }
    });
    poll.start();
    // If no dialog ever appears, the wait gives up and "(no dialog)" is returned. The wait's own
    // result is ignored.
    testsupport::WaitForEvents([&] { return done; });
    return seen;
}

TEST_F(ReachTest, ADroppedLinkOrTextAddressOpensTheNewTaskDialogFilledIn) {
    // The cases check four rules. The first web address wins over a local file listed before it.
    // Text is trimmed and only its first line is taken. Plain words, a local file alone, and a
    // 9000-character address are all refused.
    struct Case {
        QList<QUrl> urls;
        QString text;
        QString shown;
    } cases[] = {
        {{QUrl(QStringLiteral("https://video.example/watch?v=1"))},
         QString(),
         QStringLiteral("https://video.example/watch?v=1")},
        {{QUrl::fromLocalFile(QStringLiteral("/tmp/a.flv")),
          QUrl(QStringLiteral("http://video.example/b"))},
         QString(),
         QStringLiteral("http://video.example/b")},
        {{},
         QStringLiteral("  http://video.example/c \nsecond line"),
         QStringLiteral("http://video.example/c")},
        {{}, QStringLiteral("just some words"), QStringLiteral("(refused)")},
        {{QUrl::fromLocalFile(QStringLiteral("/tmp/a.flv"))},
         QString(),
         QStringLiteral("(refused)")},
        {{},
         QStringLiteral("http://") + QString(9000, QLatin1Char('a')),
         QStringLiteral("(refused)")},
    };
    for (const Case& c : cases) {
        QMimeData data;
        // Only the formats a case has are set. A null text leaves the data with no text format at
        // all.
        if (!c.urls.isEmpty()) {
            data.setUrls(c.urls);
        }
        if (!c.text.isNull()) {
            data.setText(c.text);
        }
        EXPECT_EQ(DropOn(frame, data), c.shown) << c.text.toStdString();
    }
    // Every dialog was cancelled, so no drop may have added a task.
    EXPECT_EQ(view->GetItemCount(), 0);  // every dialog was cancelled
}

}  // namespace
