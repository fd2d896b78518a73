// The Windows entry point: keeps the instance handle the loader passes at process attach.
// Declared with plain types so that no system header is needed; the loader finds it by name.
#include "plugin/Plugin.h"

namespace {
constexpr unsigned long kProcessAttach = 1; // DLL_PROCESS_ATTACH
}

extern "C" int DllMain(void* instance, unsigned long reason, void* reserved) {
    (void)reserved;
    if (reason == kProcessAttach) {
        moduleInstance = instance;
    }
    return 1; // TRUE, whatever the notification
}
