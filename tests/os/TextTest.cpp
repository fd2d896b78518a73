/*
 * Checks that os::AnsiTextLength counts bytes up to and including the terminating NUL, so "1|2|"
 * gives 5, that a null pointer gives 0, and that an embedded NUL ends the count early.
 */
#include "os/Os.h"

#include <gtest/gtest.h>

#include <ostream>
#include <string>

namespace {

struct TextCase {
    const char* text;
    int length;
};

void PrintTo(const TextCase& c, std::ostream* out) { *out << '"' << c.text << '"'; }

class AnsiTextLength : public ::testing::TestWithParam<TextCase> {};

TEST_P(AnsiTextLength, CountsUnitsUpToAndWithTheNul) {
    EXPECT_EQ(os::AnsiTextLength(GetParam().text), GetParam().length);
}

// Cases are named by index because their texts hold characters gtest does not accept in test
// names; in "ab\0cd" the NUL after b stops the count at 3.
INSTANTIATE_TEST_SUITE_P(Texts, AnsiTextLength,
                         ::testing::Values(TextCase{"", 1}, TextCase{"1|2|", 5}, TextCase{"1|2|3", 6},
                                           TextCase{"7|0|640|480|0|0", 16}, TextCase{"ab\0cd", 3}),
                         [](const auto& info) { return "Case" + std::to_string(info.index); });

TEST(AnsiTextLengthLong, AWholeHeaderOfText) {
    const std::string text(1024, 'x');
    EXPECT_EQ(os::AnsiTextLength(text.c_str()), 1025);
}

TEST(AnsiTextLengthNull, NoTextIsAFailure) { EXPECT_EQ(os::AnsiTextLength(nullptr), 0); }

#if !defined(_WIN32)
TEST(AnsiTextLengthBytes, CountsBytesNotCharacters) {
    EXPECT_EQ(os::AnsiTextLength("\xE6\xBA\x90"), 4); // one character, three bytes of UTF-8
}
#endif

} // namespace
