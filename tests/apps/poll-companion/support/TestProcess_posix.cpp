// Linux: children through posix_spawn, pipes made close-on-exec so no other child inherits them.
#include "TestProcess.h"

#include <cerrno>
#include <chrono>
#include <csignal>
#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

// Passed to posix_spawn so the child inherits the test's environment.
extern char** environ;

TestProcess::~TestProcess() {
    // The input is closed before the kill; Wait then reaps the child so no zombie is left.
    CloseInput();
    if (running_) {
        kill(static_cast<pid_t>(id_), SIGKILL);
        Wait();
    }
    if (output_ >= 0) {
        close(static_cast<int>(output_));
    }
}

bool TestProcess::Start(const std::filesystem::path& program, const std::vector<std::string>& args,
                        const std::filesystem::path& workingDir, const std::filesystem::path& stderrFile,
                        const std::filesystem::path& stdoutFile) {
    int in[2];
    int out[2];
    // Both pipes are close-on-exec: the dup2 actions give the child its copies at 0 and 1 without
    // the flag, while every other end, including other children's pipes, closes at exec.
    if (pipe2(in, O_CLOEXEC) != 0) {
        return false;
    }
    if (pipe2(out, O_CLOEXEC) != 0) {
        close(in[0]);
        close(in[1]);
        return false;
    }
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, in[0], 0);
    if (stdoutFile.empty()) {
        posix_spawn_file_actions_adddup2(&actions, out[1], 1);
    } else {
        // Each open action runs in the child, so the file is created with the child's working
        // directory and rights.
        posix_spawn_file_actions_addopen(&actions, 1, stdoutFile.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    }
    posix_spawn_file_actions_addopen(&actions, 2, stderrFile.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    if (!workingDir.empty()) {
        // addchdir_np is a glibc extension; the change happens in the child only.
        posix_spawn_file_actions_addchdir_np(&actions, workingDir.c_str());
    }
    std::vector<std::string> all{program.string()};
    all.insert(all.end(), args.begin(), args.end());
    std::vector<char*> argv;
    for (auto& arg : all) {
        // argv points into the strings of all, which must outlive the posix_spawn call; all's
        // first element is the program path, used as argv[0].
        argv.push_back(arg.data());
    }
    argv.push_back(nullptr);
    pid_t pid = 0;
    const int rc = posix_spawn(&pid, program.c_str(), &actions, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    // The parent drops the child's ends at once, so reading out[0] sees end of file when the child
    // closes its stdout.
    close(in[0]);
    close(out[1]);
    if (rc != 0) {
        close(in[1]);
        close(out[0]);
        return false;
    }
    id_ = static_cast<std::uint32_t>(pid);
    input_ = in[1];
    output_ = out[0];
    // With stdout sent to a file the read end goes too, and FillBuffer then reports the end at
    // once.
    if (!stdoutFile.empty()) {
        close(out[0]);
        output_ = -1;
    }
    running_ = true;
    return true;
}

bool TestProcess::FillBuffer() {
    if (output_ < 0) {
        return false;
    }
    char chunk[4096];
    for (;;) {
        // read blocks until data arrives or the child closes the pipe, and returns after the first
        // chunk; EINTR is retried, while 0 (end) or any other error ends the output.
        const ssize_t got = read(static_cast<int>(output_), chunk, sizeof chunk);
        if (got > 0) {
            buffer_.append(chunk, static_cast<std::size_t>(got));
            return true;
        }
        if (got < 0 && errno == EINTR) {
            continue;
        }
        return false;
    }
}

void TestProcess::CloseInput() {
    if (input_ >= 0) {
        close(static_cast<int>(input_));
        input_ = -1;
    }
}

int TestProcess::Wait() {
    if (!running_) {
        return exitCode_;
    }
    int status = 0;
    while (waitpid(static_cast<pid_t>(id_), &status, 0) < 0 && errno == EINTR) {
    }
    running_ = false;
    // A signal is reported as 128 plus its number; a child killed with SIGKILL gives 137.
    exitCode_ = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
    return exitCode_;
}

std::optional<int> TestProcess::WaitFor(std::uint32_t milliseconds) {
    // waitpid has no time limit: poll for the child's end.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(milliseconds);
    while (running_) {
        int status = 0;
        // WNOHANG returns 0 while the child runs. An EINTR falls through to the deadline check and
        // loops again without sleeping.
        const pid_t done = waitpid(static_cast<pid_t>(id_), &status, WNOHANG);
        if (done == static_cast<pid_t>(id_)) {
            running_ = false;
            exitCode_ = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
        } else if (done < 0 && errno != EINTR) {
            return std::nullopt;
        } else if (std::chrono::steady_clock::now() >= deadline) {
            return std::nullopt;
        } else if (done == 0) {
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        }
    }
    return exitCode_;
}
