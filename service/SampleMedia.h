#pragma once
// The sample clip: deterministic bytes made on the fly, a valid FLV header first.

#include <cstddef>
#include <cstdint>
#include <string>

namespace tamsel {

inline constexpr std::uint64_t kSampleMediaLength = 32ull * 1024 * 1024;
inline constexpr std::uint64_t kSampleBytesPerSecond = 4ull * 1024 * 1024;

// Writes the clip's bytes [offset, offset + size) into `out`; the range must lie
// within kSampleMediaLength.
void FillSampleMedia(std::uint64_t offset, char* out, std::size_t size);

// The part of the clip an answer carries.
struct SampleRange {
    int status = 200;  // 200 whole clip, 206 one part, 416 nothing the clip has
    std::uint64_t first = 0;
    std::uint64_t length = kSampleMediaLength;
    // "bytes FIRST-LAST/TOTAL" for 206, "bytes */TOTAL" for 416; empty for 200.
    std::string ContentRange() const;
};

// What a request's Range header (empty when absent) asks of the clip. One range is
// served as asked ("a-b", "a-", "-n", the end clipped to the clip's); a header that
// is not one byte range is ignored, and the whole clip is served.
SampleRange SampleRangeFor(const std::string& rangeHeader);

}  // namespace tamsel
