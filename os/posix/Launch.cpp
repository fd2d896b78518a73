// POSIX launching: runs the file ('/' for '\', relative to the current directory) with its parameters
// split at blanks, fully detached (double fork, new session, standard streams on /dev/null, no
// inherited descriptors); no verbs, file associations, quoting rules or search path.
#include "os/Backend.h"

#include <atomic>
#include <cerrno>
#include <csignal>
#include <string>
#include <vector>

#include <fcntl.h>
#include <sys/types.h>
#include <sys/wait.h>
#include <unistd.h>

namespace os {
namespace {

// The shell's results (SE_ERR_*) and Windows error codes the failures correspond to.
constexpr std::uint32_t kStarted = 42;
constexpr LaunchResult kFileNotFound{2, 2};     // SE_ERR_FNF, ERROR_FILE_NOT_FOUND
constexpr LaunchResult kPathNotFound{3, 3};     // SE_ERR_PNF, ERROR_PATH_NOT_FOUND
constexpr LaunchResult kAccessDenied{5, 5};     // SE_ERR_ACCESSDENIED, ERROR_ACCESS_DENIED
constexpr LaunchResult kOutOfMemory{8, 8};      // SE_ERR_OOM, ERROR_NOT_ENOUGH_MEMORY
constexpr LaunchResult kNoAssociation{31, 1155}; // SE_ERR_NOASSOC, ERROR_NO_ASSOCIATION
constexpr LaunchResult kGeneralFailure{0, 31};  // out of resources, ERROR_GEN_FAILURE

LaunchResult FailureFor(int error) {
    switch (error) {
    case ENOENT:
        return kFileNotFound;
    case ENOTDIR:
    case ELOOP:
    case ENAMETOOLONG:
        return kPathNotFound;
    case EACCES:
    case EPERM:
    case EISDIR:
    case ETXTBSY:
        return kAccessDenied;
    case ENOEXEC: // neither a program nor a script: nothing known opens it
        return kNoAssociation;
    case ENOMEM:
    case EAGAIN:
    case E2BIG:
        return kOutOfMemory;
    default:
        return kGeneralFailure;
    }
}

// Async-signal-safe: runs between fork and exec.
void ReportError(int fd, int error) {
    const char* bytes = reinterpret_cast<const char*>(&error);
    std::size_t done = 0;
    while (done < sizeof error) {
        const ssize_t put = write(fd, bytes + done, sizeof error - done);
        if (put > 0)
            done += static_cast<std::size_t>(put);
        else if (put < 0 && errno != EINTR)
            return;
    }
}

// The program's process: clean signal state and streams, then exec. Async-signal-safe calls only.
[[noreturn]] void RunProgram(const char* path, char* const* argv, int reportFd) {
    struct sigaction byDefault {};
    byDefault.sa_handler = SIG_DFL;
    sigemptyset(&byDefault.sa_mask);
    for (int sig = 1; sig < NSIG; ++sig)
        sigaction(sig, &byDefault, nullptr); // ignored signals would stay ignored across exec
    sigset_t none;
    sigemptyset(&none);
    sigprocmask(SIG_SETMASK, &none, nullptr);

    const int null = open("/dev/null", O_RDWR);
    if (null < 0) {
        ReportError(reportFd, errno);
        _exit(127);
    }
    dup2(null, 0);
    dup2(null, 1);
    dup2(null, 2);
    if (null > 2)
        close(null);
    // Nothing else of the host's goes along (a Windows shell launch inherits no handles either);
    // the report pipe is close-on-exec already. Older kernels lack this: then nothing changes.
    close_range(3, ~0u, CLOSE_RANGE_CLOEXEC);

    execv(path, argv);
    ReportError(reportFd, errno);
    _exit(127);
}

// The report pipe must survive the redirection of descriptors 0 to 2 in the child.
bool MoveAboveStandardStreams(int& fd) {
    if (fd > 2)
        return true;
    const int moved = fcntl(fd, F_DUPFD_CLOEXEC, 3);
    close(fd);
    fd = moved;
    return moved >= 0;
}

std::vector<std::string> SplitParameters(const char* parameters) {
    std::vector<std::string> words;
    if (parameters == nullptr)
        return words;
    std::string word;
    for (const char* p = parameters; *p != '\0'; ++p) {
        if (*p == ' ' || *p == '\t') {
            if (!word.empty())
                words.push_back(word);
            word.clear();
        } else {
            word += *p;
        }
    }
    if (!word.empty())
        words.push_back(word);
    return words;
}

} // namespace

namespace backend {

LaunchResult SystemShellOpen(const char* file, const char* parameters) {
    if (file == nullptr || *file == '\0')
        return kFileNotFound;

    // Everything the child needs is made before fork: after it, only async-signal-safe calls.
    std::string path(file);
    for (char& c : path)
        if (c == '\\')
            c = '/';
    std::vector<std::string> words = SplitParameters(parameters);
    std::vector<char*> argv;
    argv.push_back(path.data());
    for (std::string& word : words)
        argv.push_back(word.data());
    argv.push_back(nullptr);

    // The child writes exec's errno here; a clean end of file means the program runs.
    int report[2];
    if (pipe2(report, O_CLOEXEC) != 0)
        return FailureFor(errno);
    if (!MoveAboveStandardStreams(report[0]) || !MoveAboveStandardStreams(report[1])) {
        const int error = errno;
        if (report[0] >= 0)
            close(report[0]);
        if (report[1] >= 0)
            close(report[1]);
        return FailureFor(error);
    }

    const pid_t child = fork();
    if (child < 0) {
        const int error = errno;
        close(report[0]);
        close(report[1]);
        return FailureFor(error);
    }
    if (child == 0) {
        // The intermediate process: leaves the host's session, forks the program and exits, so the
        // program is adopted by init and never becomes a zombie of the host.
        close(report[0]);
        setsid();
        const pid_t program = fork();
        if (program < 0) {
            ReportError(report[1], errno);
            _exit(127);
        }
        if (program == 0)
            RunProgram(path.c_str(), argv.data(), report[1]);
        _exit(0);
    }

    close(report[1]);
    while (waitpid(child, nullptr, 0) < 0 && errno == EINTR) {
    }
    int error = 0;
    std::size_t got = 0;
    while (got < sizeof error) {
        const ssize_t n = read(report[0], reinterpret_cast<char*>(&error) + got, sizeof error - got);
        if (n > 0)
            got += static_cast<std::size_t>(n);
        else if (n == 0 || errno != EINTR)
            break;
    }
    close(report[0]);
    if (got == sizeof error)
        return FailureFor(error);
    return LaunchResult{kStarted, 0};
}

} // namespace backend

} // namespace os
