#pragma once
// A folder of its own for one test, laid out like the host's current directory: the recording
// program as the companion (plugins/QueltaOmbrel/Ombrel.exe) and the colour-key shader file.
// The test runs with it as the current directory; the old one comes back at the end.
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

class RunFolder {
public:
    struct Contents {
        bool companion = true;
        bool shader = true;
    };
    RunFolder();
    explicit RunFolder(Contents contents);
    ~RunFolder();
    RunFolder(const RunFolder&) = delete;
    RunFolder& operator=(const RunFolder&) = delete;

    const std::filesystem::path& Path() const { return path; }

    // The recording program writes the companion's arguments after the first ("4") into a file
    // named "4" in the current directory, one a line. Waits for that file (the program runs
    // detached) and returns its argument lines, then removes it so a later launch can be seen.
    // Empty when no file came within a generous limit.
    std::optional<std::vector<std::string>> TakeLaunchRecord();

    // The folder the test program started in (where the tests and record-args are built).
    static const std::filesystem::path& StartFolder();

private:
    std::filesystem::path path;
    std::filesystem::path previous;
};

// The same UTF-8 bytes as a readable escaped string, for failure messages.
std::string Printable(const std::string& bytes);
