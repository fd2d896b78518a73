// The host log: its formatter, the lines it keeps, the file and the callback.
#include "hostkit/HostKit.h"

#include "TempDir.h"

#include <gtest/gtest.h>

#include <climits>
#include <cstddef>
#include <cwchar>
#include <thread>
#include <vector>

namespace {

using hostkit::FormatLogText;
using hostkit::LogLevel;

// One formatting case: a label used as the test name, a function that makes the text, and the text
// it must equal.
struct FormatCase {
    const char* name;
    // A plain function pointer, so each case is a capture-less lambda that calls FormatLogText
    // with its own variadic arguments only when the test runs.
    std::wstring (*format)();
    const wchar_t* expected;
};

// Found by gtest through argument-dependent lookup, so a failing case prints its label rather than
// the struct's raw bytes.
void PrintTo(const FormatCase& c, std::ostream* os) { *os << c.name; }

class LogFormat : public ::testing::TestWithParam<FormatCase> {};

TEST_P(LogFormat, FormatsLikePrintf) { EXPECT_EQ(GetParam().format(), GetParam().expected); }

// Other edges the cases pin down: a null %s or %hs argument prints (null), %S is treated as
// unknown, text given to %s is not scanned again, a lone % or a spec cut off at the end is kept as
// written, and a null format gives an empty string; the last lambda names each test after its
// label, so labels must be unique.
INSTANTIATE_TEST_SUITE_P(
    Cases, LogFormat,
    ::testing::Values(
        FormatCase{"PlainText", [] { return FormatLogText(L"no conversions"); }, L"no conversions"},
        FormatCase{"Int", [] { return FormatLogText(L"cx %d", 640); }, L"cx 640"},
        FormatCase{"NegativeInt", [] { return FormatLogText(L"%d", -360); }, L"-360"},
        FormatCase{"IntMin", [] { return FormatLogText(L"%d", INT_MIN); }, L"-2147483648"},
        FormatCase{"IntI", [] { return FormatLogText(L"%i", 12); }, L"12"},
        FormatCase{"Unsigned", [] { return FormatLogText(L"%u", 4294967295u); }, L"4294967295"},
        FormatCase{"Hex", [] { return FormatLogText(L"%x", 0xBEEFu); }, L"beef"},
        FormatCase{"HexUpper", [] { return FormatLogText(L"%X", 0xABCDEFu); }, L"ABCDEF"},
        FormatCase{"WideText", [] { return FormatLogText(L"[%s]", L"\u6E90\u63D2\u4EF6"); }, L"[\u6E90\u63D2\u4EF6]"},
        FormatCase{"NullText", [] { return FormatLogText(L"%s", static_cast<const wchar_t*>(nullptr)); }, L"(null)"},
        FormatCase{"NarrowText", [] { return FormatLogText(L"%hs|%hs", "abc", static_cast<const char*>(nullptr)); },
                   L"abc|(null)"},
        FormatCase{"UpperSIsNotGuessed", [] { return FormatLogText(L"%S %d", 4); }, L"%S 4"},
        FormatCase{"TextIsNotReformatted", [] { return FormatLogText(L"%s", L"%d%s"); }, L"%d%s"},
        FormatCase{"Char", [] { return FormatLogText(L"%c%c", L'o', L'k'); }, L"ok"},
        FormatCase{"Percent", [] { return FormatLogText(L"100%% of %d", 3); }, L"100% of 3"},
        FormatCase{"Width", [] { return FormatLogText(L"[%5d]", 42); }, L"[   42]"},
        FormatCase{"LeftAligned", [] { return FormatLogText(L"[%-5d]", 42); }, L"[42   ]"},
        FormatCase{"ZeroPadded", [] { return FormatLogText(L"[%05d]", -42); }, L"[-0042]"},
        FormatCase{"ZeroPaddedHex", [] { return FormatLogText(L"%08X", 0xBEEFu); }, L"0000BEEF"},
        FormatCase{"TextWidth", [] { return FormatLogText(L"[%4s]", L"ab"); }, L"[  ab]"},
        FormatCase{"TextPrecision", [] { return FormatLogText(L"%.2s", L"abc"); }, L"ab"},
        FormatCase{"PlusFlag", [] { return FormatLogText(L"%+d", 5); }, L"+5"},
        FormatCase{"LongLong", [] { return FormatLogText(L"%lld", LLONG_MIN); }, L"-9223372036854775808"},
        FormatCase{"SizeT", [] { return FormatLogText(L"%zu", static_cast<std::size_t>(123)); }, L"123"},
        FormatCase{"Float", [] { return FormatLogText(L"%.1f|%f", 1.26, -0.5); }, L"1.3|-0.500000"},
        // Not understood: copied as written, and the value meant for the next one stays for it.
        FormatCase{"UnknownConversion", [] { return FormatLogText(L"%q %d", 7); }, L"%q 7"},
        FormatCase{"UnknownWithFlags", [] { return FormatLogText(L"%-08w|%u", 1u); }, L"%-08w|1"},
        FormatCase{"PercentAtEnd", [] { return FormatLogText(L"50%"); }, L"50%"},
        FormatCase{"CutSpecAtEnd", [] { return FormatLogText(L"x %08l"); }, L"x %08l"},
        FormatCase{"NullFormat", [] { return FormatLogText(nullptr); }, L""}),
    [](const ::testing::TestParamInfo<FormatCase>& info) { return std::string(info.param.name); });

// Puts the process-wide log into a known state around each test, so later tests see neither this
// test's lines nor its callback, file or echo setting.
class LogCapture : public ::testing::Test {
protected:
    void SetUp() override {
        hostkit::SetLogEcho(false);
        hostkit::ClearLog();
    }
    void TearDown() override {
        hostkit::SetLogCallback(nullptr, nullptr);
        // An empty path stops file output; tests below rely on this returning true and on later
        // lines not reaching the file.
        hostkit::SetLogFile("");
        hostkit::ClearLog();
        hostkit::SetLogEcho(true);
    }
};

// Log keeps lines as Info and AppWarning as Warning, in call order, with the format already
// applied; ClearLog empties the kept list.
TEST_F(LogCapture, KeepsLinesWithTheirLevelInOrder) {
    Log(L"width %d", 640);
    AppWarning(L"frame %d too large", 9000);
    Log(L"done");
    const auto lines = hostkit::LogLines();
    ASSERT_EQ(lines.size(), 3u);
    EXPECT_EQ(lines[0].level, LogLevel::Info);
    EXPECT_EQ(lines[0].text, L"width 640");
    EXPECT_EQ(lines[1].level, LogLevel::Warning);
    EXPECT_EQ(lines[1].text, L"frame 9000 too large");
    EXPECT_EQ(lines[2].text, L"done");
    hostkit::ClearLog();
    EXPECT_TRUE(hostkit::LogLines().empty());
}

TEST_F(LogCapture, AStringBuiltWithAppendIsItsOwnFormat) {
    String line(L"cx ");
    line << 640;
    // The appended text is passed as the format itself; it holds no %, so it comes out unchanged
    // as cx 640.
    Log(line.Array());
    const auto lines = hostkit::LogLines();
    ASSERT_EQ(lines.size(), 1u);
    EXPECT_EQ(lines[0].text, L"cx 640");
}

struct Seen {
    std::vector<hostkit::LogLine> lines;
};

// Matches the callback signature: level, finished text, and the context given to SetLogCallback,
// cast back to Seen.
void Record(LogLevel level, const std::wstring& text, void* context) {
    static_cast<Seen*>(context)->lines.push_back({level, text});
}

TEST_F(LogCapture, CallbackSeesEveryLineUntilRemoved) {
    Seen seen;
    hostkit::SetLogCallback(Record, &seen);
    Log(L"a %d", 1);
    AppWarning(L"b");
    // Passing null removes the callback; line c is then kept but not seen, so seen holds 2 lines
    // while LogLines holds all 3.
    hostkit::SetLogCallback(nullptr, nullptr);
    Log(L"c");
    ASSERT_EQ(seen.lines.size(), 2u);
    EXPECT_EQ(seen.lines[0].text, L"a 1");
    EXPECT_EQ(seen.lines[1].level, LogLevel::Warning);
    EXPECT_EQ(hostkit::LogLines().size(), 3u);
}

// Logs from inside the callback: the first call raises depth to 1 and logs an echo, whose own
// callback sees depth 2 and stops, so exactly one extra line is kept.
void LogAgain(LogLevel, const std::wstring& text, void* context) {
    auto* depth = static_cast<int*>(context);
    if (++*depth == 1) {
        Log(L"echo of %s", text.c_str());
    }
}

TEST_F(LogCapture, CallbackMayLogItself) {
    int depth = 0;
    hostkit::SetLogCallback(LogAgain, &depth);
    Log(L"first");
    hostkit::SetLogCallback(nullptr, nullptr);
    const auto lines = hostkit::LogLines();
    ASSERT_EQ(lines.size(), 2u);
    EXPECT_EQ(lines[1].text, L"echo of first");
}

// Lines reach the file as UTF-8, each ending in a newline, with warnings prefixed by warning: and
// info lines unprefixed; the expected bytes are the UTF-8 form of the three characters logged.
TEST_F(LogCapture, WritesUtf8LinesToTheLogFile) {
    TempDir dir;
    const std::string file = dir.File("host.log");
    ASSERT_TRUE(hostkit::SetLogFile(file));
    Log(L"\u6E90\u63D2\u4EF6 %d", 3);
    AppWarning(L"w");
    // Stopping the file must succeed, which also lets the test read it whole; the next line must
    // not appear in it.
    ASSERT_TRUE(hostkit::SetLogFile(""));
    Log(L"not in the file");
    EXPECT_EQ(TempDir::Read(dir.Path() / "host.log"), "\xE6\xBA\x90\xE6\x8F\x92\xE4\xBB\xB6 3\nwarning: w\n");
}

// An existing file is appended to, not truncated: its earlier line stays first.
TEST_F(LogCapture, AppendsToAnExistingLogFile) {
    TempDir dir;
    TempDir::Write(dir.Path() / "host.log", "earlier\n");
    ASSERT_TRUE(hostkit::SetLogFile(dir.File("host.log")));
    Log(L"later");
    hostkit::SetLogFile("");
    EXPECT_EQ(TempDir::Read(dir.Path() / "host.log"), "earlier\nlater\n");
}

// A file inside a folder that does not exist is refused with false, and the log still keeps lines
// in memory.
TEST_F(LogCapture, LogFileInAMissingFolderIsRefused) {
    TempDir dir;
    EXPECT_FALSE(hostkit::SetLogFile(dir.File("missing/host.log")));
    Log(L"still kept");
    EXPECT_EQ(hostkit::LogLines().size(), 1u);
}

// Four threads log 250 lines each at once; all 1000 must be kept, and each must parse back whole.
TEST_F(LogCapture, LinesFromManyThreadsStayWhole) {
    constexpr int kThreads = 4, kLines = 250;
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t) {
        threads.emplace_back([t] {
            for (int i = 0; i < kLines; ++i) {
                Log(L"thread %d line %d", t, i);
            }
        });
    }
    for (auto& thread : threads) {
        thread.join();
    }
    const auto lines = hostkit::LogLines();
    ASSERT_EQ(lines.size(), static_cast<std::size_t>(kThreads * kLines));
    std::vector<int> next(kThreads, 0);
    for (const auto& line : lines) {
        int t = -1, i = -1;
        // Two matched conversions show the line was neither torn nor mixed with another; next[t]
        // then checks each thread's lines kept their relative order, although threads interleave.
        ASSERT_EQ(std::swscanf(line.text.c_str(), L"thread %d line %d", &t, &i), 2) << hostkit::ToUtf8(line.text);
        ASSERT_GE(t, 0);
        ASSERT_LT(t, kThreads);
        EXPECT_EQ(i, next[t]++); // each thread's lines in its own order
    }
}

} // namespace
