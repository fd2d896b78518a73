/*
 * Tests EnsureGuidKey and SceneElementOf on a small host configuration tree. EnsureGuidKey returns
 * the text stored under a key, and stores a new braced GUID there when the key is absent or empty.
 * SceneElementOf climbs two parents from a settings element. Together they give every source of
 * one scene the same scene GUID. Each test builds a fresh Tree, so no state is shared between
 * tests.
 */
#include "companion/GuidKey.h"

#include "hostkit/HostKit.h"

#include <gtest/gtest.h>

#include <cwctype>
#include <string>

namespace {

// Accepts only 38 characters: braces at both ends, hyphens at indexes 9, 14, 19 and 24, and
// upper-case hex digits everywhere else, so lower-case output would fail.
bool IsGuidText(const std::wstring& text) {
    if (text.size() != 38 || text.front() != L'{' || text.back() != L'}') {
        return false;
    }
    for (std::size_t i = 1; i < 37; ++i) {
        const bool hyphen = i == 9 || i == 14 || i == 19 || i == 24;
        const wchar_t c = text[i];
        if (hyphen ? c != L'-' : !((c >= L'0' && c <= L'9') || (c >= L'A' && c <= L'F'))) {
            return false;
        }
    }
    return true;
}

// A String with no array becomes an empty wstring, so a missing text compares unequal to any GUID.
std::wstring Text(const String& s) { return s.Array() != nullptr ? std::wstring(s.Array()) : std::wstring(); }

// Root, then "Scene 1", then "poll", then "data". The members are initialized in declaration
// order, and each one uses the element made before it, so the order must stay as written.
struct Tree {
    hostkit::ConfigTree tree;
    XElement* scene = tree.Root()->CreateElement(L"Scene 1");
    XElement* item = scene->CreateElement(L"poll");
    XElement* data = item->CreateElement(L"data");
};

TEST(EnsureGuidKey, AbsentKeyGetsANewGuidTextStored) {
    Tree t;
    const String made = EnsureGuidKey(t.data, L"guid");
    EXPECT_TRUE(IsGuidText(Text(made))) << hostkit::ToUtf8(Text(made));
    ASSERT_TRUE(t.data->HasItem(L"guid"));
    EXPECT_EQ(std::wstring(t.data->GetString(L"guid")), Text(made));
    // Only the GUID is added: the element holds no other items.
    EXPECT_EQ(t.data->NumItems(), 1u);
}

TEST(EnsureGuidKey, EmptyKeyIsTreatedAsAbsent) {
    Tree t;
    // The key exists with an empty value, yet EnsureGuidKey still replaces it with a new GUID.
    t.scene->SetString(L"sceneGuid", L"");
    const String made = EnsureGuidKey(t.scene, L"sceneGuid");
    EXPECT_TRUE(IsGuidText(Text(made)));
    EXPECT_EQ(std::wstring(t.scene->GetString(L"sceneGuid")), Text(made));
}

TEST(EnsureGuidKey, ForeignNonEmptyTextIsKeptAndUsedInFull) {
    Tree t;
    // Non-ASCII text that is not a GUID must come back unchanged, with nothing cut and nothing
    // rewritten.
    const std::wstring foreign = L"not a guid at all, Scène 广播 \u00e9";
    t.scene->SetString(L"sceneGuid", foreign.c_str());
    const String got = EnsureGuidKey(t.scene, L"sceneGuid");
    EXPECT_EQ(Text(got), foreign);
    EXPECT_EQ(std::wstring(t.scene->GetString(L"sceneGuid")), foreign);
}

TEST(EnsureGuidKey, SecondCallFindsTheFirstText) {
    Tree t;
    const String first = EnsureGuidKey(t.data, L"guid");
    // The second call reads the text the first call stored, instead of making a new one.
    const String second = EnsureGuidKey(t.data, L"guid");
    EXPECT_EQ(Text(first), Text(second));
}

TEST(EnsureGuidKey, EachKeyGetsItsOwnGuid) {
    Tree t;
    // Two elements, each with its own key, must not end up with the same GUID.
    EXPECT_NE(Text(EnsureGuidKey(t.data, L"guid")), Text(EnsureGuidKey(t.scene, L"sceneGuid")));
}

TEST(EnsureGuidKey, OtherKeysAreLeftAlone) {
    Tree t;
    t.data->SetInt(L"opacity", 42);
    EnsureGuidKey(t.data, L"guid");
    EXPECT_EQ(t.data->GetInt(L"opacity", 0), 42);
    // Two items: the existing integer plus the new GUID.
    EXPECT_EQ(t.data->NumItems(), 2u);
}

TEST(SceneElementOf, IsTwoLevelsAboveTheSettingsElement) {
    Tree t;
    // data's parent is the "poll" item, and that item's parent is the scene.
    EXPECT_EQ(SceneElementOf(t.data), t.scene);
    // The result is always the grandparent, whatever kind of element that is.
    EXPECT_EQ(SceneElementOf(t.item), t.tree.Root());
}

TEST(SceneElementOf, IsNullWithoutParentOrGrandparent) {
    Tree t;
    // The root has no parent, and the scene's parent is the root, which has none, so both give
    // null.
    EXPECT_EQ(SceneElementOf(t.tree.Root()), nullptr);
    EXPECT_EQ(SceneElementOf(t.scene), nullptr);
    EXPECT_EQ(SceneElementOf(nullptr), nullptr);
}

TEST(SceneElementOf, SourcesOfOneSceneShareOneSceneGuid) {
    Tree t;
    // A second source under the same scene, so both calls below reach the same scene element and
    // the second finds the GUID the first stored.
    XElement* otherData = t.scene->CreateElement(L"clock")->CreateElement(L"data");
    const String first = EnsureGuidKey(SceneElementOf(t.data), L"sceneGuid");
    const String second = EnsureGuidKey(SceneElementOf(otherData), L"sceneGuid");
    EXPECT_EQ(Text(first), Text(second));
}

} // namespace
