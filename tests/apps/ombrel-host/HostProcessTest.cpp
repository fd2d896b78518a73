// ombrel-host as a user meets it: its command line, its refusals, and what it passes on from a
// plugin. The stand-in plugins keep these runs independent of the real one.
#include "HostRunFixture.h"

#include <gmock/gmock.h>

#include <algorithm>

namespace {

using ::testing::HasSubstr;
using ::testing::Not;

const char* const kPollClass = "QueltaOmbrel\xE6\xBA\x90\xE6\x8F\x92\xE4\xBB\xB6";

std::string SceneWithPoll() {
    // Returns the same text on every call, so a test can write it and later compare the file with
    // a fresh copy.
    return std::string("{\n  \"current\": \"Main\",\n  \"Main\": {\n    \"Poll\": {\"class\": \"") + kPollClass +
           "\", \"x\": 10, \"y\": 20}\n  }\n}\n";
}

// An empty argument shows as (empty) and no arguments as (no arguments), so each row's parameter
// prints readably.
std::string Joined(const std::vector<std::string>& args) {
    std::string text;
    for (const std::string& arg : args) {
        text += (text.empty() ? "" : " ") + (arg.empty() ? std::string("(empty)") : arg);
    }
    return text.empty() ? "(no arguments)" : text;
}

struct CommandLineCase {
    std::vector<std::string> args;
    int exitCode;
    const char* inStdout;
    const char* inStderr;
};

void PrintTo(const CommandLineCase& c, std::ostream* os) {
    *os << Joined(c.args);
}

class CommandLineOutcome : public HostRunTest, public ::testing::WithParamInterface<CommandLineCase> {};

TEST_P(CommandLineOutcome, ExitsAndSaysAsExpected) {
    const CommandLineCase& c = GetParam();
    // A scene file a run would rewrite; some cases name it.
    const fs::path scene = Write("scene.json", SceneWithPoll());
    const ChildResult run = RunHost(c.args);
    ASSERT_TRUE(run.started) << run.error;
    EXPECT_EQ(run.exitCode, c.exitCode) << run.err;
    // An empty expected string matches any output, so rows with "" check only the other stream.
    EXPECT_THAT(run.out, HasSubstr(c.inStdout));
    EXPECT_THAT(run.err, HasSubstr(c.inStderr));
    // A refused command line writes nothing and leaves the scene file byte for byte.
    EXPECT_FALSE(fs::exists(Scratch() / "ombrel-host.png"));
    EXPECT_EQ(ReadFile(scene), SceneWithPoll());
}

// Each row ends before any run: exit 2 for a refused line, 0 for help and version. An unknown
// option is refused wherever it stands, the usage text follows the message, and --no-save with
// --save is called a contradiction.
INSTANTIATE_TEST_SUITE_P(
    Table, CommandLineOutcome,
    ::testing::Values(CommandLineCase{{"--bogus"}, 2, "", "unknown option '--bogus'"},
                      CommandLineCase{{"--scene", "scene.json", "--bogus"}, 2, "", "unknown option '--bogus'"},
                      CommandLineCase{{"--bogus", "--scene", "scene.json", "--frames", "1"}, 2, "", "Usage: ombrel-host"},
                      CommandLineCase{{"--scene", "scene.json", "--no-save", "--save", "other.json"}, 2, "",
                                      "contradict"},
                      CommandLineCase{{"--frames", "2", "--bogus"}, 2, "", "Usage: ombrel-host"},
                      CommandLineCase{{"--canvas", "0x0"}, 2, "", "--canvas"},
                      CommandLineCase{{"--frames", "-1"}, 2, "", "--frames"},
                      CommandLineCase{{"--fps", "abc"}, 2, "", "--fps"},
                      CommandLineCase{{"--help"}, 0, "Usage: ombrel-host", ""},
                      CommandLineCase{{"--version"}, 0, "ombrel-host ", ""}));

struct BadSceneCase {
    const char* label;
    std::string bytes;
    const char* inStderr;
};

void PrintTo(const BadSceneCase& c, std::ostream* os) {
    *os << c.label;
}

class BadSceneFile : public HostRunTest, public ::testing::WithParamInterface<BadSceneCase> {};

TEST_P(BadSceneFile, ExitsWith2NamingTheFileAndLeavesItByteForByte) {
    const fs::path scene = Write("scene.json", GetParam().bytes);
    const ChildResult run =
        RunHost({"--scene", "scene.json", "--plugin", FakePlugin("FakePluginLogging").u8string(), "--frames", "1"});
    ASSERT_TRUE(run.started) << run.error;
    EXPECT_EQ(run.exitCode, 2) << run.err;
    EXPECT_THAT(run.err, HasSubstr("scene.json"));
    EXPECT_THAT(run.err, HasSubstr(GetParam().inStderr));
    EXPECT_EQ(ReadFile(scene), GetParam().bytes);
    EXPECT_FALSE(fs::exists(Scratch() / "ombrel-host.png"));
    // Refused before the plugin was loaded.
    EXPECT_THAT(run.err, Not(HasSubstr("fake plugin loaded")));
}

INSTANTIATE_TEST_SUITE_P(
    Table, BadSceneFile,
    ::testing::Values(
        BadSceneCase{"BrokenJson", "{\n  \"Main\": {\n    \"Poll\": {\"x\": 1,, }\n  }\n}\n", "scene.json:3:"},
        BadSceneCase{"Truncated", "{\"Main\": {\"Poll\": {\"x\": 1}", "scene.json:1:"},
        BadSceneCase{"Empty", "", "scene.json:1:1: "},
        BadSceneCase{"TopLevelNumber", "42\n", "scene.json:1:1: the top level must be an object"},
        BadSceneCase{"NullValue", "{\"Main\": {\n  \"Poll\": {\"x\": null}}}", "scene.json:2:17: \"Main.Poll.x\": null"},
        BadSceneCase{"ArrayValue", "{\n\"Main\": []}", "scene.json:2:9: \"Main\": arrays"},
        BadSceneCase{"NoScene", "{\"current\": \"Main\"}", "scene.json:1:1: the collection holds no scene"},
        BadSceneCase{"CurrentMissing", "{\"current\": \"Other\", \"Main\": {}}",
                     "scene.json:1:13: \"current\" names the scene \"Other\""}),
    [](const auto& info) { return std::string(info.param.label); });

// Exit 2 as for other scene faults, and the host must not create the file it was pointed at.
TEST_F(HostRunTest, MissingSceneFileIsRefusedAndNotCreated) {
    const ChildResult run = RunHost({"--scene", "absent.json", "--plugin", FakePlugin("FakePluginLogging").u8string()});
    EXPECT_EQ(run.exitCode, 2) << run.err;
    EXPECT_THAT(run.err, HasSubstr("absent.json"));
    EXPECT_FALSE(fs::exists(Scratch() / "absent.json"));
}

struct PluginCase {
    const char* label;
    const char* plugin; // a stand-in plugin's name, or a file the test makes in the scratch folder
    bool madeByTest;
    const char* fileContents;
    const char* reason; // in the message, after the file's name
};

void PrintTo(const PluginCase& c, std::ostream* os) {
    *os << c.label;
}

class UnloadablePlugin : public HostRunTest, public ::testing::WithParamInterface<PluginCase> {};

TEST_P(UnloadablePlugin, ExitsWith3NamingTheFileAndTheReasonAndChangesNothing) {
    const PluginCase& c = GetParam();
    // Computed for every row, then replaced for rows whose file the test makes in the scratch
    // folder; Missing writes nothing there and NotALibrary writes plain text.
    fs::path plugin = FakePlugin(c.plugin);
    if (c.madeByTest) {
        plugin = Scratch() / c.plugin;
        if (c.fileContents) {
            Write(c.plugin, c.fileContents);
        }
    }
    const fs::path scene = Write("scene.json", SceneWithPoll());
    const std::string oldLog = "the previous run's log\n";
    const fs::path log = Write("log.txt", oldLog);
    // --log and --every are given so the test can see they were not acted on: the old log stays
    // whole and the shots folder is never made.
    const ChildResult run = RunHost({"--scene", "scene.json", "--plugin", plugin.u8string(), "--log", "log.txt",
                                     "--every", "1", "shots"});
    ASSERT_TRUE(run.started) << run.error;
    EXPECT_EQ(run.exitCode, 3) << run.err;
    // Not a file touched: the old log is whole and the folder for frames never made.
    EXPECT_EQ(ReadFile(log), oldLog);
    EXPECT_FALSE(fs::exists(Scratch() / "shots"));
    EXPECT_THAT(run.err, HasSubstr(plugin.filename().u8string()));
    // The reason is searched for only after the file's name, so the name must come before it in
    // the message.
    const std::size_t named = run.err.find(plugin.filename().u8string());
    ASSERT_NE(named, std::string::npos);
    EXPECT_THAT(run.err.substr(named), HasSubstr(c.reason));
    EXPECT_EQ(ReadFile(scene), SceneWithPoll());
    EXPECT_FALSE(fs::exists(Scratch() / "ombrel-host.png"));
}

INSTANTIATE_TEST_SUITE_P(
    Table, UnloadablePlugin,
    ::testing::Values(PluginCase{"Missing", "nonexistent-plugin.bin", true, nullptr, ": "},
                      PluginCase{"NotALibrary", "not-a-library.bin", true, "plain text, no code\n", ": "},
                      PluginCase{"NoLoadPlugin", "FakePluginNoEntry", false, nullptr, "LoadPlugin"},
                      PluginCase{"LoadPluginFails", "FakePluginRefusing", false, nullptr, "returned false"}),
    [](const auto& info) { return std::string(info.param.label); });

TEST_F(HostRunTest, MissingPluginMessageCarriesTheSystemsReason) {
    const ChildResult run = RunHost({"--plugin", "nonexistent-plugin.bin"});
    EXPECT_EQ(run.exitCode, 3) << run.err;
    // The relative plugin path is resolved against the start folder, so the message carries the
    // scratch path; after line breaks are trimmed, at least five characters of system text must
    // follow it.
    const std::string path = (Scratch() / "nonexistent-plugin.bin").u8string();
    const std::size_t named = run.err.find(path + ": ");
    ASSERT_NE(named, std::string::npos) << run.err;
    // Something from the system follows the file's name.
    std::string reason = run.err.substr(named + path.size() + 2);
    while (!reason.empty() && (reason.back() == '\n' || reason.back() == '\r')) {
        reason.pop_back();
    }
    EXPECT_GE(reason.size(), 5u) << run.err;
}

TEST_F(HostRunTest, PluginLogLinesGoToStderrWarningsMarkedAndToTheLogFile) {
    const fs::path scene = Write("scene.json", SceneWithPoll());
    const ChildResult run = RunHost({"--scene", "scene.json", "--plugin", FakePlugin("FakePluginLogging").u8string(),
                                     "--frames", "2", "--no-pace", "--log", "log.txt"});
    ASSERT_EQ(run.exitCode, 0) << run.err;
    // Plugin lines reach stderr with %d and %s filled in and one line break added.
    EXPECT_THAT(run.err, HasSubstr("fake plugin loaded 7\n"));
    // Warnings carry the "warning: " prefix, and the wide argument comes out as UTF-8 bytes.
    EXPECT_THAT(run.err, HasSubstr("warning: fake warning \xE6\xBA\x90\n"));
    // A line carrying its own break is not followed by an empty one.
    EXPECT_THAT(run.err, HasSubstr("line with its own break\n"));
    EXPECT_THAT(run.err, Not(HasSubstr("line with its own break\n\n")));
    EXPECT_THAT(run.err, HasSubstr("fake plugin unloaded\n"));
    // The plugin registered nothing, so its item can't run: said, not fatal.
    EXPECT_THAT(run.err, HasSubstr("\"Poll\""));
    EXPECT_THAT(run.err, HasSubstr("not registered"));

    // The log keeps the plugin's order, with the load line before the warning and the unload line
    // after both, and has no blank lines.
    const std::string log = ReadFile(Scratch() / "log.txt");
    const std::size_t loaded = log.find("fake plugin loaded 7");
    const std::size_t warned = log.find("fake warning \xE6\xBA\x90");
    const std::size_t unloaded = log.find("fake plugin unloaded");
    ASSERT_NE(loaded, std::string::npos) << log;
    ASSERT_NE(warned, std::string::npos) << log;
    ASSERT_NE(unloaded, std::string::npos) << log;
    EXPECT_LT(loaded, warned);
    EXPECT_LT(warned, unloaded);
    EXPECT_THAT(log, HasSubstr("warning: fake warning"));
    EXPECT_THAT(log, Not(HasSubstr("\n\n")));
    // The host's own warnings are not plugin lines.
    EXPECT_THAT(log, Not(HasSubstr("not registered")));

    // No source was made because the class was never registered, and the summary names the PNG's
    // path.
    EXPECT_THAT(run.out, HasSubstr("2 frames, 0 sources, 0 textures picked up"));
    EXPECT_THAT(run.out, HasSubstr((Scratch() / "ombrel-host.png").u8string()));
    EXPECT_TRUE(fs::exists(Scratch() / "ombrel-host.png"));
    // Standard error is a pipe here, not a terminal: no progress meter in what was captured.
    EXPECT_THAT(run.err, Not(HasSubstr("\r")));
    EXPECT_THAT(run.err, Not(HasSubstr("frame 1/2")));
}

TEST_F(HostRunTest, QuietKeepsStderrAndStdoutEmptyOnSuccess) {
    // --quiet silences the plugin's own lines on stderr and the summary on stdout; an empty scene
    // leaves the host nothing to warn about.
    Write("scene.json", "{\"Empty\": {}}");
    const ChildResult run = RunHost({"--scene", "scene.json", "--plugin", FakePlugin("FakePluginLogging").u8string(),
                                     "--frames", "1", "--no-pace", "--quiet", "--no-save"});
    ASSERT_EQ(run.exitCode, 0) << run.err;
    EXPECT_EQ(run.err, "");
    EXPECT_EQ(run.out, "");
}

TEST_F(HostRunTest, EveryKthFrameGetsAPngOfItsOwn) {
    // Five unpaced frames with a snapshot every 2 give frames 2 and 4, named with six-digit
    // zero-padded numbers; the host makes the nested shots/run folder itself.
    const ChildResult run = RunHost({"--plugin", FakePlugin("FakePluginLogging").u8string(), "--frames", "5",
                                     "--fps", "0", "--every", "2", "shots/run", "--canvas", "32x16", "--out",
                                     "last.png"});
    ASSERT_EQ(run.exitCode, 0) << run.err;
    std::vector<std::string> names;
    for (const auto& entry : fs::directory_iterator(Scratch() / "shots" / "run")) {
        names.push_back(entry.path().filename().u8string());
    }
    std::sort(names.begin(), names.end());
    EXPECT_THAT(names, ::testing::ElementsAre("frame-000002.png", "frame-000004.png"));
    const Png shot = LoadPng(Scratch() / "shots" / "run" / "frame-000004.png");
    EXPECT_EQ(shot.width, 32);
    EXPECT_EQ(shot.height, 16);
    // An empty scene leaves an opaque black canvas.
    EXPECT_EQ(shot.At(5, 5), 0x000000FFu);
    // --out still writes the final PNG beside the snapshots.
    const Png last = LoadPng(Scratch() / "last.png");
    EXPECT_EQ(last.width, 32);
}

TEST_F(HostRunTest, ChangesIntoItsOwnFolderWhilePathsStayWithTheStart) {
    // Both paths are taken from the start folder: sub/../log.txt needs no sub folder to exist, and
    // ./out.png lands in the scratch folder, not in the stage folder the host works in.
    const ChildResult run = RunHost({"--plugin", FakePlugin("FakePluginLogging").u8string(), "--frames", "1",
                                     "--no-pace", "--log", "sub/../log.txt", "--out", "./out.png"});
    ASSERT_EQ(run.exitCode, 0) << run.err;
    EXPECT_TRUE(fs::exists(Scratch() / "log.txt"));
    EXPECT_TRUE(fs::exists(Scratch() / "out.png"));
    EXPECT_FALSE(fs::exists(Stage() / "out.png"));
    EXPECT_FALSE(fs::exists(Stage() / "log.txt"));
    // The stand-in plugin logs the directory it finds itself in.
    const std::string log = ReadFile(Scratch() / "log.txt");
    const std::size_t at = log.find("cwd ");
    ASSERT_NE(at, std::string::npos) << log;
    const std::size_t end = log.find_first_of("\r\n", at);
    // Takes the text after "cwd " up to the line end, or to the end of the log if no break
    // follows.
    const fs::path cwd = fs::u8path(log.substr(at + 4, end == std::string::npos ? std::string::npos : end - at - 4));
    std::error_code ec;
    // equivalent compares the folders themselves, so different spellings of the same directory
    // still match; an error makes it false.
    EXPECT_TRUE(fs::equivalent(cwd, Stage(), ec)) << cwd << " vs " << Stage();
}

TEST_F(HostRunTest, PathsOutsideAsciiWork) {
    const std::string sceneName = "sc\xC3\xA8ne-\xE6\xBA\x90.json";
    const std::string pngName = "bild \xC3\xBC.png";
    // The host rewrites the scene after the run, so the file must still hold its scene name; a
    // width of 1280 is the default canvas.
    Write(sceneName, "{\"Leer\": {}}");
    const ChildResult run = RunHost({"--scene", sceneName, "--out", pngName, "--plugin",
                                     FakePlugin("FakePluginLogging").u8string(), "--frames", "1", "--no-pace"});
    ASSERT_EQ(run.exitCode, 0) << run.err;
    EXPECT_EQ(LoadPng(Scratch() / fs::u8path(pngName)).width, 1280);
    EXPECT_THAT(ReadFile(Scratch() / fs::u8path(sceneName)), HasSubstr("Leer"));
    EXPECT_THAT(run.out, HasSubstr(pngName));
}

struct LogFailureCase {
    const char* label;
    const char* plugin;
    const char* log;
};

void PrintTo(const LogFailureCase& c, std::ostream* os) {
    *os << c.label;
}

class UnwritableLog : public HostRunTest, public ::testing::WithParamInterface<LogFailureCase> {};

TEST_P(UnwritableLog, IsAnErrorWithStatus1NamingTheFile) {
    const LogFailureCase& c = GetParam();
#if defined(_WIN32)
    // rfind from position 0 checks for a /dev/ prefix.
    if (std::string(c.log).rfind("/dev/", 0) == 0) {
        GTEST_SKIP() << "no full device on Windows";
    }
#endif
    const ChildResult run = RunHost({"--plugin", FakePlugin(c.plugin).u8string(), "--frames", "1", "--no-pace",
                                     "--log", c.log, "--canvas", "8x8"});
    ASSERT_TRUE(run.started) << run.error;
    // Status 1 marks a file the run could not write, unlike 2 for the command line and scene, and
    // 3 for the plugin.
    EXPECT_EQ(run.exitCode, 1) << run.err;
    EXPECT_THAT(run.err, HasSubstr(std::string("cannot write the log file ")));
    EXPECT_THAT(run.err, HasSubstr(fs::u8path(c.log).filename().u8string()));
}

// FolderMissing fails when the log is opened. The two /dev/full rows fail while writing: one from
// the first line, the other only at UnloadPlugin's line at the end of the run.
INSTANTIATE_TEST_SUITE_P(
    Table, UnwritableLog,
    ::testing::Values(LogFailureCase{"FolderMissing", "FakePluginLogging", "no-such-dir/log.txt"},
                      // Full at the lines of LoadPlugin, written once the file opens.
                      LogFailureCase{"FullFromTheFirstLine", "FakePluginLogging", "/dev/full"},
                      // Full only at the last line, UnloadPlugin's.
                      LogFailureCase{"FullAtTheLastLine", "FakePluginLateLog", "/dev/full"}),
    [](const auto& info) { return std::string(info.param.label); });

TEST_F(HostRunTest, UnwritablePngIsAnErrorWithStatus1) {
    // Unlike the folder given to --every, the PNG's folder is not made for it, so the run fails
    // with status 1 and names the folder.
    const ChildResult run = RunHost({"--plugin", FakePlugin("FakePluginLogging").u8string(), "--frames", "1",
                                     "--no-pace", "--out", "no-such-dir/out.png"});
    EXPECT_EQ(run.exitCode, 1) << run.err;
    EXPECT_THAT(run.err, HasSubstr("no-such-dir"));
}

} // namespace
