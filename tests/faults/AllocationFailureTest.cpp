// The host allocator refusing storage at each point where the plugin asks for it, over one
// create, start, tick, render and destroy cycle: the create callback gives a clear null, a tick
// that gets no storage is skipped and the next one catches up, and nothing is kept.
#include "FaultHost.h"

#include "os/Os.h"
#include "os/TestHooks.h"
#include "tests/support/FrameWriter.h"

#include <gtest/gtest.h>

#include <cstdio>

namespace {

os::LaunchResult IgnoreLaunch(const char*, const char*) {
    return os::LaunchResult{42, 0};
}

class AllocationFailure : public ::testing::Test {
protected:
    AllocationFailure() : writer(host.SceneGuid()) {
        writer.Write(1, 32, 16, TwoBandPicture(32, 16, 0xFF10C020u, 0xFF2010C0u));
        os::SetLaunchHook(IgnoreLaunch);
    }
    ~AllocationFailure() override { os::SetLaunchHook(nullptr); }

    // One cycle; false when the create callback gave no source.
    bool Cycle(bool& textureAtTheEnd, std::size_t& spritesDrawn) {
        OmbrelImageSource* source = host.Create();
        if (source == nullptr) {
            return false;
        }
        source->Start();
        for (int tick = 0; tick < 3; ++tick) {
            host.Advance(1001);
            source->Tick(0.033f);
        }
        textureAtTheEnd = source->image.texture != nullptr;
        const std::size_t before = host.graphics.SpritesDrawn();
        source->Render(Vect2(0, 0), Vect2(32, 16));
        spritesDrawn = host.graphics.SpritesDrawn() - before;
        delete source;
        return true;
    }

    FaultHost host;
    FrameWriter writer;
};

TEST_F(AllocationFailure, EachRefusalInACycleGivesANullOrASkippedTickAndNoLeak) {
    ASSERT_TRUE(writer.Ready());
    // How many times one whole cycle asks.
    const std::size_t before = host.allocator.TotalAllocations();
    bool texture = false;
    std::size_t drawn = 0;
    ASSERT_TRUE(Cycle(texture, drawn));
    const std::size_t requests = host.allocator.TotalAllocations() - before;
    ASSERT_GE(requests, 3u); // the source, the block name, a header copy at least

    for (std::size_t index = 0; index < requests; ++index) {
        SCOPED_TRACE("refusing request " + std::to_string(index) + " of " + std::to_string(requests));
        hostkit::ClearLog();
        host.allocator.RefuseAllocation(index);
        texture = false;
        drawn = 0;
        const bool created = Cycle(texture, drawn);
        if (index == 0) {
            // The source's own storage: nothing is constructed, nothing said.
            EXPECT_FALSE(created);
            EXPECT_EQ(CountLogLines(L"Using bitmap image"), 0u);
        } else {
            ASSERT_TRUE(created);
            // A tick without storage is skipped; a later one of the three brings the picture.
            EXPECT_TRUE(texture);
            EXPECT_EQ(drawn, 1u);
        }
        EXPECT_EQ(host.allocator.LiveBlocks(), 0u);
        EXPECT_EQ(host.graphics.LiveTextures(), 0u);
    }
    // No refusal is left over to hit anything later.
    ASSERT_TRUE(Cycle(texture, drawn));
    EXPECT_TRUE(texture);
    std::printf("[ figures  ] a cycle asks the allocator %zu times; each refused once, nothing kept\n", requests);
}

TEST_F(AllocationFailure, AnAllocatorThatRefusesEverythingGetsANullAndTicksThatDoNothing) {
    ASSERT_TRUE(writer.Ready());
    host.allocator.RefuseAll(true);
    EXPECT_EQ(host.Create(), nullptr);
    host.allocator.RefuseAll(false);

    OmbrelImageSource* source = host.Create();
    ASSERT_NE(source, nullptr);
    host.allocator.RefuseAll(true);
    for (int tick = 0; tick < 1000; ++tick) {
        host.Advance(1001);
        source->Tick(0.033f);
        source->Render(Vect2(0, 0), Vect2(32, 16));
    }
    EXPECT_EQ(source->image.texture, nullptr);
    EXPECT_EQ(host.allocator.LiveBlocks(), 1u); // the source itself
    host.allocator.RefuseAll(false);
    host.Advance(1001);
    source->Tick(0.033f);
    EXPECT_NE(source->image.texture, nullptr);
    delete source;
    EXPECT_EQ(host.allocator.LiveBlocks(), 0u);
}

} // namespace
