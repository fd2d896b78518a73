// Files by UTF-8 path: the Win32 calls (wide paths, FlushFileBuffers, MoveFileExW) on Windows,
// POSIX calls (fsync, rename) elsewhere. No locking against other writers of the same file.
// Saves go to the file a symbolic link names, so links stay links.
#include "hostkit/FileIo.h"

#include "hostkit/HostKit.h"

#include <atomic>
#include <cerrno>
#include <cstring>
#include <vector>

#if defined(_WIN32)
#include <windows.h>
#else
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#endif

namespace hostkit {
namespace {

// Shared by every TemporaryPath call, so saves in one process, even from different threads, get
// different numbers until the counter wraps.
std::atomic<unsigned> temporaryCounter{0};

#if defined(_WIN32)
std::wstring WidePath(const std::string& path) { return FromUtf8(path); }

// The file a path finally names when it is a symbolic link (or another reparse point), so a save
// replaces the file and keeps the link; any other path as it is.
std::string FinalTarget(const std::string& path) {
    const std::wstring wide = WidePath(path);
    const DWORD attributes = GetFileAttributesW(wide.c_str());
    // A path that is not a reparse point, or that cannot be queried (one that does not exist yet,
    // for example), is saved to as given.
    if (attributes == INVALID_FILE_ATTRIBUTES || !(attributes & FILE_ATTRIBUTE_REPARSE_POINT)) {
        return path;
    }
    // Access 0 with FILE_FLAG_BACKUP_SEMANTICS opens whatever the link leads to without asking for
    // read rights, and also works on folders; the broad sharing leaves other users of the file
    // undisturbed.
    HANDLE file = CreateFileW(wide.c_str(), 0, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                              OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr);
    if (file == INVALID_HANDLE_VALUE) {
        return path;
    }
    std::vector<wchar_t> buffer(MAX_PATH);
    DWORD length = GetFinalPathNameByHandleW(file, buffer.data(), static_cast<DWORD>(buffer.size()), 0);
    // When the buffer is too small, the call returns the size it needs including the terminator;
    // on success it returns the length without it. For example, a 300-character target with a
    // 260-slot buffer returns 301, and the buffer grows to 302.
    if (length >= buffer.size()) {
        buffer.resize(length + 1);
        length = GetFinalPathNameByHandleW(file, buffer.data(), static_cast<DWORD>(buffer.size()), 0);
    }
    CloseHandle(file);
    // Zero means the call failed, and a second shortfall means no result fits; either way the save
    // goes to the path as given.
    if (length == 0 || length >= buffer.size()) {
        return path;
    }
    // With flags 0 the name comes back in DOS form with its "\\?\" prefix, which the wide Win32
    // calls below accept.
    return ToUtf8(std::wstring(buffer.data(), length));
}

std::string SystemMessage(DWORD code) {
    wchar_t* buffer = nullptr;
    // With FORMAT_MESSAGE_ALLOCATE_BUFFER the system allocates the text, so the address of buffer
    // is passed in the buffer argument and the text is released with LocalFree.
    const DWORD length = FormatMessageW(FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM |
                                            FORMAT_MESSAGE_IGNORE_INSERTS,
                                        nullptr, code, 0, reinterpret_cast<wchar_t*>(&buffer), 0, nullptr);
    std::wstring text = length && buffer ? std::wstring(buffer, length) : std::wstring();
    if (buffer) {
        LocalFree(buffer);
    }
    // Trailing line breaks, spaces and full stops are trimmed so the text fits inside a sentence:
    // "Access is denied.\r\n" becomes "Access is denied".
    while (!text.empty() && (text.back() == L'\n' || text.back() == L'\r' || text.back() == L' ' ||
                             text.back() == L'.')) {
        text.pop_back();
    }
    if (text.empty()) {
        return "system error " + std::to_string(code);
    }
    return ToUtf8(text);
}
#else
std::string ErrnoMessage(int code) {
    const char* text = std::strerror(code);
    // The numbered fallback is used only when strerror gives null.
    return text ? std::string(text) : "error " + std::to_string(code);
}
#endif

std::string TemporaryPath(const std::string& path) {
#if defined(_WIN32)
    const unsigned long pid = GetCurrentProcessId();
#else
    const unsigned long pid = static_cast<unsigned long>(getpid());
#endif
    // The name sits beside the target, so the rename later stays within one folder. Example: the
    // third call in process 412 for "notes.json" gives "notes.json.tmp-412-2".
    return path + ".tmp-" + std::to_string(pid) + "-" + std::to_string(temporaryCounter.fetch_add(1));
}

#if !defined(_WIN32)
// The file a path finally names, following symbolic links (relative ones from their own folder),
// so a save replaces the file and keeps the links to it. False with code set for a loop of links.
bool FinalTarget(const std::string& path, std::string& target, int& code) {
    target = path;
    // At most 40 links are followed; a longer chain, or a cycle, ends with ELOOP below.
    for (int hops = 0; hops < 40; ++hops) {
        struct stat info {};
        // A path that cannot be examined, such as one that does not exist, is returned as reached
        // so far, and the open or rename reports the problem; a path that is not a link ends the
        // walk.
        if (lstat(target.c_str(), &info) != 0 || !S_ISLNK(info.st_mode)) {
            return true;
        }
        std::vector<char> buffer(256);
        ssize_t length = 0;
        for (;;) {
            length = readlink(target.c_str(), buffer.data(), buffer.size());
            if (length < 0) {
                code = errno;
                return false;
            }
            // readlink adds no terminator and truncates silently, so a result that fills the whole
            // buffer may be cut off; the buffer doubles until the length is strictly smaller.
            if (static_cast<std::size_t>(length) < buffer.size()) {
                break;
            }
            buffer.resize(buffer.size() * 2);
        }
        const std::string link(buffer.data(), static_cast<std::size_t>(length));
        const std::size_t slash = target.find_last_of('/');
        // An absolute target replaces the path, and a relative one is joined to the link's own
        // folder: "/data/cfg.json" linking to "real/cfg.json" becomes "/data/real/cfg.json".
        target = link[0] == '/' || slash == std::string::npos ? link : target.substr(0, slash + 1) + link;
    }
    code = ELOOP;
    return false;
}
#endif

} // namespace

std::FILE* OpenFile(const std::string& path, const char* mode) {
#if defined(_WIN32)
    std::wstring wideMode;
    // The mode is widened one char at a time, which holds for the ASCII letters an fopen mode
    // consists of.
    for (const char* c = mode; *c; ++c) {
        wideMode += static_cast<wchar_t>(*c);
    }
    return _wfopen(WidePath(path).c_str(), wideMode.c_str());
#else
    return std::fopen(path.c_str(), mode);
#endif
}

bool ReadWholeFile(const std::string& path, std::string& data, std::string& reason) {
    // On every failure path data ends up empty, never partly filled.
    data.clear();
#if defined(_WIN32)
    // FILE_SHARE_WRITE lets the file be read while another program has it open for writing. The
    // loop below reads until ReadFile reports zero bytes, which is end of file.
    HANDLE file = CreateFileW(WidePath(path).c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                              OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (file == INVALID_HANDLE_VALUE) {
        reason = SystemMessage(GetLastError());
        return false;
    }
    char buffer[65536];
    for (;;) {
        DWORD got = 0;
        if (!ReadFile(file, buffer, sizeof buffer, &got, nullptr)) {
            reason = SystemMessage(GetLastError());
            CloseHandle(file);
            data.clear();
            return false;
        }
        if (got == 0) {
            break;
        }
        data.append(buffer, got);
    }
    CloseHandle(file);
    return true;
#else
    const int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) {
        reason = ErrnoMessage(errno);
        return false;
    }
    char buffer[65536];
    for (;;) {
        const ssize_t got = read(fd, buffer, sizeof buffer);
        if (got < 0) {
            // A read interrupted by a signal is retried instead of being reported.
            if (errno == EINTR) {
                continue;
            }
            reason = ErrnoMessage(errno);
            close(fd);
            data.clear();
            return false;
        }
        if (got == 0) {
            break;
        }
        data.append(buffer, static_cast<std::size_t>(got));
    }
    close(fd);
    return true;
#endif
}

bool WriteFileAtomically(const std::string& givenPath, const std::string& data, std::string& reason) {
    if (givenPath.empty()) {
        reason = "empty path";
        return false;
    }
    std::string temporary;
#if defined(_WIN32)
    const std::string path = FinalTarget(givenPath);
    std::wstring wideTemporary;
    HANDLE file = INVALID_HANDLE_VALUE;
    // A leftover of an earlier run may hold a name: the next one is tried.
    for (int attempt = 0; attempt < 100 && file == INVALID_HANDLE_VALUE; ++attempt) {
        temporary = TemporaryPath(path);
        wideTemporary = WidePath(temporary);
        // CREATE_NEW with no sharing fails on an existing name, so a leftover file is never
        // overwritten. Only ERROR_FILE_EXISTS moves on to the next name; any other error stops the
        // loop at once.
        file = CreateFileW(wideTemporary.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_NEW, FILE_ATTRIBUTE_NORMAL,
                           nullptr);
        if (file == INVALID_HANDLE_VALUE && GetLastError() != ERROR_FILE_EXISTS) {
            break;
        }
    }
    if (file == INVALID_HANDLE_VALUE) {
        reason = SystemMessage(GetLastError());
        return false;
    }
    std::size_t written = 0;
    bool ok = true;
    while (ok && written < data.size()) {
        // Each piece is at most 2^30 bytes so its size fits the DWORD count. A call that writes
        // nothing counts as a failure, which keeps the loop from spinning.
        const std::size_t chunk = data.size() - written < (1u << 30) ? data.size() - written : (1u << 30);
        DWORD put = 0;
        ok = WriteFile(file, data.data() + written, static_cast<DWORD>(chunk), &put, nullptr) && put > 0;
        written += put;
    }
    // The data reaches the disk before the rename, so after a crash the name holds either the old
    // contents or the complete new ones.
    ok = ok && FlushFileBuffers(file);
    // The code is taken before CloseHandle, which could change the last error.
    DWORD code = ok ? 0 : GetLastError();
    CloseHandle(file);
    // MOVEFILE_REPLACE_EXISTING swaps the target in one step, and MOVEFILE_WRITE_THROUGH returns
    // only once the move is on disk.
    if (ok && !MoveFileExW(wideTemporary.c_str(), WidePath(path).c_str(),
                           MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH)) {
        ok = false;
        code = GetLastError();
    }
    if (!ok) {
        reason = SystemMessage(code);
        // The temporary file is removed on every failure after it was created, so path keeps its
        // old contents.
        DeleteFileW(wideTemporary.c_str());
        return false;
    }
    return true;
#else
    std::string path;
    int linkCode = 0;
    // A link loop or an unreadable link fails the save before any file is created.
    if (!FinalTarget(givenPath, path, linkCode)) {
        reason = ErrnoMessage(linkCode);
        return false;
    }
    int fd = -1;
    for (int attempt = 0; attempt < 100 && fd < 0; ++attempt) {
        temporary = TemporaryPath(path);
        // O_EXCL makes an existing name fail with EEXIST, which moves on to the next name; the
        // 0666 mode is then reduced by the umask.
        fd = open(temporary.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
        if (fd < 0 && errno != EEXIST) {
            break;
        }
    }
    if (fd < 0) {
        reason = ErrnoMessage(errno);
        return false;
    }
    // The new file keeps the permissions of the one it replaces.
    struct stat old {};
    // stat follows links. Only a regular file's bits are copied; otherwise the mode from open
    // stays. Masking with 07777 keeps the permission, setuid, setgid and sticky bits and drops the
    // type bits.
    if (stat(path.c_str(), &old) == 0 && S_ISREG(old.st_mode)) {
        fchmod(fd, old.st_mode & 07777);
    }
    std::size_t written = 0;
    int code = 0;
    // write may write less than asked, so the loop resumes at written; calls interrupted by a
    // signal are retried.
    while (written < data.size()) {
        const ssize_t put = write(fd, data.data() + written, data.size() - written);
        if (put < 0) {
            if (errno == EINTR) {
                continue;
            }
            code = errno;
            break;
        }
        written += static_cast<std::size_t>(put);
    }
    if (code == 0 && fsync(fd) != 0) {
        code = errno;
    }
    // A failing close also fails the save, because it can report a write error that was delayed.
    if (close(fd) != 0 && code == 0) {
        code = errno;
    }
    // The temporary file is in the same folder, so rename replaces path in a single step.
    if (code == 0 && std::rename(temporary.c_str(), path.c_str()) != 0) {
        code = errno;
    }
    if (code != 0) {
        reason = ErrnoMessage(code);
        unlink(temporary.c_str());
        return false;
    }
    // Makes the rename itself durable; a failure here leaves the new file in place anyway.
    const std::size_t slash = path.find_last_of('/');
    // Examples: "/etc/app.json" gives "/etc", "/x" gives "/", and "app.json" gives ".".
    const std::string folder = slash == std::string::npos ? "." : (slash == 0 ? "/" : path.substr(0, slash));
    const int dir = open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (dir >= 0) {
        fsync(dir);
        close(dir);
    }
    return true;
#endif
}

} // namespace hostkit
