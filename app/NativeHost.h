#pragma once
// The native messaging host a web browser starts for the "Download with Tamsel"
// extension (browser/). The browser writes messages as a 32-bit length in the
// machine's byte order followed by that many bytes of UTF-8 JSON, and reads answers
// framed the same way; nothing else may ever reach the host's stdout.
//
// A message is {"page": address, "referrer"?: address, "media"?: address}; each is
// answered {"ok":true} or {"ok":false,"reason":"..."}. Framing that cannot be trusted
// (too long, cut short, too slow) is answered once and ends the host.

#include <QByteArray>
#include <QDeadlineTimer>
#include <QString>
#include <functional>

#include "app/InstanceTake.h"

namespace tamsel {

inline constexpr quint32 kMaxNativeMessage = 64 * 1024;
inline constexpr int kNativeInputMs = 10000;

enum class FrameStatus { Message, End, TooLong, CutShort, TimedOut, Broken };

// One frame from `fd`, read before `deadline`; End when the input ends between frames.
FrameStatus ReadNativeFrame(int fd, const QDeadlineTimer& deadline, QByteArray& message);
// Writes one framed `json` to `fd`; false when the reader is gone.
bool WriteNativeFrame(int fd, const QByteArray& json);

QByteArray NativeAnswer(const QString& reason);  // {"ok":true} for an empty reason

struct BrowserRequest {
    QString page;
    QString referrer;  // may be empty
    QString media;     // may be empty
};
// "" and `out` filled when `message` is a well-formed request with http(s) addresses;
// otherwise the reason it is refused.
QString ReadBrowserRequest(const QByteArray& message, BrowserRequest& out);
// The one address that becomes a task: the media the user pointed at, else the page.
QString AddressToTake(const BrowserRequest& request);

struct NativeHostParts {
    // Hands an address to the running instance (TakeIntoRunningInstance).
    std::function<TakeAnswer(const QString&)> take;
    // Starts the program as a second start would find none; false when it cannot.
    std::function<bool()> startProgram;
    int startWaitMs = 30000;
};

// Answers messages from `in` on `out` until the input ends; the exit code.
int RunNativeHost(int in, int out, const NativeHostParts& parts);

}  // namespace tamsel
