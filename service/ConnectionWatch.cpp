#include "service/ConnectionWatch.h"

#include <sys/socket.h>

namespace tamsel {

struct ConnectionWatch::Entry {
    int socket = -1;
    Clock::time_point awaitingSince;
    bool answering = false;  // the head is complete and the answer not yet done
    bool cut = false;
};

ConnectionWatch::ConnectionWatch() = default;
ConnectionWatch::~ConnectionWatch() = default;

ConnectionWatch::Entry* ConnectionWatch::Opened(int socket) {
    auto entry = std::make_unique<Entry>();
    entry->socket = socket;
    entry->awaitingSince = Clock::now();
    Entry* raw = entry.get();
    std::lock_guard<std::mutex> guard(m_lock);
    m_entries.emplace(raw, std::move(entry));
    return raw;
}

void ConnectionWatch::Closed(Entry* entry) {
    std::lock_guard<std::mutex> guard(m_lock);
    m_entries.erase(entry);
}

void ConnectionWatch::HeadComplete(Entry* entry) {
    std::lock_guard<std::mutex> guard(m_lock);
    entry->answering = true;
}

void ConnectionWatch::AnswerDone(Entry* entry) {
    std::lock_guard<std::mutex> guard(m_lock);
    entry->answering = false;
    entry->awaitingSince = Clock::now();
}

int ConnectionWatch::CutLateHeads(Clock::duration deadline) {
    const auto now = Clock::now();
    int cut = 0;
    // Under the lock: Closed cannot run meanwhile, so every socket here is still open
    // and still this connection's.
    std::lock_guard<std::mutex> guard(m_lock);
    for (auto& [key, entry] : m_entries) {
        if (!entry->answering && !entry->cut && now - entry->awaitingSince > deadline) {
            ::shutdown(entry->socket, SHUT_RDWR);
            entry->cut = true;
            ++cut;
        }
    }
    return cut;
}

}  // namespace tamsel
