/*
 * Checks that FramePublisher writes pictures into a named shared block the way a reading plugin
 * expects: a text header that ParseFrameHeader reads, then pixel rows stored bottom first. Each
 * test gets a unique block name from the fixture and may fill the block first, as another party
 * would. It then publishes through FramePublisher and reads the block back with ReadBlock. The
 * tests cover the sequence number carried on from a header already there and its wrap to one,
 * partial copies of changed areas with a periodic whole write, the size limit of the pixel area,
 * and refusals that leave the block as it was.
 */
#include "publish/FramePublisher.h"
#include "companion/FrameChannel.h"
#include "poll/Utf8.h"

#include "PollTestSupport.h"

#include "companion/SharedBitmapImage.h"

#include <gtest/gtest.h>

#include <cstring>

using namespace pollcompanion;

namespace {

// A picture whose every row differs: row y holds 0xFF000000 | y << 8 | x.
Image RowPicture(int width, int height) {
    Image image;
    image.Resize(width, height);
    for (int y = 0; y < height; ++y) {
        for (int x = 0; x < width; ++x) {
            // Blue gets x mod 256 and green gets y, so column 2 of row 3 is 0xFF000302. In memory
            // order B, G, R, A the green byte at index 1 is the row number that the tests check
            // later.
            image.Blend(x, y, 0xFF000000u | static_cast<std::uint32_t>(y) << 8 | static_cast<std::uint32_t>(x & 0xFF), 255);
        }
    }
    return image;
}

// The header as the plugin's reader parses it.
FrameHeader Parsed(const std::string& text) {
    char header[kSharedHeaderSize] = {};
    // At most one byte less than the buffer is copied, so the zero-filled buffer always ends in a
    // terminator, even for header text that is too long.
    std::memcpy(header, text.data(), std::min(text.size(), sizeof header - 1));
    return ParseFrameHeader(header);
}

class CompanionPublisher : public testing::Test {
protected:
    // Members are initialised in declaration order, so scene exists before name is built from it,
    // and name exists before cleanup receives it. A unique scene keeps each test's block apart
    // from every other test's block.
    CompanionPublisher() : scene(UniqueScene("publisher")), name(std::wstring(framechannel::kBlockPrefix) + Utf8ToWide(scene)), cleanup(name) {}

    // Makes the block as another party would, with a header and a marker byte pattern.
    void PrepareBlock(const std::string& header, std::size_t markerOffset) {
        const os::BlockResult opened = os::OpenOrCreateBlock(name, framechannel::kBlockSize);
        ASSERT_TRUE(opened.handle);
        void* view = os::MapBlock(opened.handle, framechannel::kBlockSize);
        ASSERT_NE(view, nullptr);
        auto* bytes = static_cast<char*>(view);
        // size() + 1 also copies the terminating zero that ends the header text.
        std::memcpy(bytes, header.c_str(), header.size() + 1);
        // Two 64-byte runs of 0x5A are written: one at markerOffset into the pixel area, one at
        // the very end of the block. Tests check that both survive.
        std::memset(bytes + framechannel::kHeaderSize + markerOffset, 0x5A, 64);
        std::memset(bytes + framechannel::kBlockSize - 64, 0x5A, 64);
        os::UnmapBlock(view, framechannel::kBlockSize);
        heldBlock = opened.handle; // kept open, as a reading host would
    }

    // The destructor body runs before the members are destroyed, so the held handle is closed
    // before cleanup's destructor runs.
    ~CompanionPublisher() override {
        if (heldBlock) {
            os::CloseBlock(heldBlock);
        }
    }

    std::string scene;
    std::wstring name;
    BlockCleanup cleanup;
    os::BlockHandle heldBlock;
};

TEST_F(CompanionPublisher, CreatesTheBlockAndStoresRowsBottomFirstThenTheHeader) {
    const Image picture = RowPicture(5, 4);
    FramePublisher publisher(name);
    const PublishResult result = publisher.Publish(picture);
    ASSERT_TRUE(result.published) << result.error;
    EXPECT_EQ(result.sequence, 1);

    // 5 wide, 4 high and 4 bytes a pixel gives 80 pixel bytes after the header.
    const auto block = ReadBlock(name, 5 * 4 * 4);
    ASSERT_TRUE(block.has_value());
    EXPECT_EQ(block->header, "1|0|5|4|0|0");
    const FrameHeader header = Parsed(block->header);
    EXPECT_TRUE(header.taken);
    EXPECT_EQ(header.sequence, 1);
    EXPECT_EQ(header.width, 5);
    EXPECT_EQ(header.height, 4);
    for (int row = 0; row < 4; ++row) {
        // The block's first row is the picture's bottom row.
        const std::uint8_t* stored = block->pixels.data() + row * 5 * 4;
        // Block row 0 is picture row 3, and block row 3 is picture row 0.
        EXPECT_EQ(0, std::memcmp(stored, picture.Row(3 - row), 5 * 4)) << "block row " << row;
        EXPECT_EQ(stored[1], 3 - row) << "green holds the picture's row number"; // B, G, R, A
    }
}

TEST_F(CompanionPublisher, OpensAnExistingBlockAndKeepsWhatItDoesNotOverwrite) {
    // The header claims sequence 41 for a 2 by 2 picture. The marker sits 100000 bytes into the
    // pixel area, far past the 256 bytes an 8 by 8 picture fills.
    PrepareBlock("41|0|2|2|0|0", 100000);
    FramePublisher publisher(name);
    {
        // Opening alone changes nothing: the header and pixels stay until the first write.
        const auto before = ReadBlock(name, 16);
        ASSERT_TRUE(before.has_value());
        EXPECT_EQ(before->header, "41|0|2|2|0|0");
    }
    const PublishResult result = publisher.Publish(RowPicture(8, 8));
    ASSERT_TRUE(result.published) << result.error;
    // The number goes on from the one found, so a reader that saw it takes the new header.
    EXPECT_EQ(result.sequence, 42);
    const auto block = ReadBlock(name, 100000 + 64);
    ASSERT_TRUE(block.has_value());
    EXPECT_EQ(block->header, "42|0|8|8|0|0");
    for (std::size_t i = 100000; i < 100064; ++i) {
        ASSERT_EQ(block->pixels[i], 0x5A) << "byte " << i << " behind the frame was overwritten";
    }
}

// After a vote only the parts redrawn are copied into the block; a picture written whole now and
// then puts right what something else wrote there, as does a new size or a first picture.
TEST_F(CompanionPublisher, CopiesOnlyWhatChangedOnceTheBlockHoldsTheLastPicture) {
    constexpr int kWidth = 40;
    constexpr int kHeight = 30;
    const auto scribble = [&] {
        // Another writer's bytes over the block's last row (the picture's top row).
        const os::BlockResult opened = os::OpenOrCreateBlock(name, framechannel::kBlockSize);
        ASSERT_TRUE(opened.handle);
        void* view = os::MapBlock(opened.handle, framechannel::kBlockSize);
        ASSERT_NE(view, nullptr);
        // kPixelOffset plus 29 rows of 160 bytes, that is 4640 bytes in, is the start of block row
        // 29.
        std::memset(static_cast<char*>(view) + framechannel::kPixelOffset + (kHeight - 1) * kWidth * 4, 0x5A, kWidth * 4);
        os::UnmapBlock(view, framechannel::kBlockSize);
        os::CloseBlock(opened.handle);
    };
    // Block rows are the picture's rows bottom first.
    const auto blockRow = [&](const BlockSnapshot& block, int pictureRow) {
        return block.pixels.data() + static_cast<std::size_t>(kHeight - 1 - pictureRow) * kWidth * 4;
    };
    Image picture = RowPicture(kWidth, kHeight);
    FramePublisher publisher(name);
    ASSERT_TRUE(publisher.Publish(picture, {{0, 0, 1, 1}}).published) << "the first picture goes whole";
    auto block = ReadBlock(name, kWidth * kHeight * 4);
    ASSERT_TRUE(block.has_value());
    for (int row = 0; row < kHeight; ++row) {
        ASSERT_EQ(0, std::memcmp(blockRow(*block, row), picture.Row(row), kWidth * 4)) << "row " << row;
    }

    scribble();
    picture.BlendRect(5, 6, 10, 4, 0xFFFFFFFFu);
    // Areas run left, top, right, bottom, with right and bottom exclusive. So {5, 6, 15, 10}
    // matches the 10 by 4 rectangle blended at (5, 6), rows 6 to 9.
    const PublishResult changed = publisher.Publish(picture, {{5, 6, 15, 10}});
    ASSERT_TRUE(changed.published) << changed.error;
    block = ReadBlock(name, kWidth * kHeight * 4);
    ASSERT_TRUE(block.has_value());
    EXPECT_EQ(block->header, std::to_string(changed.sequence) + "|0|40|30|0|0");
    // Row 0 is skipped because it holds the scribble, which this partial copy must leave in place.
    for (int row = 1; row < kHeight; ++row) {
        ASSERT_EQ(0, std::memcmp(blockRow(*block, row), picture.Row(row), kWidth * 4)) << "row " << row;
    }
    EXPECT_EQ(blockRow(*block, 0)[0], 0x5A) << "a row outside the change is not copied again";

    // The pictures after it go in part, until every kWholeEvery-th goes whole.
    for (int n = 2; n < FramePublisher::kWholeEvery; ++n) {
        picture.BlendRect(n, 20, 1, 1, 0xFF000000u);
        ASSERT_TRUE(publisher.Publish(picture, {{n, 20, n + 1, 21}}).published);
        block = ReadBlock(name, kWidth * kHeight * 4);
        ASSERT_EQ(blockRow(*block, 0)[0], 0x5A) << "picture " << n;
        ASSERT_EQ(0, std::memcmp(blockRow(*block, 20), picture.Row(20), kWidth * 4)) << "picture " << n;
    }
    // The area covers one pixel of row 20, so picture row 0 matching again shows that the whole
    // picture was written.
    ASSERT_TRUE(publisher.Publish(picture, {{0, 20, 1, 21}}).published);
    block = ReadBlock(name, kWidth * kHeight * 4);
    EXPECT_EQ(0, std::memcmp(blockRow(*block, 0), picture.Row(0), kWidth * 4)) << "the whole picture again";

    // A new size is written whole, whatever the areas say.
    scribble();
    const Image smaller = RowPicture(kWidth, kHeight - 1);
    ASSERT_TRUE(publisher.Publish(smaller, {{0, 0, 1, 1}}).published);
    block = ReadBlock(name, kWidth * (kHeight - 1) * 4);
    for (int row = 0; row < kHeight - 1; ++row) {
        // With a height of 29, picture row r sits at block row 28 - r.
        ASSERT_EQ(0, std::memcmp(block->pixels.data() + static_cast<std::size_t>(kHeight - 2 - row) * kWidth * 4,
                                 smaller.Row(row), kWidth * 4))
            << "row " << row;
    }
}

TEST_F(CompanionPublisher, SequenceAdvancesWithEveryPictureAndWrapsToOne) {
    // One below the int32 maximum, so the next two pictures reach 2147483647 and then wrap.
    PrepareBlock("2147483646|0|1|1|0|0", 0);
    FramePublisher publisher(name);
    EXPECT_EQ(publisher.Publish(RowPicture(3, 3)).sequence, 2147483647);
    // The wrap goes to 1, not to 0 or a negative number.
    EXPECT_EQ(publisher.Publish(RowPicture(3, 3)).sequence, 1);
    EXPECT_EQ(publisher.Publish(RowPicture(3, 3)).sequence, 2);
    // A pixel length of 0 reads only the header.
    const auto block = ReadBlock(name, 0);
    ASSERT_TRUE(block.has_value());
    EXPECT_EQ(Parsed(block->header).sequence, 2);
}

// One row of the size table: fits says whether width * height * 4 bytes fit the pixel area.
struct SizeCase {
    const char* name;
    int width;
    int height;
    bool fits;
};

// Lets gtest print a case by its name instead of its bytes.
void PrintTo(const SizeCase& c, std::ostream* os) { *os << c.name; }

class CompanionFrameSizes : public CompanionPublisher, public testing::WithParamInterface<SizeCase> {};

TEST_P(CompanionFrameSizes, FramesBeyondThePixelAreaAreRefusedUntouched) {
    const auto& c = GetParam();
    // The block starts at sequence 7, so an accepted frame must bring 8 and a refused one must
    // leave 7.
    PrepareBlock("7|0|2|2|0|0", 0);
    FramePublisher publisher(name);
    Image picture;
    picture.Resize(c.width, c.height);
    const PublishResult result = publisher.Publish(picture);
    EXPECT_EQ(result.published, c.fits) << result.error;
    const auto block = ReadBlock(name, 0);
    ASSERT_TRUE(block.has_value());
    if (c.fits) {
        EXPECT_EQ(block->header, "8|0|" + std::to_string(c.width) + "|" + std::to_string(c.height) + "|0|0");
    } else {
        // The error names the size of the pixel area in bytes, 8387584. A 1 by 2096896 strip fills
        // it exactly at 4 bytes a pixel.
        EXPECT_NE(result.error.find("8387584"), std::string::npos) << result.error;
        EXPECT_EQ(block->header, "7|0|2|2|0|0");
    }
}

INSTANTIATE_TEST_SUITE_P(Table, CompanionFrameSizes,
                         testing::Values(SizeCase{"FullHd", 1920, 1080, true},
                                         SizeCase{"LargestSquare", 1448, 1448, true},      // 8386816 bytes
                                         SizeCase{"OneColumnMore", 1449, 1448, false},     // 8392608 bytes
                                         SizeCase{"WholeBlock", 2048, 1024, false},        // 8388608 bytes
                                         SizeCase{"TallStrip", 1, 2096896, true},          // exactly the area
                                         SizeCase{"TallStripPlusOne", 1, 2096897, false}),
                         [](const testing::TestParamInfo<SizeCase>& info) { return std::string(info.param.name); });

TEST_F(CompanionPublisher, EmptyFrameIsRefused) {
    FramePublisher publisher(name);
    // A default Image, never resized, gives nothing to publish.
    const PublishResult result = publisher.Publish(Image());
    EXPECT_FALSE(result.published);
    EXPECT_FALSE(result.error.empty());
}

TEST_F(CompanionPublisher, BlockTooSmallIsReportedNotWrittenPast) {
    // Another party made the block with fewer bytes: mapping the full size must fail cleanly.
    const os::BlockResult small = os::OpenOrCreateBlock(name, 4096);
    ASSERT_TRUE(small.handle);
    FramePublisher publisher(name);
    const PublishResult result = publisher.Publish(RowPicture(4, 4));
    EXPECT_FALSE(result.published);
    EXPECT_NE(result.error.find("cannot map the shared block"), std::string::npos) << result.error;
    os::CloseBlock(small.handle);
}

TEST(CompanionLeadingSequence, ReadsTheFirstField) {
    const struct {
        const char* text;
        std::int32_t sequence;
    } cases[] = {{"41|0|2|2|0|0", 41}, {"|7|0|640|480|0|0|", 7}, {"", -1},          {"abc|0", -1},
                 {"2147483647|", 2147483647}, {"2147483648|", -1}, {"99999999999999999999", -1}};
    // A leading '|' is skipped. Text that does not start with a number gives -1, and so does any
    // value past 2147483647, the int32 maximum.
    for (const auto& c : cases) {
        // The length comes from strlen, so the empty case passes 0.
        EXPECT_EQ(LeadingSequence(c.text, std::strlen(c.text)), c.sequence) << c.text;
    }
}

} // namespace
