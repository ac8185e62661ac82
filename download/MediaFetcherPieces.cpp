// The part of the media fetcher that fetches one file over several connections.

#include "download/DownloadLog.h"
#include "download/FetchSession.h"
#include "download/MediaFetcher.h"
#include "download/SegmentedTransfer.h"
#include "download/ServerSlots.h"

namespace tamsel {

namespace {

// Smaller files gain too little from more connections to pay for their set-up.
constexpr std::uint64_t kMinFileForPieces = 4 * 1024 * 1024;

}  // namespace

bool MediaFetcher::WantsPieces(const FetchSession& session, std::uint64_t length) const {
    // Without a validator no answer could prove it is a piece of the same resource;
    // credentials are not handed to further connections.
    return m_nMaxConnections > 1 && !m_bPiecesTried && !m_bCredentialsSent &&
           length >= kMinFileForPieces && session.OffersRanges() && !session.Validator().empty();
}

int MediaFetcher::TransferInPieces(FetchOutputFile& file, std::uint64_t length,
                                   std::uint64_t& offset) {
    m_bPieces = false;
    m_bPiecesTried = true;
    const FetchResume resume = Resume();
    SegmentJob job;
    job.strUrl = m_strMediaUrl;
    job.strServer = ServerKeyOf(m_strMediaUrl);
    job.nLength = length;
    job.strValidator = resume.strValidator;
    job.done = resume.doneRanges.empty() ? std::vector<ByteRange>{{0, offset}} : resume.doneRanges;
    {
        // While this run goes on, the part file's record names what is whole in it, so a
        // copy taken meanwhile (the kept task list) never takes holes for bytes and a
        // program killed mid-run keeps what arrived.
        std::lock_guard<std::mutex> guard(m_lock);
        m_resume.doneRanges = job.done;
        m_resume.nLength = length;
    }
    // Before any piece lands beyond the first hole: a record without ranges would
    // count every byte of the file.
    PostResumeNow();
    job.nConnections = m_nMaxConnections;
    job.bRampUp = m_bConnectionRamp;
    job.nServerCap = kServerCap;
    job.connectTimeout = m_connectTimeout;
    job.idleTimeout = m_idleTimeout;
    // The record follows what is whole every 256 KiB or 250 ms, whichever comes first:
    // Done() walks every piece, too much for each block. The view learns of it with the
    // next FETCH_DATA, so a program killed loses at most what came since, fetched again.
    constexpr std::uint64_t kRecordBytes = 256 * 1024;
    constexpr auto kRecordEvery = std::chrono::milliseconds(250);
    const CSegmentedTransfer* running = nullptr;
    std::uint64_t unrecorded = 0;
    auto recordedAt = std::chrono::steady_clock::now();
    CSegmentedTransfer pieces(job, file, [&](std::size_t bytes) {
        CountReceived(bytes);
        unrecorded += bytes;
        const auto now = std::chrono::steady_clock::now();
        if (running == nullptr || (unrecorded < kRecordBytes && now - recordedAt < kRecordEvery)) {
            return;
        }
        unrecorded = 0;
        recordedAt = now;
        std::vector<ByteRange> whole = running->Done();
        if (!whole.empty()) {
            std::lock_guard<std::mutex> guard(m_lock);
            m_resume.doneRanges = std::move(whole);
        }
    });
    running = &pieces;
    const SegmentResult result = pieces.Run(m_bStop);
    std::vector<ByteRange> done = pieces.Done();
    qCDebug(lcDownload) << "task" << m_nReportId << "fetched in pieces over up to"
                        << pieces.PeakConnections() << "connections, settled at"
                        << pieces.SettledConnections();
    // The record names what is done even when it is one range from the start: the file
    // may hold more (a write refused part way), which only the record tells apart from
    // bytes that are right. With nothing done the file is emptied, as an empty record
    // means a file whose bytes all count.
    const auto keepRanges = [&] {
        if (done.empty()) {
            file.Truncate();
        }
        std::lock_guard<std::mutex> guard(m_lock);
        m_resume.doneRanges = done;
        m_resume.nLength = length;
    };
    switch (result) {
        case SegmentResult::Complete:
            if (m_bUnreportedData && !m_bDataPending.load()) {
                PostData(std::chrono::steady_clock::now());
            }
            {
                std::lock_guard<std::mutex> guard(m_lock);
                m_resume.doneRanges.clear();
            }
            if (!file.Finish()) {
                m_bStop.store(1);
                return Fail(FETCH_TRANSFER_ERROR, WriteFailure(file));
            }
            return m_bStop.load() != 0 ? FETCH_STOPPED : FETCH_DONE;
        case SegmentResult::Stopped:
            keepRanges();
            return FETCH_STOPPED;
        case SegmentResult::WriteFailed:
            keepRanges();
            m_bStop.store(1);
            return Fail(FETCH_TRANSFER_ERROR, WriteFailure(file));
        case SegmentResult::Fallback:
            break;
    }
    // One connection goes on from the end of what is whole from the start; later pieces
    // are dropped rather than trusted across a server that misbehaved.
    qCDebug(lcDownload) << "task" << m_nReportId << "goes on over one connection:"
                        << QString::fromStdString(pieces.Detail());
    offset = !done.empty() && done.front().first == 0 ? done.front().end : 0;
    {
        std::lock_guard<std::mutex> guard(m_lock);
        m_resume.doneRanges.clear();
    }
    if (!file.TruncateTo(offset)) {
        m_bStop.store(1);
        return Fail(FETCH_TRANSFER_ERROR, WriteFailure(file));
    }
    PostResumeNow();  // the later pieces are no longer the file's
    SetReceived(offset);
    return 0;
}

}  // namespace tamsel
