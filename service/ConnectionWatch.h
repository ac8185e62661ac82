#pragma once
// The deadline for a request's head. The server library's own timeout restarts with
// every byte, so a client sending one header byte every few seconds, or idling
// between keep-alive requests, would hold its connection for ever. Here the time
// counts from the connection's start, or from the end of its previous answer, until
// the head is complete; a connection still without a complete head when the deadline
// passes has its socket shut, and the server closes it.

#include <chrono>
#include <memory>
#include <mutex>
#include <unordered_map>

namespace tamsel {

class ConnectionWatch {
public:
    using Clock = std::chrono::steady_clock;
    struct Entry;

    ConnectionWatch();
    ~ConnectionWatch();
    ConnectionWatch(const ConnectionWatch&) = delete;
    ConnectionWatch& operator=(const ConnectionWatch&) = delete;

    // A connection on `socket` has started: its first head is awaited from now. The
    // entry lives until Closed, which the server calls before it closes the socket.
    Entry* Opened(int socket);
    void Closed(Entry* entry);
    // The request's head is complete; its answer is under way.
    void HeadComplete(Entry* entry);
    // The answer is done; the next head is awaited from now.
    void AnswerDone(Entry* entry);

    // Shuts the sockets of connections whose heads are later than `deadline`; returns
    // how many were cut this time.
    int CutLateHeads(Clock::duration deadline);

private:
    std::mutex m_lock;
    std::unordered_map<const Entry*, std::unique_ptr<Entry>> m_entries;
};

}  // namespace tamsel
