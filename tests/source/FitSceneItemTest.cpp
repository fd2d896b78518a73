/*
 * Drives FitSceneItem over a table of stored size keys and frame sizes, then checks the keys cx,
 * cy, orix and oriy on one scene item and the four Info log lines the call writes. Each case seeds
 * only the keys it gives and calls FitSceneItem once. It then compares either the new integers or,
 * when the frame is not positive, that no key was added. Two sequence tests chain calls to show
 * that a zero frame leaves the reference size in place, so a later refit scales against the size
 * from before the drop.
 */
#include "source/OmbrelImageSource.h"

#include "hostkit/HostKit.h"

#include <gtest/gtest.h>

#include <cmath>
#include <optional>
#include <string>
#include <vector>

namespace {

struct Stored {
    // An empty optional means the key is never written, so FitSceneItem sees it as absent rather
    // than as zero.
    std::optional<float> cx, cy, orix, oriy;
};

struct FitCase {
    const char* name;
    Stored before;
    int width, height;
    int cx, cy, orix, oriy; // after
    bool written;           // false: the four keys keep what they had
};

// Writes the key only when a value is given, which is how the table models an item that has never
// been fitted.
void Store(XElement* item, const wchar_t* key, const std::optional<float>& value) {
    if (value) {
        item->SetFloat(key, *value);
    }
}

// Collects the text of every captured log line and fails the test if any of them is not at Info
// level.
std::vector<std::wstring> InfoLines() {
    std::vector<std::wstring> lines;
    for (const hostkit::LogLine& line : hostkit::LogLines()) {
        EXPECT_EQ(line.level, hostkit::LogLevel::Info);
        lines.push_back(line.text);
    }
    return lines;
}

class FitSceneItemTest : public ::testing::TestWithParam<FitCase> {
protected:
    void SetUp() override {
        // Echo is turned off and the log cleared so InfoLines sees only what FitSceneItem writes
        // in this test; TearDown turns echo back on for the next test.
        hostkit::SetLogEcho(false);
        hostkit::ClearLog();
    }
    void TearDown() override { hostkit::SetLogEcho(true); }

    hostkit::ConfigTree tree;
    XElement* item = tree.Root()->CreateElement(L"poll");
};

TEST_P(FitSceneItemTest, RescalesTheStoredSizeAndLogs) {
    const FitCase& c = GetParam();
    Store(item, L"cx", c.before.cx);
    Store(item, L"cy", c.before.cy);
    Store(item, L"orix", c.before.orix);
    Store(item, L"oriy", c.before.oriy);
    // Counted before the call so a case with a non-positive frame can prove that no key was added.
    const unsigned int itemsBefore = item->NumItems();

    FitSceneItem(item, c.width, c.height);

    if (c.written) {
        // -12345 is a default no case expects, so a key that was not written fails here instead of
        // matching by chance.
        EXPECT_EQ(item->GetInt(L"cx", -12345), c.cx);
        EXPECT_EQ(item->GetInt(L"cy", -12345), c.cy);
        EXPECT_EQ(item->GetInt(L"orix", -12345), c.orix);
        EXPECT_EQ(item->GetInt(L"oriy", -12345), c.oriy);
        // Written as integers.
        EXPECT_EQ(std::wstring(item->GetString(L"cx")), std::to_wstring(c.cx));
    } else {
        EXPECT_EQ(item->NumItems(), itemsBefore);
        if (c.before.cx) {
            EXPECT_EQ(item->GetFloat(L"cx", -1.0f), *c.before.cx);
        }
    }
    // The logged cx and cy are whatever the item holds after the call, or 0 when the key is
    // absent, as in ZeroFrameNoKeys.
    const int loggedCx = item->GetInt(L"cx", 0);
    const int loggedCy = item->GetInt(L"cy", 0);
    EXPECT_EQ(InfoLines(), (std::vector<std::wstring>{L"Width: " + std::to_wstring(c.width),
                                                      L"Height: " + std::to_wstring(c.height),
                                                      L"cx: " + std::to_wstring(loggedCx),
                                                      L"cy: " + std::to_wstring(loggedCy)}));
}

const float kNaN = std::nanf("");

// KeepsTheUsersScale traces as cx 320 against orix 640, a scale of 0.5, so the 800-wide frame
// gives 400, and cy 180 against 360 on a 450 frame gives 225. HugeFrameScaled shows single
// precision at work: 2147483647 rounds to 2147483648 as a float, and half of it is 1073741824. In
// OverflowX, 2.0e9 / 1 * 640 exceeds int, so x takes the frame's 640 while y keeps 180 / 360 * 360
// = 180.
INSTANTIATE_TEST_SUITE_P(
    Table, FitSceneItemTest,
    ::testing::Values(
        // No size keys yet: the item takes the frame size.
        FitCase{"FirstFit", {}, 640, 360, 640, 360, 640, 360, true},
        // The user halved the item against 640 x 360; the new frame keeps that scale.
        FitCase{"KeepsTheUsersScale", {320, 180, 640, 360}, 800, 450, 400, 225, 800, 450, true},
        // 800 * (53 / 800) is 52.999996 in single precision, truncated to 52.
        FitCase{"SinglePrecisionTruncates", {53, 30, 800, 450}, 800, 450, 52, 30, 800, 450, true},
        FitCase{"OnlyCxStored", {100, {}, {}, {}}, 640, 360, 640, 360, 640, 360, true},
        FitCase{"ZeroFrame", {320, 180, 640, 360}, 0, 0, 320, 180, 640, 360, false},
        FitCase{"ZeroWidth", {320, 180, 640, 360}, 0, 360, 320, 180, 640, 360, false},
        FitCase{"NegativeHeight", {320, 180, 640, 360}, 640, -1, 320, 180, 640, 360, false},
        FitCase{"ZeroFrameNoKeys", {}, 0, 0, 0, 0, 0, 0, false},
        // A stored frame size that gives no number fits that axis afresh, the other keeps its scale.
        FitCase{"OrixZero", {320, 180, 0, 360}, 800, 450, 800, 225, 800, 450, true},
        FitCase{"OriyZero", {320, 180, 640, 0}, 800, 450, 400, 450, 800, 450, true},
        FitCase{"OrixNaN", {320, 180, kNaN, 360}, 800, 450, 800, 225, 800, 450, true},
        FitCase{"CxNaN", {kNaN, 180, 640, 360}, 800, 450, 800, 225, 800, 450, true},
        // Scales of 0 or below are the user's: a collapsed item stays collapsed, a mirrored one mirrored.
        FitCase{"CxZero", {0, 180, 640, 360}, 800, 450, 0, 225, 800, 450, true},
        FitCase{"Mirrored", {-320, 180, 640, 360}, 800, 450, -400, 225, 800, 450, true},
        FitCase{"OrixNegative", {320, 180, -640, 360}, 800, 450, -400, 225, 800, 450, true},
        // Only the height changes: the item is refitted all the same.
        FitCase{"HeightOnly", {320, 180, 640, 360}, 640, 480, 320, 240, 640, 480, true},
        // A scale that would not fit an int falls back to the frame size on that axis.
        FitCase{"OverflowX", {2.0e9f, 180, 1, 360}, 640, 360, 640, 180, 640, 360, true},
        FitCase{"OverflowY", {320, 3.0e38f, 640, 1.0e-30f}, 640, 360, 320, 360, 640, 360, true},
        FitCase{"HugeFrame", {}, 2147483647, 2147483647, 2147483647, 2147483647, 2147483647, 2147483647, true},
        FitCase{"HugeFrameScaled", {1, 1, 2, 2}, 2147483647, 1000, 1073741824, 500, 2147483647, 1000, true}),
    [](const ::testing::TestParamInfo<FitCase>& info) { return std::string(info.param.name); });

// Fitting at 640 x 360 writes the frame size, the user then halves the item, and the 0 x 0 call
// leaves orix at 640. Refitting at 640 x 360 restores 320 x 180, and 1280 x 720 doubles that to
// 640 x 360.
TEST(FitSceneItemSequence, ADropToZeroAndBackRescalesAgainstTheSizeBeforeTheDrop) {
    hostkit::SetLogEcho(false);
    hostkit::ConfigTree tree;
    XElement* item = tree.Root()->CreateElement(L"poll");
    FitSceneItem(item, 640, 360);
    item->SetInt(L"cx", 320);
    item->SetInt(L"cy", 180);
    FitSceneItem(item, 0, 0);
    EXPECT_EQ(item->GetInt(L"orix", 0), 640);
    FitSceneItem(item, 640, 360);
    EXPECT_EQ(item->GetInt(L"cx", 0), 320);
    EXPECT_EQ(item->GetInt(L"cy", 0), 180);
    FitSceneItem(item, 1280, 720);
    EXPECT_EQ(item->GetInt(L"cx", 0), 640);
    EXPECT_EQ(item->GetInt(L"cy", 0), 360);
    hostkit::SetLogEcho(true);
}

// The zero frame writes nothing, so the refit at the unchanged 800 x 450 still computes 800 * (53
// / 800) in single precision and stores 52, while cy 450 against 450 stays exact.
TEST(FitSceneItemSequence, DroppingToZeroThenBackCanLoseAUnit) {
    hostkit::SetLogEcho(false);
    hostkit::ConfigTree tree;
    XElement* item = tree.Root()->CreateElement(L"poll");
    item->SetInt(L"cx", 53);
    item->SetInt(L"cy", 450);
    item->SetInt(L"orix", 800);
    item->SetInt(L"oriy", 450);
    FitSceneItem(item, 0, 0);
    FitSceneItem(item, 800, 450);
    EXPECT_EQ(item->GetInt(L"cx", 0), 52);
    EXPECT_EQ(item->GetInt(L"cy", 0), 450);
    hostkit::SetLogEcho(true);
}

} // namespace
