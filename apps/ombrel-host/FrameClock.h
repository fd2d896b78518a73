#pragma once
// The time source of the frame loop, behind an interface so tests can run frames on a clock of
// their own instead of waiting for real time to pass.

namespace ombrelhost {

class FrameClock {
public:
    virtual ~FrameClock() = default;
    // Seconds on a monotonic clock; only differences matter.
    virtual double Now() = 0;
    // Returns once Now() has reached time (at once if it already has).
    virtual void WaitUntil(double time) = 0;
};

// Real time: std::chrono::steady_clock, sleeping the thread to wait.
class SteadyFrameClock final : public FrameClock {
public:
    double Now() override;
    void WaitUntil(double time) override;
};

} // namespace ombrelhost
