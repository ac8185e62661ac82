// The fetcher's road for streams: a playlist is downloaded as the video it lists, into
// a part file of the fetcher's own under the same naming rules as a single file, and
// reported through the same protocol.

#include "base/AsciiText.h"
#include "base/MediaKind.h"
#include "base/PairAddress.h"
#include "download/DownloadLog.h"
#include "download/FetchOutputFile.h"
#include "download/FileNaming.h"
#include "download/HlsPlaylist.h"
#include "download/MediaFetcher.h"
#include "download/StreamDownload.h"

namespace tamsel {

bool MediaFetcher::IsStreamAddress(const std::string& url) {
    std::string video, audio;
    return IsStreamKind(KindFromAddress(url)) || SplitPairAddress(url, video, audio);
}

bool MediaFetcher::IsStreamContentType(const std::string& contentType) {
    return IsStreamKind(KindFromType(contentType));
}

bool MediaFetcher::KeepStreamText(const char* data, std::size_t size) {
    if (m_strStreamText.size() + size > kMaxPlaylistBytes) {
        return false;
    }
    m_strStreamText.append(data, size);
    return true;
}

int MediaFetcher::DownloadStream(const std::string* text, const std::string& textUrl) {
    StreamReportHandlers handlers;
    handlers.onLength = [this](std::uint64_t length, bool announced) {
        m_dwLength.store(length);
        if (announced && !m_bLengthPosted) {
            m_bLengthPosted = true;
            Post(FETCH_LENGTH);
        }
    };
    handlers.onWritten = [this](std::uint64_t written) { NoteWritten(written); };
    handlers.onRetryNote = [this](const std::string& note) {
        {
            std::lock_guard<std::mutex> guard(m_lock);
            m_strRetryNote = note;
        }
        Post(FETCH_RETRYING);
    };
    StreamDownload stream(m_bStop, std::move(handlers));
    stream.SetTimeouts(m_connectTimeout, m_idleTimeout);
    stream.SetRetries({m_nMaxRetries, m_retryPause});
    m_dwStartTick.store(GetTickCount());
    // The playlist is read again on every Start: a part file is continued only when it
    // lists the very pieces it was begun from. A stream refused now keeps its part file
    // for a later Start, as a file's failure does.
    int code = text != nullptr ? stream.PrepareFrom(*text, textUrl) : stream.Prepare(m_strMediaUrl);
    if (code != 0) {
        if (code != FETCH_STOPPED && m_bExtensionFromMedia) {
            // The row names the stream as what it would have become, not ".flv".
            std::lock_guard<std::mutex> guard(m_lock);
            m_strCurrentName = WithMediaExtension(TrimBlanks(m_strFileName), stream.Extension());
        }
        return code == FETCH_STOPPED ? code : Fail(code, stream.Failure(), stream.FailureDetail());
    }
    const std::string signature = stream.Signature();
    stream.SetWholeHandler([this, &signature](int track, std::size_t next, std::uint64_t bytes) {
        RecordWholePieces(signature, track, next, bytes);
    });
    if (stream.HasAudio()) {
        return DownloadPair(stream, signature);
    }
    {
        FetchOutputFile file;
        std::size_t first = 0;
        if (!OpenStreamPartFile(file, stream, signature, first)) {
            return FETCH_FILE_ERROR;
        }
        SetReceived(file.Size());
        m_dwStartOffset.store(file.Size());
        code = stream.Write(file, first);
        file.Close();
        if (code < 0) {
            if (file.Error() != 0) {
                m_bStop.store(1);
                Fail(code, WriteFailure(file), stream.FailureDetail());
            } else {
                Fail(code, stream.Failure(), stream.FailureDetail());
            }
        }
        if (code != FETCH_DONE) {
            SetReceived(stream.WholeBytes());
            std::lock_guard<std::mutex> guard(m_lock);
            m_resume.strStreamSignature = signature;
            m_resume.nStreamNext = stream.NextPiece();
            m_resume.nStreamBytes = stream.WholeBytes();
        }
    }
    if (m_bUnreportedData && !m_bDataPending.load()) {
        PostData(std::chrono::steady_clock::now());
    }
    if (code == FETCH_DONE) {
        // An estimate was never announced: without FETCH_LENGTH the view takes the size
        // from the count.
        if (!m_bLengthPosted) {
            m_dwLength.store(0);
        }
        if (!MoveIntoFinalName({})) {
            m_bStop.store(1);
            code = FETCH_FILE_ERROR;
        }
        return code;
    }
    if (stream.WholeBytes() == 0) {
        // Nothing worth continuing: the empty part file goes (it is ours).
        std::lock_guard<std::mutex> guard(m_lock);
        RemoveOwnFile(m_resume.strPartPath, m_resume.identity);
        m_resume = {};
    }
    return code;
}

bool MediaFetcher::OpenStreamPartFile(FetchOutputFile& file, const StreamDownload& stream,
                                      const std::string& signature, std::size_t& first) {
    first = 0;
    const FetchResume earlier = Resume();
    if (earlier.IsSet() && earlier.strMediaUrl == m_strMediaUrl) {
        const bool sameStream = !earlier.IsPair() && earlier.strStreamSignature == signature &&
                                earlier.nStreamNext <= stream.PieceCount();
        if (sameStream && file.Reopen(earlier.strPartPath, earlier.identity) &&
            CutToWholePieces(file, earlier.nStreamBytes)) {
            std::lock_guard<std::mutex> guard(m_lock);
            m_strCurrentName = earlier.strFileName;
            m_strPath = earlier.strPartPath;
            first = earlier.nStreamNext;
            return true;
        }
        // Another stream now, or a part file that is not as it was left: its bytes are
        // not spliced to new ones. It is ours, so it goes.
        qCDebug(lcDownload) << "task" << m_nReportId << "starts the stream over:"
                            << (sameStream ? "the part file changed" : "the playlist changed");
        file.Close();
        RemoveResumeFiles(earlier);
    }
    {
        std::lock_guard<std::mutex> guard(m_lock);
        m_resume = {};
    }
    return CreatePartFile(file, stream.Extension());
}

bool MediaFetcher::CutToWholePieces(FetchOutputFile& file, std::uint64_t wholeBytes) {
    // Only the record says which bytes are whole: a run killed while later pieces were
    // written left them past its end, in their places or half there.
    return file.Size() == wholeBytes || (file.Size() > wholeBytes && file.TruncateTo(wholeBytes));
}

void MediaFetcher::RecordWholePieces(const std::string& signature, int track, std::size_t nextPiece,
                                     std::uint64_t wholeBytes) {
    {
        std::lock_guard<std::mutex> guard(m_lock);
        m_resume.strStreamSignature = signature;
        if (track == 0) {
            m_resume.nStreamNext = nextPiece;
            m_resume.nStreamBytes = wholeBytes;
        } else {
            m_resume.nAudioNext = nextPiece;
            m_resume.nAudioBytes = wholeBytes;
        }
    }
    PostResumeNow();
}

void MediaFetcher::NoteWritten(std::uint64_t written) {
    {
        std::lock_guard<std::mutex> guard(m_lock);
        m_dwReceived = written;
    }
    m_dwReceivedRelaxed.store(written, std::memory_order_relaxed);
    m_bUnreportedData = true;
    if (!m_bDataPending.load()) {
        const auto now = std::chrono::steady_clock::now();
        if (now - m_lastDataReport >= std::chrono::milliseconds(20)) {
            PostData(now);
        }
    }
}

}  // namespace tamsel
