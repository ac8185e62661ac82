/*
 * Serves a fixed-length sample clip whose bytes are computed from their offsets, and parses Range
 * headers into the part to send. SampleRangeFor turns a header into a SampleRange, whose
 * ContentRange gives the matching header value. FillSampleMedia writes any span of the clip, so
 * ranged and whole answers agree byte for byte.
 */
#include "service/SampleMedia.h"

#include <algorithm>
#include <cstdint>
#include <optional>

#include "base/AsciiText.h"

namespace tamsel {

namespace {

// "FLV", version 1, audio and video present, header size 9, then PreviousTagSize0.
constexpr unsigned char kFlvHeader[13] = {'F',  'L',  'V',  0x01, 0x05, 0x00, 0x00,
                                          0x00, 0x09, 0x00, 0x00, 0x00, 0x00};

char FillerByte(std::uint64_t offset) {
    // Cheap position hash: any byte can be made without its predecessors, so
    // ranged requests get the same bytes as a whole download.
    std::uint64_t x = offset * 0x9E3779B97F4A7C15ull;
    // The shift mixes high bits of the product into the low byte that is kept.
    x ^= x >> 29;
    return static_cast<char>(x & 0xFF);
}

// Digits only, without overflow; nullopt otherwise (empty too).
std::optional<std::uint64_t> ParseCount(const std::string& text) {
    // At most 19 digits: the largest such number, 9999999999999999999, is below 2^64, so value *
    // 10 + digit cannot wrap.
    if (text.empty() || text.size() > 19) {
        return std::nullopt;
    }
    std::uint64_t value = 0;
    for (const char c : text) {
        if (c < '0' || c > '9') {
            return std::nullopt;
        }
        value = value * 10 + static_cast<std::uint64_t>(c - '0');
    }
    return value;
}

}  // namespace

std::string SampleRange::ContentRange() const {
    const std::string total = std::to_string(kSampleMediaLength);
    if (status == 206) {
        // For first 100 and length 50 this gives "bytes 100-149/33554432".
        return "bytes " + std::to_string(first) + "-" + std::to_string(first + length - 1) + "/" +
               total;
    }
    return status == 416 ? "bytes */" + total : std::string();
}

SampleRange SampleRangeFor(const std::string& rangeHeader) {
    const SampleRange whole;
    const std::string spec = AsciiLower(TrimBlanks(rangeHeader));
    // Case is ignored after lowering; several ranges, marked by a comma, fall back to the whole
    // clip.
    if (spec.rfind("bytes=", 0) != 0 || spec.find(',') != std::string::npos) {
        return whole;
    }
    const std::string range = TrimBlanks(spec.substr(6));
    const std::size_t dash = range.find('-');
    if (dash == std::string::npos) {
        return whole;
    }
    const std::string from = TrimBlanks(range.substr(0, dash));
    const std::string to = TrimBlanks(range.substr(dash + 1));
    SampleRange part;
    part.status = 206;
    // "bytes=-500" asks for the last 500 bytes: first 33553932, length 500. A count larger than
    // the clip yields the whole clip as a 206, and "-0" asks for nothing and gets 416.
    if (from.empty()) {  // the last n bytes
        const auto count = ParseCount(to);
        if (!count) {
            return whole;
        }
        if (*count == 0) {
            return {416, 0, 0};
        }
        part.length = std::min(*count, kSampleMediaLength);
        part.first = kSampleMediaLength - part.length;
        return part;
    }
    const auto first = ParseCount(from);
    const auto last = to.empty() ? std::optional<std::uint64_t>(UINT64_MAX) : ParseCount(to);
    if (!first || !last || *last < *first) {
        return whole;
    }
    if (*first >= kSampleMediaLength) {
        return {416, 0, 0};
    }
    part.first = *first;
    // An open end ("bytes=100-") or an end past the clip is clipped to byte 33554431, so
    // "bytes=100-" gets length 33554332.
    part.length = std::min(*last, kSampleMediaLength - 1) - *first + 1;
    return part;
}

void FillSampleMedia(std::uint64_t offset, char* out, std::size_t size) {
    for (std::size_t i = 0; i < size; ++i) {
        const std::uint64_t at = offset + i;
        // Offsets below the header table's size come from the table; every later byte comes from
        // FillerByte.
        out[i] = at < sizeof kFlvHeader ? static_cast<char>(kFlvHeader[at]) : FillerByte(at);
    }
}

}  // namespace tamsel
