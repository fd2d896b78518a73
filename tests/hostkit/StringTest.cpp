// The host's wide string and the UTF-8 conversions behind it.
#include "hostkit/HostKit.h"

#include <gtest/gtest.h>

#include <climits>
#include <cstring>
#include <string>

namespace {

// Copies the UTF-8 buffer into a std::string before FreeUTF8String releases it; a null result
// fails the test and becomes <null>, so the comparison fails too.
std::string Utf8Of(const String& s) {
    char* text = s.CreateUTF8String();
    EXPECT_NE(text, nullptr);
    std::string copy = text ? text : "<null>";
    String::FreeUTF8String(text);
    return copy;
}

// A default String has no text and equals nullptr, while one built from L"" has an empty buffer
// and equals L"" instead; IsValid is false for both, so only comparing with nullptr tells them
// apart.
TEST(String, NoTextEqualsNullButEmptyTextDoesNot) {
    const String none;
    EXPECT_EQ(none.Array(), nullptr);
    EXPECT_EQ(none.Length(), 0u);
    EXPECT_TRUE(none == nullptr);
    EXPECT_FALSE(none != nullptr);
    EXPECT_FALSE(none.IsValid());
    EXPECT_FALSE(none == L"");

    const String empty(L"");
    ASSERT_NE(empty.Array(), nullptr);
    EXPECT_EQ(empty.Length(), 0u);
    EXPECT_FALSE(empty == nullptr);
    EXPECT_TRUE(empty != nullptr);
    EXPECT_TRUE(empty == L"");
    EXPECT_FALSE(empty.IsValid());

    // A null pointer of either character type gives a string with no text.
    EXPECT_TRUE(String(static_cast<const wchar_t*>(nullptr)) == nullptr);
    EXPECT_TRUE(String(static_cast<const char*>(nullptr)) == nullptr);
}

TEST(String, ConstructorsAndAssignmentCopyTheText) {
    wchar_t buffer[] = L"abc";
    String fromWide(buffer);
    buffer[0] = L'X'; // the string holds its own copy
    EXPECT_TRUE(fromWide == L"abc");
    EXPECT_EQ(fromWide.Length(), 3u);

    const String fromNarrow("h\xE9!"); // bytes above 0x7F are Latin-1
    EXPECT_TRUE(fromNarrow == L"h\u00E9!");

    String copy(fromWide);
    EXPECT_TRUE(copy == L"abc");
    EXPECT_NE(copy.Array(), fromWide.Array());

    String moved(std::move(copy));
    EXPECT_TRUE(moved == L"abc");
    EXPECT_TRUE(copy == nullptr); // NOLINT(bugprone-use-after-move): a moved-from string has no text

    String assigned;
    assigned = fromNarrow;
    EXPECT_TRUE(assigned == L"h\u00E9!");
    assigned = assigned; // self-assignment keeps the text
    EXPECT_TRUE(assigned == L"h\u00E9!");
    // The argument points into the string's own buffer, so the text must survive being replaced by
    // itself.
    assigned = assigned.Array(); // assigning its own text too
    EXPECT_TRUE(assigned == L"h\u00E9!");
    assigned = static_cast<const wchar_t*>(nullptr);
    EXPECT_TRUE(assigned == nullptr);
    assigned = String(L"xyz");
    EXPECT_TRUE(assigned == L"xyz");
    EXPECT_EQ(assigned.Length(), 3u);
}

struct IntCase {
    int value;
    const wchar_t* text;
};

void PrintTo(const IntCase& c, std::ostream* os) { *os << c.value; }

class StringAppendInt : public ::testing::TestWithParam<IntCase> {};

TEST_P(StringAppendInt, AppendsDecimalDigits) {
    String s(L"n=");
    s << GetParam().value;
    EXPECT_TRUE(s == (std::wstring(L"n=") + GetParam().text).c_str()) << GetParam().value;
    // Length must match too: 2 for n= plus the digits and any sign.
    EXPECT_EQ(s.Length(), 2 + std::wcslen(GetParam().text));
}

// INT_MIN is included because its negation does not fit in int; INT_MAX gives 10 digits, INT_MIN
// 11 characters with the sign.
INSTANTIATE_TEST_SUITE_P(Values, StringAppendInt,
                         ::testing::Values(IntCase{0, L"0"}, IntCase{7, L"7"}, IntCase{-1, L"-1"}, IntCase{640, L"640"},
                                           IntCase{INT_MAX, L"2147483647"}, IntCase{INT_MIN, L"-2147483648"}));

// Appending a null pointer changes nothing, and a string with no text stays without text rather
// than becoming empty; appending a string's own buffer to itself doubles it, ab to abab.
TEST(String, AppendsTextAndNumbersInOrder) {
    String s; // no text yet
    s << L"cx " << 640 << L", cy " << -360;
    EXPECT_TRUE(s == L"cx 640, cy -360");
    s << static_cast<const wchar_t*>(nullptr);
    EXPECT_TRUE(s == L"cx 640, cy -360");
    String twice(L"ab");
    twice << twice.Array(); // appending its own text
    EXPECT_TRUE(twice == L"abab");
    String none;
    none << static_cast<const wchar_t*>(nullptr);
    EXPECT_TRUE(none == nullptr);
}

struct Utf8Case {
    const char* name;
    const wchar_t* wide;
    const char* utf8;
};

void PrintTo(const Utf8Case& c, std::ostream* os) { *os << c.name; }

class StringUtf8 : public ::testing::TestWithParam<Utf8Case> {};

// The same text goes through three paths: String::CreateUTF8String, ToUtf8, and back through
// FromUtf8, which must restore the wide text.
TEST_P(StringUtf8, ConvertsAndRoundTrips) {
    const Utf8Case& c = GetParam();
    const String s(c.wide);
    EXPECT_EQ(Utf8Of(s), c.utf8);
    EXPECT_EQ(hostkit::ToUtf8(c.wide), c.utf8);
    EXPECT_EQ(hostkit::FromUtf8(c.utf8), std::wstring(c.wide));
}

// LastCharacter is U+10FFFF, the highest code point, which takes 4 UTF-8 bytes.
INSTANTIATE_TEST_SUITE_P(
    Texts, StringUtf8,
    ::testing::Values(Utf8Case{"Ascii", L"QueltaOmbrel", "QueltaOmbrel"}, Utf8Case{"Empty", L"", ""},
                      Utf8Case{"Latin1", L"caf\u00E9", "caf\xC3\xA9"},
                      Utf8Case{"Cjk", L"\u6E90\u63D2\u4EF6", "\xE6\xBA\x90\xE6\x8F\x92\xE4\xBB\xB6"},
                      Utf8Case{"MixedCjk", L"QueltaOmbrel\u6E90\u63D2\u4EF6",
                               "QueltaOmbrel\xE6\xBA\x90\xE6\x8F\x92\xE4\xBB\xB6"},
                      // Beyond the 16-bit range: a surrogate pair where wchar_t is UTF-16.
                      Utf8Case{"Emoji", L"a\U0001F600b", "a\xF0\x9F\x98\x80" "b"},
                      Utf8Case{"LastCharacter", L"\U0010FFFF", "\xF4\x8F\xBF\xBF"}),
    [](const ::testing::TestParamInfo<Utf8Case>& info) { return std::string(info.param.name); });

// A string without text still yields an allocated empty C string, and FreeUTF8String accepts null.
TEST(String, NoTextGivesAnEmptyUtf8Copy) {
    const String none;
    char* text = none.CreateUTF8String();
    ASSERT_NE(text, nullptr);
    EXPECT_STREQ(text, "");
    String::FreeUTF8String(text);
    String::FreeUTF8String(nullptr);
}

// Each unpaired surrogate becomes one U+FFFD, 3 bytes in UTF-8, and the x between them is kept.
TEST(Utf8, LoneSurrogatesBecomeReplacementCharacters) {
    std::wstring lone;
    lone += static_cast<wchar_t>(0xD83D); // high half with no low half after it
    lone += L'x';
    lone += static_cast<wchar_t>(0xDE00); // low half alone
    EXPECT_EQ(hostkit::ToUtf8(lone), "\xEF\xBF\xBDx\xEF\xBF\xBD");
}

// Invalid bytes, and the wide text FromUtf8 must make of them.
struct BadUtf8Case {
    const char* name;
    std::string bytes;
    std::wstring wide;
};

void PrintTo(const BadUtf8Case& c, std::ostream* os) { *os << c.name; }

class Utf8Invalid : public ::testing::TestWithParam<BadUtf8Case> {};

TEST_P(Utf8Invalid, BecomesReplacementCharacters) {
    EXPECT_EQ(hostkit::FromUtf8(GetParam().bytes), GetParam().wide);
}

const std::wstring R = L"\uFFFD";

// Sequences that can never be valid, such as overlong forms, encoded surrogates or values above
// U+10FFFF, are replaced byte by byte: 2 U+FFFD for the 2-byte overlong, 4 for the 4-byte one; a
// valid start cut short by the end or by an ASCII byte gives a single U+FFFD.
INSTANTIATE_TEST_SUITE_P(
    Inputs, Utf8Invalid,
    ::testing::Values(BadUtf8Case{"StrayByte", "a\xFF" "b", L"a" + R + L"b"},
                      BadUtf8Case{"StrayContinuation", "\x80", R},
                      BadUtf8Case{"Overlong", "\xC0\xAF", R + R},
                      BadUtf8Case{"OverlongThreeBytes", "\xE0\x80\xAF", R + R + R},
                      BadUtf8Case{"EncodedSurrogate", "\xED\xA0\x80", R + R + R},
                      BadUtf8Case{"AboveUnicode", "\xF4\x90\x80\x80", R + R + R + R},
                      BadUtf8Case{"TruncatedAtEnd", "ok\xE6\xBA", L"ok" + R},
                      BadUtf8Case{"TruncatedInside", "\xE6\xBA" "z", R + L"z"},
                      BadUtf8Case{"LeadAtEnd", "\xF0", R}),
    [](const ::testing::TestParamInfo<BadUtf8Case>& info) { return std::string(info.param.name); });

TEST(Utf8, StopsAtTheEndOfTheGivenText) {
    // The bytes after the string's end would complete the sequence; they must not be read.
    const char storage[] = "\xE6\xBA\x90";
    // The std::string holds only the first 2 of the 3 stored bytes, so the result is one U+FFFD,
    // as for a truncated sequence, not the character the third byte would complete.
    EXPECT_EQ(hostkit::FromUtf8(std::string(storage, 2)), R);
}

} // namespace
