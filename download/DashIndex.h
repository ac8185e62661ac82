#pragma once
// Reads a segment index (an ISO media file's sidx box, which a DASH SegmentBase names by
// its indexRange) into the byte ranges to fetch: everything before the first segment
// (the initialisation and the index itself) as one piece, then each segment. Fetched so,
// a representation of one file continues after a Stop from its next segment.

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "download/DashManifest.h"

namespace tamsel {

// The most bytes an indexRange may name. A sidx box counts its references in 16 bits,
// 12 bytes each: at most 65535 segments, under 800 KiB.
inline constexpr std::size_t kMaxDashIndexBytes = 1024 * 1024;

struct DashIndexPieces {
    std::vector<DashPiece> pieces;
    // The index points at further indexes rather than at media: the file is taken whole.
    bool nested = false;
    std::string error;  // why the index cannot be read; "" when fine
};

// `bytes`: the indexRange of `url`, which starts at `offset` in the file.
DashIndexPieces ReadDashIndex(const std::string& bytes, std::uint64_t offset,
                              const std::string& url);

}  // namespace tamsel
