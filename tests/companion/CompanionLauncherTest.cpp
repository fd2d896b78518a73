/*
 * Tests of LaunchCompanion, which starts the companion with "4", the host's process id and the
 * scene text, logs "Successed!" or the result and last error, and runs at most one attempt per
 * window of more than 100 ms of the tick count. One fixture goes through the real OS backend, with
 * RunFolder's recording program standing in for the companion. The other swaps in a launch hook to
 * see the exact file and parameter text. The throttle and log are module-wide, so every test
 * resets them and clears the test tick in set-up and tear-down to keep them from leaking into the
 * next test.
 */
#include "companion/CompanionLauncher.h"

#include "hostkit/HostKit.h"
#include "os/Os.h"
#include "os/TestHooks.h"
#include "tests/support/RunFolder.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

// Two different scene texts, so a test can tell which scene a launch carried.
const wchar_t* const kSceneA = L"{1A2B3C4D-005E-7A8B-9CAD-0ECF01234567}";
const wchar_t* const kSceneB = L"{00000000-0000-0000-0000-000000000000}";

std::vector<std::wstring> InfoLines() {
    std::vector<std::wstring> lines;
    for (const hostkit::LogLine& line : hostkit::LogLines()) {
        // Every line the launcher logs is expected at Info level; a line at another level fails
        // the test and shows its text.
        EXPECT_EQ(line.level, hostkit::LogLevel::Info) << hostkit::ToUtf8(line.text);
        lines.push_back(line.text);
    }
    return lines;
}

std::size_t Count(const std::vector<std::wstring>& lines, const std::wstring& text) {
    std::size_t n = 0;
    for (const std::wstring& line : lines) {
        n += line == text ? 1 : 0;
    }
    return n;
}

// The host's allocator, which the launcher takes its scratch from.
struct HostAllocator {
    hostkit::CountingAllocator counting;
    // The default member initializer runs before the constructor body, so it captures the
    // allocator in place before the swap.
    Alloc* before = MainAllocator;
    HostAllocator() { MainAllocator = &counting; }
    ~HostAllocator() { MainAllocator = before; }
};

// The launcher through the real OS backend: the recording program stands in for the companion.
class CompanionLauncherTest : public ::testing::Test {
protected:
    void SetUp() override {
        ResetLaunchThrottle();
        hostkit::SetLogEcho(false);
        hostkit::ClearLog();
    }
    void TearDown() override {
        os::ClearTestTickCount();
        ResetLaunchThrottle();
        hostkit::SetLogEcho(true);
    }

    // One attempt at that tick; true if it started the program, whose arguments are then checked.
    bool LaunchAt(std::uint32_t tick, const wchar_t* scene) {
        // Counting "Successed!" lines, rather than taking the log size, works because the log
        // keeps earlier attempts of the same test.
        const std::size_t before = Count(InfoLines(), L"Successed!");
        os::SetTestTickCount(tick);
        LaunchCompanion(String(scene));
        const std::size_t after = Count(InfoLines(), L"Successed!");
        if (after == before) {
            return false;
        }
        EXPECT_EQ(after, before + 1);
        const auto record = folder.TakeLaunchRecord();
        EXPECT_TRUE(record.has_value()) << "the started program left no record";
        if (record) {
            EXPECT_EQ(*record, (std::vector<std::string>{std::to_string(os::CurrentProcessId()),
                                                         hostkit::ToUtf8(scene)}));
        }
        return true;
    }

    RunFolder folder;
    HostAllocator allocator;
};

TEST_F(CompanionLauncherTest, StartsTheCompanionWithFourThePidAndTheSceneText) {
    os::SetTestTickCount(5000);
    LaunchCompanion(String(kSceneA));
    EXPECT_EQ(InfoLines(), std::vector<std::wstring>{L"Successed!"});
    const auto record = folder.TakeLaunchRecord();
    ASSERT_TRUE(record.has_value());
    // The recording program takes the first field ("4") as the name of its record file.
    EXPECT_EQ(*record, (std::vector<std::string>{std::to_string(os::CurrentProcessId()),
                                                 "{1A2B3C4D-005E-7A8B-9CAD-0ECF01234567}"}));
}

TEST_F(CompanionLauncherTest, SceneTextGoesOutAsUtf8) {
    // A foreign key value is used as it is; the command line carries its UTF-8 bytes.
    const std::wstring scene = L"Sc\u00e8ne-\u5e7f\u64ad-\u00e9t\u00e9";
    os::SetTestTickCount(5000);
    LaunchCompanion(String(scene.c_str()));
    ASSERT_EQ(InfoLines(), std::vector<std::wstring>{L"Successed!"});
    const auto record = folder.TakeLaunchRecord();
    ASSERT_TRUE(record.has_value());
    ASSERT_EQ(record->size(), 2u);
    const std::string expected = "Sc\xc3\xa8ne-\xe5\xb9\xbf\xe6\x92\xad-\xc3\xa9t\xc3\xa9";
    EXPECT_EQ(Printable((*record)[1]), Printable(expected));
}

struct ThrottleCase {
    const char* name;
    std::uint32_t first;
    std::uint32_t second;
    bool otherScene;
    bool secondRuns;
};

class LauncherThrottleTest : public CompanionLauncherTest, public ::testing::WithParamInterface<ThrottleCase> {};

TEST_P(LauncherThrottleTest, SecondAttemptRunsOnlyAfterMoreThan100Ms) {
    const ThrottleCase& c = GetParam();
    EXPECT_TRUE(LaunchAt(c.first, kSceneA)) << "the module's first attempt always runs";
    EXPECT_EQ(LaunchAt(c.second, c.otherScene ? kSceneB : kSceneA), c.secondRuns);
}

// The second attempt runs only when second minus first, taken modulo 2^32, is above 100. Example:
// AcrossWrap101 gives 0x55 - 0xFFFFFFF0 = 0x65 = 101, so it runs; AcrossWrap100 gives 100, so it
// does not. The first attempt runs even at tick 0.
INSTANTIATE_TEST_SUITE_P(
    Table, LauncherThrottleTest,
    ::testing::Values(ThrottleCase{"Same", 1000, 1000, false, false},
                      ThrottleCase{"After100", 1000, 1100, false, false},
                      ThrottleCase{"After101", 1000, 1101, false, true},
                      ThrottleCase{"OtherSceneAfter0", 1000, 1000, true, false},
                      ThrottleCase{"OtherSceneAfter100", 1000, 1100, true, false},
                      ThrottleCase{"OtherSceneAfter101", 1000, 1101, true, true},
                      // The tick count wraps after 49.7 days; the difference is taken modulo 2^32.
                      ThrottleCase{"AcrossWrap100", 0xFFFFFFF0u, 0x54u, false, false},
                      ThrottleCase{"AcrossWrap101", 0xFFFFFFF0u, 0x55u, false, true},
                      // Late in the tick count's range, and at its very start.
                      ThrottleCase{"HighTick", 0x80000000u, 0x80000065u, false, true},
                      ThrottleCase{"ZeroTick", 0u, 100u, false, false}),
    [](const ::testing::TestParamInfo<ThrottleCase>& info) { return std::string(info.param.name); });

TEST_F(CompanionLauncherTest, AFailedAttemptAlsoOpensAWindow) {
    // The attempt's tick is taken before the launch, whatever the launch does.
    std::filesystem::remove_all(folder.Path() / "plugins");
    os::SetTestTickCount(2000);
    LaunchCompanion(String(kSceneA));
    ASSERT_EQ(InfoLines().size(), 2u);
    os::SetTestTickCount(2100);
    LaunchCompanion(String(kSceneA));
    // No new lines at 100 ms later: the failed attempt at 2000 still opened the window.
    EXPECT_EQ(InfoLines().size(), 2u);
}

TEST(CompanionLauncherFailure, MissingProgramLogsTheResultThenTheLastError) {
    HostAllocator allocator;
    ResetLaunchThrottle();
    hostkit::SetLogEcho(false);
    hostkit::ClearLog();
    // This test has no fixture, so it does its own set-up and, at its end, its own clean-up.
    RunFolder empty(RunFolder::Contents{false, false});
    os::SetTestTickCount(3000);
    LaunchCompanion(String(kSceneA));
    os::ClearTestTickCount();

    const std::vector<std::wstring> lines = InfoLines();
    ASSERT_EQ(lines.size(), 2u);
    // The shell reports a missing file as 2, and so does the system's last-error code.
    EXPECT_EQ(lines[0], L"return value:2\n");
    EXPECT_EQ(lines[1].rfind(L"GetLastError: ", 0), 0u) << hostkit::ToUtf8(lines[1]);
    EXPECT_NE(lines[1], L"GetLastError: 0");
    ResetLaunchThrottle();
    hostkit::SetLogEcho(true);
}

// Where the launch itself is taken over, the exact call is visible.
struct SeenLaunch {
    std::string file;
    std::string parameters;
    int calls = 0;
};
// A single global record, because the hook is a plain function pointer; LaunchCallTest resets it
// in SetUp.
SeenLaunch seen;

os::LaunchResult RecordLaunch(const char* file, const char* parameters) {
    seen.file = file != nullptr ? file : "(null)";
    seen.parameters = parameters != nullptr ? parameters : "(null)";
    ++seen.calls;
    // 33 with error 0 counts as success.
    return os::LaunchResult{33, 0};
}

os::LaunchResult RefuseLaunch(const char* file, const char* parameters) {
    RecordLaunch(file, parameters);
    // A distinct error value shows that the failure log prints the last error the hook gave.
    return os::LaunchResult{32, 1234};
}

class LaunchCallTest : public ::testing::Test {
protected:
    void SetUp() override {
        seen = SeenLaunch{};
        ResetLaunchThrottle();
        hostkit::SetLogEcho(false);
        hostkit::ClearLog();
        os::SetTestTickCount(7000);
    }
    void TearDown() override {
        os::SetLaunchHook(nullptr);
        os::ClearTestTickCount();
        ResetLaunchThrottle();
        hostkit::SetLogEcho(true);
    }
    HostAllocator allocator;
};

TEST_F(LaunchCallTest, OpensTheCompanionPathWithTheParameterText) {
    os::SetLaunchHook(RecordLaunch);
    LaunchCompanion(String(kSceneA));
    EXPECT_EQ(seen.calls, 1);
    EXPECT_EQ(seen.file, "plugins\\QueltaOmbrel\\Ombrel.exe");
    EXPECT_EQ(seen.parameters,
              "4 " + std::to_string(os::CurrentProcessId()) + " {1A2B3C4D-005E-7A8B-9CAD-0ECF01234567}");
    // 33 is the first result above the failure range.
    EXPECT_EQ(InfoLines(), std::vector<std::wstring>{L"Successed!"});
}

TEST_F(LaunchCallTest, ALongSceneTextIsNeverCut) {
    os::SetLaunchHook(RecordLaunch);
    std::wstring scene(5000, L'x');
    scene += L"\u5e7f";
    LaunchCompanion(String(scene.c_str()));
    const std::string expected = "4 " + std::to_string(os::CurrentProcessId()) + " " + std::string(5000, 'x') +
                                 "\xe5\xb9\xbf";
    EXPECT_EQ(seen.parameters, expected);
}

TEST_F(LaunchCallTest, Result32IsAFailure) {
    os::SetLaunchHook(RefuseLaunch);
    LaunchCompanion(String(kSceneA));
    EXPECT_EQ(InfoLines(), (std::vector<std::wstring>{L"return value:32\n", L"GetLastError: 1234"}));
}

TEST_F(LaunchCallTest, TheScratchComesFromTheHostAndARefusedOneSkipsTheLaunch) {
    os::SetLaunchHook(RecordLaunch);
    LaunchCompanion(String(kSceneA));
    EXPECT_EQ(seen.calls, 1);
    // One scratch allocation per launch, handed back within the call.
    EXPECT_EQ(allocator.counting.TotalAllocations(), 1u);
    EXPECT_EQ(allocator.counting.LiveBlocks(), 0u) << "returned within the call";

    allocator.counting.RefuseAllocation(0);
    // 7200 is past the window opened at 7000, so only the refused scratch stops this launch.
    os::SetTestTickCount(7200);
    LaunchCompanion(String(kSceneA));
    EXPECT_EQ(seen.calls, 1) << "no scratch, no launch (and no throw)";
    EXPECT_EQ(allocator.counting.LiveBlocks(), 0u);
}

TEST_F(LaunchCallTest, AThrottledLaunchDoesNotMoveTheWindow) {
    os::SetLaunchHook(RecordLaunch);
    LaunchCompanion(String(kSceneA)); // at 7000
    os::SetTestTickCount(7050);
    LaunchCompanion(String(kSceneA)); // throttled
    os::SetTestTickCount(7101);
    // Had the throttled call at 7050 moved the window, 7101 would still be inside it and
    // seen.calls would stay 1.
    LaunchCompanion(String(kSceneA)); // 101 ms after the last launch, 51 after the throttled one
    EXPECT_EQ(seen.calls, 2);
}

TEST_F(LaunchCallTest, ThrottleIsModuleWideAcrossScenes) {
    os::SetLaunchHook(RecordLaunch);
    LaunchCompanion(String(kSceneA));
    os::SetTestTickCount(7050);
    LaunchCompanion(String(kSceneB));
    EXPECT_EQ(seen.calls, 1);
    // 7151 is 151 ms after the launch at 7000, so scene B now goes out, as the parameters show.
    os::SetTestTickCount(7151);
    LaunchCompanion(String(kSceneB));
    EXPECT_EQ(seen.calls, 2);
    EXPECT_NE(seen.parameters.find("{00000000-0000-0000-0000-000000000000}"), std::string::npos);
}

} // namespace
