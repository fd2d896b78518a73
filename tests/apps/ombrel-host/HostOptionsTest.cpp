/*
 * Tests ParseCommandLine without starting a process. One table lists accepted command lines with
 * the canvas, frame, rate, pacing and snapshot values they give; another lists refused ones, whose
 * error must name the offending option. Single tests cover help and version precedence, paths
 * resolved against the start directory, defaults, non-ASCII paths and the usage text. Every call
 * passes StartDir() as the directory that relative paths are taken from.
 */
#include "apps/ombrel-host/HostOptions.h"

#include <gtest/gtest.h>

#include <filesystem>

namespace {

using ombrelhost::Command;
using ombrelhost::ParseCommandLine;
namespace fs = std::filesystem;

// An absolute directory on either platform.
std::string StartDir() {
    // The directory need not exist; these tests only compare the paths the parser builds.
    return (fs::temp_directory_path() / "start").lexically_normal().u8string();
}

fs::path InStart(const char* relative) {
    // Normalized so that spellings such as sub/../x and x compare equal as paths.
    return (fs::u8path(StartDir()) / relative).lexically_normal();
}

std::string Joined(const std::vector<std::string>& args) {
    std::string text;
    for (const std::string& arg : args) {
        // An empty argument shows as (empty) and no arguments as (no arguments), so every table
        // row prints readably when a case fails.
        text += (text.empty() ? "" : " ") + (arg.empty() ? std::string("(empty)") : arg);
    }
    return text.empty() ? "(no arguments)" : text;
}

struct GoodCase {
    std::vector<std::string> args;
    int width, height, frames;
    double fps;
    bool paced;
    int every;
};

// gtest calls this to print a parameter, so a failure names its command line instead of dumping
// the struct's bytes.
void PrintTo(const GoodCase& c, std::ostream* os) {
    *os << Joined(c.args);
}

class GoodOptions : public ::testing::TestWithParam<GoodCase> {};

TEST_P(GoodOptions, GiveTheseValues) {
    const GoodCase& c = GetParam();
    const auto parsed = ParseCommandLine(c.args, StartDir());
    ASSERT_EQ(parsed.command, Command::Run) << parsed.error;
    EXPECT_EQ(parsed.options.canvasWidth, c.width);
    EXPECT_EQ(parsed.options.canvasHeight, c.height);
    EXPECT_EQ(parsed.options.frames, c.frames);
    EXPECT_DOUBLE_EQ(parsed.options.fps, c.fps);
    EXPECT_EQ(parsed.options.paced, c.paced);
    EXPECT_EQ(parsed.options.every, c.every);
}

// The defaults are a 1280x720 canvas, 300 frames, 30 fps, paced and no snapshots. The rows show
// that the x may be uppercase, that 8192 is the largest side, that a repeated --frames takes its
// last value, that --fps 0 turns pacing off, that --no-pace turns it off while keeping the given
// rate, and that --every takes a count and a folder.
INSTANTIATE_TEST_SUITE_P(
    Table, GoodOptions,
    ::testing::Values(GoodCase{{}, 1280, 720, 300, 30.0, true, 0},
                      GoodCase{{"--canvas", "640x360"}, 640, 360, 300, 30.0, true, 0},
                      GoodCase{{"--canvas=1X1"}, 1, 1, 300, 30.0, true, 0},
                      GoodCase{{"--canvas", "8192x8192"}, 8192, 8192, 300, 30.0, true, 0},
                      GoodCase{{"--frames", "0"}, 1280, 720, 0, 30.0, true, 0},
                      GoodCase{{"--frames", "12", "--frames", "7"}, 1280, 720, 7, 30.0, true, 0},
                      GoodCase{{"--fps", "59.94"}, 1280, 720, 300, 59.94, true, 0},
                      GoodCase{{"--fps", "0"}, 1280, 720, 300, 0.0, false, 0},
                      GoodCase{{"--fps=.5"}, 1280, 720, 300, 0.5, true, 0},
                      GoodCase{{"--no-pace", "--fps", "25"}, 1280, 720, 300, 25.0, false, 0},
                      GoodCase{{"--every", "10", "frames"}, 1280, 720, 300, 30.0, true, 10}));

struct BadCase {
    std::vector<std::string> args;
    const char* named; // the error must name this
};

void PrintTo(const BadCase& c, std::ostream* os) {
    *os << Joined(c.args);
}

class BadOptions : public ::testing::TestWithParam<BadCase> {};

TEST_P(BadOptions, AreRefusedNamingTheOption) {
    const BadCase& c = GetParam();
    const auto parsed = ParseCommandLine(c.args, StartDir());
    ASSERT_EQ(parsed.command, Command::Error);
    EXPECT_NE(parsed.error.find(c.named), std::string::npos) << parsed.error;
}

// Refused forms include a side of 8193, a leading space, an exponent, a 14-digit frame count, inf,
// nan, hex, a rate of 1001, an --every without a folder or with an empty one, a flag given a
// value, and a bare positional argument. --no-save with --save is refused and the error names
// --no-save.
INSTANTIATE_TEST_SUITE_P(
    Table, BadOptions,
    ::testing::Values(BadCase{{"--canvas", "0x0"}, "--canvas"}, BadCase{{"--canvas", "1280"}, "--canvas"},
                      BadCase{{"--canvas", "1280x"}, "--canvas"}, BadCase{{"--canvas", "x720"}, "--canvas"},
                      BadCase{{"--canvas", "-5x5"}, "--canvas"}, BadCase{{"--canvas", "12.5x10"}, "--canvas"},
                      BadCase{{"--canvas", "8193x10"}, "--canvas"}, BadCase{{"--canvas", " 64x64"}, "--canvas"},
                      BadCase{{"--frames", "-1"}, "--frames"}, BadCase{{"--frames", "abc"}, "--frames"},
                      BadCase{{"--frames", "1e3"}, "--frames"}, BadCase{{"--frames", "99999999999999"}, "--frames"},
                      BadCase{{"--frames"}, "--frames"}, BadCase{{"--fps", "abc"}, "--fps"},
                      BadCase{{"--fps", "-1"}, "--fps"}, BadCase{{"--fps", "inf"}, "--fps"},
                      BadCase{{"--fps", "nan"}, "--fps"}, BadCase{{"--fps", "1.2.3"}, "--fps"},
                      BadCase{{"--fps", "."}, "--fps"}, BadCase{{"--fps", "1001"}, "--fps"},
                      BadCase{{"--fps", "0x10"}, "--fps"}, BadCase{{"--every", "0", "dir"}, "--every"},
                      BadCase{{"--every", "5"}, "--every"}, BadCase{{"--every", "5", ""}, "--every"},
                      BadCase{{"--scene"}, "--scene"}, BadCase{{"--scene="}, "--scene"},
                      BadCase{{"--out", ""}, "--out"}, BadCase{{"--bogus"}, "--bogus"},
                      BadCase{{"scene.json"}, "scene.json"}, BadCase{{"-x"}, "-x"},
                      BadCase{{"--no-save=yes"}, "--no-save"}, BadCase{{"--quiet=1"}, "--quiet"},
                      BadCase{{"--no-save", "--save", "a.json"}, "--no-save"}));

TEST(HostOptions, HelpAndVersionWinOverWhatCameBefore) {
    // Help and version replace a run that earlier options set up, but only if those options
    // parsed.
    EXPECT_EQ(ParseCommandLine({"--frames", "3", "--help"}, StartDir()).command, Command::Help);
    EXPECT_EQ(ParseCommandLine({"-h"}, StartDir()).command, Command::Help);
    EXPECT_EQ(ParseCommandLine({"--canvas", "2x2", "--version"}, StartDir()).command, Command::Version);
    // The first fault is reported even if help comes later.
    EXPECT_EQ(ParseCommandLine({"--bogus", "--help"}, StartDir()).command, Command::Error);
}

TEST(HostOptions, PathsAreTakenFromTheStartDirectory) {
    // An absolute --plugin path outside the start directory is kept as given.
    const fs::path elsewhere = (fs::temp_directory_path() / "elsewhere" / "s.json").lexically_normal();
    const auto parsed = ParseCommandLine({"--scene", "sub/scene.json", "--save=../saved.json", "--log", "log.txt",
                                          "--every", "2", "shots", "--plugin", elsewhere.u8string()},
                                         StartDir());
    ASSERT_EQ(parsed.command, Command::Run) << parsed.error;
    const auto& o = parsed.options;
    EXPECT_EQ(fs::u8path(o.scenePath), InStart("sub/scene.json"));
    // ../saved.json climbs out of the start directory into its parent, the temp directory.
    EXPECT_EQ(fs::u8path(o.savePath), (fs::temp_directory_path() / "saved.json").lexically_normal());
    EXPECT_EQ(fs::u8path(o.logPath), InStart("log.txt"));
    EXPECT_EQ(fs::u8path(o.everyDir), InStart("shots"));
    EXPECT_EQ(fs::u8path(o.pluginPath), elsewhere);
    EXPECT_TRUE(fs::u8path(o.scenePath).is_absolute());
}

TEST(HostOptions, DefaultsNeedNoFileButThePngBesideTheStart) {
    const auto parsed = ParseCommandLine({}, StartDir());
    ASSERT_EQ(parsed.command, Command::Run);
    // Scene, save, log and plugin paths stay empty unless given; only the PNG has a default,
    // ombrel-host.png in the start directory.
    EXPECT_TRUE(parsed.options.scenePath.empty());
    EXPECT_TRUE(parsed.options.savePath.empty());
    EXPECT_FALSE(parsed.options.noSave);
    EXPECT_TRUE(parsed.options.logPath.empty());
    EXPECT_TRUE(parsed.options.pluginPath.empty());
    EXPECT_EQ(fs::u8path(parsed.options.outPath), InStart("ombrel-host.png"));
}

TEST(HostOptions, NonAsciiPathsStayUtf8) {
    const std::string name = "sc\xC3\xA8ne-\xE6\xBA\x90.json";
    const auto parsed = ParseCommandLine({"--scene", name}, StartDir());
    ASSERT_EQ(parsed.command, Command::Run);
    const std::string& path = parsed.options.scenePath;
    // Only the tail is compared, because the start directory before the name differs between
    // platforms; the name's bytes must come back unchanged.
    ASSERT_GE(path.size(), name.size());
    EXPECT_EQ(path.substr(path.size() - name.size()), name);
}

TEST(HostOptions, UsageListsEveryOption) {
    const std::string usage = ombrelhost::UsageText();
    for (const char* option : {"--scene", "--no-save", "--save", "--canvas", "--frames", "--fps", "--out", "--every",
                               "--log", "--help", "--version", "--plugin", "--no-pace", "--quiet"}) {
        // A failure names the option the usage text lacks.
        EXPECT_NE(usage.find(option), std::string::npos) << option;
    }
}

} // namespace
