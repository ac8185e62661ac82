#include "download/StreamPump.h"

#include <openssl/evp.h>

#include <algorithm>
#include <array>
#include <list>
#include <map>
#include <memory>

#include "download/DownloadLog.h"
#include "download/FetchCodes.h"
#include "download/FetchOutputFile.h"
#include "download/StreamFetch.h"

namespace tamsel {

namespace {

// Pieces fetched ahead of the one being written: enough to keep every connection busy
// while one slow segment holds up the writing.
constexpr std::size_t kPiecesAhead = 2 * kStreamConnections;
// A piece waiting for its turn holds at most this much in memory; beyond it its
// transfer pauses until its turn comes and it is written straight to the file.
constexpr std::size_t kMaxHeldBytes = 32 * 1024 * 1024;
constexpr int kWakeMs = 50;

struct MultiDeleter {
    void operator()(CURLM* multi) const { curl_multi_cleanup(multi); }
};

struct CipherDeleter {
    void operator()(EVP_CIPHER_CTX* context) const { EVP_CIPHER_CTX_free(context); }
};
using Cipher = std::unique_ptr<EVP_CIPHER_CTX, CipherDeleter>;

// A failed piece in the user's words.
std::string UserReason(long status, const std::string& reason) {
    return status >= 300 ? "the server answered " + std::to_string(status) : reason;
}

// Fetches the pieces several at a time and writes them in order.
class SegmentPump {
public:
    SegmentPump(const std::atomic<int>& stop, const std::vector<StreamPiece>& pieces,
                std::size_t first, FetchOutputFile& file, const StreamReportHandlers& handlers,
                bool estimate, std::chrono::milliseconds connectTimeout,
                std::chrono::milliseconds idleTimeout)
        : m_bEstimate(estimate),
          m_stop(stop),
          m_pieces(pieces),
          m_file(file),
          m_handlers(handlers),
          m_connectTimeout(connectTimeout),
          m_idleTimeout(idleTimeout),
          m_attempts(pieces.size(), 0),
          m_nNextStart(std::min(first, pieces.size())),
          m_nNextWrite(m_nNextStart),
          m_nWholeBytes(file.Size()),
          m_nReported(m_nWholeBytes) {}

    ~SegmentPump() {
        for (auto& job : m_jobs) {
            curl_multi_remove_handle(m_multi.get(), job.easy.get());
        }
        m_jobs.clear();
    }

    // Why the run failed, for the user; "" when the file (see its Error()) is to blame.
    const std::string& UserFailure() const { return m_strUserFailure; }
    // The pieces wholly in the file, and the bytes they fill; a piece being written
    // may have added more.
    std::size_t NextPiece() const { return m_nNextWrite; }
    std::uint64_t WholeBytes() const { return m_nWholeBytes; }

    // FETCH_DONE, FETCH_STOPPED or a failure code with `failure` filled.
    int Run(std::string& failure) {
        m_multi.reset(curl_multi_init());
        if (!m_multi) {
            failure = "curl could not create a transfer";
            return FETCH_SESSION_ERROR;
        }
        Estimate();
        while (m_nNextWrite < m_pieces.size()) {
            if (m_stop.load() != 0) {
                return FETCH_STOPPED;
            }
            while (m_jobs.size() < static_cast<std::size_t>(kStreamConnections) &&
                   m_nNextStart < m_pieces.size() && m_nNextStart < m_nNextWrite + kPiecesAhead) {
                if (!Start(m_nNextStart)) {
                    failure = "curl refused the request settings";
                    return FETCH_REQUEST_ERROR;
                }
                ++m_nNextStart;
            }
            int running = 0;
            if (curl_multi_perform(m_multi.get(), &running) != CURLM_OK) {
                failure = "curl could not run the transfers";
                return FETCH_SESSION_ERROR;
            }
            bool finished = false;
            int queued = 0;
            while (CURLMsg* message = curl_multi_info_read(m_multi.get(), &queued)) {
                if (message->msg != CURLMSG_DONE) {
                    continue;
                }
                finished = true;
                const int code = Finished(message->easy_handle, message->data.result, failure);
                if (code != 0) {
                    return code;
                }
            }
            if (!finished) {
                curl_multi_poll(m_multi.get(), nullptr, 0, kWakeMs, nullptr);
            }
        }
        return FETCH_DONE;
    }

private:
    struct Job {
        SegmentPump* pump = nullptr;
        std::size_t piece = 0;
        CurlEasyHandle easy;
        Cipher cipher;
        std::string held;  // decrypted bytes waiting for the piece's turn
        bool direct = false;
        bool paused = false;
        bool writeFailed = false;
        std::string refusal;  // why the body was refused, when it was
        std::uint64_t fileStart = 0;
        std::uint64_t bodyBytes = 0;
        std::vector<unsigned char> scratch;
        char error[CURL_ERROR_SIZE] = {};
    };

    bool Start(std::size_t index) {
        const StreamPiece& piece = m_pieces[index];
        m_jobs.emplace_back();
        Job& job = m_jobs.back();
        job.pump = this;
        job.piece = index;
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
                 EVP_DecryptInit_ex(job.cipher.get(), EVP_aes_128_cbc(), nullptr,
                                    reinterpret_cast<const unsigned char*>(piece.key->data()),
                                    piece.iv.data()) == 1;
        }
        if (index == m_nNextWrite) {
            job.direct = true;
            job.fileStart = m_file.Size();
        }
        ok = ok && curl_multi_add_handle(m_multi.get(), easy) == CURLM_OK;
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
        if (!job.direct && job.held.size() >= kMaxHeldBytes) {
            job.paused = true;
            return CURL_WRITEFUNC_PAUSE;
        }
        const long status = ResponseStatus(job.easy.get());
        if (piece.range.length != 0 && status != 206) {
            job.refusal =
                "the server ignored the byte range (HTTP status " + std::to_string(status) + ")";
            return 0;
        }
        job.bodyBytes += size;
        if (piece.range.length != 0 && job.bodyBytes > piece.range.length) {
            job.refusal = "the server sent more than the byte range";
            return 0;
        }
        if (!job.cipher) {
            return Deliver(job, data, size) ? size : 0;
        }
        job.scratch.resize(size + EVP_MAX_BLOCK_LENGTH);
        int out = 0;
        if (EVP_DecryptUpdate(job.cipher.get(), job.scratch.data(), &out,
                              reinterpret_cast<const unsigned char*>(data),
                              static_cast<int>(size)) != 1) {
            job.refusal = "the segment could not be decrypted";
            return 0;
        }
        return Deliver(job, reinterpret_cast<const char*>(job.scratch.data()),
                       static_cast<std::size_t>(out))
                   ? size
                   : 0;
    }

    bool Deliver(Job& job, const char* data, std::size_t size) {
        if (size == 0) {
            return true;
        }
        if (!job.direct) {
            job.held.append(data, size);
            return true;
        }
        if (!m_file.Append(data, size)) {
            job.writeFailed = true;
            return false;
        }
        ReportWritten();
        return true;
    }

    // 0 to go on, else the run's end.
    int Finished(CURL* easy, CURLcode result, std::string& failure) {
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
        curl_multi_remove_handle(m_multi.get(), easy);
        const long answered = ResponseStatus(easy);
        const StreamPiece& piece = m_pieces[job.piece];
        std::string reason;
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
        } else if (piece.range.length != 0 && job.bodyBytes != piece.range.length) {
            reason = "the server sent less than the byte range";
        } else if (job.cipher) {
            std::array<unsigned char, EVP_MAX_BLOCK_LENGTH> last{};
            int out = 0;
            if (EVP_DecryptFinal_ex(job.cipher.get(), last.data(), &out) != 1) {
                reason = "the segment could not be decrypted";
            } else if (!Deliver(job, reinterpret_cast<const char*>(last.data()),
                                static_cast<std::size_t>(out))) {
                failure = "cannot write the file";
                return FETCH_TRANSFER_ERROR;
            }
        }
        if (!reason.empty()) {
            const std::size_t index = job.piece;
            const bool direct = job.direct;
            const std::uint64_t fileStart = job.fileStart;
            const TransferFailure kind =
                result == CURLE_OK ? TransferFailure::Other : ClassifyTransfer(easy, result);
            m_jobs.erase(it);
            qCDebug(lcDownload) << "segment" << index << QString::fromStdString(piece.url)
                                << "failed:" << QString::fromStdString(reason);
            if (++m_attempts[index] >= kStreamAttempts) {
                failure =
                    "segment " + std::to_string(index + 1) + " (" + piece.url + "): " + reason;
                m_strUserFailure =
                    "Segment " + std::to_string(index + 1) +
                    " of the stream could not be downloaded: " + UserReason(answered, reason) + ".";
                return result == CURLE_HTTP_RETURNED_ERROR ? FETCH_BAD_STATUS
                                                           : StreamFetchCode(kind);
            }
            if (direct) {
                if (!m_file.TruncateTo(fileStart)) {
                    failure = "cannot write the file";
                    return FETCH_TRANSFER_ERROR;
                }
                ReportWritten();
            }
            if (!Start(index)) {
                failure = "curl refused the request settings";
                return FETCH_REQUEST_ERROR;
            }
            return 0;
        }
        if (job.direct) {
            ++m_nNextWrite;
            m_nWholeBytes = m_file.Size();
        } else {
            m_ready.emplace(job.piece, std::move(job.held));
        }
        m_jobs.erase(it);
        return Advance(failure);
    }

    // Writes the pieces whose turn has come and lets the next one write straight on.
    int Advance(std::string& failure) {
        for (auto ready = m_ready.find(m_nNextWrite); ready != m_ready.end();
             ready = m_ready.find(m_nNextWrite)) {
            if (!m_file.Append(ready->second.data(), ready->second.size())) {
                failure = "cannot write the file";
                return FETCH_TRANSFER_ERROR;
            }
            m_ready.erase(ready);
            ++m_nNextWrite;
            m_nWholeBytes = m_file.Size();
        }
        ReportWritten();
        Estimate();
        for (auto& job : m_jobs) {
            if (job.piece == m_nNextWrite && !job.direct) {
                job.fileStart = m_file.Size();
                job.direct = true;
                if (!job.held.empty() && !m_file.Append(job.held.data(), job.held.size())) {
                    failure = "cannot write the file";
                    return FETCH_TRANSFER_ERROR;
                }
                job.held.clear();
                job.held.shrink_to_fit();
                ReportWritten();
                if (job.paused) {
                    job.paused = false;
                    curl_easy_pause(job.easy.get(), CURLPAUSE_CONT);
                }
            }
        }
        return 0;
    }

    // Tells the fetcher the file's size when it changed.
    void ReportWritten() {
        if (m_file.Size() != m_nReported) {
            m_nReported = m_file.Size();
            m_handlers.onWritten(m_nReported);
        }
    }

    // Without stated sizes the pieces written so far stand for the rest, so the share
    // of the length written is the share of the pieces.
    void Estimate() {
        if (m_bEstimate && m_nNextWrite > 0 && m_nNextWrite < m_pieces.size()) {
            m_handlers.onLength(
                m_nWholeBytes + m_nWholeBytes / m_nNextWrite * (m_pieces.size() - m_nNextWrite),
                false);
        }
    }

    const bool m_bEstimate;
    const std::atomic<int>& m_stop;
    const std::vector<StreamPiece>& m_pieces;
    FetchOutputFile& m_file;
    const StreamReportHandlers& m_handlers;
    const std::chrono::milliseconds m_connectTimeout;
    const std::chrono::milliseconds m_idleTimeout;
    std::unique_ptr<CURLM, MultiDeleter> m_multi;
    std::list<Job> m_jobs;  // a list: curl holds pointers to its elements
    std::map<std::size_t, std::string> m_ready;
    std::vector<int> m_attempts;
    std::size_t m_nNextStart;
    std::size_t m_nNextWrite;
    std::uint64_t m_nWholeBytes;
    std::uint64_t m_nReported;  // the size last told
    std::string m_strUserFailure;
};

}  // namespace

StreamPumpOutcome PumpStream(const std::vector<StreamPiece>& pieces, std::size_t first,
                             FetchOutputFile& file, const std::atomic<int>& stop,
                             const StreamReportHandlers& handlers, bool estimate,
                             std::chrono::milliseconds connectTimeout,
                             std::chrono::milliseconds idleTimeout) {
    StreamPumpOutcome outcome;
    {
        SegmentPump pump(stop, pieces, first, file, handlers, estimate, connectTimeout,
                         idleTimeout);
        outcome.code = pump.Run(outcome.failure);
        outcome.userFailure = pump.UserFailure();
        outcome.nextPiece = pump.NextPiece();
        outcome.wholeBytes = pump.WholeBytes();
    }
    // A piece broken off is cut away, so the file ends where the next run begins. Should
    // that fail, the next run finds the file longer than recorded and starts over.
    if (outcome.code != FETCH_DONE && file.Size() > outcome.wholeBytes &&
        file.TruncateTo(outcome.wholeBytes)) {
        handlers.onWritten(outcome.wholeBytes);
    }
    return outcome;
}

}  // namespace tamsel
