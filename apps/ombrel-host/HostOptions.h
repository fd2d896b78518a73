#pragma once
// The command line of ombrel-host: what a run is asked to do, parsed and checked before anything
// is loaded or written.
#include <string>
#include <vector>

namespace ombrelhost {

struct HostOptions {
    std::string scenePath;  // absolute; empty: the built-in default collection
    bool noSave = false;
    std::string savePath;   // absolute; empty: save back to scenePath (unless noSave)
    int canvasWidth = 1280;
    int canvasHeight = 720;
    int frames = 300;
    double fps = 30.0;
    bool paced = true;      // false: frames run as fast as they can (--no-pace, --fps 0)
    std::string outPath;    // absolute; defaults to ombrel-host.png in the start directory
    int every = 0;          // 0: no frame PNGs
    std::string everyDir;   // absolute
    std::string logPath;    // absolute; empty: no log file
    std::string pluginPath; // absolute; empty: plugins/Ombrel.dll (.so) beside the program
    bool quiet = false;
};

enum class Command { Run, Help, Version, Error };

struct ParsedCommandLine {
    Command command = Command::Run;
    HostOptions options;
    std::string error; // set with Command::Error: what was wrong, naming the option
};

// Parses the arguments (without the program name). Relative paths are taken against startDir,
// the directory the program was started from, and come back absolute.
ParsedCommandLine ParseCommandLine(const std::vector<std::string>& args, const std::string& startDir);

// startDir joined with path unless path is absolute, in UTF-8.
std::string AbsolutePath(const std::string& startDir, const std::string& path);

std::string UsageText();
std::string VersionText();

// Limits the checks enforce; a larger canvas would not fit comfortably in memory.
constexpr int kMaxCanvasSide = 8192;
constexpr int kMaxFrames = 100000000;
constexpr double kMaxFps = 1000.0;

} // namespace ombrelhost
