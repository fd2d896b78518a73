#include "os/Os.h"

#include <gtest/gtest.h>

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

} // namespace
