#pragma once
// Runs a program as a child process in a given directory, its output captured to files, and waits
// for it to end.
#include <filesystem>
#include <string>
#include <vector>

struct ChildResult {
    bool started = false;
    int exitCode = -1;
    std::string out;   // what it wrote to stdout
    std::string err;   // what it wrote to stderr
    std::string error; // why it could not be started or waited for
};

// args are UTF-8 and exclude the program; captureDir receives the two output files.
ChildResult RunChild(const std::filesystem::path& program, const std::vector<std::string>& args,
                     const std::filesystem::path& workingDir, const std::filesystem::path& captureDir);
