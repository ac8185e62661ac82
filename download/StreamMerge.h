#pragma once
// Puts a stream's picture and its separately fetched sound into one file without
// re-encoding them: the packets of one video stream and one audio stream are copied,
// interleaved by time, into the container both fit (.mp4, .webm, else .mkv), each
// stream's timestamps starting at zero. Reads and writes through file descriptors of
// its own, so an input is only read while it is still the file that was fetched and the
// output only ever goes to a file this run created. Holds a packet or two per stream,
// whatever the size of the inputs; a stop flag ends it within 50 ms. H.264 pictures
// from MPEG-TS are copied packet by packet, each checked to be one picture
// (ReadH264AccessUnit), without FFmpeg's parser; one that is not starts the merge over
// with it.

#include <atomic>
#include <memory>
#include <string>

#include "download/FetchOutputFile.h"

namespace tamsel {

// The container for a picture codec and a sound codec, both as FFmpeg names them
// ("h264", "aac", "vp9", "opus", ...): ".mp4", ".webm" or ".mkv" (which takes any).
std::string MergedContainerFor(const std::string& videoCodec, const std::string& audioCodec);

// One fetched input: the file and the identity it was created with.
struct MergeInput {
    std::string path;
    FileIdentity identity;
};

class StreamMerge {
public:
    explicit StreamMerge(const std::atomic<int>& stop);
    ~StreamMerge();
    StreamMerge(const StreamMerge&) = delete;
    StreamMerge& operator=(const StreamMerge&) = delete;

    // Opens both inputs and finds the picture in `video` and the sound in `audio`.
    // FETCH_STOPPED, a failure code with Failure() saying why, or 0.
    int Open(const MergeInput& video, const MergeInput& audio);
    // The container both streams fit, once opened: ".mp4", ".webm" or ".mkv".
    const std::string& Extension() const { return m_strExtension; }
    // Writes the merged file into `output`, a new empty file of this run (Create).
    // FETCH_DONE, FETCH_STOPPED or a failure code; on failure `output` holds nothing useful.
    int Write(FetchOutputFile& output);

    // Why it failed, for the user, and in FFmpeg's words for the log.
    const std::string& Failure() const { return m_strFailure; }
    const std::string& FailureDetail() const { return m_strDetail; }

    struct Input;

private:
    int Fail(int code, const std::string& what, int averror);
    int OpenInput(const MergeInput& source, int type, bool parse, std::unique_ptr<Input>& input);
    std::unique_ptr<Input> OpenUnparsedPictures();
    int WriteFrom(FetchOutputFile& file, Input& pictures);

    const std::atomic<int>& m_bStop;
    std::unique_ptr<Input> m_video;
    std::unique_ptr<Input> m_audio;
    MergeInput m_videoSource;
    MergeInput m_audioSource;
    std::string m_strExtension;
    std::string m_strFailure;
    std::string m_strDetail;
};

// For tests that need a merge caught in its middle: called on the merging thread before
// each packet is written, with the merge's stop flag; nullptr (the default) for none.
// Set it only while no merge runs.
using MergeStepWatch = void (*)(const std::atomic<int>& stop);
void WatchMergeSteps(MergeStepWatch watch);

// The user's sentence for a merge that failed; FFmpeg's reason follows it in the log.
inline constexpr const char* kMergeFailure = "The picture and the sound could not be put together";

}  // namespace tamsel
