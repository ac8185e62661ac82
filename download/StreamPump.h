#pragma once
// Fetches a stream's pieces several at a time on one transfer loop and writes them
// into one file in playlist order, decrypting AES pieces on the way. A piece goes
// straight to its place in the file once the sizes before it are known; until then it
// waits in memory (up to a cap, then its transfer pauses). A failed piece is fetched
// again after a pause when its failure may pass (StreamRetries).

#include <array>
#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "download/HlsPlaylist.h"
#include "download/TransferLimits.h"

namespace tamsel {

class FetchOutputFile;

// A segment failing transiently is tried again by itself while the others go on
// (download/RetryRule.h): up to `retries` times, after `firstPause`, then twice as long
// each time. Permanent failures end the run at once; so does any with no retries.
struct StreamRetries {
    int retries = 0;
    std::chrono::milliseconds firstPause{0};
};

// One thing to fetch and write, in file order: a segment or an initialisation section.
struct StreamPiece {
    std::string url;
    HlsByteRange range;                          // length 0: the whole resource
    const std::string* key = nullptr;            // the key's bytes when the piece is encrypted
    HlsKeyMethod method = HlsKeyMethod::Aes128;  // and how: AES-128 or AES-256, CBC or CTR
    std::array<unsigned char, 16> iv{};
};

struct StreamReportHandlers {
    // The length of the whole file: `announced` when the playlist states every size,
    // otherwise an estimate from the segments written so far (called again as it improves).
    std::function<void(std::uint64_t length, bool announced)> onLength;
    // The bytes in the file so far; falls back when a segment is fetched again.
    std::function<void(std::uint64_t written)> onWritten;
    // "Retrying (2 of 5) … " and what failed, while a segment waits for another try or
    // is tried again; "" once the segments tried again arrived. May be empty.
    std::function<void(const std::string& note)> onRetryNote;
    // The pieces wholly in the file grew to [0, nextPiece), `wholeBytes` bytes: what a run
    // killed now could continue from. Told at a pace (at once the first time, then every
    // 250 ms or 256 KiB), never for bytes not yet whole. May be empty.
    std::function<void(std::size_t nextPiece, std::uint64_t wholeBytes)> onWhole;
};

struct StreamPumpOutcome {
    int code = 0;             // FETCH_DONE, FETCH_STOPPED or a failure code
    std::string failure;      // why it failed, for the log
    std::string userFailure;  // and for the user; "" when the file is to blame
    // The pieces wholly in the file ([0, nextPiece)) and the bytes they fill; when the
    // run did not complete, the file holds nothing more.
    std::size_t nextPiece = 0;
    std::uint64_t wholeBytes = 0;
};

// Fetches `pieces` from `first` on into `file`, which holds exactly the pieces before
// `first`. `estimate`: the sizes are not all stated, so the length is estimated from the
// pieces written.
StreamPumpOutcome PumpStream(const std::vector<StreamPiece>& pieces, std::size_t first,
                             FetchOutputFile& file, const std::atomic<int>& stop,
                             const StreamReportHandlers& handlers, bool estimate,
                             std::chrono::milliseconds connectTimeout,
                             std::chrono::milliseconds idleTimeout,
                             const StreamRetries& retries = {});

// One track of PumpStreams: its pieces from `first` on, into `file`, told to `handlers`.
struct StreamTrackJob {
    const std::vector<StreamPiece>* pieces = nullptr;
    std::size_t first = 0;
    FetchOutputFile* file = nullptr;
    StreamReportHandlers handlers;
};

// The tracks' pieces fetched at the same time, as PumpStream fetches one track's, all on
// one transfer loop on the calling thread: each track's connections count in the
// server's cap, and all stop when any fails. One outcome per track, in their order.
std::vector<StreamPumpOutcome> PumpStreams(const std::vector<StreamTrackJob>& tracks,
                                           const std::atomic<int>& stop, bool estimate,
                                           std::chrono::milliseconds connectTimeout,
                                           std::chrono::milliseconds idleTimeout,
                                           const StreamRetries& retries = {});

}  // namespace tamsel
