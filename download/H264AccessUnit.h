#pragma once
// Reading one H.264 access unit as MPEG-TS carries it (Annex B: NAL units after start
// codes), without decoding: whether the bytes are exactly one picture, and whether a
// player may start there. The merge uses it to copy the picture of an MPEG-TS track
// packet by packet instead of running FFmpeg's frame parser over every byte.

#include <cstddef>
#include <cstdint>

namespace tamsel {

enum class AccessUnitKind {
    Picture,    // one whole picture that needs earlier ones
    SyncPoint,  // one whole picture a player may start at (IDR, or a recovery point)
    Irregular,  // not a start code first, no picture, or more than one picture
};

AccessUnitKind ReadH264AccessUnit(const std::uint8_t* data, std::size_t size);

}  // namespace tamsel
