/*
 * Tests os::ShellOpen, which starts a program from a Windows-style relative path and a parameter
 * string and reports a shell-style result and a last error. Each test works in a folder of its
 * own; the success test runs the record-args helper and reads back what it wrote, and the failure
 * tests check the codes for missing, unrunnable and badly pathed files. On POSIX each test also
 * checks that no child is left, and SetLaunchHook lets a function take the place of the real
 * launcher.
 */
#include "os/Os.h"
#include "os/TestHooks.h"

#include <gtest/gtest.h>

#if defined(_WIN32)
#include <windows.h>
#endif

#include <atomic>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <ostream>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#if !defined(_WIN32)
#include <cerrno>
#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>
#endif

namespace fs = std::filesystem;

namespace {

// A folder of its own under the current directory, removed afterwards.
class Launch : public ::testing::Test {
protected:
    // The process id and a counter keep folders of parallel runs and repeated tests apart;
    // remove_all clears a leftover from a crashed run first.
    void SetUp() override {
        static std::atomic<int> counter{0};
        folder = "launch-" + std::to_string(os::CurrentProcessId()) + "-" + std::to_string(counter++);
        fs::remove_all(folder);
        fs::create_directory(folder);
    }
    void TearDown() override {
        // The hook is cleared whatever the test did, and the error_code overload keeps a failed
        // removal from throwing in TearDown.
        os::SetLaunchHook(nullptr);
        std::error_code ignored;
        fs::remove_all(folder, ignored);
        ExpectNoChildLeft();
    }

    // The launcher leaves no child of ours behind: no zombie, nothing to wait for.
    static void ExpectNoChildLeft() {
#if !defined(_WIN32)
        errno = 0;
        // waitpid with pid -1 and WNOHANG fails with ECHILD only when this process has no child at
        // all, running or zombie.
        EXPECT_EQ(waitpid(-1, nullptr, WNOHANG), -1);
        EXPECT_EQ(errno, ECHILD);
#endif
    }

    // The launcher's path form: relative, with '\' separators.
    std::string Windowsy(const std::string& name) const { return folder + "\\" + name; }

    // Waits for the launched program to write its file; it appears whole (renamed into place).
    static std::vector<std::string> ReadWhenWritten(const fs::path& file) {
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
        // Polls every 10 ms for up to 60 s; after a timeout the empty result makes the size
        // assertions fail instead of hanging.
        while (!fs::exists(file) && std::chrono::steady_clock::now() < deadline)
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        std::vector<std::string> lines;
        std::ifstream in(file);
        for (std::string line; std::getline(in, line);)
            lines.push_back(line);
        return lines;
    }

    std::string folder;
};

TEST_F(Launch, StartsTheProgramWithItsParametersSplitAtBlanks) {
    const std::string program = OMBREL_RECORD_ARGS;
    fs::copy_file(program, fs::path(folder) / program);
    fs::permissions(fs::path(folder) / program, fs::perms::owner_all, fs::perm_options::add);
#if !defined(_WIN32)
    // A descriptor of the host's that is not close-on-exec must not reach the program.
    const int leaky = open("/dev/null", O_RDONLY);
    ASSERT_GE(leaky, 0);
#endif
    const std::string out = folder + "/args.txt";
    // The double space and the tab check that a run of blanks splits once and yields no empty
    // argument.
    const std::string parameters = out + " 4 1234  {1A2B3C4D-005E-7A8B-9CAD-0ECF01234567}\tlast";

    const os::LaunchResult launched = os::ShellOpen(Windowsy(program).c_str(), parameters.c_str());
#if !defined(_WIN32)
    close(leaky);
#endif
    ASSERT_GT(launched.result, 32u) << "lastError " << launched.lastError;
    // Checked right after ShellOpen returns: nothing may be left for this process to wait on.
    ExpectNoChildLeft();

    const std::vector<std::string> lines = ReadWhenWritten(out);
    ASSERT_GE(lines.size(), 4u);
    EXPECT_EQ(lines[0], "4");
    EXPECT_EQ(lines[1], "1234");
    EXPECT_EQ(lines[2], "{1A2B3C4D-005E-7A8B-9CAD-0ECF01234567}");
    EXPECT_EQ(lines[3], "last");
#if !defined(_WIN32)
    EXPECT_EQ(launched.result, 42u);
    ASSERT_EQ(lines.size(), 7u);
    EXPECT_EQ(lines[4], "#stdin-null 1");
    EXPECT_NE(lines[5], "#sid " + std::to_string(getsid(0))) << "the program runs in a session of its own";
    EXPECT_EQ(lines[6], "#extra-fds 0");
#else
    // ShellExecuteA with the verb "open", no folder and SW_SHOW: the program is shown normally
    // and starts in the caller's folder.
    ASSERT_EQ(lines.size(), 6u);
    EXPECT_EQ(lines[4], "#show " + std::to_string(SW_SHOW));
    char here[MAX_PATH] = {};
    GetCurrentDirectoryA(MAX_PATH, here);
    EXPECT_EQ(lines[5], std::string("#cwd ") + here);
#endif
}

TEST_F(Launch, MissingFileIsFileNotFound) {
    const os::LaunchResult launched = os::ShellOpen(Windowsy("no-such-program.exe").c_str(), "4 1 x");
    EXPECT_EQ(launched.result, 2u);
    EXPECT_EQ(launched.lastError, 2u);
}

TEST_F(Launch, PlainDataFileIsRefused) {
    const std::string name = "notes";
    std::ofstream(fs::path(folder) / name) << "not a program\n";
#if !defined(_WIN32)
    fs::permissions(fs::path(folder) / name, fs::perms::owner_read | fs::perms::owner_write);
#endif
    const os::LaunchResult launched = os::ShellOpen(Windowsy(name).c_str(), "4 1 x");
    // Only failure is required everywhere; the exact codes are pinned on POSIX, where the file is
    // made read-write without execute.
    EXPECT_LE(launched.result, 32u);
    EXPECT_NE(launched.lastError, 0u);
#if !defined(_WIN32)
    EXPECT_EQ(launched.result, 5u);
    EXPECT_EQ(launched.lastError, 5u);
#endif
}

#if !defined(_WIN32)
// A refused launch: what also names the case in output, makeFile picks a file with content and
// perms over a folder, and result and lastError are the expected codes.
struct RefusedLaunch {
    const char* what;
    bool makeFile;
    const char* content;
    fs::perms perms;
    std::uint32_t result;
    std::uint32_t lastError;
};

void PrintTo(const RefusedLaunch& c, std::ostream* out) { *out << c.what; }

class LaunchRefused : public Launch, public ::testing::WithParamInterface<RefusedLaunch> {};

TEST_P(LaunchRefused, MapsTheSystemsReasonToTheShellsResult) {
    const RefusedLaunch& c = GetParam();
    std::string file = Windowsy("target");
    if (c.makeFile) {
        std::ofstream(fs::path(folder) / "target") << c.content;
        fs::permissions(fs::path(folder) / "target", c.perms);
    } else {
        fs::create_directory(fs::path(folder) / "target");
    }
    const os::LaunchResult launched = os::ShellOpen(file.c_str(), nullptr);
    EXPECT_EQ(launched.result, c.result) << c.what;
    EXPECT_EQ(launched.lastError, c.lastError) << c.what;
}

// Cases are named Case0, Case1 and Case2 by index, since what holds spaces.
INSTANTIATE_TEST_SUITE_P(
    Files, LaunchRefused,
    ::testing::Values(RefusedLaunch{"not executable", true, "#!/bin/sh\n", fs::perms::owner_read, 5, 5},
                      RefusedLaunch{"a folder", false, "", fs::perms::none, 5, 5},
                      RefusedLaunch{"executable but no program", true, "\x01\x02garbage", fs::perms::owner_all, 31,
                                    1155}),
    [](const auto& info) { return std::string("Case") + std::to_string(info.index); });

// A path whose middle part is a plain file, not a folder.
TEST_F(Launch, PathThroughAFileIsPathNotFound) {
    std::ofstream(fs::path(folder) / "plain") << "x";
    const os::LaunchResult launched = os::ShellOpen(Windowsy("plain\\program").c_str(), nullptr);
    EXPECT_EQ(launched.result, 3u);
    EXPECT_EQ(launched.lastError, 3u);
}
#endif

struct Recorded {
    std::string file;
    std::string parameters;
    int calls = 0;
};
// Global because the hook is a plain function pointer with no place for context; the test using it
// resets it first.
Recorded recorded;

os::LaunchResult RecordingHook(const char* file, const char* parameters) {
    // Null arguments are recorded as "(null)" so they are told apart from empty strings.
    recorded.file = file ? file : "(null)";
    recorded.parameters = parameters ? parameters : "(null)";
    ++recorded.calls;
    // Fixed codes the test checks to see that the hook's answer came back unchanged.
    return os::LaunchResult{33, 7};
}

TEST_F(Launch, HookTakesTheCallWhileSet) {
    recorded = Recorded{};
    os::SetLaunchHook(&RecordingHook);
    const os::LaunchResult hooked = os::ShellOpen("plugins\\QueltaOmbrel\\Ombrel.exe", "4 77 {G}");
    EXPECT_EQ(hooked.result, 33u);
    EXPECT_EQ(hooked.lastError, 7u);
    EXPECT_EQ(recorded.calls, 1);
    EXPECT_EQ(recorded.file, "plugins\\QueltaOmbrel\\Ombrel.exe");
    EXPECT_EQ(recorded.parameters, "4 77 {G}");

    // With the hook cleared the real launcher runs again, and calls stays at 1.
    os::SetLaunchHook(nullptr);
    const os::LaunchResult real = os::ShellOpen(Windowsy("no-such-program.exe").c_str(), "");
    EXPECT_EQ(real.result, 2u);
    EXPECT_EQ(recorded.calls, 1);
}

} // namespace
