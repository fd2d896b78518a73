// The shared block as a hostile or careless program of the session leaves it: rewritten with
// random bytes as fast as a thread can, created smaller than 8 MiB, or named so that the system
// refuses it. The host keeps ticking, never reads outside the block and never makes a texture
// larger than the pixel area.
#include "FaultHost.h"

#include "os/Os.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstdint>
#include <cstring>
#include <iterator>
#include <ostream>
#include <string>
#include <thread>

namespace {

struct Random {
    std::uint64_t state;
    std::uint64_t Next() {
        state ^= state << 13;
        state ^= state >> 7;
        state ^= state << 17;
        return state;
    }
    std::uint32_t Below(std::uint32_t bound) { return static_cast<std::uint32_t>(Next() % bound); }
};

// Sizes a writer may announce: around the limits of the pixel area and of the 32-bit range.
const char* const kSizes[] = {"0",    "-1",   "1",          "64",          "1448", "1449",        "2896",
                              "4096", "2048", "2147483647", "-2147483648", "99999999999999999999", " 7",
                              "+12",  "1e3",  "0x40",       ""};

// Another program's view of the block, rewriting it until told to stop.
class RandomWriter {
public:
    explicit RandomWriter(const std::wstring& name) {
        block = os::OpenOrCreateBlock(name, kSharedBlockSize).handle;
        view = block ? static_cast<unsigned char*>(os::MapBlock(block, kSharedBlockSize)) : nullptr;
        if (view != nullptr) {
            thread = std::thread([this] { Run(); });
        }
    }
    ~RandomWriter() {
        Stop();
        if (view != nullptr) {
            os::UnmapBlock(view, kSharedBlockSize);
        }
        os::CloseBlock(block);
    }
    bool Ready() const { return view != nullptr; }
    void Stop() {
        stop = true;
        if (thread.joinable()) {
            thread.join();
        }
    }
    std::uint64_t Passes() const { return passes; }
    std::uint64_t WholeBlockPasses() const { return wholeBlock; }

private:
    void Run() {
        Random random{0x9E3779B97F4A7C15ull};
        while (!stop) {
            // The whole block now and then; headers, which decide what is read, most of the time.
            const std::uint32_t pick = random.Below(8);
            switch (pick == 0 ? 0 : pick < 4 ? 1 : pick < 7 ? 2 : 3) {
            case 0: { // every byte of the block
                auto* words = reinterpret_cast<std::uint64_t*>(view);
                for (std::size_t i = 0; i < kSharedBlockSize / 8; ++i) {
                    words[i] = random.Next();
                }
                ++wholeBlock;
                break;
            }
            case 1: { // a header of fields, numbers and separators, ended or not
                const std::uint32_t length = random.Below(kSharedHeaderSize + 1);
                static const char alphabet[] = "||||0123456789-+ x";
                for (std::uint32_t i = 0; i < length; ++i) {
                    view[i] = static_cast<unsigned char>(alphabet[random.Below(sizeof alphabet - 1)]);
                }
                if (length < kSharedHeaderSize) {
                    view[length] = 0;
                }
                break;
            }
            case 2: { // a well-formed header announcing any size
                constexpr auto kCount = static_cast<std::uint32_t>(std::size(kSizes));
                const std::string text = std::to_string(random.Next() % 1000) + "|0|" + kSizes[random.Below(kCount)] +
                                         "|" + kSizes[random.Below(kCount)] + "|0|0";
                std::memcpy(view, text.c_str(), text.size() + 1);
                break;
            }
            default: // a header with no NUL at all
                for (std::size_t i = 0; i < kSharedHeaderSize; ++i) {
                    view[i] = static_cast<unsigned char>(1 + random.Below(255));
                }
                break;
            }
            ++passes;
        }
    }

    os::BlockHandle block;
    unsigned char* view = nullptr;
    std::thread thread;
    std::atomic<bool> stop{false};
    std::atomic<std::uint64_t> passes{0};
    std::atomic<std::uint64_t> wholeBlock{0};
};

TEST(HostileBlock, RandomBytesRewrittenAsFastAsPossibleWhileTheHostTicks) {
    FaultHost host;
    RandomWriter writer(host.BlockName());
    ASSERT_TRUE(writer.Ready());
    OmbrelImageSource* source = host.Create();
    ASSERT_NE(source, nullptr);
    host.graphics.watched = source;

    // Thousands of ticks, and enough rewrites that they met many kinds of header; bounded either way.
    constexpr int kMinTicks = 3000;
    constexpr std::uint64_t kMinPasses = 3000;
    constexpr int kMaxTicks = 300000;
    std::size_t ticksWithTexture = 0;
    int tick = 0;
    for (; tick < kMaxTicks && (tick < kMinTicks || writer.Passes() < kMinPasses); ++tick) {
        // Every second tick or so falls due for a rebuild, so textures are made from whatever is there.
        host.Advance(tick % 2 == 0 ? 1001 : 17);
        source->Tick(0.033f);
        if (Texture* texture = source->image.texture) {
            ++ticksWithTexture;
            const unsigned long long bytes = static_cast<unsigned long long>(texture->Width()) * texture->Height() * 4u;
            ASSERT_LE(bytes, kSharedPixelAreaSize) << "tick " << tick;
            ASSERT_EQ(source->image.fullSize.x, static_cast<float>(source->image.frameWidth));
            ASSERT_EQ(source->image.fullSize.y, static_cast<float>(source->image.frameHeight));
        }
        ASSERT_EQ(source->image.view, nullptr) << "the view stays mapped after tick " << tick;
        source->Render(Vect2(0, 0), Vect2(320, 180));
    }
    writer.Stop();
    delete source;

    EXPECT_GE(writer.Passes(), kMinPasses);
    EXPECT_EQ(host.graphics.outsideBlock, 0u);
    EXPECT_LE(host.graphics.largestBytes, kSharedPixelAreaSize);
    EXPECT_EQ(host.allocator.LiveBlocks(), 0u);
    EXPECT_EQ(host.graphics.LiveTextures(), 0u);
    // The run must have seen both: garbage and pictures.
    EXPECT_GT(writer.WholeBlockPasses(), 0u);
    EXPECT_GT(host.graphics.TexturesCreated(), 0u);
    std::printf("[ figures  ] %d ticks, %llu writer passes (%llu of the whole block), %zu textures asked for, "
                "%zu made, %zu ticks showing one, largest %llu bytes\n",
                tick, static_cast<unsigned long long>(writer.Passes()),
                static_cast<unsigned long long>(writer.WholeBlockPasses()), host.graphics.requests,
                host.graphics.TexturesCreated(), ticksWithTexture, host.graphics.largestBytes);
}

struct SmallBlockCase {
    const char* label;
    std::size_t size;
    bool refused; // mapping 8 MiB of it fails on every system
};

void PrintTo(const SmallBlockCase& c, std::ostream* os) {
    *os << c.label;
}

class SmallBlock : public ::testing::TestWithParam<SmallBlockCase> {};

TEST_P(SmallBlock, IsNeverReadBeyondAndTheHostKeepsTicking) {
    FaultHost host;
    // Another program made the block first, with the size it chose, and keeps it open.
    const os::BlockResult made = os::OpenOrCreateBlock(host.BlockName(), GetParam().size);
    ASSERT_TRUE(made.handle) << "error " << made.error;
    if (void* view = os::MapBlock(made.handle, GetParam().size)) {
        // A header that would be taken, over pixels the block does not have.
        const char header[] = "1|0|64|64|0|0";
        std::memcpy(view, header, GetParam().size < sizeof header ? GetParam().size : sizeof header);
        os::UnmapBlock(view, GetParam().size);
    }
    OmbrelImageSource* source = host.Create();
    ASSERT_NE(source, nullptr);
    host.graphics.watched = source;

    constexpr int kTicks = 2000;
    const auto start = std::chrono::steady_clock::now();
    for (int tick = 0; tick < kTicks; ++tick) {
        host.Advance(1001);
        source->Tick(0.033f);
        source->Render(Vect2(0, 0), Vect2(320, 180));
    }
    const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    const std::size_t warnings = CountLogLines(L"SharedTexCapture::Init: Could not map view of file");
    if (GetParam().refused) {
        EXPECT_EQ(warnings, static_cast<std::size_t>(kTicks));
        EXPECT_EQ(source->image.texture, nullptr);
        EXPECT_EQ(host.graphics.requests, 0u);
    }
    EXPECT_EQ(host.graphics.outsideBlock, 0u);
    delete source;
    os::CloseBlock(made.handle);
    EXPECT_EQ(host.allocator.LiveBlocks(), 0u);
    std::printf("[ figures  ] block of %zu bytes: %d ticks in %.3f s (%.0f ticks/s), %zu warnings\n",
                GetParam().size, kTicks, seconds, seconds > 0 ? kTicks / seconds : 0.0, warnings);
}

INSTANTIATE_TEST_SUITE_P(Table, SmallBlock,
                         ::testing::Values(SmallBlockCase{"OneByte", 1, true},
                                           SmallBlockCase{"HeaderOnly", kSharedHeaderSize, true},
                                           SmallBlockCase{"OneMiB", 1u << 20, true},
                                           // Systems that round sections to pages may map this one.
                                           SmallBlockCase{"OneByteShort", kSharedBlockSize - 1, false},
                                           // The healthy block, for the tick rate to compare with.
                                           SmallBlockCase{"FullSize", kSharedBlockSize, false}),
                         [](const auto& info) { return std::string(info.param.label); });

struct RefusedNameCase {
    const char* label;
    std::wstring sceneGuid;
};

std::vector<RefusedNameCase> RefusedNames() {
#if defined(_WIN32)
    return {{"Backslash", L"{AAAA\\BBBB}"},
            {"UnknownNamespace", L"\\Nowhere\\{AAAA}"},
            // Longer than the system's limit for object names (Wine takes it: skipped there).
            {"LongerThanMaxPath", std::wstring(300, L'A')}};
#else
    return {{"Slash", L"{AAAA/BBBB}"}, {"LongerThanAFileName", std::wstring(300, L'A')}};
#endif
}

void PrintTo(const RefusedNameCase& c, std::ostream* os) {
    *os << c.label;
}

class RefusedName : public ::testing::TestWithParam<RefusedNameCase> {};

TEST_P(RefusedName, LeavesTheSourceWithoutABlockAndTheHostTicking) {
    // A GUID of its own behind the case's text, so runs do not meet.
    FaultHost host(GetParam().sceneGuid + NewSceneGuid());
    const os::BlockResult probe = os::OpenOrCreateBlock(host.BlockName(), kSharedBlockSize);
    if (probe.handle) {
        os::CloseBlock(probe.handle);
        GTEST_SKIP() << "this system takes the name (Wine has no length limit), so it proves nothing here";
    }
    OmbrelImageSource* source = host.Create();
    ASSERT_NE(source, nullptr);

    constexpr int kTicks = 2000;
    const auto start = std::chrono::steady_clock::now();
    for (int tick = 0; tick < kTicks; ++tick) {
        host.Advance(1001);
        source->Tick(0.033f);
        source->Render(Vect2(0, 0), Vect2(320, 180));
    }
    const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    EXPECT_FALSE(source->image.mapping);
    EXPECT_EQ(source->image.texture, nullptr);
    EXPECT_EQ(source->GetSize().x, 0.0f);
    delete source;
    EXPECT_EQ(host.allocator.LiveBlocks(), 0u);
    std::printf("[ figures  ] refused name (error %u): %d ticks in %.3f s (%.0f ticks/s)\n",
                static_cast<unsigned>(probe.error), kTicks, seconds, seconds > 0 ? kTicks / seconds : 0.0);
}

INSTANTIATE_TEST_SUITE_P(Table, RefusedName, ::testing::ValuesIn(RefusedNames()),
                         [](const auto& info) { return std::string(info.param.label); });

} // namespace
