#pragma once
// Byte-wise text helpers shared by the parsers: ASCII case folding, trimming, and bytes
// written as hexadecimal digits.

#include <cstddef>
#include <string>

namespace tamsel {

inline constexpr const char* kAsciiBlanks = " \t\n\v\f\r";

// A copy with A-Z folded to a-z; other bytes unchanged.
std::string AsciiLower(std::string text);
// A copy without the given blank bytes at either end.
std::string TrimBlanks(const std::string& text, const char* blanks = kAsciiBlanks);
// `size` bytes as two lower-case hexadecimal digits each.
std::string LowerHex(const unsigned char* bytes, std::size_t size);

}  // namespace tamsel
