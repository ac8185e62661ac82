/*
 * Byte-wise helpers that treat only ASCII specially; other bytes pass through unchanged.
 */
#include "base/AsciiText.h"

namespace tamsel {

std::string AsciiLower(std::string text) {
    for (char& c : text) {
        if (c >= 'A' && c <= 'Z') {
            c = static_cast<char>(c - 'A' + 'a');
        }
    }
    return text;
}

std::string TrimBlanks(const std::string& text, const char* blanks) {
    const std::size_t first = text.find_first_not_of(blanks);
    if (first == std::string::npos) {
        return {};
    }
    // For "  ab " first is 2 and the last non-blank is 3, so substr(2, 2) gives "ab". An all-blank
    // or empty text returns "".
    return text.substr(first, text.find_last_not_of(blanks) - first + 1);
}

std::string LowerHex(const unsigned char* bytes, std::size_t size) {
    static constexpr char kDigits[] = "0123456789abcdef";
    std::string text;
    text.reserve(size * 2);
    for (std::size_t i = 0; i < size; ++i) {
        // The high nibble comes first, so the byte 0xA7 becomes "a7".
        text += kDigits[bytes[i] >> 4];
        text += kDigits[bytes[i] & 0x0F];
    }
    return text;
}

}  // namespace tamsel
