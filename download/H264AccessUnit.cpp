#include "download/H264AccessUnit.h"

#include <cstring>

namespace tamsel {

namespace {

constexpr unsigned kNalSlice = 1;
constexpr unsigned kNalPartitionA = 2;
constexpr unsigned kNalPartitionC = 4;
constexpr unsigned kNalIdr = 5;
constexpr unsigned kNalSei = 6;
constexpr unsigned kNalDelimiter = 9;
constexpr unsigned kSeiRecoveryPoint = 6;

// The next NAL unit's first byte (after its start code) at or after `from`; `end` when
// there is none.
const std::uint8_t* NextNal(const std::uint8_t* from, const std::uint8_t* end) {
    // A start code is 00 00 01: look for the 01 (rare in coded data) and check the two
    // bytes before it, rather than stepping through every byte.
    const std::uint8_t* p = from + 2;
    while (p < end) {
        const auto* one =
            static_cast<const std::uint8_t*>(std::memchr(p, 1, static_cast<std::size_t>(end - p)));
        if (one == nullptr) {
            return end;
        }
        if (one[-1] == 0 && one[-2] == 0) {
            return one + 1;
        }
        p = one + 1;
    }
    return end;
}

// The bytes of a NAL unit's payload with the emulation prevention bytes (the 03 of
// 00 00 03) taken out, one at a time.
class Payload {
public:
    Payload(const std::uint8_t* begin, const std::uint8_t* end) : m_p(begin), m_end(end) {}

    bool Next(unsigned& byte) {
        if (m_p >= m_end) {
            return false;
        }
        if (m_zeros >= 2 && *m_p == 3) {
            m_zeros = 0;
            if (++m_p >= m_end) {
                return false;
            }
        }
        byte = *m_p++;
        m_zeros = byte == 0 ? m_zeros + 1 : 0;
        return true;
    }

private:
    const std::uint8_t* m_p;
    const std::uint8_t* m_end;
    int m_zeros = 0;
};

// An SEI value (payload type or size): 0xFF bytes each add 255, the last one the rest.
bool SeiValue(Payload& payload, std::size_t& value) {
    value = 0;
    unsigned byte = 0;
    do {
        if (!payload.Next(byte) || value > (1u << 20)) {
            return false;
        }
        value += byte;
    } while (byte == 0xFF);
    return true;
}

// Whether an SEI NAL unit (its payload after the header byte) holds a recovery point.
bool HoldsRecoveryPoint(const std::uint8_t* begin, const std::uint8_t* end) {
    Payload payload(begin, end);
    std::size_t type = 0;
    std::size_t size = 0;
    // Each message: type, size, then its bytes; the rbsp trailing bits (0x80) end them.
    while (SeiValue(payload, type) && type != 0x80 && SeiValue(payload, size)) {
        if (type == kSeiRecoveryPoint) {
            return true;
        }
        unsigned skipped = 0;
        for (std::size_t i = 0; i < size; ++i) {
            if (!payload.Next(skipped)) {
                return false;
            }
        }
    }
    return false;
}

}  // namespace

AccessUnitKind ReadH264AccessUnit(const std::uint8_t* data, std::size_t size) {
    const std::uint8_t* end = data + size;
    // The first start code begins the bytes: 00 00 01 or 00 00 00 01.
    const std::uint8_t* nal = nullptr;
    if (size >= 4 && data[0] == 0 && data[1] == 0 && data[2] == 1) {
        nal = data + 3;
    } else if (size >= 5 && data[0] == 0 && data[1] == 0 && data[2] == 0 && data[3] == 1) {
        nal = data + 4;
    } else {
        return AccessUnitKind::Irregular;
    }
    int pictures = 0;
    bool sync = false;
    bool first = true;
    while (nal < end) {
        const std::uint8_t* next = NextNal(nal, end);
        const unsigned type = nal[0] & 0x1F;
        if (type == kNalDelimiter && !first) {
            return AccessUnitKind::Irregular;  // a second picture's delimiter
        }
        if (type >= kNalPartitionA && type <= kNalPartitionC) {
            return AccessUnitKind::Irregular;  // data partitioning: left to FFmpeg's parser
        }
        if (type == kNalSlice || type == kNalIdr) {
            // A picture's first slice starts at macroblock 0, coded as the single bit 1.
            if (nal + 1 >= end) {
                return AccessUnitKind::Irregular;
            }
            const bool begins = (nal[1] & 0x80) != 0;
            if ((begins && ++pictures > 1) || pictures == 0) {
                return AccessUnitKind::Irregular;  // a second picture, or one begun before
            }
            sync = sync || type == kNalIdr;
        } else if (type == kNalSei && pictures == 0 && !sync) {
            // The end of this NAL unit: before the next start code's zeros.
            const std::uint8_t* last = next < end ? next - 3 : end;
            while (last > nal + 1 && last[-1] == 0) {
                --last;
            }
            sync = HoldsRecoveryPoint(nal + 1, last);
        }
        first = false;
        nal = next;
    }
    if (pictures != 1) {
        return AccessUnitKind::Irregular;
    }
    return sync ? AccessUnitKind::SyncPoint : AccessUnitKind::Picture;
}

}  // namespace tamsel
