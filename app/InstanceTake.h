#pragma once
// A web browser's hand-over to the running instance, one address at a time and
// answered for each: "take <address>\n" is answered "taken\n" or "refused <reason>\n".
// It rides on the single-instance socket and its rules (same user only, at most
// kMaxHandedAddresses per connection) and never raises the window: the new row and
// the browser's badge show that it arrived.

#include <QByteArray>
#include <QString>

#include "app/SingleInstance.h"

class QLocalSocket;

namespace tamsel {

// The longest address a browser may hand over, in UTF-8 bytes.
inline constexpr int kMaxTakenAddressBytes = 64 * 1024;
// "take " + the address + "\n".
inline constexpr int kMaxTakeLine = 5 + kMaxTakenAddressBytes + 1;

enum class TakeOutcome { NoInstance, Taken, Refused };

struct TakeAnswer {
    TakeOutcome outcome = TakeOutcome::NoInstance;
    QString reason;  // why it was refused
};

// Client side: hands `address` to this user's running instance and waits for its
// answer. NoInstance when none answers on the socket (or another user holds it).
TakeAnswer TakeIntoRunningInstance(const QString& address);

// Server side, for CInstanceMarker: whether `line` asks to take an address, and its
// answer written to `socket`. False when the request breaks the protocol's rules and
// the connection must end.
bool IsTakeRequest(const QByteArray& line);
bool AnswerTake(QLocalSocket& socket, const QByteArray& line,
                const CInstanceMarker::TakeHandler& handler);

}  // namespace tamsel
