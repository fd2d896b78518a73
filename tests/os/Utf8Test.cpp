/*
 * Tests the os::utf8 codec on several fronts. It decodes valid, malformed, overlong, surrogate,
 * out-of-range and cut-off UTF-8 under both surrogate policies, and checks that Decode stays
 * within the length it is given. It also round-trips encode and decode across the scalar range and
 * joins surrogate pairs in wide text.
 */
#include "os/Utf8.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

using os::utf8::Surrogates;
constexpr char32_t R = os::utf8::kReplacement;

// Each call must take at least one byte, so bad input cannot stall the loop, and no more than
// remain, so the index never passes the end; one value is collected per call.
std::vector<char32_t> DecodeAll(const std::string& bytes, Surrogates surrogates) {
    std::vector<char32_t> out;
    for (std::size_t i = 0; i < bytes.size();) {
        char32_t c = 0;
        const std::size_t taken = os::utf8::Decode(bytes.data() + i, bytes.size() - i, c, surrogates);
        EXPECT_GE(taken, 1u);
        EXPECT_LE(taken, bytes.size() - i);
        i += taken;
        out.push_back(c);
    }
    return out;
}

struct DecodeCase {
    const char* name;
    std::string bytes;
    std::vector<char32_t> refused; // encoded surrogates refused
    std::vector<char32_t> kept;    // encoded surrogates kept
};

void PrintTo(const DecodeCase& c, std::ostream* os) { *os << c.name; }

class Utf8Decode : public ::testing::TestWithParam<DecodeCase> {};

TEST_P(Utf8Decode, GivesTheCodePointsOrOneReplacementPerBadSequence) {
    EXPECT_EQ(DecodeAll(GetParam().bytes, Surrogates::Refuse), GetParam().refused);
    EXPECT_EQ(DecodeAll(GetParam().bytes, Surrogates::Keep), GetParam().kept);
}

// An overlong form, a value above U+10FFFF, or an encoded surrogate under Refuse gives one
// replacement per byte, since each byte is rejected on its own. A sequence cut short gives a
// single replacement for all its bytes, and under Keep the surrogate case yields 0xD800.
INSTANTIATE_TEST_SUITE_P(
    Inputs, Utf8Decode,
    ::testing::Values(
        DecodeCase{"EveryLength", "A\xC3\xA9\xE4\xB8\xAD\xF0\x9F\x98\x80", {U'A', 0xE9, 0x4E2D, 0x1F600},
                   {U'A', 0xE9, 0x4E2D, 0x1F600}},
        DecodeCase{"Limits", "\x7F\xC2\x80\xEF\xBF\xBF\xF4\x8F\xBF\xBF", {0x7F, 0x80, 0xFFFF, 0x10FFFF},
                   {0x7F, 0x80, 0xFFFF, 0x10FFFF}},
        DecodeCase{"StrayByte", "a\xFF" "b", {U'a', R, U'b'}, {U'a', R, U'b'}},
        DecodeCase{"StrayContinuation", "\x80", {R}, {R}},
        DecodeCase{"Overlong", "\xC0\xAF", {R, R}, {R, R}},
        DecodeCase{"OverlongThreeBytes", "\xE0\x80\xAF", {R, R, R}, {R, R, R}},
        DecodeCase{"EncodedSurrogate", "\xED\xA0\x80", {R, R, R}, {0xD800}},
        DecodeCase{"AboveUnicode", "\xF4\x90\x80\x80", {R, R, R, R}, {R, R, R, R}},
        // A started sequence cut short is one replacement, and the byte that cut it stays.
        DecodeCase{"TruncatedInside", "\xE6\xBA" "z", {R, U'z'}, {R, U'z'}},
        DecodeCase{"TruncatedAtEnd", "ok\xF0\x9F\x98", {U'o', U'k', R}, {U'o', U'k', R}}),
    [](const ::testing::TestParamInfo<DecodeCase>& info) { return std::string(info.param.name); });

// The storage holds three bytes but Decode is told two, so it must report those two as one
// truncated sequence rather than complete the character from the third byte.
TEST(Utf8, DecodeReadsNoByteBeyondTheGivenLength) {
    const char storage[] = "\xE6\xBA\x90";
    char32_t c = 0;
    EXPECT_EQ(os::utf8::Decode(storage, 2, c), 2u);
    EXPECT_EQ(c, R);
}

TEST(Utf8, EncodeRoundTripsEveryScalarAndReplacesWhatIsBeyondUnicode) {
    char bytes[os::utf8::kMaxBytes];
    // Every value below 0x800 is tried, then every 61st value, with surrogates skipped since they
    // are not scalars.
    for (char32_t c = 0; c <= 0x10FFFF; c += (c < 0x800 ? 1 : 61)) {
        if (os::utf8::IsSurrogate(c))
            continue;
        const std::size_t count = os::utf8::Encode(c, bytes);
        char32_t back = 0;
        ASSERT_EQ(os::utf8::Decode(bytes, count, back), count) << std::hex << c;
        ASSERT_EQ(back, c);
    }
    EXPECT_EQ(std::string(bytes, os::utf8::Encode(0x110000, bytes)), "\xEF\xBF\xBD");
    // A surrogate kept on the way in goes out as it came.
    EXPECT_EQ(std::string(bytes, os::utf8::Encode(0xDC00, bytes)), "\xED\xB0\x80");
}

// A supplementary code point takes two units where wchar_t is 16 bits and one where it is 32. A
// lone high half is returned as itself after one unit, and IsScalar is how the caller tells it
// apart from a real character.
TEST(Utf8, WideTextJoinsPairsAndLeavesLoneHalvesToTheCaller) {
    wchar_t units[os::utf8::kMaxWide];
    const std::size_t count = os::utf8::EncodeWide(0x1F600, units);
    char32_t c = 0;
    EXPECT_EQ(os::utf8::DecodeWide(units, count, c), count);
    EXPECT_EQ(c, 0x1F600u);
    EXPECT_EQ(count, sizeof(wchar_t) == 2 ? 2u : 1u);

    const wchar_t lone[] = {static_cast<wchar_t>(0xD83D), L'x'};
    EXPECT_EQ(os::utf8::DecodeWide(lone, 2, c), 1u);
    EXPECT_EQ(c, 0xD83Du);
    EXPECT_FALSE(os::utf8::IsScalar(c));
    if constexpr (sizeof(wchar_t) == 2) {
        // A high half at the very end is not joined with what lies beyond the length.
        const wchar_t pair[] = {static_cast<wchar_t>(0xD83D), static_cast<wchar_t>(0xDE00)};
        EXPECT_EQ(os::utf8::DecodeWide(pair, 1, c), 1u);
        EXPECT_EQ(c, 0xD83Du);
    }
}

} // namespace
