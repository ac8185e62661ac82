#include "download/SegmentedTransfer.h"

#include <algorithm>
#include <memory>
#include <optional>

#include "download/DownloadLog.h"
#include "download/FetchSession.h"
#include "download/ServerSlots.h"

namespace tamsel {

namespace {

// Pieces are never split below this: a new connection costs a round trip or two.
constexpr std::uint64_t kMinPiece = 256 * 1024;
// Failed pieces tolerated in one run before the rest goes over one connection.
constexpr int kMaxFailures = 8;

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

struct CSegmentedTransfer::Connection {
    FetchSession session;
    std::size_t piece = 0;
    CServerSlotHold slot;     // one of the server's slots, when it got one
    bool reachedEnd = false;  // its piece is whole (maybe shortened by a split)
    bool writeFailed = false;
    std::uint64_t received = 0;
};

CSegmentedTransfer::CSegmentedTransfer(SegmentJob job, FetchOutputFile& file, DataHandler onData)
    : m_job(std::move(job)),
      m_file(file),
      m_onData(std::move(onData)),
      // A ramp begins with one connection: one piece per missing range, split as
      // connections are added.
      m_plan(MissingRanges(m_job.done, m_job.nLength),
             m_job.bRampUp ? 1 : std::max(1, m_job.nConnections), kMinPiece),
      m_ramp(m_job.nConnections, m_job.bRampUp) {}

CSegmentedTransfer::~CSegmentedTransfer() = default;

std::vector<ByteRange> CSegmentedTransfer::Done() const {
    std::vector<ByteRange> all = m_job.done;
    const std::vector<ByteRange> fetched = m_plan.Fetched();
    all.insert(all.end(), fetched.begin(), fetched.end());
    return MergeRanges(std::move(all));
}

SegmentResult CSegmentedTransfer::Run(const std::atomic<int>& stop) {
    m_pStop = &stop;
    m_result.reset();
    {
        CTransferLoop loop(stop);
        if (!loop.Run({this})) {
            m_strDetail = loop.Failure();
            m_result = SegmentResult::Fallback;
        }
    }
    m_connections.clear();
    m_nSettled = m_ramp.Target();
    if (stop.load() != 0 && *m_result != SegmentResult::WriteFailed) {
        return SegmentResult::Stopped;
    }
    return *m_result;
}

bool CSegmentedTransfer::Failed() const {
    return m_result && *m_result != SegmentResult::Complete && *m_result != SegmentResult::Stopped;
}

void CSegmentedTransfer::Stop() {
    if (!m_result) {
        m_result = SegmentResult::Stopped;
    }
}

CTransferClient::Clock::time_point CSegmentedTransfer::WakeAt() const {
    return m_bPausing ? m_pauseUntil : Clock::time_point::max();
}

bool CSegmentedTransfer::Accept(Connection& c, const char* data, std::size_t size) {
    if (m_pStop->load(std::memory_order_relaxed) != 0) {
        return false;
    }
    // Only bytes the file took count as done: a refused write leaves its range to
    // fetch again.
    const std::size_t taken = m_plan.Room(c.piece, size);
    if (taken > 0 && !m_file.WriteAt(m_plan.Position(c.piece), data, taken)) {
        c.writeFailed = true;
        return false;
    }
    m_plan.Advance(c.piece, taken);
    c.received += taken;
    if (taken > 0) {
        m_nFetched += taken;
        m_onData(taken);
    }
    c.reachedEnd = m_plan.PieceDone(c.piece);
    m_nBusyInARow = 0;
    return taken == size;
}

bool CSegmentedTransfer::Start(CTransferLoop& loop, std::size_t piece, CServerSlotHold slot) {
    auto connection = std::make_unique<Connection>();
    Connection* c = connection.get();
    c->piece = piece;
    c->slot = std::move(slot);
    const auto onBody = [this, c](const char* data, std::size_t size) {
        return Accept(*c, data, size);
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
    if (!loop.Add(c->session.Handle(), *this)) {
        return false;
    }
    m_connections.push_back(std::move(connection));
    return true;
}

void CSegmentedTransfer::Finish(Connection& c, CURLcode code) {
    const FetchOutcome outcome = c.session.EndRun(code);
    const int others = static_cast<int>(m_connections.size()) - 1;
    if (c.writeFailed) {
        m_result = SegmentResult::WriteFailed;
    } else if (c.reachedEnd) {
        // Whole, also when the piece was shortened under a running answer.
    } else if (outcome == FetchOutcome::RangeIgnored) {
        // Not the asked piece of the same resource: nothing of it was written.
        m_strDetail = "a piece came back as another answer (status " +
                      std::to_string(c.session.Status()) + ")";
        m_result = SegmentResult::Fallback;
    } else {
        m_plan.Release(c.piece);
        const bool refused = IsRefusal(outcome, c.session.Status());
        if (refused) {
            m_ramp.Limit(std::max(1, others));
        }
        const bool alone = others == 0 && c.received == 0;
        if (alone && m_nFetched > 0 && IsBusy(outcome, c.session.Status()) &&
            m_nBusyInARow < kMaxBusyInARow) {
            // A server that has served pieces and now says it is busy is asked again
            // after a pause; one connection would get the same answer.
            m_pauseUntil = Clock::now() + BusyPause(++m_nBusyInARow);
            qCDebug(lcDownload) << "the server is busy:"
                                << QString::fromStdString(c.session.FailureReason())
                                << "- asking again after a pause";
            return;
        }
        ++m_nFailures;
        qCDebug(lcDownload) << "a piece connection ended early:"
                            << QString::fromStdString(c.session.FailureReason())
                            << "- connections now" << m_ramp.Target();
        if (m_nFailures >= kMaxFailures || (alone && refused)) {
            m_strDetail = "pieces kept failing: " + c.session.FailureReason();
            m_result = SegmentResult::Fallback;
        }
    }
}

void CSegmentedTransfer::Step(CTransferLoop& loop) {
    if (loop.Stopping()) {
        return;  // the loop stops it
    }
    if (m_plan.Complete() && m_connections.empty()) {
        m_result = SegmentResult::Complete;
        return;
    }
    const int target = m_ramp.Target();
    m_nStepTarget = target;
    // A connection the ramp no longer wants gives its piece's rest back to the pool.
    while (static_cast<int>(m_connections.size()) > target) {
        const Connection& c = *m_connections.back();
        loop.Remove(c.session.Handle());
        if (!m_plan.PieceDone(c.piece)) {
            m_plan.Release(c.piece);
        }
        m_connections.pop_back();
    }
    m_bPausing = Clock::now() < m_pauseUntil;
    while (!m_bPausing && static_cast<int>(m_connections.size()) < target) {
        // Only a file's extra connections wait for a slot: each download may always
        // have one.
        std::optional<CServerSlotHold> slot =
            CTransferLoop::TakeSlot(m_job.strServer, m_connections.empty(), m_job.nServerCap);
        if (!slot) {
            break;
        }
        const std::optional<std::size_t> piece = m_plan.Take();
        if (!piece || !Start(loop, *piece, std::move(*slot))) {
            if (piece) {
                m_plan.Release(*piece);
                m_strDetail = "curl refused the settings of a piece";
                m_result = SegmentResult::Fallback;
            }
            break;
        }
    }
    m_nPeak = std::max(m_nPeak, static_cast<int>(m_connections.size()));
}

void CSegmentedTransfer::Finished(CTransferLoop&, CURL* easy, CURLcode result) {
    const auto it = std::find_if(m_connections.begin(), m_connections.end(),
                                 [easy](const auto& c) { return c->session.Handle() == easy; });
    if (it != m_connections.end()) {
        Finish(**it, result);
        m_connections.erase(it);
    }
}

bool CSegmentedTransfer::AfterRound() {
    if (!m_ramp.Settled()) {
        const int delivering =
            static_cast<int>(std::count_if(m_connections.begin(), m_connections.end(),
                                           [](const auto& c) { return c->received > 0; }));
        m_ramp.Observe(Clock::now(), m_nFetched, static_cast<int>(m_connections.size()),
                       delivering);
        if (m_ramp.Settled() || m_ramp.Target() != m_nStepTarget) {
            qCDebug(lcDownload) << "pieces of" << QString::fromStdString(m_job.strUrl) << "now over"
                                << m_ramp.Target() << "connections (last step"
                                << m_ramp.LastRate() / 1e6 << "MB/s)";
        }
    }
    // A new target is met at once, not after the next wait. With no connection, the
    // wait is a pause's (the stop flag is seen in it).
    return (m_connections.empty() && !m_bPausing) || m_ramp.Target() != m_nStepTarget;
}

}  // namespace tamsel
