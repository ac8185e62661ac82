#pragma once
// Downloads an HLS stream (or a DASH one, see DashManifest.h) into one part file: reads the
// playlist (choosing the best variant of a master playlist), fetches the keys once per address,
// fetches the segments several at a time on one transfer loop, decrypts AES-128 segments and
// writes everything in playlist order: MPEG-TS segments into a .ts file, fMP4 ones into an .mp4
// file with their initialisation section first. Runs on the calling thread; a stop flag ends it
// within kStopTick. The fetcher owns the file: its name, creation and removal.

#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <map>
#include <string>
#include <vector>

#include "download/StreamPump.h"
#include "download/TransferLimits.h"

namespace tamsel {

class FetchOutputFile;

class StreamDownload {
public:
    StreamDownload(const std::atomic<int>& stop, StreamReportHandlers handlers);
    ~StreamDownload();
    StreamDownload(const StreamDownload&) = delete;
    StreamDownload& operator=(const StreamDownload&) = delete;

    void SetTimeouts(std::chrono::milliseconds connectTimeout,
                     std::chrono::milliseconds idleTimeout);
    // How a segment failing transiently is tried again (StreamRetries); none by default.
    void SetRetries(const StreamRetries& retries) { m_retries = retries; }
    // Told, while Write or WritePair runs, when a track's whole pieces grew
    // (StreamReportHandlers::onWhole): the track (0 the picture, 1 the sound), the pieces
    // [0, nextPiece) wholly in its file and the bytes they fill.
    using WholeHandler =
        std::function<void(int track, std::size_t nextPiece, std::uint64_t wholeBytes)>;
    void SetWholeHandler(WholeHandler handler) { m_onWhole = std::move(handler); }

    // Reads the playlist at `url` (or one already in hand, `text` from `url`): the
    // variant, keys and pieces, and the container they make. An address that names a
    // picture and its sound as two files (PairAddress) gives both as the two tracks. Returns 0 when
    // the stream can be written, else FETCH_STOPPED or a failure code with Failure() saying why.
    int Prepare(const std::string& url);
    int PrepareFrom(const std::string& text, const std::string& url);
    // ".ts" or ".mp4" (DASH: the manifest's container), once prepared; for a stream
    // whose sound comes apart, the container the pair is likely merged into.
    const std::string& Extension() const;
    // True when the sound comes apart from the picture: two tracks to fetch and merge.
    bool HasAudio() const { return !m_tracks[1].pieces.empty(); }
    std::size_t TrackPieceCount(int track) const { return m_tracks[track].pieces.size(); }
    // What names this stream's bytes once prepared: the addresses, ranges, keys and
    // IVs of its pieces and its container. Another run with the same signature writes
    // the same file, so its pieces may continue one written before.
    std::string Signature() const;
    std::size_t PieceCount() const { return m_tracks[0].pieces.size(); }
    // Fetches the pieces from `first` on into `file` in order; `file` holds exactly the
    // pieces before `first`. FETCH_DONE, FETCH_STOPPED or a failure code; a failed write
    // leaves Failure() empty and `file.Error()` set.
    int Write(FetchOutputFile& file, std::size_t first = 0);
    // The same for both tracks of a stream whose sound comes apart, fetched at the same
    // time; both stop when either fails. Progress reports count both files together.
    int WritePair(FetchOutputFile& video, std::size_t videoFirst, FetchOutputFile& audio,
                  std::size_t audioFirst);
    // After Write: the pieces wholly in the file ([0, NextPiece())) and the bytes they
    // fill. A run that did not complete leaves nothing more in the file.
    std::size_t NextPiece(int track = 0) const { return m_tracks[track].nextPiece; }
    std::uint64_t WholeBytes(int track = 0) const { return m_tracks[track].wholeBytes; }
    // After a failed WritePair: the track that failed (0 the picture, 1 the sound).
    int FailedTrack() const { return m_nFailedTrack; }

    // Why it failed, for the user, and in technical words for the log.
    const std::string& Failure() const { return m_strFailure; }
    const std::string& FailureDetail() const { return m_strDetail; }

private:
    struct Track {
        std::vector<StreamPiece> pieces;
        std::string extension = ".ts";
        bool announced = false;
        std::uint64_t length = 0;
        std::size_t nextPiece = 0;
        std::uint64_t wholeBytes = 0;
    };
    int PrepareDash(const std::string& text, const std::string& url);
    // A picture and its sound as two whole files (base/PairAddress.h).
    int PrepareFiles(const std::string& videoUrl, const std::string& audioUrl);
    // The variant's playlist, and the sound's when `soundUrl` names one apart.
    int PrepareVariant(const HlsVariant& variant, const std::string& soundUrl);
    int ReadMediaPlaylist(HlsPlaylist playlist, const std::string& url, Track& track);
    void GuessPairContainer();
    int WriteTracks(FetchOutputFile* const files[2], const std::size_t firsts[2]);
    void PumpTogether(FetchOutputFile* const files[2], const std::size_t firsts[2], bool announced,
                      StreamPumpOutcome pumped[2]);
    int Fail(int code, std::string text, std::string detail = {});
    // What the pump tells of `track`'s whole pieces goes to m_onWhole; nothing without it.
    std::function<void(std::size_t, std::uint64_t)> WholeOf(int track) const;

    const std::atomic<int>& m_bStop;
    StreamReportHandlers m_handlers;
    WholeHandler m_onWhole;
    StreamRetries m_retries;
    std::chrono::milliseconds m_connectTimeout{kConnectTimeout};
    std::chrono::milliseconds m_idleTimeout{kIdleTimeout};
    Track m_tracks[2];  // the picture (or all of it), and the sound when apart
    std::map<std::string, std::string> m_keys;  // key bytes by address; pieces point here
    std::string m_strPairExtension;
    std::string m_strLanguage = UserLanguage();  // picks among sound renditions
    int m_nFailedTrack = 0;
    std::string m_strFailure;
    std::string m_strDetail;
};

// The reasons a stream is refused, as the user reads them.
inline constexpr const char* kLiveStreamRefusal = "This is a live stream.";
inline constexpr const char* kDrmStreamRefusal = "This stream is encrypted with DRM.";

}  // namespace tamsel
