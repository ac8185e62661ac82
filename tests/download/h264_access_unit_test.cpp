// Access units as MPEG-TS streams carry them, written byte by byte: whether the merge
// may copy one as one picture, and whether a player may start there.

#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "download/H264AccessUnit.h"

using namespace tamsel;

namespace {

using Bytes = std::vector<std::uint8_t>;

const Bytes kLong = {0, 0, 0, 1};
const Bytes kShort = {0, 0, 1};
// NAL units (header byte first): a delimiter, parameter sets, slices that begin a
// picture (first macroblock 0: the bit 1) and ones that go on (another macroblock).
const Bytes kDelimiter = {0x09, 0xF0};
const Bytes kSps = {0x67, 0x42, 0xC0, 0x0A, 0xDA};
const Bytes kPps = {0x68, 0xCE, 0x3C, 0x80};
const Bytes kIdr = {0x65, 0x88, 0x84, 0x21, 0xA0};
const Bytes kSlice = {0x41, 0x9A, 0x21, 0x6C};
const Bytes kSliceGoingOn = {0x41, 0x2C, 0x05, 0x7A};
const Bytes kPartition = {0x42, 0x9A, 0x21};
// SEI: a recovery point (type 6) alone; a buffering period (type 0, with a byte the
// encoder escaped as 00 00 03 00) before one; user data unregistered (type 5) alone.
const Bytes kSeiRecovery = {0x06, 0x06, 0x01, 0xC4, 0x80};
const Bytes kSeiBufferingThenRecovery = {0x06, 0x00, 0x04, 0x00, 0x00, 0x03,
                                         0x00, 0x81, 0x06, 0x01, 0xC4, 0x80};
const Bytes kSeiUserData = {0x06, 0x05, 0x03, 0x06, 0x06, 0x06, 0x80};

Bytes Unit(std::initializer_list<std::pair<Bytes, Bytes>> nals) {
    Bytes out;
    for (const auto& [code, nal] : nals) {
        out.insert(out.end(), code.begin(), code.end());
        out.insert(out.end(), nal.begin(), nal.end());
    }
    return out;
}

}  // namespace

TEST(H264AccessUnit, TellsOnePictureAndWhereAPlayerMayStart) {
    const struct {
        const char* what;
        Bytes bytes;
        AccessUnitKind kind;
    } cases[] = {
        {"IDR with its parameter sets",
         Unit({{kLong, kDelimiter}, {kShort, kSps}, {kShort, kPps}, {kShort, kIdr}}),
         AccessUnitKind::SyncPoint},
        {"a picture after a three-byte start code", Unit({{kShort, kSlice}}),
         AccessUnitKind::Picture},
        {"a picture in three slices",
         Unit({{kLong, kDelimiter},
               {kLong, kSlice},
               {kShort, kSliceGoingOn},
               {kShort, kSliceGoingOn}}),
         AccessUnitKind::Picture},
        {"a recovery point", Unit({{kLong, kDelimiter}, {kLong, kSeiRecovery}, {kLong, kSlice}}),
         AccessUnitKind::SyncPoint},
        {"a recovery point after an escaped buffering period",
         Unit({{kLong, kSeiBufferingThenRecovery}, {kShort, kSlice}}), AccessUnitKind::SyncPoint},
        {"other SEI", Unit({{kLong, kSeiUserData}, {kLong, kSlice}}), AccessUnitKind::Picture},
        {"trailing zeros after the SEI", Unit({{kLong, kSeiRecovery}, {{0, 0, 0, 0, 1}, kSlice}}),
         AccessUnitKind::SyncPoint},
        // What the merge leaves to FFmpeg's parser.
        {"nothing", {}, AccessUnitKind::Irregular},
        {"no start code first", Bytes{0x41, 0x9A, 0, 0, 1, 0x41, 0x9A}, AccessUnitKind::Irregular},
        {"zeros before the start code", Unit({{{0, 0, 0, 0, 0, 0, 1}, kSlice}}),
         AccessUnitKind::Irregular},
        {"parameter sets without a picture", Unit({{kLong, kSps}, {kLong, kPps}}),
         AccessUnitKind::Irregular},
        {"two pictures", Unit({{kLong, kIdr}, {kLong, kSlice}}), AccessUnitKind::Irregular},
        {"a second delimiter", Unit({{kLong, kDelimiter}, {kLong, kSlice}, {kLong, kDelimiter}}),
         AccessUnitKind::Irregular},
        {"a picture's later slices alone", Unit({{kLong, kSliceGoingOn}, {kLong, kSliceGoingOn}}),
         AccessUnitKind::Irregular},
        {"the rest of one picture, then the next", Unit({{kLong, kSliceGoingOn}, {kLong, kSlice}}),
         AccessUnitKind::Irregular},
        {"data partitions", Unit({{kLong, kPartition}}), AccessUnitKind::Irregular},
        {"a slice cut after its header byte", Unit({{kLong, {0x65}}}), AccessUnitKind::Irregular},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        EXPECT_EQ(ReadH264AccessUnit(c.bytes.data(), c.bytes.size()), c.kind);
    }
}
