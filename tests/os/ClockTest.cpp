#include "os/Os.h"
#include "os/TestHooks.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cstdint>
#include <thread>

namespace {

class Clock : public ::testing::Test {
protected:
    void TearDown() override { os::ClearTestTickCount(); }
};

TEST_F(Clock, OverrideHoldsAnyValueIncludingTheEnds) {
    for (std::uint32_t value : {0u, 1u, 0x7FFFFFFFu, 0x80000000u, 0xFFFFFFFFu}) {
        os::SetTestTickCount(value);
        EXPECT_EQ(os::TickCount(), value);
        EXPECT_EQ(os::TickCount(), value) << "the override must not advance";
    }
}

TEST_F(Clock, OverrideIsProcessWide) {
    os::SetTestTickCount(123456);
    std::uint32_t seen = 0;
    std::thread other([&] { seen = os::TickCount(); });
    other.join();
    EXPECT_EQ(seen, 123456u);
}

TEST_F(Clock, ClearingGivesTheSystemClockBackAndItDoesNotRunBackwards) {
    const std::uint32_t before = os::TickCount();
    os::SetTestTickCount(before + 0x40000000u);
    os::ClearTestTickCount();
    const std::uint32_t after = os::TickCount();
    // Unsigned difference: correct across the 2^32 wrap; far from the forced value.
    EXPECT_LT(static_cast<std::uint32_t>(after - before), 0x40000000u);
}

#if !defined(_WIN32)
// The POSIX clock is ours to get right: milliseconds of the monotonic clock, cut to 32 bits. Read
// between two readings of the standard monotonic clock (the same source on Linux), it must fall
// between them; a clock in seconds or microseconds would not.
TEST_F(Clock, CountsMillisecondsOfTheMonotonicClock) {
    const auto millis = [] {
        const auto now = std::chrono::steady_clock::now().time_since_epoch();
        return static_cast<std::uint32_t>(std::chrono::duration_cast<std::chrono::milliseconds>(now).count());
    };
    const std::uint32_t before = millis();
    const std::uint32_t tick = os::TickCount();
    const std::uint32_t after = millis();
    // Unsigned differences: right across the 2^32 wrap.
    EXPECT_LE(static_cast<std::uint32_t>(tick - before), static_cast<std::uint32_t>(after - before))
        << "before " << before << ", tick " << tick << ", after " << after;
}
#endif

} // namespace
