#pragma once
// Downloads one media file over HTTP into one file, on a worker thread of its own,
// and reports what happens through a FetchReportSink.

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "download/FetchCodes.h"
#include "download/FetchFloor.h"
#include "download/FetchOutputFile.h"
#include "download/FetchReport.h"
#include "download/RetryRule.h"
#include "download/SegmentPlan.h"
#include "download/TransferLimits.h"

namespace tamsel {

class FetchSession;
class StreamDownload;
enum class FetchOutcome;

// Removes the part files a run left (both of a pair), when they are still ours.
void RemoveResumeFiles(const FetchResume& resume);

// The user's sentence for a file the folder would not take (errno `error`).
std::string CreateFailure(int error, const std::string& folder);

// A worker's question for user name and password (401 or 407). The user-interface
// thread answers it exactly once; the worker waits without blocking that thread and
// gives up waiting when it is asked to stop. The password is wiped once handed over.
class CredentialsRequest {
public:
    // `url` is the address that asked (after any redirects), `realm` the name the
    // server gave its protected area (as sent; may be empty or hostile), `refused` that
    // it asks again because it refused the name and password the user gave last.
    CredentialsRequest(int reportId, std::string url, bool proxy, std::string realm = {},
                       bool refused = false);
    ~CredentialsRequest();
    CredentialsRequest(const CredentialsRequest&) = delete;
    CredentialsRequest& operator=(const CredentialsRequest&) = delete;
    int ReportId() const { return m_nReportId; }
    const std::string& Url() const { return m_strUrl; }
    bool IsProxy() const { return m_bProxy; }
    const std::string& Realm() const { return m_strRealm; }
    bool WasRefused() const { return m_bRefused; }
    // The host the password would go to; empty for a proxy's question.
    std::string Host() const;
    // True when the password would travel unencrypted (a server over http://).
    bool IsPlainHttp() const;

    // Thread-safe; only the first answer counts.
    void Answer(bool ok, const std::string& user, const std::string& password);
    // Waits for the answer until `stop` becomes nonzero. Returns true only on OK,
    // with user and password filled.
    bool Wait(const std::atomic<int>& stop, std::string& user, std::string& password);

private:
    const int m_nReportId;
    const std::string m_strUrl;
    const bool m_bProxy;
    const std::string m_strRealm;
    const bool m_bRefused;
    std::mutex m_lock;
    std::condition_variable m_answered;
    bool m_bAnswered = false;
    bool m_bOk = false;
    std::string m_strUser;
    std::string m_strPassword;
};

class MediaFetcher {
public:
    MediaFetcher();
    // Requests a stop and waits for the worker thread, if one runs.
    virtual ~MediaFetcher();
    MediaFetcher(const MediaFetcher&) = delete;
    MediaFetcher& operator=(const MediaFetcher&) = delete;

    void SetView(FetchReportSink* view);
    void SetTask(const std::string& folder, const std::string& mediaUrl,
                 const std::string& fileName, int taskId, int stop);
    // A name of the program's own making ends in ".flv" until the media says otherwise:
    // then the address's or the answer's container replaces it. Default: true.
    void SetExtensionFromMedia(bool fromMedia) { m_bExtensionFromMedia = fromMedia; }
    // Asked once the file is complete, on the worker thread (so it must be thread-safe):
    // the name the page's title gives, "" while none has come. A title that arrived
    // after the download began still names the file, in the container the media has,
    // at the first free "[n]". Default: none, the name stays.
    void SetTitleAtMove(std::function<std::string()> titleName) {
        m_titleAtMove = std::move(titleName);
    }
    // Asked once before a run that continues no part file makes one, on the worker
    // thread: the name the page's title gives, which may wait briefly for a title read
    // under way; "" keeps the name given. Default: none.
    void SetTitleAtStart(std::function<std::string()> titleName) {
        m_titleAtStart = std::move(titleName);
    }
    // The address is a stream's playlist (HLS or DASH) whatever its name or answer's type
    // say, as the service marked it. Default: false.
    void SetStream(bool stream) { m_bStream = stream; }
    // The part file of an earlier run of the same task, to continue. Set before Start.
    void SetResume(const FetchResume& resume) { m_resume = resume; }
    // The part file this run leaves (nothing once it completed or left no bytes). Read
    // once the worker has ended.
    FetchResume Resume() const;
    // The name the file has or will have, which may differ from the one asked for: the
    // media's extension, or "[n]" when the name was taken on disk. Thread-safe.
    std::string FileName() const;
    // Why the run failed, in one sentence for the user; "" when it did not fail.
    std::string FailureText() const;
    // While a transient failure waits to be tried again: "Retrying (2 of 5) … " and
    // what failed; "" otherwise. Thread-safe.
    std::string RetryNote() const;
    // Waits for the worker thread, if one was started.
    void Join();
    int IsStopped() const { return m_bStop.load(); }
    void RequestStop() { m_bStop.store(1); }
    void Download();
    static int FetchThreadProc(MediaFetcher* fetcher);

    // Starts the worker thread (m_pThread) running FetchThreadProc; false when it
    // cannot be started.
    bool Start();
    // True once the worker has posted its terminal report and no longer touches the object.
    bool IsThreadFinished() const { return m_bThreadDone.load(); }
    // Identity of this fetcher among all fetchers of the process; travels with every report.
    std::uint64_t Serial() const { return m_nSerial; }
    // The view calls this when it handles a FETCH_DATA, so a later block may post another.
    // Blocks post FETCH_DATA at most every 20 ms; the last block of a run is reported
    // before FETCH_DONE unless a FETCH_DATA is still unhandled, and the terminal report
    // carries the final count either way.
    void DataReportHandled() { m_bDataPending.store(false); }
    // True for an address the fetcher downloads as a stream (HLS or DASH, or a picture
    // and its sound as two files: base/PairAddress.h).
    static bool IsStreamAddress(const std::string& url);
    // True for the Content-Type of an answer that is such a playlist.
    static bool IsStreamContentType(const std::string& contentType);

    // How long a connection may take (30 s) and how long an open connection may stay
    // silent (60 s, in whole seconds, as curl's low-speed check counts) before the run
    // fails. Set before Start.
    void SetTimeouts(std::chrono::milliseconds connectTimeout,
                     std::chrono::milliseconds idleTimeout);
    // The answer's head within 30 s, then at least 1 KiB/s over the idle time; set
    // before Start.
    void SetFloor(const FetchFloor& floor) { m_floor = floor; }
    // A transient failure of a file's transfer (connection refused, reset or timed out,
    // a stall, a body cut short, a 5xx or 429 answer) is tried again up to `retries`
    // times, after `firstPause`, then twice as long each time, from the bytes held where
    // the server serves ranges for this version of the file, else from the start.
    // Permanent failures end the run at once. The task table asks for kRetries after
    // kFirstRetryPause (1, 2, 4, 8, 16 s); a bare fetcher makes no retries. Set before
    // Start.
    static constexpr int kRetries = kDownloadRetries;
    static constexpr std::chrono::milliseconds kFirstRetryPause = kDownloadFirstRetryPause;
    void SetRetries(int retries, std::chrono::milliseconds firstPause) {
        m_nMaxRetries = std::max(0, retries);
        m_retryPause = firstPause;
    }
    // How many connections one file may use where the server serves byte ranges (8);
    // 1 fetches every file over one connection. Set before Start.
    void SetMaxConnections(int connections) { m_nMaxConnections = std::max(1, connections); }
    // Whether a file in pieces begins with one connection and adds more only while they
    // raise the rate (true, the default), or runs all of them from the start. Set
    // before Start.
    void SetConnectionRamp(bool ramp) { m_bConnectionRamp = ramp; }

    // The run's state as the worker has it now. The view never reads these while the
    // worker runs (its reports carry copies: FetchReport); they are for whoever has
    // joined the worker, tests and benchmarks.
    int ReportId() const;
    std::uint64_t Length() const { return m_dwLength.load(); }
    std::uint64_t Received() const;
    std::uint64_t ReceivedUnlocked() const { return m_dwReceivedRelaxed.load(); }
    std::uint32_t StartTick() const { return m_dwStartTick.load(); }
    // What the part file held when this run began.
    std::uint64_t StartOffset() const { return m_dwStartOffset.load(); }

    // Members, in the order of their description. Counts are 64-bit so files
    // beyond 4 GiB are counted right.
    std::atomic<int> m_bStop{0};
    int m_nTaskId = 0;
    std::string m_strMediaUrl;  // the worker puts "http://" in front of an address without scheme
    std::string m_strFolder;
    std::string m_strFileName;
    std::thread m_pThread;
    int m_nReportId = 0;
    std::string m_strPath;
    std::atomic<std::uint64_t> m_dwLength{0};
    std::uint64_t m_dwReceived = 0;  // guarded by m_lock
    std::atomic<std::uint32_t> m_dwStartTick{0};
    std::atomic<std::uint64_t> m_dwStartOffset{0};
    mutable std::mutex m_lock;
    FetchReportSink* m_pView = nullptr;

private:
    bool OpenPartFile(FetchOutputFile& file);
    // `container` (".ts", ".mp4") replaces the name's extension; "" keeps the usual rule.
    bool CreatePartFile(FetchOutputFile& file, const std::string& container = {});
    bool MoveIntoFinalName(const std::string& contentType);
    int Transfer(FetchOutputFile& file);
    bool AcceptBody(FetchOutputFile& file, const char* data, std::size_t size);
    void CountReceived(std::size_t bytes);
    void SetReceived(std::uint64_t received);
    // Whether the first answer lets the file be fetched in pieces.
    bool WantsPieces(const FetchSession& session, std::uint64_t length) const;
    // Fetches the rest in pieces; FETCH_... when the run ends there, 0 when it goes on
    // over one connection from `offset`.
    int TransferInPieces(FetchOutputFile& file, std::uint64_t length, std::uint64_t& offset);
    // Every report goes through here: the run's state copied into a FetchReport, with
    // the part file's record when it changed since the last report or at an end.
    void Post(int code);
    // The part file's record changed so that an older copy would claim bytes the file
    // no longer holds as such (ranges dropped, a part file emptied or begun anew): it is
    // reported now (FETCH_RESUME), before the writes it permits, rather than with the
    // next FETCH_DATA.
    void PostResumeNow();
    void PostData(std::chrono::steady_clock::time_point now);
    void Finish(int code);
    // Every failure goes through here: `text` is the user's sentence, `detail` adds
    // technical words for the log.
    int Fail(int code, std::string text, std::string detail = {});
    // After a transient failure of `session`: waits for the next try, tells the view,
    // and sets the session to continue. False when the run ends with the failure (no
    // tries left, a permanent failure, or a stop).
    bool PrepareRetry(FetchOutputFile& file, FetchSession& session, std::uint64_t& offset);
    // Asks for the last byte of `length` under `validator`: Complete when the server
    // proves the part file's version is still the one of `length` bytes.
    FetchOutcome ConfirmWholeFile(std::uint64_t length, const std::string& validator);
    std::string WriteFailure(const FetchOutputFile& file) const;
    // Streams (MediaFetcherStream.cpp): the whole run for a playlist address.
    // `text` is the playlist when its answer is in hand (from `textUrl`), else null.
    int DownloadStream(const std::string* text, const std::string& textUrl);
    // The part file of the stream's earlier run when it holds the pieces before `first`
    // of this very stream (`signature`: the stream's); else a new one, and the earlier
    // one goes. A run killed mid-way left bytes past the recorded whole pieces: they are
    // cut away (CutToWholePieces).
    bool OpenStreamPartFile(FetchOutputFile& file, const StreamDownload& stream,
                            const std::string& signature, std::size_t& first);
    // A stream whose sound comes apart (MediaFetcherPair.cpp): both tracks fetched into
    // part files of their own, then merged into one file.
    int DownloadPair(StreamDownload& stream, const std::string& signature);
    bool OpenPairPartFiles(FetchOutputFile& video, FetchOutputFile& audio,
                           const StreamDownload& stream, const std::string& signature,
                           std::size_t& videoFirst, std::size_t& audioFirst);
    int MergePair();
    // Moves `from` into the first free of `name`, `name` [2], ... in the folder, only
    // while `from` is still the file `identity` names (MoveOwnFileIntoPlace); when the
    // page's title came meanwhile (SetTitleAtMove), of the title's name in `name`'s
    // container instead.
    bool MoveIntoFreeName(const std::string& from, const FileIdentity& identity,
                          const std::string& name);
    bool KeepStreamText(const char* data, std::size_t size);
    void NoteWritten(std::uint64_t written);
    // While a stream runs, its record follows the whole pieces of `track` (0 the picture,
    // 1 the sound) and goes out at once, so a program killed keeps them.
    void RecordWholePieces(const std::string& signature, int track, std::size_t nextPiece,
                           std::uint64_t wholeBytes);
    // A part file left holding at least the recorded `wholeBytes` is cut back to them;
    // false when it holds fewer (not as it was left) or cannot be cut.
    static bool CutToWholePieces(FetchOutputFile& file, std::uint64_t wholeBytes);

    const std::uint64_t m_nSerial;
    std::chrono::milliseconds m_connectTimeout{kConnectTimeout};
    std::chrono::milliseconds m_idleTimeout{kIdleTimeout};
    FetchFloor m_floor;
    bool m_bLengthPosted = false;
    bool m_bWriteFailed = false;
    bool m_bStreamAnswer = false;    // the answer was a playlist: download it as a stream
    std::string m_strStreamText;     // that playlist, as it came
    std::string m_strStreamUrl;      // and the address it came from
    std::string m_strFailure;        // why the run failed, for the user; guarded by m_lock
    std::string m_strFailureDetail;  // and for the one log line at its end
    std::string m_strRetryNote;      // guarded by m_lock
    std::chrono::milliseconds m_retryPause{kFirstRetryPause};
    int m_nMaxRetries = 0;
    int m_nRetries = 0;  // of this run
    bool m_bExtensionFromMedia = true;
    std::function<std::string()> m_titleAtMove;
    std::function<std::string()> m_titleAtStart;
    int m_nMaxConnections = kFileConnections;
    bool m_bConnectionRamp = true;
    bool m_bPieces = false;       // the first answer is to be fetched in pieces
    bool m_bPiecesTried = false;  // pieces ran once this run: no second time
    bool m_bCredentialsSent = false;
    bool m_bStream = false;
    FetchResume m_resume;            // guarded by m_lock
    FetchResume m_reportedResume;    // the record as last reported; the worker's own
    std::string m_strCurrentName;    // guarded by m_lock
    bool m_bUnreportedData = false;  // blocks written since the last FETCH_DATA
    std::chrono::steady_clock::time_point m_lastDataReport;
    std::atomic<bool> m_bThreadDone{false};
    std::atomic<bool> m_bDataPending{false};
    std::atomic<std::uint64_t> m_dwReceivedRelaxed{0};
};

// Milliseconds from a monotonic clock, wrapping at 32 bits like a tick count.
std::uint32_t GetTickCount();

}  // namespace tamsel
