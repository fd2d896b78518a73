#pragma once
// The companion's command line, as the plugin starts it: "4 <host process id> <scene text>",
// the scene text possibly split into several arguments at its blanks. A host that keeps the
// streamer's files apart from the program (OBS Studio) puts options before the "4":
// --poll-file=PATH, --log-file=PATH, --fonts=DIR, each one argument.
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace pollcompanion {

struct CommandLine {
    std::uint32_t hostProcessId = 0;
    std::string sceneText; // UTF-8: every argument after the process id, joined by single spaces
    std::string pollFile;  // UTF-8; empty: found under the program's tree
    std::string logFile;   // UTF-8; empty: Ombrel.log beside the program
    std::string fontsDir;  // UTF-8; empty: fonts/ beside the program
};

struct CommandLineResult {
    std::optional<CommandLine> commandLine;
    std::string error; // why it was refused, when commandLine is empty
};

// args excludes the program name.
CommandLineResult ParseCommandLine(const std::vector<std::string>& args);

// The usage text, program name first; ends with a line feed.
std::string UsageText(const std::string& programName);

constexpr int kUsageExitStatus = 2;

} // namespace pollcompanion
