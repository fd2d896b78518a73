/*
 * Real-time clock: steady_clock seconds as a double, waiting by sleeping through the remaining
 * gap.
 */
#include "apps/ombrel-host/FrameClock.h"

#include <chrono>
#include <thread>

namespace ombrelhost {

double SteadyFrameClock::Now() {
    using namespace std::chrono;
    return duration<double>(steady_clock::now().time_since_epoch()).count();
}

void SteadyFrameClock::WaitUntil(double time) {
    // Re-checks Now() after each sleep, so it returns only once time is reached; each pass sleeps
    // just what is left.
    for (double now = Now(); now < time; now = Now()) {
        std::this_thread::sleep_for(std::chrono::duration<double>(time - now));
    }
}

} // namespace ombrelhost
