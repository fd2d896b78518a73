// POSIX shared blocks: named POSIX shared memory ("/" + name in UTF-8), created full size and zeroed,
// with the lifetime of a Windows section: every user holds a shared flock on the block, and the
// last one to close it removes the name; a block that nobody holds any more (its users were
// killed) is taken as gone and starts afresh. No access control beyond the user's own, and no
// protection against another party shrinking a block.
#include "os/Os.h"
#include "os/Utf8.h"

#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <cwchar>
#include <climits>

#include <fcntl.h>
#include <sys/file.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

namespace os {
namespace {

// "/" + the name in UTF-8, NUL-ended, in a buffer of the caller's: no heap on the plugin's path.
// Gives 0, EINVAL for what no UTF-8 name can carry (a NUL, a surrogate, a value beyond Unicode:
// the kernel would see another name), or ENAMETOOLONG past what the system takes.
constexpr std::size_t kPathRoom = NAME_MAX + 2;

int BlockPath(const wchar_t* name, std::size_t length, char (&path)[kPathRoom]) {
    std::size_t used = 0;
    path[used++] = '/';
    for (std::size_t i = 0; i < length;) {
        char32_t c;
        i += utf8::DecodeWide(name + i, length - i, c);
        if (c == 0 || !utf8::IsScalar(c))
            return EINVAL;
        char bytes[utf8::kMaxBytes];
        const std::size_t count = utf8::Encode(c, bytes);
        if (used + count >= kPathRoom)
            return ENAMETOOLONG;
        std::memcpy(path + used, bytes, count);
        used += count;
    }
    path[used] = '\0';
    return 0;
}

// fd 0 is a valid descriptor, and an empty handle is 0: keep them apart.
BlockHandle HandleOf(int fd) { return BlockHandle{static_cast<std::intptr_t>(fd) + 1}; }
int FdOf(BlockHandle block) { return static_cast<int>(block.value - 1); }

BlockResult Failure(int error) {
    BlockResult result;
    result.error = static_cast<std::uint32_t>(error);
    return result;
}

int Flock(int fd, int operation) {
    int rc;
    do {
        rc = flock(fd, operation);
    } while (rc != 0 && errno == EINTR);
    return rc;
}

int Truncate(int fd, std::size_t size) {
    int rc;
    do {
        rc = ftruncate(fd, static_cast<off_t>(size));
    } while (rc != 0 && errno == EINTR);
    return rc;
}

// Joins the users of an open block: a shared lock, taken once the block is known to be alive. A
// block its last user removed meanwhile (no link left) is given up, and false asks to try again.
// One that nobody holds is, as on Windows, a block that no longer exists: it starts afresh, zeroed,
// at the size asked for.
bool Join(int fd, std::size_t size, bool created) {
    if (!created && Flock(fd, LOCK_EX | LOCK_NB) == 0) {
        struct stat info {};
        if (fstat(fd, &info) != 0 || info.st_nlink == 0)
            return false;
        if (Truncate(fd, 0) != 0 || Truncate(fd, size) != 0)
            return false;
    }
    if (Flock(fd, LOCK_SH) != 0)
        return false;
    struct stat info {};
    return fstat(fd, &info) == 0 && info.st_nlink > 0;
}

BlockResult OpenOrCreate(const wchar_t* name, std::size_t length, std::size_t size) {
    char path[kPathRoom];
    if (const int error = BlockPath(name, length, path))
        return Failure(error);
    if (size == 0 || size > static_cast<std::uint64_t>(INT64_MAX))
        return Failure(EINVAL);

    // Only the creator sizes the block, so a block that exists keeps the size its creator gave it
    // (as a Windows section does); a reader finds out when it maps.
    for (int attempt = 0; attempt < 8; ++attempt) {
        int fd = shm_open(path, O_RDWR | O_CREAT | O_EXCL, 0600);
        if (fd >= 0) {
            if (Truncate(fd, size) != 0) {
                const int error = errno;
                shm_unlink(path);
                close(fd);
                return Failure(error);
            }
            if (Join(fd, size, true))
                return BlockResult{HandleOf(fd), 0};
            close(fd);
            continue;
        }
        if (errno != EEXIST)
            return Failure(errno);
        fd = shm_open(path, O_RDWR, 0);
        if (fd >= 0) {
            if (Join(fd, size, false))
                return BlockResult{HandleOf(fd), 0};
            close(fd);
            continue;
        }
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
    if (!block)
        return;
    const int fd = FdOf(block);
    // The last user takes the name with it, as Windows does with a section. It is the last when it
    // alone holds the block; the name is removed only if it still names this very block.
    if (Flock(fd, LOCK_EX | LOCK_NB) == 0) {
        char link[64];
        std::snprintf(link, sizeof link, "/proc/self/fd/%d", fd);
        char target[512];
        const ssize_t n = readlink(link, target, sizeof target - 1);
        constexpr char kShm[] = "/dev/shm/";
        if (n > static_cast<ssize_t>(sizeof kShm - 1)) {
            target[n] = '\0';
            struct stat mine {};
            struct stat named {};
            if (std::strncmp(target, kShm, sizeof kShm - 1) == 0 && fstat(fd, &mine) == 0 && mine.st_nlink > 0 &&
                stat(target, &named) == 0 && named.st_ino == mine.st_ino && named.st_dev == mine.st_dev)
                shm_unlink(target + sizeof kShm - 2); // "/" + the name
        }
    }
    close(fd);
}

void RemoveBlock(const std::wstring& name) {
    char path[kPathRoom];
    if (BlockPath(name.data(), name.size(), path) == 0)
        shm_unlink(path);
}

} // namespace os
