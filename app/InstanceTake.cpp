/*
 * Carries one browser-supplied address to the running instance over its local socket and brings
 * back the answer. The client side refuses an address that would break the one-line request before
 * connecting. It then writes the request, waits for one bounded answer line and maps it to Taken
 * or Refused. The server side counts requests per connection in a socket property, passes each
 * address to the handler and writes back one line.
 */
#include "app/InstanceTake.h"

#include <QLocalSocket>
#include <QVariant>

#include "base/UrlParse.h"

namespace tamsel {

namespace {
// Adding a task is quick, but the instance may be busy starting up or under load.
constexpr int kTakeAnswerTimeoutMs = 10000;
// Caps how much the client buffers while waiting for an answer line.
constexpr int kMaxAnswerLine = 1024;
const QByteArray kTakePrefix = "take ";
const QByteArray kTakenAnswer = "taken\n";
const QByteArray kRefusedPrefix = "refused ";
// The count is stored on the socket itself, so each connection starts at zero and the limit holds
// per connection without other state.
const char* const kTakeCountProperty = "tamselTaken";

// A reason must stay on one line, or a line break inside it would end the answer early.
QString OneLine(QString text) {
    text.replace(QLatin1Char('\n'), QLatin1Char(' ')).replace(QLatin1Char('\r'), QLatin1Char(' '));
    return text;
}
}  // namespace

TakeAnswer TakeIntoRunningInstance(const QString& address) {
    TakeAnswer answer;
    const QByteArray utf8 = address.toUtf8();
    // A line break inside would split the request; the browser's host refuses those
    // before they come here.
    if (utf8.contains('\n') || utf8.contains('\r') || utf8.size() > kMaxTakenAddressBytes) {
        answer.outcome = TakeOutcome::Refused;
        answer.reason = QString::fromLatin1(kInvalidAddressMessage);
        return answer;
    }
    QLocalSocket socket;
    // The answer is still NoInstance here, which callers read as no running instance.
    if (!ConnectToRunningInstance(socket)) {
        return answer;
    }
    socket.write(kTakePrefix + utf8 + '\n');
    socket.waitForBytesWritten(kTakeAnswerTimeoutMs);
    // Waits until a whole line arrives, more than kMaxAnswerLine bytes pile up without one, or a
    // wait times out.
    while (!socket.canReadLine() && socket.bytesAvailable() <= kMaxAnswerLine &&
           socket.waitForReadyRead(kTakeAnswerTimeoutMs)) {
    }
    const QByteArray line = socket.canReadLine() ? socket.readLine(kMaxAnswerLine) : QByteArray();
    socket.disconnectFromServer();
    // Anything but the exact answers counts as refused. "refused busy\n" gives the reason "busy";
    // a line without '\n' gives "did not answer".
    answer.outcome = TakeOutcome::Refused;
    if (line == kTakenAnswer) {
        answer.outcome = TakeOutcome::Taken;
    } else if (line.startsWith(kRefusedPrefix) && line.endsWith('\n')) {
        answer.reason = QString::fromUtf8(line.mid(kRefusedPrefix.size()).chopped(1));
    } else {
        answer.reason = QStringLiteral("Tamsel did not answer.");
    }
    return answer;
}

bool IsTakeRequest(const QByteArray& line) {
    return line.startsWith(kTakePrefix);
}

bool AnswerTake(QLocalSocket& socket, const QByteArray& line,
                const CInstanceMarker::TakeHandler& handler) {
    const int taken = socket.property(kTakeCountProperty).toInt();
    // A line without '\n' was cut off by the reader's limit. Returning false ends the connection.
    if (!line.endsWith('\n') || line.size() > kMaxTakeLine || taken >= kMaxHandedAddresses) {
        return false;
    }
    socket.setProperty(kTakeCountProperty, taken + 1);
    const QString address = QString::fromUtf8(line.mid(kTakePrefix.size()).chopped(1));
    // Without a handler the request is still answered, as a refusal.
    const QString reason =
        handler ? handler(address) : QStringLiteral("Tamsel takes no addresses now.");
    // The reason is cut short so the whole line stays within what the client reads with
    // kMaxAnswerLine.
    socket.write(reason.isEmpty()
                     ? kTakenAnswer
                     : kRefusedPrefix + OneLine(reason).toUtf8().left(kMaxAnswerLine - 16) + '\n');
    socket.flush();
    return true;
}

}  // namespace tamsel
