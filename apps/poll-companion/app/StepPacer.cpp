/*
 * AfterStep plans the regular next step and records when a step drew; OnChange brings that step
 * forward, but never closer than kStep after the last drawing.
 */
#include "app/StepPacer.h"

#include <algorithm>

namespace pollcompanion {

StepPacer::Clock::time_point StepPacer::AfterStep(Clock::time_point now, bool drew) {
    if (drew) {
        lastDrawn_ = now;
    }
    next_ = now + kStep;
    return next_;
}

std::optional<StepPacer::Clock::time_point> StepPacer::OnChange(Clock::time_point now) {
    // Example: drawn at 0 ms, change at 30 ms: soonest is 100 ms, already next_, so nothing is
    // returned.
    const Clock::time_point soonest = lastDrawn_ ? std::max(now, *lastDrawn_ + kStep) : now;
    if (soonest >= next_) {
        return std::nullopt;
    }
    next_ = soonest;
    return next_;
}

} // namespace pollcompanion
