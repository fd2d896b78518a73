// One companion per scene (InstanceLock in platform_posix.cpp and platform_win32.cpp): which
// instance gives way at once, in process.
#include "app/InstanceName.h"
#include "platform/Platform.h"

#include "PollTestSupport.h"

#include <gtest/gtest.h>

#include <memory>

using namespace pollcompanion;
using platform::InstanceLock;
using platform::LockState;

namespace {

constexpr std::uint32_t kHost = 4242;
constexpr std::uint32_t kOtherHost = 4343;

struct LockCase {
    const char* name;
    std::uint32_t startingFor; // the host another instance has announced itself for; 0: none
    LockState expected;
};

void PrintTo(const LockCase& c, std::ostream* os) { *os << c.name; }

class CompanionInstanceLockTest : public testing::Test {
protected:
    ~CompanionInstanceLockTest() override { RemoveInstanceLockFile(scene); }
    std::string scene = UniqueScene("lock");
};

class CompanionInstanceLock : public CompanionInstanceLockTest, public testing::WithParamInterface<LockCase> {};

// The instance that started first may not have taken the scene's lock yet: it has announced
// the host it serves already, so a second one for that host leaves at once instead of waiting
// for a holder that seems to serve someone else.
TEST_P(CompanionInstanceLock, AnInstanceStartingForTheSameHostIsSeenBeforeItHoldsTheLock) {
    const LockCase& c = GetParam();
    std::unique_ptr<HeldHostMarker> starting;
    if (c.startingFor != 0) {
        starting = std::make_unique<HeldHostMarker>(scene, c.startingFor);
        ASSERT_TRUE(starting->Held());
    }
    InstanceLock lock;
    std::string error;
    EXPECT_EQ(lock.Acquire(InstanceName(scene), kHost, error), c.expected) << error;
}

INSTANTIATE_TEST_SUITE_P(Table, CompanionInstanceLock,
                         testing::Values(LockCase{"NoOtherInstance", 0, LockState::Acquired},
                                         LockCase{"StartingForTheSameHost", kHost, LockState::AlreadyRunning},
                                         LockCase{"StartingForAnotherHost", kOtherHost, LockState::Acquired}),
                         [](const testing::TestParamInfo<LockCase>& info) { return std::string(info.param.name); });

TEST_F(CompanionInstanceLockTest, TheHolderIsSeenAtOnceAndLetsGoWhenItEnds) {
    const std::string name = InstanceName(scene);
    std::string error;
    auto first = std::make_unique<InstanceLock>();
    ASSERT_EQ(first->Acquire(name, kHost, error), LockState::Acquired) << error;
    {
        InstanceLock second;
        EXPECT_EQ(second.Acquire(name, kHost, error), LockState::AlreadyRunning);
    }
    first.reset();
    InstanceLock third;
    EXPECT_EQ(third.Acquire(name, kHost, error), LockState::Acquired) << error;
}

} // namespace
