// POSIX programs: posix_spawn with the arguments as given, standard streams on /dev/null, every
// other descriptor closed, signals reset, in a process group of its own (a Ctrl-C meant for the
// host is not the program's); SIGTERM asks it to stop. No named events.
#include "os/Os.h"

#include <algorithm>
#include <cerrno>
#include <csignal>
#include <mutex>
#include <vector>

#include <fcntl.h>
#include <spawn.h>
#include <sys/types.h>
#include <sys/wait.h>
#include <unistd.h>

extern char** environ;

namespace os {
namespace {

// Children let go while still running: reaped when they end, so none stays a zombie of the host.
std::mutex releasedLock;
std::vector<pid_t> released;

pid_t PidOf(ProgramHandle program) { return static_cast<pid_t>(program.value); }

// True when the child has ended and was reaped now, or was reaped before.
bool Reaped(pid_t pid) {
    int status = 0;
    pid_t got;
    do {
        got = waitpid(pid, &status, WNOHANG);
    } while (got < 0 && errno == EINTR);
    return got == pid || (got < 0 && errno == ECHILD);
}

} // namespace

StartResult StartProgram(const std::string& program, const std::vector<std::string>& args) {
    StartResult result;
    std::vector<char*> argv;
    std::string first = program;
    argv.push_back(first.data());
    std::vector<std::string> words = args;
    for (std::string& word : words)
        argv.push_back(word.data());
    argv.push_back(nullptr);

    posix_spawn_file_actions_t actions;
    posix_spawnattr_t attributes;
    if (posix_spawn_file_actions_init(&actions) != 0) {
        result.error = ENOMEM;
        return result;
    }
    if (posix_spawnattr_init(&attributes) != 0) {
        posix_spawn_file_actions_destroy(&actions);
        result.error = ENOMEM;
        return result;
    }
    for (int fd = 0; fd < 3; ++fd)
        posix_spawn_file_actions_addopen(&actions, fd, "/dev/null", O_RDWR, 0);
    posix_spawn_file_actions_addclosefrom_np(&actions, 3);
    sigset_t all;
    sigfillset(&all);
    sigset_t none;
    sigemptyset(&none);
    posix_spawnattr_setsigdefault(&attributes, &all);
    posix_spawnattr_setsigmask(&attributes, &none);
    posix_spawnattr_setpgroup(&attributes, 0);
    posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETSIGDEF | POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETPGROUP);

    pid_t pid = 0;
    const int error = posix_spawn(&pid, program.c_str(), &actions, &attributes, argv.data(), environ);
    posix_spawnattr_destroy(&attributes);
    posix_spawn_file_actions_destroy(&actions);
    if (error != 0) {
        result.error = static_cast<std::uint32_t>(error);
        return result;
    }
    result.program.value = static_cast<std::intptr_t>(pid);
    result.id = static_cast<std::uint32_t>(pid);
    return result;
}

bool ProgramRunning(ProgramHandle program) {
    if (!program)
        return false;
    return !Reaped(PidOf(program));
}

void AskProgramToStop(ProgramHandle program, const wchar_t* /*stopEventName*/) {
    if (program && ProgramRunning(program))
        kill(PidOf(program), SIGTERM);
}

void KillProgram(ProgramHandle program) {
    if (program && ProgramRunning(program))
        kill(PidOf(program), SIGKILL);
}

void ReleaseProgram(ProgramHandle program) {
    if (!program || Reaped(PidOf(program)))
        return;
    std::lock_guard<std::mutex> hold(releasedLock);
    released.push_back(PidOf(program));
}

bool OpenAddress(const std::string& address) {
    const StartResult started = StartProgram("/usr/bin/xdg-open", {address});
    ReleaseProgram(started.program);
    return static_cast<bool>(started.program);
}

void ReapReleasedPrograms() {
    std::lock_guard<std::mutex> hold(releasedLock);
    released.erase(std::remove_if(released.begin(), released.end(), Reaped), released.end());
}

} // namespace os
