// A long run of sources coming and going, as a user adds and removes overlays for hours: every
// cycle creates a source through the create callback, starts, ticks and renders it and destroys
// it. Nothing may pile up: not the host allocator's blocks, not textures, not descriptors or handles.
#include "FaultHost.h"
#include "SystemProbe.h"

#include "os/Os.h"
#include "os/TestHooks.h"
#include "tests/support/FrameWriter.h"
#include "tests/support/RunFolder.h"

#include <gtest/gtest.h>

#include <cstdio>

namespace {

int launches = 0;

os::LaunchResult CountLaunch(const char*, const char*) {
    ++launches;
    return os::LaunchResult{42, 0};
}

TEST(LongRun, TenThousandCreateTickRenderDestroyCyclesLeaveNothingBehind) {
    // The host's folder: the shader file is there, so each source really loads its shader.
    RunFolder folder(RunFolder::Contents{false, true});
    FaultHost host;
    FrameWriter writer(host.SceneGuid());
    ASSERT_TRUE(writer.Ready());
    writer.Write(1, 64, 48, TwoBandPicture(64, 48, 0xFF2060A0u, 0xFFA06020u));
    launches = 0;
    os::SetLaunchHook(CountLaunch);

    constexpr int kCycles = 10000;
    constexpr int kWarmUp = 100; // lazily made things of the system and the runtime come first
    std::optional<std::size_t> handlesAfterWarmUp;
    std::size_t drawn = 0;
    for (int cycle = 0; cycle < kCycles; ++cycle) {
        if (cycle == kWarmUp) {
            handlesAfterWarmUp = OpenHandleCount();
        }
        OmbrelImageSource* source = host.Create();
        ASSERT_NE(source, nullptr) << "cycle " << cycle;
        source->Start();
        host.Advance(1001);
        source->Tick(0.033f);
        ASSERT_NE(source->image.texture, nullptr) << "cycle " << cycle;
        const std::size_t before = host.graphics.SpritesDrawn();
        source->Render(Vect2(10, 10), Vect2(64, 48));
        drawn += host.graphics.SpritesDrawn() - before;
        delete source;
        if (cycle % 1000 == 999) {
            ASSERT_EQ(host.allocator.LiveBlocks(), 0u) << "after cycle " << cycle;
            ASSERT_EQ(host.graphics.LiveTextures(), 0u) << "after cycle " << cycle;
            hostkit::ClearLog();
        }
    }
    const std::optional<std::size_t> handlesAtEnd = OpenHandleCount();
    os::SetLaunchHook(nullptr);

    EXPECT_EQ(host.allocator.LiveBlocks(), 0u);
    EXPECT_EQ(host.allocator.LiveBytes(), 0u);
    EXPECT_EQ(host.graphics.LiveTextures(), 0u);
    EXPECT_EQ(host.graphics.TexturesCreated(), static_cast<std::size_t>(kCycles));
    EXPECT_EQ(drawn, static_cast<std::size_t>(kCycles));
    EXPECT_EQ(launches, kCycles);
    if (handlesAfterWarmUp && handlesAtEnd) {
        EXPECT_EQ(*handlesAtEnd, *handlesAfterWarmUp);
    }
    std::printf("[ figures  ] %d cycles, %zu allocations, %zu textures, open handles after warm-up %s, at the end %s\n",
                kCycles, host.allocator.TotalAllocations(), host.graphics.TexturesCreated(),
                handlesAfterWarmUp ? std::to_string(*handlesAfterWarmUp).c_str() : "(not told)",
                handlesAtEnd ? std::to_string(*handlesAtEnd).c_str() : "(not told)");
}

// Where the system cannot count handles (Wine), it can still show that the sources gave their
// block back: once the last other holder lets go, the block is gone.
TEST(LongRun, DestroyedSourcesHoldTheBlockNoLonger) {
    FaultHost host;
    if (!FullBlockExists(host.BlockName()).has_value()) {
        GTEST_SKIP() << "block names outlive their holders on this system; the descriptor count covers it";
    }
    {
        FrameWriter writer(host.SceneGuid());
        ASSERT_TRUE(writer.Ready());
        writer.Write(1, 8, 8, TwoBandPicture(8, 8, 0xFFFFFFFFu, 0xFF000000u));
        for (int cycle = 0; cycle < 200; ++cycle) {
            OmbrelImageSource* source = host.Create();
            ASSERT_NE(source, nullptr);
            host.Advance(1001);
            source->Tick(0.033f);
            delete source;
        }
        EXPECT_EQ(FullBlockExists(host.BlockName()), true) << "the writer still holds it";
    }
    EXPECT_EQ(FullBlockExists(host.BlockName()), false) << "a destroyed source still holds the block";
}

} // namespace
