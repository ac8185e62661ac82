/*
 * Drives one curl multi handle on the calling thread for a set of clients. Each round, every
 * client still going takes a Step; the loop then settles who ended, checks the stop flag, runs the
 * transfers, hands each finished easy handle back to the client that added it, and waits on the
 * sockets unless some client has work at once. m_running pairs each easy handle on the multi
 * handle with its client, so that Settle, Remove and the destructor can take handles off. A
 * failure of any client or of curl, or a raised stop flag, stops every client still going.
 */
#include "download/TransferLoop.h"

#include <algorithm>

namespace tamsel {

CTransferLoop::CTransferLoop(const std::atomic<int>& stop)
    : m_stop(stop), m_multi(curl_multi_init()) {}

// Takes each handle still listed off the multi handle while it is alive; the m_multi member is
// destroyed only after this body runs.
CTransferLoop::~CTransferLoop() {
    for (const auto& [easy, client] : m_running) {
        curl_multi_remove_handle(m_multi.get(), easy);
    }
}

bool CTransferLoop::Add(CURL* easy, CTransferClient& client) {
    // A null multi handle, left by a failed curl_multi_init, refuses every transfer. Only handles
    // curl accepted are listed, so the loop never removes a handle it did not add.
    if (!m_multi || curl_multi_add_handle(m_multi.get(), easy) != CURLM_OK) {
        return false;
    }
    m_running.emplace_back(easy, &client);
    return true;
}

void CTransferLoop::Remove(CURL* easy) {
    const auto it = std::find_if(m_running.begin(), m_running.end(),
                                 [easy](const auto& entry) { return entry.first == easy; });
    // A handle not listed, because it was never added or was already taken off in Run or Settle,
    // is left alone, so calling Remove again does nothing.
    if (it != m_running.end()) {
        curl_multi_remove_handle(m_multi.get(), easy);
        m_running.erase(it);
    }
}

std::optional<CServerSlotHold> CTransferLoop::TakeSlot(const std::string& server, bool first,
                                                       int cap) {
    CServerSlotHold slot = CServerSlotHold::Try(server, cap);
    // With no free slot, a client's first connection still goes ahead, holding an empty hold whose
    // Held() is false. A full cap therefore slows a download to one connection but never blocks
    // it; only later connections get nothing and wait.
    if (!slot.Held() && !first) {
        return std::nullopt;
    }
    return slot;
}

// The failure check comes first, so the others are stopped in the same pass and their handles are
// taken off in the loop below, together with those of clients that completed.
void CTransferLoop::Settle(const std::vector<CTransferClient*>& clients) {
    const bool failed = std::any_of(clients.begin(), clients.end(), [](CTransferClient* client) {
        return client->Ended() && client->Failed();
    });
    if (failed) {
        StopAll(clients);
    }
    for (auto it = m_running.begin(); it != m_running.end();) {
        if (it->second->Ended()) {
            curl_multi_remove_handle(m_multi.get(), it->first);
            it = m_running.erase(it);
        } else {
            ++it;
        }
    }
}

void CTransferLoop::StopAll(const std::vector<CTransferClient*>& clients) {
    for (CTransferClient* client : clients) {
        if (!client->Ended()) {
            client->Stop();
        }
    }
}

void CTransferLoop::Wait(const std::vector<CTransferClient*>& clients) {
    // The wake time is the earliest of one stop tick from now and each unended client's WakeAt.
    // For example, a pause that ends in 20 ms makes the poll wait 20 ms instead of 50.
    auto wake = CTransferClient::Clock::now() + kStopTick;
    for (CTransferClient* client : clients) {
        if (!client->Ended()) {
            wake = std::min(wake, client->WakeAt());
        }
    }
    // Rounded up: a wait cut to nothing short of the wake time would spin until it came.
    const auto wait =
        std::chrono::ceil<std::chrono::milliseconds>(wake - CTransferClient::Clock::now());
    // A wake time already past gives zero or less, so the poll is skipped and the next round comes
    // at once.
    if (wait.count() > 0) {
        curl_multi_poll(m_multi.get(), nullptr, 0, static_cast<int>(wait.count()), nullptr);
    }
}

bool CTransferLoop::Run(const std::vector<CTransferClient*>& clients) {
    const auto fail = [&](const char* why) {
        m_strFailure = why;
        StopAll(clients);
        Settle(clients);
        return false;
    };
    // fail stops and settles every client, so even when Run returns false, all clients have ended.
    if (!m_multi) {
        return fail("curl could not create a multi handle");
    }
    const auto allEnded = [&] {
        return std::all_of(clients.begin(), clients.end(),
                           [](CTransferClient* client) { return client->Ended(); });
    };
    for (;;) {
        for (CTransferClient* client : clients) {
            if (!client->Ended()) {
                client->Step(*this);
            }
        }
        Settle(clients);
        if (allEnded()) {
            return true;
        }
        // A raised stop flag ends every client and still returns true; only curl's own failure
        // gives false.
        if (Stopping()) {
            StopAll(clients);
            Settle(clients);
            return true;
        }
        int running = 0;
        if (curl_multi_perform(m_multi.get(), &running) != CURLM_OK) {
            return fail("curl could not run the transfers");
        }
        int queued = 0;
        while (CURLMsg* message = curl_multi_info_read(m_multi.get(), &queued)) {
            if (message->msg != CURLMSG_DONE) {
                continue;
            }
            CURL* easy = message->easy_handle;
            const CURLcode result = message->data.result;
            const auto it = std::find_if(m_running.begin(), m_running.end(),
                                         [easy](const auto& entry) { return entry.first == easy; });
            // A message for a handle no longer listed, because Remove or Settle took it off, is
            // skipped.
            if (it == m_running.end()) {
                continue;
            }
            CTransferClient* client = it->second;
            // The handle comes off before Finished is called, as CTransferClient promises.
            curl_multi_remove_handle(m_multi.get(), easy);
            m_running.erase(it);
            // A client that ended earlier in this round is not told of the transfer.
            if (!client->Ended()) {
                client->Finished(*this, easy, result);
            }
        }
        Settle(clients);
        bool pressing = false;
        for (CTransferClient* client : clients) {
            // Every client hears of the round, so each keeps its own books.
            if (!client->Ended() && client->AfterRound()) {
                pressing = true;
            }
        }
        // When a client is pressing, the wait is skipped, so what it learnt is acted on in the
        // next Step without first polling the sockets.
        if (!pressing && !allEnded()) {
            Wait(clients);
        }
    }
}

}  // namespace tamsel
