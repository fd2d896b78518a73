#include "platform/DurableFile.h"

#include "PollTestSupport.h"

#include <gtest/gtest.h>

using namespace pollcompanion;

namespace {

TEST(DurableFile, OneLockHolderAtATimeAndReleaseLetsTheNextIn) {
    ScratchTree tree;
    const auto path = tree.Root() / "lock";
    platform::FileLock first;
    platform::FileLock second;
    std::string error;
    ASSERT_TRUE(first.TryLock(path, error)) << error;
    EXPECT_FALSE(second.TryLock(path, error));
    EXPECT_TRUE(error.empty()) << "held elsewhere is no error: " << error;
    first.Release();
    EXPECT_TRUE(second.TryLock(path, error)) << error;
    EXPECT_FALSE(first.TryLock(tree.Root() / "no-such-folder" / "lock", error));
    EXPECT_FALSE(error.empty());
}

TEST(DurableFile, ReplaceIsWholeAndAppendTruncateWork) {
    ScratchTree tree;
    const auto file = tree.Root() / "view.json";
    std::string error;
    ASSERT_TRUE(platform::ReplaceFileAtomically(file, "first", error)) << error;
    ASSERT_TRUE(platform::ReplaceFileAtomically(file, "second, longer", error)) << error;
    EXPECT_EQ(ReadTextFile(file), "second, longer");
    // Without the disk sync the replacement is the same for readers, and leaves no temporary behind.
    ASSERT_TRUE(platform::ReplaceFileAtomically(file, "quick", error, platform::Survives::ProgramCrash)) << error;
    EXPECT_EQ(ReadTextFile(file), "quick");
    EXPECT_EQ(std::distance(std::filesystem::directory_iterator(tree.Root()), std::filesystem::directory_iterator()),
              2); // view.json and plugins/
    ASSERT_TRUE(platform::ReplaceFileAtomically(file, "second, longer", error)) << error;

    platform::AppendFile append;
    ASSERT_TRUE(append.Open(file, error)) << error;
    ASSERT_TRUE(append.Append(" and more", error));
    ASSERT_TRUE(append.Sync(error));
    EXPECT_EQ(ReadTextFile(file), "second, longer and more");
    ASSERT_TRUE(append.Truncate(6, error));
    ASSERT_TRUE(append.Append("!", error));
    EXPECT_EQ(ReadTextFile(file), "second!");

    ASSERT_TRUE(platform::MoveAside(file, ".old", error));
    EXPECT_EQ(ReadTextFile(tree.Root() / "view.json.old"), "second!");
}

} // namespace
