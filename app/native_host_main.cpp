#include <fcntl.h>
#include <signal.h>
#include <unistd.h>

#include <QCoreApplication>
#include <QProcess>

#include "app/BrowserHosts.h"
#include "app/NativeHost.h"

using namespace tamsel;

namespace {
// Starts the program beside this one as a start from the desktop would; its input and
// output are not the browser's pipes.
bool StartProgram() {
    QProcess program;
    program.setProgram(QCoreApplication::applicationDirPath() + QStringLiteral("/Quillet"));
    program.setStandardInputFile(QProcess::nullDevice());
    program.setStandardOutputFile(QProcess::nullDevice());
    return program.startDetached();
}
}  // namespace

int main(int argc, char** argv) {
    signal(SIGPIPE, SIG_IGN);  // a browser that went away is seen as a failed write
    // The frames get a descriptor of their own; whatever else writes to stdout (a
    // library, a message) lands on stderr, so the browser never reads a stray byte.
    const int frames = fcntl(STDOUT_FILENO, F_DUPFD_CLOEXEC, 3);
    if (frames < 0 || dup2(STDERR_FILENO, STDOUT_FILENO) < 0) {
        return 1;
    }
    QCoreApplication app(argc, argv);
    if (!IsOurCaller(app.arguments().mid(1))) {
        WriteNativeFrame(frames,
                         NativeAnswer(QStringLiteral(
                             "This host answers only the Download with Tamsel extension.")));
        return 1;
    }
    NativeHostParts parts;
    parts.take = TakeIntoRunningInstance;
    parts.startProgram = StartProgram;
    return RunNativeHost(STDIN_FILENO, frames, parts);
}
