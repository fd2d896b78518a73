// The contract between the plugin and its companion: what the writer's side puts in the block is
// what the reader's side takes, and nothing of an earlier frame is left behind.
#include "companion/FrameChannel.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

namespace {

// Checks that the frame channel's shared layout and text formats agree on both sides, and that
// WriteFrame fills a block the way ParseFrameHeader and a reader expect. The block is an 8 MiB
// buffer whose text header starts at offset 0 and whose pixels start at offset 1024. The tests
// cover the block name, the command line, a frame written over a longer stale header, and frames
// that must be refused before any byte is touched.
TEST(FrameChannel, TheContractsNumbers) {
    EXPECT_EQ(std::wstring(framechannel::kBlockPrefix), L"PCV");
    EXPECT_EQ(framechannel::kBlockSize, 8u * 1024 * 1024);
    EXPECT_EQ(framechannel::kHeaderOffset, 0u);
    EXPECT_EQ(framechannel::kPixelOffset, 1024u);
    // Filled with 'x' rather than zero, so the string comparison below only passes if
    // WriteBlockName writes its own NUL.
    wchar_t name[8] = {L'x', L'x', L'x', L'x', L'x', L'x', L'x', L'x'};
    // Three prefix units, three name units and one NUL make 7.
    ASSERT_EQ(framechannel::BlockNameUnits(3), 7u);
    framechannel::WriteBlockName(L"{A}", 3, name);
    EXPECT_EQ(std::wstring(name), L"PCV{A}");
    char line[64];
    // "4 4242 {A B}" is 12 characters, so the count returned leaves out the NUL.
    EXPECT_EQ(framechannel::FormatCommandLine(4242, "{A B}", line, sizeof line), 12);
    EXPECT_STREQ(line, "4 4242 {A B}");
    // With no buffer only the length is returned: "4 1 x" is 5 characters.
    EXPECT_EQ(framechannel::FormatCommandLine(1, "x", nullptr, 0), 5) << "the length to allocate";
}

TEST(FrameChannel, AFrameWrittenIsTheFrameReadAndAShorterHeaderLeavesNothingBehind) {
    // A zeroed vector stands in for the mapped block, at the full block size.
    std::vector<unsigned char> block(framechannel::kBlockSize, 0);
    // A long header from before, as an earlier writer may have left.
    std::memset(block.data(), '7', 900);
    // Two rows of two 4-byte pixels, so each row is 8 bytes and the stride given below is 8.
    const unsigned char pixels[2 * 2 * 4] = {1, 2, 3, 4, 5, 6, 7, 8, /* row 2 */ 9, 10, 11, 12, 13, 14, 15, 16};
    // The frame fields are pixels, width, height and stride, and the sequence number 12 becomes
    // the first header field.
    ASSERT_TRUE(framechannel::WriteFrame(block.data(), {pixels, 2, 2, 8}, 12));
    char header[framechannel::kHeaderSize];
    std::memcpy(header, block.data() + framechannel::kHeaderOffset, sizeof header);
    // Fields are sequence, 0, width, height, 0, 0, with '|' between them.
    EXPECT_STREQ(header, "12|0|2|2|0|0");
    // Without clearing the whole header, the '7' bytes left from the memset would follow the NUL
    // up to byte 899.
    for (std::size_t i = std::strlen(header); i < sizeof header; ++i) {
        ASSERT_EQ(header[i], 0) << "byte " << i << " of the old header stayed behind the NUL";
    }
    // The reader's parse of the writer's header must give back the same sequence and size.
    const framechannel::FrameHeader parsed = framechannel::ParseFrameHeader(header);
    EXPECT_TRUE(parsed.taken);
    EXPECT_EQ(parsed.sequence, 12);
    EXPECT_EQ(parsed.width, 2);
    EXPECT_EQ(parsed.height, 2);
    // Bottom row first.
    EXPECT_EQ(block[framechannel::kPixelOffset], 9);
    // The first source row starts 8 bytes (one stride) later in the block, after the second row.
    EXPECT_EQ(block[framechannel::kPixelOffset + 8], 1);
}

TEST(FrameChannel, AFrameThatDoesNotFitIsNotWrittenAtAll) {
    // 0xAB everywhere makes any write, even a partial one, show in the checks below.
    std::vector<unsigned char> block(framechannel::kBlockSize, 0xAB);
    std::vector<unsigned char> pixels(2048 * 1024 * 4, 0);
    // 2048 x 1024 x 4 bytes is the whole 8 MiB block, which leaves no room for the 1024-byte
    // header before the pixels.
    EXPECT_FALSE(framechannel::WriteFrame(block.data(), {pixels.data(), 2048, 1024, 2048 * 4}, 1)) << "8 MiB of pixels";
    // A zero width is refused, whatever the other fields hold.
    EXPECT_FALSE(framechannel::WriteFrame(block.data(), {pixels.data(), 0, 10, 0}, 1));
    // A stride of 39 is less than the 10 x 4 = 40 bytes a row needs.
    EXPECT_FALSE(framechannel::WriteFrame(block.data(), {pixels.data(), 10, 10, 39}, 1)) << "rows too short";
    // After all three refusals, neither the header byte nor the first pixel byte has changed.
    EXPECT_EQ(block[0], 0xAB);
    EXPECT_EQ(block[framechannel::kPixelOffset], 0xAB);
    // 2047 x 1024 x 4 = 8,384,512 bytes, plus the 1024-byte offset, is 8,385,536 and fits within
    // 8,388,608.
    EXPECT_TRUE(framechannel::WriteFrame(block.data(), {pixels.data(), 2047, 1024, 2047 * 4}, 1));
}

} // namespace
