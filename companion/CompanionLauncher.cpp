#include "companion/CompanionLauncher.h"

#include "companion/FrameChannel.h"
#include "os/Os.h"

#include <cstdio>
#include <cstring>

namespace {

// Tick count of the last launch attempt, shared by every source of the module.
std::uint32_t lastLaunchTick = 0;
// The module's very first attempt always runs, whatever the tick count happens to be.
bool launchAttempted = false;

constexpr std::uint32_t kLaunchInterval = 100;

} // namespace

void LaunchCompanion(const String& sceneGuid) {
    const std::uint32_t now = os::TickCount();
    // Unsigned difference: right across the 49.7-day wrap of the tick count too.
    if (launchAttempted && static_cast<std::uint32_t>(now - lastLaunchTick) <= kLaunchInterval) {
        return;
    }
    // Taken before the launch, so a failed attempt opens a new window as well.
    launchAttempted = true;
    lastLaunchTick = now;

    char* sceneText = sceneGuid.CreateUTF8String();
    if (sceneText == nullptr) {
        // No memory for the UTF-8 copy: a companion without its scene text would publish nowhere.
        return;
    }
    // Built in full whatever the scene text's length: a stored key may hold any text. The scratch
    // comes from the host's allocator, zero-filled and returned within this call: nothing here may
    // throw through the host's callback, and a refused allocation skips this launch.
    const int processId = static_cast<int>(os::CurrentProcessId());
    const int length = framechannel::FormatCommandLine(static_cast<std::uint32_t>(processId), sceneText, nullptr, 0);
    const std::size_t bytes = length > 0 ? static_cast<std::size_t>(length) + 1 : 1u;
    char* parameters = static_cast<char*>(MainAllocator->Allocate(bytes));
    if (parameters == nullptr) {
        String::FreeUTF8String(sceneText);
        return;
    }
    std::memset(parameters, 0, bytes);
    framechannel::FormatCommandLine(static_cast<std::uint32_t>(processId), sceneText, parameters, bytes);
    String::FreeUTF8String(sceneText);

    const os::LaunchResult launch = os::ShellOpen(kCompanionPath, parameters);
    MainAllocator->Free(parameters);

    if (launch.result <= 32) {
        Log(L"return value:%d\n", static_cast<int>(launch.result));
        Log(L"GetLastError: %d", static_cast<int>(launch.lastError));
    } else {
        Log(L"Successed!");
    }
}

void ResetLaunchThrottle() {
    launchAttempted = false;
    lastLaunchTick = 0;
}
