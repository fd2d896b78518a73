// Linux: the file mapped with mmap (a file unlinked meanwhile stays readable); nothing of Windows.
#include "platform/MappedFile.h"

#include <sys/mman.h>
#include <sys/stat.h>
#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

namespace pollcompanion::platform {

MappedFile::~MappedFile() {
    if (data_ != nullptr) {
        ::munmap(const_cast<char*>(data_), size_);
    }
}

// The descriptor is needed only to size and map the file; the mapping outlives it.
bool MappedFile::Open(const std::filesystem::path& path, std::string& error) {
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) {
        error = std::strerror(errno);
        return false;
    }
    struct stat status {};
    // A zero-length file is refused because mmap cannot map zero bytes.
    if (::fstat(fd, &status) != 0 || status.st_size <= 0) {
        error = status.st_size == 0 ? "the file is empty" : std::strerror(errno);
        ::close(fd);
        return false;
    }
    // MAP_PRIVATE with PROT_READ gives a read-only view; later changes to the file by others are
    // not promised to show.
    void* view = ::mmap(nullptr, static_cast<std::size_t>(status.st_size), PROT_READ, MAP_PRIVATE, fd, 0);
    ::close(fd); // the mapping keeps the file
    if (view == MAP_FAILED) {
        error = std::strerror(errno);
        return false;
    }
    // Set only on success, so the destructor unmaps only a real mapping.
    data_ = static_cast<const char*>(view);
    size_ = static_cast<std::size_t>(status.st_size);
    return true;
}

} // namespace pollcompanion::platform
