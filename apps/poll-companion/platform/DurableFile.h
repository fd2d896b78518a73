#pragma once
// Files that survive a crash of the program and a loss of power: an append-only file whose
// writes reach the disk on Sync, whole files replaced atomically, and an exclusive lock that the
// system lets go when its holder dies. posix/DurableFile.cpp and win32/DurableFile.cpp implement it.
#include <cstdint>
#include <filesystem>
#include <functional>
#include <string>
#include <string_view>

namespace pollcompanion::platform {

// A file opened for appending; created when missing.
class AppendFile {
public:
    AppendFile() = default;
    ~AppendFile();
    AppendFile(const AppendFile&) = delete;
    AppendFile& operator=(const AppendFile&) = delete;

    // False with the system's reason in error.
    bool Open(const std::filesystem::path& path, std::string& error);
    void Close();
    bool IsOpen() const { return handle_ != -1; }

    // Writes all of bytes at the end of the file; Sync puts what was written on the disk.
    bool Append(std::string_view bytes, std::string& error);
    bool Sync(std::string& error);
    // Cuts the file to size bytes (a torn tail) and syncs.
    bool Truncate(std::uint64_t size, std::string& error);

private:
    std::intptr_t handle_ = -1;
    std::filesystem::path path_;
};

// What a replaced file must survive. A program crash needs no disk sync (the system keeps what was
// written); a loss of power does, and a sync makes every other file's sync wait on it meanwhile.
enum class Survives { PowerLoss, ProgramCrash };

// Writes bytes to a temporary file beside path (put on the disk first for PowerLoss), then
// replaces path with it in one step: a reader sees the old content or the new one, never a mix.
// Readers: Everyone keeps what the folder gives; UserAlone makes the new file readable and
// writable by this user alone (the control token).
enum class Readers { Everyone, UserAlone };
bool ReplaceFileAtomically(const std::filesystem::path& path, std::string_view bytes, std::string& error,
                           Survives survives = Survives::PowerLoss, Readers readers = Readers::Everyone);

// Appends text to a file that this user alone may read and write: created so, and an existing
// one is made so first (the log holds the control page's address with its token). False when
// the file cannot be written.
bool AppendPrivately(const std::filesystem::path& path, std::string_view text);

// Whether this user alone may read the file (no access for others, nothing inherited).
bool IsPrivate(const std::filesystem::path& path);

// Renames path to path + suffix (keeping what is there for people to look at). False when it
// could not be moved.
bool MoveAside(const std::filesystem::path& path, const std::string& suffix, std::string& error);

// An exclusive lock on a file, held until Release or destruction; the system lets it go when
// the process dies, however it dies.
class FileLock {
public:
    FileLock() = default;
    ~FileLock();
    FileLock(const FileLock&) = delete;
    FileLock& operator=(const FileLock&) = delete;

    // Takes the lock without waiting: false when another holds it or it cannot be made (error
    // then says why; empty error means it is simply held elsewhere).
    bool TryLock(const std::filesystem::path& path, std::string& error);
    void Release();
    bool Held() const { return handle_ != -1; }

private:
    std::intptr_t handle_ = -1;
};

// Tests only: the steps of these files that the hook answers true for fail with "injected
// fault", as on a full or failing disk (null: none fail). Not thread-safe; set it before use.
enum class FileStep { Append, Sync, Replace };
void SetFileFaultsForTests(std::function<bool(FileStep, const std::filesystem::path&)> hook);
// Whether a test made this step fail; error then says so.
bool FileFaultInjected(FileStep step, const std::filesystem::path& path, std::string& error);

// This process's id, for telling which companion owns a poll.
std::uint32_t ProcessId();

} // namespace pollcompanion::platform
