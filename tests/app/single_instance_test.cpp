/*
 * Tests one running program per user: a first start listens on the local socket named by
 * InstanceSocketName, and later starts hand requests to it and end. Requests are lines such as
 * "open <address>" and "activate", and a fully accepted request is answered with "shown\n". Some
 * tests start real programs through ProgramProcess, others ask from a thread in this process while
 * the main thread pumps events so the in-process marker or frame can answer. The cases cover a
 * killed instance, restoring a minimised window, limits on handed addresses with notices on stderr
 * and in the status bar, and where the socket goes when its usual folders belong to another user.
 */
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <QCoreApplication>
#include <QDeadlineTimer>
#include <QEventLoop>
#include <QLocalServer>
#include <QLocalSocket>
#include <QProcess>
#include <QTemporaryDir>
#include <QThread>

#include <QDir>
#include <QElapsedTimer>
#include <filesystem>

#include <QStatusBar>

#include "app/CMainFrame.h"
#include "app/SingleInstance.h"
#include "download/FileNaming.h"
#include "tests/support/ProgramProcess.h"
#include "tests/support/QtTestEnv.h"
#include "tests/support/ScopedEnv.h"
#include "tests/support/TestFiles.h"
#include "tests/support/TestHttpServer.h"

using namespace tamsel;

namespace {

// True only if a connection completes within 200 ms. It serves both to wait for a first instance
// and to check that none is left.
bool InstanceAnswers() {
    QLocalSocket socket;
    socket.connectToServer(InstanceSocketName());
    return socket.waitForConnected(200);
}

using Program = testsupport::ProgramProcess;
using testsupport::WaitUntil;

}  // namespace

TEST(SingleInstanceTest, SecondStartHandsOverAndEnds) {
    Program first;
    ASSERT_TRUE(first.process().waitForStarted(5000));
    ASSERT_TRUE(WaitUntil(InstanceAnswers, 15000)) << "the first instance never set its marker";

    Program second;
    // The second start gets no arguments. It must end normally with code 0 while the first keeps
    // running.
    ASSERT_TRUE(second.process().waitForFinished(15000));
    EXPECT_EQ(second.process().exitStatus(), QProcess::NormalExit);
    EXPECT_EQ(second.process().exitCode(), 0);
    EXPECT_EQ(first.process().state(), QProcess::Running);
}

TEST(SingleInstanceTest, SocketOfACrashedInstanceDoesNotBlockANewOne) {
    {
        Program crashed;
        ASSERT_TRUE(crashed.process().waitForStarted(5000));
        ASSERT_TRUE(WaitUntil(InstanceAnswers, 15000));
        ::kill(static_cast<pid_t>(crashed.process().processId()), SIGKILL);
        crashed.process().waitForFinished(5000);
    }
    // After the kill nothing may accept a connection at the instance name.
    EXPECT_FALSE(InstanceAnswers());
    Program next;
    ASSERT_TRUE(next.process().waitForStarted(5000));
    ASSERT_TRUE(WaitUntil(InstanceAnswers, 15000)) << "the new instance did not take over";
    EXPECT_EQ(next.process().state(), QProcess::Running);
}

TEST(SingleInstanceTest, ActivationRestoresAMinimisedWindow) {
    CMainFrame frame;
    ASSERT_TRUE(frame.OnCreate());
    frame.showMinimized();
    ASSERT_TRUE(frame.windowState() & Qt::WindowMinimized);
    // A second start from this process: the request arrives through the socket.
    bool answered = false;
    // ActivateRunningInstance blocks until the instance answers, so it runs on its own thread.
    // Meanwhile this thread processes events so the frame's socket can reply.
    QThread* asker = QThread::create([&] { answered = ActivateRunningInstance(); });
    asker->start();
    QDeadlineTimer deadline(5000);
    // The loop is capped at 5 s. wait() then guarantees the thread has ended before it is deleted
    // and before `answered`, captured by reference, is read.
    while (!asker->isFinished() && !deadline.hasExpired()) {
        QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
    }
    asker->wait();
    delete asker;
    EXPECT_TRUE(answered);
    EXPECT_FALSE(frame.windowState() & Qt::WindowMinimized);
    EXPECT_TRUE(frame.isVisible());
}

namespace {

// A file in `folder` whose contents are `bytes`, by any name; "" when none is.
std::string FileHolding(const std::string& folder, const std::string& bytes) {
    // With the error_code overload, a missing or unreadable folder yields no entries instead of
    // throwing, so the result is "".
    std::error_code error;
    for (const auto& entry : std::filesystem::directory_iterator(folder, error)) {
        if (testsupport::ReadFile(entry.path().string()) == bytes) {
            return entry.path().filename().string();
        }
    }
    return {};
}

}  // namespace

TEST(SingleInstanceTest, ASecondStartHandsItsAddressToTheRunningOne) {
    testsupport::TestHttpServer site;
    // The clip's bytes are compared whole with each file in the folder, so whatever name the
    // download picks still matches.
    const std::string media = testsupport::MakeTestBytes(40000, 7);
    // The page's video source points at the clip on the same server.
    site.Get("/watch", [&site](const httplib::Request&, httplib::Response& response) {
        response.set_content("<html><head><title>Handed Clip</title></head><body><video src=\"" +
                                 site.Url("/media/clip.flv") + "\"></video></body></html>",
                             "text/html");
    });
    site.ServeBytes("/media/clip.flv", media);
    ASSERT_TRUE(site.Start());
    // The running instance saves into the folder the dialog offers: the same here.
    const std::string folder = GetDefaultFolder();
    ASSERT_FALSE(folder.empty());

    Program first;
    ASSERT_TRUE(first.process().waitForStarted(5000));
    ASSERT_TRUE(WaitUntil(InstanceAnswers, 15000)) << "the first instance never set its marker";

    QElapsedTimer clock;
    // The clock starts before the second process is launched, so the measured time covers its
    // whole start, hand-over and exit.
    clock.start();
    Program second({QString::fromStdString(site.Url("/watch"))});
    ASSERT_TRUE(second.process().waitForFinished(15000));
    const qint64 handOverMs = clock.elapsed();
    EXPECT_EQ(second.process().exitStatus(), QProcess::NormalExit);
    EXPECT_EQ(second.process().exitCode(), 0);
    std::cout << "[ second start handed over and ended in " << handOverMs << " ms ]\n";
#if defined(__has_feature)
#if !__has_feature(address_sanitizer) && !__has_feature(thread_sanitizer)
    EXPECT_LT(handOverMs, 1000);  // sanitizers slow the start-up itself, not the hand-over
#endif
#elif !defined(__SANITIZE_ADDRESS__) && !defined(__SANITIZE_THREAD__)
    EXPECT_LT(handOverMs, 1000);
#endif

    // Waits up to 30 s until some file in the default folder holds exactly the clip's bytes.
    ASSERT_TRUE(WaitUntil([&] { return !FileHolding(folder, media).empty(); }, 30000))
        << "the handed address never became a downloaded file";
    EXPECT_EQ(first.process().state(), QProcess::Running);
}

TEST(SingleInstanceTest, OnlyWellFormedRequestsAreTaken) {
    // The marker listens in this process, and its signals are counted per case.
    CInstanceMarker marker;
    ASSERT_TRUE(marker.Set());
    QStringList received;
    int activations = 0;
    QObject::connect(&marker, &CInstanceMarker::AddressesReceived,
                     [&](const QStringList& addresses) { received += addresses; });
    QObject::connect(&marker, &CInstanceMarker::ActivateRequested, [&] { ++activations; });

    struct Case {
        const char* name;
        QByteArray request;
        QStringList taken;
        bool answered;
    } cases[] = {
        {"addresses then activate",
         "open http://a.example/1\nopen b.example/2\nactivate\n",
         {"http://a.example/1", "b.example/2"},
         true},
        {"activate alone", "activate\n", {}, true},
        {"an unknown request", "open http://a.example/3\nrun something\nactivate\n", {}, false},
        {"an endless line", "open http://" + QByteArray(3 * kMaxRequestLine, 'a'), {}, false},
        {"too many addresses",
         QByteArray("open http://a.example/x\n").repeated(kMaxHandedAddresses + 1) + "activate\n",
         {},
         false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        received.clear();
        activations = 0;
        QLocalSocket client;
        client.connectToServer(InstanceSocketName());
        // Each case uses a new client connection, so one rejected request cannot affect the next.
        ASSERT_TRUE(testsupport::WaitForEvents(
            [&] { return client.state() == QLocalSocket::ConnectedState; }));
        client.write(c.request);
        QByteArray answer;
        ASSERT_TRUE(testsupport::WaitForEvents([&] {
            // readAll returns only what has arrived so far, so the reply is built up across polls.
            // The loop stops on the reply or on the server closing the connection.
            answer += client.readAll();
            return answer == "shown\n" || client.state() == QLocalSocket::UnconnectedState;
        }));
        EXPECT_EQ(answer == "shown\n", c.answered);
        EXPECT_EQ(received, c.taken);
        EXPECT_EQ(activations, c.answered ? 1 : 0);
    }
}

namespace {

// Another user's id: only root can give a file to one; elsewhere those tests skip.
constexpr uid_t kOtherUser = 65534;

// Runs a test without a runtime folder, with the temporary folder in `temp`.
class WithoutRuntimeFolder {
public:
    // The temporary folder lies under the scratch directory and does not exist yet, so it is
    // created here.
    explicit WithoutRuntimeFolder(const QString& temp) : m_temp("TMPDIR", temp.toStdString()) {
        QDir().mkpath(temp);
    }

private:
    // XDG_RUNTIME_DIR is given std::nullopt.
    testsupport::ScopedEnv m_runtime{"XDG_RUNTIME_DIR", std::nullopt};
    testsupport::ScopedEnv m_temp;
};

// A listening socket at `path` that belongs to kOtherUser.
int SquatSocket(const QString& path) {
    // snprintf cuts a path that is longer than sun_path. On any failure the descriptor is closed
    // and -1 is returned. chown needs root.
    const int fd = socket(AF_UNIX, SOCK_STREAM, 0);
    sockaddr_un address = {};
    address.sun_family = AF_UNIX;
    std::snprintf(address.sun_path, sizeof address.sun_path, "%s", path.toUtf8().constData());
    if (bind(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0 ||
        listen(fd, 4) != 0 || chown(address.sun_path, kOtherUser, kOtherUser) != 0) {
        close(fd);
        return -1;
    }
    return fd;
}

// A folder at `path` that belongs to kOtherUser.
bool SquatFolder(const QString& path) {
    return QDir().mkpath(path) && chown(path.toUtf8().constData(), kOtherUser, kOtherUser) == 0;
}

QString OwnName() {
    // The effective user id is appended, so when run as root this gives "tamsel-0".
    return QStringLiteral("tamsel-") + QString::number(geteuid());
}

}  // namespace

TEST(SingleInstanceTest, AnotherUserCannotStopAStartWithoutARuntimeFolder) {
    if (geteuid() != 0) {
        GTEST_SKIP() << "needs root to leave sockets and folders of another user's";
    }
    QTemporaryDir scratch;
    const QString temp = scratch.path() + QStringLiteral("/tmp");
    WithoutRuntimeFolder without(temp);
    // What another user leaves first: a listening socket at the old fixed name, and a
    // folder at the private folder's name in the temporary folder.
    const int squatter =
        SquatSocket(temp + QLatin1Char('/') + QString::fromLatin1(kInstanceMarker) +
                    QLatin1Char('-') + QString::number(geteuid()));
    ASSERT_GE(squatter, 0);
    ASSERT_TRUE(SquatFolder(temp + QLatin1Char('/') + OwnName()));

    Program first;
    ASSERT_TRUE(first.process().waitForStarted(5000));
    // The exit code is shown in case the start ended instead of listening.
    ASSERT_TRUE(WaitUntil(InstanceAnswers, 15000))
        << "the start ended with code " << first.process().exitCode();
    // With both places in the temporary folder taken, the socket name must fall under ~/.cache/.
    EXPECT_TRUE(InstanceSocketName().startsWith(QDir::homePath() + QStringLiteral("/.cache/")))
        << InstanceSocketName().toStdString();
    EXPECT_EQ(first.process().state(), QProcess::Running);
    close(squatter);
}

TEST(SingleInstanceTest, AStartThatCanNeitherListenNorHandOverSaysWhy) {
    if (geteuid() != 0) {
        GTEST_SKIP() << "needs root to leave folders of another user's";
    }
    QTemporaryDir scratch;
    const QString temp = scratch.path() + QStringLiteral("/tmp");
    WithoutRuntimeFolder without(temp);
    // Both candidate folders, in the temporary folder and under ~/.cache, belong to another user,
    // so the start has nowhere to listen and no instance to hand over to.
    ASSERT_TRUE(SquatFolder(temp + QLatin1Char('/') + OwnName()));
    ASSERT_TRUE(SquatFolder(QDir::homePath() + QStringLiteral("/.cache/") + OwnName()));

    QProcess blocked;
    blocked.setProgram(QStringLiteral(QUILLET_PATH));
    blocked.start();
    ASSERT_TRUE(blocked.waitForStarted(5000));
    QByteArray said;
    // The reason goes to stderr before the message box waits for the user.
    ASSERT_TRUE(WaitUntil(
        [&] {
            // stderr is read in 50 ms waits until the reason appears or the process has ended.
            blocked.waitForReadyRead(50);
            said += blocked.readAllStandardError();
            return said.contains("Tamsel cannot start.") || blocked.state() == QProcess::NotRunning;
        },
        15000));
    EXPECT_TRUE(said.contains("belongs to another user")) << said.toStdString();
    // The process may still be waiting on its message box. Only an ended process has an exit code
    // to check.
    if (blocked.state() == QProcess::NotRunning) {
        EXPECT_NE(blocked.exitCode(), 0);
    }
    // The kill ends a process left waiting on its message box. The folder this test made under the
    // real home directory is then removed.
    blocked.kill();
    blocked.waitForFinished(5000);
    QDir(QDir::homePath() + QStringLiteral("/.cache/") + OwnName()).removeRecursively();
}

namespace {

// Hands `addresses` over from a thread of its own while this thread serves the marker.
bool HandOverWhileServing(const QStringList& addresses, QString& notTaken) {
    bool answered = false;
    // `notTaken` is written by the thread and may be read only after wait() returns. The 10 s
    // deadline caps how long events are processed.
    QThread* asker =
        QThread::create([&] { answered = HandToRunningInstance(addresses, &notTaken); });
    asker->start();
    QDeadlineTimer deadline(10000);
    while (!asker->isFinished() && !deadline.hasExpired()) {
        QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
    }
    asker->wait();
    delete asker;
    return answered;
}

}  // namespace

TEST(SingleInstanceTest, AddressesLeftOutOfAHandOverAreCountedForBothStarts) {
    const QString tooLong = QStringLiteral("http://a.example/") + QString(kMaxRequestLine, 'x');
    {
        CInstanceMarker marker;
        ASSERT_TRUE(marker.Set());
        QStringList received;
        QString reported;
        QObject::connect(&marker, &CInstanceMarker::AddressesReceived,
                         [&](const QStringList& addresses) { received += addresses; });
        QObject::connect(&marker, &CInstanceMarker::NotTakenReported,
                         [&](const QString& notice) { reported = notice; });
        // Two addresses are malformed: one is too long and one contains a line break. Then
        // kMaxHandedAddresses + 3 plain ones follow. So exactly kMaxHandedAddresses are delivered,
        // and the notice counts 2 malformed and 3 past the limit.
        QStringList addresses{tooLong, QStringLiteral("http://a.example/\nsplit")};
        for (int i = 0; i < kMaxHandedAddresses + 3; ++i) {
            addresses << QStringLiteral("http://a.example/%1").arg(i);
        }
        QString notTaken;
        ASSERT_TRUE(HandOverWhileServing(addresses, notTaken));
        EXPECT_EQ(received.size(), kMaxHandedAddresses);
        EXPECT_EQ(notTaken.toStdString(),
                  "5 addresses were not taken: 2 longer than 8186 bytes or broken across lines, "
                  "3 past the first 1000 of one start.");
        // The running side reports the same notice text that the handing side gets back.
        EXPECT_EQ(reported, notTaken);
    }
    // The running program's status bar says it.
    CMainFrame frame;
    ASSERT_TRUE(frame.OnCreate());
    QString notTaken;
    ASSERT_TRUE(HandOverWhileServing({tooLong}, notTaken));
    EXPECT_EQ(frame.statusBar()->currentMessage().toStdString(),
              "1 address was not taken: 1 longer than 8186 bytes or broken across lines.");
}

TEST(SingleInstanceTest, ASecondStartSaysOnStderrWhatItLeftOut) {
    Program first;
    ASSERT_TRUE(first.process().waitForStarted(5000));
    ASSERT_TRUE(WaitUntil(InstanceAnswers, 15000)) << "the first instance never set its marker";
    QProcess second;
    second.setProgram(QStringLiteral(QUILLET_PATH));
    // The one address is too long, yet the second start still ends with code 0 and reports what it
    // left out on stderr.
    second.setArguments({QStringLiteral("http://a.example/") + QString(kMaxRequestLine, 'x')});
    second.start();
    ASSERT_TRUE(second.waitForFinished(15000));
    EXPECT_EQ(second.exitCode(), 0);
    EXPECT_TRUE(second.readAllStandardError().contains(
        "1 address was not taken: 1 longer than 8186 bytes or broken across lines."));
}
