#pragma once
// When the companion's loop steps: every 100 ms, and sooner after a change (a vote is drawn at
// once), but never sooner than 100 ms after a step that drew, so there are at most ten pictures
// a second however fast the votes come.
#include <chrono>
#include <optional>

namespace pollcompanion {

class StepPacer {
public:
    using Clock = std::chrono::steady_clock;
    static constexpr std::chrono::milliseconds kStep{100};

    // A step ran at now and drew a new picture or not: when the next one is due.
    Clock::time_point AfterStep(Clock::time_point now, bool drew);
    // A change at now: the earlier time to step at, or nothing when the step already planned is
    // as soon as allowed.
    std::optional<Clock::time_point> OnChange(Clock::time_point now);

private:
    std::optional<Clock::time_point> lastDrawn_;
    Clock::time_point next_{};
};

} // namespace pollcompanion
