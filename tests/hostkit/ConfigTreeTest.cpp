// Configuration trees as JSON files: loading, saving, and what happens when either goes wrong.
#include "hostkit/HostKit.h"

#include "TempDir.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

using hostkit::ConfigTree;

// Every parse here is named "cfg.json", so each error the malformed cases expect begins with that
// name, then ":line:column: ".
std::unique_ptr<ConfigTree> Parse(const std::string& json, std::string& error) {
    return ConfigTree::Parse(json, "cfg.json", error);
}

// Collects the item keys of one element in index order; child elements are not items and never
// appear here, so tests can check both order and what counts as an item.
std::vector<std::wstring> ItemNames(const XElement* e) {
    std::vector<std::wstring> names;
    for (unsigned int i = 0; i < e->NumItems(); ++i) {
        names.push_back(e->GetItemName(i));
    }
    return names;
}

// Same names, keys, values and children, in the same order.
void ExpectSameTree(const XElement* a, const XElement* b, const std::string& where = "root") {
    // Counts are asserted before indexing so b is never read past its end; a failed assert ends
    // only this call, and the caller's loop goes on with the next child.
    ASSERT_EQ(a->NumItems(), b->NumItems()) << where;
    for (unsigned int i = 0; i < a->NumItems(); ++i) {
        EXPECT_STREQ(a->GetItemName(i), b->GetItemName(i)) << where;
        EXPECT_STREQ(a->GetItemValue(i), b->GetItemValue(i)) << where << "." << hostkit::ToUtf8(a->GetItemName(i));
    }
    ASSERT_EQ(a->NumElements(), b->NumElements()) << where;
    // Children are matched by position, not looked up by name, so two children of one name are
    // compared in order, first with first.
    for (unsigned int i = 0; i < a->NumElements(); ++i) {
        EXPECT_STREQ(a->GetElementByID(i)->GetName(), b->GetElementByID(i)->GetName()) << where;
        ExpectSameTree(a->GetElementByID(i), b->GetElementByID(i), where + "." + hostkit::ToUtf8(a->GetElementByID(i)->GetName()));
    }
}

TEST(ConfigTreeParse, KeepsFileOrderAndNumberText) {
    std::string error;
    const auto tree = Parse(R"({
  "b": 640, "a": "text", "half": 0.5, "price": 1.50, "neg": -1, "colour": 4294967295, "exp": 1e3,
  "scene": {"z": "1", "y": {"deep": true}, "x": false},
  "c": "\u6e90"
})",
                            error);
    ASSERT_NE(tree, nullptr) << error;
    const XElement* root = tree->Root();
    // Only the eight keys with plain values are items, in file order; "scene" is a child element
    // and is left out, although it sits between "exp" and "c".
    EXPECT_EQ(ItemNames(root),
              (std::vector<std::wstring>{L"b", L"a", L"half", L"price", L"neg", L"colour", L"exp", L"c"}));
    EXPECT_STREQ(root->GetString(L"b"), L"640");
    EXPECT_STREQ(root->GetString(L"half"), L"0.5");
    // Number text is kept as written: "1.50" is not shortened to "1.5", and "1e3" is not expanded
    // to "1000".
    EXPECT_STREQ(root->GetString(L"price"), L"1.50");
    EXPECT_STREQ(root->GetString(L"exp"), L"1e3");
    // 4294967295 has all 32 bits set, so reading it as a signed int gives -1.
    EXPECT_EQ(root->GetInt(L"colour"), -1);
    EXPECT_STREQ(root->GetString(L"c"), L"\u6E90");
    const XElement* scene = root->GetElement(L"scene");
    ASSERT_NE(scene, nullptr);
    EXPECT_EQ(scene->GetParent(), root);
    EXPECT_EQ(ItemNames(scene), (std::vector<std::wstring>{L"z", L"x"}));
    // "y" is an element, so the items are only "z" and "x"; booleans are stored as "1" and "0".
    EXPECT_STREQ(scene->GetString(L"x"), L"0");
    EXPECT_STREQ(scene->GetElement(L"y")->GetString(L"deep"), L"1");
}

// One malformed input: its name becomes the test's name through the generator below, and
// errorStart must follow the file name at the start of the error.
struct BadJson {
    const char* name;
    std::string json;
    std::string errorStart; // after "cfg.json"
};

// Lets gtest print a case by its name instead of dumping the struct's bytes.
void PrintTo(const BadJson& c, std::ostream* os) { *os << c.name; }

class ConfigTreeMalformed : public ::testing::TestWithParam<BadJson> {};

// Only the start of the error is fixed; the size check demands some reason after it, so a bare
// "cfg.json:1:1: " fails.
TEST_P(ConfigTreeMalformed, FailsWithFileAndPosition) {
    std::string error;
    EXPECT_EQ(Parse(GetParam().json, error), nullptr);
    const std::string expected = "cfg.json" + GetParam().errorStart;
    EXPECT_EQ(error.substr(0, expected.size()), expected) << error;
    EXPECT_GT(error.size(), expected.size()) << "no reason given: " << error;
}

INSTANTIATE_TEST_SUITE_P(
    Inputs, ConfigTreeMalformed,
    ::testing::Values(BadJson{"Empty", "", ":1:1: "},
                      BadJson{"MissingValue", "{\"a\": }", ":1:7: "},
                      BadJson{"SecondLine", "{\n\"a\" 1}", ":2:5: "},
                      BadJson{"ThirdLineColumn", "{\n  \"a\": 1,\n  \"b\": x\n}", ":3:8: "},
                      BadJson{"Unterminated", "{\"a\": \"abc", ":1:11: "},
                      BadJson{"TrailingComma", "{\"a\": 1,}", ":1:9: "},
                      BadJson{"TrailingText", "{} {}", ":1:4: "},
                      BadJson{"BadUtf8", "{\"a\": \"\xFF\"}", ":1:8: "},
                      BadJson{"NumberOverflow", "{\"a\": 1e999}", ":1:"},
                      // Refused while the tree is built: the place is where the value (or name) starts.
                      BadJson{"TopLevelNumber", "5", ":1:1: the top level"},
                      BadJson{"TopLevelNumberLater", "\n\n  -42.5e1", ":3:3: the top level"},
                      BadJson{"TopLevelText", " \"Main\"", ":1:2: the top level"},
                      BadJson{"TopLevelFalse", "\r\n\tfalse ", ":2:2: the top level"},
                      BadJson{"TopLevelNull", "null", ":1:1: null"},
                      BadJson{"TopLevelArray", "[1]", ":1:1: the top level"},
                      BadJson{"Array", "{\"list\": [1, 2]}", ":1:10: \"list\": arrays"},
                      BadJson{"NestedArray", "{\"a\": {\"b\": {\"c\": []}}}", ":1:19: \"a.b.c\": arrays"},
                      BadJson{"ArrayLaterLine", "{\n  \"s\": {\n    \"list\": [\n      1]}}", ":3:13: \"s.list\": arrays"},
                      BadJson{"Null", "{\"a\": {\"n\": null}}", ":1:13: \"a.n\": null"},
                      BadJson{"NullAfterNumbers", "{\"a\": 12, \"b\": -1.5,\n \"c\": null}", ":2:7: \"c\": null"},
                      BadJson{"NulEscapeInValue", "{\n  \"a\": {\n    \"t\": \"x\\u0000y\"\n  }\n}", ":3:10: \"a.t\": the text"},
                      // Escaped quotes and backslashes before the offending one do not move its start.
                      BadJson{"NulEscapeAfterEscapes", R"({"y\"": "\\", "z": "\\\"\u0000"})", ":1:20: \"z\": the text"},
                      BadJson{"NulEscapeInName", "{\"ok\": 1,\n \"b\\u0000\": 2}", ":2:2: \"b\\u0000\": a name"}),
    [](const ::testing::TestParamInfo<BadJson>& info) { return std::string(info.param.name); });

TEST(ConfigTreeParse, RefusesNestingTooDeepToFree) {
    std::string json;
    for (int i = 0; i < 300; ++i) {
        json += "{\"a\":";
    }
    json += "1";
    for (int i = 0; i < 300; ++i) {
        json += "}";
    }
    std::string error;
    // The outer "x" object counts as the first level, and the refusal gives the place and dotted
    // key path of the first object past the limit, with no tree returned.
    EXPECT_EQ(Parse("{\"x\":" + json + "}", error), nullptr);
    EXPECT_NE(error.find("nested"), std::string::npos) << error;
    // The 257th object opens 5 bytes after the 256th: at byte 5 * 256.
    EXPECT_EQ(error.rfind("cfg.json:1:1281: \"x.a.a.a.", 0), 0u) << error.substr(0, 80);
}

// A lookup case: keyPath runs down from the top-level object, and place is "line:column" of the
// first character of the value the last name leads to.
struct PlaceCase {
    const char* name;
    std::string json;
    std::vector<std::string> keyPath;
    std::string place; // empty: no such value
};

void PrintTo(const PlaceCase& c, std::ostream* os) { *os << c.name; }

class ConfigTreePlaceOf : public ::testing::TestWithParam<PlaceCase> {};

TEST_P(ConfigTreePlaceOf, GivesWhereTheValueStarts) {
    // PlaceOf works on the raw text, not on a parsed tree, so it can still answer for a value that
    // comes before a part that would not parse.
    EXPECT_EQ(ConfigTree::PlaceOf(GetParam().json, GetParam().keyPath), GetParam().place);
}

const std::string kPlaced = "{\n  \"current\": \"B\",\n  \"A\": {\"x\": 1, \"in\": {\"x\": \"q\\\"\"}},\n  \"n\": 12}";

// LastOfTwo shows that a repeated key gives the later value (column 26); OnlyNamesAtTheirLevel and
// NotInsideArrays show that names match only at the level the path reaches and never inside
// arrays; an empty path gives the top-level value itself, even a bare number.
INSTANTIATE_TEST_SUITE_P(
    Table, ConfigTreePlaceOf,
    ::testing::Values(PlaceCase{"TopLevel", kPlaced, {}, "1:1"},
                      PlaceCase{"TopLevelAfterBlanks", "\n \t{}", {}, "2:3"},
                      PlaceCase{"Text", kPlaced, {"current"}, "2:14"},
                      PlaceCase{"Element", kPlaced, {"A"}, "3:8"},
                      PlaceCase{"KeyOfElement", kPlaced, {"A", "x"}, "3:14"},
                      PlaceCase{"Deeper", kPlaced, {"A", "in", "x"}, "3:29"},
                      PlaceCase{"NumberAtTheEnd", kPlaced, {"n"}, "4:8"},
                      PlaceCase{"NumberEndingTheText", " 42", {}, "1:2"},
                      PlaceCase{"LastOfTwo", "{\"c\": \"1\", \"d\": {}, \"c\": \"2\"}", {"c"}, "1:26"},
                      PlaceCase{"Absent", kPlaced, {"A", "y"}, ""},
                      PlaceCase{"OnlyNamesAtTheirLevel", kPlaced, {"x"}, ""},
                      PlaceCase{"NotInsideArrays", "{\"a\": [{\"x\": 1}], \"x\": 2}", {"a", "x"}, ""},
                      PlaceCase{"BrokenTextAfterIt", "{\"a\": 1, \"b\": oops}", {"a"}, "1:7"}),
    [](const ::testing::TestParamInfo<PlaceCase>& info) { return std::string(info.param.name); });

// SetInt and SetFloat values are written bare, but numeric-looking text stays quoted: as a number,
// "007" would lose its zeros, "1.50" its last zero and " 5" its space.
TEST(ConfigTreeJson, WritesNumbersOnlyWhenTheirTextWouldPrintTheSame) {
    ConfigTree tree;
    XElement* root = tree.Root();
    root->SetInt(L"cx", 640);
    root->SetInt(L"neg", -1);
    root->SetFloat(L"half", 0.5f);
    root->SetString(L"code", L"007");
    root->SetString(L"price", L"1.50");
    root->SetString(L"spaced", L" 5");
    root->SetString(L"quote", L"say \"hi\"\\\n");
    root->CreateElement(L"empty");
    root->CreateElement(L"data")->SetString(L"guid", L"{AB}");
    EXPECT_EQ(tree.ToJson(), R"({
  "cx": 640,
  "neg": -1,
  "half": 0.5,
  "code": "007",
  "price": "1.50",
  "spaced": " 5",
  "quote": "say \"hi\"\\\n",
  "empty": {},
  "data": {
    "guid": "{AB}"
  }
}
)");
    // An empty tree still writes an empty object and the closing newline.
    EXPECT_EQ(ConfigTree(L"x").ToJson(), "{}\n");
}

// Parsing and writing back reproduces the text byte for byte: items and elements mixed in file
// order ("first" before "b", "item" between "x" and "y"), two-space indent and the final newline.
TEST(ConfigTreeJson, KeysAndElementsKeepTheirFileOrder) {
    const std::string json = R"({
  "first": {},
  "b": 1,
  "scene": {
    "x": "s",
    "item": {
      "cx": 640
    },
    "y": 0.5
  },
  "a": "end"
}
)";
    std::string error;
    const auto tree = ConfigTree::Parse(json, "order.json", error);
    ASSERT_NE(tree, nullptr) << error;
    EXPECT_EQ(tree->ToJson(), json);
}

// Each test gets a fresh folder; Names lists what is in it, which is how the tests below check
// that no temporary file was left behind.
class ConfigTreeFile : public ::testing::Test {
protected:
    TempDir dir;
};

TEST_F(ConfigTreeFile, SaveThenLoadKeepsEverything) {
    ConfigTree tree;
    XElement* root = tree.Root();
    root->SetString(L"code", L"007");
    root->SetString(L"price", L"1.50");
    root->SetString(L"minusZero", L"-0");
    // As a bare number, 1e999 would be refused on loading (see NumberOverflow), so set as text it
    // has to be written quoted to come back unchanged.
    root->SetString(L"big", L"1e999");
    root->SetInt(L"colour", -1);
    root->SetFloat(L"third", 1.0f / 3.0f);
    root->SetString(L"\u540D\u524D", L"QueltaOmbrel\u6E90\u63D2\u4EF6 \U0001F600");
    // A tab and a U+0001 control character must survive the round trip, as must the emoji beyond
    // U+FFFF in the value.
    root->SetString(L"control", L"a\tb\x01");
    XElement* scene = root->CreateElement(L"scene");
    scene->CreateElement(L"item")->SetInt(L"cx", 640);
    scene->CreateElement(L"item")->SetInt(L"cx", 320); // two children of one name both survive
    scene->CreateElement(L"empty");

    const std::string path = dir.File("scenes.json");
    std::string error;
    ASSERT_TRUE(tree.SaveFile(path, error)) << error;
    const auto loaded = ConfigTree::LoadFile(path, error);
    ASSERT_NE(loaded, nullptr) << error;
    ExpectSameTree(tree.Root(), loaded->Root());
    EXPECT_EQ(dir.Names(), std::vector<std::string>{"scenes.json"}); // no temporary file left
}

TEST_F(ConfigTreeFile, SaveReplacesTheOldFile) {
    const std::string path = dir.File("cfg.json");
    TempDir::Write(dir.Path() / "cfg.json", "{\"old\": 1}");
    ConfigTree tree;
    tree.Root()->SetInt(L"new", 2);
    std::string error;
    ASSERT_TRUE(tree.SaveFile(path, error)) << error;
    // The old key is gone: the file holds only the new tree, in the writer's indented form.
    EXPECT_EQ(TempDir::Read(dir.Path() / "cfg.json"), "{\n  \"new\": 2\n}\n");
    EXPECT_EQ(dir.Names(), std::vector<std::string>{"cfg.json"});
}

#if !defined(_WIN32)
// The replaced file is readable and writable by its owner only, and after the save the file at
// that path keeps exactly that mode, even though its content came through a new temporary file.
TEST_F(ConfigTreeFile, SaveKeepsThePermissionsOfTheReplacedFile) {
    TempDir::Write(dir.Path() / "private.json", "{}");
    std::filesystem::permissions(dir.Path() / "private.json",
                                 std::filesystem::perms::owner_read | std::filesystem::perms::owner_write);
    ConfigTree tree;
    std::string error;
    ASSERT_TRUE(tree.SaveFile(dir.File("private.json"), error)) << error;
    EXPECT_EQ(std::filesystem::status(dir.Path() / "private.json").permissions() & std::filesystem::perms::all,
              std::filesystem::perms::owner_read | std::filesystem::perms::owner_write);
}
#endif

#if !defined(_WIN32)
// Symbolic links need no privilege on Linux; on Windows they do, so these cases run here.
// A collection kept elsewhere and linked into place: the save replaces the file the links lead to,
// with its temporary file beside it, and every link stays as it was.
struct LinkCase {
    const char* name;
    std::vector<std::pair<std::string, std::string>> links; // in links/: name, where it points ("@" + name: absolute, in real/)
    // Whether real/target.json exists before the save; when it does not, the save must create it
    // through the links.
    bool targetExists;
};

void PrintTo(const LinkCase& c, std::ostream* os) { *os << c.name; }

class ConfigTreeSaveThroughLink : public ::testing::TestWithParam<LinkCase> {
protected:
    TempDir dir;
};

TEST_P(ConfigTreeSaveThroughLink, ReplacesTheFinalTargetAndKeepsTheLinks) {
    namespace fs = std::filesystem;
    fs::create_directories(dir.Path() / "real");
    fs::create_directories(dir.Path() / "links");
    if (GetParam().targetExists) {
        TempDir::Write(dir.Path() / "real" / "target.json", "{\"old\": 1}");
    }
    for (const auto& [name, to] : GetParam().links) {
        // "@name" becomes an absolute path inside real/; anything else is stored as written, so
        // relative links resolve from links/.
        const fs::path where = to[0] == '@' ? dir.Path() / "real" / to.substr(1) : fs::path(to);
        fs::create_symlink(where, dir.Path() / "links" / name);
    }
    ConfigTree tree;
    tree.Root()->SetInt(L"new", 2);
    std::string error;
    ASSERT_TRUE(tree.SaveFile(dir.File("links/cfg.json"), error)) << error;

    // However the link was written, the new content lands in the final target.
    EXPECT_EQ(TempDir::Read(dir.Path() / "real" / "target.json"), "{\n  \"new\": 2\n}\n");
    std::vector<std::string> linkNames;
    for (const auto& [name, to] : GetParam().links) {
        linkNames.push_back(name);
        const fs::path link = dir.Path() / "links" / name;
        EXPECT_TRUE(fs::is_symlink(fs::symlink_status(link))) << name;
        const fs::path where = to[0] == '@' ? dir.Path() / "real" / to.substr(1) : fs::path(to);
        // Each link still points exactly where it did, so the save never replaced a link with a
        // plain file.
        EXPECT_EQ(fs::read_symlink(link), where) << name;
    }
    std::sort(linkNames.begin(), linkNames.end());
    std::vector<std::string> inLinks, inReal;
    for (const auto& entry : fs::directory_iterator(dir.Path() / "links")) {
        inLinks.push_back(entry.path().filename().u8string());
    }
    for (const auto& entry : fs::directory_iterator(dir.Path() / "real")) {
        inReal.push_back(entry.path().filename().u8string());
    }
    std::sort(inLinks.begin(), inLinks.end());
    // Only the links are left in links/ and only target.json in real/, so neither folder holds a
    // leftover temporary file.
    EXPECT_EQ(inLinks, linkNames);
    EXPECT_EQ(inReal, std::vector<std::string>{"target.json"});
}

INSTANTIATE_TEST_SUITE_P(
    Table, ConfigTreeSaveThroughLink,
    ::testing::Values(LinkCase{"Relative", {{"cfg.json", "../real/target.json"}}, true},
                      LinkCase{"Absolute", {{"cfg.json", "@target.json"}}, true},
                      LinkCase{"Chain", {{"cfg.json", "hop.json"}, {"hop.json", "../real/target.json"}}, true},
                      LinkCase{"ToAFileNotYetThere", {{"cfg.json", "../real/target.json"}}, false}),
    [](const ::testing::TestParamInfo<LinkCase>& info) { return std::string(info.param.name); });

// Two links pointing at each other never reach a file, so the save must fail with a reason and
// leave both links, and nothing else, in place.
TEST_F(ConfigTreeFile, SaveThroughALoopOfLinksFailsAndLeavesThem) {
    std::filesystem::create_symlink("loop.json", dir.Path() / "cfg.json");
    std::filesystem::create_symlink("cfg.json", dir.Path() / "loop.json");
    ConfigTree tree;
    std::string error;
    EXPECT_FALSE(tree.SaveFile(dir.File("cfg.json"), error));
    EXPECT_FALSE(error.empty());
    EXPECT_EQ(std::filesystem::read_symlink(dir.Path() / "cfg.json"), "loop.json");
    EXPECT_EQ(std::filesystem::read_symlink(dir.Path() / "loop.json"), "cfg.json");
    EXPECT_EQ(dir.Names(), (std::vector<std::string>{"cfg.json", "loop.json"}));
}
#endif

TEST_F(ConfigTreeFile, FailedSaveLeavesTargetAndNoTemporaryFile) {
    // A folder where the file should go: the rename over it fails after the data was written.
    std::filesystem::create_directory(dir.Path() / "cfg.json");
    // A file inside that folder shows that the failed save left the folder's contents untouched.
    TempDir::Write(dir.Path() / "cfg.json" / "inside", "kept");
    ConfigTree tree;
    tree.Root()->SetInt(L"a", 1);
    std::string error;
    const std::string path = dir.File("cfg.json");
    EXPECT_FALSE(tree.SaveFile(path, error));
    // The error starts with the path and ": ", then gives a reason, the same shape as the load
    // errors below.
    EXPECT_EQ(error.substr(0, path.size() + 2), path + ": ") << error;
    EXPECT_GT(error.size(), path.size() + 2);
    EXPECT_TRUE(std::filesystem::is_directory(dir.Path() / "cfg.json"));
    EXPECT_EQ(TempDir::Read(dir.Path() / "cfg.json" / "inside"), "kept");
    EXPECT_EQ(dir.Names(), std::vector<std::string>{"cfg.json"});
}

TEST_F(ConfigTreeFile, SaveIntoAMissingFolderFails) {
    ConfigTree tree;
    std::string error;
    EXPECT_FALSE(tree.SaveFile(dir.File("missing/cfg.json"), error));
    EXPECT_FALSE(error.empty());
    // Nothing is made, not even the missing folder.
    EXPECT_TRUE(dir.Names().empty());
}

TEST_F(ConfigTreeFile, UnreadableFileNamesTheFileAndTheReason) {
    std::string error;
    const std::string path = dir.File("missing.json");
    EXPECT_EQ(ConfigTree::LoadFile(path, error), nullptr);
    // A file that cannot be opened gives "path: reason", with no line or column, since there is no
    // text to place.
    EXPECT_EQ(error.substr(0, path.size() + 2), path + ": ") << error;
    EXPECT_GT(error.size(), path.size() + 2);

    // A folder with a .json name cannot be loaded either; only the fact of an error is checked.
    std::filesystem::create_directory(dir.Path() / "folder.json");
    error.clear();
    EXPECT_EQ(ConfigTree::LoadFile(dir.File("folder.json"), error), nullptr);
    EXPECT_FALSE(error.empty());
}

TEST_F(ConfigTreeFile, MalformedFileIsReportedAndLeftAlone) {
    const std::string bad = "{\n  \"a\": 1,\n  oops\n}";
    TempDir::Write(dir.Path() / "bad.json", bad);
    std::string error;
    const std::string path = dir.File("bad.json");
    EXPECT_EQ(ConfigTree::LoadFile(path, error), nullptr);
    EXPECT_EQ(error.substr(0, path.size() + 5), path + ":3:3:") << error;
    // A file that could not be parsed is never rewritten by the load.
    EXPECT_EQ(TempDir::Read(dir.Path() / "bad.json"), bad);
    EXPECT_EQ(dir.Names(), std::vector<std::string>{"bad.json"});
}

TEST_F(ConfigTreeFile, NonAsciiPathsWork) {
    ConfigTree tree;
    tree.Root()->SetString(L"k", L"v");
    // The name is passed through u8path so its non-ASCII bytes are taken as UTF-8, and the string
    // File returns goes back through u8path for the existence check.
    const std::string path = dir.File(std::filesystem::u8path("\xE6\xBA\x90\xE6\x8F\x92\xE4\xBB\xB6.json"));
    std::string error;
    ASSERT_TRUE(tree.SaveFile(path, error)) << error;
    EXPECT_TRUE(std::filesystem::exists(std::filesystem::u8path(path)));
    const auto loaded = ConfigTree::LoadFile(path, error);
    ASSERT_NE(loaded, nullptr) << error;
    EXPECT_STREQ(loaded->Root()->GetString(L"k"), L"v");
}

} // namespace
