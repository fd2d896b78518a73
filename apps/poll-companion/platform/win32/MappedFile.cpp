// Windows: the file mapped through a section, opened to share reading, writing and deleting; nothing of POSIX.
#include "platform/MappedFile.h"

#include <windows.h>

namespace pollcompanion::platform {

MappedFile::~MappedFile() {
    if (data_ != nullptr) {
        UnmapViewOfFile(data_);
    }
    if (mapping_ != 0) {
        CloseHandle(reinterpret_cast<HANDLE>(mapping_));
    }
}

bool MappedFile::Open(const std::filesystem::path& path, std::string& error) {
    HANDLE file = CreateFileW(path.c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                              OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (file == INVALID_HANDLE_VALUE) {
        error = "Windows error " + std::to_string(GetLastError());
        return false;
    }
    LARGE_INTEGER size{};
    if (!GetFileSizeEx(file, &size) || size.QuadPart <= 0) {
        error = size.QuadPart == 0 ? "the file is empty" : "Windows error " + std::to_string(GetLastError());
        CloseHandle(file);
        return false;
    }
    HANDLE mapping = CreateFileMappingW(file, nullptr, PAGE_READONLY, 0, 0, nullptr);
    CloseHandle(file); // the section keeps the file
    if (mapping == nullptr) {
        error = "Windows error " + std::to_string(GetLastError());
        return false;
    }
    const void* view = MapViewOfFile(mapping, FILE_MAP_READ, 0, 0, 0);
    if (view == nullptr) {
        error = "Windows error " + std::to_string(GetLastError());
        CloseHandle(mapping);
        return false;
    }
    mapping_ = reinterpret_cast<std::intptr_t>(mapping);
    data_ = static_cast<const char*>(view);
    size_ = static_cast<std::size_t>(size.QuadPart);
    return true;
}

} // namespace pollcompanion::platform
