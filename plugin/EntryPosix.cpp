// The Linux entry point: at load time keeps the module's base address (its ELF header, as
// dladdr reports it in dli_fbase) as the instance handle. Provides no unload notification.
#include "plugin/Plugin.h"

// Defined by the linker in every module: the first byte of this module's mapped ELF header.
extern "C" const char __ehdr_start[] __attribute__((visibility("hidden")));

namespace {

__attribute__((constructor)) void StoreModuleInstance() {
    moduleInstance = const_cast<char*>(__ehdr_start);
}

} // namespace
