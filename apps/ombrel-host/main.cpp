// ombrel-host: loads the Ombrel plugin the way the broadcasting host does, runs a scene for a
// number of frames and writes a PNG of what it drew.
#include "apps/ombrel-host/FrameClock.h"
#include "apps/ombrel-host/HostOptions.h"
#include "apps/ombrel-host/HostRun.h"
#include "apps/ombrel-host/Platform.h"

#include <cstdio>
#include <filesystem>
#include <system_error>

int main(int argc, char** argv) {
    using namespace ombrelhost;
    namespace fs = std::filesystem;
    PrepareConsole();

    std::error_code ec;
    const std::string startDir = fs::current_path(ec).u8string();
    if (ec) {
        std::fprintf(stderr, "ombrel-host: cannot tell the current directory: %s\n", ec.message().c_str());
        return kExitBadInput;
    }
    const ParsedCommandLine parsed = ParseCommandLine(CommandLineArguments(argc, argv), startDir);
    switch (parsed.command) {
    case Command::Help:
        std::fputs(UsageText().c_str(), stdout);
        return kExitOk;
    case Command::Version:
        std::fputs(VersionText().c_str(), stdout);
        return kExitOk;
    case Command::Error:
        std::fprintf(stderr, "ombrel-host: %s\n\n%s", parsed.error.c_str(), UsageText().c_str());
        return kExitBadInput;
    case Command::Run:
        break;
    }

    // The plugin finds its companion and shaders relative to the current directory: the staged tree.
    const std::string program = ExecutablePath();
    if (program.empty()) {
        std::fprintf(stderr, "ombrel-host: cannot find the program's own folder\n");
        return kExitNoPlugin;
    }
    const fs::path programDir = fs::u8path(program).parent_path();
    fs::current_path(programDir, ec);
    if (ec) {
        std::fprintf(stderr, "ombrel-host: cannot change into the program's folder %s: %s\n",
                     programDir.u8string().c_str(), ec.message().c_str());
        return kExitNoPlugin;
    }

    SteadyFrameClock clock;
    return RunHost(parsed.options, programDir.u8string(), clock);
}
