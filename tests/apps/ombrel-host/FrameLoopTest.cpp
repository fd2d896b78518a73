/*
 * Drives RunFrames over a one-item scene of the recording class, using a clock that moves only
 * when the observer or a wait moves it. The tests check pacing, the seconds each Tick is given,
 * early ends and canvas clearing. Before each test the fixture registers the class, parses the
 * scene and starts its sources; afterwards it stops them and clears GS. Every RunFrames call gets
 * the same SourceSet, canvas and clock.
 */
#include "apps/ombrel-host/FrameLoop.h"
#include "apps/ombrel-host/SceneCollection.h"

#include "FakeSources.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <functional>

namespace {

using ombrelhost::FramePacing;
using ombrelhost::RunFrames;
using ::testing::ElementsAre;

// Time stands still except where the test moves it.
class FakeClock final : public ombrelhost::FrameClock {
public:
    double Now() override { return time; }
    // Records every deadline, even one already past, so the waits list shows exactly which calls
    // the loop made.
    void WaitUntil(double until) override {
        waits.push_back(until);
        if (time < until) {
            time = until;
        }
    }
    double time = 5.0;
    std::vector<double> waits;
};

class CallbackObserver final : public ombrelhost::FrameObserver {
public:
    explicit CallbackObserver(std::function<bool(int)> callbackIn) : callback(std::move(callbackIn)) {}
    bool FrameDone(int frame) override { return callback(frame); }

private:
    std::function<bool(int)> callback;
};

class FrameLoopTest : public ::testing::Test {
protected:
    void SetUp() override {
        fakes::Reset();
        fakes::Register(app);
        auto loaded = ombrelhost::ParseCollection(
            R"({"S": {"A": {"class": "FakeOverlay", "x": 2, "y": 3, "cx": 4, "cy": 2, "data": {"draw": 1}}}})",
            "test.json");
        ASSERT_TRUE(loaded.tree) << loaded.error;
        tree = std::move(loaded.tree);
        sources.StartScene(app, ombrelhost::CurrentScene(*tree), [](const std::string&) {});
    }
    void TearDown() override {
        sources.StopAndDestroy();
        GS = nullptr;
    }

    hostkit::HostApplication app;
    std::unique_ptr<hostkit::ConfigTree> tree;
    ombrelhost::SourceSet sources;
    hostkit::CpuGraphicsSystem canvas{16, 8};
    FakeClock clock;
};

std::vector<double> AsDoubles(const std::vector<float>& values) {
    return std::vector<double>(values.begin(), values.end());
}

// Compares element by element within 1e-5, so float seconds widened to double can match decimal
// expectations; a size mismatch fails outright.
MATCHER_P(AllNear, expected, "") {
    if (arg.size() != expected.size()) {
        return false;
    }
    for (std::size_t i = 0; i < arg.size(); ++i) {
        if (std::abs(arg[i] - expected[i]) > 1e-5) {
            return false;
        }
    }
    return true;
}

TEST_F(FrameLoopTest, PacedFramesWaitForTheirTimeAndTickWithTheRealGap) {
    // Each frame's work takes 20 ms; the third one stalls for a second.
    CallbackObserver observer([&](int frame) {
        clock.time += 0.02;
        if (frame == 3) {
            clock.time += 1.0;
        }
        return true;
    });
    // Traced from 5.0 at 10 fps: frame 1 ends at 5.02 and waits to 5.1, frame 2 ends at 5.12 and
    // waits to 5.2, and frame 3 ends at 6.22, past its 5.3 deadline, so no wait is made. Frame 4
    // ends at 6.24 and waits to 6.32, and frame 5 has no wait after it. Ticks are the gaps between
    // frame starts: 0, 0.1, 0.1, 1.02 (6.22 - 5.2) and 0.1.
    const int run = RunFrames(sources, canvas, clock, FramePacing{5, 10.0, true}, observer);
    EXPECT_EQ(run, 5);
    // After the stall the schedule restarts from the late frame instead of catching up in a burst.
    EXPECT_THAT(clock.waits, AllNear(std::vector<double>{5.1, 5.2, 6.32}));
    EXPECT_THAT(AsDoubles(fakes::TickSeconds()), AllNear(std::vector<double>{0.0, 0.1, 0.1, 1.02, 0.1}));
}

TEST_F(FrameLoopTest, UnpacedFramesNeverWait) {
    CallbackObserver observer([&](int) {
        clock.time += 0.004;
        return true;
    });
    const int run = RunFrames(sources, canvas, clock, FramePacing{3, 30.0, false}, observer);
    EXPECT_EQ(run, 3);
    EXPECT_TRUE(clock.waits.empty());
    // The first frame ticks with 0, and each later one with the 4 ms the observer added.
    EXPECT_THAT(AsDoubles(fakes::TickSeconds()), AllNear(std::vector<double>{0.0, 0.004, 0.004}));
}

TEST_F(FrameLoopTest, TheObserverCanEndTheRunEarly) {
    // Frames are numbered from 1: frame 1 returns true and frame 2 returns false, so two frames
    // run and both tick.
    CallbackObserver observer([](int frame) { return frame < 2; });
    EXPECT_EQ(RunFrames(sources, canvas, clock, FramePacing{10, 0.0, false}, observer), 2);
    EXPECT_EQ(fakes::TickSeconds().size(), 2u);
}

TEST_F(FrameLoopTest, ZeroFramesTouchNoSource) {
    CallbackObserver observer([](int) { return true; });
    EXPECT_EQ(RunFrames(sources, canvas, clock, FramePacing{0, 30.0, true}, observer), 0);
    EXPECT_TRUE(fakes::TickSeconds().empty());
}

TEST_F(FrameLoopTest, EveryFrameStartsFromAClearedCanvas) {
    const std::vector<std::uint8_t> white(4 * 4 * 4, 0xFF);
    GS = &canvas;
    fakes::FakeTexture() = canvas.CreateTexture(4, 4, GS_BGRA, white.data(), false, false);
    ASSERT_NE(fakes::FakeTexture(), nullptr);
    std::vector<std::uint32_t> inside, outside;
    CallbackObserver observer([&](int) {
        // (3, 4) lies inside the item's rectangle, columns 2 to 5 and rows 3 to 4, and (0, 0) lies
        // outside it.
        inside.push_back(canvas.PixelAt(3, 4));
        outside.push_back(canvas.PixelAt(0, 0));
        return true;
    });
    // The source draws on its first frame only.
    RunFrames(sources, canvas, clock, FramePacing{2, 0.0, false}, observer);
    // The texture is deleted here, since Reset only nulls the pointer.
    delete fakes::FakeTexture();
    fakes::FakeTexture() = nullptr;
    EXPECT_THAT(inside, ElementsAre(0xFFFFFFFFu, ombrelhost::kCanvasBackground));
    EXPECT_THAT(outside, ElementsAre(ombrelhost::kCanvasBackground, ombrelhost::kCanvasBackground));
}

} // namespace
