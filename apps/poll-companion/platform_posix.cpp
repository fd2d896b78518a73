// Linux: host watching (kill(pid, 0), /proc), the instance lock (flock'd file in /dev/shm), program path, fonts; nothing of Windows.
#include "Platform.h"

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

InstanceLock::~InstanceLock() {
    if (handle_ > 0) {
        close(static_cast<int>(handle_)); // releases the flock
    }
}

namespace {

// The lock file holds the host process id its holder serves, as decimal text.
void RecordHost(int fd, std::uint32_t hostProcessId) {
    const std::string text = std::to_string(hostProcessId) + "\n";
    if (ftruncate(fd, 0) == 0) {
        [[maybe_unused]] const ssize_t written = pwrite(fd, text.data(), text.size(), 0);
    }
}

std::uint32_t RecordedHost(int fd) {
    char text[16] = {};
    const ssize_t got = pread(fd, text, sizeof text - 1, 0);
    return got > 0 ? static_cast<std::uint32_t>(std::strtoul(text, nullptr, 10)) : 0;
}

} // namespace

LockState InstanceLock::Acquire(const std::string& name, std::uint32_t hostProcessId, std::string& error) {
    struct stat info {};
    const std::string directory = stat("/dev/shm", &info) == 0 && S_ISDIR(info.st_mode) ? "/dev/shm" : "/tmp";
    const std::string path = directory + "/" + name + ".lock";
    // The file is never removed: unlinking a lock file lets two processes lock two different files.
    const int fd = open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0666);
    if (fd < 0) {
        error = path + ": " + std::strerror(errno);
        return LockState::Failed;
    }
    const auto take = [&] {
        handle_ = fd;
        held_ = true;
        RecordHost(fd, hostProcessId);
        return LockState::Acquired;
    };
    if (flock(fd, LOCK_EX | LOCK_NB) == 0) {
        return take();
    }
    if (errno != EWOULDBLOCK) {
        error = path + ": " + std::strerror(errno);
        close(fd);
        return LockState::Failed;
    }
    if (RecordedHost(fd) != hostProcessId) {
        constexpr int kStepMs = 50;
        for (int waited = 0; waited < kTakeOverMs; waited += kStepMs) {
            usleep(kStepMs * 1000);
            if (flock(fd, LOCK_EX | LOCK_NB) == 0) {
                return take();
            }
        }
    }
    close(fd);
    return LockState::AlreadyRunning;
}

std::filesystem::path ExecutablePath() {
    std::error_code error;
    auto path = std::filesystem::read_symlink("/proc/self/exe", error);
    return error ? std::filesystem::path() : path;
}

std::vector<std::filesystem::path> DefaultFontCandidates(const std::filesystem::path& programDir) {
    // The CJK-capable face first, so Chinese and Japanese labels render; the copy staged beside
    // the program last, for systems without either.
    return {"/usr/share/fonts/truetype/wqy/wqy-microhei.ttc", "/usr/share/fonts/truetype/dejavu/DejaVuSans.ttf",
            programDir / "fonts" / "DejaVuSans.ttf"};
}

} // namespace pollcompanion::platform
