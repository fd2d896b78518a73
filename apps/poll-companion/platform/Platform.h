#pragma once
// The few things the companion asks of the system beyond the OS layer: watching the host
// process, one instance per scene, where the program lies, which fonts the system has.
// platform_posix.cpp and platform_win32.cpp implement it; CMake picks one.
#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

namespace pollcompanion::platform {

// Watches the process with that id from construction on.
class HostWatch {
public:
    explicit HostWatch(std::uint32_t processId);
    ~HostWatch();
    HostWatch(const HostWatch&) = delete;
    HostWatch& operator=(const HostWatch&) = delete;

    // False once the process has ended (or was never there). A process that merely cannot be
    // inspected counts as running.
    bool Alive();

private:
    std::uint32_t processId_;
    std::intptr_t handle_ = 0;       // Windows: a process handle held from the start
    std::uint64_t startTime_ = 0;    // Linux: when the process started, to notice a reused id
};

enum class LockState { Acquired, AlreadyRunning, Failed };

// A system-wide lock held until destruction; name is ASCII without path separators. Before it
// takes the lock, an instance takes the marker HostMarkerName(name, host) (InstanceName.h), and
// keeps it until after it lets the lock go: so the host an instance serves is visible from the
// moment it starts, never only after it has won the lock.
class InstanceLock {
public:
    InstanceLock() = default;
    ~InstanceLock();
    InstanceLock(const InstanceLock&) = delete;
    InstanceLock& operator=(const InstanceLock&) = delete;

    // AlreadyRunning at once when another instance holds the marker for the same host process
    // (it runs, or is starting). When the lock is held for another host (typically one that
    // has just ended, whose companion is on its way out), waits up to kTakeOverMs for it to let
    // go, so a host restarted at once still gets its companion.
    LockState Acquire(const std::string& name, std::uint32_t hostProcessId, std::string& error);

    static constexpr int kTakeOverMs = 5000;

private:
    std::intptr_t handle_ = 0;     // the lock: Linux a file descriptor, Windows a mutex
    std::intptr_t hostMarker_ = 0; // the marker: Linux a file descriptor, Windows a mutex
    std::string markerPath_;       // Linux: the marker's file, removed when let go
    bool held_ = false;
};

// Removes what killed instances left behind and nobody uses any more: this scene's stale host
// markers, and shared blocks whose name starts with blockPrefix that no process holds. Nothing on
// Windows, where the system removes both with their last handle.
void RemoveAbandonedFiles(const std::string& instanceName, const std::string& blockPrefix);

// The running program's file.
std::filesystem::path ExecutablePath();

// An environment variable's value as UTF-8; empty when it is not set.
std::string Environment(const char* name);


} // namespace pollcompanion::platform
