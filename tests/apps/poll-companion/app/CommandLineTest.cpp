/*
 * Checks ParseCommandLine against a table of argument lists: accepted ones must give the host
 * process id, the scene text and any option paths, and refused ones a non-empty error. The
 * accepted form is options first, then the literal "4", a plain decimal process id from 1 to
 * 4294967295, and the scene text, whose remaining words are joined with single blanks. A last test
 * checks the usage line and its exit status of 2.
 */
#include "app/CommandLine.h"

#include <gtest/gtest.h>

using namespace pollcompanion;

namespace {

// One row of the table. The three path fields stay empty for a row that gives no such option, and
// pid and scene are not compared when the row is refused.
struct CommandLineCase {
    const char* name;
    std::vector<std::string> args;
    bool accepted;
    std::uint32_t pid;
    const char* scene;
    const char* pollFile = "";
    const char* logFile = "";
    const char* fontsDir = "";
};

// Lets googletest print a failing parameter as its name instead of its bytes.
void PrintTo(const CommandLineCase& c, std::ostream* os) { *os << c.name; }

class CompanionCommandLine : public testing::TestWithParam<CommandLineCase> {};

TEST_P(CompanionCommandLine, AcceptsOnlyTheLaunchersForm) {
    const auto& c = GetParam();
    const CommandLineResult result = ParseCommandLine(c.args);
    // A mismatch prints the parser's error, so a wrongly refused row says why.
    ASSERT_EQ(result.commandLine.has_value(), c.accepted) << result.error;
    if (c.accepted) {
        EXPECT_EQ(result.commandLine->hostProcessId, c.pid);
        EXPECT_EQ(result.commandLine->sceneText, c.scene);
        EXPECT_EQ(result.commandLine->pollFile, c.pollFile);
        EXPECT_EQ(result.commandLine->logFile, c.logFile);
        EXPECT_EQ(result.commandLine->fontsDir, c.fontsDir);
    } else {
        EXPECT_FALSE(result.error.empty());
    }
}

// A brace-wrapped GUID scene text; the accepted rows expect it back verbatim, braces included.
const std::string kGuid = "{1A2B3C4D-005E-7A8B-9CAD-0ECF01234567}";

// The generator below names each instantiation after its row, so every name must be unique and
// made only of letters, digits and underscores. ProcessIdTooLarge is one past 4294967295, the
// largest accepted id.
INSTANTIATE_TEST_SUITE_P(
    Table, CompanionCommandLine,
    testing::Values(
        CommandLineCase{"Guid", {"4", "808", kGuid}, true, 808, "{1A2B3C4D-005E-7A8B-9CAD-0ECF01234567}"},
        CommandLineCase{"LargestProcessId", {"4", "4294967295", "s"}, true, 4294967295u, "s"},
        // Whatever the scene key holds is the identity, in full.
        CommandLineCase{"SceneWithSpacesAndNonAscii", {"4", "1", "场景 one/two"}, true, 1, "场景 one/two"},
        CommandLineCase{"NoArguments", {}, false, 0, ""},
        CommandLineCase{"TwoArguments", {"4", "808"}, false, 0, ""},
        // The launcher splits an unquoted scene text at its blanks: the words are joined again.
        CommandLineCase{"SceneInTwoArguments", {"4", "808", "My", "Scene"}, true, 808, "My Scene"},
        CommandLineCase{"SceneInManyArguments", {"4", "7", "场景", "one/two", "{x}", "4"}, true, 7,
                        "场景 one/two {x} 4"},
        CommandLineCase{"GuidThenMoreWords", {"4", "808", kGuid, "extra"}, true, 808,
                        "{1A2B3C4D-005E-7A8B-9CAD-0ECF01234567} extra"},
        CommandLineCase{"SplitSceneButFirstNotFour", {"5", "808", "My", "Scene"}, false, 0, ""},
        CommandLineCase{"SplitSceneButNoProcessId", {"4", "My", "Scene", "x"}, false, 0, ""},
        CommandLineCase{"FirstNotFour", {"5", "808", kGuid}, false, 0, ""},
        CommandLineCase{"FirstFourWithSpace", {"4 ", "808", kGuid}, false, 0, ""},
        CommandLineCase{"ProcessIdZero", {"4", "0", kGuid}, false, 0, ""},
        CommandLineCase{"ProcessIdNegative", {"4", "-808", kGuid}, false, 0, ""},
        CommandLineCase{"ProcessIdPlusSign", {"4", "+808", kGuid}, false, 0, ""},
        CommandLineCase{"ProcessIdHex", {"4", "0x328", kGuid}, false, 0, ""},
        CommandLineCase{"ProcessIdTrailingText", {"4", "808x", kGuid}, false, 0, ""},
        CommandLineCase{"ProcessIdTooLarge", {"4", "4294967296", kGuid}, false, 0, ""},
        CommandLineCase{"ProcessIdHuge", {"4", "99999999999999999999", kGuid}, false, 0, ""},
        CommandLineCase{"ProcessIdEmpty", {"4", "", kGuid}, false, 0, ""},
        CommandLineCase{"SceneEmpty", {"4", "808", ""}, false, 0, ""},
        // Where the streamer's files and the fonts are, before the mode: paths may hold blanks.
        CommandLineCase{"AllOptions",
                        {"--poll-file=/home/a b/poll.json", "--log-file=/home/a b/Ombrel.log", "--fonts=/opt/f",
                         "4", "9", kGuid},
                        true, 9, "{1A2B3C4D-005E-7A8B-9CAD-0ECF01234567}", "/home/a b/poll.json",
                        "/home/a b/Ombrel.log", "/opt/f"},
        CommandLineCase{"OneOption", {"--fonts=C:\\f", "4", "9", "s"}, true, 9, "s", "", "", "C:\\f"},
        CommandLineCase{"UnknownOption", {"--port=1", "4", "9", "s"}, false, 0, ""},
        CommandLineCase{"OptionWithoutValue", {"--poll-file", "4", "9", "s"}, false, 0, ""},
        CommandLineCase{"OptionEmptyValue", {"--poll-file=", "4", "9", "s"}, false, 0, ""},
        CommandLineCase{"OptionsButNoMode", {"--fonts=f", "9", "s"}, false, 0, ""},
        // After the mode every word is the scene's, even one that looks like an option.
        CommandLineCase{"OptionAfterMode", {"4", "9", "s", "--fonts=f"}, true, 9, "s --fonts=f"}),
    [](const testing::TestParamInfo<CommandLineCase>& info) { return std::string(info.param.name); });

// The usage text must hold the full form with the program name it was given and end in a newline;
// kUsageExitStatus is the status that goes with it.
TEST(CompanionUsageText, NamesTheFormAndTheExitStatusIsTwo) {
    const std::string usage = UsageText("Ombrel.exe");
    EXPECT_NE(usage.find("Ombrel.exe [--poll-file=PATH] [--log-file=PATH] [--fonts=DIR] 4 <host process id> <scene text>"),
              std::string::npos)
        << usage;
    EXPECT_EQ(usage.back(), '\n');
    EXPECT_EQ(kUsageExitStatus, 2);
}

} // namespace
