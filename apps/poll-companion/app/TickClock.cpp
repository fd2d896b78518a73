#include "app/TickClock.h"

#include "os/Os.h"

namespace pollcompanion {

std::uint64_t TickClock::NowMs() {
    const std::uint32_t now = os::TickCount();
    if (!started_) {
        started_ = true;
        last_ = now;
        return 0;
    }
    // Unsigned difference: correct across the wrap of the 32-bit count.
    total_ += static_cast<std::uint32_t>(now - last_);
    last_ = now;
    return total_;
}

} // namespace pollcompanion
