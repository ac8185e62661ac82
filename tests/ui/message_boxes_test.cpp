// The seam's widget handler shows a real message box and answers IDOK or IDCANCEL.
#include <gtest/gtest.h>

#include <QApplication>
#include <QDeadlineTimer>
#include <QMessageBox>
#include <QPushButton>
#include <QTimer>
#include <thread>

#include "chrome/MessageBoxes.h"
#include "tasks/TaskMessageSeam.h"

using namespace tamsel;

namespace {

struct Seen {
    QString text, title;
    QMessageBox::Icon icon = QMessageBox::NoIcon;
    QMessageBox::StandardButtons buttons;
};

// Answers the next message box with `button` and records what it showed.
void AnswerNextBox(Seen& seen, QMessageBox::StandardButton button) {
    QTimer::singleShot(0, [&seen, button] {
        auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget());
        // The lambda captures `seen` by reference, so `seen` must outlive the message box. It runs
        // on the first event-loop pass, which is inside the modal loop of the box that
        // ShowMessageBox opens, so the box is the active modal widget by then.
        ASSERT_NE(box, nullptr);
        seen = {box->text(), box->windowTitle(), box->icon(), box->standardButtons()};
        // Clicking the chosen standard button closes the box. ShowMessageBox then returns the ID
        // that the button maps to.
        box->button(button)->click();
    });
}

class WidgetMessageBoxes : public ::testing::Test {
protected:
    void SetUp() override {
        // Clearing the handler returns the one that was installed, so TearDown can put it back.
        // InstallWidgetMessageBoxes then routes ShowMessageBox to real Qt boxes for this test
        // only.
        previous = SetMessageBoxHandler(nullptr);
        InstallWidgetMessageBoxes();
    }
    void TearDown() override { SetMessageBoxHandler(previous); }
    MessageBoxHandler previous;
};

TEST_F(WidgetMessageBoxes, ShowsCaptionTextIconAndButtons) {
    struct Case {
        unsigned style;
        QMessageBox::StandardButton press;
        QMessageBox::Icon icon;
        QMessageBox::StandardButtons buttons;
        int answer;
    } cases[] = {
        {MB_OKCANCEL | MB_ICONQUESTION, QMessageBox::Ok, QMessageBox::Question,
         QMessageBox::Ok | QMessageBox::Cancel, IDOK},
        {MB_OKCANCEL | MB_ICONQUESTION, QMessageBox::Cancel, QMessageBox::Question,
         QMessageBox::Ok | QMessageBox::Cancel, IDCANCEL},
        {MB_OK | MB_ICONINFORMATION, QMessageBox::Ok, QMessageBox::Information, QMessageBox::Ok,
         IDOK},
        {MB_OK | MB_ICONQUESTION, QMessageBox::Ok, QMessageBox::Question, QMessageBox::Ok, IDOK},
        {MB_OK | MB_ICONWARNING, QMessageBox::Ok, QMessageBox::Warning, QMessageBox::Ok, IDOK},
    };
    // Each case queues its own answer before ShowMessageBox blocks. For example, MB_OKCANCEL |
    // MB_ICONQUESTION answered with Cancel must show Ok and Cancel with a question icon and return
    // IDCANCEL.
    for (const Case& c : cases) {
        Seen seen;
        AnswerNextBox(seen, c.press);
        EXPECT_EQ(ShowMessageBox("The url address invalid.", "Message", c.style), c.answer);
        EXPECT_EQ(seen.text, QStringLiteral("The url address invalid."));
        EXPECT_EQ(seen.title, QStringLiteral("Message"));
        EXPECT_EQ(seen.icon, c.icon);
        EXPECT_EQ(seen.buttons, c.buttons);
    }
}

TEST_F(WidgetMessageBoxes, AQuestionFromAnotherThreadIsAskedOnTheUiThread) {
    Seen seen;
    std::atomic<int> answer{0};
    // `answer` stays 0 until the worker's ShowMessageBox returns, so 0 means "still waiting". It
    // is atomic because the main thread reads it while the worker writes it.
    std::thread worker(
        [&] { answer = ShowMessageBox("Stop?", "Message", MB_OKCANCEL | MB_ICONQUESTION); });
    // The worker waits while the box runs here.
    QTimer poll;
    poll.setInterval(5);
    // The box appears only after the worker's request reaches this thread, at an unknown moment.
    // Polling every 5 ms finds it, records its text and presses Ok.
    QObject::connect(&poll, &QTimer::timeout, [&] {
        if (auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget())) {
            seen.text = box->text();
            box->button(QMessageBox::Ok)->click();
        }
    });
    poll.start();
    // A safety bound only, so a fault fails instead of hanging.
    QDeadlineTimer bound(10000);
    // Running events on the main thread lets the worker's request be handled here and the box
    // open. The loop ends as soon as the worker has stored a non-zero answer.
    while (answer == 0 && !bound.hasExpired()) {
        QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
    }
    // Checking the answer before join shows whether the worker's call came back through the UI
    // thread.
    ASSERT_NE(answer, 0);
    worker.join();
    EXPECT_EQ(answer, IDOK);
    EXPECT_EQ(seen.text, QStringLiteral("Stop?"));
}

}  // namespace
