// Linux: append files with fdatasync, atomic replace with rename and a synced folder, flock;
// nothing of Windows.
#include "platform/DurableFile.h"

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

namespace pollcompanion::platform {

namespace {

// errno is read when this is called, so it must come before any other call that could change it,
// such as close.
std::string SystemError(const char* what) {
    return std::string(what) + ": " + std::strerror(errno);
}

// A write may take fewer bytes than asked, so the loop goes on until all are written. An
// interrupted write is retried; any other failure returns false and leaves errno for SystemError.
// Empty input writes nothing and succeeds.
bool WriteAll(int fd, std::string_view bytes) {
    while (!bytes.empty()) {
        const ssize_t written = ::write(fd, bytes.data(), bytes.size());
        if (written < 0) {
            if (errno == EINTR) {
                continue;
            }
            return false;
        }
        bytes.remove_prefix(static_cast<std::size_t>(written));
    }
    return true;
}

// A rename is on the disk only once the folder that holds the name is.
void SyncFolder(const std::filesystem::path& folder) {
    // An empty parent means a bare file name, so the current folder is synced. A folder that
    // cannot be opened, or an fsync that fails, is skipped without an error.
    const int fd = ::open(folder.empty() ? "." : folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd >= 0) {
        ::fsync(fd);
        ::close(fd);
    }
}

} // namespace

AppendFile::~AppendFile() { Close(); }

bool AppendFile::Open(const std::filesystem::path& path, std::string& error) {
    // Any file already open is closed first, so reopening the same object switches files. path_ is
    // set even when the open fails, so the fault hook still sees the path.
    Close();
    path_ = path;
    // With O_APPEND every write lands at the end. Mode 0600 applies only when the file is created
    // here.
    const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0600);
    if (fd < 0) {
        error = SystemError("cannot open for appending");
        return false;
    }
    handle_ = fd;
    // Syncing the folder keeps the name of a newly created file across a crash.
    SyncFolder(path.parent_path());
    return true;
}

void AppendFile::Close() {
    // -1 marks no open file, so Close may be called any number of times.
    if (handle_ != -1) {
        ::close(static_cast<int>(handle_));
        handle_ = -1;
    }
}

bool AppendFile::Append(std::string_view bytes, std::string& error) {
    // The fault hook is asked before the handle is checked, so an injected fault wins even on a
    // closed file.
    if (FileFaultInjected(FileStep::Append, path_, error)) {
        return false;
    }
    if (handle_ == -1 || !WriteAll(static_cast<int>(handle_), bytes)) {
        error = handle_ == -1 ? "the file is not open" : SystemError("cannot write");
        return false;
    }
    return true;
}

bool AppendFile::Sync(std::string& error) {
    if (FileFaultInjected(FileStep::Sync, path_, error)) {
        return false;
    }
    // fdatasync flushes the data and the metadata needed to read it back, such as the size, but
    // not the times.
    if (handle_ == -1 || ::fdatasync(static_cast<int>(handle_)) != 0) {
        error = handle_ == -1 ? "the file is not open" : SystemError("cannot sync");
        return false;
    }
    return true;
}

// No fault hook of its own; an injected Sync fault fails the call after the file has already been
// cut.
bool AppendFile::Truncate(std::uint64_t size, std::string& error) {
    if (handle_ == -1 || ::ftruncate(static_cast<int>(handle_), static_cast<off_t>(size)) != 0) {
        error = handle_ == -1 ? "the file is not open" : SystemError("cannot truncate");
        return false;
    }
    return Sync(error);
}

bool AppendPrivately(const std::filesystem::path& path, std::string_view text) {
    std::string ignored;
    if (FileFaultInjected(FileStep::Append, path, ignored)) {
        return false;
    }
    // Failures are only reported as false; their reason is dropped.
    const int fd = ::open(path.c_str(), O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0600);
    if (fd < 0) {
        return false;
    }
    // A file made before (or by someone's umask) is closed to others before anything more goes in.
    const bool written = ::fchmod(fd, 0600) == 0 && WriteAll(fd, text);
    ::close(fd);
    return written;
}

bool IsPrivate(const std::filesystem::path& path) {
    struct stat status {};
    // Private means no group or other permission bits and owned by the current real user. A file
    // that cannot be stat'ed is not private.
    return ::stat(path.c_str(), &status) == 0 && (status.st_mode & 0077) == 0 && status.st_uid == ::getuid();
}

bool ReplaceFileAtomically(const std::filesystem::path& path, std::string_view bytes, std::string& error,
                           Survives survives, Readers /*readers: every replaced file is made 0600 here*/) {
    if (FileFaultInjected(FileStep::Replace, path, error)) {
        return false;
    }
    std::filesystem::path temporary = path;
    // A per-process name in the same folder, e.g. "state.tmp1234", keeps two processes from
    // sharing a temporary and keeps the rename on one file system.
    temporary += ".tmp" + std::to_string(::getpid());
    const int fd = ::open(temporary.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
    if (fd < 0) {
        error = SystemError("cannot create the temporary file");
        return false;
    }
    // Without PowerLoss, neither the data nor the folder is synced; readers still see the old or
    // the new content whole.
    const bool toDisk = survives == Survives::PowerLoss;
    const bool written = WriteAll(fd, bytes) && (!toDisk || ::fdatasync(fd) == 0);
    // The message is taken before close so it holds errno from write or fdatasync.
    const std::string writeError = written ? "" : SystemError("cannot write the temporary file");
    ::close(fd);
    if (!written || ::rename(temporary.c_str(), path.c_str()) != 0) {
        error = written ? SystemError("cannot replace the file") : writeError;
        ::unlink(temporary.c_str());
        return false;
    }
    if (toDisk) {
        SyncFolder(path.parent_path());
    }
    return true;
}

bool MoveAside(const std::filesystem::path& path, const std::string& suffix, std::string& error) {
    std::filesystem::path target = path;
    target += suffix;
    // An existing file at the target name is replaced, e.g. "log" with ".bad" overwrites
    // "log.bad".
    if (::rename(path.c_str(), target.c_str()) != 0) {
        error = SystemError("cannot move the file aside");
        return false;
    }
    SyncFolder(path.parent_path());
    return true;
}

FileLock::~FileLock() { Release(); }

bool FileLock::TryLock(const std::filesystem::path& path, std::string& error) {
    // Already holding a lock returns true without looking at path.
    if (handle_ != -1) {
        return true;
    }
    // Cleared so a caller can tell busy (false, empty error) from failure (false, a message).
    error.clear();
    const int fd = ::open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
    if (fd < 0) {
        error = SystemError("cannot open the lock file");
        return false;
    }
    if (::flock(fd, LOCK_EX | LOCK_NB) != 0) {
        // EWOULDBLOCK means another open file holds the lock; that is not an error.
        if (errno != EWOULDBLOCK) {
            error = SystemError("cannot lock");
        }
        ::close(fd);
        return false;
    }
    // The descriptor is kept open, since the flock lasts only as long as it.
    handle_ = fd;
    return true;
}

void FileLock::Release() {
    if (handle_ != -1) {
        ::close(static_cast<int>(handle_)); // closing lets the flock go
        handle_ = -1;
    }
}

std::uint32_t ProcessId() { return static_cast<std::uint32_t>(::getpid()); }

} // namespace pollcompanion::platform
