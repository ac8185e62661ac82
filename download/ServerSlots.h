#pragma once
// How many connections the downloads of this process hold to each server, so that all
// running tasks together stay under one cap per server. Thread-safe.

#include <map>
#include <mutex>
#include <string>

#include "download/TransferLimits.h"

namespace tamsel {

// The key of a server in the registry: "scheme://host:port" of an address.
std::string ServerKeyOf(const std::string& url);

class CServerSlots {
public:
    // The one registry of the process.
    static CServerSlots& Instance();

    // Takes a connection to `server` ("scheme://host:port") when fewer than `cap` are held.
    bool TryAcquire(const std::string& server, int cap);
    void Release(const std::string& server);
    int InUse(const std::string& server) const;
    // The most connections held to `server` at once so far, for logs and checks.
    int Peak(const std::string& server) const;

private:
    mutable std::mutex m_lock;
    std::map<std::string, int> m_held;
    std::map<std::string, int> m_peak;
};

// One connection slot of a server, held from a successful Try until it goes.
class CServerSlotHold {
public:
    CServerSlotHold() = default;
    // Holds a slot of `server` when fewer than `cap` are held; empty otherwise.
    static CServerSlotHold Try(const std::string& server, int cap = kServerCap);
    ~CServerSlotHold();
    CServerSlotHold(CServerSlotHold&& other) noexcept;
    CServerSlotHold& operator=(CServerSlotHold&& other) noexcept;
    CServerSlotHold(const CServerSlotHold&) = delete;
    CServerSlotHold& operator=(const CServerSlotHold&) = delete;

    bool Held() const { return !m_strServer.empty(); }

private:
    std::string m_strServer;  // "" when no slot is held
};

}  // namespace tamsel
