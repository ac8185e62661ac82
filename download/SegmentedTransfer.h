#pragma once
// Fetches the missing ranges of one resource over several connections on one transfer
// loop (CTransferLoop), each connection writing its piece at its offset into the part file.
// It begins with one connection and adds more only while they raise the total rate
// (CConnectionRamp). Every answer must be the asked piece of the very resource the
// first answer named; on anything else the caller goes on with one connection from what
// is verified.

#include <atomic>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "download/ConnectionRamp.h"
#include "download/FetchOutputFile.h"
#include "download/SegmentPlan.h"
#include "download/TransferLimits.h"
#include "download/TransferLoop.h"

namespace tamsel {

struct SegmentJob {
    std::string strUrl;
    std::string strServer;                // "scheme://host:port", the key of the per-server cap
    std::uint64_t nLength = 0;            // of the whole resource
    std::string strValidator;             // ETag or Last-Modified of the first answer
    std::vector<ByteRange> done;          // already in the file
    int nConnections = kFileConnections;  // at most, for this file
    bool bRampUp = true;                  // false: all of them from the start
    int nServerCap = kServerCap;          // at most, to this server across all downloads
    std::chrono::milliseconds connectTimeout{kConnectTimeout};
    std::chrono::milliseconds idleTimeout{kIdleTimeout};
};

enum class SegmentResult {
    Complete,     // every byte is in the file
    Stopped,      // the stop flag was seen
    WriteFailed,  // the file refused a write (its Error() tells why)
    Fallback,     // the server would not serve pieces as it should: go on with one connection
};

class CSegmentedTransfer : public CTransferClient {
public:
    // Told how many bytes reached the file, after each write.
    using DataHandler = std::function<void(std::size_t bytes)>;

    CSegmentedTransfer(SegmentJob job, FetchOutputFile& file, DataHandler onData);
    ~CSegmentedTransfer() override;
    CSegmentedTransfer(const CSegmentedTransfer&) = delete;
    CSegmentedTransfer& operator=(const CSegmentedTransfer&) = delete;

    // Runs on a loop of its own until the file is whole, `stop` is raised or it falls back.
    SegmentResult Run(const std::atomic<int>& stop);

    // Everything the file now holds of the resource.
    std::vector<ByteRange> Done() const;
    // Why the run fell back, for the log.
    const std::string& Detail() const { return m_strDetail; }
    // The most connections that ran at once, and how many ran when the ramp settled.
    int PeakConnections() const { return m_nPeak; }
    int SettledConnections() const { return m_nSettled; }

    // As a client of a loop (see Run).
    void Step(CTransferLoop& loop) override;
    void Finished(CTransferLoop& loop, CURL* easy, CURLcode result) override;
    bool AfterRound() override;
    Clock::time_point WakeAt() const override;
    bool Ended() const override { return m_result.has_value(); }
    bool Failed() const override;
    void Stop() override;

private:
    struct Connection;

    bool Start(CTransferLoop& loop, std::size_t piece, CServerSlotHold slot);
    void Finish(Connection& connection, CURLcode code);
    bool Accept(Connection& connection, const char* data, std::size_t size);

    SegmentJob m_job;
    FetchOutputFile& m_file;
    DataHandler m_onData;
    CSegmentPlan m_plan;
    std::string m_strDetail;
    int m_nPeak = 0;
    int m_nSettled = 0;
    std::uint64_t m_nFetched = 0;  // bytes written by this run

    // The run's state.
    const std::atomic<int>* m_pStop = nullptr;
    CConnectionRamp m_ramp;
    std::vector<std::unique_ptr<Connection>> m_connections;
    std::optional<SegmentResult> m_result;
    int m_nFailures = 0;
    // A sole connection the server called busy: no new one before the pause is over.
    int m_nBusyInARow = 0;
    Clock::time_point m_pauseUntil{};
    bool m_bPausing = false;
    int m_nStepTarget = 0;  // the ramp's target when the round began
};

}  // namespace tamsel
