/*
 * Checks the companion's naming and lookup helpers. Instance names are built from scene text, with
 * unsafe bytes escaped and long text hashed to a bounded name. Only plain scene texts may name a
 * poll file of their own. Poll files are searched per root, scene file first, and the roots come
 * from the program path. UTF-8 decoding replaces broken bytes with U+FFFD, and wide text follows
 * the platform's wchar_t size.
 */
#include "app/InstanceName.h"
#include "companion/FrameChannel.h"
#include "poll/PollFileLocator.h"
#include "poll/Utf8.h"

#include "PollTestSupport.h"

#include <gtest/gtest.h>

using namespace pollcompanion;

namespace {

TEST(CompanionInstanceName, GuidTextIsKeptAsItIs) {
    EXPECT_EQ(InstanceName("{1A2B3C4D-005E-7A8B-9CAD-0ECF01234567}"),
              "OmbrelPollCompanion{1A2B3C4D-005E-7A8B-9CAD-0ECF01234567}");
}

TEST(CompanionInstanceName, SeparatorsAndOtherBytesAreEscaped) {
    // Each escaped byte becomes % and two uppercase hex digits: '/' gives %2F, '\\' gives %5C, a
    // space gives %20, and '%' itself gives %25. Because '%' is escaped too, distinct texts cannot
    // collide.
    EXPECT_EQ(InstanceName("a/b\\c d%"), "OmbrelPollCompaniona%2Fb%5Cc%20d%25");
    EXPECT_EQ(InstanceName("\xE5\x9C\xBA"), "OmbrelPollCompanion%E5%9C%BA");
    // Distinct texts stay distinct.
    EXPECT_NE(InstanceName("a b"), InstanceName("a_b"));
}

TEST(CompanionInstanceName, LongTextsAreHashedToABoundedName) {
    // A 300-character text gives a name of at most 160 characters with the '#' prefix. The same
    // text gives the same name, one added character changes it, and the name holds no separators.
    const std::string longText(300, 'x');
    const std::string name = InstanceName(longText);
    EXPECT_LE(name.size(), 160u);
    EXPECT_EQ(name.rfind("OmbrelPollCompanion#", 0), 0u);
    EXPECT_EQ(name, InstanceName(longText));
    EXPECT_NE(name, InstanceName(longText + "y"));
    EXPECT_EQ(name.find_first_of("/\\:"), std::string::npos);
}

TEST(CompanionSceneFileName, OnlyPlainNamesGetAFileOfTheirOwn) {
    const struct {
        const char* scene;
        bool allowed;
    } cases[] = {{"{1A2B3C4D-005E-7A8B-9CAD-0ECF01234567}", true}, {"Scene 1", true}, {"场景", true},
                 {"a/b", false}, {"a\\b", false}, {"..", false}, {".", false}, {"a..b", false},
                 {"c:x", false}, {"x?", false}, {"trailing.", false}, {"tab\there", false}, {"", false}};
    for (const auto& c : cases) {
        EXPECT_EQ(SceneFileNameAllowed(c.scene), c.allowed) << c.scene;
    }
}

TEST(CompanionFindPollFile, SceneFileThenSharedFileThenTheNextRoot) {
    ScratchTree first;
    ScratchTree second;
    const std::vector<std::filesystem::path> roots{first.Root(), second.Root()};
    EXPECT_FALSE(FindPollFile(roots, "S").has_value());

    // The order found here is the scene file in the first root, then the shared file in the first
    // root, then the second root.
    WriteTextFile(second.PollJson(), "{}");
    EXPECT_EQ(FindPollFile(roots, "S"), second.PollJson());
    WriteTextFile(first.PollJson(), "{}");
    EXPECT_EQ(FindPollFile(roots, "S"), first.PollJson());
    WriteTextFile(first.ScenePoll("S"), "{}");
    EXPECT_EQ(FindPollFile(roots, "S"), first.ScenePoll("S"));
    // A scene text with separators never reaches outside polls/.
    EXPECT_EQ(FindPollFile(roots, "../poll"), first.PollJson());
}

TEST(CompanionPollRoots, CurrentDirectoryThenTheTreeAboveTheProgram) {
    // The roots are the empty path (the current directory) and "stage", which is three folders
    // above the program file.
    const std::filesystem::path program = std::filesystem::path("stage") / "plugins" / "QueltaOmbrel" / "Ombrel.exe";
    const auto roots = PollRoots(program);
    ASSERT_EQ(roots.size(), 2u);
    EXPECT_EQ(roots[0], std::filesystem::path());
    EXPECT_EQ(roots[1], std::filesystem::path("stage"));
}

TEST(CompanionUtf8, DecodesAndMarksWhatIsBroken) {
    EXPECT_EQ(DecodeUtf8("A\xC3\xA9\xE4\xB8\xAD\xF0\x9F\x98\x80"),
              (std::vector<char32_t>{U'A', 0xE9, 0x4E2D, 0x1F600}));
    // A lead byte with no continuation yields a single U+FFFD.
    EXPECT_EQ(DecodeUtf8("\xC3"), (std::vector<char32_t>{0xFFFD}));
    // Each byte of the overlong form is replaced on its own, giving two U+FFFD.
    EXPECT_EQ(DecodeUtf8("\xC0\x80"), (std::vector<char32_t>{0xFFFD, 0xFFFD})); // overlong
    EXPECT_EQ(DecodeUtf8("\xFF" "a"), (std::vector<char32_t>{0xFFFD, U'a'}));
    EXPECT_EQ(EncodeUtf8(0x4E2D), "\xE4\xB8\xAD");
}

TEST(CompanionUtf8, WideTextMatchesThePlatform) {
    // U+1F600 becomes the surrogate pair D83D DE00 when wchar_t is 16-bit and a single unit
    // otherwise. The compared prefix must equal "PCV".
    const std::wstring wide = Utf8ToWide("PCV\xF0\x9F\x98\x80");
    if (sizeof(wchar_t) == 2) {
        EXPECT_EQ(wide, std::wstring(framechannel::kBlockPrefix) + static_cast<wchar_t>(0xD83D) + static_cast<wchar_t>(0xDE00));
    } else {
        EXPECT_EQ(wide, std::wstring(framechannel::kBlockPrefix) + static_cast<wchar_t>(0x1F600));
    }
}

} // namespace
