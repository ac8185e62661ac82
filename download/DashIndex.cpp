/*
 * Walks the top-level boxes of a fetched index range until it meets a sidx box, then reads that
 * box's header and references into byte ranges: one leading piece from byte 0 up to the first
 * segment, then one piece per referenced segment. BoxReader makes every big-endian read bounded,
 * so a short or truncated box becomes an error result through Broken instead of a read past the
 * string. A reference to a further index stops the walk and reports nested, with no pieces.
 */
#include "download/DashIndex.h"

namespace tamsel {

namespace {

// Big-endian reads that refuse to run past the end.
class BoxReader {
public:
    BoxReader(const std::string& bytes, std::size_t at, std::size_t end)
        : m_bytes(bytes), m_at(at), m_end(end) {}

    bool Read(int width, std::uint64_t& value) {
        // Comparing the room left with the width, rather than m_at + width with m_end, cannot
        // overflow; m_at never passes m_end because each advance is checked first.
        if (m_end - m_at < static_cast<std::size_t>(width)) {
            return false;
        }
        value = 0;
        for (int i = 0; i < width; ++i) {
            value = value << 8 | static_cast<unsigned char>(m_bytes[m_at++]);
        }
        return true;
    }
    bool Skip(std::size_t count) {
        if (m_end - m_at < count) {
            return false;
        }
        m_at += count;
        return true;
    }

private:
    const std::string& m_bytes;
    std::size_t m_at;
    std::size_t m_end;
};

// An error result carries no pieces and nested stays false, so callers can tell it apart by the
// non-empty error alone.
DashIndexPieces Broken(std::string why) {
    DashIndexPieces out;
    out.error = std::move(why);
    return out;
}

}  // namespace

DashIndexPieces ReadDashIndex(const std::string& bytes, std::uint64_t offset,
                              const std::string& url) {
    // The first top-level sidx box in the range; others before it (styp) are stepped over.
    std::size_t at = 0;
    std::uint64_t boxSize = 0;
    std::size_t bodyAt = 0;
    for (;;) {
        BoxReader head(bytes, at, bytes.size());
        std::uint64_t size = 0, type = 0;
        if (!head.Read(4, size) || !head.Read(4, type)) {
            return Broken("the index range holds no sidx box");
        }
        std::size_t headBytes = 8;
        // A size of 1 means a 64-bit size follows the type, making the header 16 bytes; a size of
        // 0 fails the size < headBytes check below.
        if (size == 1) {
            if (!head.Read(8, size)) {
                return Broken("a broken box in the index range");
            }
            headBytes = 16;
        }
        if (size < headBytes || size > bytes.size() - at) {
            return Broken("a box runs past the index range");
        }
        if (type == 0x73696478) {  // "sidx"
            boxSize = size;
            bodyAt = at + headBytes;
            break;
        }
        at += static_cast<std::size_t>(size);
    }
    // Bounded by the sidx box's own end, so a count larger than its references fails here instead
    // of reading into the next box.
    BoxReader box(bytes, bodyAt, at + static_cast<std::size_t>(boxSize));
    std::uint64_t version = 0, earliest = 0, firstOffset = 0, count = 0, unused = 0;
    // Version 0 stores the earliest time and first offset in 32 bits, any other version in 64; the
    // 11 skipped bytes are the flags, reference ID and timescale.
    if (!box.Read(1, version) || !box.Skip(3 + 4 + 4) ||
        !box.Read(version == 0 ? 4 : 8, earliest) || !box.Read(version == 0 ? 4 : 8, firstOffset) ||
        !box.Read(2, unused) || !box.Read(2, count)) {
        return Broken("a broken sidx box");
    }
    if (count == 0) {
        return Broken("the sidx box lists no segment");
    }
    // Offsets count from the first byte after the box.
    const std::uint64_t anchor = offset + at + boxSize;
    // anchor < offset catches a wrap-around; capping at UINT64_MAX / 2 keeps next from
    // overflowing. Example: offset 1000, a 52-byte sidx at 0, firstOffset 0 gives a first segment
    // at 1052 and a leading piece {0, 1052}.
    if (anchor < offset || firstOffset > UINT64_MAX / 2 - anchor) {
        return Broken("the sidx box points past any file");
    }
    DashIndexPieces out;
    std::uint64_t next = anchor + firstOffset;
    out.pieces.reserve(static_cast<std::size_t>(count) + 1);
    out.pieces.push_back({url, {0, next}});
    for (std::uint64_t i = 0; i < count; ++i) {
        std::uint64_t reference = 0, duration = 0, sap = 0;
        if (!box.Read(4, reference) || !box.Read(4, duration) || !box.Read(4, sap)) {
            return Broken("the sidx box ends before its segments");
        }
        // The top bit is the reference type; set, it points at another sidx rather than at media.
        if ((reference >> 31) != 0) {
            DashIndexPieces nested;
            nested.nested = true;
            return nested;
        }
        const std::uint64_t size = reference & 0x7fffffffu;
        if (size == 0) {
            return Broken("the sidx box lists an empty segment");
        }
        // next stays at or under UINT64_MAX / 2 before a size under 2^31 is added, so the sum
        // cannot wrap.
        if (next > UINT64_MAX / 2) {
            return Broken("the sidx box points past any file");
        }
        out.pieces.push_back({url, {next, size}});
        next += size;
    }
    return out;
}

}  // namespace tamsel
