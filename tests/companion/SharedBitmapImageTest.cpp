/*
 * Tests SharedBitmapImage, which on each Tick opens a named shared block, parses its text header,
 * and at most once a second rebuilds a texture from the pixel area. The fixture swaps the host's
 * allocator and graphics globals for counting and recording ones, fixes the clock through a test
 * hook, and captures warnings from the log. A Publisher object plays the companion, writing
 * headers and pixels into its own view of the same block. The tests drive the image tick by tick
 * and then check its fields, the textures requested, the allocations and the warnings.
 */
#include "companion/SharedBitmapImage.h"
#include "companion/FrameChannel.h"

#include "hostkit/HostKit.h"
#include "os/Os.h"
#include "os/TestHooks.h"
#include "tests/os/BlockName.h"

#include <gtest/gtest.h>

#if !defined(_WIN32)
#include <fcntl.h>
#include <sys/mman.h>
#include <unistd.h>
#endif

#include <algorithm>
#include <atomic>
#include <climits>
#include <cstdio>
#include <cstring>
#include <memory>
#include <mutex>
#include <optional>
#include <ostream>
#include <set>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#if defined(_WIN32)
#include <windows.h>
#else
#include <filesystem>
#endif

namespace {

// The exact warning logged when a view of the block cannot be mapped; tests count how often it
// appears.
const wchar_t* const kMapWarning = L"SharedTexCapture::Init: Could not map view of file";
// The clock value SetUp installs; tests add 1001 to it to reach the next permitted rebuild.
constexpr std::uint32_t kStart = 100000;

// Plays the companion: a handle and a view of its own on the block.
class Publisher {
public:
    // The size is a parameter, so a test can create the block shorter than the image expects. If
    // mapping fails, view stays null and Ready reports it.
    Publisher(const std::wstring& blockName, std::size_t size = kSharedBlockSize) : size(size) {
        const os::BlockResult opened = os::OpenOrCreateBlock(blockName, size);
        handle = opened.handle;
        view = static_cast<unsigned char*>(os::MapBlock(handle, size));
    }
    // Only unmaps and closes: the block's name is removed through BlockNames, which tracks each
    // name NewPath hands out.
    ~Publisher() {
        os::UnmapBlock(view, size);
        os::CloseBlock(handle);
    }
    Publisher(const Publisher&) = delete;
    Publisher& operator=(const Publisher&) = delete;

    bool Ready() const { return view != nullptr; }
    unsigned char* Bytes() const { return view; }

    // The header bytes as given, zero after them; 1024 bytes of text leave no NUL.
    void Header(const std::string& text) {
        // Clearing all header bytes first keeps the tail of a longer earlier header from surviving
        // after a shorter one.
        std::memset(view, 0, kSharedHeaderSize);
        std::memcpy(view, text.data(), std::min<std::size_t>(text.size(), kSharedHeaderSize));
    }
    // A pattern that tells pixels apart, over the first bytes of the pixel area.
    void Pixels(std::size_t bytes, unsigned char seed = 1) {
        // The pixel area begins right after the header.
        unsigned char* pixels = view + kSharedHeaderSize;
        for (std::size_t i = 0; i < bytes; ++i)
            pixels[i] = static_cast<unsigned char>(seed + i * 7);
    }

private:
    // The size the view was mapped with, which must be given back when unmapping.
    std::size_t size;
    os::BlockHandle handle;
    unsigned char* view = nullptr;
};

// The CPU renderer, noting the size of every texture asked for and able to refuse them.
class RecordingGraphics : public hostkit::CpuGraphicsSystem {
public:
    RecordingGraphics() : CpuGraphicsSystem(64, 64) {}
    // Records the size and the fake tick of every request, including refused ones, before deciding
    // whether to refuse.
    Texture* CreateTexture(unsigned int width, unsigned int height, int format, const void* pixels,
                           bool buildMipMaps, bool isStatic) override {
        {
            std::lock_guard<std::mutex> lock(mutex);
            sizes.emplace_back(width, height);
            ticks.push_back(os::TickCount());
        }
        if (refuse)
            return nullptr;
        return CpuGraphicsSystem::CreateTexture(width, height, format, pixels, buildMipMaps, isStatic);
    }
    // Returns a copy taken under the lock, so a caller can read it while textures are still being
    // requested.
    std::vector<std::pair<unsigned int, unsigned int>> Sizes() {
        std::lock_guard<std::mutex> lock(mutex);
        return sizes;
    }
    std::vector<std::uint32_t> Ticks() {
        std::lock_guard<std::mutex> lock(mutex);
        return ticks;
    }
    // Atomic, so a test can flip it between ticks; while it is true every request returns null.
    std::atomic<bool> refuse{false};

private:
    std::mutex mutex;
    std::vector<std::pair<unsigned int, unsigned int>> sizes;
    std::vector<std::uint32_t> ticks;
};

class SharedImage : public ::testing::Test {
protected:
    void SetUp() override {
        // The globals are saved before being replaced, and TearDown restores them only after its
        // checks have run.
        savedAllocator = MainAllocator;
        savedGraphics = GS;
        MainAllocator = &allocator;
        GS = &graphics;
        // Echo is off and the log is cleared, so Warnings sees only lines from this test.
        hostkit::SetLogEcho(false);
        hostkit::ClearLog();
        os::SetTestTickCount(kStart);
    }
    // Images are locals of the test body, so they are already destroyed when these leak checks
    // run.
    void TearDown() override {
        os::ClearTestTickCount();
        // Every test's images are gone by now: nothing of theirs may be left.
        EXPECT_EQ(allocator.LiveBlocks(), 0u);
        EXPECT_EQ(allocator.LiveBytes(), 0u);
        EXPECT_EQ(graphics.LiveTextures(), 0u);
        MainAllocator = savedAllocator;
        GS = savedGraphics;
        hostkit::SetLogEcho(true);
    }

    // A fresh channel text; its block is removed at the end.
    std::wstring NewPath() {
        // The block is named by the prefix plus the path, so that combined name is the one to
        // remove.
        const std::wstring path = names.Make(L"ImageTest");
        names.Track(std::wstring(framechannel::kBlockPrefix) + path);
        return path;
    }
    static void Name(SharedBitmapImage& image, const std::wstring& path) { image.SetPath(String(path.c_str())); }
    // The delta is fixed at 0.016 s, so only the tick count decides whether a rebuild is due.
    static void TickAt(SharedBitmapImage& image, std::uint32_t tick) {
        os::SetTestTickCount(tick);
        image.Tick(0.016f);
    }
    // Keeps only the warning-level lines, in the order they were logged.
    static std::vector<std::wstring> Warnings() {
        std::vector<std::wstring> lines;
        for (const hostkit::LogLine& line : hostkit::LogLines())
            if (line.level == hostkit::LogLevel::Warning)
                lines.push_back(line.text);
        return lines;
    }
    static std::size_t Count(const std::vector<std::wstring>& lines, const std::wstring& text) {
        return static_cast<std::size_t>(std::count(lines.begin(), lines.end(), text));
    }

    hostkit::CountingAllocator allocator;
    RecordingGraphics graphics;
    BlockNames names;

private:
    Alloc* savedAllocator = nullptr;
    GraphicsSystem* savedGraphics = nullptr;
};

// ---- one header after another, on a new image ----

struct HeaderCase {
    // The name gtest shows for the case.
    const char* name;
    // The earlier header is taken 1001 ms before the main one, so the main tick is past the
    // one-second rebuild limit.
    std::string before; // taken in a first tick when not empty
    std::string header;
    std::int32_t width;
    std::int32_t height;
    bool texture;
};

// Makes gtest print the case name instead of the struct's bytes.
void PrintTo(const HeaderCase& c, std::ostream* out) { *out << c.name; }

class SharedImageHeaders : public SharedImage, public ::testing::WithParamInterface<HeaderCase> {};

TEST_P(SharedImageHeaders, GiveTheFrameSizeAndTexture) {
    const HeaderCase& c = GetParam();
    const std::wstring path = NewPath();
    Publisher companion(std::wstring(framechannel::kBlockPrefix) + path);
    ASSERT_TRUE(companion.Ready());
    // Filling the whole pixel area gives every size that fits some data to read.
    companion.Pixels(kSharedPixelAreaSize);

    SharedBitmapImage image;
    Name(image, path);
    std::uint32_t tick = kStart;
    if (!c.before.empty()) {
        companion.Header(c.before);
        TickAt(image, tick);
        tick += 1001;
    }
    // Captured after the earlier tick: when no texture results, fullSize must stay at this value.
    const Vect2 sizeBefore = image.fullSize;
    companion.Header(c.header);
    TickAt(image, tick);

    EXPECT_EQ(image.frameWidth, c.width);
    EXPECT_EQ(image.frameHeight, c.height);
    ASSERT_EQ(image.texture != nullptr, c.texture);
    if (c.texture) {
        EXPECT_EQ(image.texture->Width(), static_cast<unsigned int>(c.width));
        EXPECT_EQ(image.texture->Height(), static_cast<unsigned int>(c.height));
        EXPECT_EQ(image.fullSize.x, static_cast<float>(c.width));
        EXPECT_EQ(image.fullSize.y, static_cast<float>(c.height));
    } else {
        EXPECT_EQ(image.fullSize.x, sizeBefore.x);
        EXPECT_EQ(image.fullSize.y, sizeBefore.y);
    }
    // The view is unmapped before Tick returns, on every path these cases take.
    EXPECT_EQ(image.view, nullptr) << "nothing stays mapped between ticks";
}

// Pads or cuts the text to exactly the header size, so the header holds no NUL at all.
std::string NoNul(std::string text, char fill) {
    text.resize(kSharedHeaderSize, fill);
    return text;
}

// "7|0|64|48" is four fields, and the loop adds fields 4 to count-1, so ManyFields(17) has 17
// fields.
std::string ManyFields(int count) {
    std::string text = "7|0|64|48";
    for (int i = 4; i < count; ++i)
        text += "|" + std::to_string(i);
    return text;
}

// "1|2|" is four characters and fails the length test, which also drops an earlier size, while
// "1|2|3" passes it but has only three fields and keeps the earlier size. 256 x 8191 x 4 =
// 8,386,560 bytes and 256 x 8192 x 4 = 8,388,608. 32768 x 32768 x 4 and 65536 x 65536 both reach
// 2^32, which is zero in 32 bits, yet must still be refused. A sequence equal to the last one
// taken (-1 on a new image, or 99999999999 saturated to 2147483647) is not taken again.
INSTANTIATE_TEST_SUITE_P(
    Table, SharedImageHeaders,
    ::testing::Values(
        HeaderCase{"Plain", "", "7|0|640|480|0|0", 640, 480, true},
        HeaderCase{"DoubleBarMakesFiveFields", "", "7||640|480|0|0", 0, 0, false},
        HeaderCase{"BarsAtBothEnds", "", "|7|0|640|480|0|0|", 640, 480, true},
        HeaderCase{"FourCharactersFailTheLengthTest", "", "1|2|", 0, 0, false},
        HeaderCase{"ThreeFieldsAreIgnored", "", "1|2|3", 0, 0, false},
        HeaderCase{"BlankBefore640px", "", "7|0| 640px|480|0|0", 640, 480, true},
        HeaderCase{"LettersOnlyWidthIsZero", "", "7|0|wide|480|0|0", 0, 480, false},
        HeaderCase{"LettersOnlySequenceIsZero", "", "abc|0|64|48|0|0", 64, 48, true},
        HeaderCase{"SequenceMinusOneOnANewImage", "", "-1|0|64|48|0|0", 0, 0, false},
        HeaderCase{"ReadsAsMinusOne", "", " -1st|0|64|48|0|0", 0, 0, false},
        HeaderCase{"RepeatedSequenceKeepsTheSize", "7|0|64|48|0|0", "7|0|32|16|0|0", 64, 48, true},
        HeaderCase{"NewSequenceNewSize", "7|0|64|48|0|0", "8|0|32|16|0|0", 32, 16, true},
        HeaderCase{"FewFieldsKeepTheSize", "7|0|64|48|0|0", "9|2|3", 64, 48, true},
        HeaderCase{"LengthTestDropsTheSize", "7|0|64|48|0|0", "1|2|", 0, 0, false},
        HeaderCase{"AllZeroBlock", "", "", 0, 0, false},
        HeaderCase{"NoNulIn1024Bytes", "", NoNul("7|0|64|48|0|0|", 'x'), 64, 48, true},
        HeaderCase{"NoNulOnlyBars", "", NoNul("", '|'), 0, 0, false},
        HeaderCase{"SeventeenFields", "", ManyFields(17), 64, 48, true},
        HeaderCase{"FiveHundredFields", "", ManyFields(500), 64, 48, true},
        HeaderCase{"ExactlyFillsThePixelArea", "", "7|0|256|8191|0|0", 256, 8191, true},
        HeaderCase{"OneRowTooMany", "", "7|0|256|8192|0|0", 256, 8192, false},
        HeaderCase{"Oversized", "", "7|0|4096|4096|0|0", 4096, 4096, false},
        HeaderCase{"FourTimesSizeWrapsTo32BitZero", "", "7|0|32768|32768|0|0", 32768, 32768, false},
        HeaderCase{"AreaWrapsTo32BitZero", "", "7|0|65536|65536|0|0", 65536, 65536, false},
        HeaderCase{"WidthSaturates", "", "7|0|99999999999|1|0|0", INT_MAX, 1, false},
        HeaderCase{"NegativeWidthSaturates", "", "7|0|-99999999999|1|0|0", INT_MIN, 1, false},
        HeaderCase{"SequenceSaturatesToTheSameNumber", "2147483647|0|64|48|0|0", "99999999999|0|32|16|0|0", 64,
                   48, true},
        HeaderCase{"NegativeHeight", "", "7|0|640|-480|0|0", 640, -480, false},
        HeaderCase{"ZeroWidth", "", "7|0|0|480|0|0", 0, 480, false},
        HeaderCase{"NonPositiveDropsTheOldTexture", "7|0|64|48|0|0", "8|0|0|48|0|0", 0, 48, false},
        HeaderCase{"SignsAndBlanks", "", "+7|0|\t+64|\n48|0|0", 64, 48, true}),
    [](const ::testing::TestParamInfo<HeaderCase>& info) { return std::string(info.param.name); });

// ---- the pure parse, on exactly 1024 bytes of heap (an over-read shows under the sanitizer) ----

struct ParseCase {
    // The name gtest shows for the case.
    const char* name;
    std::string text;
    // Whether the header is long enough at all; it is checked separately from whether its fields
    // were taken.
    bool lengthOk;
    // Whether the header had enough fields to be used; sequence and size are checked only when it
    // did.
    bool taken;
    std::int32_t sequence;
    std::int32_t width;
    std::int32_t height;
};

void PrintTo(const ParseCase& c, std::ostream* out) { *out << c.name; }

class FrameHeaderParse : public ::testing::TestWithParam<ParseCase> {};

struct ExactHeader {
    // Exactly the header size, and nothing after it.
    char bytes[kSharedHeaderSize];
};

TEST_P(FrameHeaderParse, ReadsOnlyTheHeaderBytes) {
    const ParseCase& c = GetParam();
    // On the heap, with no bytes past the header, so reading beyond it is an out-of-bounds read.
    auto header = std::make_unique<ExactHeader>();
    std::memset(header->bytes, 0, kSharedHeaderSize);
    std::memcpy(header->bytes, c.text.data(), std::min<std::size_t>(c.text.size(), kSharedHeaderSize));
    const FrameHeader parsed = ParseFrameHeader(header->bytes);
    EXPECT_EQ(parsed.lengthOk, c.lengthOk);
    EXPECT_EQ(parsed.taken, c.taken);
    if (c.taken) {
        EXPECT_EQ(parsed.sequence, c.sequence);
        EXPECT_EQ(parsed.width, c.width);
        EXPECT_EQ(parsed.height, c.height);
    }
}

// Four characters ("1|2|" or text cut short by an embedded NUL) fail the length test, while five
// ("12345") pass it but give one field. The fields used are 0 (sequence), 2 (width) and 3
// (height). A lone sign, a double sign or a blank after the sign reads as 0, and saturation
// depends on the value, not on how many digits there are. With no NUL, the last field must end at
// byte 1023: "NoNulLastFieldEndsTheHeader" overwrites bytes 1013 to 1023.
INSTANTIATE_TEST_SUITE_P(
    Table, FrameHeaderParse,
    ::testing::Values(
        ParseCase{"Plain", "7|0|640|480|0|0", true, true, 7, 640, 480},
        ParseCase{"Empty", "", false, false, 0, 0, 0},
        ParseCase{"FiveUnits", "1|2|", false, false, 0, 0, 0},
        ParseCase{"SixUnitsNoFields", "12345", true, false, 0, 0, 0},
        ParseCase{"FiveFields", "7||640|480|0|0", true, false, 0, 0, 0},
        ParseCase{"OuterBars", "||7|0|640|480|0|0||", true, true, 7, 640, 480},
        ParseCase{"DigitsAfterLetters", "7|0|px640|480|0|0", true, true, 7, 0, 480},
        ParseCase{"AllBlanks", "  |0|64|48|0|0", true, true, 0, 64, 48},
        ParseCase{"EveryBlank", " \t\n\v\f\r9|0|1|2|3|4", true, true, 9, 1, 2},
        ParseCase{"DoubleSign", "--5|0|1|2|3|4", true, true, 0, 1, 2},
        ParseCase{"SignAlone", "7|0|-|2|3|4", true, true, 7, 0, 2},
        ParseCase{"BlankAfterSign", "7|0|- 5|2|3|4", true, true, 7, 0, 2},
        ParseCase{"LeadingZerosDoNotSaturate", "7|0|000000000000000000000012|3|0|0", true, true, 7, 12, 3},
        ParseCase{"Int32Ends", "7|0|2147483647|-2147483648|0|0", true, true, 7, INT_MAX, INT_MIN},
        ParseCase{"JustPastTheEnds", "7|0|2147483648|-2147483649|0|0", true, true, 7, INT_MAX, INT_MIN},
        ParseCase{"HugeNumbers", "99999999999999999999999|0|-99999999999999999999999|1|0|0", true, true, INT_MAX,
                  INT_MIN, 1},
        ParseCase{"TextAfterTheNulIsIgnored", std::string("1|2|\0|3|4|5|6|7", 15), false, false, 0, 0, 0},
        ParseCase{"FieldsAfterTheNulDoNotCount", std::string("1|2|3|4|5\0|6|7", 14), true, false, 0, 0, 0},
        ParseCase{"SixteenFields", ManyFields(16), true, true, 7, 64, 48},
        ParseCase{"SeventeenFields", ManyFields(17), true, true, 7, 64, 48},
        ParseCase{"NoNul", NoNul("7|0|64|48|0|0|", 'x'), true, true, 7, 64, 48},
        ParseCase{"NoNulLastFieldEndsTheHeader", NoNul("", '|').replace(1013, 11, "7|0|9|8|1|2"), true, true, 7, 9, 8},
        ParseCase{"NoNulDigitsToTheEnd", "1|2|3|4|5|" + std::string(1014, '6'), true, true, 1, 3, 4},
        ParseCase{"EightBitBytes", "7|0|64|48|\xE9|\xFC\xFF", true, true, 7, 64, 48}),
    [](const ::testing::TestParamInfo<ParseCase>& info) { return std::string(info.param.name); });

// ---- a new block, the first tick and the rebuild rhythm ----

TEST_F(SharedImage, CreatesTheBlockAtFullSizeAllZero) {
    const std::wstring path = NewPath();
    SharedBitmapImage image;
    Name(image, path);
    // No block exists yet, so this first tick creates it.
    TickAt(image, kStart);
    ASSERT_TRUE(image.mapping);
    EXPECT_EQ(image.texture, nullptr);
    EXPECT_EQ(image.frameWidth, 0);
    EXPECT_EQ(image.frameHeight, 0);

    Publisher companion(std::wstring(framechannel::kBlockPrefix) + path); // would fail to map a block created short
    ASSERT_TRUE(companion.Ready());
    // Every byte of the new block is zero, so its header fails the length test and no texture is
    // made.
    EXPECT_TRUE(std::all_of(companion.Bytes(), companion.Bytes() + kSharedBlockSize,
                            [](unsigned char b) { return b == 0; }));
    companion.Header("1|0|8|4|0|0");
    // 1001 ms after the first tick is the first time a rebuild is allowed again.
    TickAt(image, kStart + 1001);
    ASSERT_NE(image.texture, nullptr);
    EXPECT_EQ(image.fullSize.x, 8.0f);
    EXPECT_EQ(image.fullSize.y, 4.0f);
}

// The parameter is the clock value of the very first tick.
class SharedImageFirstTick : public SharedImage, public ::testing::WithParamInterface<std::uint32_t> {};

// Even at 0 or 1000, which are not more than a second past zero, and at values near the counter's
// top, the first tick builds a texture and stores that tick.
TEST_P(SharedImageFirstTick, RebuildsAtOnceWhateverTheClockSays) {
    const std::wstring path = NewPath();
    Publisher companion(std::wstring(framechannel::kBlockPrefix) + path);
    companion.Header("3|0|16|8|0|0");
    SharedBitmapImage image;
    Name(image, path);
    TickAt(image, GetParam());
    ASSERT_NE(image.texture, nullptr);
    EXPECT_EQ(image.lastTextureTick, GetParam());
}

// 0xFFFFFC18 is 1000 below the wrap, and 0x80000000 is half the counter's range.
INSTANTIATE_TEST_SUITE_P(Clock, SharedImageFirstTick,
                         ::testing::Values(0u, 1u, 1000u, 0x7FFFFFFFu, 0x80000000u, 0xFFFFFC18u, 0xFFFFFFFFu));

TEST_F(SharedImage, RebuildsOnlyWhenMoreThanASecondHasPassedAcrossTheWrap) {
    const std::wstring path = NewPath();
    Publisher companion(std::wstring(framechannel::kBlockPrefix) + path);
    companion.Pixels(64 * 48 * 4);
    companion.Header("1|0|64|48|0|0");
    SharedBitmapImage image;
    Name(image, path);

    // t0 + 1001 wraps to 489, so only unsigned differences work here.
    const std::uint32_t t0 = 0xFFFFFE00u; // upper half of the counter, 512 ms before it wraps
    TickAt(image, t0);
    ASSERT_EQ(graphics.TexturesCreated(), 1u);
    Texture* first = image.texture;

    // A new size shows in fullSize at once, while the old texture stays until the next rebuild.
    companion.Header("2|0|32|16|0|0");
    TickAt(image, t0 + 500);
    // Only 500 ms have passed, so the header is read and fullSize follows it, but the texture is
    // not rebuilt.
    EXPECT_EQ(graphics.TexturesCreated(), 1u);
    EXPECT_EQ(image.texture, first);
    EXPECT_EQ(image.fullSize.x, 32.0f);
    EXPECT_EQ(image.fullSize.y, 16.0f);
    EXPECT_EQ(image.texture->Width(), 64u);

    TickAt(image, t0 + 1000);
    EXPECT_EQ(graphics.TexturesCreated(), 1u) << "exactly 1000 ms is not more than 1000 ms";

    // (t0 + 1001) - t0 is 1001 in unsigned arithmetic, even though the raw value is smaller than
    // t0.
    TickAt(image, t0 + 1001); // past 2^32: the counter has wrapped
    EXPECT_EQ(graphics.TexturesCreated(), 2u);
    ASSERT_NE(image.texture, nullptr);
    EXPECT_EQ(image.texture->Width(), 32u);
    EXPECT_EQ(image.lastTextureTick, t0 + 1001);

    // The pixels are read again even when the header stays the same.
    TickAt(image, t0 + 2002);
    EXPECT_EQ(graphics.TexturesCreated(), 3u);

    // A gap of more than half the counter's range still counts as time passed.
    TickAt(image, t0 + 2002 + 3000000000u);
    EXPECT_EQ(graphics.TexturesCreated(), 4u);
}

TEST_F(SharedImage, RebuildsNeverComeCloserThanASecond) {
    const std::wstring path = NewPath();
    Publisher companion(std::wstring(framechannel::kBlockPrefix) + path);
    companion.Header("1|0|4|4|0|0");
    SharedBitmapImage image;
    Name(image, path);
    // About 207 ticks, 97 ms apart, starting 12,288 ms before the wrap and crossing it; the header
    // never changes, so only time causes rebuilds.
    for (std::uint32_t t = 0; t < 20000; t += 97)
        TickAt(image, 0xFFFFD000u + t);
    const std::vector<std::uint32_t> ticks = graphics.Ticks();
    // About 20 seconds of ticks should give at least 15 rebuilds.
    ASSERT_GE(ticks.size(), 15u);
    for (std::size_t i = 1; i < ticks.size(); ++i) {
        // Unsigned subtraction keeps gaps across the wrap correct.
        const std::uint32_t gap = ticks[i] - ticks[i - 1];
        EXPECT_GT(gap, 1000u);
        EXPECT_LE(gap, 1001u + 97u) << "a due rebuild happens at the first tick after the second";
    }
}

TEST_F(SharedImage, NonPositiveSizeReachesFullSizeWhileTheOldTextureIsHeld) {
    const std::wstring path = NewPath();
    Publisher companion(std::wstring(framechannel::kBlockPrefix) + path);
    companion.Header("1|0|64|48|0|0");
    SharedBitmapImage image;
    Name(image, path);
    TickAt(image, kStart);
    ASSERT_NE(image.texture, nullptr);

    // A size that is not positive is stored at once, but the old texture is kept for now.
    companion.Header("2|0|0|-5|0|0");
    TickAt(image, kStart + 10);
    EXPECT_NE(image.texture, nullptr);
    EXPECT_EQ(image.fullSize.x, 0.0f);
    EXPECT_EQ(image.fullSize.y, -5.0f);

    // At the rebuild due after more than a second, the texture is dropped, and the non-positive
    // size stays in fullSize.
    TickAt(image, kStart + 1100);
    EXPECT_EQ(image.texture, nullptr);
    EXPECT_EQ(image.fullSize.x, 0.0f);
    EXPECT_EQ(image.fullSize.y, -5.0f);
}

TEST_F(SharedImage, TextureIsThePixelAreaFirstRowFirst) {
    const std::wstring path = NewPath();
    Publisher companion(std::wstring(framechannel::kBlockPrefix) + path);
    // 2 x 2 pixels, B, G, R, A: red, green / blue, white.
    const unsigned char pixels[16] = {0, 0, 255, 255, 0, 255, 0, 255, 255, 0, 0, 255, 255, 255, 255, 255};
    // The first row of the pixel area holds red, then green.
    std::memcpy(companion.Bytes() + kSharedHeaderSize, pixels, sizeof pixels);
    companion.Header("1|0|2|2|0|0");
    SharedBitmapImage image;
    Name(image, path);
    TickAt(image, kStart);
    ASSERT_NE(image.texture, nullptr);

    graphics.Clear();
    graphics.DrawSprite(image.texture, 0xFFFFFFFFu, 0.0f, 0.0f, 2.0f, 2.0f);
    // The bytes 0, 0, 255, 255 (B, G, R, A) read back as 0xFFFF0000, with A, R, G, B from high
    // byte to low; row 0 of the pixel area is drawn at y 0.
    EXPECT_EQ(graphics.PixelAt(0, 0), 0xFFFF0000u);
    EXPECT_EQ(graphics.PixelAt(1, 0), 0xFF00FF00u);
    EXPECT_EQ(graphics.PixelAt(0, 1), 0xFF0000FFu);
    EXPECT_EQ(graphics.PixelAt(1, 1), 0xFFFFFFFFu);
}

TEST_F(SharedImage, TextureRefusedByTheHostLeavesNoneAndKeepsFullSize) {
    const std::wstring path = NewPath();
    Publisher companion(std::wstring(framechannel::kBlockPrefix) + path);
    companion.Header("1|0|64|48|0|0");
    SharedBitmapImage image;
    Name(image, path);
    TickAt(image, kStart);
    ASSERT_NE(image.texture, nullptr);

    graphics.refuse = true;
    companion.Header("2|0|32|16|0|0");
    // The header's 32 x 16 is read, but because the texture is refused, fullSize keeps the 64 x 48
    // it had before.
    TickAt(image, kStart + 1001);
    EXPECT_EQ(image.texture, nullptr);
    EXPECT_EQ(image.fullSize.x, 64.0f);
    EXPECT_EQ(image.fullSize.y, 48.0f);

    graphics.refuse = false;
    // The refused rebuild still counts as one, so the next is allowed more than a second after it,
    // here at kStart + 2002.
    TickAt(image, kStart + 2002);
    ASSERT_NE(image.texture, nullptr);
    EXPECT_EQ(image.fullSize.x, 32.0f);
}

// ---- the length-test fix: a blank header forgets the sequence number ----

class SharedImageForgets : public SharedImage, public ::testing::WithParamInterface<int> {};

TEST_P(SharedImageForgets, AfterABlankHeaderTheSameNumberIsTakenAgain) {
    // The values include -1 and 0, so forgetting must work even for the value a new image starts
    // from.
    const int sequence = GetParam();
    const std::wstring path = NewPath();
    Publisher companion(std::wstring(framechannel::kBlockPrefix) + path);
    SharedBitmapImage image;
    Name(image, path);
    companion.Header("5|0|64|48|0|0");
    TickAt(image, kStart);
    ASSERT_NE(image.texture, nullptr);

    companion.Header(""); // blank, e.g. a companion starting over
    // The blank header fails the length test, which clears the size and the texture and forgets
    // the last sequence.
    TickAt(image, kStart + 1001);
    EXPECT_EQ(image.frameWidth, 0);
    EXPECT_EQ(image.texture, nullptr);

    const std::string again = std::to_string(sequence) + "|0|32|16|0|0";
    companion.Header(again);
    // Only 99 ms after the last rebuild, so the size is taken but the texture waits until the next
    // tick.
    TickAt(image, kStart + 1100);
    EXPECT_EQ(image.frameWidth, 32);
    EXPECT_EQ(image.frameHeight, 16);
    EXPECT_EQ(image.lastSequence, sequence);
    TickAt(image, kStart + 2200);
    ASSERT_NE(image.texture, nullptr);
    EXPECT_EQ(image.texture->Width(), 32u);

    // Known again: the same number with another size is not taken.
    companion.Header(std::to_string(sequence) + "|0|8|8|0|0");
    // Once 32 x 16 has been taken, the number counts as seen again, so an 8 x 8 header with the
    // same number is ignored.
    TickAt(image, kStart + 3300);
    EXPECT_EQ(image.frameWidth, 32);
}

INSTANTIATE_TEST_SUITE_P(Sequences, SharedImageForgets, ::testing::Values(5, -1, 0, INT_MAX));

// ---- oversized frames ----

TEST_F(SharedImage, OversizedFrameWarnsOncePerSize) {
    const std::wstring path = NewPath();
    Publisher companion(std::wstring(framechannel::kBlockPrefix) + path);
    SharedBitmapImage image;
    Name(image, path);
    std::uint32_t t = kStart;
    // Each tick is 1001 ms after the one before, so every tick is a rebuild.
    const auto tick = [&] {
        TickAt(image, t);
        t += 1001;
    };

    // 4096 x 4096 x 4 bytes is 64 MiB, far beyond the block; the first two ticks see the same
    // header and the third sees a new number with the same size.
    companion.Header("1|0|4096|4096|0|0");
    tick();
    tick();
    companion.Header("2|0|4096|4096|0|0");
    tick();
    EXPECT_EQ(image.texture, nullptr);
    EXPECT_EQ(Warnings(), std::vector<std::wstring>{L"SharedBitmapImage: frame 4096 x 4096 does not fit the shared block"});

    // 2048 x 2048 x 4 = 16 MiB also does not fit, and it is a new size, so it adds a second
    // warning.
    companion.Header("3|0|2048|2048|0|0");
    tick();
    EXPECT_EQ(Warnings().size(), 2u);
    EXPECT_EQ(Warnings().back(), L"SharedBitmapImage: frame 2048 x 2048 does not fit the shared block");

    // Back to a size already reported: no second warning for it.
    companion.Header("4|0|4096|4096|0|0");
    // Going back to 4096 adds nothing, so more than the last reported size is remembered.
    tick();
    EXPECT_EQ(Warnings().size(), 2u);

    // 2048 x 1000 x 4 = 8,192,000 bytes fits.
    companion.Header("5|0|2048|1000|0|0");
    tick();
    ASSERT_NE(image.texture, nullptr);
    EXPECT_EQ(image.texture->Height(), 1000u);
    EXPECT_EQ(Warnings().size(), 2u);
}

// ---- names ----

TEST_F(SharedImage, SetPathKeepsTheFirstText) {
    SharedBitmapImage image;
    // Only the first non-empty text is kept; later texts, empty ones and a String with no text are
    // all ignored.
    image.SetPath(String(L"{FIRST}"));
    image.SetPath(String(L"{SECOND}"));
    image.SetPath(String(L""));
    image.SetPath(String());
    ASSERT_NE(image.path.Array(), nullptr);
    EXPECT_EQ(std::wstring(image.path.Array()), L"{FIRST}");
}

TEST_F(SharedImage, EmptyOrNoTextLeavesTheImageUnnamedAndIdle) {
    SharedBitmapImage image;
    image.SetPath(String(L""));
    image.SetPath(String());
    EXPECT_FALSE(image.path.IsValid());
    // With no name, ticks over five seconds must allocate nothing, map nothing and log nothing.
    const std::size_t before = allocator.TotalAllocations();
    for (std::uint32_t t = 0; t < 5000; t += 1001)
        TickAt(image, t);
    EXPECT_FALSE(image.mapping);
    EXPECT_EQ(image.texture, nullptr);
    EXPECT_EQ(allocator.TotalAllocations(), before);
    EXPECT_TRUE(Warnings().empty());

    // A text given later still names it.
    const std::wstring path = NewPath();
    Publisher companion(std::wstring(framechannel::kBlockPrefix) + path);
    companion.Header("1|0|4|4|0|0");
    Name(image, path);
    // This is the image's first tick with a name, so it rebuilds at once whatever the clock says.
    TickAt(image, 9000);
    EXPECT_NE(image.texture, nullptr);
}

TEST_F(SharedImage, TwoImagesOnOneBlockEachMakeTheirOwnTexture) {
    const std::wstring path = NewPath();
    Publisher companion(std::wstring(framechannel::kBlockPrefix) + path);
    companion.Header("1|0|16|8|0|0");
    // A pointer, so this image can be destroyed in the middle of the test.
    auto first = std::make_unique<SharedBitmapImage>();
    SharedBitmapImage second;
    Name(*first, path);
    Name(second, path);
    TickAt(*first, kStart);
    TickAt(second, kStart);
    ASSERT_NE(first->texture, nullptr);
    ASSERT_NE(second.texture, nullptr);
    EXPECT_NE(first->texture, second.texture);
    // Each image makes its own texture from the same frame, with none shared.
    EXPECT_EQ(graphics.LiveTextures(), 2u);

    // One going away leaves the other on the block.
    first.reset();
    EXPECT_EQ(graphics.LiveTextures(), 1u);
    companion.Header("2|0|32|8|0|0");
    TickAt(second, kStart + 1001);
    ASSERT_NE(second.texture, nullptr);
    EXPECT_EQ(second.texture->Width(), 32u);
}

// ---- a block made short by another party ----

TEST_F(SharedImage, BlockCreatedShortWarnsEveryTickAndANewImageRecovers) {
    const std::wstring path = NewPath();
    // 4096 bytes, much smaller than the block the image expects, as another party might create it.
    auto shortBlock = std::make_unique<Publisher>(std::wstring(framechannel::kBlockPrefix) + path, 4096);
    ASSERT_TRUE(shortBlock->Ready());
    shortBlock->Header("1|0|16|16|0|0");

    auto image = std::make_unique<SharedBitmapImage>();
    Name(*image, path);
    for (int i = 0; i < 3; ++i)
        TickAt(*image, kStart + 1001u * i);
    // The image keeps its handle but fails to map the view on each tick, logging the warning each
    // time.
    EXPECT_TRUE(image->mapping) << "the handle is kept; mapping is retried each tick";
    EXPECT_EQ(image->texture, nullptr);
    EXPECT_EQ(image->frameWidth, 0);
    // -1 is the value the image starts with when no header has been taken.
    EXPECT_EQ(image->lastSequence, -1);
    EXPECT_EQ(image->fullSize.x, 0.0f);
    const std::vector<std::wstring> warnings = Warnings();
    EXPECT_EQ(warnings.size(), 3u);
    EXPECT_EQ(Count(warnings, kMapWarning), 3u);

    // Everyone lets go of the short block (on Linux its name outlives them and is removed too):
    // a new image for the same scene makes a full block of its own and follows its writer.
    image.reset();
    shortBlock.reset();
    // On Linux the name still exists after every handle is closed, so it is removed here, letting
    // the next open create a new block.
    os::RemoveBlock(std::wstring(framechannel::kBlockPrefix) + path);
    SharedBitmapImage recovered;
    Name(recovered, path);
    TickAt(recovered, kStart + 5000);
    EXPECT_TRUE(recovered.mapping);
    EXPECT_EQ(recovered.texture, nullptr) << "a block just made is all zero";
    // Still 3: the new image mapped its own full block without warning.
    EXPECT_EQ(Count(Warnings(), kMapWarning), 3u);

    Publisher full(std::wstring(framechannel::kBlockPrefix) + path);
    ASSERT_TRUE(full.Ready()) << "the block the new image made has the full size";
    full.Header("2|0|16|16|0|0");
    // More than a second after the recovered image's first tick, so this tick rebuilds.
    TickAt(recovered, kStart + 6001);
    ASSERT_NE(recovered.texture, nullptr);
    EXPECT_EQ(recovered.fullSize.x, 16.0f);
    EXPECT_EQ(Count(Warnings(), kMapWarning), 3u);
}

TEST_F(SharedImage, ARebuildThatMakesNoTextureStillStartsANewSecond) {
    const std::wstring path = NewPath();
    Publisher companion(std::wstring(framechannel::kBlockPrefix) + path);
    companion.Header("1|0|0|0|0|0");
    SharedBitmapImage image;
    Name(image, path);
    // The first rebuild makes no texture, yet it still records when the rebuild happened.
    TickAt(image, kStart); // the first rebuild: a 0 x 0 frame, no texture
    EXPECT_EQ(image.texture, nullptr);
    companion.Header("2|0|4|4|0|0");
    // 600 ms after the empty rebuild, a valid header still waits.
    TickAt(image, kStart + 600);
    EXPECT_EQ(image.texture, nullptr) << "within the second the empty rebuild began: no rebuild";
    TickAt(image, kStart + 1000);
    EXPECT_EQ(image.texture, nullptr);
    // 1001 ms after the empty rebuild, the texture is made.
    TickAt(image, kStart + 1001);
    EXPECT_NE(image.texture, nullptr);
}

#if !defined(_WIN32)
// Only a POSIX block can shrink under its readers (another program's ftruncate); Windows sections
// cannot, so the case needs no test there.
TEST_F(SharedImage, AViewThatCannotBeMappedKeepsTheTextureTheSizeAndTheSequence) {
    const std::wstring path = NewPath();
    Publisher companion(std::wstring(framechannel::kBlockPrefix) + path);
    companion.Header("7|0|16|8|0|0");
    SharedBitmapImage image;
    Name(image, path);
    TickAt(image, kStart);
    ASSERT_NE(image.texture, nullptr);
    Texture* held = image.texture;

    std::string name = "/";
    // Each wide unit is cast to char to form the POSIX shared-memory name.
    for (wchar_t c : std::wstring(framechannel::kBlockPrefix) + path)
        name += static_cast<char>(c);
    const int fd = shm_open(name.c_str(), O_RDWR, 0);
    ASSERT_GE(fd, 0);
    // The block shrinks under the image while it holds a texture.
    ASSERT_EQ(ftruncate(fd, 4096), 0);
    TickAt(image, kStart + 1001);
    // When mapping fails, the tick keeps the texture, the size and the sequence, and logs one
    // warning.
    EXPECT_EQ(image.texture, held);
    EXPECT_EQ(image.fullSize.x, 16.0f);
    EXPECT_EQ(image.fullSize.y, 8.0f);
    EXPECT_EQ(image.lastSequence, 7);
    EXPECT_EQ(Count(Warnings(), kMapWarning), 1u);

    // The block whole again: the next tick maps it and goes on.
    ASSERT_EQ(ftruncate(fd, kSharedBlockSize), 0);
    close(fd);
    companion.Header("8|0|16|8|0|0");
    TickAt(image, kStart + 2002);
    EXPECT_EQ(image.lastSequence, 8);
    EXPECT_NE(image.texture, nullptr);
}
#endif

// ---- the host's allocator ----

TEST_F(SharedImage, RefusedScratchMemorySkipsTheTickQuietly) {
    const std::wstring path = NewPath();
    Publisher companion(std::wstring(framechannel::kBlockPrefix) + path);
    companion.Header("1|0|16|8|0|0");
    SharedBitmapImage image;
    Name(image, path);

    // With every allocation refused, even the name cannot be set up, so no handle is opened.
    allocator.RefuseAll(true);
    TickAt(image, kStart);
    EXPECT_FALSE(image.mapping);
    allocator.RefuseAll(false);

    // This tick gets a handle but no header copy, so it makes no texture and does not count as a
    // rebuild.
    allocator.RefuseAllocation(1); // the name is given, the header copy is not
    TickAt(image, kStart);
    EXPECT_TRUE(image.mapping);
    EXPECT_EQ(image.texture, nullptr);
    EXPECT_EQ(graphics.TexturesCreated(), 0u);

    // Same clock value, yet it rebuilds: the skipped tick did not record a rebuild time.
    TickAt(image, kStart);
    ASSERT_NE(image.texture, nullptr);
    Texture* held = image.texture;

    companion.Header("2|0|32|8|0|0");
    // The name already exists, so the refused allocation is the header copy; the tick is skipped
    // with nothing changed, no warning and no block left allocated.
    allocator.RefuseAllocation(0);
    TickAt(image, kStart + 1001);
    EXPECT_EQ(image.texture, held) << "a skipped tick changes nothing";
    EXPECT_EQ(image.frameWidth, 16);
    EXPECT_TRUE(Warnings().empty());
    EXPECT_EQ(allocator.LiveBlocks(), 0u);

    // Same clock value as the skipped tick, which did not use up this second's rebuild.
    TickAt(image, kStart + 1001);
    ASSERT_NE(image.texture, nullptr);
    EXPECT_EQ(image.texture->Width(), 32u);
}

TEST_F(SharedImage, ScratchMemoryGoesBackWithinTheTick) {
    const std::wstring path = NewPath();
    Publisher companion(std::wstring(framechannel::kBlockPrefix) + path);
    companion.Header("1|0|16|8|0|0");
    SharedBitmapImage image;
    Name(image, path);
    const std::size_t before = allocator.TotalAllocations();
    for (int i = 0; i < 10; ++i) {
        // Ticks are 600 ms apart; every tick copies the header, and no scratch block outlives the
        // tick.
        TickAt(image, kStart + 600u * i);
        EXPECT_EQ(allocator.LiveBlocks(), 0u);
    }
    // The name once, then one header copy a tick.
    EXPECT_EQ(allocator.TotalAllocations() - before, 11u);
}

// ---- the handle goes with the image ----

std::size_t OpenHandles() {
#if defined(_WIN32)
    // The handle count of the whole process.
    DWORD count = 0;
    GetProcessHandleCount(GetCurrentProcess(), &count);
    return count;
#else
    // One entry in /proc/self/fd for each open descriptor.
    std::size_t count = 0;
    for (const auto& entry : std::filesystem::directory_iterator("/proc/self/fd")) {
        (void)entry;
        ++count;
    }
    return count;
#endif
}

TEST_F(SharedImage, DestroyingTheImageClosesItsHandle) {
    const std::wstring path = NewPath();
    Publisher companion(std::wstring(framechannel::kBlockPrefix) + path);
    companion.Header("1|0|16|8|0|0");
    {
        // Warm up whatever the system keeps open after a first use.
        SharedBitmapImage image;
        Name(image, path);
        TickAt(image, kStart);
    }
    // Counted after the warm-up, so handles the system opens on first use are not counted as
    // leaks.
    const std::size_t before = OpenHandles();
    // 200 images each open the block and are then destroyed; any handle left open would raise the
    // count.
    for (int i = 0; i < 200; ++i) {
        SharedBitmapImage image;
        Name(image, path);
        TickAt(image, kStart + i);
        ASSERT_TRUE(image.mapping);
    }
    EXPECT_EQ(OpenHandles(), before);
}

#if defined(_WIN32)
// A named section lives as long as a handle to it does (the handle count above is not kept by
// every Windows-like system): once the only image is gone, the name gives a new, zero block.
TEST_F(SharedImage, TheLastImageGoneTakesTheBlockWithIt) {
    const std::wstring path = NewPath();
    {
        SharedBitmapImage image;
        Name(image, path);
        TickAt(image, kStart);
        ASSERT_TRUE(image.mapping);
        // The companion is created after the image in the same scope, so both are destroyed when
        // the scope ends.
        Publisher companion(std::wstring(framechannel::kBlockPrefix) + path);
        companion.Header("1|0|16|8|0|0");
    }
    Publisher later(std::wstring(framechannel::kBlockPrefix) + path);
    ASSERT_TRUE(later.Ready());
    // Once no handle was left, opening the name creates a new block that is all zero.
    EXPECT_EQ(later.Bytes()[0], 0);
}
#endif

// ---- a companion writing while the host reads ----

TEST_F(SharedImage, WriterThreadRacingTheReader) {
    const std::wstring path = NewPath();
    SharedBitmapImage image;
    Name(image, path);
    // Creates the block before the writer thread opens it.
    TickAt(image, kStart); // the image creates the block, as the plugin usually does first

    // Fixed-width fields in which only one digit position per number changes, so any mix of two
    // headers that a torn copy may see is again a header that was written.
    const char* const widths[] = {"100", "200"};
    const char* const heights[] = {"050", "060"};
    std::set<std::pair<unsigned int, unsigned int>> written;
    for (const char* w : widths)
        for (const char* h : heights)
            written.emplace(std::stoul(w), std::stoul(h));

    std::atomic<bool> done{false};
    std::atomic<long> writes{0};
    Publisher companion(std::wstring(framechannel::kBlockPrefix) + path);
    ASSERT_TRUE(companion.Ready());
    std::thread writer([&] {
        char* header = reinterpret_cast<char*>(companion.Bytes());
        unsigned char* pixels = companion.Bytes() + kSharedHeaderSize;
        for (long n = 0; !done.load(std::memory_order_relaxed); ++n) {
            char text[32];
            // The width flips on every write and the height every second write, so all four pairs
            // are written; the six-digit sequence keeps the header the same length.
            std::snprintf(text, sizeof text, "%06ld|0|%s|%s|0|0", n % 1000000, widths[n % 2], heights[(n / 2) % 2]);
            // One write in 37 blanks the header, so the reader also meets a failed length test.
            if (n % 37 == 0) {
                header[0] = '\0'; // now and then a blank header
            } else {
                std::memcpy(header, text, std::strlen(text) + 1);
            }
            // 200 x 60 x 4 bytes covers the largest frame the headers describe.
            std::memset(pixels, static_cast<int>(n & 0xFF), 200 * 60 * 4);
            // No yield here: a writer that paused at one point of its loop would show one header only.
            writes.fetch_add(1, std::memory_order_relaxed);
        }
    });

    // Reading starts only after the writer's first write.
    while (writes.load() == 0)
        std::this_thread::yield();
    std::uint32_t t = kStart;
    for (int i = 0; i < 3000; ++i) {
        // 1001 ms per tick, so every tick is a rebuild.
        t += 1001;
        TickAt(image, t);
        if (image.texture != nullptr) {
            // When a texture exists, fullSize must match the texture's width.
            EXPECT_EQ(image.fullSize.x, static_cast<float>(image.texture->Width()));
        }
    }
    done = true;
    writer.join();

    const auto sizes = graphics.Sizes();
    // Out of 3000 rebuilds, well over 100 must produce a texture.
    EXPECT_GT(sizes.size(), 100u);
    const std::set<std::pair<unsigned int, unsigned int>> distinct(sizes.begin(), sizes.end());
    RecordProperty("distinctSizes", static_cast<int>(distinct.size())); // how much the race mixed
    // Every size requested must be one of the four pairs written.
    for (const auto& size : sizes)
        EXPECT_TRUE(written.count(size)) << size.first << " x " << size.second;
    // All four sizes fit and the block is full size, so no warning should appear.
    EXPECT_TRUE(Warnings().empty());
}

} // namespace
