/*
 * Counts, per server key, the connections this process holds, guarded by one mutex, and hands them
 * out as move-only holds that give their slot back when they go. TryAcquire grants a slot only
 * while fewer than the cap are held, and it records the highest count seen. Release lowers the
 * count and drops the entry at zero, so InUse reads 0 for a server with no entry.
 * CServerSlotHold::Try is the usual way in: an empty server string or a full server gives an empty
 * hold.
 */
#include "download/ServerSlots.h"

#include <algorithm>
#include <utility>

#include "base/AsciiText.h"
#include "base/UrlParse.h"

namespace tamsel {

std::string ServerKeyOf(const std::string& url) {
    ParsedUrl parsed;
    // An address that does not parse is its own key, so its connections are still counted, but
    // apart from every parsed spelling of that server.
    if (!ParseUrl(url, parsed)) {
        return url;
    }
    // Host names are case-blind: another spelling is the same server.
    return parsed.scheme + "://" + AsciiLower(parsed.host) + ":" + std::to_string(parsed.port);
}

CServerSlots& CServerSlots::Instance() {
    static CServerSlots slots;
    return slots;
}

bool CServerSlots::TryAcquire(const std::string& server, int cap) {
    std::lock_guard<std::mutex> guard(m_lock);
    int& held = m_held[server];
    if (held >= cap) {
        // operator[] has just inserted a zero entry; with a cap of zero or less nothing can be
        // held, so that entry is removed again and a refused server leaves no trace.
        if (held == 0) {
            m_held.erase(server);
        }
        return false;
    }
    ++held;
    int& peak = m_peak[server];
    peak = std::max(peak, held);
    return true;
}

void CServerSlots::Release(const std::string& server) {
    std::lock_guard<std::mutex> guard(m_lock);
    const auto it = m_held.find(server);
    // A server with no entry is ignored, so an extra Release cannot drive a count below zero.
    if (it != m_held.end() && --it->second <= 0) {
        m_held.erase(it);
    }
}

int CServerSlots::InUse(const std::string& server) const {
    std::lock_guard<std::mutex> guard(m_lock);
    const auto it = m_held.find(server);
    return it != m_held.end() ? it->second : 0;
}

int CServerSlots::Peak(const std::string& server) const {
    std::lock_guard<std::mutex> guard(m_lock);
    const auto it = m_peak.find(server);
    return it != m_peak.end() ? it->second : 0;
}

CServerSlotHold CServerSlotHold::Try(const std::string& server, int cap) {
    CServerSlotHold hold;
    if (!server.empty() && CServerSlots::Instance().TryAcquire(server, cap)) {
        hold.m_strServer = server;
    }
    return hold;
}

CServerSlotHold::~CServerSlotHold() {
    if (Held()) {
        CServerSlots::Instance().Release(m_strServer);
    }
}

// Moving empties the source's key, so only the new hold releases the slot.
CServerSlotHold::CServerSlotHold(CServerSlotHold&& other) noexcept
    : m_strServer(std::exchange(other.m_strServer, {})) {}

CServerSlotHold& CServerSlotHold::operator=(CServerSlotHold&& other) noexcept {
    if (this != &other) {
        // The slot held before is released first, then this hold takes the other's slot.
        if (Held()) {
            CServerSlots::Instance().Release(m_strServer);
        }
        m_strServer = std::exchange(other.m_strServer, {});
    }
    return *this;
}

}  // namespace tamsel
