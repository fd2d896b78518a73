// Scene collections and poll files as hand editing and broken tools leave them: empty, cut off,
// of the wrong types, with numbers out of every range, NaN, or bytes that are no UTF-8. Each is
// refused with a reason that names the file, and nothing is written: the loaders only read,
// and ombrel-host exits with status 2 leaving the file byte for byte as it was. (The tests of
// tests/apps/ cover the plain cases; these are the ones they leave out.)
#include "FaultProcess.h"

#include "poll/PollLoader.h"
#include "apps/ombrel-host/SceneCollection.h"
#include "tests/support/RunFolder.h"

#include <gtest/gtest.h>

#include <fstream>
#include <iterator>
#include <ostream>
#include <string>

namespace fs = std::filesystem;

namespace {

// One bad file: label names the test instance, bytes are written or parsed exactly as given
// (embedded NULs included), and place is the expected "line:column" of the fault, with lines and
// columns counted from 1.
struct BadFileCase {
    const char* label;
    std::string bytes;
    // Left empty for poll files, whose test only checks that some line is reported.
    const char* place = ""; // scene collections: "<line>:<column>" where the fault starts
};

// gtest prints a parameter through this overload, so a failure shows the short label instead of
// bytes that can run to 100000 characters or be invalid UTF-8.
void PrintTo(const BadFileCase& c, std::ostream* os) {
    *os << c.label;
}

// Names each instance after its label, so labels must be unique within a table and hold only
// letters, digits and underscores.
std::string Label(const ::testing::TestParamInfo<BadFileCase>& info) {
    return info.param.label;
}

std::string ReadBytes(const fs::path& path) {
    // Binary mode keeps "\r\n" and NUL bytes as they are, so the byte-for-byte comparisons see
    // exactly what is on disk; a file that cannot be opened reads as an empty string.
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

void WriteBytes(const fs::path& path, const std::string& bytes) {
    // The temporary stream is flushed and closed at the end of this statement, so the file is
    // complete before anything opens it; operator<< writes all size() bytes, NULs included.
    std::ofstream(path, std::ios::binary) << bytes;
}

std::string Nested(std::size_t depth) {
    // Nested(2) is "[[]]"; Nested(100000) nests arrays 100000 deep in only 200000 bytes.
    return std::string(depth, '[') + std::string(depth, ']');
}

// Repeated("{\"a\":", 3) is "{\"a\":{\"a\":{\"a\":", with no closing braces.
std::string Repeated(const std::string& part, std::size_t times) {
    std::string text;
    for (std::size_t i = 0; i < times; ++i) {
        text += part;
    }
    return text;
}

// One scene "Main" with one item whose x holds the text given.
std::string SceneWithX(const std::string& value) {
    // Counting columns, the value always starts at column 39, which is the expected place for
    // NullValue, ArrayValue, NaN and Infinity.
    return "{\"Main\": {\"Poll\": {\"class\": \"c\", \"x\": " + value + "}}}";
}

// ---- scene collections ----

std::vector<BadFileCase> BadCollections() {
    // Columns count bytes, not characters: in OnlyByteOrderMark the three mark bytes fill columns
    // 1 to 3, so the end of input is 1:4. In OnlyBlanks the input ends after the third line's
    // single space, so the place is 3:2.
    return {
        {"OnlyBlanks", " \n\t\r\n ", "3:2"},
        {"OnlyByteOrderMark", "\xEF\xBB\xBF", "1:4"},
        {"Utf16", std::string("\xFF\xFE{\0}\0", 6), "1:4"},
        {"CutInKey", "{\"Main\": {\"Po", "1:14"},
        {"CutInText", "{\"Main\": {\"Poll\": {\"class\": \"Quelta", "1:36"},
        {"CutInEscape", "{\"Main\": {\"Poll\": {\"class\": \"\\u00", "1:34"},
        {"CutInNumber", "{\"Main\": {\"Poll\": {\"x\": 12", "1:27"},
        {"CutAfterKey", "{\"Main\": {\"Poll\": {\"x\"", "1:23"},
        {"NullValue", SceneWithX("null"), "1:39"},
        {"ArrayValue", SceneWithX("[1, 2]"), "1:39"},
        {"SceneIsAnArray", "{\"Main\": []}", "1:10"},
        {"SceneIsANumber", "{\"Main\": 5}", "1:1"},
        {"CurrentIsANumber", "{\"current\": 5, \"Main\": {}}", "1:13"},
        {"TopLevelText", "\"Main\"", "1:1"},
        {"TwoTopLevelObjects", "{\"A\": {}} {\"B\": {}}", "1:11"},
        {"NaN", SceneWithX("NaN"), "1:39"},
        {"Infinity", SceneWithX("Infinity"), "1:39"},
        {"NumberOverflow", SceneWithX("1e400"), "1:43"},
        {"NegativeNumberOverflow", SceneWithX("-1e999"), "1:44"},
        {"HexNumber", SceneWithX("0x10"), "1:40"},
        {"LeadingZero", SceneWithX("012"), "1:41"},
        {"IllFormedUtf8InText", "{\"Main\": {\"Poll\": {\"class\": \"\xC3\x28\"}}}", "1:31"},
        {"IllFormedUtf8InKey", "{\"Ma\xFFin\": {}}", "1:5"},
        {"IllFormedUtf8OutsideText", "{\"Main\": {}}\xFF", "1:13"},
        {"OverlongUtf8", "{\"Main\": {\"Poll\": {\"class\": \"\xC0\xAF\"}}}", "1:30"},
        {"EncodedSurrogate", "{\"Main\": {\"Poll\": {\"class\": \"\xED\xA0\x80\"}}}", "1:31"},
        {"LoneSurrogateEscape", "{\"Main\": {\"Poll\": {\"class\": \"\\uD800\"}}}", "1:36"},
        {"ControlCharacterInText", "{\"Main\": {\"Poll\": {\"class\": \"a\x01" "b\"}}}", "1:31"},
        {"NulEscapeInKey", "{\"Main\": {\"Poll\": {\"cl\\u0000ass\": \"c\"}}}", "1:20"},
        {"NulEscapeInValue", "{\"Main\": {\"Poll\": {\"class\": \"c\\u0000d\"}}}", "1:29"},
        {"NulEscapeInSceneName", "{\"Ma\\u0000in\": {}}", "1:2"},
        {"RawNul", std::string("{\"Main\": {}}\0", 13), "1:13"},
        {"DeepObjects", std::string(100000, '{'), "1:2"},
        {"DeepArrays", "{\"Main\": " + Nested(100000) + "}", "1:10"},
    };
}

class BadCollection : public ::testing::TestWithParam<BadFileCase> {};

TEST_P(BadCollection, IsRefusedWithAReasonNamingTheFile) {
    // The bytes are parsed in memory; the second argument is only the name the error starts with.
    const ombrelhost::LoadedCollection loaded = ombrelhost::ParseCollection(GetParam().bytes, "scenes.json");
    EXPECT_FALSE(loaded.tree);
    // rfind with position 0 can match only at the start, so this asserts that the error begins
    // with the file name.
    EXPECT_EQ(loaded.error.rfind("scenes.json", 0), 0u) << loaded.error;
    // The file name must be followed by an actual reason, not just the prefix.
    EXPECT_GT(loaded.error.size(), std::string("scenes.json: ").size()) << loaded.error;
    const std::string placed = std::string("scenes.json:") + GetParam().place + ": ";
    // Only 200 characters of the error are shown on failure, which keeps the output short.
    EXPECT_EQ(loaded.error.rfind(placed, 0), 0u) << loaded.error.substr(0, 200);
}

INSTANTIATE_TEST_SUITE_P(Table, BadCollection, ::testing::ValuesIn(BadCollections()), Label);

// What a hand edit may leave that is still a collection: it loads, keeps the text as written,
// and comes back the same from a save.
TEST(ExtremeCollection, NumbersOutOfEveryRangeLoadAndSaveUnchanged) {
    // Adjacent literals join into one string. Each number either exceeds a 64-bit integer, is the
    // largest finite double, or is close to the smallest normal one, yet all are still finite.
    // opacity is the text "NaN", not a number.
    const std::string text = "{\"Main\": {\"Poll\": {\"class\": \"c\", \"x\": 1e300, \"y\": -1e-300, "
                             "\"cx\": 123456789012345678901234567890, \"cy\": -0, \"opacity\": \"NaN\", "
                             "\"orix\": 1.7976931348623157e308}}}";
    const ombrelhost::LoadedCollection loaded = ombrelhost::ParseCollection(text, "scenes.json");
    ASSERT_TRUE(loaded.tree) << loaded.error;
    XElement* item = ombrelhost::CurrentScene(*loaded.tree)->GetElement(L"Poll");
    ASSERT_NE(item, nullptr);
    // The number comes back as its source text, "1e300", not as a reformatted double.
    EXPECT_EQ(std::wstring(item->GetString(L"x", L"")), L"1e300");
    EXPECT_EQ(std::wstring(item->GetString(L"cx", L"")), L"123456789012345678901234567890");
    // A string where an integer is expected yields the default that was passed in.
    EXPECT_EQ(item->GetInt(L"opacity", 77), 77);
    // Saving and loading again must reproduce the same JSON, so nothing is lost or rewritten in a
    // round trip.
    const ombrelhost::LoadedCollection again = ombrelhost::ParseCollection(loaded.tree->ToJson(), "again.json");
    ASSERT_TRUE(again.tree) << again.error;
    EXPECT_EQ(again.tree->ToJson(), loaded.tree->ToJson());
}

// The running program: status 2, the reason on stderr, the file untouched, no picture written.
class BadCollectionRun : public ::testing::TestWithParam<BadFileCase> {};

TEST_P(BadCollectionRun, ExitsWith2AndLeavesTheFileByteForByte) {
    RunFolder folder(RunFolder::Contents{false, false});
    const fs::path scene = folder.Path() / "scenes.json";
    WriteBytes(scene, GetParam().bytes);
    FaultProcess host;
    std::string error;
    const fs::path output = folder.Path() / "host-output.txt";
    ASSERT_TRUE(host.Start(RunFolder::StartFolder() / OMBREL_HOST_PROGRAM,
                           {"--scene", scene.u8string(), "--frames", "1", "--no-pace", "--out",
                            (folder.Path() / "out.png").u8string()},
                           folder.Path(), output, error))
        << error;
    ASSERT_TRUE(host.WaitForExit(60000));
    const std::string said = ReadBytes(output);
    EXPECT_EQ(host.ExitCode(), 2) << said;
    // find rather than a prefix check, because the captured output may hold other text before the
    // reason.
    EXPECT_NE(said.find(std::string("scenes.json:") + GetParam().place + ": "), std::string::npos) << said;
    EXPECT_EQ(ReadBytes(scene), GetParam().bytes);
    EXPECT_FALSE(fs::exists(folder.Path() / "out.png"));
    // Only the scene and the captured output may be in the folder; a temporary or backup file left
    // by a save would fail here.
    for (const auto& entry : fs::directory_iterator(folder.Path())) {
        const std::string name = entry.path().filename().u8string();
        EXPECT_TRUE(name == "scenes.json" || name == "host-output.txt") << "written: " << name;
    }
}

// A subset of the table, plus two cases only the program sees. NestedTooDeep's place, 1:1284, is
// where the 256th repeated object opens: 8 columns of {"Main":, then 5 per object, 8 + 5 × 255 +
// 1. NoScene is well-formed JSON that names a current scene but defines none.
INSTANTIATE_TEST_SUITE_P(
    Table, BadCollectionRun,
    ::testing::Values(BadFileCase{"CutInText", "{\"Main\": {\"Poll\": {\"class\": \"Quelta", "1:36"},
                      BadFileCase{"NullValue", SceneWithX("null"), "1:39"},
                      BadFileCase{"NaN", SceneWithX("NaN"), "1:39"},
                      BadFileCase{"NumberOverflow", SceneWithX("1e400"), "1:43"},
                      BadFileCase{"IllFormedUtf8", "{\"Main\": {\"Poll\": {\"class\": \"\xC3\x28\"}}}", "1:31"},
                      BadFileCase{"NulEscapeInKey", "{\"Main\": {\"Poll\": {\"cl\\u0000ass\": \"c\"}}}", "1:20"},
                      BadFileCase{"DeepObjects", std::string(100000, '{'), "1:2"},
                      BadFileCase{"NestedTooDeep", "{\"Main\":" + Repeated("{\"a\":", 300), "1:1284"},
                      BadFileCase{"NoScene", "{\n  \"current\": \"Main\"\n}", "1:1"}),
    Label);

// ---- poll files ----

std::string PollWith(const std::string& member) {
    // The member is appended after a valid title and single option, so it is the only fault.
    return "{\"title\": \"T\", \"options\": [{\"label\": \"a\"}], " + member + "}";
}

// The votes text belongs to the poll's single option "a".
std::string PollWithVotes(const std::string& votes) {
    return "{\"title\": \"T\", \"options\": [{\"label\": \"a\", \"votes\": " + votes + "}]}";
}

std::vector<BadFileCase> BadPolls() {
    // The explicit lengths in the string constructors keep the NULs and everything after them,
    // which a plain literal would cut off at the first NUL: 43 bytes of valid poll, a NUL, then 8
    // bytes of a second object make 52.
    return {
        {"OnlyBlanks", " \n\t "},
        {"OnlyByteOrderMark", "\xEF\xBB\xBF"},
        {"Utf16", std::string("\xFF\xFE{\0}\0", 6)},
        {"CutInKey", "{\"title\": \"T\", \"opt"},
        {"CutInText", "{\"title\": \"Which"},
        {"CutInNumber", "{\"title\": \"T\", \"width\": 64"},
        {"CutInOptions", "{\"title\": \"T\", \"options\": [{\"label\": \"a\"},"},
        {"NaNVotes", PollWithVotes("NaN")},
        {"InfinityVotes", PollWithVotes("Infinity")},
        {"NegativeInfinityRate", PollWith("\"simulate\": {\"votesPerSecond\": -Infinity}")},
        {"HugeFloatWidth", PollWith("\"width\": 1e308")},
        {"HugeIntegerVotes", PollWithVotes("99999999999999999999999")},
        {"HugeNegativeVotes", PollWithVotes("-99999999999999999999999")},
        {"HugeRate", PollWith("\"simulate\": {\"votesPerSecond\": 1e308}")},
        {"SeedBeyond32Bits", PollWith("\"simulate\": {\"seed\": 4294967296}")},
        {"TitleNull", "{\"title\": null, \"options\": [{\"label\": \"a\"}]}"},
        {"TitleArray", "{\"title\": [\"T\"], \"options\": [{\"label\": \"a\"}]}"},
        {"TitleBool", "{\"title\": true, \"options\": [{\"label\": \"a\"}]}"},
        {"OptionNull", "{\"title\": \"T\", \"options\": [null]}"},
        {"LabelNull", "{\"title\": \"T\", \"options\": [{\"label\": null}]}"},
        {"WidthBool", PollWith("\"width\": true")},
        {"BackgroundNumber", PollWith("\"background\": 16777215")},
        {"FontArrayOfNumbers", PollWith("\"font\": [3]")},
        {"FontArrayEmpty", PollWith("\"font\": []")},
        {"IllFormedUtf8InKey", "{\"ti\xFFtle\": \"T\", \"options\": [{\"label\": \"a\"}]}"},
        {"IllFormedUtf8OutsideText", PollWith("\"width\": 64") + "\xFF"},
        {"OverlongUtf8", "{\"title\": \"\xC0\xAF\", \"options\": [{\"label\": \"a\"}]}"},
        {"LoneSurrogateEscape", "{\"title\": \"\\uDC00\", \"options\": [{\"label\": \"a\"}]}"},
        {"DeepArrays", "{\"title\": \"T\", \"options\": " + Nested(100000) + "}"},
        {"RawNulThenMore", std::string("{\"title\": \"T\", \"options\": [{\"label\": \"a\"}]}\0{\"x\": 1}", 52)},
        {"RawNulInText", std::string("{\"title\": \"T\0\", \"options\": [{\"label\": \"a\"}]}", 44)},
    };
}

class BadPoll : public ::testing::TestWithParam<BadFileCase> {};

TEST_P(BadPoll, IsRefusedWithAReasonAndThePlaceAndTheFileIsOnlyRead) {
    RunFolder folder(RunFolder::Contents{false, false});
    const fs::path file = folder.Path() / "poll.json";
    WriteBytes(file, GetParam().bytes);
    // Unlike ParseCollection, the loader opens the file itself, so the test also shows that
    // loading does not write to it.
    const pollcompanion::PollLoadResult loaded = pollcompanion::LoadPollFile(file);
    EXPECT_FALSE(loaded.poll);
    EXPECT_FALSE(loaded.error.reason.empty());
    // Lines count from 1, so this holds only if the error gives a place, even for faults such as
    // OnlyBlanks that span the whole file.
    EXPECT_GE(loaded.error.line, 1u) << loaded.error.Text();
    EXPECT_NE(loaded.error.Text().find("poll.json"), std::string::npos) << loaded.error.Text();
    // The loader only reads, so the file must still hold exactly what was written.
    EXPECT_EQ(ReadBytes(file), GetParam().bytes);
}

INSTANTIATE_TEST_SUITE_P(Table, BadPoll, ::testing::ValuesIn(BadPolls()), Label);

} // namespace
