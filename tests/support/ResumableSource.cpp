/*
 * Serves one generated resource over raw HTTP/1.1 so tests can steer each answer. The TCP server
 * runs Serve on every accepted socket. Serve reads the request head, counts the request and may
 * switch version or send a refusal. It then picks a whole (200) or ranged (206) answer from Range,
 * If-Range and the stored options, and streams the body in 64 KiB pieces made by Bytes, whose byte
 * at each offset depends only on the version and that offset. Between pieces it checks the hold
 * set by HoldAt under m_lock, the client's state and the optional pace; the setters store atomics
 * that each new request reads afresh.
 */
#include "tests/support/ResumableSource.h"

#include <poll.h>
#include <sys/socket.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <thread>

namespace testsupport {

namespace {

// Reads until the blank line that ends the request head, polling in 20 ms steps so a set
// `stopping` is noticed even from a silent client. It returns an empty string when the peer closes
// or recv fails. When stopping, it returns whatever arrived, possibly an incomplete head.
std::string ReadHead(int fd, const std::atomic<bool>& stopping) {
    std::string head;
    char buffer[1024];
    while (!stopping.load() && head.find("\r\n\r\n") == std::string::npos) {
        pollfd entry{fd, POLLIN, 0};
        if (::poll(&entry, 1, 20) <= 0) {
            continue;
        }
        const ssize_t n = ::recv(fd, buffer, sizeof buffer, 0);
        if (n <= 0) {
            return {};
        }
        head.append(buffer, static_cast<std::size_t>(n));
    }
    return head;
}

// The value of header `name` (given with its colon, lower case) in `head`, or "".
std::string HeaderValue(const std::string& head, const std::string& name) {
    // Names are matched on a lowered copy; tolower keeps the length, so offsets found there index
    // the original and the value keeps its case.
    std::string lower = head;
    std::transform(lower.begin(), lower.end(), lower.begin(),
                   [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    // The leading CRLF skips the request line and matches only whole names at a line start, so
    // "range:" does not match inside "if-range:".
    const std::size_t at = lower.find("\r\n" + name);
    if (at == std::string::npos) {
        return {};
    }
    // Skips spaces after the colon; the value runs to the next CRLF, e.g. "Range:  bytes=5-" gives
    // "bytes=5-".
    const std::size_t start = head.find_first_not_of(' ', at + 2 + name.size());
    return head.substr(start, head.find("\r\n", start) - start);
}

// send may write only part, so this loops until everything is out. MSG_NOSIGNAL turns a closed
// peer into a failed send (false) instead of SIGPIPE.
bool SendAll(int fd, const char* data, std::size_t size) {
    while (size > 0) {
        const ssize_t n = ::send(fd, data, size, MSG_NOSIGNAL);
        if (n <= 0) {
            return false;
        }
        data += n;
        size -= static_cast<std::size_t>(n);
    }
    return true;
}

// A client that closed its end no longer counts as a connection under way.
bool PeerClosed(int fd) {
    // A zero timeout makes this an instant check; POLLRDHUP reports a half-closed peer even while
    // unread data remains.
    pollfd entry{fd, POLLIN | POLLRDHUP, 0};
    return ::poll(&entry, 1, 0) > 0 && (entry.revents & (POLLRDHUP | POLLHUP | POLLERR)) != 0;
}

}  // namespace

// Every accepted socket goes to Serve; the header declares m_server last, so the members Serve
// uses are built before its threads can start.
ResumableSource::ResumableSource(std::uint64_t size, unsigned version)
    : m_nSize(size),
      m_nVersion(version),
      m_server([this](int socket, const std::atomic<bool>& stopping) { Serve(socket, stopping); }) {
}

std::string ResumableSource::Bytes(std::uint64_t size, unsigned version, std::uint64_t from,
                                   std::uint64_t count) {
    // UINT64_MAX means up to the end, and the end is clamped to size: size 10, from 8, count 5
    // gives end min(10, 13) = 10, two bytes. A `from` at or past size gives an empty string.
    const std::uint64_t end = std::min(size, count == UINT64_MAX ? size : from + count);
    std::string out;
    out.reserve(end > from ? end - from : 0);
    for (std::uint64_t i = from; i < end; ++i) {
        // Each byte is the top eight bits of a mix of its 1-based offset and the version, so any
        // slice can be recomputed on its own and the version enters every byte.
        const std::uint64_t x = (i + 1) * 0x9E3779B97F4A7C15ull ^ (version * 0xC2B2AE3D27D4EB4Full);
        out.push_back(static_cast<char>(x >> 56));
    }
    return out;
}

void ResumableSource::ChangeTo(unsigned version) {
    m_nVersion.store(version);
}

void ResumableSource::ChangeAtRequest(int request, unsigned version) {
    // The version is stored before the trigger, so a Serve that sees the nonzero trigger also
    // reads this version.
    m_nChangeTo.store(version);
    m_nChangeAt.store(request);
}

void ResumableSource::RefuseBeyond(int connections, int status) {
    // The status is stored before the limit for the same reason: a request that sees the limit
    // also sees its status.
    m_nRefuseStatus.store(status);
    m_nRefuseBeyond.store(connections);
}

// Arms a single hold; a later call replaces it. A drop in WaitAtHold or a Release clears it.
void ResumableSource::HoldAt(std::uint64_t offset, bool drop) {
    std::lock_guard<std::mutex> guard(m_lock);
    m_bHolding = true;
    m_bDrop = drop;
    m_nHoldAt = offset;
}

void ResumableSource::Release() {
    std::lock_guard<std::mutex> guard(m_lock);
    m_bHolding = false;
    m_released.notify_all();
}

// Returns true to keep sending. Only a piece starting exactly at m_nHoldAt stops, which is why
// Serve cuts the previous piece short at the hold. With drop, the hold is disarmed at once, so
// only the first connection to reach it is cut. Otherwise every connection at that offset waits,
// waking each 20 ms to check `stopping`, until Release.
bool ResumableSource::WaitAtHold(std::uint64_t offset, const std::atomic<bool>& stopping,
                                 bool& drop) {
    std::unique_lock<std::mutex> lock(m_lock);
    if (!m_bHolding || offset != m_nHoldAt) {
        return true;
    }
    if (m_bDrop) {
        m_bHolding = false;
        drop = true;
        return false;
    }
    while (m_bHolding && !stopping.load()) {
        m_released.wait_for(lock, std::chrono::milliseconds(20));
    }
    // False when the wait ended because the server stops, so Serve sends no more.
    return !stopping.load();
}

void ResumableSource::Serve(int socket, const std::atomic<bool>& stopping) {
    const std::string head = ReadHead(socket, stopping);
    if (head.empty()) {
        return;
    }
    // Numbers start at 1 and count every request whose head was read, refused ones included.
    const int request = ++m_nRequests;
    // From the trigger request on, every request sets the version again. ChangeAtRequest(3, 2)
    // leaves requests 1 and 2 on the old version and all later ones on version 2.
    if (m_nChangeAt.load() != 0 && request >= m_nChangeAt.load()) {
        m_nVersion.store(m_nChangeTo.load());
    }
    // Its destructor decrements m_nActive on every return below, so the count covers only answers
    // under way.
    struct Active {
        std::atomic<int>& count;
        ~Active() { --count; }
    } active{m_nActive};
    const int under = ++m_nActive;
    // Raises m_nPeak to `under` unless another thread already stored more; a failed compare
    // reloads `peak` and retries.
    for (int peak = m_nPeak.load(); under > peak && !m_nPeak.compare_exchange_weak(peak, under);) {
    }
    // Any nonempty Range header counts as ranged, even one the parse below would reject.
    const bool ranged = !HeaderValue(head, "range:").empty();
    // A request is refused for too many answers under way, for asking a range while RefuseRanged
    // is set, or for a number inside the RefuseRequests span; RefuseRequests(2, 3, 500) refuses
    // only the second and third.
    if ((m_nRefuseBeyond.load() != 0 && under > m_nRefuseBeyond.load()) ||
        (ranged && m_nRefuseRanged.load() != 0) ||
        (m_nRefuseFirst.load() != 0 && request >= m_nRefuseFirst.load() &&
         request <= m_nRefuseLast.load())) {
        // A ranged request gets m_nRefuseRanged when it is set; all other refusals share
        // m_nRefuseStatus with RefuseBeyond and RefuseRequests.
        const int status =
            ranged && m_nRefuseRanged.load() != 0 ? m_nRefuseRanged.load() : m_nRefuseStatus.load();
        const std::string refusal = "HTTP/1.1 " + std::to_string(status) +
                                    " Busy\r\nContent-Length: 0\r\nConnection: close\r\n\r\n";
        SendAll(socket, refusal.data(), refusal.size());
        return;
    }
    // The version is read once, so the ETag (e.g. "v2") and every piece of this answer agree even
    // if ChangeTo runs mid-answer.
    const unsigned version = m_nVersion.load();
    const std::string etag = "\"v" + std::to_string(version) + "\"";
    const bool validator = m_bValidator.load();
    std::uint64_t from = 0;
    std::uint64_t end = m_nSize;
    bool partial = false;
    const std::string range = HeaderValue(head, "range:");
    const std::string ifRange = HeaderValue(head, "if-range:");
    unsigned long long first = 0, last = 0;
    // fields is 1 for "bytes=100-", 2 for "bytes=100-199", and below 1 when there is no Range
    // header.
    const int fields = std::sscanf(range.c_str(), "bytes=%llu-%llu", &first, &last);
    // A range is honoured only when validators are offered and ranges are not ignored, and only
    // when If-Range is absent, equals the current ETag, or is not checked. The start must also lie
    // inside the resource. Otherwise a full 200 goes out: after ChangeTo, a resume naming the old
    // ETag gets the whole new version.
    if (validator && !m_bIgnoreRanges.load() && fields >= 1 &&
        (ifRange.empty() || ifRange == etag || !m_bHonourIfRange.load()) && first < m_nSize &&
        (fields == 1 || last >= first)) {
        from = first;
        // The last index is inclusive and clamped: size 1000 with "bytes=900-1500" gives 900 up to
        // 999.
        end = fields == 2 ? std::min<std::uint64_t>(m_nSize, last + 1) : m_nSize;
        if (const std::uint64_t cap = m_nRangeCap.load(); cap != 0) {
            // The cap shortens the range itself, so Content-Range reports the shorter span.
            end = std::min(end, from + cap);
        }
        partial = true;
    }
    std::string answer = partial ? "HTTP/1.1 206 Partial Content\r\n" : "HTTP/1.1 200 OK\r\n";
    answer += "Content-Type: video/mp4\r\nConnection: close\r\n";
    // Without a validator, neither ETag nor Accept-Ranges is sent and ranges were not parsed, so
    // the answer is always 200.
    if (validator) {
        answer += "ETag: " + etag + "\r\nAccept-Ranges: bytes\r\n";
    }
    if (partial) {
        ++m_nPartial;
        answer += "Content-Range: bytes " + std::to_string(from) + "-" + std::to_string(end - 1) +
                  "/" + std::to_string(m_nSize) + "\r\n";
    }
    // Applied after Content-Range is written, so that header still claims the full range while
    // Content-Length and the body are shorter.
    if (const std::uint64_t body = m_nRangeBody.load(); partial && body != 0) {
        end = std::min(end, from + body);
    }
    answer += "Content-Length: " + std::to_string(end - from) + "\r\n\r\n";
    if (!SendAll(socket, answer.data(), answer.size())) {
        return;
    }
    constexpr std::uint64_t kPiece = 64 * 1024;
    const auto began = std::chrono::steady_clock::now();
    for (std::uint64_t at = from; at < end && !stopping.load();) {
        bool drop = false;
        std::unique_lock<std::mutex> lock(m_lock);
        // A hold inside the coming piece ends that piece at the hold. With a hold at 100000, the
        // piece at 0 runs to 65536 and the next ends at 100000, so a piece then starts exactly at
        // the hold.
        const bool holdAhead = m_bHolding && m_nHoldAt > at && m_nHoldAt < at + kPiece;
        const std::uint64_t next = std::min(end, holdAhead ? m_nHoldAt : at + kPiece);
        lock.unlock();
        if (!WaitAtHold(at, stopping, drop) || PeerClosed(socket)) {
            return;  // dropped, or the server stops, or the client has gone
        }
        if (const std::uint64_t pace = m_nPace.load(); pace != 0) {
            // Each connection's bytes so far may not run ahead of its pace.
            const auto due = began + std::chrono::microseconds((at - from) * 1000000 / pace);
            while (!stopping.load() && std::chrono::steady_clock::now() < due) {
                std::this_thread::sleep_for(std::min<std::chrono::steady_clock::duration>(
                    due - std::chrono::steady_clock::now(), std::chrono::milliseconds(20)));
            }
        }
        const std::string piece = Bytes(m_nSize, version, at, next - at);
        if (!SendAll(socket, piece.data(), piece.size())) {
            return;
        }
        // Counts body bytes only, summed over all connections.
        m_nSent += piece.size();
        at = next;
    }
}

}  // namespace testsupport
