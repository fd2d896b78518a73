#include "platform/DurableFile.h"

#include "app/Reporter.h"
#include "control/ControlToken.h"

#include "PollTestSupport.h"

#include <gtest/gtest.h>

#include <iostream>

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

// The log holds the control page's address with its token, and the token file the token itself:
// other users of the machine must not read either.
// A token file that holds less than a whole token (cut short by a full disk, edited by hand) is
// replaced by a new whole one, never taken as it is.
TEST(DurableFile, AShortOrCutTokenIsReplacedByAWholeOne) {
    for (const std::string& stored : {std::string("abc\n"), std::string(31, 'a') + "\n", std::string(33, 'b'),
                                     std::string(32, 'A'), std::string("0123456789abcdef0123456789abcdeg")}) {
        ScratchTree tree;
        const auto tokenFile = TokenFileOf(tree.PollJson());
        WriteTextFile(tokenFile, stored);
        std::string error;
        const std::string token = LoadOrMakeToken(tokenFile, error);
        ASSERT_EQ(token.size(), 32u) << stored << ": " << error;
        EXPECT_NE(token + "\n", stored);
        EXPECT_EQ(token.find_first_not_of("0123456789abcdef"), std::string::npos) << token;
        std::string kept = ReadTextFile(tokenFile);
        while (!kept.empty() && kept.back() == '\n')
            kept.pop_back();
        EXPECT_EQ(kept, token) << "the new token is kept for the next start";
    }
    // A whole one is taken as it is.
    ScratchTree tree;
    WriteTextFile(TokenFileOf(tree.PollJson()), "0123456789abcdef0123456789abcdef\n");
    std::string error;
    EXPECT_EQ(LoadOrMakeToken(TokenFileOf(tree.PollJson()), error), "0123456789abcdef0123456789abcdef");
}

TEST(DurableFile, TheLogAndTheTokenAreThisUsersAlone) {
    ScratchTree tree;
    const auto log = tree.Root() / "Ombrel.log";
    // A log written before, the way any program makes a file (the folder's access for everyone).
    WriteTextFile(log, "an older line\n");
#ifndef _WIN32
    std::filesystem::permissions(log, std::filesystem::perms::all);
    ASSERT_FALSE(platform::IsPrivate(log));
#endif
    Reporter reporter(std::cout, std::cerr, log, "scene");
    reporter.NoteAndLog("control page: http://127.0.0.1:47800/#token=0123");
    EXPECT_NE(ReadTextFile(log).find("#token=0123"), std::string::npos);
    const auto fresh = tree.Root() / "fresh.log";
    ASSERT_TRUE(platform::AppendPrivately(fresh, "one\n"));
    std::string error;
    const auto tokenFile = TokenFileOf(tree.PollJson());
    const std::string token = LoadOrMakeToken(tokenFile, error);
    ASSERT_EQ(token.size(), 32u) << error;
    if (RunningUnderWine()) {
        // Wine accepts the access lists but keeps none: it makes them up from the mode bits.
        std::cout << "[ skipped  ] access lists under Wine (none kept); real Windows keeps them\n";
        return;
    }
    EXPECT_TRUE(platform::IsPrivate(log)) << "an existing log is closed to others before the token goes in";
    EXPECT_TRUE(platform::IsPrivate(fresh));
    EXPECT_TRUE(platform::IsPrivate(tokenFile));
    // An ordinary replaced file keeps what its folder gives.
    ASSERT_TRUE(platform::ReplaceFileAtomically(tree.Root() / "view.json", "{}", error)) << error;
}

} // namespace
