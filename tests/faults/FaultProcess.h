#pragma once
// A child process the fault tests start, kill without warning (SIGKILL / TerminateProcess) and
// collect. Its output goes to a file or nowhere; a child still running when the object goes is
// killed and collected.
#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

class FaultProcess {
public:
    FaultProcess() = default;
    ~FaultProcess();
    FaultProcess(const FaultProcess&) = delete;
    FaultProcess& operator=(const FaultProcess&) = delete;

    // args are UTF-8 and exclude the program. outputFile (may be empty: discarded) receives
    // stdout and stderr. False with error set when it could not be started.
    bool Start(const std::filesystem::path& program, const std::vector<std::string>& args,
               const std::filesystem::path& workingDir, const std::filesystem::path& outputFile, std::string& error);

    // Ends it at once, whatever it is doing.
    void Kill();
    // Polls for its end for up to timeoutMs; true once it has ended (and is collected).
    bool WaitForExit(int timeoutMs);
    bool Running() const { return running; }
    // Once it has ended: its exit status (killed on Linux: 128 + the signal).
    int ExitCode() const { return exitCode; }
    std::uint32_t Id() const { return id; }

private:
    std::uint32_t id = 0;
    std::intptr_t process = 0; // Windows: the process handle
    bool running = false;
    int exitCode = -1;
};
