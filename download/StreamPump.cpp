#include "download/StreamPump.h"

#include <openssl/evp.h>

#include <algorithm>
#include <array>
#include <list>
#include <map>
#include <memory>
#include <optional>

#include "base/CurlHandles.h"
#include "download/DownloadLog.h"
#include "download/FetchCodes.h"
#include "download/FetchOutputFile.h"
#include "download/RetryRule.h"
#include "download/ServerSlots.h"
#include "download/StreamFetch.h"
#include "download/TransferLoop.h"

namespace tamsel {

namespace {

// Pieces fetched ahead of the first one not yet whole in the file: enough to keep every
// connection busy while one slow segment holds up the rest.
constexpr std::size_t kPiecesAhead = 2 * kStreamConnections;
// A piece whose place in the file is not known yet holds at most this much in memory;
// beyond it its transfer pauses until its place is known.
constexpr std::size_t kMaxHeldBytes = 32 * 1024 * 1024;
// A segment's size beyond this (stated or announced) places nothing after it before the
// segment ended: a false one would leave a file with a hole of that size.
constexpr std::uint64_t kMaxTrustedSize = 1024ull * 1024 * 1024;
// A segment that came at least this fast over one connection shows that more connections
// would not make the stream come faster: they would only cost processor time, ours and
// the server's. Slower segments open another connection, up to kStreamConnections.
constexpr curl_off_t kFastConnection = 64 * 1024 * 1024;
// The whole pieces are told at once the first time, then at most every kWholeEvery unless
// kWholeBytes more came: a record kept per tiny segment would cost more than it saves.
constexpr std::uint64_t kWholeBytes = 256 * 1024;
constexpr auto kWholeEvery = std::chrono::milliseconds(250);

struct CipherDeleter {
    void operator()(EVP_CIPHER_CTX* context) const { EVP_CIPHER_CTX_free(context); }
};
using Cipher = std::unique_ptr<EVP_CIPHER_CTX, CipherDeleter>;

// A failed piece in the user's words: a whole sentence.
std::string UserSentence(std::size_t index, TransferFailure kind, long status,
                         const std::string& reason) {
    if (kind == TransferFailure::RefusedScheme) {
        return "A segment was redirected to an address that is not http or https.";
    }
    if (kind == TransferFailure::HeadersTooLarge) {
        return kHeadersTooLargeSentence;
    }
    return "Segment " + std::to_string(index + 1) + " of the stream could not be downloaded: " +
           (status >= 300 ? "the server answered " + std::to_string(status) : reason) + ".";
}

// Fetches the pieces several at a time. A piece goes straight into the file at its place
// once that is known, that is once the sizes of the pieces before it are known: from the
// playlist's byte ranges, from their answers' Content-Length, or from their end. So the
// bytes are written while still in the processor's cache, as a single file's are. Only
// a piece whose place is not known yet waits in memory, and encrypted pieces tell their
// size only at their end (the padding).
class SegmentPump : public CTransferClient {
public:
    SegmentPump(const std::vector<StreamPiece>& pieces, std::size_t first, FetchOutputFile& file,
                const StreamReportHandlers& handlers, bool estimate,
                std::chrono::milliseconds connectTimeout, std::chrono::milliseconds idleTimeout,
                const StreamRetries& retries)
        : m_bEstimate(estimate),
          m_pieces(pieces),
          m_file(file),
          m_handlers(handlers),
          m_connectTimeout(connectTimeout),
          m_idleTimeout(idleTimeout),
          m_retry(retries),
          m_retries(pieces.size(), 0),
          m_nNextStart(std::min(first, pieces.size())),
          m_nNextWhole(m_nNextStart),
          m_nWholeBytes(file.Size()),
          m_nReported(m_nWholeBytes),
          m_nToldNext(m_nNextWhole),
          m_nToldBytes(m_nWholeBytes) {}

    // Why the run failed, for the user; "" when the file (see its Error()) is to blame.
    const std::string& UserFailure() const { return m_strUserFailure; }
    // The pieces wholly in the file, and the bytes they fill; pieces after them may
    // have added more.
    std::size_t NextPiece() const { return m_nNextWhole; }
    std::uint64_t WholeBytes() const { return m_nWholeBytes; }

    // FETCH_DONE, FETCH_STOPPED or a failure code with Failure() filled; 0 while it runs.
    int Code() const { return m_nCode; }
    const std::string& Failure() const { return m_strFailure; }

    void Step(CTransferLoop& loop) override {
        if (!m_bBegun) {
            m_bBegun = true;
            Estimate();
        }
        TellWhole();  // growth held back by the pace, once its time came
        if (m_bPlaceNeeded && !Place(m_strFailure)) {
            m_nCode = FETCH_TRANSFER_ERROR;
            return;
        }
        if (m_nNextWhole >= m_pieces.size()) {
            // A piece that broke off and then came shorter may have left bytes past the end.
            if (m_file.Size() > m_nWholeBytes && !m_file.TruncateTo(m_nWholeBytes)) {
                m_strFailure = "cannot write the file";
                m_nCode = FETCH_TRANSFER_ERROR;
                return;
            }
            // No Step comes after this one to tell it later, while another track may
            // run on for long.
            TellWhole(true);
            m_nCode = FETCH_DONE;
            return;
        }
        if (loop.Stopping()) {
            return;  // the loop stops it
        }
        if (!StartDueRetries(loop)) {
            m_strFailure = "curl refused the request settings";
            m_nCode = FETCH_REQUEST_ERROR;
            return;
        }
        while (m_jobs.size() < m_nConnections && m_nNextStart < m_pieces.size() &&
               m_nNextStart < m_nNextWhole + kPiecesAhead) {
            // Every download may always keep one connection; further ones wait while the
            // server's cap is held by all downloads together.
            std::optional<CServerSlotHold> serverSlot =
                CTransferLoop::TakeSlot(ServerKeyOf(m_pieces[m_nNextStart].url), m_jobs.empty());
            if (!serverSlot) {
                break;
            }
            m_slots[m_nNextStart].size = StatedSize(m_pieces[m_nNextStart]);
            m_bPlaceNeeded = true;
            if (!Start(loop, m_nNextStart, std::move(*serverSlot))) {
                m_strFailure = "curl refused the request settings";
                m_nCode = FETCH_REQUEST_ERROR;
                return;
            }
            ++m_nNextStart;
        }
        if (m_bPlaceNeeded && !Place(m_strFailure)) {
            m_nCode = FETCH_TRANSFER_ERROR;
        }
    }

    void Finished(CTransferLoop&, CURL* easy, CURLcode result) override {
        m_bFinishedInRound = true;
        m_nCode = Finish(easy, result, m_strFailure);
    }

    // Sizes learnt from answers' heads and pieces that arrived may place pieces at once.
    bool AfterRound() override {
        return std::exchange(m_bFinishedInRound, false) || m_bPlaceNeeded;
    }

    Clock::time_point WakeAt() const override {
        Clock::time_point wake = Clock::time_point::max();
        for (const Waiting& waiting : m_waiting) {
            wake = std::min(wake, waiting.due);
        }
        if (m_handlers.onWhole && m_nNextWhole != m_nToldNext) {
            wake = std::min(wake, m_toldAt + kWholeEvery);
        }
        return wake;
    }

    bool Ended() const override { return m_nCode != 0; }
    bool Failed() const override {
        return Ended() && m_nCode != FETCH_DONE && m_nCode != FETCH_STOPPED;
    }
    void Stop() override { m_nCode = FETCH_STOPPED; }

private:
    // A piece between the last whole one and the last one started.
    struct Slot {
        std::optional<std::uint64_t> size;  // its bytes in the file, once known
        bool placed = false;                // its place is known: bytes go to the file
        std::uint64_t offset = 0;           // its place, once placed
        std::uint64_t written = 0;          // its bytes in the file so far
        std::string held;                   // its bytes while its place is unknown
        bool complete = false;              // all its bytes arrived
    };

    // A piece that failed transiently, waiting for its next try.
    struct Waiting {
        std::size_t piece = 0;
        std::chrono::steady_clock::time_point due;
        CServerSlotHold serverSlot;  // the retry keeps the connection's place
    };

    struct Job {
        SegmentPump* pump = nullptr;
        std::size_t piece = 0;
        CurlEasyHandle easy;
        Cipher cipher;
        bool paused = false;
        bool writeFailed = false;
        bool sizeRead = false;       // the answer's Content-Length was looked at
        CServerSlotHold serverSlot;  // counts this connection in the per-server cap
        std::string refusal;         // why the body was refused, when it was
        std::uint64_t bodyBytes = 0;
        std::vector<unsigned char> scratch;
        char error[CURL_ERROR_SIZE] = {};
    };

    // The size the playlist states for a piece, when its bytes are the file's bytes.
    static std::optional<std::uint64_t> StatedSize(const StreamPiece& piece) {
        if (piece.key == nullptr && piece.range.length != 0 &&
            piece.range.length <= kMaxTrustedSize) {
            return piece.range.length;
        }
        return std::nullopt;
    }

    bool Start(CTransferLoop& loop, std::size_t index, CServerSlotHold serverSlot) {
        const StreamPiece& piece = m_pieces[index];
        m_jobs.emplace_back();
        Job& job = m_jobs.back();
        job.pump = this;
        job.piece = index;
        job.serverSlot = std::move(serverSlot);
        job.easy.reset(curl_easy_init());
        if (!job.easy) {
            m_jobs.pop_back();
            return false;
        }
        CURL* easy = job.easy.get();
        bool ok =
            PrepareStreamTransfer(easy, piece.url, m_connectTimeout, m_idleTimeout, job.error) &&
            curl_easy_setopt(easy, CURLOPT_WRITEFUNCTION, &OnBody) == CURLE_OK &&
            curl_easy_setopt(easy, CURLOPT_WRITEDATA, &job) == CURLE_OK &&
            curl_easy_setopt(easy, CURLOPT_PRIVATE, &job) == CURLE_OK;
        if (ok && piece.range.length != 0) {
            const std::string range = std::to_string(piece.range.offset) + "-" +
                                      std::to_string(piece.range.offset + piece.range.length - 1);
            ok = curl_easy_setopt(easy, CURLOPT_RANGE, range.c_str()) == CURLE_OK;
        }
        if (ok && piece.key != nullptr) {
            job.cipher.reset(EVP_CIPHER_CTX_new());
            ok = job.cipher &&
                 EVP_DecryptInit_ex(job.cipher.get(),
                                    piece.method == HlsKeyMethod::Aes256      ? EVP_aes_256_cbc()
                                    : piece.method == HlsKeyMethod::Aes256Ctr ? EVP_aes_256_ctr()
                                                                              : EVP_aes_128_cbc(),
                                    nullptr,
                                    reinterpret_cast<const unsigned char*>(piece.key->data()),
                                    piece.iv.data()) == 1;
        }
        Slot& slot = m_slots[index];
        if (!slot.placed && slot.held.capacity() == 0) {
            slot.held = TakeBuffer();
        }
        ok = ok && loop.Add(easy, *this);
        if (!ok) {
            m_jobs.pop_back();
        }
        return ok;
    }

    static std::size_t OnBody(char* data, std::size_t size, std::size_t count, void* self) {
        Job& job = *static_cast<Job*>(self);
        return job.pump->Accept(job, data, size * count);
    }

    std::size_t Accept(Job& job, const char* data, std::size_t size) {
        const StreamPiece& piece = m_pieces[job.piece];
        Slot& slot = m_slots[job.piece];
        if (!slot.placed && slot.held.size() >= kMaxHeldBytes) {
            job.paused = true;
            return CURL_WRITEFUNC_PAUSE;
        }
        const long status = ResponseStatus(job.easy.get());
        if (piece.range.length != 0 && status != 206) {
            job.refusal =
                "the server ignored the byte range (HTTP status " + std::to_string(status) + ")";
            return 0;
        }
        if (!job.sizeRead && piece.range.length == 0) {
            job.sizeRead = true;
            if (!ReadAnnouncedSize(job, slot)) {
                return 0;
            }
        }
        job.bodyBytes += size;
        if (piece.range.length != 0 && job.bodyBytes > piece.range.length) {
            job.refusal = "the server sent more than the byte range";
            return 0;
        }
        if (!job.cipher) {
            return Deliver(job, slot, data, size) ? size : 0;
        }
        job.scratch.resize(size + EVP_MAX_BLOCK_LENGTH);
        int out = 0;
        if (EVP_DecryptUpdate(job.cipher.get(), job.scratch.data(), &out,
                              reinterpret_cast<const unsigned char*>(data),
                              static_cast<int>(size)) != 1) {
            job.refusal = "the segment could not be decrypted";
            return 0;
        }
        return Deliver(job, slot, reinterpret_cast<const char*>(job.scratch.data()),
                       static_cast<std::size_t>(out))
                   ? size
                   : 0;
    }

    // A clear piece's answer announces its size, which places the pieces after it. An
    // answer that contradicts an earlier one is refused: those pieces may be in place.
    bool ReadAnnouncedSize(Job& job, Slot& slot) {
        curl_off_t announced = -1;
        if (job.cipher ||
            curl_easy_getinfo(job.easy.get(), CURLINFO_CONTENT_LENGTH_DOWNLOAD_T, &announced) !=
                CURLE_OK ||
            announced < 0 || static_cast<std::uint64_t>(announced) > kMaxTrustedSize) {
            return true;
        }
        const auto bytes = static_cast<std::uint64_t>(announced);
        if (!slot.size) {
            slot.size = bytes;
            m_bPlaceNeeded = true;
        } else if (*slot.size != bytes) {
            job.refusal = "the segment's size changed from " + std::to_string(*slot.size) + " to " +
                          std::to_string(bytes) + " bytes";
            return false;
        }
        return true;
    }

    bool Deliver(Job& job, Slot& slot, const char* data, std::size_t size) {
        if (size == 0) {
            return true;
        }
        if (slot.size && slot.written + slot.held.size() + size > *slot.size) {
            job.refusal = "the server sent more than the segment's size";
            return false;
        }
        if (!slot.placed) {
            slot.held.append(data, size);
            return true;
        }
        if (!m_file.WriteAt(slot.offset + slot.written, data, size)) {
            job.writeFailed = true;
            return false;
        }
        slot.written += size;
        ReportWritten();
        return true;
    }

    // 0 to go on, else the run's end.
    int Finish(CURL* easy, CURLcode result, std::string& failure) {
        Job* found = nullptr;
        curl_easy_getinfo(easy, CURLINFO_PRIVATE, reinterpret_cast<char**>(&found));
        auto it = m_jobs.begin();
        while (it != m_jobs.end() && &*it != found) {
            ++it;
        }
        if (it == m_jobs.end()) {
            return 0;
        }
        Job& job = *it;
        const long answered = ResponseStatus(easy);
        const std::size_t index = job.piece;
        const StreamPiece& piece = m_pieces[index];
        Slot& slot = m_slots[index];
        std::string reason;
        bool badStatus = false;
        bool decryptFailed = false;
        if (job.writeFailed) {
            failure = "cannot write the file";
            return FETCH_TRANSFER_ERROR;
        }
        if (!job.refusal.empty()) {
            reason = job.refusal;
        } else if (result != CURLE_OK) {
            reason = DescribeStreamTransfer(easy, result, job.error);
        } else if (const long status = ResponseStatus(easy); status < 200 || status > 299) {
            reason = "HTTP status " + std::to_string(status);
            badStatus = true;
        } else if (piece.range.length != 0 && job.bodyBytes != piece.range.length) {
            reason = "the server sent less than the byte range";
        } else if (job.cipher) {
            std::array<unsigned char, EVP_MAX_BLOCK_LENGTH> last{};
            int out = 0;
            if (EVP_DecryptFinal_ex(job.cipher.get(), last.data(), &out) != 1) {
                reason = "the segment could not be decrypted";
                decryptFailed = true;
            } else if (!Deliver(job, slot, reinterpret_cast<const char*>(last.data()),
                                static_cast<std::size_t>(out))) {
                if (job.writeFailed) {
                    failure = "cannot write the file";
                    return FETCH_TRANSFER_ERROR;
                }
                reason = job.refusal;
            }
        }
        const std::uint64_t arrived = slot.written + slot.held.size();
        if (reason.empty() && slot.size && arrived != *slot.size) {
            reason = "the server sent " + std::to_string(arrived) + " of the segment's " +
                     std::to_string(*slot.size) + " bytes";
        }
        if (reason.empty()) {
            slot.size = arrived;
            slot.complete = true;
            if (m_retries[index] > 0 && --m_nRetrying == 0) {
                Note({});
            }
            m_bPlaceNeeded = true;
            curl_off_t speed = 0;
            if (m_nConnections < static_cast<std::size_t>(kStreamConnections) &&
                curl_easy_getinfo(easy, CURLINFO_SPEED_DOWNLOAD_T, &speed) == CURLE_OK &&
                speed < kFastConnection) {
                ++m_nConnections;
            }
            m_jobs.erase(it);
            return 0;
        }
        const TransferFailure kind =
            result == CURLE_OK ? TransferFailure::Other : ClassifyTransfer(easy, result);
        // Refused bodies (a changed size, an ignored range, bytes that do not decrypt)
        // come the same way again; a short body is a connection cut short.
        bool transient = false;
        if (job.refusal.empty() && !decryptFailed) {
            if (result == CURLE_HTTP_RETURNED_ERROR || (result == CURLE_OK && badStatus)) {
                transient = StatusIsTransient(answered);
            } else {
                transient = result == CURLE_OK || TransferFailureIsTransient(kind);
            }
        }
        CServerSlotHold serverSlot = std::move(it->serverSlot);  // the retry keeps it
        m_jobs.erase(it);
        qCDebug(lcDownload) << "segment" << index << QString::fromStdString(piece.url)
                            << "failed:" << QString::fromStdString(reason);
        if (!transient || m_retries[index] >= m_retry.retries) {
            failure = "segment " + std::to_string(index + 1) + " (" + piece.url + "): " + reason;
            m_strUserFailure = UserSentence(index, kind, answered, reason);
            return result == CURLE_HTTP_RETURNED_ERROR ? FETCH_BAD_STATUS : StreamFetchCode(kind);
        }
        // The next try writes the piece again from its start. A piece of unknown size
        // has nothing placed after it, so what it wrote goes.
        slot.held.clear();
        if (slot.placed && slot.written > 0) {
            slot.written = 0;
            if (!slot.size && !m_file.TruncateTo(std::max(slot.offset, m_nWholeBytes))) {
                failure = "cannot write the file";
                return FETCH_TRANSFER_ERROR;
            }
            ReportWritten();
        }
        if (m_retries[index]++ == 0) {
            ++m_nRetrying;
        }
        Note(RetryNoteText(m_retries[index], m_retry.retries,
                           UserSentence(index, kind, answered, reason)));
        m_waiting.push_back(
            {index,
             std::chrono::steady_clock::now() + RetryPause(m_retry.firstPause, m_retries[index]),
             std::move(serverSlot)});
        return 0;
    }

    // Starts the pieces whose pause before the next try is over. False when curl
    // refuses one.
    bool StartDueRetries(CTransferLoop& loop) {
        const auto now = std::chrono::steady_clock::now();
        for (auto it = m_waiting.begin(); it != m_waiting.end();) {
            if (it->due > now) {
                ++it;
                continue;
            }
            const std::size_t piece = it->piece;
            CServerSlotHold serverSlot = std::move(it->serverSlot);
            it = m_waiting.erase(it);
            if (!Start(loop, piece, std::move(serverSlot))) {
                return false;
            }
        }
        return true;
    }

    void Note(const std::string& note) {
        if (m_handlers.onRetryNote) {
            m_handlers.onRetryNote(note);
        }
    }

    // Gives every piece whose place became known its place, writing what it held, and
    // counts the pieces now whole. False when the file cannot be written.
    bool Place(std::string& failure) {
        m_bPlaceNeeded = false;
        std::uint64_t offset = m_nWholeBytes;
        for (std::size_t index = m_nNextWhole; index < m_nNextStart; ++index) {
            Slot& slot = m_slots[index];
            if (!slot.placed) {
                slot.placed = true;
                slot.offset = offset;
                if (!slot.held.empty()) {
                    if (!m_file.WriteAt(offset, slot.held.data(), slot.held.size())) {
                        failure = "cannot write the file";
                        return false;
                    }
                    slot.written = slot.held.size();
                }
                GiveBack(std::move(slot.held));
                slot.held = {};
                Resume(index);
            }
            if (!slot.size) {
                break;
            }
            offset += *slot.size;
        }
        while (m_nNextWhole < m_nNextStart && m_slots[m_nNextWhole].complete) {
            const Slot& slot = m_slots[m_nNextWhole];
            m_nWholeBytes = slot.offset + *slot.size;
            m_slots.erase(m_nNextWhole);
            ++m_nNextWhole;
        }
        TellWhole();
        ReportWritten();
        Estimate();
        return true;
    }

    // Tells the fetcher the whole pieces when they grew, at the pace kWholeEvery and
    // kWholeBytes set: the first growth at once, a later one once it is due, or `atOnce`.
    void TellWhole(bool atOnce = false) {
        if (!m_handlers.onWhole || m_nNextWhole == m_nToldNext) {
            return;
        }
        const Clock::time_point now = Clock::now();
        if (!atOnce && m_bToldWhole && m_nWholeBytes - m_nToldBytes < kWholeBytes &&
            now - m_toldAt < kWholeEvery) {
            return;
        }
        m_bToldWhole = true;
        m_toldAt = now;
        m_nToldNext = m_nNextWhole;
        m_nToldBytes = m_nWholeBytes;
        m_handlers.onWhole(m_nNextWhole, m_nWholeBytes);
    }

    // Lets the transfer of a piece paused for holding too much go on.
    void Resume(std::size_t index) {
        for (auto& job : m_jobs) {
            if (job.piece == index && job.paused) {
                job.paused = false;
                curl_easy_pause(job.easy.get(), CURLPAUSE_CONT);
            }
        }
    }

    // Buffers for pieces waiting for their place are used again: fresh memory costs a
    // page fault every 4 KiB, more than the copy itself.
    std::string TakeBuffer() {
        if (m_spare.empty()) {
            return {};
        }
        std::string buffer = std::move(m_spare.back());
        m_spare.pop_back();
        return buffer;
    }
    void GiveBack(std::string&& buffer) {
        if (buffer.capacity() > 0 && m_spare.size() < kPiecesAhead &&
            buffer.capacity() <= kMaxHeldBytes) {
            buffer.clear();
            m_spare.push_back(std::move(buffer));
        }
    }

    // Tells the fetcher the bytes in the file when they changed: the whole pieces and
    // what the pieces after them wrote so far.
    void ReportWritten() {
        std::uint64_t bytes = m_nWholeBytes;
        for (const auto& [index, slot] : m_slots) {
            bytes += slot.written;
        }
        if (bytes != m_nReported) {
            m_nReported = bytes;
            m_handlers.onWritten(bytes);
        }
    }

    // Without stated sizes the whole pieces stand for the rest, so the share of the
    // length written is the share of the pieces.
    void Estimate() {
        if (m_bEstimate && m_nNextWhole > 0 && m_nNextWhole < m_pieces.size()) {
            m_handlers.onLength(
                m_nWholeBytes + m_nWholeBytes / m_nNextWhole * (m_pieces.size() - m_nNextWhole),
                false);
        }
    }

    const bool m_bEstimate;
    const std::vector<StreamPiece>& m_pieces;
    FetchOutputFile& m_file;
    const StreamReportHandlers& m_handlers;
    const std::chrono::milliseconds m_connectTimeout;
    const std::chrono::milliseconds m_idleTimeout;
    std::list<Job> m_jobs;                // a list: curl holds pointers to its elements
    std::map<std::size_t, Slot> m_slots;  // by piece, from m_nNextWhole to m_nNextStart
    std::vector<std::string> m_spare;     // emptied buffers, their memory kept
    const StreamRetries m_retry;
    std::vector<int> m_retries;      // by piece: the tries after its first
    std::list<Waiting> m_waiting;    // pieces waiting for their next try
    std::size_t m_nRetrying = 0;     // pieces tried again and not yet arrived
    std::size_t m_nConnections = 1;  // grows while segments come slowly
    std::size_t m_nNextStart;
    std::size_t m_nNextWhole;
    std::uint64_t m_nWholeBytes;
    std::uint64_t m_nReported;  // the bytes last told
    // The whole pieces last told (onWhole), and when.
    std::size_t m_nToldNext;
    std::uint64_t m_nToldBytes;
    Clock::time_point m_toldAt{};
    bool m_bToldWhole = false;
    bool m_bPlaceNeeded = false;
    bool m_bBegun = false;            // the first Step came
    bool m_bFinishedInRound = false;  // a transfer finished since the last AfterRound
    int m_nCode = 0;
    std::string m_strFailure;
    std::string m_strUserFailure;
};

}  // namespace

std::vector<StreamPumpOutcome> PumpStreams(const std::vector<StreamTrackJob>& tracks,
                                           const std::atomic<int>& stop, bool estimate,
                                           std::chrono::milliseconds connectTimeout,
                                           std::chrono::milliseconds idleTimeout,
                                           const StreamRetries& retries) {
    std::vector<StreamPumpOutcome> outcomes(tracks.size());
    {
        std::vector<std::unique_ptr<SegmentPump>> pumps;
        std::vector<CTransferClient*> clients;
        for (const StreamTrackJob& track : tracks) {
            pumps.push_back(std::make_unique<SegmentPump>(*track.pieces, track.first, *track.file,
                                                          track.handlers, estimate, connectTimeout,
                                                          idleTimeout, retries));
            clients.push_back(pumps.back().get());
        }
        CTransferLoop loop(stop);
        const bool ran = loop.Run(clients);
        for (std::size_t i = 0; i < tracks.size(); ++i) {
            StreamPumpOutcome& outcome = outcomes[i];
            outcome.code = pumps[i]->Code();
            outcome.failure = pumps[i]->Failure();
            if (!ran) {
                outcome.code = FETCH_SESSION_ERROR;
                outcome.failure = loop.Failure();
            }
            outcome.userFailure = pumps[i]->UserFailure();
            outcome.nextPiece = pumps[i]->NextPiece();
            outcome.wholeBytes = pumps[i]->WholeBytes();
        }
    }
    // Pieces after the whole ones are cut away, so the file ends where the next run
    // begins. Should that fail, the next run finds the file longer than recorded and
    // starts over.
    for (std::size_t i = 0; i < tracks.size(); ++i) {
        const StreamPumpOutcome& outcome = outcomes[i];
        FetchOutputFile& file = *tracks[i].file;
        if (outcome.code != FETCH_DONE && file.Size() > outcome.wholeBytes &&
            file.TruncateTo(outcome.wholeBytes)) {
            tracks[i].handlers.onWritten(outcome.wholeBytes);
        }
    }
    return outcomes;
}

StreamPumpOutcome PumpStream(const std::vector<StreamPiece>& pieces, std::size_t first,
                             FetchOutputFile& file, const std::atomic<int>& stop,
                             const StreamReportHandlers& handlers, bool estimate,
                             std::chrono::milliseconds connectTimeout,
                             std::chrono::milliseconds idleTimeout, const StreamRetries& retries) {
    return PumpStreams({{&pieces, first, &file, handlers}}, stop, estimate, connectTimeout,
                       idleTimeout, retries)
        .front();
}

}  // namespace tamsel
