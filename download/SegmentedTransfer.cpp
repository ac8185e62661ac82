#include "download/SegmentedTransfer.h"

#include <algorithm>
#include <memory>
#include <optional>

#include "base/CurlHandles.h"
#include "download/ConnectionRamp.h"
#include "download/DownloadLog.h"
#include "download/FetchSession.h"
#include "download/ServerSlots.h"

namespace tamsel {

namespace {

// Pieces are never split below this: a new connection costs a round trip or two.
constexpr std::uint64_t kMinPiece = 256 * 1024;
// Failed pieces tolerated in one run before the rest goes over one connection.
constexpr int kMaxFailures = 8;
constexpr int kWakeMs = 50;

struct Connection {
    FetchSession session;
    std::size_t piece = 0;
    CServerSlotHold slot;     // one of the server's slots, when it got one
    bool reachedEnd = false;  // its piece is whole (maybe shortened by a split)
    bool writeFailed = false;
    std::uint64_t received = 0;
};

// Answers that say the server is busy for now: worth asking again after a pause.
bool IsBusy(FetchOutcome outcome, long status) {
    return outcome == FetchOutcome::BadStatus && (status == 429 || status == 503);
}

// Answers that ask for fewer connections.
bool IsRefusal(FetchOutcome outcome, long status) {
    return outcome == FetchOutcome::ConnectError || outcome == FetchOutcome::SendError ||
           IsBusy(outcome, status);
}

// Busy answers in a row to a sole connection, each after a pause, before the rest goes
// over one connection.
constexpr int kMaxBusyInARow = 6;

// The pause before asking a busy server again: doubling from a quarter second to 2 s.
std::chrono::milliseconds BusyPause(int busyInARow) {
    return std::chrono::milliseconds(250) * (1 << std::clamp(busyInARow - 1, 0, 3));
}

}  // namespace

CSegmentedTransfer::CSegmentedTransfer(SegmentJob job, FetchOutputFile& file, DataHandler onData)
    : m_job(std::move(job)),
      m_file(file),
      m_onData(std::move(onData)),
      // A ramp begins with one connection: one piece per missing range, split as
      // connections are added.
      m_plan(MissingRanges(m_job.done, m_job.nLength),
             m_job.bRampUp ? 1 : std::max(1, m_job.nConnections), kMinPiece) {}

std::vector<ByteRange> CSegmentedTransfer::Done() const {
    std::vector<ByteRange> all = m_job.done;
    const std::vector<ByteRange> fetched = m_plan.Fetched();
    all.insert(all.end(), fetched.begin(), fetched.end());
    return MergeRanges(std::move(all));
}

SegmentResult CSegmentedTransfer::Run(const std::atomic<int>& stop) {
    CurlMultiHandle multi(curl_multi_init());
    if (!multi) {
        m_strDetail = "curl could not create a multi handle";
        return SegmentResult::Fallback;
    }
    std::vector<std::unique_ptr<Connection>> connections;
    CConnectionRamp ramp(m_job.nConnections, m_job.bRampUp);
    int failures = 0;
    // A sole connection the server called busy: no new one before the pause is over.
    int busyInARow = 0;
    std::chrono::steady_clock::time_point pauseUntil{};
    std::optional<SegmentResult> result;

    const auto start = [&](std::size_t piece, CServerSlotHold slot) {
        auto connection = std::make_unique<Connection>();
        Connection* c = connection.get();
        c->piece = piece;
        c->slot = std::move(slot);
        const auto onBody = [this, c, &stop, &busyInARow](const char* data, std::size_t size) {
            if (stop.load(std::memory_order_relaxed) != 0) {
                return false;
            }
            // Only bytes the file took count as done: a refused write leaves its range to
            // fetch again.
            const std::size_t taken = m_plan.Room(c->piece, size);
            if (taken > 0 && !m_file.WriteAt(m_plan.Position(c->piece), data, taken)) {
                c->writeFailed = true;
                return false;
            }
            m_plan.Advance(c->piece, taken);
            c->received += taken;
            if (taken > 0) {
                m_nFetched += taken;
                m_onData(taken);
            }
            c->reachedEnd = m_plan.PieceDone(c->piece);
            busyInARow = 0;
            return taken == size;
        };
        if (!c->session.Open() ||
            !c->session.SetConnectOptions(m_job.connectTimeout, m_job.idleTimeout) ||
            !c->session.SetRequestOptions(
                m_job.strUrl, [](std::uint64_t) {}, onBody) ||
            !c->session.SetRange(m_plan.Position(piece), m_plan.End(piece) - 1, m_job.nLength,
                                 m_job.strValidator)) {
            return false;
        }
        c->session.BeginRun();
        if (curl_multi_add_handle(multi.get(), c->session.Handle()) != CURLM_OK) {
            return false;
        }
        connections.push_back(std::move(connection));
        return true;
    };
    const auto finish = [&](Connection& c, CURLcode code) {
        curl_multi_remove_handle(multi.get(), c.session.Handle());
        const FetchOutcome outcome = c.session.EndRun(code);
        const int others = static_cast<int>(connections.size()) - 1;
        if (c.writeFailed) {
            result = SegmentResult::WriteFailed;
        } else if (c.reachedEnd) {
            // Whole, also when the piece was shortened under a running answer.
        } else if (outcome == FetchOutcome::RangeIgnored) {
            // Not the asked piece of the same resource: nothing of it was written.
            m_strDetail = "a piece came back as another answer (status " +
                          std::to_string(c.session.Status()) + ")";
            result = SegmentResult::Fallback;
        } else {
            m_plan.Release(c.piece);
            const bool refused = IsRefusal(outcome, c.session.Status());
            if (refused) {
                ramp.Limit(std::max(1, others));
            }
            const bool alone = others == 0 && c.received == 0;
            if (alone && m_nFetched > 0 && IsBusy(outcome, c.session.Status()) &&
                busyInARow < kMaxBusyInARow) {
                // A server that has served pieces and now says it is busy is asked again
                // after a pause; one connection would get the same answer.
                pauseUntil = std::chrono::steady_clock::now() + BusyPause(++busyInARow);
                qCDebug(lcDownload)
                    << "the server is busy:" << QString::fromStdString(c.session.FailureReason())
                    << "- asking again after a pause";
                return;
            }
            ++failures;
            qCDebug(lcDownload) << "a piece connection ended early:"
                                << QString::fromStdString(c.session.FailureReason())
                                << "- connections now" << ramp.Target();
            if (failures >= kMaxFailures || (alone && refused)) {
                m_strDetail = "pieces kept failing: " + c.session.FailureReason();
                result = SegmentResult::Fallback;
            }
        }
    };

    // A connection the ramp no longer wants gives its piece's rest back to the pool.
    const auto drop = [&](Connection& c) {
        curl_multi_remove_handle(multi.get(), c.session.Handle());
        if (!m_plan.PieceDone(c.piece)) {
            m_plan.Release(c.piece);
        }
    };

    while (!result) {
        if (stop.load() != 0) {
            result = SegmentResult::Stopped;
            break;
        }
        if (m_plan.Complete() && connections.empty()) {
            result = SegmentResult::Complete;
            break;
        }
        const int target = ramp.Target();
        while (static_cast<int>(connections.size()) > target) {
            drop(*connections.back());
            connections.pop_back();
        }
        const bool pausing = std::chrono::steady_clock::now() < pauseUntil;
        while (!pausing && static_cast<int>(connections.size()) < target) {
            // Only a file's extra connections wait for a slot: each download may always
            // have one.
            CServerSlotHold slot = CServerSlotHold::Try(m_job.strServer, m_job.nServerCap);
            if (!slot.Held() && !connections.empty()) {
                break;
            }
            const std::optional<std::size_t> piece = m_plan.Take();
            if (!piece || !start(*piece, std::move(slot))) {
                if (piece) {
                    m_plan.Release(*piece);
                    m_strDetail = "curl refused the settings of a piece";
                    result = SegmentResult::Fallback;
                }
                break;
            }
        }
        m_nPeak = std::max(m_nPeak, static_cast<int>(connections.size()));
        if (result) {
            break;
        }
        int running = 0;
        if (curl_multi_perform(multi.get(), &running) != CURLM_OK) {
            m_strDetail = "curl's multi handle failed";
            result = SegmentResult::Fallback;
            break;
        }
        int queued = 0;
        while (CURLMsg* message = curl_multi_info_read(multi.get(), &queued)) {
            if (message->msg != CURLMSG_DONE) {
                continue;
            }
            const CURLcode code = message->data.result;
            const auto it = std::find_if(
                connections.begin(), connections.end(),
                [&](const auto& c) { return c->session.Handle() == message->easy_handle; });
            if (it != connections.end()) {
                finish(**it, code);
                connections.erase(it);
            }
        }
        if (!result && !ramp.Settled()) {
            const int delivering =
                static_cast<int>(std::count_if(connections.begin(), connections.end(),
                                               [](const auto& c) { return c->received > 0; }));
            ramp.Observe(std::chrono::steady_clock::now(), m_nFetched,
                         static_cast<int>(connections.size()), delivering);
            if (ramp.Settled() || ramp.Target() != target) {
                qCDebug(lcDownload) << "pieces of" << QString::fromStdString(m_job.strUrl)
                                    << "now over" << ramp.Target() << "connections (last step"
                                    << ramp.LastRate() / 1e6 << "MB/s)";
            }
        }
        // A new target is met at once, not after the next wait.
        // With no connection, the wait is a pause's tick (the stop flag is seen in it).
        if (!result && (!connections.empty() || pausing) && ramp.Target() == target) {
            curl_multi_poll(multi.get(), nullptr, 0, kWakeMs, nullptr);
        }
    }
    m_nSettled = ramp.Target();
    for (const auto& c : connections) {
        curl_multi_remove_handle(multi.get(), c->session.Handle());
    }
    if (stop.load() != 0 && *result != SegmentResult::WriteFailed) {
        return SegmentResult::Stopped;
    }
    return *result;
}

}  // namespace tamsel
