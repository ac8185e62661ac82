#pragma once
// Reads a DASH manifest (MPD) into the lists of pieces to fetch in order: the best
// picture's, and when its sound is a representation of its own, the best sound's too.
// SegmentTemplate ($Number$ or $Time$, with or without a SegmentTimeline), SegmentList,
// SegmentBase with an indexRange (its segments read from the file's index), or a bare
// BaseURL as one file. A live or protected manifest is refused.

#include <cstdint>
#include <string>
#include <vector>

#include "download/HlsPlaylist.h"

namespace tamsel {

struct DashPiece {
    std::string url;
    HlsByteRange range;  // length 0: the whole resource
};

// Where a representation of one file keeps its segment index (SegmentBase indexRange);
// url "" when it has none.
struct DashIndexAt {
    std::string url;
    HlsByteRange range;
};

struct DashStream {
    std::vector<DashPiece> pieces;  // initialisation first
    std::string extension;          // ".mp4", ".webm" or ".ts"
    // The sound's pieces and container, when it comes apart from the picture.
    std::vector<DashPiece> audioPieces;
    std::string audioExtension;
    // A file with a segment index: its pieces are read from the index (DashIndex.h);
    // until then, and when the index points at further indexes, the file is one piece.
    DashIndexAt index;
    DashIndexAt audioIndex;
    bool live = false;
    bool protectedContent = false;
    bool split = false;  // picture and sound in separate representations
    std::string error;   // why it cannot be read otherwise; "" when fine
};

// True when `text` looks like an MPD document rather than a playlist.
bool LooksLikeDashManifest(const std::string& text);

DashStream ReadDashManifest(const std::string& text, const std::string& baseUrl);

}  // namespace tamsel
