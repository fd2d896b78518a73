// Windows: append files with FlushFileBuffers, atomic replace with MoveFileExW and write-through,
// LockFileEx; nothing of POSIX.
#include "platform/DurableFile.h"

#include <windows.h>

#include <aclapi.h>

#include <vector>

namespace pollcompanion::platform {

namespace {

// GetLastError is read when this is called, so it must come before any other Windows call, such as
// CloseHandle.
std::string SystemError(const char* what) {
    return std::string(what) + ": Windows error " + std::to_string(GetLastError());
}

HANDLE AsHandle(std::intptr_t value) { return reinterpret_cast<HANDLE>(value); }

bool WriteAll(HANDLE file, std::string_view bytes) {
    while (!bytes.empty()) {
        // WriteFile takes a DWORD length, so each call is capped at 0x40000000 bytes. For example,
        // 3 GiB goes out in three calls, and a short write is resumed from the count returned.
        const DWORD chunk = static_cast<DWORD>(bytes.size() > 0x40000000u ? 0x40000000u : bytes.size());
        DWORD written = 0;
        if (!WriteFile(file, bytes.data(), chunk, &written, nullptr)) {
            return false;
        }
        bytes.remove_prefix(written);
    }
    return true;
}

// A security descriptor whose protected access list lets this user alone in (nothing inherited
// from the folder): the control token and the log that holds it.
class UserAloneSecurity {
public:
    // On any failure ok_ stays false, and callers then fall back to default security or refuse.
    UserAloneSecurity() {
        HANDLE token = nullptr;
        if (!OpenProcessToken(GetCurrentProcess(), TOKEN_QUERY, &token)) {
            return;
        }
        DWORD size = 0;
        // This first call has no buffer and only learns the size that TOKEN_USER needs.
        GetTokenInformation(token, TokenUser, nullptr, 0, &size);
        user_.resize(size);
        const bool got = size > 0 && GetTokenInformation(token, TokenUser, user_.data(), size, &size);
        CloseHandle(token);
        if (!got) {
            return;
        }
        PSID sid = reinterpret_cast<TOKEN_USER*>(user_.data())->User.Sid;
        // Room for the list header, one allow entry and the user's SID.
        acl_.resize(sizeof(ACL) + sizeof(ACCESS_ALLOWED_ACE) + GetLengthSid(sid));
        // The chain stops at the first failed step. SE_DACL_PROTECTED keeps the folder's
        // inheritable entries out.
        ok_ = InitializeAcl(reinterpret_cast<PACL>(acl_.data()), static_cast<DWORD>(acl_.size()), ACL_REVISION) &&
              AddAccessAllowedAce(reinterpret_cast<PACL>(acl_.data()), ACL_REVISION, FILE_ALL_ACCESS, sid) &&
              InitializeSecurityDescriptor(&descriptor_, SECURITY_DESCRIPTOR_REVISION) &&
              SetSecurityDescriptorDacl(&descriptor_, TRUE, reinterpret_cast<PACL>(acl_.data()), FALSE) &&
              SetSecurityDescriptorControl(&descriptor_, SE_DACL_PROTECTED, SE_DACL_PROTECTED);
        // Filled in even on failure, but Attributes() hands it out only when ok_.
        attributes_.nLength = sizeof attributes_;
        attributes_.lpSecurityDescriptor = &descriptor_;
        attributes_.bInheritHandle = FALSE;
    }
    bool Ok() const { return ok_; }
    SECURITY_ATTRIBUTES* Attributes() { return ok_ ? &attributes_ : nullptr; }
    PACL Acl() { return reinterpret_cast<PACL>(acl_.data()); }
    PSID User() const { return ok_ ? reinterpret_cast<const TOKEN_USER*>(user_.data())->User.Sid : nullptr; }

private:
    // The SID points into user_, descriptor_ points at acl_, and attributes_ points at
    // descriptor_, so the object must stay in place while any of them is used.
    std::vector<unsigned char> user_;
    std::vector<unsigned char> acl_;
    SECURITY_DESCRIPTOR descriptor_{};
    SECURITY_ATTRIBUTES attributes_{};
    bool ok_ = false;
};

} // namespace

bool AppendPrivately(const std::filesystem::path& path, std::string_view text) {
    std::string ignored;
    if (FileFaultInjected(FileStep::Append, path, ignored)) {
        return false;
    }
    UserAloneSecurity security;
    // The attributes apply only when the file is created. WRITE_DAC lets an existing file have its
    // list replaced below.
    HANDLE file = CreateFileW(path.c_str(), FILE_APPEND_DATA | READ_CONTROL | WRITE_DAC,
                              FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, security.Attributes(), OPEN_ALWAYS,
                              FILE_ATTRIBUTE_NORMAL, nullptr);
    if (file == INVALID_HANDLE_VALUE) {
        return false;
    }
    // A log made before (with the folder's access list) is closed to others before anything more goes in.
    bool ok = security.Ok() && GetLastError() != ERROR_ALREADY_EXISTS;
    if (!ok && security.Ok()) {
        // An existing log gets the user-alone list set as protected, which drops what it inherited
        // from the folder.
        ok = SetSecurityInfo(file, SE_FILE_OBJECT, DACL_SECURITY_INFORMATION | PROTECTED_DACL_SECURITY_INFORMATION,
                             nullptr, nullptr, security.Acl(), nullptr) == ERROR_SUCCESS;
    }
    // Nothing is written unless the file was made private.
    ok = ok && WriteAll(file, text);
    CloseHandle(file);
    return ok;
}

bool IsPrivate(const std::filesystem::path& path) {
    UserAloneSecurity security;
    if (!security.Ok()) {
        return false;
    }
    PACL dacl = nullptr;
    PSECURITY_DESCRIPTOR descriptor = nullptr;
    if (GetNamedSecurityInfoW(path.c_str(), SE_FILE_OBJECT, DACL_SECURITY_INFORMATION, nullptr, nullptr, &dacl, nullptr,
                              &descriptor) != ERROR_SUCCESS) {
        return false;
    }
    // A null access list lets everyone in, so it is not private; an empty one counts as private.
    bool alone = dacl != nullptr;
    for (DWORD i = 0; alone && i < dacl->AceCount; ++i) {
        void* ace = nullptr;
        if (!GetAce(dacl, i, &ace)) {
            alone = false;
            break;
        }
        const auto* header = static_cast<const ACE_HEADER*>(ace);
        // Only allow entries are checked, each against the current user; deny and other entry
        // types leave the result as it is.
        if (header->AceType == ACCESS_ALLOWED_ACE_TYPE) {
            const auto* allowed = static_cast<const ACCESS_ALLOWED_ACE*>(ace);
            alone = EqualSid(const_cast<DWORD*>(&allowed->SidStart), security.User()) != FALSE;
        }
    }
    // The access list lies inside the descriptor, so it is freed once here and not used after.
    LocalFree(descriptor);
    return alone;
}

AppendFile::~AppendFile() { Close(); }

bool AppendFile::Open(const std::filesystem::path& path, std::string& error) {
    Close();
    path_ = path;
    // FILE_APPEND_DATA alone: every write lands at the end, as O_APPEND does.
    HANDLE file = CreateFileW(path.c_str(), FILE_APPEND_DATA | FILE_WRITE_ATTRIBUTES | SYNCHRONIZE | GENERIC_WRITE,
                              FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr, OPEN_ALWAYS,
                              FILE_ATTRIBUTE_NORMAL, nullptr);
    if (file == INVALID_HANDLE_VALUE) {
        error = SystemError("cannot open for appending");
        return false;
    }
    // Other processes may still read, write, rename or delete the file while it is held.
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
    if (FileFaultInjected(FileStep::Append, path_, error)) {
        return false;
    }
    if (handle_ == -1) {
        error = "the file is not open";
        return false;
    }
    LARGE_INTEGER end{};
    // The handle also has general write access, so each Append first moves to the end before
    // writing.
    if (!SetFilePointerEx(AsHandle(handle_), end, nullptr, FILE_END) || !WriteAll(AsHandle(handle_), bytes)) {
        error = SystemError("cannot write");
        return false;
    }
    return true;
}

bool AppendFile::Sync(std::string& error) {
    if (FileFaultInjected(FileStep::Sync, path_, error)) {
        return false;
    }
    // FlushFileBuffers writes the file's buffered data and metadata to the disk.
    if (handle_ == -1 || !FlushFileBuffers(AsHandle(handle_))) {
        error = handle_ == -1 ? "the file is not open" : SystemError("cannot flush");
        return false;
    }
    return true;
}

bool AppendFile::Truncate(std::uint64_t size, std::string& error) {
    LARGE_INTEGER at{};
    at.QuadPart = static_cast<LONGLONG>(size);
    // SetEndOfFile at the chosen position shortens the file, or lengthens it when size is past the
    // end. The next Append seeks back to the end anyway.
    if (handle_ == -1 || !SetFilePointerEx(AsHandle(handle_), at, nullptr, FILE_BEGIN) ||
        !SetEndOfFile(AsHandle(handle_))) {
        error = handle_ == -1 ? "the file is not open" : SystemError("cannot truncate");
        return false;
    }
    return Sync(error);
}

bool ReplaceFileAtomically(const std::filesystem::path& path, std::string_view bytes, std::string& error,
                           Survives survives, Readers readers) {
    if (FileFaultInjected(FileStep::Replace, path, error)) {
        return false;
    }
    std::filesystem::path temporary = path;
    temporary += L".tmp" + std::to_wstring(GetCurrentProcessId());
    UserAloneSecurity security;
    // UserAlone refuses to go on without its access list; otherwise the file takes the folder's
    // default security.
    if (readers == Readers::UserAlone && !security.Ok()) {
        error = SystemError("cannot make an access list for this user alone");
        return false;
    }
    // Share mode 0 keeps others out of the temporary while it is written. CREATE_ALWAYS overwrites
    // a temporary left by an earlier process with the same id.
    HANDLE file = CreateFileW(temporary.c_str(), GENERIC_WRITE, 0,
                              readers == Readers::UserAlone ? security.Attributes() : nullptr, CREATE_ALWAYS,
                              FILE_ATTRIBUTE_NORMAL, nullptr);
    if (file == INVALID_HANDLE_VALUE) {
        error = SystemError("cannot create the temporary file");
        return false;
    }
    const bool toDisk = survives == Survives::PowerLoss;
    const bool written = WriteAll(file, bytes) && (!toDisk || FlushFileBuffers(file));
    // Taken before CloseHandle so GetLastError still holds the write or flush failure.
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
    // Always write-through, and an existing target is replaced, as with rename on Linux.
    if (!MoveFileExW(path.c_str(), target.c_str(), MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH)) {
        error = SystemError("cannot move the file aside");
        return false;
    }
    return true;
}

FileLock::~FileLock() { Release(); }

bool FileLock::TryLock(const std::filesystem::path& path, std::string& error) {
    // Already holding a lock returns true without looking at path.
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
    // One byte at offset 0 is locked exclusively, without waiting. Lock violation or pending I/O
    // means busy and leaves error empty.
    if (!LockFileEx(file, LOCKFILE_EXCLUSIVE_LOCK | LOCKFILE_FAIL_IMMEDIATELY, 0, 1, 0, &at)) {
        const DWORD code = GetLastError();
        if (code != ERROR_LOCK_VIOLATION && code != ERROR_IO_PENDING) {
            error = "cannot lock: Windows error " + std::to_string(code);
        }
        CloseHandle(file);
        return false;
    }
    // The handle is kept open, since the lock lasts only as long as it.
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
