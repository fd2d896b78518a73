// The Windows entry point's rule, checked on every platform: it is plain code.
#include "plugin/Plugin.h"

#include <gtest/gtest.h>

// Declared with plain C types so the entry point can be called directly on every platform.
extern "C" int DllMain(void* instance, unsigned long reason, void* reserved);

namespace {

struct Notification {
    unsigned long reason;
    bool stores;
};

class EntryPointTest : public ::testing::TestWithParam<Notification> {};

// moduleInstance starts at a sentinel, so a reason that leaves it alone can be told from one that
// stores the new instance. It is cleared afterwards so no later test sees this stack address.
// Reason 4 covers an unknown notification.
TEST_P(EntryPointTest, OnlyProcessAttachStoresTheInstanceAndEveryNotificationReturnsTrue) {
    int here = 0;
    int there = 0;
    moduleInstance = &here;
    EXPECT_EQ(DllMain(&there, GetParam().reason, nullptr), 1);
    EXPECT_EQ(moduleInstance, GetParam().stores ? static_cast<void*>(&there) : static_cast<void*>(&here));
    moduleInstance = nullptr;
}

// DLL_PROCESS_DETACH 0, DLL_PROCESS_ATTACH 1, DLL_THREAD_ATTACH 2, DLL_THREAD_DETACH 3.
INSTANTIATE_TEST_SUITE_P(Reasons, EntryPointTest,
                         ::testing::Values(Notification{0, false}, Notification{1, true}, Notification{2, false},
                                           Notification{3, false}, Notification{4, false}));

} // namespace
