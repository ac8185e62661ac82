/*
 * Tests the native messaging host program at NATIVE_HOST_PATH the way a browser runs it, together
 * with the instance that receives its addresses. RunHost starts the host with the given origin
 * arguments, feeds it length-prefixed JSON messages built by Frame, and collects its stdout.
 * Answers splits that output back into frames and checks each as one answer. The fixture creates a
 * frame in this process, whose instance takes what the host hands over, so the table's rows show
 * what was accepted. Further tests cover starting a program when none runs, take requests sent
 * straight to the instance socket, and InstallBrowserHosts writing manifests past links and
 * directories.
 */
#include <gtest/gtest.h>
#include <sys/socket.h>

#include <signal.h>

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QLocalSocket>
#include <QProcess>
#include <cstring>
#include <filesystem>

#include "app/BrowserHosts.h"
#include "app/CMainFrame.h"
#include "app/NativeHost.h"
#include "app/SingleInstance.h"
#include "tests/support/QtTestEnv.h"
#include "tests/support/TestFiles.h"
#include "tests/support/TestHttpServer.h"
#include "view/CQuilletView.h"

using namespace tamsel;

namespace {

// Prefixes the message with a 4-byte length in the machine's own byte order, as native messaging
// frames it. Passing a `length` that differs from the message size builds the broken frames the
// tests need.
QByteArray Frame(const QByteArray& message, quint32 length) {
    QByteArray frame(reinterpret_cast<const char*>(&length), sizeof(length));
    return frame + message;
}
// The well-formed frame, whose length is the message's own size.
QByteArray Frame(const QByteArray& message) {
    return Frame(message, static_cast<quint32>(message.size()));
}

// The host as the browser starts it: `input` written in pieces of `piece` bytes (all
// at once for 0), stdin closed afterwards unless `keepOpen`, the event loop running so
// that an instance in this process answers.
QByteArray RunHost(const QByteArray& input, int piece = 0, bool keepOpen = false,
                   const QStringList& arguments = {ChromiumExtensionOrigin()}, int waitMs = 20000) {
    QProcess host;
    host.setProgram(QStringLiteral(NATIVE_HOST_PATH));
    host.setArguments(arguments);
    // Its log, and any sanitizer report, show with the test's.
    host.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    host.start();
    EXPECT_TRUE(host.waitForStarted(5000));
    // With piece 0 the whole input goes in one write. With piece 1, each byte is written and
    // flushed before the next.
    for (qsizetype at = 0; at < input.size();) {
        const qsizetype size = piece > 0 ? piece : input.size();
        host.write(input.mid(at, size));
        at += size;
        // Each piece leaves before the next, so the host sees its input cut up.
        testsupport::WaitForEvents([&] { return host.bytesToWrite() == 0; });
    }
    // With keepOpen, stdin stays open, so the host must end without ever seeing the end of its
    // input.
    if (!keepOpen) {
        host.closeWriteChannel();
    }
    QByteArray out;
    // Stdout is read on every poll, not only at the end, so the host's output is drained while it
    // runs. The wait ends when the process stops or after waitMs.
    const bool ended = testsupport::WaitForEvents(
        [&] {
            out += host.readAllStandardOutput();
            return host.state() == QProcess::NotRunning;
        },
        waitMs);
    EXPECT_TRUE(ended) << "the host did not end";
    // A host that hangs is killed so it does not outlive the test; whatever it wrote is still
    // returned and checked.
    if (!ended) {
        host.kill();
        host.waitForFinished(5000);
    }
    // Adds the bytes that arrived after the last poll.
    return out + host.readAllStandardOutput();
}

// Every byte of `out` belongs to a frame holding one answer; their reasons, "" for ok.
std::vector<QString> Answers(const QByteArray& out) {
    std::vector<QString> reasons;
    qsizetype at = 0;
    // Each frame is a 4-byte length followed by that many bytes of JSON. Fewer than 4 bytes left
    // means output outside any frame, and the walk stops there.
    while (at < out.size()) {
        quint32 length = 0;
        EXPECT_GE(out.size() - at, qsizetype(sizeof(length))) << "a stray byte on stdout";
        if (out.size() - at < qsizetype(sizeof(length))) {
            break;
        }
        std::memcpy(&length, out.constData() + at, sizeof(length));
        at += sizeof(length);
        // A length beyond the output is reported; mid() then yields only the bytes that exist.
        EXPECT_LE(qsizetype(length), out.size() - at) << "a frame longer than the output";
        const QJsonObject answer = QJsonDocument::fromJson(out.mid(at, length)).object();
        at += length;
        // An accepted answer has the single field "ok" set to true. A refusal has ok false plus a
        // non-empty "reason", making two fields.
        const bool ok = answer.value(QStringLiteral("ok")).toBool(false);
        EXPECT_TRUE(answer.value(QStringLiteral("ok")).isBool()) << out.toStdString();
        EXPECT_EQ(answer.size(), ok ? 1 : 2) << out.toStdString();
        const QString reason = answer.value(QStringLiteral("reason")).toString();
        EXPECT_EQ(ok, reason.isEmpty());
        reasons.push_back(ok ? QString() : reason);
    }
    return reasons;
}

QByteArray Json(const QJsonObject& object) {
    // Compact form, so no whitespace is added to the message.
    return QJsonDocument(object).toJson(QJsonDocument::Compact);
}

// An instance in this test process whose table records what the host hands it.
class NativeHostTest : public ::testing::Test {
protected:
    void SetUp() override {
        // The frame is created but never shown; the first test checks that a hand-over keeps it
        // hidden.
        ASSERT_TRUE(frame.OnCreate());
        view = frame.GetActiveView();
    }
    int Rows() const { return view->GetItemCount(); }
    // COL_SOURCE holds the address a row was added with.
    std::string Source(int row) const { return view->TaskModel().GetItemText(row, COL_SOURCE); }

    CMainFrame frame;
    CQuilletView* view = nullptr;
};

}  // namespace

TEST_F(NativeHostTest, APageBecomesATaskWithoutRaisingTheWindowAndADuplicateIsRefused) {
    // A local HTTP server gives the test real http addresses. Only /watch is given bytes here; the
    // media path is used only as an address.
    testsupport::TestHttpServer site;
    site.ServeBytes("/watch", "<html><title>T</title></html>");
    ASSERT_TRUE(site.Start());
    const QString page = QString::fromStdString(site.Url("/watch"));
    const QString media = QString::fromStdString(site.Url("/media/clip.mp4"));

    // Two messages in one stream, the second cut into single bytes.
    const QByteArray input =
        Frame(Json({{"page", page}, {"referrer", "https://search.example/?q=x"}})) +
        Frame(Json({{"page", page}}));
    // Both messages go to one host run. The first adds the page; the second finds that address
    // already queued and gets the dialog's message as its reason.
    EXPECT_EQ(Answers(RunHost(input, 1)),
              (std::vector<QString>{"", "The URL address already exists."}));
    ASSERT_EQ(Rows(), 1);
    // Only one row results, and its source is the page, not the referrer sent with it.
    EXPECT_EQ(Source(0), page.toStdString());
    EXPECT_FALSE(frame.isVisible()) << "a hand-over from the browser raised the window";

    // A video element's own http(s) source is the address taken.
    EXPECT_EQ(Answers(RunHost(Frame(Json({{"page", page}, {"media", media}})))),
              std::vector<QString>{""});
    // With "media" present, the media address becomes the source of a new row, even though the
    // same page was queued already.
    ASSERT_EQ(Rows(), 2);
    EXPECT_EQ(Source(1), media.toStdString());
}

TEST_F(NativeHostTest, BadInputIsAnsweredWithAReasonAndAddsNothing) {
    QByteArray manyInOnePage;
    QJsonArray manyInAList;
    for (int n = 0; n < 5000; ++n) {
        manyInOnePage += "http://a/\n";
        if (n < 4000) {
            manyInAList.append(QStringLiteral("http://a/%1").arg(n));
        }
    }
    // 10,000 quoted addresses are built by hand. Each item takes at least 20 bytes (17 of prefix,
    // a digit, two quotes), over 200,000 bytes in all, so the message is past 64 KiB.
    QByteArray tenThousand = "{\"page\":[";
    for (int n = 0; n < 10000; ++n) {
        tenThousand +=
            (n ? ",\"" : "\"") + QByteArray("http://a.example/") + QByteArray::number(n) + '"';
    }
    tenThousand += "]}";
    // kMaxTakenAddressBytes of 'x' after a 17-byte prefix, so this address is longer than that
    // constant.
    const QByteArray longAddress = "http://a.example/" + QByteArray(kMaxTakenAddressBytes, 'x');

    // Each case is one host run with a single framed input and exactly one expected refusal. Some
    // cases show which check answers first. "Half a length" is two bytes where the length needs
    // four. The 10,000-address list is refused for its size, while a 4,000-item list that fits is
    // refused as not an address. Newline-joined addresses fail the scheme check.
    const struct {
        const char* name;
        QByteArray input;
        const char* reason;
    } cases[] = {
        {"a length over the cap", Frame("{}", kMaxNativeMessage + 1),
         "The message is longer than 64 KiB."},
        {"10,000 addresses in one message", Frame(tenThousand),
         "The message is longer than 64 KiB."},
        {"a length larger than the bytes that follow", Frame("{\"page\":\"http://a/\"}", 300),
         "The message ended before its length."},
        {"half a length", QByteArray("\x10\x00", 2), "The message ended before its length."},
        {"invalid UTF-8", Frame("{\"page\":\"http://a/\xff\xfe\"}"), "The message is not UTF-8."},
        {"overlong UTF-8", Frame("{\"page\":\"http://a/\xc0\xaf\"}"), "The message is not UTF-8."},
        {"not JSON", Frame("page=http://a/"), "The message is not a JSON object."},
        {"an empty message", Frame(""), "The message is not a JSON object."},
        {"a JSON array", Frame("[\"http://a/\"]"), "The message is not a JSON object."},
        {"no page", Frame("{\"referrer\":\"http://a/\"}"),
         "The message's \"page\" is not an address."},
        {"a page that is a number", Frame("{\"page\":5}"),
         "The message's \"page\" is not an address."},
        {"an empty page", Frame("{\"page\":\"\"}"), "The message's \"page\" is not an address."},
        {"a media that is an object", Frame("{\"page\":\"http://a/\",\"media\":{}}"),
         "The message's \"media\" is not an address."},
        {"a field of its own", Frame("{\"page\":\"http://a/\",\"cookies\":\"sid=1\"}"),
         "The message has fields other than page, referrer and media."},
        {"4,000 addresses in a list", Frame(Json({{"page", manyInAList}})),
         "The message's \"page\" is not an address."},
        {"5,000 addresses in one page", Frame(Json({{"page", QString::fromUtf8(manyInOnePage)}})),
         "Only http and https addresses can be downloaded."},
        {"a second request smuggled in a line",
         Frame(Json({{"page", "http://a/\nopen http://b/"}})),
         "Only http and https addresses can be downloaded."},
        {"ftp", Frame(Json({{"page", "ftp://a.example/f"}})),
         "Only http and https addresses can be downloaded."},
        {"file", Frame(Json({{"page", "file:///etc/passwd"}})),
         "Only http and https addresses can be downloaded."},
        {"javascript", Frame(Json({{"page", "javascript:alert(1)"}})),
         "Only http and https addresses can be downloaded."},
        {"no scheme", Frame(Json({{"page", "a.example/watch"}})),
         "Only http and https addresses can be downloaded."},
        {"a data media", Frame(Json({{"page", "http://a/"}, {"media", "data:video/mp4,AAAA"}})),
         "Only http and https addresses can be downloaded."},
        {"a blob referrer", Frame(Json({{"page", "http://a/"}, {"referrer", "blob:http://a/1"}})),
         "Only http and https addresses can be downloaded."},
        {"an address over 64 KiB", Frame(Json({{"page", QString::fromLatin1(longAddress)}})),
         "The message is longer than 64 KiB."},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Every case expects one answer, and none of them may add a row.
        EXPECT_EQ(Answers(RunHost(c.input)), std::vector<QString>{QString::fromUtf8(c.reason)});
    }
    EXPECT_EQ(Rows(), 0);
}

TEST_F(NativeHostTest, OnlyOurExtensionIsAnswered) {
    // One valid message is sent under three different argument lists; only the origin arguments
    // change.
    const QByteArray message = Frame(Json({{"page", "http://a.example/"}}));
    const QString refusal =
        QStringLiteral("This host answers only the Download with Tamsel extension.");
    // An extension origin other than ChromiumExtensionOrigin() is refused with the reason, and
    // nothing is added.
    EXPECT_EQ(Answers(RunHost(message, 0, false,
                              {"chrome-extension://aaaabbbbccccddddeeeeffffgggghhhh/"})),
              std::vector<QString>{refusal});
    // A manifest path followed by an id other than kGeckoExtensionId is refused as well.
    EXPECT_EQ(Answers(RunHost(message, 0, false, {"/x/tamsel.host.json", "other@example"})),
              std::vector<QString>{refusal});
    EXPECT_EQ(Rows(), 0);
    // Firefox names the manifest and our id.
    EXPECT_EQ(Answers(RunHost(message, 0, false,
                              {"/x/tamsel.host.json", QString::fromLatin1(kGeckoExtensionId)})),
              std::vector<QString>{""});
    EXPECT_EQ(Rows(), 1);
}

TEST_F(NativeHostTest, InputThatStallsIsAnsweredAfterTenSeconds) {
    // Half a message, and the browser keeps the pipe open.
    const QByteArray out = RunHost(Frame("{\"page\":\"http://a/\"}").left(10), 0, true);
    // Ten bytes of the frame (four of length, six of JSON) leave the host waiting. It answers the
    // timeout reason on its own, and RunHost's 20 s wait covers its 10 s.
    EXPECT_EQ(Answers(out), std::vector<QString>{"The message did not arrive within 10 seconds."});
    EXPECT_EQ(Rows(), 0);
}

namespace {

// Ends the program a host started (no child of the test, and holding the test's
// output): whoever takes the instance socket within `ms`. False when none did.
bool EndStartedInstance(int ms) {
    QLocalSocket started;
    // The connect is retried until something listens on the instance socket or `ms` passes.
    const bool came = testsupport::WaitForEvents(
        [&] {
            started.connectToServer(InstanceSocketName());
            return started.waitForConnected(200);
        },
        ms);
    // SO_PEERCRED gives the process at the other end of the local socket. Its pid is the program
    // to end, since the test holds no handle to it.
    struct ucred peer = {};
    socklen_t size = sizeof(peer);
    if (!came ||
        getsockopt(static_cast<int>(started.socketDescriptor()), SOL_SOCKET, SO_PEERCRED, &peer,
                   &size) != 0 ||
        peer.pid <= 0) {
        return false;
    }
    // The connection is dropped before the kill. The socket is then polled until no connect
    // succeeds, for up to 10 s, which shows the program has gone.
    started.abort();
    ::kill(peer.pid, SIGKILL);
    return testsupport::WaitForEvents(
        [] {
            QLocalSocket again;
            again.connectToServer(InstanceSocketName());
            return !again.waitForConnected(200);
        },
        10000);
}

}  // namespace

TEST(NativeHostStartTest, TamselIsStartedWhenNoneRuns) {
    QLocalSocket probe;
    probe.connectToServer(InstanceSocketName());
    // The host must start an instance itself, so none may already be listening; this plain TEST
    // has no fixture frame.
    ASSERT_FALSE(probe.waitForConnected(200)) << "an instance runs already";

    // The wait is 60 s rather than the default 20 s, giving a program time to start and take the
    // address.
    const QByteArray out = RunHost(Frame(Json({{"page", "http://127.0.0.1:9/started"}})), 0, false,
                                   {ChromiumExtensionOrigin()}, 60000);
    // The started program is ended whatever the answers said, so it does not outlive the test.
    const bool ended = EndStartedInstance(30000);
    EXPECT_EQ(Answers(out), std::vector<QString>{""});
    EXPECT_TRUE(ended) << "no program took the instance socket";
}

TEST_F(NativeHostTest, TakeRequestsKeepTheHandOverLimits) {
    const struct {
        const char* name;
        QByteArray request;
        QByteArray answers;  // at most these arrive before the connection ends
    } cases[] = {
        {"an endless take", "take http://a.example/" + QByteArray(kMaxTakeLine + 10, 'a'), ""},
        {"more takes than a start may hand over",
         QByteArray("take http://\n").repeated(kMaxHandedAddresses + 1),
         QByteArray("refused The url address invalid.\n").repeated(kMaxHandedAddresses)},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        QLocalSocket client;
        client.connectToServer(InstanceSocketName());
        ASSERT_TRUE(testsupport::WaitForEvents(
            [&] { return client.state() == QLocalSocket::ConnectedState; }));
        client.write(c.request);
        QByteArray answers;
        ASSERT_TRUE(testsupport::WaitForEvents(
            [&] {
                answers += client.readAll();
                return client.state() == QLocalSocket::UnconnectedState;
            },
            15000));
        // Answers still on their way when the connection ends are lost with it.
        EXPECT_TRUE(c.answers.startsWith(answers)) << answers.size() << " bytes";
    }
    // Neither case adds a row.
    EXPECT_EQ(Rows(), 0);
}

TEST(BrowserHostsTest, AManifestReplacesALinkAtItsNameAndNeverWritesThroughIt) {
    // A temporary home holds a link at the manifest's name that points to a file outside, holding
    // "kept".
    testsupport::TempDir scratch;
    const std::string home = scratch.File("home");
    const std::string chromium = home + "/.config/chromium/NativeMessagingHosts";
    const std::string victim = scratch.File("victim");
    ASSERT_TRUE(testsupport::WriteFile(victim, "kept"));
    std::filesystem::create_directories(chromium);
    std::filesystem::create_symlink(victim, chromium + "/tamsel.host.json");

    QString failure;
    // InstallBrowserHosts returns the manifests it wrote: here three, with no failure reported.
    const QStringList written = InstallBrowserHosts(QString::fromStdString(home), QString(),
                                                    QStringLiteral("/opt/t/host"), failure);
    EXPECT_EQ(failure, QString());
    EXPECT_EQ(written.size(), 3);
    // The link's target keeps its content. symlink_status does not follow links, so the name must
    // now be a regular file holding ChromiumHostManifest for the host path.
    EXPECT_EQ(testsupport::ReadFile(victim), "kept");
    const std::string manifest = chromium + "/tamsel.host.json";
    EXPECT_TRUE(std::filesystem::is_regular_file(std::filesystem::symlink_status(manifest)));
    EXPECT_EQ(testsupport::ReadFile(manifest),
              ChromiumHostManifest(QStringLiteral("/opt/t/host")).toStdString());
    // Nothing but the three manifests is left beside them.
    EXPECT_EQ(testsupport::FolderNames(chromium), std::vector<std::string>{"tamsel.host.json"});

    // A name that cannot be replaced stops the writing, and the failure says where and why.
    const std::string firefox = home + "/.mozilla/native-messaging-hosts/tamsel.host.json";
    // The second manifest's name is made a non-empty directory, which cannot be replaced. Writing
    // stops with two manifests written, and the failure names that path and the system's reason.
    std::filesystem::remove(firefox);
    std::filesystem::create_directories(firefox + "/inside");
    EXPECT_EQ(InstallBrowserHosts(QString::fromStdString(home), QString(),
                                  QStringLiteral("/opt/t/host"), failure)
                  .size(),
              2);
    EXPECT_EQ(failure, QString::fromStdString(firefox + " (Is a directory)"));
    // The directory is still the only entry under that name.
    EXPECT_EQ(testsupport::FolderNames(home + "/.mozilla/native-messaging-hosts"),
              std::vector<std::string>{"tamsel.host.json"});
}
