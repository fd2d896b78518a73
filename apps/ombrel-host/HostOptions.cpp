/*
 * Parses and checks ombrel-host's arguments into HostOptions, and builds the usage and version
 * texts. ParseCommandLine walks the arguments once: "--name=value" is split at the first '=',
 * flags set booleans or return at once for help and version, and value options take the inline
 * value or the next argument, checked by the parse helpers. The first bad argument stops parsing
 * with Command::Error and a message naming it. After the loop, rules that span options are applied
 * and the PNG path gets its default. Relative paths are resolved against startDir by AbsolutePath.
 */
#include "apps/ombrel-host/HostOptions.h"

#include "apps/ombrel-host/Platform.h"

#include <cerrno>
#include <cstdlib>
#include <filesystem>

#ifndef OMBREL_VERSION
// Fallback for VersionText when the build defines no version.
#define OMBREL_VERSION "0"
#endif

namespace ombrelhost {
namespace {

// True only for a non-empty run of ASCII digits, so signs, blanks and an empty value are refused.
bool AllDigits(const std::string& text) {
    if (text.empty()) {
        return false;
    }
    for (char c : text) {
        if (c < '0' || c > '9') {
            return false;
        }
    }
    return true;
}

// A plain decimal number in [low, high]: no sign, no blanks, no trailing text.
bool ParseCount(const std::string& text, long long low, long long high, int& out) {
    // At most 12 digits keeps strtoll far from long long overflow, so no errno check is needed;
    // "0000000000005" (13 characters) is refused even though its value is 5.
    if (!AllDigits(text) || text.size() > 12) {
        return false;
    }
    const long long value = std::strtoll(text.c_str(), nullptr, 10);
    if (value < low || value > high) {
        return false;
    }
    // The range is checked on the long long first, so only values in [low, high] are narrowed, and
    // the limits passed here fit in int.
    out = static_cast<int>(value);
    return true;
}

// Digits with at most one decimal point; strtod alone would also take "inf", "nan" and hex.
bool ParseRate(const std::string& text, double& out) {
    int points = 0;
    int digits = 0;
    for (char c : text) {
        if (c == '.') {
            ++points;
        } else if (c >= '0' && c <= '9') {
            ++digits;
        } else {
            return false;
        }
    }
    // Refuses "." alone and "1.2.3"; "5." and ".5" pass, and strtod reads them as 5 and 0.5.
    if (digits == 0 || points > 1) {
        return false;
    }
    // Cleared first, so an errno left over from an earlier call is not taken for a range error
    // from strtod.
    errno = 0;
    const double value = std::strtod(text.c_str(), nullptr);
    // Accepts 0, which ParseCommandLine later turns into unpaced running.
    if (errno != 0 || value < 0.0 || value > kMaxFps) {
        return false;
    }
    out = value;
    return true;
}

bool ParseCanvas(const std::string& text, int& width, int& height) {
    // Splits at the first x or X: "1920x1080" gives 1920 and 1080, while "10x20x30" fails because
    // "20x30" is not all digits.
    const std::size_t cross = text.find_first_of("xX");
    if (cross == std::string::npos) {
        return false;
    }
    return ParseCount(text.substr(0, cross), 1, kMaxCanvasSide, width) &&
           ParseCount(text.substr(cross + 1), 1, kMaxCanvasSide, height);
}

// Options that need a value; --every also takes the argument after its value, as its directory.
bool TakesValue(const std::string& name) {
    return name == "--scene" || name == "--save" || name == "--canvas" || name == "--frames" || name == "--fps" ||
           name == "--out" || name == "--every" || name == "--log" || name == "--plugin";
}

// Options without a value; -h is not split at '=', since only names starting with "--" are.
bool IsFlag(const std::string& name) {
    return name == "--no-save" || name == "--no-pace" || name == "--quiet" || name == "--help" || name == "-h" ||
           name == "--version";
}

ParsedCommandLine Fail(std::string message) {
    ParsedCommandLine result;
    result.command = Command::Error;
    result.error = std::move(message);
    return result;
}

} // namespace

std::string AbsolutePath(const std::string& startDir, const std::string& path) {
    namespace fs = std::filesystem;
    // u8path reads the strings as UTF-8 on every platform, and lexically_normal folds "." and ".."
    // without touching the file system, so the path need not exist.
    const fs::path given = fs::u8path(path);
    if (given.is_absolute()) {
        return given.lexically_normal().u8string();
    }
    return (fs::u8path(startDir) / given).lexically_normal().u8string();
}

ParsedCommandLine ParseCommandLine(const std::vector<std::string>& args, const std::string& startDir) {
    ParsedCommandLine parsed;
    HostOptions& options = parsed.options;
    bool saveGiven = false;

    for (std::size_t i = 0; i < args.size(); ++i) {
        std::string name = args[i];
        std::string value;
        bool inlineValue = false;
        // Only "--" names are split, so "-h=1" stays whole and is reported as an unknown option.
        if (name.rfind("--", 0) == 0) {
            const std::size_t equals = name.find('=');
            if (equals != std::string::npos) {
                value = name.substr(equals + 1);
                name = name.substr(0, equals);
                inlineValue = true;
            }
        }

        if (IsFlag(name)) {
            if (inlineValue) {
                // "--quiet=yes" is refused rather than silently ignored.
                return Fail(name + " takes no value");
            }
            // Help and version return at once, so any later arguments, even bad ones, go
            // unchecked.
            if (name == "--help" || name == "-h") {
                parsed.command = Command::Help;
                return parsed;
            }
            if (name == "--version") {
                parsed.command = Command::Version;
                return parsed;
            }
            if (name == "--no-save") {
                options.noSave = true;
            } else if (name == "--no-pace") {
                options.paced = false;
            } else {
                options.quiet = true;
            }
            continue;
        }
        if (!TakesValue(name)) {
            return Fail("unknown option '" + args[i] + "'");
        }
        if (!inlineValue) {
            if (i + 1 >= args.size()) {
                return Fail(name + " needs a value");
            }
            // The next argument is taken even if it starts with "--", so "--out --quiet" names an
            // output file "--quiet".
            value = args[++i];
        }

        if (name == "--canvas") {
            if (!ParseCanvas(value, options.canvasWidth, options.canvasHeight)) {
                return Fail("--canvas: '" + value + "' is not a size WxH with each side from 1 to " +
                            std::to_string(kMaxCanvasSide));
            }
        } else if (name == "--frames") {
            if (!ParseCount(value, 0, kMaxFrames, options.frames)) {
                return Fail("--frames: '" + value + "' is not a frame count from 0 to " + std::to_string(kMaxFrames));
            }
        } else if (name == "--fps") {
            if (!ParseRate(value, options.fps)) {
                return Fail("--fps: '" + value + "' is not a rate from 0 to 1000 (0: as fast as possible)");
            }
        } else if (name == "--every") {
            // The interval comes from the '=' form or the next argument, and the directory is
            // always the argument after that, so "--every=5 out" and "--every 5 out" both work.
            if (!ParseCount(value, 1, kMaxFrames, options.every)) {
                return Fail("--every: '" + value + "' is not a frame interval from 1 to " + std::to_string(kMaxFrames));
            }
            if (i + 1 >= args.size()) {
                return Fail("--every needs a directory after the interval");
            }
            const std::string& dir = args[++i];
            if (dir.empty()) {
                return Fail("--every: the directory is empty");
            }
            options.everyDir = AbsolutePath(startDir, dir);
        } else {
            // An empty path is refused for every path option rather than letting AbsolutePath
            // resolve it to startDir.
            if (value.empty()) {
                return Fail(name + ": the path is empty");
            }
            const std::string path = AbsolutePath(startDir, value);
            if (name == "--scene") {
                options.scenePath = path;
            } else if (name == "--save") {
                options.savePath = path;
                saveGiven = true;
            } else if (name == "--out") {
                options.outPath = path;
            } else if (name == "--log") {
                options.logPath = path;
            } else {
                // The only name in TakesValue not handled above is --plugin.
                options.pluginPath = path;
            }
        }
    }

    // Checked after the loop, so the conflict is found whichever order the two options come in.
    if (options.noSave && saveGiven) {
        return Fail("--no-save and --save contradict each other");
    }
    // Every spelling of zero, such as "0" or "0.00", parses to exactly 0.0, so --fps 0 turns
    // pacing off as the usage text says.
    if (options.fps == 0.0) {
        options.paced = false;
    }
    // Filled only after parsing, so an --out given anywhere on the line wins.
    if (options.outPath.empty()) {
        options.outPath = AbsolutePath(startDir, "ombrel-host.png");
    }
    return parsed;
}

// The plugin file name is spliced in mid-text, hence std::string concatenation instead of one
// literal.
std::string UsageText() {
    return std::string("Usage: ombrel-host [options]\n"
           "Loads the Ombrel plugin as the broadcasting host does, runs frames of a scene and writes a PNG\n"
           "of the last one. Runs in its own folder; paths given here are taken from where it was started.\n"
           "\n"
           "  --scene FILE      scene collection to load and save back at exit (default: built-in scene\n"
           "                    \"Scene\" with the poll item \"Poll\" at 40,40)\n"
           "  --no-save         do not write the scene collection back\n"
           "  --save FILE       write the final scene collection to FILE instead\n"
           "  --canvas WxH      canvas size in pixels (default 1280x720)\n"
           "  --frames N        host frames to run (default 300)\n"
           "  --fps F           frames per second, paced in real time (default 30; 0: as fast as possible)\n"
           "  --no-pace         run frames as fast as possible (Tick still gets the real elapsed time)\n"
           "  --out FILE        PNG of the last frame (default: ombrel-host.png where it was started)\n"
           "  --every K DIR     also a PNG of every K-th frame into DIR (frame-000001.png, ...)\n"
           "  --log FILE        also write every log line of the plugin to FILE\n"
           "  --plugin FILE     the plugin library to load (default: plugins/" +
           std::string(PluginFileName()) + " beside the program)\n"
           "  --quiet           no plugin log echo, progress meter or summary; the host's own warnings\n"
           "                    and errors still show\n"
           "  --help, --version\n"
           "\n"
           "Exit status: 0 done; 1 a file could not be written; 2 bad command line or scene file;\n"
           "3 the plugin could not be loaded.\n");
}

std::string VersionText() {
    // The adjacent literals join with OMBREL_VERSION at compile time into one string.
    return "ombrel-host " OMBREL_VERSION "\n";
}

} // namespace ombrelhost
