// Windows: the process's handle count, and whether a named block still has a holder.
#include "SystemProbe.h"

#include "companion/SharedBitmapImage.h"
#include "os/Os.h"

#include <windows.h>

std::optional<std::size_t> OpenHandleCount() {
    DWORD count = 0;
    if (!GetProcessHandleCount(GetCurrentProcess(), &count) || count == 0) {
        return std::nullopt;
    }
    return static_cast<std::size_t>(count);
}

std::optional<bool> FullBlockExists(const std::wstring& name) {
    // Opening finds the old block if anyone holds it; otherwise a new one of one page is made,
    // and 8 MiB of that cannot be mapped.
    const os::BlockResult opened = os::OpenOrCreateBlock(name, 4096);
    if (!opened.handle) {
        return std::nullopt;
    }
    void* view = os::MapBlock(opened.handle, kSharedBlockSize);
    if (view != nullptr) {
        os::UnmapBlock(view, kSharedBlockSize);
    }
    os::CloseBlock(opened.handle);
    return view != nullptr;
}
