/*
 * Tests parsing JSON scene collections into a config tree: the default collection, which scene
 * counts as current, file:line:column error messages, and loading UTF-8 names from disk in key
 * order. Top-level objects become scene elements and their objects become item elements, which the
 * tests read through XElement.
 */
#include "apps/ombrel-host/SceneCollection.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

namespace {

using ombrelhost::CurrentScene;
using ombrelhost::ParseCollection;

std::wstring NameOf(XElement* element) {
    // A null element prints as "(none)", so a missing scene or item fails the comparison instead
    // of crashing.
    return element ? std::wstring(element->GetName()) : std::wstring(L"(none)");
}

TEST(SceneCollection, DefaultHoldsOnePollItemWithoutDataOrSize) {
    const auto tree = ombrelhost::DefaultCollection();
    XElement* root = tree->Root();
    ASSERT_EQ(root->NumElements(), 1u);
    XElement* scene = CurrentScene(*tree);
    EXPECT_EQ(NameOf(scene), L"Scene");
    ASSERT_EQ(scene->NumElements(), 1u);
    XElement* item = scene->GetElementByID(0);
    EXPECT_EQ(NameOf(item), L"Poll");
    // The class text is compared exactly, including its non-ASCII characters.
    EXPECT_EQ(std::wstring(item->GetString(L"class", L"")), L"QueltaOmbrel\u6E90\u63D2\u4EF6");
    EXPECT_EQ(item->GetInt(L"x", -1), 40);
    EXPECT_EQ(item->GetInt(L"y", -1), 40);
    EXPECT_EQ(item->GetElement(L"data"), nullptr);
    EXPECT_FALSE(item->HasItem(L"cx"));
    EXPECT_FALSE(item->HasItem(L"cy"));
}

struct CurrentCase {
    const char* json;
    const wchar_t* current;
};

void PrintTo(const CurrentCase& c, std::ostream* os) {
    *os << "picks ";
    // Each wchar_t is cast to char; the table's scene names are ASCII, so they print as written.
    for (const wchar_t* p = c.current; *p; ++p) {
        *os << static_cast<char>(*p);
    }
}

class CurrentSceneChoice : public ::testing::TestWithParam<CurrentCase> {};

TEST_P(CurrentSceneChoice, FollowsTheCurrentKeyElseTheFirstScene) {
    const auto loaded = ParseCollection(GetParam().json, "scenes.json");
    ASSERT_TRUE(loaded.tree) << loaded.error;
    EXPECT_EQ(NameOf(CurrentScene(*loaded.tree)), GetParam().current);
}

// Without "current" the first scene wins; "current" picks its scene wherever it appears; "x" is
// not an object and is not taken as a scene.
INSTANTIATE_TEST_SUITE_P(Table, CurrentSceneChoice,
                         ::testing::Values(CurrentCase{R"({"A": {}, "B": {}})", L"A"},
                                           CurrentCase{R"({"A": {}, "B": {}, "current": "B"})", L"B"},
                                           CurrentCase{R"({"current": "A", "A": {}, "B": {}})", L"A"},
                                           CurrentCase{R"({"x": 1, "B": {"I": {"class": "c"}}})", L"B"}));

struct BadCase {
    const char* label;
    const char* json;
    const char* start; // the error begins with this
    // An empty string matches any error, because find("") returns 0.
    const char* mentions;
};

void PrintTo(const BadCase& c, std::ostream* os) {
    *os << c.label;
}

class BadCollection : public ::testing::TestWithParam<BadCase> {};

TEST_P(BadCollection, IsRefusedNamingTheFileAndWhere) {
    const auto loaded = ParseCollection(GetParam().json, "scenes.json");
    EXPECT_FALSE(loaded.tree);
    // rfind(start, 0) == 0 is a prefix test.
    EXPECT_EQ(loaded.error.rfind(GetParam().start, 0), 0u) << loaded.error;
    EXPECT_NE(loaded.error.find(GetParam().mentions), std::string::npos) << loaded.error;
}

// Columns count from 1 and point at the offending value: in "  \"Poll\": null" the null is at
// column 11; in CurrentGivenTwice the second "Gone" starts at column 44. Empty has no line or
// column after the file name.
INSTANTIATE_TEST_SUITE_P(
    Table, BadCollection,
    ::testing::Values(
        BadCase{"BrokenJson", "{\n  \"Main\": {\n    \"Poll\": {\"x\": 1,, }\n  }\n}", "scenes.json:3:", ""},
        BadCase{"Truncated", "{\"Main\": {}", "scenes.json:1:", ""}, BadCase{"Empty", "", "scenes.json", ""},
        BadCase{"NotAnObject", "[1, 2]", "scenes.json:1:1: ", "object"},
        BadCase{"TopLevelNumber", "\n 42", "scenes.json:2:2: ", "object"},
        BadCase{"NullItem", "{\"Main\": {\n  \"Poll\": null}}", "scenes.json:2:11: ", "\"Main.Poll\": null"},
        // No scene: the place is the top-level object that should hold one.
        BadCase{"NoScene", "{}", "scenes.json:1:1: ", "no scene"},
        BadCase{"OnlyKeys", "\n\n  {\"x\": 1, \"y\": \"z\"}", "scenes.json:3:3: ", "no scene"},
        BadCase{"CurrentMissing", R"({"current": "Nope", "Main": {}})", "scenes.json:1:13: ", "Nope"},
        BadCase{"CurrentMissingLater", "{\n  \"Main\": {},\n  \"current\": \"Nope\"\n}", "scenes.json:3:14: ", "Nope"},
        // Given twice, the last one counts, and that is the one shown.
        BadCase{"CurrentGivenTwice", R"({"current": "Main", "Main": {}, "current": "Gone"})", "scenes.json:1:44: ",
                "Gone"}));

TEST(SceneCollection, MissingFileIsNamed) {
    // The path is expected not to exist, and the error must begin with it exactly as given.
    const std::string path = (std::filesystem::temp_directory_path() / "ombrel-host-no-such-file.json").u8string();
    const auto loaded = ombrelhost::LoadCollectionFile(path);
    EXPECT_FALSE(loaded.tree);
    EXPECT_EQ(loaded.error.rfind(path, 0), 0u) << loaded.error;
}

TEST(SceneCollection, FileWithUtf8NamesLoadsInOrder) {
    const std::filesystem::path path = std::filesystem::temp_directory_path() / "ombrel-host-collection-test.json";
    {
        std::ofstream out(path, std::ios::binary);
        // Written in binary so the scene name keeps its UTF-8 bytes; the items are written Z
        // first, then A.
        out << "{\"Sc\xC3\xA8ne\": {\"Z\": {\"class\": \"k\"}, \"A\": {\"class\": \"k\"}}}";
    }
    const auto loaded = ombrelhost::LoadCollectionFile(path.u8string());
    // Removed before the asserts, so a failing run doesn't leave the file behind.
    std::filesystem::remove(path);
    ASSERT_TRUE(loaded.tree) << loaded.error;
    XElement* scene = CurrentScene(*loaded.tree);
    EXPECT_EQ(NameOf(scene), L"Sc\u00E8ne");
    ASSERT_EQ(scene->NumElements(), 2u);
    // Z before A shows that items keep file order rather than being sorted.
    EXPECT_EQ(NameOf(scene->GetElementByID(0)), L"Z");
    EXPECT_EQ(NameOf(scene->GetElementByID(1)), L"A");
}

} // namespace
