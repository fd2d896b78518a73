// The globals a host sets before it loads a plugin, and the colour control's record of its callers.
#include "hostkit/HostKit.h"

#include <atomic>

APIInterface* API = nullptr;
Alloc* MainAllocator = nullptr;
GraphicsSystem* GS = nullptr;

namespace {
std::atomic<int> colorControlInits{0};
std::atomic<void*> colorControlInstance{nullptr};
} // namespace

void InitColorControl(void* moduleInstance) {
    colorControlInstance = moduleInstance;
    ++colorControlInits;
}

namespace hostkit {

int ColorControlInitCount() { return colorControlInits; }

void* ColorControlInstance() { return colorControlInstance; }

} // namespace hostkit
