#pragma once
// A file mapped into memory, read-only; posix/MappedFile.cpp and win32/MappedFile.cpp implement it.
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <string>

namespace pollcompanion::platform {

// A file mapped read-only into memory (the fonts: mapped, not copied). Others may still rename
// or delete the file while it is mapped (Windows: opened with FILE_SHARE_DELETE), so a mapped
// font never holds up whoever cleans its folder.
class MappedFile {
public:
    MappedFile() = default;
    ~MappedFile();
    MappedFile(const MappedFile&) = delete;
    MappedFile& operator=(const MappedFile&) = delete;

    // False with the system's reason; an empty file maps to no data and is refused.
    bool Open(const std::filesystem::path& path, std::string& error);
    const char* Data() const { return data_; }
    std::size_t Size() const { return size_; }

private:
    const char* data_ = nullptr;
    std::size_t size_ = 0;
    std::intptr_t mapping_ = 0; // Windows: the section handle
};

} // namespace pollcompanion::platform
