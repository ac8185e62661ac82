#include "tests/support/LoopbackClient.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>

namespace testsupport {

namespace {

using Clock = std::chrono::steady_clock;

// The time left until `end` as a poll timeout, clamped at zero so a passed deadline polls without
// waiting.
int MillisecondsUntil(Clock::time_point end) {
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(end - Clock::now());
    return left.count() > 0 ? static_cast<int>(left.count()) : 0;
}

}  // namespace

LoopbackClient::LoopbackClient(int port) {
    const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0) {
        return;
    }
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    address.sin_port = htons(static_cast<std::uint16_t>(port));
    if (::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) {
        ::close(fd);
        return;
    }
    m_socket = fd;
}

LoopbackClient::~LoopbackClient() {
    if (m_socket >= 0) {
        ::close(m_socket);
    }
}

LoopbackClient::LoopbackClient(LoopbackClient&& other) noexcept : m_socket(other.m_socket) {
    other.m_socket = -1;
}

LoopbackClient& LoopbackClient::operator=(LoopbackClient&& other) noexcept {
    if (this != &other) {
        if (m_socket >= 0) {
            ::close(m_socket);
        }
        m_socket = other.m_socket;
        other.m_socket = -1;
    }
    return *this;
}

bool LoopbackClient::Send(std::string_view bytes) {
    while (!bytes.empty() && m_socket >= 0) {
        // MSG_NOSIGNAL makes a closed peer give an error here instead of raising SIGPIPE, which
        // would end the test process.
        const ssize_t sent = ::send(m_socket, bytes.data(), bytes.size(), MSG_NOSIGNAL);
        // A signal interrupted the call before any byte went, so the same bytes are sent again.
        if (sent < 0 && errno == EINTR) {
            continue;
        }
        if (sent <= 0) {
            return false;
        }
        bytes.remove_prefix(static_cast<std::size_t>(sent));
    }
    return m_socket >= 0;
}

std::string LoopbackClient::Receive(std::chrono::milliseconds wait) {
    std::string received;
    pollfd entry{m_socket, POLLIN, 0};
    if (m_socket < 0 || ::poll(&entry, 1, static_cast<int>(wait.count())) <= 0) {
        return received;
    }
    char buffer[4096];
    // One read of at most 4096 bytes; a longer answer needs further calls.
    const ssize_t n = ::recv(m_socket, buffer, sizeof buffer, MSG_DONTWAIT);
    if (n > 0) {
        received.assign(buffer, static_cast<std::size_t>(n));
    }
    return received;
}

bool LoopbackClient::ClosedByServerWithin(std::chrono::milliseconds wait) {
    const auto end = Clock::now() + wait;
    char buffer[4096];
    while (m_socket >= 0) {
        pollfd entry{m_socket, POLLIN, 0};
        const int ready = ::poll(&entry, 1, MillisecondsUntil(end));
        if (ready < 0 && errno == EINTR) {
            continue;
        }
        if (ready <= 0) {
            return false;
        }
        const ssize_t n = ::recv(m_socket, buffer, sizeof buffer, MSG_DONTWAIT);
        // Zero from recv is the server's orderly close, and an error other than EAGAIN or EINTR,
        // such as a reset, also counts as closed. Data read meanwhile is dropped, so a server that
        // keeps sending still lets the loop see the close.
        if (n == 0 || (n < 0 && errno != EAGAIN && errno != EINTR)) {
            return true;
        }
    }
    return false;
}

}  // namespace testsupport
