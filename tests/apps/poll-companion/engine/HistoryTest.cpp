/*
 * Checks that History keeps each round's results as one JSON line in a file, newest last and each
 * round once, and that a line cut short by a crash is passed over. Every result comes from
 * Results, where only the round and the opening time vary.
 */
#include "engine/History.h"

#include "PollTestSupport.h"

#include "nlohmann/json.hpp"

#include <gtest/gtest.h>

#include <fstream>

using namespace pollcompanion;

namespace {

// The opening time is the base plus the round number in milliseconds, so each round starts at a
// different millisecond.
PollResults Results(std::uint64_t round) {
    PollResults r;
    r.round = round;
    r.title = "Best pet?";
    r.labels = {"Cats", "Dogs"};
    r.votes = {3, 5};
    r.winners = {2};
    r.voters = 8;
    r.openedAtMs = 1765551600000 + static_cast<std::int64_t>(round);
    r.endedAtMs = 1765551660000;
    r.how = "closed";
    return r;
}

TEST(History, NewestLastOnceEachAndReadableAsJsonLines) {
    ScratchTree tree;
    History history(tree.Root() / "poll.history.jsonl");
    std::string error;
    ASSERT_TRUE(history.Append(Results(1), error)) << error;
    // Appending a round already in the file succeeds without adding a line.
    ASSERT_TRUE(history.Append(Results(1), error)) << "the same round kept again after a crash";
    ASSERT_TRUE(history.Append(Results(2), error));
    const auto lines = history.Lines();
    ASSERT_EQ(lines.size(), 2u);
    const auto first = nlohmann::json::parse(lines[0]);
    EXPECT_EQ(first["round"], 1);
    EXPECT_EQ(first["title"], "Best pet?");
    EXPECT_EQ(first["options"][1]["label"], "Dogs");
    EXPECT_EQ(first["options"][1]["votes"], 5);
    EXPECT_EQ(first["winners"], nlohmann::json::array({2}));
    // Times are written as ISO 8601 UTC text with milliseconds; the one millisecond added for
    // round 1 shows in start.
    EXPECT_EQ(first["start"], "2025-12-12T15:00:00.001Z");
    EXPECT_EQ(first["end"], "2025-12-12T15:01:00.000Z");
    EXPECT_EQ(nlohmann::json::parse(lines[1])["round"], 2);
}

TEST(History, ALineTornByACrashDoesNotSwallowTheNext) {
    ScratchTree tree;
    const auto file = tree.Root() / "poll.history.jsonl";
    // The file ends in half a record with no line break; the append must start on a new line, and
    // Lines leaves the torn piece out.
    std::ofstream(file, std::ios::binary) << HistoryLine(Results(1)) << "{\"round\":2,\"tit";
    History history(file);
    std::string error;
    ASSERT_TRUE(history.Append(Results(3), error));
    const auto lines = history.Lines();
    ASSERT_EQ(lines.size(), 2u);
    EXPECT_EQ(nlohmann::json::parse(lines[1])["round"], 3);
}

} // namespace
