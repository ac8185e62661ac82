// A DASH file's segment index (sidx) read into the byte ranges to fetch, as ISO/IEC
// 14496-12 lays the box out: offsets count from the first byte after the box.

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "download/DashIndex.h"
#include "tests/support/MediaTools.h"

using namespace tamsel;

using testsupport::IsoBox;
using testsupport::SidxBox;

namespace {

// Every piece ReadDashIndex lists must carry this address, and Ranges checks that for each one.
constexpr const char* kUrl = "https://cdn.test/v.mp4";

// Flattens the pieces into (offset, length) pairs in their order, so a whole table compares in one
// EXPECT_EQ; a piece with another address fails the test, but its range is still kept.
std::vector<std::pair<std::uint64_t, std::uint64_t>> Ranges(const DashIndexPieces& read) {
    std::vector<std::pair<std::uint64_t, std::uint64_t>> out;
    for (const DashPiece& piece : read.pieces) {
        EXPECT_EQ(piece.url, kUrl);
        out.emplace_back(piece.range.offset, piece.range.length);
    }
    return out;
}

// The head piece runs from byte 0 to the first segment. For version 0 at 900 that is 900 plus the
// 56-byte box, 956, and each segment then starts where the one before ends: 956 + 100 = 1056. In
// version 1 the gap of 20 after the 52-byte box moves the first segment to 10 + 52 + 20 = 82.
TEST(DashIndex, SegmentsFollowTheBoxAndWhatComesBeforeIsOnePiece) {
    const struct {
        const char* what;
        std::string bytes;
        std::uint64_t offset;
        std::vector<std::pair<std::uint64_t, std::uint64_t>> ranges;
    } cases[] = {
        {"version 0 at 900: the head ends where the box does",
         SidxBox(0, 0, {100, 150}),
         900,
         {{0, 956}, {956, 100}, {1056, 150}}},
        {"version 1 with a gap after the box",
         SidxBox(1, 20, {7}),
         10,
         {{0, 10 + 52 + 20}, {82, 7}}},
        {"a styp box before the index is stepped over",
         IsoBox("styp", "msdh") + SidxBox(0, 0, {5}),
         0,
         {{0, 12 + 44}, {56, 5}}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        const DashIndexPieces read = ReadDashIndex(c.bytes, c.offset, kUrl);
        EXPECT_EQ(read.error, "");
        EXPECT_FALSE(read.nested);
        EXPECT_EQ(Ranges(read), c.ranges);
    }
    // An index of indexes: the file is taken whole.
    const DashIndexPieces nested = ReadDashIndex(SidxBox(0, 0, {0x80000040u}), 0, kUrl);
    // A reference whose top bit is set, as in 0x80000040, points to another sidx, so the reader
    // flags it and lists no range at all.
    EXPECT_TRUE(nested.nested);
    EXPECT_EQ(nested.error, "");
    EXPECT_TRUE(nested.pieces.empty());
}

TEST(DashIndex, BrokenIndexesSayWhyAndListNothing) {
    std::string truncated = SidxBox(0, 0, {100, 150});
    truncated.resize(truncated.size() - 4);
    std::string shortBox = SidxBox(0, 0, {100, 150});
    // Byte 3 is the low byte of the big-endian box size, and writing it alone works because the
    // whole box is under 256 bytes.
    shortBox[3] = static_cast<char>(shortBox.size() - 12);  // the box ends inside its list
    // A size of zero, which ISO boxes use for "to the end of the file", is refused here like any
    // box that claims more than the range holds. A first offset of all ones cannot be added to a
    // position without overflowing 64 bits.
    const struct {
        const char* what;
        std::string bytes;
        const char* error;
    } cases[] = {
        {"nothing", "", "holds no sidx box"},
        {"other boxes only", IsoBox("moof", "12345678"), "holds no sidx box"},
        {"a box larger than the range", truncated, "runs past the index range"},
        {"a list longer than its box", shortBox, "ends before its segments"},
        {"no segment", SidxBox(0, 0, {}), "lists no segment"},
        {"an empty segment", SidxBox(0, 0, {10, 0}), "an empty segment"},
        {"an offset past any file", SidxBox(1, ~0ull, {10}), "past any file"},
        {"a box of size zero", std::string(4, '\0') + "sidx" + std::string(40, '\0'),
         "runs past the index range"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        // All rows are read at file offset 100, and each must both name its cause and list no
        // piece.
        const DashIndexPieces read = ReadDashIndex(c.bytes, 100, kUrl);
        EXPECT_NE(read.error.find(c.error), std::string::npos) << read.error;
        EXPECT_TRUE(read.pieces.empty());
    }
}

}  // namespace
