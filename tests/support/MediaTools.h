#pragma once
// The ffmpeg and ffprobe programs, for tests that make real media and look into what
// the program wrote. Tests skip, saying so, when the programs are not installed.

#include <cstdint>
#include <string>
#include <utility>
#include <vector>

namespace testsupport {

// The program's path from PATH, or "" when it is not installed.
std::string FindProgram(const std::string& name);

// Runs `program` with `arguments` ("-v error -hide_banner" first) to its end. Its
// standard output (and error) in `output`; true when it exited with 0.
bool RunProgram(const std::string& program, const std::vector<std::string>& arguments,
                std::string* output = nullptr);

// Where the packets of one kind of stream lie in a file, in seconds.
struct StreamExtent {
    int streams = 0;   // streams of that kind in the file
    double start = 0;  // the earliest packet's time
    double end = 0;    // the latest packet's time plus its duration
};

// The extents of the video and the audio streams of `file`, as ffprobe reads them.
bool ProbeExtents(const std::string& ffprobe, const std::string& file, StreamExtent& video,
                  StreamExtent& audio);

// The byte ranges [first, last] of the top-level boxes of type `type` ("moof") in an
// ISO media file's bytes, in file order.
std::vector<std::pair<std::uint64_t, std::uint64_t>> TopBoxes(const std::string& bytes,
                                                              const char* type);

// The byte range [first, last] of the first top-level box of type `type` ("sidx") in
// an ISO media file's bytes; false when there is none.
bool FindTopBox(const std::string& bytes, const char* type, std::uint64_t& first,
                std::uint64_t& last);

// An ISO media box: its size, its type ("ftyp") and `payload`.
std::string IsoBox(const char* type, const std::string& payload);
// A segment index box of `version` (0: 32-bit times and offsets, 1: 64-bit) listing
// `references` (a segment's size, or with the top bit set another index's) after
// `firstOffset` bytes.
std::string SidxBox(int version, std::uint64_t firstOffset,
                    const std::vector<std::uint32_t>& references);

// An MPD of ffmpeg's "-single_file 1" made into the on-demand form Reddit and most
// sites serve: each representation's SegmentList becomes a SegmentBase naming its
// file's sidx box (indexRange) and what lies before it (Initialization). The files are
// read from `folder`; "" when one has no sidx.
std::string WithSegmentBase(std::string mpd, const std::string& folder);

// In MPEG-TS bytes, the access unit delimiter (00 00 00 01 09 xx) that begins the
// `nth` video PES packet (1 for the first) turned into six zero bytes; false when that
// packet does not begin with one.
bool BlankTsPictureStart(std::string& ts, int nth);

}  // namespace testsupport
