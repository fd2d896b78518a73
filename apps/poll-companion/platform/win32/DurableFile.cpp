// Windows: append files with FlushFileBuffers, atomic replace with MoveFileExW and write-through,
// LockFileEx; nothing of POSIX.
#include "platform/DurableFile.h"

#include <windows.h>

namespace pollcompanion::platform {

namespace {

std::string SystemError(const char* what) {
    return std::string(what) + ": Windows error " + std::to_string(GetLastError());
}

HANDLE AsHandle(std::intptr_t value) { return reinterpret_cast<HANDLE>(value); }

bool WriteAll(HANDLE file, std::string_view bytes) {
    while (!bytes.empty()) {
        const DWORD chunk = static_cast<DWORD>(bytes.size() > 0x40000000u ? 0x40000000u : bytes.size());
        DWORD written = 0;
        if (!WriteFile(file, bytes.data(), chunk, &written, nullptr)) {
            return false;
        }
        bytes.remove_prefix(written);
    }
    return true;
}

} // namespace

AppendFile::~AppendFile() { Close(); }

bool AppendFile::Open(const std::filesystem::path& path, std::string& error) {
    Close();
    // FILE_APPEND_DATA alone: every write lands at the end, as O_APPEND does.
    HANDLE file = CreateFileW(path.c_str(), FILE_APPEND_DATA | FILE_WRITE_ATTRIBUTES | SYNCHRONIZE | GENERIC_WRITE,
                              FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr, OPEN_ALWAYS,
                              FILE_ATTRIBUTE_NORMAL, nullptr);
    if (file == INVALID_HANDLE_VALUE) {
        error = SystemError("cannot open for appending");
        return false;
    }
    handle_ = reinterpret_cast<std::intptr_t>(file);
    return true;
}

void AppendFile::Close() {
    if (handle_ != -1) {
        CloseHandle(AsHandle(handle_));
        handle_ = -1;
    }
}

bool AppendFile::Append(std::string_view bytes, std::string& error) {
    if (handle_ == -1) {
        error = "the file is not open";
        return false;
    }
    LARGE_INTEGER end{};
    if (!SetFilePointerEx(AsHandle(handle_), end, nullptr, FILE_END) || !WriteAll(AsHandle(handle_), bytes)) {
        error = SystemError("cannot write");
        return false;
    }
    return true;
}

bool AppendFile::Sync(std::string& error) {
    if (handle_ == -1 || !FlushFileBuffers(AsHandle(handle_))) {
        error = handle_ == -1 ? "the file is not open" : SystemError("cannot flush");
        return false;
    }
    return true;
}

bool AppendFile::Truncate(std::uint64_t size, std::string& error) {
    LARGE_INTEGER at{};
    at.QuadPart = static_cast<LONGLONG>(size);
    if (handle_ == -1 || !SetFilePointerEx(AsHandle(handle_), at, nullptr, FILE_BEGIN) ||
        !SetEndOfFile(AsHandle(handle_))) {
        error = handle_ == -1 ? "the file is not open" : SystemError("cannot truncate");
        return false;
    }
    return Sync(error);
}

bool ReplaceFileAtomically(const std::filesystem::path& path, std::string_view bytes, std::string& error,
                           Survives survives) {
    std::filesystem::path temporary = path;
    temporary += L".tmp" + std::to_wstring(GetCurrentProcessId());
    HANDLE file = CreateFileW(temporary.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (file == INVALID_HANDLE_VALUE) {
        error = SystemError("cannot create the temporary file");
        return false;
    }
    const bool toDisk = survives == Survives::PowerLoss;
    const bool written = WriteAll(file, bytes) && (!toDisk || FlushFileBuffers(file));
    const std::string writeError = written ? "" : SystemError("cannot write the temporary file");
    CloseHandle(file);
    if (!written || !MoveFileExW(temporary.c_str(), path.c_str(),
                                 MOVEFILE_REPLACE_EXISTING | (toDisk ? MOVEFILE_WRITE_THROUGH : 0))) {
        error = written ? SystemError("cannot replace the file") : writeError;
        DeleteFileW(temporary.c_str());
        return false;
    }
    return true;
}

bool MoveAside(const std::filesystem::path& path, const std::string& suffix, std::string& error) {
    std::filesystem::path target = path;
    target += suffix;
    if (!MoveFileExW(path.c_str(), target.c_str(), MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH)) {
        error = SystemError("cannot move the file aside");
        return false;
    }
    return true;
}

FileLock::~FileLock() { Release(); }

bool FileLock::TryLock(const std::filesystem::path& path, std::string& error) {
    if (handle_ != -1) {
        return true;
    }
    error.clear();
    HANDLE file = CreateFileW(path.c_str(), GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                              nullptr, OPEN_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (file == INVALID_HANDLE_VALUE) {
        error = SystemError("cannot open the lock file");
        return false;
    }
    OVERLAPPED at{};
    if (!LockFileEx(file, LOCKFILE_EXCLUSIVE_LOCK | LOCKFILE_FAIL_IMMEDIATELY, 0, 1, 0, &at)) {
        const DWORD code = GetLastError();
        if (code != ERROR_LOCK_VIOLATION && code != ERROR_IO_PENDING) {
            error = "cannot lock: Windows error " + std::to_string(code);
        }
        CloseHandle(file);
        return false;
    }
    handle_ = reinterpret_cast<std::intptr_t>(file);
    return true;
}

void FileLock::Release() {
    if (handle_ != -1) {
        CloseHandle(AsHandle(handle_)); // closing lets the lock go
        handle_ = -1;
    }
}

std::uint32_t ProcessId() { return static_cast<std::uint32_t>(GetCurrentProcessId()); }

} // namespace pollcompanion::platform
