#pragma once
// Milliseconds since the first reading, from the OS layer's 32-bit tick count, so tests drive
// time with os::SetTestTickCount and the count's wrap after 49.7 days does not matter.
#include <cstdint>
#include "os/TestHooks.h"

namespace pollcompanion {

class TickClock {
public:
    // 0 at the first call; afterwards the time passed, never going back.
    std::uint64_t NowMs();

private:
    bool started_ = false;
    std::uint32_t last_ = 0;
    std::uint64_t total_ = 0;
};

} // namespace pollcompanion
