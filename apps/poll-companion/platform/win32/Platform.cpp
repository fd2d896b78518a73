// Windows: host watching (a process handle held from the start), the instance lock (named mutexes), program path, fonts; nothing of POSIX.
#include "platform/Platform.h"

#include <cstring>

#include "app/InstanceName.h"

#include <windows.h>

#include <cstdlib>

namespace pollcompanion::platform {

HostWatch::HostWatch(std::uint32_t processId) : processId_(processId) {
    // Holding the handle from the start pins the process object, so a reused id cannot fool us.
    HANDLE process = OpenProcess(SYNCHRONIZE, FALSE, processId);
    handle_ = reinterpret_cast<std::intptr_t>(process);
}

HostWatch::~HostWatch() {
    if (handle_ != 0) {
        CloseHandle(reinterpret_cast<HANDLE>(handle_));
    }
}

bool HostWatch::Alive() {
    if (handle_ != 0) {
        return WaitForSingleObject(reinterpret_cast<HANDLE>(handle_), 0) == WAIT_TIMEOUT;
    }
    // No handle: either there is no such process, or we may not wait on it.
    HANDLE process = OpenProcess(SYNCHRONIZE, FALSE, processId_);
    if (process != nullptr) {
        handle_ = reinterpret_cast<std::intptr_t>(process);
        return WaitForSingleObject(process, 0) == WAIT_TIMEOUT;
    }
    return GetLastError() == ERROR_ACCESS_DENIED;
}

InstanceLock::~InstanceLock() {
    // The marker goes first: while it is still there, nobody for this host starts in vain.
    if (hostMarker_ != 0) {
        CloseHandle(reinterpret_cast<HANDLE>(hostMarker_));
    }
    if (handle_ != 0) {
        if (held_) {
            ReleaseMutex(reinterpret_cast<HANDLE>(handle_));
        }
        CloseHandle(reinterpret_cast<HANDLE>(handle_));
    }
}

LockState InstanceLock::Acquire(const std::string& name, std::uint32_t hostProcessId, std::string& error) {
    // Names are ASCII. The marker is made before the scene's mutex is even looked at: an
    // instance that looks while another starts for the same host sees it at once.
    const std::string markerName = HostMarkerName(name, hostProcessId);
    const std::wstring marker(markerName.begin(), markerName.end());
    const std::wstring wide(name.begin(), name.end());
    HANDLE markerHandle = CreateMutexW(nullptr, FALSE, marker.c_str());
    DWORD code = GetLastError();
    if (markerHandle == nullptr) {
        error = "cannot create the mutex " + markerName + " (system error " + std::to_string(code) + ")";
        return code == ERROR_ACCESS_DENIED ? LockState::AlreadyRunning : LockState::Failed;
    }
    if (code == ERROR_ALREADY_EXISTS) {
        CloseHandle(markerHandle);
        return LockState::AlreadyRunning;
    }
    hostMarker_ = reinterpret_cast<std::intptr_t>(markerHandle);

    HANDLE mutex = CreateMutexW(nullptr, FALSE, wide.c_str());
    code = GetLastError();
    if (mutex == nullptr) {
        error = "cannot create the mutex " + name + " (system error " + std::to_string(code) + ")";
        return code == ERROR_ACCESS_DENIED ? LockState::AlreadyRunning : LockState::Failed;
    }
    handle_ = reinterpret_cast<std::intptr_t>(mutex);
    // Held for another host: wait for it to leave. An abandoned mutex (its holder ended without
    // letting go) is ours as well.
    const DWORD result = WaitForSingleObject(mutex, code == ERROR_ALREADY_EXISTS ? kTakeOverMs : 0);
    if (result != WAIT_OBJECT_0 && result != WAIT_ABANDONED) {
        return LockState::AlreadyRunning;
    }
    held_ = true;
    return LockState::Acquired;
}

void RemoveAbandonedFiles(const std::string& /*instanceName*/, const std::string& /*blockPrefix*/) {}

std::filesystem::path ExecutablePath() {
    std::wstring buffer(MAX_PATH, L'\0');
    for (;;) {
        const DWORD length = GetModuleFileNameW(nullptr, buffer.data(), static_cast<DWORD>(buffer.size()));
        if (length == 0) {
            return {};
        }
        if (length < buffer.size()) {
            buffer.resize(length);
            return std::filesystem::path(buffer);
        }
        buffer.resize(buffer.size() * 2);
    }
}

std::string Environment(const char* name) {
    const std::wstring wide(name, name + std::strlen(name));
    const wchar_t* value = _wgetenv(wide.c_str());
    return value != nullptr ? std::filesystem::path(value).u8string() : "";
}

} // namespace pollcompanion::platform
