#pragma once
// A raw TCP client of a port on 127.0.0.1, for what no HTTP library sends: a head
// dripped byte by byte, header lines without end, a connection left idle.

#include <chrono>
#include <string>
#include <string_view>

namespace testsupport {

class LoopbackClient {
public:
    // Connects at once; Connected() tells whether it worked.
    explicit LoopbackClient(int port);
    ~LoopbackClient();
    LoopbackClient(LoopbackClient&& other) noexcept;
    LoopbackClient& operator=(LoopbackClient&& other) noexcept;
    LoopbackClient(const LoopbackClient&) = delete;
    LoopbackClient& operator=(const LoopbackClient&) = delete;

    bool Connected() const { return m_socket >= 0; }
    // Sends every byte; false once the server has closed or cut the connection.
    bool Send(std::string_view bytes);
    // What arrives within `wait` (returns once something has come); may be empty.
    std::string Receive(std::chrono::milliseconds wait);
    // Reads and drops whatever comes until the server closes the connection; true
    // when it did so within `wait`.
    bool ClosedByServerWithin(std::chrono::milliseconds wait);

private:
    int m_socket = -1;
};

}  // namespace testsupport
