// The fetcher's road for a stream whose sound comes apart from its picture: both tracks
// are fetched at the same time into part files of their own beside the final name, then
// merged into one file; only once that file is in place do the two go.

#include <sys/stat.h>

#include <cerrno>

#include "base/AsciiText.h"
#include "base/ErrnoText.h"
#include "download/DownloadLog.h"
#include "download/FetchOutputFile.h"
#include "download/FileNaming.h"
#include "download/MediaFetcher.h"
#include "download/StreamDownload.h"
#include "download/StreamMerge.h"

namespace tamsel {

namespace {

// lstat does not follow links, so any entry under the name counts as taken, even a link that
// points nowhere. Any failure counts as free, whatever the errno.
bool OnDisk(const std::string& path) {
    struct stat status {};
    return ::lstat(path.c_str(), &status) == 0;
}

}  // namespace

// Both tracks are written inside the inner scope, and both part files are closed there. The pair's
// record is stored into m_resume under m_lock before the scope ends. Only a run that returns
// FETCH_DONE goes on to MergePair.
int MediaFetcher::DownloadPair(StreamDownload& stream, const std::string& signature) {
    int code = FETCH_FILE_ERROR;
    std::uint64_t whole = 0;
    {
        FetchOutputFile video;
        FetchOutputFile audio;
        std::size_t videoFirst = 0;
        std::size_t audioFirst = 0;
        if (!OpenPairPartFiles(video, audio, stream, signature, videoFirst, audioFirst)) {
            return FETCH_FILE_ERROR;
        }
        // The reopened part files hold only whole pieces by now, so their sizes carry the count
        // on. For example, 3 MiB of picture and 1 MiB of sound gives 4 MiB received, and 4 MiB as
        // the start offset.
        SetReceived(video.Size() + audio.Size());
        m_dwStartOffset.store(video.Size() + audio.Size());
        code = stream.WritePair(video, videoFirst, audio, audioFirst);
        video.Close();
        audio.Close();
        if (code < 0) {
            // When either part file has an error, the picture's file is checked first. A write
            // error stops the run and uses the file's sentence. Otherwise the stream's own failure
            // is used, and the log detail names the track that failed.
            const FetchOutputFile* broken = video.Error() != 0   ? &video
                                            : audio.Error() != 0 ? &audio
                                                                 : nullptr;
            if (broken != nullptr) {
                m_bStop.store(1);
                Fail(code, WriteFailure(*broken), stream.FailureDetail());
            } else {
                Fail(code, stream.Failure(),
                     std::string(stream.FailedTrack() == 0 ? "picture: " : "sound: ") +
                         stream.FailureDetail());
            }
        }
        whole = stream.WholeBytes(0) + stream.WholeBytes(1);
        // The pair's record is written under the lock so that a Resume() copy never mixes one
        // track's new counts with the other's old ones.
        std::lock_guard<std::mutex> guard(m_lock);
        m_resume.strStreamSignature = signature;
        m_resume.nStreamNext = stream.NextPiece(0);
        m_resume.nStreamBytes = stream.WholeBytes(0);
        m_resume.nAudioNext = stream.NextPiece(1);
        m_resume.nAudioBytes = stream.WholeBytes(1);
    }
    // After a failure or stop, the count falls back to the whole pieces. Bytes written past them
    // are cut away on the next Start.
    if (code != FETCH_DONE) {
        SetReceived(whole);
    }
    // This posts the last block's FETCH_DATA only while no earlier one is still waiting for the
    // view.
    if (m_bUnreportedData && !m_bDataPending.load()) {
        PostData(std::chrono::steady_clock::now());
    }
    if (code != FETCH_DONE) {
        if (whole == 0) {
            // Nothing worth continuing: the empty part files go (they are ours).
            std::lock_guard<std::mutex> guard(m_lock);
            RemoveResumeFiles(m_resume);
            m_resume = {};
        }
        return code;
    }
    // No estimate was announced, so a length of 0 makes the view take the size from the count.
    if (!m_bLengthPosted) {
        m_dwLength.store(0);
    }
    return MergePair();
}

bool MediaFetcher::OpenPairPartFiles(FetchOutputFile& video, FetchOutputFile& audio,
                                     const StreamDownload& stream, const std::string& signature,
                                     std::size_t& videoFirst, std::size_t& audioFirst) {
    videoFirst = audioFirst = 0;
    const FetchResume earlier = Resume();
    // The part files are kept only when the address, the pair signature and both track positions
    // still fit. Both files must also reopen as the same files and cut back to their recorded
    // bytes. Because the checks short-circuit, a failed video reopen never touches the audio file.
    if (earlier.IsSet() && earlier.strMediaUrl == m_strMediaUrl) {
        const bool samePair = earlier.IsPair() && earlier.strStreamSignature == signature &&
                              earlier.nStreamNext <= stream.TrackPieceCount(0) &&
                              earlier.nAudioNext <= stream.TrackPieceCount(1);
        if (samePair && video.Reopen(earlier.strPartPath, earlier.identity) &&
            audio.Reopen(earlier.strAudioPartPath, earlier.audioIdentity) &&
            CutToWholePieces(video, earlier.nStreamBytes) &&
            CutToWholePieces(audio, earlier.nAudioBytes)) {
            std::lock_guard<std::mutex> guard(m_lock);
            m_strCurrentName = earlier.strFileName;
            m_strPath = earlier.strPartPath;
            videoFirst = earlier.nStreamNext;
            audioFirst = earlier.nAudioNext;
            return true;
        }
        qCDebug(lcDownload) << "task" << m_nReportId << "starts the stream over:"
                            << (samePair ? "a part file changed" : "the playlist changed");
        // Both files are closed before RemoveResumeFiles deletes the earlier pair.
        video.Close();
        audio.Close();
        RemoveResumeFiles(earlier);
    }
    {
        std::lock_guard<std::mutex> guard(m_lock);
        m_resume = {};
    }
    // Both part files under one free name, so the merged file can take that name.
    const std::string name = WithContainerExtension(TrimBlanks(m_strFileName), stream.Extension());
    constexpr int kMaxTries = 1000;
    int error = EEXIST;
    // The loop tries name, name [2], and so on, up to 1000 names. A name is skipped when its final
    // file or its single part file exists. Any create error other than EEXIST ends the loop.
    for (int n = 1; n <= kMaxTries && error == EEXIST; ++n) {
        const std::string candidate = NumberedName(name, n);
        if (OnDisk(m_strFolder + candidate) || OnDisk(m_strFolder + PartNameFor(candidate))) {
            continue;
        }
        const std::string videoPath = m_strFolder + TrackPartNameFor(candidate, "video");
        const std::string audioPath = m_strFolder + TrackPartNameFor(candidate, "audio");
        if (!video.Create(videoPath)) {
            error = video.Error();
            continue;
        }
        if (!audio.Create(audioPath)) {
            error = audio.Error();
            // The video part file just made is removed only while it is still the file its
            // identity names. Then the next name is tried.
            video.Close();
            RemoveOwnFile(videoPath, video.Identity());
            continue;
        }
        {
            std::lock_guard<std::mutex> guard(m_lock);
            m_strCurrentName = candidate;
            m_strPath = videoPath;
            m_resume.strMediaUrl = m_strMediaUrl;
            m_resume.strPartPath = videoPath;
            m_resume.strFileName = candidate;
            m_resume.identity = video.Identity();
            m_resume.strAudioPartPath = audioPath;
            m_resume.audioIdentity = audio.Identity();
        }
        // This goes out before any piece is written, so a program that is killed still knows both
        // part files.
        PostResumeNow();  // the kept list names both part files from now on
        return true;
    }
    // This is reached when 1000 names are taken, or when a create failed for another reason.
    Fail(FETCH_FILE_ERROR, CreateFailure(error, m_strFolder),
         std::string("cannot create the part files for ") + name + ": " + ErrnoText(error));
    return false;
}

int MediaFetcher::MergePair() {
    // The inputs stay as the resume names them until the merged file is in place, so a
    // Stop or a failure here leaves both for the next Start.
    const FetchResume inputs = Resume();
    // The merge watches m_bStop, so a Stop ends it part way. A Stop is not reported as a failure.
    StreamMerge merge(m_bStop);
    int code = merge.Open({inputs.strPartPath, inputs.identity},
                          {inputs.strAudioPartPath, inputs.audioIdentity});
    if (code != 0) {
        return code == FETCH_STOPPED ? code : Fail(code, merge.Failure(), merge.FailureDetail());
    }
    const std::string name = WithContainerExtension(inputs.strFileName, merge.Extension());
    FetchOutputFile output;
    std::string outputPath;
    std::string candidate;
    constexpr int kMaxTries = 1000;
    int error = EEXIST;
    // Only the final name is checked on disk here. A Create that fails with EEXIST on the part
    // name moves on to the next number.
    for (int n = 1; n <= kMaxTries && error == EEXIST; ++n) {
        candidate = NumberedName(name, n);
        if (OnDisk(m_strFolder + candidate)) {
            continue;
        }
        outputPath = m_strFolder + PartNameFor(candidate);
        error = output.Create(outputPath) ? 0 : output.Error();
    }
    if (error != 0) {
        return Fail(FETCH_FILE_ERROR, CreateFailure(error, m_strFolder),
                    "cannot create the merged file " + name + ": " + ErrnoText(error));
    }
    // The merged file expects the sum of both tracks' whole bytes.
    output.ExpectRemaining(inputs.nStreamBytes + inputs.nAudioBytes);
    qCDebug(lcDownload) << "task" << m_nReportId << "merges into"
                        << QString::fromStdString(outputPath);
    code = merge.Write(output);
    output.Close();
    // A merge that did not complete removes its own output. The two inputs stay, so a later Start
    // merges again without fetching.
    if (code != FETCH_DONE) {
        RemoveOwnFile(outputPath, output.Identity());
        if (code == FETCH_STOPPED) {
            return code;
        }
        if (output.Error() != 0) {
            m_bStop.store(1);
            return Fail(code, WriteFailure(output), merge.FailureDetail());
        }
        return Fail(code, merge.Failure(), merge.FailureDetail());
    }
    // When the merged file cannot take a free name, it is removed and the run stops. The inputs
    // are kept.
    if (!MoveIntoFreeName(outputPath, output.Identity(), candidate)) {
        RemoveOwnFile(outputPath, output.Identity());
        m_bStop.store(1);
        return FETCH_FILE_ERROR;
    }
    // The two track part files go only now, once the merged file is in place.
    RemoveResumeFiles(inputs);
    return FETCH_DONE;
}

}  // namespace tamsel
