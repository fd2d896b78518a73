// The loop's pacing on a clock the test moves: a change is drawn at once when the last picture is
// old enough, and however fast changes come there are at most ten pictures a second.
#include "app/StepPacer.h"

#include <gtest/gtest.h>

#include <optional>

using namespace pollcompanion;
using std::chrono::milliseconds;

namespace {

const StepPacer::Clock::time_point t0{std::chrono::hours(1)};

TEST(StepPacer, AChangeLongAfterTheLastPictureStepsAtOnce) {
    StepPacer pacer;
    EXPECT_EQ(pacer.AfterStep(t0, true), t0 + milliseconds(100));
    EXPECT_EQ(pacer.AfterStep(t0 + milliseconds(100), false), t0 + milliseconds(200));
    EXPECT_EQ(pacer.OnChange(t0 + milliseconds(130)), t0 + milliseconds(130));
    // A second change before that step changes nothing.
    EXPECT_EQ(pacer.OnChange(t0 + milliseconds(131)), std::nullopt);
}

TEST(StepPacer, AChangeRightAfterAPictureWaitsForThePlannedStep) {
    StepPacer pacer;
    pacer.AfterStep(t0, true);
    EXPECT_EQ(pacer.OnChange(t0 + milliseconds(30)), std::nullopt);
    // After a step that drew nothing, the earliest is 100 ms after the picture.
    pacer.AfterStep(t0 + milliseconds(60), false);
    EXPECT_EQ(pacer.OnChange(t0 + milliseconds(70)), t0 + milliseconds(100));
}

TEST(StepPacer, AtTheVeryStartAChangeStepsAtOnce) {
    StepPacer pacer;
    pacer.AfterStep(t0, false);
    EXPECT_EQ(pacer.OnChange(t0 + milliseconds(1)), t0 + milliseconds(1));
}

// A change every millisecond for two seconds, and the loop stepping when the pacer says: each step
// draws when something changed since the last one.
TEST(StepPacer, AFloodOfChangesMakesAtMostTenPicturesASecondAndNoneWaitsLongerThanAStep) {
    StepPacer pacer;
    auto due = pacer.AfterStep(t0, false);
    std::optional<StepPacer::Clock::time_point> firstUndrawn;
    int pictures = 0;
    std::optional<StepPacer::Clock::time_point> lastPicture;
    milliseconds longestWait{0};
    milliseconds shortestGap{1000};
    for (int ms = 1; ms <= 2000; ++ms) {
        const auto now = t0 + milliseconds(ms);
        if (now >= due) {
            const bool drew = firstUndrawn.has_value();
            if (drew) {
                ++pictures;
                longestWait = std::max(longestWait, std::chrono::duration_cast<milliseconds>(now - *firstUndrawn));
                if (lastPicture) {
                    shortestGap = std::min(shortestGap, std::chrono::duration_cast<milliseconds>(now - *lastPicture));
                }
                lastPicture = now;
                firstUndrawn.reset();
            }
            due = pacer.AfterStep(now, drew);
        }
        if (!firstUndrawn) {
            firstUndrawn = now;
        }
        if (const auto sooner = pacer.OnChange(now)) {
            due = *sooner;
        }
    }
    EXPECT_LE(pictures, 20);
    EXPECT_GE(pictures, 19);
    EXPECT_GE(shortestGap, milliseconds(100));
    EXPECT_LE(longestWait, milliseconds(100));
}

} // namespace
