// Configuration elements: the tree and its untyped values.
#include "hostkit/HostKit.h"

#include <gtest/gtest.h>

#include <cfloat>
#include <climits>
#include <cmath>
#include <cstring>
#include <limits>
#include <string>

namespace {

// Each test gets a new tree. The tree is declared before root, so it is built before Root() is
// called on it.
class XElementTest : public ::testing::Test {
protected:
    hostkit::ConfigTree tree;
    XElement* root = tree.Root();
};

struct IntRoundTrip {
    int value;
    const wchar_t* text;
};

// Lets gtest print the case in failure messages instead of its raw bytes.
void PrintTo(const IntRoundTrip& c, std::ostream* os) { *os << c.value; }

class XElementInt : public XElementTest, public ::testing::WithParamInterface<IntRoundTrip> {};

TEST_P(XElementInt, ReadsBackThroughEveryGetter) {
    root->SetInt(L"v", GetParam().value);
    // The default 12345 matches none of the cases, so a failed lookup cannot pass.
    EXPECT_EQ(root->GetInt(L"v", 12345), GetParam().value);
    // The expected value is converted the same way: INT_MAX becomes 2147483648.0f, because a float
    // has only 24 bits of mantissa.
    EXPECT_EQ(root->GetFloat(L"v", 0.5f), static_cast<float>(GetParam().value));
    // The stored text is plain decimal, with no '+' on positive numbers.
    EXPECT_STREQ(root->GetString(L"v"), GetParam().text);
}

INSTANTIATE_TEST_SUITE_P(Values, XElementInt,
                         ::testing::Values(IntRoundTrip{0, L"0"}, IntRoundTrip{640, L"640"}, IntRoundTrip{-1, L"-1"},
                                           IntRoundTrip{INT_MAX, L"2147483647"},
                                           IntRoundTrip{INT_MIN, L"-2147483648"}));

struct IntParse {
    const wchar_t* text;
    int expected;
};

void PrintTo(const IntParse& c, std::ostream* os) { *os << '"' << hostkit::ToUtf8(c.text) << '"'; }

class XElementGetInt : public XElementTest, public ::testing::WithParamInterface<IntParse> {};

TEST_P(XElementGetInt, ParsesText) {
    root->SetString(L"v", GetParam().text);
    EXPECT_EQ(root->GetInt(L"v", 99), GetParam().expected) << hostkit::ToUtf8(GetParam().text);
}

// Traced cases: 4294967295 is 2^32-1, whose 32 bits read as an int give -1. 4294967296 is 2^32,
// whose low 32 bits are 0. -4294967297 keeps the low bits 0xFFFFFFFF, which is -1. Spaces around
// the number are accepted, but trailing letters, hex, a lone sign, nan, inf, 1e30 and non-ASCII
// digits give the default.
INSTANTIATE_TEST_SUITE_P(
    Texts, XElementGetInt,
    ::testing::Values(IntParse{L"42", 42}, IntParse{L"-1", -1}, IntParse{L"+5", 5}, IntParse{L" 42 ", 42},
                      // An unsigned colour keeps its 32 bits.
                      IntParse{L"4294967295", -1}, IntParse{L"4278190335", static_cast<int>(0xFF0000FFu)},
                      // Beyond 32 bits: the low 32 bits.
                      IntParse{L"4294967296", 0}, IntParse{L"99999999999999999999", 1661992959},
                      IntParse{L"-4294967297", -1},
                      // Other numbers are cut toward zero.
                      IntParse{L"12.7", 12}, IntParse{L"-12.7", -12}, IntParse{L"1e3", 1000},
                      IntParse{L"0.099999994", 0},
                      // No number: the default.
                      IntParse{L"", 99}, IntParse{L"abc", 99}, IntParse{L"12abc", 99}, IntParse{L"0x10", 99},
                      IntParse{L"-", 99}, IntParse{L"nan", 99}, IntParse{L"inf", 99}, IntParse{L"1e30", 99},
                      IntParse{L"\u0661\u0662", 99}));

struct FloatParse {
    const wchar_t* text;
    float expected;
};

void PrintTo(const FloatParse& c, std::ostream* os) { *os << '"' << hostkit::ToUtf8(c.text) << '"'; }

class XElementGetFloat : public XElementTest, public ::testing::WithParamInterface<FloatParse> {};

TEST_P(XElementGetFloat, ParsesText) {
    root->SetString(L"v", GetParam().text);
    // The default -7.25f is exact in binary, so comparing with EXPECT_EQ is exact.
    EXPECT_EQ(root->GetFloat(L"v", -7.25f), GetParam().expected) << hostkit::ToUtf8(GetParam().text);
}

// 4294967295 rounds to the nearest float, 2^32. Only one sign is accepted, so "--1" and "+-1" give
// the default.
INSTANTIATE_TEST_SUITE_P(Texts, XElementGetFloat,
                         ::testing::Values(FloatParse{L"0.5", 0.5f}, FloatParse{L"640", 640.0f}, FloatParse{L"-1", -1.0f},
                                           FloatParse{L"1e3", 1000.0f}, FloatParse{L" 2.5", 2.5f},
                                           FloatParse{L"4294967295", 4294967296.0f}, FloatParse{L"", -7.25f},
                                           FloatParse{L"abc", -7.25f}, FloatParse{L"1.5x", -7.25f},
                                           FloatParse{L"--1", -7.25f}, FloatParse{L"+-1", -7.25f}));

class XElementFloat : public XElementTest, public ::testing::WithParamInterface<float> {};

TEST_P(XElementFloat, ReadsBackExactly) {
    root->SetFloat(L"v", GetParam());
    const float back = root->GetFloat(L"v", 123.0f);
    // memcmp compares bits, so -0.0f is told apart from 0.0f, which == would treat as equal.
    EXPECT_EQ(std::memcmp(&back, &GetParam(), sizeof back), 0)
        << GetParam() << " written as " << hostkit::ToUtf8(root->GetString(L"v"));
}

// 0.099999994f is the float just below 0.1f, so the text must hold enough digits to tell the two
// apart. denorm_min and FLT_MAX check both ends of the range.
INSTANTIATE_TEST_SUITE_P(Values, XElementFloat,
                         ::testing::Values(0.0f, -0.0f, 0.5f, 0.1f, 1.0f / 3.0f, 0.099999994f, 640.0f, 52.999996f,
                                           1e30f, -1e-30f, FLT_MIN, FLT_MAX, std::numeric_limits<float>::denorm_min(),
                                           4294967296.0f));

// The text is the shortest one that reads back to the same float.
TEST_F(XElementTest, FloatTextIsShort) {
    root->SetFloat(L"a", 640.0f);
    root->SetFloat(L"b", 0.5f);
    root->SetFloat(L"c", 0.1f);
    EXPECT_STREQ(root->GetString(L"a"), L"640");
    EXPECT_STREQ(root->GetString(L"b"), L"0.5");
    EXPECT_STREQ(root->GetString(L"c"), L"0.1");
    // "0.5" is cut toward zero, giving 0.
    EXPECT_EQ(root->GetInt(L"b", 9), 0);
}

TEST_F(XElementTest, AbsentKeysGiveTheDefault) {
    const wchar_t* def = L"fallback";
    // The very pointer passed as default comes back, so this compares addresses.
    EXPECT_EQ(root->GetString(L"none", def), def);
    EXPECT_EQ(root->GetString(L"none"), nullptr);
    EXPECT_EQ(root->GetInt(L"none", -5), -5);
    EXPECT_EQ(root->GetFloat(L"none", 2.5f), 2.5f);
    EXPECT_FALSE(root->HasItem(L"none"));
    // A null key counts as absent when read, and writing with it stores nothing.
    EXPECT_EQ(root->GetString(nullptr, def), def);
    EXPECT_EQ(root->GetInt(nullptr, 3), 3);
    root->SetString(nullptr, L"ignored");
    EXPECT_EQ(root->NumItems(), 0u);
}

TEST_F(XElementTest, KeysKeepTheirOrderAndReplaceInPlace) {
    root->SetString(L"b", L"1");
    root->SetString(L"a", L"2");
    root->SetInt(L"c", 3);
    // Replacing a key's value keeps the key in its first position, index 1.
    root->SetString(L"a", L"two");
    // A null value is stored as empty text, so reading it gives "" and not the default.
    root->SetString(L"empty", nullptr);
    ASSERT_EQ(root->NumItems(), 4u);
    EXPECT_STREQ(root->GetItemName(0), L"b");
    EXPECT_STREQ(root->GetItemName(1), L"a");
    EXPECT_STREQ(root->GetItemValue(1), L"two");
    EXPECT_STREQ(root->GetItemName(2), L"c");
    EXPECT_STREQ(root->GetString(L"empty", L"def"), L"");
    // An index past the last item gives null.
    EXPECT_EQ(root->GetItemName(4), nullptr);
    root->RemoveItem(L"a");
    EXPECT_FALSE(root->HasItem(L"a"));
    EXPECT_EQ(root->NumItems(), 3u);
    // Removing a key that is not there changes nothing.
    root->RemoveItem(L"never there");
    EXPECT_EQ(root->NumItems(), 3u);
}

TEST_F(XElementTest, ValueTextStaysValidWhileOtherKeysChange) {
    root->SetString(L"guid", L"{0123}");
    // This pointer must stay valid while 100 keys are added and one removed, so the value text
    // must not move when the storage grows.
    const wchar_t* guid = root->GetString(L"guid");
    for (int i = 0; i < 100; ++i) {
        String key(L"k");
        key << i;
        root->SetInt(key.Array(), i);
    }
    root->RemoveItem(L"k0");
    EXPECT_STREQ(guid, L"{0123}");
}

TEST_F(XElementTest, ElementsFormATree) {
    EXPECT_STREQ(root->GetName(), L"root");
    EXPECT_EQ(root->GetParent(), nullptr);
    XElement* scene = root->CreateElement(L"scene");
    XElement* item = scene->CreateElement(L"item");
    XElement* data = item->CreateElement(L"data");
    // Names need not be unique among siblings.
    XElement* second = scene->CreateElement(L"item"); // same name: a second child
    ASSERT_TRUE(scene && item && data && second);
    EXPECT_NE(item, second);
    EXPECT_EQ(data->GetParent()->GetParent(), scene);
    EXPECT_EQ(scene->GetElement(L"item"), item); // the first of that name
    EXPECT_EQ(scene->GetElement(L"nothing"), nullptr);
    EXPECT_EQ(scene->GetElement(nullptr), nullptr);
    EXPECT_EQ(scene->NumElements(), 2u);
    // ID 1 gives the second child; 2 is past the two children and gives null.
    EXPECT_EQ(scene->GetElementByID(1), second);
    EXPECT_EQ(scene->GetElementByID(2), nullptr);

    // Only a direct child can be removed; anything else reports false.
    EXPECT_FALSE(root->RemoveElement(data)); // not a child of root
    EXPECT_TRUE(scene->RemoveElement(item)); // frees data too
    EXPECT_EQ(scene->NumElements(), 1u);
    EXPECT_EQ(scene->GetElement(L"item"), second);
    XElement* unnamed = root->CreateElement(nullptr);
    ASSERT_NE(unnamed, nullptr);
    // A null name becomes an empty name.
    EXPECT_STREQ(unnamed->GetName(), L"");
}

} // namespace
