/*
 * Tests that GuidToString writes a GUID record as 38 characters: braced, upper-case hex,
 * hyphenated. A parameterized table gives field values and expected text. A second test builds the
 * record from its raw little-endian bytes to tie the text to the memory layout.
 */
#include "companion/GuidText.h"

#include "hostkit/HostKit.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>

namespace {

// One record and the exact text expected for it.
struct GuidCase {
    os::Guid guid;
    const wchar_t* text;
};

class GuidTextTest : public ::testing::TestWithParam<GuidCase> {};

TEST_P(GuidTextTest, WritesTheRecordAsBracedUpperCaseHex) {
    const String text = GuidToString(GetParam().guid);
    ASSERT_NE(text.Array(), nullptr);
    EXPECT_EQ(std::wstring(text.Array()), std::wstring(GetParam().text));
    // 32 hex digits, 4 hyphens and 2 braces make 38.
    EXPECT_EQ(text.Length(), 38u);
}

// The last case gives lower-case hex values, which must still come out upper case. The all-zero
// and all-0xFF cases check padding and the top digit.
INSTANTIATE_TEST_SUITE_P(
    Records, GuidTextTest,
    ::testing::Values(
        // Small fields are zero-padded, Data4 goes out in stored order.
        GuidCase{{0x1A2B3C4Du, 0x5Eu, 0x7A8Bu, {0x9C, 0xAD, 0x0E, 0xCF, 0x01, 0x23, 0x45, 0x67}},
                 L"{1A2B3C4D-005E-7A8B-9CAD-0ECF01234567}"},
        GuidCase{{0u, 0u, 0u, {0, 0, 0, 0, 0, 0, 0, 0}}, L"{00000000-0000-0000-0000-000000000000}"},
        GuidCase{{0xFFFFFFFFu, 0xFFFFu, 0xFFFFu, {0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF}},
                 L"{FFFFFFFF-FFFF-FFFF-FFFF-FFFFFFFFFFFF}"},
        GuidCase{{0xabcdef01u, 0x0a0bu, 0xc0d0u, {0x0f, 0xf0, 0x00, 0x01, 0x10, 0xab, 0xcd, 0xef}},
                 L"{ABCDEF01-0A0B-C0D0-0FF0-000110ABCDEF}"}));

// Data1 0x1A2B3C4D is stored as 4D 3C 2B 1A, and Data2 and Data3 the same way, while Data4's eight
// bytes appear in order.
TEST(GuidTextFromRecord, MatchesTheRecordLaidOutInMemory) {
    // The same record given as its little-endian bytes, as the system stores it.
    const unsigned char bytes[16] = {0x4D, 0x3C, 0x2B, 0x1A, 0x5E, 0x00, 0x8B, 0x7A,
                                     0x9C, 0xAD, 0x0E, 0xCF, 0x01, 0x23, 0x45, 0x67};
    // The memcpy below fills the record only if the record has no padding and is exactly these 16
    // bytes.
    static_assert(sizeof(os::Guid) == 16, "the GUID record is 16 bytes");
    os::Guid guid;
    std::memcpy(&guid, bytes, sizeof guid);
    EXPECT_EQ(std::wstring(GuidToString(guid).Array()), L"{1A2B3C4D-005E-7A8B-9CAD-0ECF01234567}");
}

} // namespace
