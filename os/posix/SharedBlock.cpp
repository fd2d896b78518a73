// POSIX shared blocks: named POSIX shared memory ("/" + name in UTF-8), created full size and zeroed;
// no access control beyond the user's own, and no protection against another party shrinking a block.
#include "os/Os.h"

#include <cerrno>
#include <cstdint>
#include <cwchar>
#include <string>

#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

namespace os {
namespace {

// Host text is UTF-32 here; the kernel takes bytes. Refuses what no UTF-8 name can carry.
bool BlockNameToUtf8(const wchar_t* name, std::size_t length, std::string& out) {
    out = "/";
    for (std::size_t i = 0; i < length; ++i) {
        const auto c = static_cast<std::uint32_t>(name[i]);
        if (c == 0 || c > 0x10FFFF || (c >= 0xD800 && c <= 0xDFFF)) {
            return false;
        } else if (c < 0x80) {
            out += static_cast<char>(c);
        } else if (c < 0x800) {
            out += static_cast<char>(0xC0 | (c >> 6));
            out += static_cast<char>(0x80 | (c & 0x3F));
        } else if (c < 0x10000) {
            out += static_cast<char>(0xE0 | (c >> 12));
            out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
            out += static_cast<char>(0x80 | (c & 0x3F));
        } else {
            out += static_cast<char>(0xF0 | (c >> 18));
            out += static_cast<char>(0x80 | ((c >> 12) & 0x3F));
            out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
            out += static_cast<char>(0x80 | (c & 0x3F));
        }
    }
    return true;
}

// fd 0 is a valid descriptor, and an empty handle is 0: keep them apart.
BlockHandle HandleOf(int fd) { return BlockHandle{static_cast<std::intptr_t>(fd) + 1}; }
int FdOf(BlockHandle block) { return static_cast<int>(block.value - 1); }

BlockResult Failure(int error) {
    BlockResult result;
    result.error = static_cast<std::uint32_t>(error);
    return result;
}

// An embedded NUL or a lone surrogate is refused: the kernel would see another name.
BlockResult OpenOrCreate(const wchar_t* name, std::size_t length, std::size_t size) {
    std::string path;
    if (!BlockNameToUtf8(name, length, path))
        return Failure(EINVAL);
    if (size == 0 || size > static_cast<std::uint64_t>(INT64_MAX))
        return Failure(EINVAL);

    // Only the creator sizes the block, so a block that exists keeps the size its creator gave it
    // (as a Windows section does); a reader finds out when it maps.
    for (int attempt = 0; attempt < 8; ++attempt) {
        int fd = shm_open(path.c_str(), O_RDWR | O_CREAT | O_EXCL, 0600);
        if (fd >= 0) {
            int rc;
            do {
                rc = ftruncate(fd, static_cast<off_t>(size));
            } while (rc != 0 && errno == EINTR);
            if (rc != 0) {
                const int error = errno;
                shm_unlink(path.c_str());
                close(fd);
                return Failure(error);
            }
            return BlockResult{HandleOf(fd), 0};
        }
        if (errno != EEXIST)
            return Failure(errno);
        fd = shm_open(path.c_str(), O_RDWR, 0);
        if (fd >= 0)
            return BlockResult{HandleOf(fd), 0};
        if (errno != ENOENT)
            return Failure(errno);
        // Removed between the two calls: try to create it again.
    }
    return Failure(EAGAIN);
}

} // namespace

BlockResult OpenOrCreateBlock(const wchar_t* name, std::size_t size) {
    if (name == nullptr)
        return Failure(EINVAL);
    return OpenOrCreate(name, std::wcslen(name), size);
}

BlockResult OpenOrCreateBlock(const std::wstring& name, std::size_t size) {
    return OpenOrCreate(name.data(), name.size(), size);
}

void* MapBlock(BlockHandle block, std::size_t size) {
    if (!block || size == 0)
        return nullptr;
    const int fd = FdOf(block);
    struct stat info {};
    if (fstat(fd, &info) != 0)
        return nullptr;
    // Mapping past the end of the object would succeed here and fault on first touch.
    if (info.st_size < 0 || static_cast<std::uint64_t>(info.st_size) < size)
        return nullptr;
    void* view = mmap(nullptr, size, PROT_READ | PROT_WRITE, MAP_SHARED, fd, 0);
    return view == MAP_FAILED ? nullptr : view;
}

void UnmapBlock(void* view, std::size_t size) {
    if (view != nullptr)
        munmap(view, size);
}

void CloseBlock(BlockHandle block) {
    if (block)
        close(FdOf(block));
}

void RemoveBlock(const std::wstring& name) {
    std::string path;
    if (BlockNameToUtf8(name.data(), name.size(), path))
        shm_unlink(path.c_str());
}

} // namespace os
