/*
 * A loopback TCP server hands each accepted connection's descriptor to a ConnectionHandler on a
 * thread of its own. FullListenQueue is a listening socket whose queue is filled so new
 * connections stall. Start binds and spawns the accept thread. Stop raises the shared stopping
 * flag, which the accept loop and the provided handlers check every 20 ms, then joins the accept
 * thread before the connection threads.
 */
#include "tests/support/RawTcpServer.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <utility>

namespace testsupport {

namespace {

int ListenOnLoopback(int backlog, int& port) {
    const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0) {
        return -1;
    }
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    // Port 0 lets the kernel choose a free port; getsockname then reads which one it chose.
    address.sin_port = 0;
    socklen_t length = sizeof address;
    if (::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 ||
        ::listen(fd, backlog) != 0 ||
        ::getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length) != 0) {
        ::close(fd);
        return -1;
    }
    port = ntohs(address.sin_port);
    return fd;
}

// Waits up to `milliseconds` for the socket to become readable.
bool WaitReadable(int fd, int milliseconds) {
    pollfd entry{fd, POLLIN, 0};
    return ::poll(&entry, 1, milliseconds) > 0;
}

// Reads until the blank line that ends a request's headers, or the peer leaves.
void ReadRequestHead(int fd, const std::atomic<bool>& stopping) {
    std::string head;
    char buffer[1024];
    // Polls in 20 ms steps so a raised stopping flag ends the wait even while the client sends
    // nothing.
    while (!stopping.load() && head.find("\r\n\r\n") == std::string::npos) {
        if (!WaitReadable(fd, 20)) {
            continue;
        }
        const ssize_t n = ::recv(fd, buffer, sizeof buffer, 0);
        if (n <= 0) {
            return;
        }
        head.append(buffer, static_cast<std::size_t>(n));
    }
}

}  // namespace

RawTcpServer::RawTcpServer(ConnectionHandler handler) : m_handler(std::move(handler)) {}

RawTcpServer::~RawTcpServer() {
    Stop();
}

bool RawTcpServer::Start() {
    m_listenSocket = ListenOnLoopback(16, m_nPort);
    if (m_listenSocket < 0) {
        return false;
    }
    // The thread captures `this`, so it must be joined before the server goes; the destructor's
    // Stop does so.
    m_acceptThread = std::thread([this] { AcceptLoop(); });
    return true;
}

void RawTcpServer::Stop() {
    m_bStopping.store(true);
    if (m_acceptThread.joinable()) {
        m_acceptThread.join();
    }
    std::vector<std::thread> connections;
    {
        std::lock_guard<std::mutex> guard(m_lock);
        connections.swap(m_connections);
    }
    for (auto& connection : connections) {
        connection.join();
    }
    if (m_listenSocket >= 0) {
        ::close(m_listenSocket);
        m_listenSocket = -1;
    }
}

std::string RawTcpServer::Url(const std::string& path) const {
    return "http://127.0.0.1:" + std::to_string(m_nPort) + path;
}

void RawTcpServer::AcceptLoop() {
    while (!m_bStopping.load()) {
        if (!WaitReadable(m_listenSocket, 20)) {
            continue;
        }
        const int fd = ::accept4(m_listenSocket, nullptr, nullptr, SOCK_CLOEXEC);
        // A failed accept, such as one for a client already gone, is skipped.
        if (fd < 0) {
            continue;
        }
        std::lock_guard<std::mutex> guard(m_lock);
        m_connections.emplace_back([this, fd] {
            // The handler gets the stopping flag and must return soon after it is raised, or Stop
            // blocks on the join. The descriptor is closed here, not by the handler.
            m_handler(fd, m_bStopping);
            ::close(fd);
        });
    }
}

RawTcpServer::ConnectionHandler RawTcpServer::Reply(std::string reply) {
    // The answer goes out only after the request's head has been read, so the client has finished
    // writing. A failed send drops whatever remains.
    return [reply = std::move(reply)](int fd, const std::atomic<bool>& stopping) {
        ReadRequestHead(fd, stopping);
        std::size_t sent = 0;
        while (sent < reply.size()) {
            const ssize_t n = ::send(fd, reply.data() + sent, reply.size() - sent, MSG_NOSIGNAL);
            if (n <= 0) {
                return;
            }
            sent += static_cast<std::size_t>(n);
        }
    };
}

RawTcpServer::ConnectionHandler RawTcpServer::Silent() {
    return [](int fd, const std::atomic<bool>& stopping) {
        ReadRequestHead(fd, stopping);
        char buffer[256];
        // Keeps the connection open without answering, draining what the client sends, until Stop
        // or until the client closes.
        while (!stopping.load()) {
            if (WaitReadable(fd, 20) && ::recv(fd, buffer, sizeof buffer, 0) <= 0) {
                return;  // the client left
            }
        }
    };
}

FullListenQueue::FullListenQueue() {
    // Backlog 0 asks for the smallest accept queue, which the connects below are meant to fill.
    m_listenSocket = ListenOnLoopback(0, m_nPort);
    if (m_listenSocket < 0) {
        // A port of -1 tells the test that setup failed.
        m_nPort = -1;
        return;
    }
    // Fill the queue with handshakes nobody accepts; further SYNs are then dropped.
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    address.sin_port = htons(static_cast<unsigned short>(m_nPort));
    for (int i = 0; i < 4; ++i) {
        const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
        if (fd < 0) {
            break;
        }
        // Non-blocking: the handshake goes on in the queue, EINPROGRESS until accepted.
        if (::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 &&
            errno != EINPROGRESS) {
            ::close(fd);
            break;
        }
        m_fillers.push_back(fd);
    }
    // A short pause lets the handshakes reach the queue before a test connects.
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
}

FullListenQueue::~FullListenQueue() {
    for (int fd : m_fillers) {
        ::close(fd);
    }
    if (m_listenSocket >= 0) {
        ::close(m_listenSocket);
    }
}

}  // namespace testsupport
