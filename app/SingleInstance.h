#pragma once
// One instance per user: the first instance's main window listens on a per-user
// local socket named after the instance marker; a later start finds it there and
// hands over its page addresses.
//
// The exchange is lines of UTF-8: "open <address>" for each address, "note <text>"
// when the start left some out, then "activate"; the instance answers "shown" once it
// has taken them. Only a process of
// the same user may talk to it, a line is at most kMaxRequestLine bytes and a start
// hands over at most kMaxHandedAddresses; anything else ends the connection.
//
// A web browser's hand-over (app/InstanceTake.h) asks "take <address>" instead and is
// answered for each address; it never raises the window.

#include <QObject>
#include <QString>
#include <QStringList>
#include <functional>

class QLocalServer;
class QLocalSocket;

namespace tamsel {

inline constexpr const char* kInstanceMarker = "{271B7AE0-FEE3-47f0-AD9D-006752E3944D}";
inline constexpr int kMaxRequestLine = 8192;
inline constexpr int kMaxHandedAddresses = 1000;

// The socket's path, in the user's private runtime folder (base/RuntimeFolder.h); ""
// when there is none, with the reason in `why`.
QString InstanceSocketName(QString* why = nullptr);

// The other end of a connected local socket runs as this user.
bool PeerIsThisUser(const QLocalSocket& socket);

// Connects `socket` to this user's running instance; false when none answers on the
// socket, or when what answers is not this user's.
bool ConnectToRunningInstance(QLocalSocket& socket);

// Hands `addresses` to a running instance and asks it to show its main window. True
// when one answered; false when none runs (also when only a stale socket of a
// crashed one is left). Addresses past the limits are not handed over: `notTaken`
// gets the sentence saying how many and why ("" when all went), which the running
// instance shows as well.
bool HandToRunningInstance(const QStringList& addresses, QString* notTaken = nullptr);

// "3 addresses were not taken: ..." for `tooLong` over-long (or multi-line) addresses
// and `pastLimit` beyond kMaxHandedAddresses; "" when both are 0.
QString NotTakenNotice(int tooLong, int pastLimit);
inline bool ActivateRunningInstance() {
    return HandToRunningInstance({});
}

// The marker itself: held by the main window for its whole life.
class CInstanceMarker : public QObject {
    Q_OBJECT
public:
    explicit CInstanceMarker(QObject* parent = nullptr);
    ~CInstanceMarker() override;
    // Starts listening; a socket left behind by a crashed instance is replaced. False
    // when this start can neither listen nor hand over, with the reason in Failure().
    bool Set();
    const QString& Failure() const { return m_strFailure; }
    // Who adds an address taken from a browser: "" when it became a task, otherwise
    // the reason it did not. Without one, every such address is refused.
    using TakeHandler = std::function<QString(const QString& address)>;
    void SetTakeHandler(TakeHandler handler) { m_takeHandler = std::move(handler); }

Q_SIGNALS:
    // The addresses of one later start, before its ActivateRequested.
    void AddressesReceived(const QStringList& addresses);
    // The later start's sentence about addresses it could not hand over.
    void NotTakenReported(const QString& notice);
    void ActivateRequested();

private:
    void OnNewConnection();
    void OnReadyRead(QLocalSocket* socket);
    QLocalServer* m_server;
    TakeHandler m_takeHandler;
    QString m_strFailure;
};

}  // namespace tamsel
