/*
 * Checks os::NewGuid: version 4 and variant bits, uniqueness over 5000 calls, and that every other
 * bit is seen both set and clear.
 */
#include "os/Os.h"

#include <gtest/gtest.h>

#include <array>
#include <cstring>
#include <set>

namespace {

// Copies the fields in memory order, so multi-byte fields keep the host's byte order; data3 fills
// bytes 6 and 7.
std::array<unsigned char, 16> Bytes(const os::Guid& guid) {
    std::array<unsigned char, 16> bytes{};
    std::memcpy(bytes.data(), &guid.data1, 4);
    std::memcpy(bytes.data() + 4, &guid.data2, 2);
    std::memcpy(bytes.data() + 6, &guid.data3, 2);
    std::memcpy(bytes.data() + 8, guid.data4, 8);
    return bytes;
}

TEST(NewGuid, RandomVersionAndStandardVariant) {
    for (int i = 0; i < 200; ++i) {
        const os::Guid guid = os::NewGuid();
        EXPECT_EQ(guid.data3 >> 12, 4) << "version 4";
        EXPECT_EQ(guid.data4[0] >> 6, 2) << "variant 10";
    }
}

TEST(NewGuid, ThousandsAreAllDifferent) {
    std::set<std::array<unsigned char, 16>> seen;
    for (int i = 0; i < 5000; ++i)
        EXPECT_TRUE(seen.insert(Bytes(os::NewGuid())).second) << "repeat at " << i;
}

TEST(NewGuid, RandomBitsAreNotStuck) {
    // Over many GUIDs every bit outside version and variant takes both values.
    std::array<unsigned char, 16> ones{};
    std::array<unsigned char, 16> zeros{};
    // ones gathers every bit seen set and zeros every bit seen clear; a free bit shows only one
    // value across 200 GUIDs with odds of 2^-199.
    for (int i = 0; i < 200; ++i) {
        const auto bytes = Bytes(os::NewGuid());
        for (int b = 0; b < 16; ++b) {
            ones[b] |= bytes[b];
            zeros[b] |= static_cast<unsigned char>(~bytes[b]);
        }
    }
    for (int b = 0; b < 16; ++b) {
        unsigned char fixed = 0;
        if (b == 7)
            fixed = 0xF0; // data3's high nibble (little-endian: second byte)
        if (b == 8)
            fixed = 0xC0; // variant bits
        EXPECT_EQ(ones[b] | fixed, 0xFF) << "byte " << b;
        EXPECT_EQ(zeros[b] | fixed, 0xFF) << "byte " << b;
    }
}

} // namespace
