/*
 * Tracks which byte ranges of a file are fetched, missing or running. The free functions
 * normalise, invert and measure range lists. CSegmentPlan cuts the missing ranges into pieces.
 * Take hands out idle pieces or splits the running piece with the most left. Advance moves a piece
 * forward as data arrives, Release returns it to the pool, and Fetched reports what arrived.
 */
#include "download/SegmentPlan.h"

#include <algorithm>

namespace tamsel {

std::vector<ByteRange> MergeRanges(std::vector<ByteRange> ranges) {
    // Empty and reversed ranges are dropped before sorting.
    std::erase_if(ranges, [](const ByteRange& r) { return r.end <= r.first; });
    std::sort(ranges.begin(), ranges.end(),
              [](const ByteRange& a, const ByteRange& b) { return a.first < b.first; });
    std::vector<ByteRange> merged;
    for (const ByteRange& r : ranges) {
        // Touching ranges join as well: {0,10} and {10,20} become {0,20}.
        if (!merged.empty() && r.first <= merged.back().end) {
            merged.back().end = std::max(merged.back().end, r.end);
        } else {
            merged.push_back(r);
        }
    }
    return merged;
}

std::vector<ByteRange> MissingRanges(const std::vector<ByteRange>& done, std::uint64_t length) {
    std::vector<ByteRange> missing;
    std::uint64_t at = 0;
    for (const ByteRange& r : MergeRanges(done)) {
        // Ranges past the length end the scan. A range that straddles it is clipped by the final
        // check. Example: done {0,100},{200,300} with length 400 gives {100,200},{300,400}.
        if (r.first >= length) {
            break;
        }
        if (r.first > at) {
            missing.push_back({at, r.first});
        }
        at = std::max(at, r.end);
    }
    if (at < length) {
        missing.push_back({at, length});
    }
    return missing;
}

std::uint64_t CoveredBytes(const std::vector<ByteRange>& ranges) {
    std::uint64_t total = 0;
    for (const ByteRange& r : ranges) {
        total += r.Size();
    }
    return total;
}

CSegmentPlan::CSegmentPlan(const std::vector<ByteRange>& missing, int connections,
                           std::uint64_t minPiece)
    : m_nMinPiece(std::max<std::uint64_t>(minPiece, 1)) {
    const std::uint64_t total = CoveredBytes(missing);
    // The share is the missing total divided by the connections, rounded up, but never below the
    // minimum piece. A connection count below 1 counts as 1.
    const std::uint64_t share = std::max<std::uint64_t>(
        m_nMinPiece, (total + static_cast<std::uint64_t>(std::max(connections, 1)) - 1) /
                         static_cast<std::uint64_t>(std::max(connections, 1)));
    for (const ByteRange& r : missing) {
        for (std::uint64_t at = r.first; at < r.end;) {
            // A tail smaller than a piece joins the piece before it.
            const std::uint64_t end = r.end - at < share + m_nMinPiece ? r.end : at + share;
            m_pieces.push_back({at, at, end, false});
            at = end;
        }
    }
}

std::optional<std::size_t> CSegmentPlan::Take() {
    for (std::size_t i = 0; i < m_pieces.size(); ++i) {
        if (!m_pieces[i].running && m_pieces[i].at < m_pieces[i].end) {
            m_pieces[i].running = true;
            return i;
        }
    }
    std::optional<std::size_t> largest;
    for (std::size_t i = 0; i < m_pieces.size(); ++i) {
        const Piece& p = m_pieces[i];
        // A split needs at least twice the minimum left, so both halves stay at least one minimum
        // piece.
        if (p.running && p.end - p.at >= 2 * m_nMinPiece &&
            (!largest || p.end - p.at > m_pieces[*largest].end - m_pieces[*largest].at)) {
            largest = i;
        }
    }
    if (!largest) {
        return std::nullopt;
    }
    Piece& old = m_pieces[*largest];
    const std::uint64_t middle = old.at + (old.end - old.at) / 2;
    const std::uint64_t end = old.end;
    // The running connection keeps the lower half. Example: at 1000, end 2000 becomes end 1500,
    // plus a new running piece from 1500 to 2000.
    old.end = middle;
    m_pieces.push_back({middle, middle, end, true});
    return m_pieces.size() - 1;
}

void CSegmentPlan::Release(std::size_t index) {
    m_pieces[index].running = false;
}

std::size_t CSegmentPlan::Room(std::size_t index, std::size_t size) const {
    const Piece& p = m_pieces[index];
    return static_cast<std::size_t>(std::min<std::uint64_t>(size, p.end - p.at));
}

std::size_t CSegmentPlan::Advance(std::size_t index, std::size_t size) {
    const std::size_t taken = Room(index, size);
    m_pieces[index].at += taken;
    return taken;
}

bool CSegmentPlan::Complete() const {
    return Remaining() == 0;
}

std::uint64_t CSegmentPlan::Remaining() const {
    std::uint64_t left = 0;
    for (const Piece& p : m_pieces) {
        left += p.end - p.at;
    }
    return left;
}

std::vector<ByteRange> CSegmentPlan::Fetched() const {
    std::vector<ByteRange> fetched;
    for (const Piece& p : m_pieces) {
        // Valid because each piece only advances contiguously from its first byte. A split piece
        // starts with first equal to at.
        fetched.push_back({p.first, p.at});
    }
    return MergeRanges(std::move(fetched));
}

}  // namespace tamsel
