#pragma once
// A child process for the companion's lifetime tests: its stdin and stdout are pipes held by the
// test (so it can wait on output and end a stand-in host by closing its input), its stderr goes
// to a file. A child still running when the object goes is killed and collected.
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

class TestProcess {
public:
    TestProcess() = default;
    ~TestProcess();
    TestProcess(const TestProcess&) = delete;
    TestProcess& operator=(const TestProcess&) = delete;

    // args exclude the program. workingDir empty: the test's own. stderrFile receives stderr.
    // stdoutFile, when given, receives stdout instead of the pipe: for a chatty child whose
    // output nobody reads (a full pipe would stop it).
    bool Start(const std::filesystem::path& program, const std::vector<std::string>& args,
               const std::filesystem::path& workingDir, const std::filesystem::path& stderrFile,
               const std::filesystem::path& stdoutFile = {});

    std::uint32_t Id() const { return id_; }

    // The next line of its stdout, without the line end; empty at the end of its output.
    std::optional<std::string> ReadLine();
    // Reads stdout up to a line holding text; false when the output ended first.
    bool ReadUntil(const std::string& text, std::string* seen = nullptr);
    // The rest of stdout, until the child closes it.
    std::string ReadRest();

    // Closes the pipe to its stdin: a child reading it sees the end of its input.
    void CloseInput();

    // Waits for the end; its exit status.
    int Wait();
    // Waits at most that long: its exit status, or nothing while it still runs. A failure limit
    // for tests, so a child that never leaves fails the test instead of hanging it.
    std::optional<int> WaitFor(std::uint32_t milliseconds);

private:
    bool FillBuffer();

    std::uint32_t id_ = 0;
    std::intptr_t process_ = 0; // Windows: process handle
    std::intptr_t input_ = -1;  // our end of its stdin
    std::intptr_t output_ = -1; // our end of its stdout
    bool running_ = false;
    int exitCode_ = -1;
    std::string buffer_;
};
