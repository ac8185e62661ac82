#pragma once
// One curl multi handle and its cycle, run on the calling thread for all the transfers
// of one download: the pieces of a file, the segments of a stream, or both tracks of a
// stream whose sound comes apart. Each part of the download is a client: it starts the
// transfers it wants, is handed back each one that finished, and says when it is over.
// The loop runs them until all are over, waits for their sockets at most one stop tick
// (kStopTick) so a stop flag ends them all within it, and ends the others as soon as
// one fails.

#include <curl/curl.h>

#include <atomic>
#include <chrono>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "base/CurlHandles.h"
#include "download/ServerSlots.h"
#include "download/TransferLimits.h"

namespace tamsel {

class CTransferLoop;

// A part of a download run by a CTransferLoop, always on the loop's thread.
class CTransferClient {
public:
    using Clock = std::chrono::steady_clock;

    virtual ~CTransferClient() = default;

    // Settles what arrived and starts (CTransferLoop::Add) what it wants running now; may
    // end the client. Called once each round, before the transfers run.
    virtual void Step(CTransferLoop& loop) = 0;
    // A transfer it added finished with `result`; the loop has already taken it off.
    virtual void Finished(CTransferLoop& loop, CURL* easy, CURLcode result) = 0;
    // After the transfers ran: true when it has work to do at once (sizes learnt, a
    // transfer finished, a new connection count), so the loop goes round without waiting.
    virtual bool AfterRound() { return false; }
    // The earliest it wants a Step though no socket stirs (a pause's end).
    virtual Clock::time_point WakeAt() const { return Clock::time_point::max(); }
    // Over for this run: complete, failed or stopped.
    virtual bool Ended() const = 0;
    // Over because it failed: the loop ends the others.
    virtual bool Failed() const = 0;
    // Told to end at once: the stop flag, another client's failure or the loop's own.
    // The loop takes its transfers off afterwards.
    virtual void Stop() = 0;
};

class CTransferLoop {
public:
    explicit CTransferLoop(const std::atomic<int>& stop);
    ~CTransferLoop();
    CTransferLoop(const CTransferLoop&) = delete;
    CTransferLoop& operator=(const CTransferLoop&) = delete;

    // Runs `clients` until every one ended. False when curl's multi handle failed (then
    // every client was stopped, and Failure() says why).
    bool Run(const std::vector<CTransferClient*>& clients);
    const std::string& Failure() const { return m_strFailure; }

    // Starts `easy` for `client`. False when curl refuses it.
    bool Add(CURL* easy, CTransferClient& client);
    // Takes a transfer off before it finished (a connection no longer wanted).
    void Remove(CURL* easy);
    // The stop flag is up: a client starts nothing more.
    bool Stopping() const { return m_stop.load(std::memory_order_relaxed) != 0; }

    // A place in `server`'s cap for another connection of a client. Every client may
    // always run one connection (`first`), which goes without a slot when the cap is
    // full; further ones wait: nothing is returned.
    static std::optional<CServerSlotHold> TakeSlot(const std::string& server, bool first,
                                                   int cap = kServerCap);

private:
    // Ends the others once one failed, and takes off the transfers of the ended ones.
    void Settle(const std::vector<CTransferClient*>& clients);
    void StopAll(const std::vector<CTransferClient*>& clients);
    void Wait(const std::vector<CTransferClient*>& clients);

    const std::atomic<int>& m_stop;
    CurlMultiHandle m_multi;
    std::vector<std::pair<CURL*, CTransferClient*>> m_running;  // what is on the handle
    std::string m_strFailure;
};

}  // namespace tamsel
