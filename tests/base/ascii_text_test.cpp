/*
 * Tests that TrimBlanks strips only ASCII whitespace from both ends and keeps NUL and UTF-8 bytes,
 * and that LowerHex writes each byte as two lower-case digits.
 */
#include <gtest/gtest.h>

#include "base/AsciiText.h"

using namespace tamsel;

namespace {

TEST(TrimBlanks, TrimsAsciiBlanksAtBothEndsOnly) {
    const struct {
        std::string in;
        std::string expected;
    } cases[] = {
        {" \t a b \r\n", "a b"},
        {" \v\f ", ""},
        {"x", "x"},
        {"", ""},
        {std::string("\0a\0", 3), std::string("\0a\0", 3)},  // NUL is no blank
        {"\xC2\xA0x\xC2\xA0", "\xC2\xA0x\xC2\xA0"},          // nor is a UTF-8 no-break space
    };
    for (const auto& c : cases) {
        // The input is printed with a failure to name the case.
        EXPECT_EQ(TrimBlanks(c.in), c.expected) << c.in;
    }
    // With " " as the set of blanks, form feeds count as text and nothing is removed.
    EXPECT_EQ(TrimBlanks("\f x \f", " "), "\f x \f");
}

TEST(LowerHex, WritesEveryByteAsTwoLowerCaseDigits) {
    const unsigned char bytes[] = {0x00, 0x0f, 0xa0, 0xff, 0x7e};
    EXPECT_EQ(LowerHex(bytes, sizeof bytes), "000fa0ff7e");
    EXPECT_EQ(LowerHex(bytes, 0), "");
}

}  // namespace
