// POSIX child processes for the fault tests: fork and exec, SIGKILL, waitpid polled with a limit.
#include "FaultProcess.h"

#include <cerrno>
#include <chrono>
#include <cstring>
#include <thread>

#include <fcntl.h>
#include <signal.h>
#include <sys/types.h>
#include <sys/wait.h>
#include <unistd.h>

// Waits up to 60 s after the kill. If the child is not collected by then, running stays true.
FaultProcess::~FaultProcess() {
    if (running) {
        Kill();
        WaitForExit(60000);
    }
}

bool FaultProcess::Start(const std::filesystem::path& program, const std::vector<std::string>& args,
                         const std::filesystem::path& workingDir, const std::filesystem::path& outputFile,
                         std::string& error) {
    // Everything the child needs is prepared before fork: after it only async-signal-safe calls.
    const std::string path = program.string();
    const std::string dir = workingDir.string();
    const std::string output = outputFile.empty() ? std::string("/dev/null") : outputFile.string();
    // The copies in owned outlive execv, so the pointers in argv stay valid. argv[0] is the
    // program path, and argv ends with a null pointer.
    std::vector<std::string> owned;
    owned.push_back(path);
    owned.insert(owned.end(), args.begin(), args.end());
    std::vector<char*> argv;
    for (std::string& arg : owned) {
        argv.push_back(&arg[0]);
    }
    argv.push_back(nullptr);

    int report[2];
    // Thanks to O_CLOEXEC, a successful execv closes the write end, so the parent's read sees end
    // of file. A failure instead writes the child's errno through the pipe.
    if (pipe2(report, O_CLOEXEC) != 0) {
        error = std::string("pipe: ") + std::strerror(errno);
        return false;
    }
    const pid_t pid = fork();
    if (pid < 0) {
        error = std::string("fork: ") + std::strerror(errno);
        close(report[0]);
        close(report[1]);
        return false;
    }
    if (pid == 0) {
        int failure = 0;
        // The output file is opened before chdir, so a relative output path is taken from the
        // parent's directory.
        const int out = open(output.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
        if (out < 0 || (!dir.empty() && chdir(dir.c_str()) != 0)) {
            failure = errno;
        } else {
            dup2(out, 1);
            dup2(out, 2);
            const int in = open("/dev/null", O_RDONLY);
            if (in >= 0) {
                dup2(in, 0);
            }
            execv(path.c_str(), argv.data());
            failure = errno;
        }
        [[maybe_unused]] const ssize_t put = write(report[1], &failure, sizeof failure);
        // _exit leaves the parent's atexit handlers and stdio buffers untouched in the child.
        _exit(127);
    }
    // Without closing its own write end, the parent's read would never reach end of file.
    close(report[1]);
    int failure = 0;
    ssize_t got;
    do {
        got = read(report[0], &failure, sizeof failure);
    } while (got < 0 && errno == EINTR);
    close(report[0]);
    id = static_cast<std::uint32_t>(pid);
    running = true;
    // A full int means the child reported a failure. It is collected before false is returned.
    if (got == static_cast<ssize_t>(sizeof failure)) {
        WaitForExit(60000);
        error = "cannot run " + path + ": " + std::strerror(failure);
        return false;
    }
    return true;
}

void FaultProcess::Kill() {
    if (running) {
        kill(static_cast<pid_t>(id), SIGKILL);
    }
}

bool FaultProcess::WaitForExit(int timeoutMs) {
    if (!running) {
        return true;
    }
    const auto giveUp = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
    for (;;) {
        int status = 0;
        const pid_t done = waitpid(static_cast<pid_t>(id), &status, WNOHANG);
        // ECHILD means the child was already collected. exitCode then keeps its previous value.
        if (done == static_cast<pid_t>(id) || (done < 0 && errno == ECHILD)) {
            if (done == static_cast<pid_t>(id)) {
                // A SIGKILL gives 128 + 9 = 137, the same code the Win32 Kill passes to
                // TerminateProcess.
                exitCode = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
            }
            running = false;
            return true;
        }
        if (std::chrono::steady_clock::now() >= giveUp) {
            return false;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
}
