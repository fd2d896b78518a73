// Win32 shared blocks: named file mappings backed by the paging file, passed straight through;
// names live as long as a handle does, so there is nothing to remove.
#include "os/Os.h"

#include <windows.h>

namespace os {

BlockResult OpenOrCreateBlock(const std::wstring& name, std::size_t size) {
    // The system would stop at an embedded NUL and open another block.
    if (name.find(L'\0') != std::wstring::npos) {
        BlockResult refused;
        refused.error = ERROR_INVALID_NAME;
        return refused;
    }
    return OpenOrCreateBlock(name.c_str(), size);
}

BlockResult OpenOrCreateBlock(const wchar_t* name, std::size_t size) {
    const auto wide = static_cast<unsigned long long>(size);
    HANDLE mapping = CreateFileMappingW(INVALID_HANDLE_VALUE, nullptr, PAGE_READWRITE, static_cast<DWORD>(wide >> 32),
                                        static_cast<DWORD>(wide & 0xFFFFFFFFu), name);
    BlockResult result;
    if (mapping == nullptr) {
        result.error = GetLastError();
        return result;
    }
    result.handle.value = reinterpret_cast<std::intptr_t>(mapping);
    return result;
}

void* MapBlock(BlockHandle block, std::size_t size) {
    if (!block)
        return nullptr;
    return MapViewOfFile(reinterpret_cast<HANDLE>(block.value), FILE_MAP_ALL_ACCESS, 0, 0, size);
}

void UnmapBlock(void* view, std::size_t) {
    if (view != nullptr)
        UnmapViewOfFile(view);
}

void CloseBlock(BlockHandle block) {
    if (block)
        CloseHandle(reinterpret_cast<HANDLE>(block.value));
}

void RemoveBlock(const std::wstring&) {}

} // namespace os
