#include "app/CommandLine.h"

#include "companion/FrameChannel.h"

#include <utility>

namespace pollcompanion {

namespace {

// Decimal digits only: no sign, no spaces, no leading "+", so "0x10" or " 42" are refused
// rather than read as something the plugin never sends.
std::optional<std::uint32_t> ParseProcessId(const std::string& text) {
    if (text.empty() || text.size() > 10) {
        return std::nullopt;
    }
    std::uint64_t value = 0;
    for (char c : text) {
        if (c < '0' || c > '9') {
            return std::nullopt;
        }
        value = value * 10 + static_cast<std::uint64_t>(c - '0');
    }
    // 0 names no process (and on Linux would address the whole process group).
    if (value == 0 || value > 0xFFFFFFFFu) {
        return std::nullopt;
    }
    return static_cast<std::uint32_t>(value);
}

} // namespace

CommandLineResult ParseCommandLine(const std::vector<std::string>& all) {
    CommandLineResult result;
    CommandLine options;
    std::size_t first = 0;
    for (; first < all.size() && all[first].rfind("--", 0) == 0; ++first) {
        const std::string& option = all[first];
        const std::size_t equals = option.find('=');
        const std::string name = option.substr(0, equals);
        const std::string value = equals == std::string::npos ? std::string() : option.substr(equals + 1);
        std::string* field = name == "--poll-file" ? &options.pollFile
                             : name == "--log-file" ? &options.logFile
                             : name == "--fonts"    ? &options.fontsDir
                                                    : nullptr;
        if (field == nullptr) {
            result.error = "unknown option \"" + name + "\"";
            return result;
        }
        if (value.empty()) {
            result.error = name + " needs a value: " + name + "=...";
            return result;
        }
        *field = value;
    }
    const std::vector<std::string> args(all.begin() + static_cast<std::ptrdiff_t>(first), all.end());
    if (args.size() < 3) {
        result.error = "expected at least 3 arguments, got " + std::to_string(args.size());
        return result;
    }
    if (args[0] != framechannel::kCommandLineMode) {
        result.error = std::string("the first argument must be ") + framechannel::kCommandLineMode + ", got \"" + args[0] + "\"";
        return result;
    }
    const auto pid = ParseProcessId(args[1]);
    if (!pid) {
        result.error = "the host process id must be a positive decimal number, got \"" + args[1] + "\"";
        return result;
    }
    // The plugin passes its parameters unquoted, and both the Windows runtime and our POSIX
    // launcher split them at blanks, so a scene text with spaces comes as several arguments.
    // Joining them with one space gets it back, except that runs of blanks (and tabs, and
    // blanks at either end) cannot be told apart any more: they come back as one space or none.
    std::string scene = args[2];
    for (std::size_t i = 3; i < args.size(); ++i) {
        scene += ' ';
        scene += args[i];
    }
    if (scene.empty()) {
        result.error = "the scene text must not be empty";
        return result;
    }
    options.hostProcessId = *pid;
    options.sceneText = std::move(scene);
    result.commandLine = std::move(options);
    return result;
}

std::string UsageText(const std::string& programName) {
    return "usage: " + programName + " [--poll-file=PATH] [--log-file=PATH] [--fonts=DIR] 4 <host process id> <scene text>\n"
           "Draws the live poll of a scene and publishes it in the scene's shared block.\n"
           "The poll comes from --poll-file, else plugins/QueltaOmbrel/polls/<scene text>.json, else\n"
           "plugins/QueltaOmbrel/poll.json; its store, history and token go beside it. The program\n"
           "exits when the host process ends or it is asked to stop (SIGTERM, Ctrl-C).\n";
}

} // namespace pollcompanion
