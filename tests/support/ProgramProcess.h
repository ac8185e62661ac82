#pragma once
// The program itself in a child process, for tests that start, hand over to or kill it,
// and a wait that polls a condition without an event loop. The test's target defines
// QUILLET_PATH (the program's file).

#include <QDeadlineTimer>
#include <QProcess>
#include <QThread>
#include <functional>

namespace testsupport {

// Polls `done` every 50 ms; false when `ms` pass first.
inline bool WaitUntil(const std::function<bool()>& done, int ms) {
    QDeadlineTimer deadline(ms);
    while (!done()) {
        if (deadline.hasExpired()) {
            return false;
        }
        QThread::msleep(50);
    }
    return true;
}

// Started at once with `arguments`, its output on the test's; killed if still running
// when it goes.
class ProgramProcess {
public:
    explicit ProgramProcess(const QStringList& arguments = {}) {
        m_process.setProgram(QStringLiteral(QUILLET_PATH));
        m_process.setArguments(arguments);
        m_process.setProcessChannelMode(QProcess::ForwardedChannels);
        m_process.start();
    }
    ~ProgramProcess() {
        if (m_process.state() != QProcess::NotRunning) {
            m_process.kill();
            m_process.waitForFinished(5000);
        }
    }
    ProgramProcess(const ProgramProcess&) = delete;
    ProgramProcess& operator=(const ProgramProcess&) = delete;
    QProcess& process() { return m_process; }

private:
    QProcess m_process;
};

}  // namespace testsupport
