// Linux: posix_spawn with the working directory and output files set by file actions.
#include "ChildProcess.h"

#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <fstream>
#include <sstream>

// The child gets this environment, so variables the test sets just before RunChild reach the
// child.
extern char** environ;

namespace {

// A file that cannot be opened yields an empty string.
std::string ReadAll(const std::filesystem::path& path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
}

} // namespace

ChildResult RunChild(const std::filesystem::path& program, const std::vector<std::string>& args,
                     const std::filesystem::path& workingDir, const std::filesystem::path& captureDir) {
    ChildResult result;
    const std::string outPath = (captureDir / "child-stdout.txt").string();
    const std::string errPath = (captureDir / "child-stderr.txt").string();
    const std::string programPath = program.string();
    const std::string dir = workingDir.string();

    // The pointers refer to programPath and args, which outlive the spawn. The trailing null ends
    // the list as execve requires.
    std::vector<char*> argv;
    argv.push_back(const_cast<char*>(programPath.c_str()));
    for (const std::string& arg : args) {
        argv.push_back(const_cast<char*>(arg.c_str()));
    }
    argv.push_back(nullptr);

    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    // With stdin on /dev/null, a child that reads input sees end of file instead of waiting.
    posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_addopen(&actions, 1, outPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    posix_spawn_file_actions_addopen(&actions, 2, errPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    // File actions run in order in the child. The output files are therefore opened before the
    // chdir, so relative capture paths resolve against the caller's directory, and the caller's
    // own directory never changes.
    posix_spawn_file_actions_addchdir_np(&actions, dir.c_str());
    pid_t pid = 0;
    // posix_spawn returns an error number instead of setting errno, so strerror is given that
    // value.
    const int spawned = posix_spawn(&pid, programPath.c_str(), &actions, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    if (spawned != 0) {
        result.error = std::strerror(spawned);
        return result;
    }
    result.started = true;
    int status = 0;
    // A wait interrupted by a signal is retried; any other failure gives up with started still
    // true.
    while (waitpid(pid, &status, 0) < 0) {
        if (errno != EINTR) {
            result.error = std::strerror(errno);
            return result;
        }
    }
    // A child ended by a signal keeps exitCode at -1 and reports the signal in error.
    if (WIFEXITED(status)) {
        result.exitCode = WEXITSTATUS(status);
    } else {
        result.error = "ended by signal " + std::to_string(WTERMSIG(status));
    }
    // The files are read only after the child has ended, so each capture is complete.
    result.out = ReadAll(outPath);
    result.err = ReadAll(errPath);
    return result;
}
