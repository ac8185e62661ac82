/*
 * Keeps one instance per user on a local socket in the user's runtime folder. A later start
 * connects, checks that the peer runs as the same user, and writes "open" lines, an optional
 * "note" line and "activate", then waits briefly for "shown". The running instance's
 * CInstanceMarker listens on the same name. For each connection it keeps the open lines in a
 * socket property across readyRead calls, and it emits its signals only when "activate" arrives.
 * Take lines are passed to AnswerTake as they come.
 */
#include "app/SingleInstance.h"

#include "app/InstanceTake.h"
#include "base/RuntimeFolder.h"

#include <sys/socket.h>
#include <unistd.h>

#include <QLocalServer>
#include <QLocalSocket>
#include <QVariant>

namespace tamsel {

namespace {
constexpr int kConnectTimeoutMs = 1000;
constexpr int kAnswerTimeoutMs = 3000;
const QByteArray kOpenPrefix = "open ";
const QByteArray kNotePrefix = "note ";
const QByteArray kActivateRequest = "activate\n";
const QByteArray kActivateAnswer = "shown\n";
const char* const kPendingProperty = "tamselAddresses";
const char* const kNoteProperty = "tamselNote";
}  // namespace

// SO_PEERCRED asks the kernel for the credentials of the process at the other end. A socket
// without a descriptor, or a short answer, counts as another user.
bool PeerIsThisUser(const QLocalSocket& socket) {
    const qintptr fd = socket.socketDescriptor();
    if (fd < 0) {
        return false;
    }
    struct ucred peer = {};
    socklen_t size = sizeof(peer);
    if (getsockopt(static_cast<int>(fd), SOL_SOCKET, SO_PEERCRED, &peer, &size) != 0 ||
        size != sizeof(peer)) {
        return false;
    }
    return peer.uid == getuid();
}

QString InstanceSocketName(QString* why) {
    // Only in a folder that is the user's alone can no other user take the name first.
    const RuntimeFolder folder = UserRuntimeFolder();
    if (folder.path.empty()) {
        if (why != nullptr) {
            *why = QString::fromStdString(folder.error);
        }
        return {};
    }
    return QString::fromStdString(folder.path) + QLatin1Char('/') +
           QString::fromLatin1(kInstanceMarker);
}

QString NotTakenNotice(int tooLong, int pastLimit) {
    const int notTaken = tooLong + pastLimit;
    if (notTaken == 0) {
        return {};
    }
    QStringList why;
    if (tooLong > 0) {
        // The number given is what an address may hold: 8192 minus "open " (5) minus the newline,
        // so 8186. With tooLong 2 and pastLimit 1 the notice reads "3 addresses were not taken: 2
        // longer than 8186 bytes or broken across lines, 1 past the first 1000 of one start."
        why << QStringLiteral("%1 longer than %2 bytes or broken across lines")
                   .arg(tooLong)
                   .arg(kMaxRequestLine - kOpenPrefix.size() - 1);
    }
    if (pastLimit > 0) {
        why << QStringLiteral("%1 past the first %2 of one start")
                   .arg(pastLimit)
                   .arg(kMaxHandedAddresses);
    }
    return QStringLiteral("%1 %2 not taken: %3.")
        .arg(notTaken)
        .arg(notTaken == 1 ? QStringLiteral("address was") : QStringLiteral("addresses were"))
        .arg(why.join(QStringLiteral(", ")));
}

bool ConnectToRunningInstance(QLocalSocket& socket) {
    const QString name = InstanceSocketName();
    if (name.isEmpty()) {
        return false;
    }
    socket.connectToServer(name);
    // Addresses go to nobody but this user's own instance.
    return socket.waitForConnected(kConnectTimeoutMs) && PeerIsThisUser(socket);
}

bool HandToRunningInstance(const QStringList& addresses, QString* notTaken) {
    QLocalSocket socket;
    if (!ConnectToRunningInstance(socket)) {
        return false;
    }
    QByteArray request;
    int handed = 0;
    int tooLong = 0;
    int pastLimit = 0;
    // Each address lands in exactly one count. An over-long one counts as tooLong even past the
    // limit, so the three counts add up to addresses.size().
    for (const QString& address : addresses) {
        const QByteArray line = kOpenPrefix + address.toUtf8() + '\n';
        // A line break inside would split the address; it could not be valid anyway.
        if (address.contains(QLatin1Char('\n')) || address.contains(QLatin1Char('\r')) ||
            line.size() > kMaxRequestLine) {
            ++tooLong;
        } else if (handed == kMaxHandedAddresses) {
            ++pastLimit;
        } else {
            request += line;
            ++handed;
        }
    }
    // The running instance shows what was left out where its user looks.
    const QString notice = NotTakenNotice(tooLong, pastLimit);
    if (!notice.isEmpty()) {
        request += kNotePrefix + notice.toUtf8() + '\n';
    }
    if (notTaken != nullptr) {
        *notTaken = notice;
    }
    // "activate" always goes last, also with no addresses. The instance emits the buffered
    // addresses and note only on reading it, and ActivateRunningInstance relies on it alone.
    request += kActivateRequest;
    socket.write(request);
    socket.waitForBytesWritten(kConnectTimeoutMs);
    // The answer only tells that the addresses were taken and the window shown; a
    // running instance counts either way.
    while (socket.bytesAvailable() < kActivateAnswer.size() &&
           socket.waitForReadyRead(kAnswerTimeoutMs)) {
    }
    socket.disconnectFromServer();
    return true;
}

CInstanceMarker::CInstanceMarker(QObject* parent)
    : QObject(parent), m_server(new QLocalServer(this)) {
    // UserAccessOption limits the socket file to this user, and OnNewConnection still checks each
    // peer.
    m_server->setSocketOptions(QLocalServer::UserAccessOption);
    connect(m_server, &QLocalServer::newConnection, this, &CInstanceMarker::OnNewConnection);
}

CInstanceMarker::~CInstanceMarker() {
    m_server->close();
}

bool CInstanceMarker::Set() {
    const QString name = InstanceSocketName(&m_strFailure);
    if (name.isEmpty()) {
        return false;
    }
    if (m_server->listen(name)) {
        return true;
    }
    // Nobody answers on the name: a crashed instance left its socket behind.
    QLocalSocket probe;
    probe.connectToServer(name);
    if (probe.waitForConnected(kConnectTimeoutMs)) {
        m_strFailure =
            QStringLiteral(
                "Another Tamsel of this user's holds %1 but did not take this start's request.")
                .arg(name);
        return false;
    }
    // Removes the leftover socket file so the second listen can take the name.
    QLocalServer::removeServer(name);
    if (m_server->listen(name)) {
        return true;
    }
    m_strFailure =
        QStringLiteral("Tamsel cannot listen on %1: %2.").arg(name, m_server->errorString());
    return false;
}

void CInstanceMarker::OnNewConnection() {
    while (QLocalSocket* socket = m_server->nextPendingConnection()) {
        // Each accepted socket is deleted after its disconnect, so none outlives its client.
        connect(socket, &QLocalSocket::disconnected, socket, &QObject::deleteLater);
        if (!PeerIsThisUser(*socket)) {
            socket->abort();
            socket->deleteLater();
            continue;
        }
        // Bounds what Qt buffers for one connection, so a line that never ends cannot grow without
        // limit.
        socket->setReadBufferSize(kMaxTakeLine * 2);
        connect(socket, &QLocalSocket::readyRead, this, [this, socket] { OnReadyRead(socket); });
        // Bytes that arrived before readyRead was connected would raise no further signal.
        if (socket->bytesAvailable() > 0) {
            OnReadyRead(socket);
        }
    }
}

void CInstanceMarker::OnReadyRead(QLocalSocket* socket) {
    // Buffered addresses live in a dynamic property because one client's lines can arrive over
    // several readyRead calls.
    QStringList pending = socket->property(kPendingProperty).toStringList();
    while (socket->canReadLine()) {
        // The read is capped at one byte past the take limit, so an over-long line arrives without
        // its newline.
        const QByteArray line = socket->readLine(kMaxTakeLine + 1);
        if (IsTakeRequest(line)) {
            if (!AnswerTake(*socket, line, m_takeHandler)) {
                socket->abort();
                socket->deleteLater();
                return;
            }
            continue;
        }
        if (line == kActivateRequest) {
            // The property is cleared before the signals, so one start's addresses are emitted
            // once.
            socket->setProperty(kPendingProperty, QVariant());
            if (!pending.isEmpty()) {
                Q_EMIT AddressesReceived(pending);
            }
            const QString note = socket->property(kNoteProperty).toString();
            if (!note.isEmpty()) {
                Q_EMIT NotTakenReported(note);
            }
            Q_EMIT ActivateRequested();
            socket->write(kActivateAnswer);
            socket->flush();
            return;
        }
        // A later note line replaces an earlier one.
        if (line.endsWith('\n') && line.startsWith(kNotePrefix)) {
            socket->setProperty(kNoteProperty,
                                QString::fromUtf8(line.mid(kNotePrefix.size()).chopped(1)));
            continue;
        }
        // Any other line ends the connection. This covers an unfinished or unknown line, one
        // longer than a start may send, and a 1001st address, since pending already holds 1000.
        if (!line.endsWith('\n') || !line.startsWith(kOpenPrefix) ||
            line.size() > kMaxRequestLine || pending.size() >= kMaxHandedAddresses) {
            socket->abort();  // not our client: nothing it sent is taken
            socket->deleteLater();
            return;
        }
        pending << QString::fromUtf8(line.mid(kOpenPrefix.size()).chopped(1));
    }
    // A line longer than the limit never ends within the buffer; only a browser's
    // take may run longer than a second start's line.
    const int limit = IsTakeRequest(socket->peek(8)) ? kMaxTakeLine : kMaxRequestLine;
    if (socket->bytesAvailable() > limit) {
        socket->abort();
        socket->deleteLater();
        return;
    }
    // Stores what was gathered for the next readyRead on this socket.
    socket->setProperty(kPendingProperty, pending);
}

}  // namespace tamsel
