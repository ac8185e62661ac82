/*
 * Serves a browser's native messaging requests. It reads length-prefixed JSON messages from one
 * descriptor and checks that each names a page, with an optional referrer and media address. It
 * hands the chosen address to the running program, starting the program if none answers, and
 * writes a JSON answer framed the same way. ReadNativeFrame and WriteNativeFrame handle the
 * four-byte length header and ReadBrowserRequest validates the message. RunNativeHost loops until
 * input ends cleanly or a frame cannot be read or answered. Taking and starting come from
 * NativeHostParts; the loop only drives them.
 */
#include "app/NativeHost.h"

#include <poll.h>
#include <unistd.h>

#include <QJsonDocument>
#include <QJsonObject>
#include <QStringDecoder>
#include <QThread>
#include <cerrno>
#include <cstring>

#include "base/UrlParse.h"

namespace tamsel {

namespace {
constexpr int kStartPollMs = 100;
// A message holds its address and more: no address in one is too long to hand over.
static_assert(kMaxNativeMessage <= kMaxTakenAddressBytes);

// Reads up to `size` bytes; fewer only when the input ended, the deadline passed or
// reading failed (`status` says which).
qsizetype ReadFully(int fd, char* data, qsizetype size, const QDeadlineTimer& deadline,
                    FrameStatus& status) {
    // poll comes before each read so a silent browser runs into the deadline instead of blocking
    // read.
    qsizetype done = 0;
    while (done < size) {
        pollfd ready = {fd, POLLIN, 0};
        // remainingTime() is -1 for a deadline that never expires, which poll takes as no limit.
        // Once the deadline has passed it is 0, so poll returns at once and the result is
        // TimedOut.
        const int waited = poll(&ready, 1, static_cast<int>(deadline.remainingTime()));
        // A signal interrupting poll or read is retried, not counted as a failure.
        if (waited < 0 && errno == EINTR) {
            continue;
        }
        if (waited == 0) {
            status = FrameStatus::TimedOut;
            return done;
        }
        // A poll failure other than EINTR goes on as -1 and becomes Broken.
        const ssize_t got = waited < 0 ? -1 : read(fd, data + done, size_t(size - done));
        if (got < 0 && errno == EINTR) {
            continue;
        }
        // read returning 0 means the writer closed. For example, 2 of the 4 header bytes followed
        // by a close returns 2 with CutShort.
        if (got <= 0) {
            status = got == 0 ? FrameStatus::CutShort : FrameStatus::Broken;
            return done;
        }
        done += got;
    }
    return done;
}

bool IsHttpAddress(const QString& address) {
    const QByteArray utf8 = address.toUtf8();
    for (const char c : utf8) {
        // Blanks and controls have no place in an address a browser hands over.
        if (static_cast<unsigned char>(c) <= 0x20 || c == 0x7f) {
            return false;
        }
    }
    ParsedUrl parsed;
    return ParseUrl(utf8.toStdString(), parsed);
}

// "" when `value` is absent (and may be) or an acceptable address.
QString CheckAddress(const QJsonObject& object, const char* name, bool required, QString& out) {
    const QJsonValue value = object.value(QLatin1String(name));
    // An absent optional field passes; a present one must be a string. For
    // {"page":"…","media":""}, media stays empty and AddressToTake falls back to page.
    if (value.isUndefined() && !required) {
        return {};
    }
    if (!value.isString() || (required && value.toString().isEmpty())) {
        return QStringLiteral("The message's \"%1\" is not an address.").arg(QLatin1String(name));
    }
    const QString address = value.toString();
    if (address.isEmpty()) {
        return {};
    }
    if (!IsHttpAddress(address)) {
        return QStringLiteral("Only http and https addresses can be downloaded.");
    }
    // `out` is written only on success, so a failed check leaves the target as it was.
    out = address;
    return {};
}

QString FramingReason(FrameStatus status) {
    switch (status) {
        case FrameStatus::TooLong:
            return QStringLiteral("The message is longer than 64 KiB.");
        case FrameStatus::CutShort:
            return QStringLiteral("The message ended before its length.");
        case FrameStatus::TimedOut:
            return QStringLiteral("The message did not arrive within 10 seconds.");
        default:
            return QStringLiteral("The message could not be read.");
    }
}

// Tries the running instance first; only NoInstance leads to a start. After that it retries every
// kStartPollMs until the address is taken, refused or the deadline passes.
TakeAnswer TakeStartingProgram(const QString& address, const NativeHostParts& parts) {
    TakeAnswer answer = parts.take(address);
    if (answer.outcome != TakeOutcome::NoInstance) {
        return answer;
    }
    // When no start function is given, it is treated as a failed start.
    if (!parts.startProgram || !parts.startProgram()) {
        answer.reason = QStringLiteral("Tamsel could not be started.");
        return answer;
    }
    const QDeadlineTimer deadline(parts.startWaitMs);
    while (answer.outcome == TakeOutcome::NoInstance && !deadline.hasExpired()) {
        QThread::msleep(kStartPollMs);
        answer = parts.take(address);
    }
    if (answer.outcome == TakeOutcome::NoInstance) {
        answer.reason = QStringLiteral("Tamsel did not start in time.");
    }
    return answer;
}
}  // namespace

FrameStatus ReadNativeFrame(int fd, const QDeadlineTimer& deadline, QByteArray& message) {
    FrameStatus status = FrameStatus::Message;
    char header[sizeof(quint32)];
    const qsizetype got = ReadFully(fd, header, sizeof(header), deadline, status);
    // No bytes at all before the input closed is a clean end between messages; a close partway
    // through is CutShort.
    if (got == 0 && status == FrameStatus::CutShort) {
        return FrameStatus::End;
    }
    if (got < qsizetype(sizeof(header))) {
        return status;
    }
    quint32 length = 0;
    std::memcpy(&length, header, sizeof(length));  // the machine's own byte order
    // The length is checked before resize, so an oversized header never allocates.
    if (length > kMaxNativeMessage) {
        return FrameStatus::TooLong;
    }
    // A zero length reads nothing and yields an empty message, which later fails as not a JSON
    // object.
    message.resize(length);
    if (ReadFully(fd, message.data(), length, deadline, status) < qsizetype(length)) {
        message.clear();
        return status;
    }
    return FrameStatus::Message;
}

bool WriteNativeFrame(int fd, const QByteArray& json) {
    // The header is written in the machine's own byte order, the same as ReadNativeFrame reads.
    const quint32 length = static_cast<quint32>(json.size());
    QByteArray frame(reinterpret_cast<const char*>(&length), sizeof(length));
    frame += json;
    qsizetype done = 0;
    // write may take only part of the frame, so it loops. A return of 0, or an error other than
    // EINTR, fails.
    while (done < frame.size()) {
        const ssize_t wrote = write(fd, frame.constData() + done, size_t(frame.size() - done));
        if (wrote < 0 && errno == EINTR) {
            continue;
        }
        if (wrote <= 0) {
            return false;
        }
        done += wrote;
    }
    return true;
}

QByteArray NativeAnswer(const QString& reason) {
    // An empty reason gives {"ok":true}; "x" gives {"ok":false,"reason":"x"}.
    QJsonObject answer{{QStringLiteral("ok"), reason.isEmpty()}};
    if (!reason.isEmpty()) {
        answer.insert(QStringLiteral("reason"), reason);
    }
    return QJsonDocument(answer).toJson(QJsonDocument::Compact);
}

QString ReadBrowserRequest(const QByteArray& message, BrowserRequest& out) {
    // A stateless decoder over the whole message: any invalid sequence sets hasError.
    QStringDecoder utf8(QStringDecoder::Utf8, QStringConverter::Flag::Stateless);
    const QString text = utf8.decode(message);
    if (utf8.hasError()) {
        return QStringLiteral("The message is not UTF-8.");
    }
    QJsonParseError error{};
    const QJsonDocument document = QJsonDocument::fromJson(text.toUtf8(), &error);
    if (error.error != QJsonParseError::NoError || !document.isObject()) {
        return QStringLiteral("The message is not a JSON object.");
    }
    const QJsonObject object = document.object();
    // Unknown keys are rejected before any address is checked, so a single extra field fails the
    // whole message.
    for (auto field = object.begin(); field != object.end(); ++field) {
        if (field.key() != QLatin1String("page") && field.key() != QLatin1String("referrer") &&
            field.key() != QLatin1String("media")) {
            return QStringLiteral("The message has fields other than page, referrer and media.");
        }
    }
    BrowserRequest request;
    // Checked in the order page, referrer, media, and the first failing reason is returned. `out`
    // is assigned only after all three pass.
    for (const auto& [name, required, target] :
         {std::tuple{"page", true, &request.page}, std::tuple{"referrer", false, &request.referrer},
          std::tuple{"media", false, &request.media}}) {
        QString reason = CheckAddress(object, name, required, *target);
        if (!reason.isEmpty()) {
            return reason;
        }
    }
    out = request;
    return {};
}

QString AddressToTake(const BrowserRequest& request) {
    // A media address takes precedence over the page.
    return request.media.isEmpty() ? request.page : request.media;
}

int RunNativeHost(int in, int out, const NativeHostParts& parts) {
    for (;;) {
        QByteArray message;
        // Each frame gets a fresh deadline, and the header read falls under it, so idle time
        // before the next message counts too.
        const FrameStatus status = ReadNativeFrame(in, QDeadlineTimer(kNativeInputMs), message);
        if (status == FrameStatus::End) {
            return 0;
        }
        if (status != FrameStatus::Message) {
            // The rest of the input cannot be framed any more: answer once and end.
            WriteNativeFrame(out, NativeAnswer(FramingReason(status)));
            return 1;
        }
        BrowserRequest request;
        QString reason = ReadBrowserRequest(message, request);
        // Taken leaves the reason empty; any other outcome carries one, with a generic reason when
        // the answer gave none.
        if (reason.isEmpty()) {
            const TakeAnswer answer = TakeStartingProgram(AddressToTake(request), parts);
            if (answer.outcome != TakeOutcome::Taken) {
                reason = answer.reason.isEmpty()
                             ? QStringLiteral("Tamsel did not take the address.")
                             : answer.reason;
            }
        }
        // An answer that cannot be written means the browser's end is gone, so the host ends with
        // 1.
        if (!WriteNativeFrame(out, NativeAnswer(reason))) {
            return 1;
        }
    }
}

}  // namespace tamsel
