// Linux: host watching (kill(pid, 0), /proc), the instance lock (flock'd files in /tmp), what killed
// instances left behind, program path, fonts; nothing of Windows.
#include "platform/Platform.h"
#include <sys/mman.h>

#include <cstdlib>

#include "app/InstanceName.h"

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <fstream>
#include <signal.h>
#include <sstream>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/types.h>
#include <unistd.h>

namespace pollcompanion::platform {

namespace {

struct ProcessStat {
    bool readable = false;
    char state = '?';
    std::uint64_t startTime = 0;
};

// /proc/<pid>/stat: "pid (comm) state ppid ... starttime(22nd field) ..."; comm may hold spaces
// and parentheses, so fields are counted after the last ')'.
ProcessStat ReadStat(std::uint32_t processId) {
    ProcessStat stat;
    std::ifstream in("/proc/" + std::to_string(processId) + "/stat");
    std::string text;
    if (!in || !std::getline(in, text)) {
        return stat;
    }
    const auto close = text.rfind(')');
    if (close == std::string::npos) {
        return stat;
    }
    std::istringstream fields(text.substr(close + 1));
    std::string field;
    for (int index = 3; fields >> field; ++index) {
        if (index == 3) {
            stat.state = field.empty() ? '?' : field[0];
        } else if (index == 22) {
            stat.startTime = std::strtoull(field.c_str(), nullptr, 10);
            stat.readable = true;
            break;
        }
    }
    return stat;
}

} // namespace

HostWatch::HostWatch(std::uint32_t processId) : processId_(processId) {
    const ProcessStat stat = ReadStat(processId);
    startTime_ = stat.readable ? stat.startTime : 0;
}

HostWatch::~HostWatch() = default;

bool HostWatch::Alive() {
    if (processId_ == 0 || processId_ > static_cast<std::uint32_t>(INT32_MAX)) {
        return false;
    }
    if (kill(static_cast<pid_t>(processId_), 0) != 0 && errno == ESRCH) {
        return false;
    }
    const ProcessStat stat = ReadStat(processId_);
    if (!stat.readable) {
        return true; // no /proc: kill's answer stands
    }
    // A zombie has ended; only its parent has not collected it yet.
    if (stat.state == 'Z' || stat.state == 'X' || stat.state == 'x') {
        return false;
    }
    return startTime_ == 0 || stat.startTime == startTime_;
}

namespace {

// Not /dev/shm: that is memory, and the scene's lock file stays (see LockFile).
constexpr const char* kLockFolder = "/tmp";

enum class Take { Taken, Busy, Failed };

// Removes the file if nobody holds a flock on it and it is still the one under that name.
void RemoveIfAbandoned(const std::string& path) {
    const int fd = open(path.c_str(), O_RDWR | O_CLOEXEC | O_NOFOLLOW);
    if (fd < 0) {
        return;
    }
    struct stat held {};
    struct stat named {};
    if (flock(fd, LOCK_EX | LOCK_NB) == 0 && fstat(fd, &held) == 0 && stat(path.c_str(), &named) == 0 &&
        held.st_dev == named.st_dev && held.st_ino == named.st_ino && held.st_nlink > 0) {
        unlink(path.c_str());
    }
    close(fd);
}

// flock on a file that is created when missing. The scene's lock file is never removed (removing
// it would let two processes lock two different files); a marker is, by its holder, so it
// checks that the file it locked is still the one under that name.
Take LockFile(const std::string& path, bool removedByHolders, int& fd, std::string& error) {
    for (int attempt = 0; attempt < 100; ++attempt) {
        fd = open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0666);
        if (fd < 0) {
            error = path + ": " + std::strerror(errno);
            return Take::Failed;
        }
        if (flock(fd, LOCK_EX | LOCK_NB) != 0) {
            const int code = errno;
            close(fd);
            fd = -1;
            if (code == EWOULDBLOCK) {
                return Take::Busy;
            }
            error = path + ": " + std::strerror(code);
            return Take::Failed;
        }
        struct stat held {};
        struct stat named {};
        if (!removedByHolders || (fstat(fd, &held) == 0 && stat(path.c_str(), &named) == 0 &&
                                  held.st_dev == named.st_dev && held.st_ino == named.st_ino)) {
            return Take::Taken;
        }
        close(fd); // its holder removed it between our open and our flock
        fd = -1;
    }
    error = path + ": the file keeps being replaced";
    return Take::Failed;
}

} // namespace

InstanceLock::~InstanceLock() {
    // The marker goes first: while it is still there, nobody for this host starts in vain.
    if (hostMarker_ > 0) {
        unlink(markerPath_.c_str());
        close(static_cast<int>(hostMarker_));
    }
    if (handle_ > 0) {
        close(static_cast<int>(handle_)); // releases the flock
    }
}

LockState InstanceLock::Acquire(const std::string& name, std::uint32_t hostProcessId, std::string& error) {
    const std::string directory = kLockFolder;
    const std::string path = directory + "/" + name + ".lock";
    const std::string markerPath = directory + "/" + HostMarkerName(name, hostProcessId) + ".lock";

    int marker = -1;
    switch (LockFile(markerPath, true, marker, error)) {
    case Take::Busy:
        return LockState::AlreadyRunning;
    case Take::Failed:
        return LockState::Failed;
    case Take::Taken:
        hostMarker_ = marker;
        markerPath_ = markerPath;
        break;
    }

    int fd = -1;
    Take taken = LockFile(path, false, fd, error);
    if (taken == Take::Failed) {
        return LockState::Failed;
    }
    constexpr int kStepMs = 50;
    for (int waited = 0; taken == Take::Busy && waited < kTakeOverMs; waited += kStepMs) {
        usleep(kStepMs * 1000);
        taken = LockFile(path, false, fd, error);
    }
    if (taken != Take::Taken) {
        return LockState::AlreadyRunning; // also when the file went bad while another held it
    }
    handle_ = fd;
    held_ = true;
    return LockState::Acquired;
}

void RemoveAbandonedFiles(const std::string& instanceName, const std::string& blockPrefix) {
    // Markers of this scene's killed instances (one per host start), and frame blocks that nobody
    // holds any more: their companion and host are both gone. Held ones are in use and stay.
    std::error_code error;
    const std::string markerStart = HostMarkerName(instanceName, 0);
    const std::string markerPrefix = markerStart.substr(0, markerStart.size() - 1);
    for (const auto& entry : std::filesystem::directory_iterator(kLockFolder, error)) {
        const std::string name = entry.path().filename().string();
        if (name.rfind(markerPrefix, 0) == 0 && name.size() > 5 && name.compare(name.size() - 5, 5, ".lock") == 0) {
            RemoveIfAbandoned(entry.path().string());
        }
    }
    for (const auto& entry : std::filesystem::directory_iterator("/dev/shm", error)) {
        if (entry.path().filename().string().rfind(blockPrefix, 0) == 0) {
            RemoveIfAbandoned(entry.path().string());
        }
    }
}

std::filesystem::path ExecutablePath() {
    std::error_code error;
    auto path = std::filesystem::read_symlink("/proc/self/exe", error);
    return error ? std::filesystem::path() : path;
}

std::string Environment(const char* name) {
    const char* value = std::getenv(name);
    return value != nullptr ? value : "";
}

} // namespace pollcompanion::platform
