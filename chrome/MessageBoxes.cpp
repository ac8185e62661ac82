/*
 * Routes the program's message boxes to Qt widgets. InstallWidgetMessageBoxes registers a handler
 * with SetMessageBoxHandler. Each call maps the style bits to an icon and to either OK alone or OK
 * and Cancel, and answers IDOK or IDCANCEL. A call from another thread is sent to the
 * application's thread and waits there for the answer.
 */
#include "chrome/MessageBoxes.h"

#include <QApplication>
#include <QMessageBox>
#include <QThread>

#include "tasks/TaskMessageSeam.h"

namespace tamsel {

namespace {

int ShowWidgetMessageBox(const std::string& text, const std::string& caption, unsigned style) {
    // Any bit of MB_OKCANCEL makes the box a question with two buttons; otherwise it has a single
    // OK.
    const bool question = (style & MB_OKCANCEL) != 0;
    QMessageBox::Icon icon = QMessageBox::NoIcon;
    switch (style & MB_ICONMASK) {
        case MB_ICONQUESTION:
            icon = QMessageBox::Question;
            break;
        case MB_ICONWARNING:
            icon = QMessageBox::Warning;
            break;
        case MB_ICONINFORMATION:
            icon = QMessageBox::Information;
            break;
        // Icon values other than these three show no icon.
        default:
            break;
    }
    const QMessageBox::StandardButtons buttons =
        question ? QMessageBox::Ok | QMessageBox::Cancel : QMessageBox::Ok;
    QMessageBox box(icon, QString::fromStdString(caption), QString::fromStdString(text), buttons,
                    QApplication::activeWindow());
    box.setTextFormat(Qt::PlainText);
    box.setDefaultButton(QMessageBox::Ok);
    // Escape answers Cancel on a question, so dismissing it counts as a refusal; on a plain
    // message it counts as OK.
    box.setEscapeButton(question ? QMessageBox::Cancel : QMessageBox::Ok);
    return box.exec() == QMessageBox::Ok ? IDOK : IDCANCEL;
}

}  // namespace

void InstallWidgetMessageBoxes() {
    SetMessageBoxHandler([](const std::string& text, const std::string& caption, unsigned style) {
        QCoreApplication* app = QCoreApplication::instance();
        if (!app) {
            // With no application, no box can be shown: a question is answered Cancel and a plain
            // message OK.
            return (style & MB_OKCANCEL) ? IDCANCEL : IDOK;
        }
        if (QThread::currentThread() == app->thread()) {
            return ShowWidgetMessageBox(text, caption, style);
        }
        int answer = IDCANCEL;
        // The blocking connection holds this thread until the box on the application's thread
        // closes, so the `answer` captured by reference is still alive when it is written.
        QMetaObject::invokeMethod(
            app, [&] { answer = ShowWidgetMessageBox(text, caption, style); },
            Qt::BlockingQueuedConnection);
        return answer;
    });
}

}  // namespace tamsel
