/*
 * Drives PollEngine through scripted polls and single scenarios: definitions, opening and closing
 * by hand or at a deadline, votes that change, are withdrawn or arrive in the grace after a close,
 * resets, moderation and weighted ballots. Results are collected through OnResults and each record
 * through SetSink; the scripts then replay the collected records into a new engine with Apply,
 * which must reach the same state, tallies, voters, deadline and archive. Every command takes the
 * time in milliseconds as an argument, so the tests set the clock themselves.
 */
#include "engine/PollEngine.h"
#include "engine/Percentages.h"

#include <gtest/gtest.h>

#include <sstream>

using namespace pollcompanion;

namespace {

// Builds a definition with zero starting votes per label; the defaults give an untimed poll that
// allows changes, with a 2000 ms grace.
PollDefinition Definition(std::vector<std::string> labels = {"Red", "Green", "Blue"}, std::int64_t durationMs = 0,
                          bool allowChange = true, std::int64_t graceMs = 2000) {
    PollDefinition d;
    d.title = "Colour?";
    d.labels = std::move(labels);
    d.startVotes.assign(d.labels.size(), 0);
    d.durationMs = durationMs;
    d.allowChange = allowChange;
    d.graceMs = graceMs;
    return d;
}

// One step of a scripted poll: a command at a time, and what must come of it.
struct Step {
    std::int64_t at;
    std::string command; // define, define-fixed, open, close, reset, advance, vote <voter> <option>, remove <voter>
    bool accepted;
    std::vector<std::uint64_t> tallies; // after the step; empty: not checked
    // The state expected after the step, checked on every step.
    PollState state;
    std::string reason = "";            // a part of the refusal's reason
};

// A named script: the poll it starts from, its steps, and how many results OnResults must have
// received by the end.
struct Script {
    const char* name;
    PollDefinition definition;
    std::vector<Step> steps;
    std::size_t historyEntries;
};

class PollEngineScript : public testing::TestWithParam<Script> {};

TEST_P(PollEngineScript, FollowsTheRules) {
    const Script& script = GetParam();
    PollEngine engine;
    std::vector<PollResults> history;
    // Returning true tells the engine the results were kept; the reset and grace tests below show
    // what false does.
    engine.OnResults([&](const PollResults& r) {
        history.push_back(r);
        return true;
    });
    std::vector<Record> journal;
    // Every record is collected and accepted, so no change is refused for storage and the journal
    // can be replayed afterwards.
    engine.SetSink([&](const Record& r, std::string&) {
        journal.push_back(r);
        return true;
    });
    ASSERT_TRUE(engine.Define(script.definition, 0).accepted);
    for (const Step& step : script.steps) {
        SCOPED_TRACE(step.command + " at " + std::to_string(step.at));
        CommandResult result;
        // Steps that return no result, such as advance, count as accepted so their expectation can
        // stay true.
        result.accepted = true;
        std::istringstream words(step.command);
        std::string verb, voter;
        words >> verb;
        if (verb == "open") {
            result = engine.Open(step.at);
        } else if (verb == "close") {
            result = engine.Close(step.at);
        } else if (verb == "reset") {
            result = engine.Reset(step.at);
        } else if (verb == "advance") {
            engine.Advance(step.at);
        } else if (verb == "vote") {
            std::uint32_t option = 0;
            words >> voter >> option;
            // "-" stands for an empty voter id, which the engine must refuse.
            result = engine.Vote(voter == "-" ? "" : voter, option, step.at);
        } else if (verb == "remove") {
            words >> voter;
            result = engine.Remove(voter, step.at);
        } else if (verb == "relabel") {
            // relabel replaces the options with two new ones; retitle keeps the options and
            // changes only the title.
            result = engine.Define(Definition({"Cats", "Dogs"}), step.at);
        } else if (verb == "retitle") { // a new question with the same options
            PollDefinition retitled = engine.Definition();
            retitled.title += " (new)";
            result = engine.Define(retitled, step.at);
        }
        EXPECT_EQ(result.accepted, step.accepted) << result.reason;
        if (!step.reason.empty()) {
            EXPECT_NE(result.reason.find(step.reason), std::string::npos) << result.reason;
        }
        const PollSnapshot snapshot = engine.Snapshot();
        EXPECT_EQ(StateName(snapshot.state), std::string(StateName(step.state)));
        if (!step.tallies.empty()) {
            EXPECT_EQ(snapshot.tallies, step.tallies);
        }
    }
    EXPECT_EQ(history.size(), script.historyEntries);

    // The journal replayed into a new engine gives the same poll.
    PollEngine replayed;
    // Replaying the records in order must rebuild the same poll; any state the engine changes
    // without a record would show up here as a difference.
    for (const Record& record : journal) {
        EXPECT_TRUE(replayed.Apply(record));
    }
    const PollSnapshot a = engine.Snapshot();
    const PollSnapshot b = replayed.Snapshot();
    EXPECT_EQ(a.state, b.state);
    EXPECT_EQ(a.tallies, b.tallies);
    EXPECT_EQ(a.voters, b.voters);
    EXPECT_EQ(a.closesAtMs, b.closesAtMs);
    EXPECT_EQ(engine.Archived(), replayed.Archived());
}

using S = PollState;

// Option 0 withdraws a ballot. In TimeOutWithGrace the poll opens at 1000 for 60000 ms, so the
// deadline is 61000 and the 2000 ms grace takes ballots up to 62999; at 63000 both a vote and an
// open are refused. Resetting an open poll keeps its results and a close keeps them once, so
// ResetKeepsResultsThenStartsOver ends with two entries.
INSTANTIATE_TEST_SUITE_P(
    Rules, PollEngineScript,
    testing::Values(
        Script{"VoteChangeWithdraw", Definition(),
               {{0, "vote a 1", false, {0, 0, 0}, S::Ready, "not open"},
                {10, "open", true, {0, 0, 0}, S::Open},
                {20, "vote a 1", true, {1, 0, 0}, S::Open},
                {30, "vote b 1", true, {2, 0, 0}, S::Open},
                {40, "vote a 3", true, {1, 0, 1}, S::Open},   // a changes their mind
                {50, "vote a 3", true, {1, 0, 1}, S::Open},   // the same again changes nothing
                {60, "vote b 0", true, {0, 0, 1}, S::Open},   // b withdraws
                {70, "vote b 0", true, {0, 0, 1}, S::Open},   // nothing to withdraw
                {80, "vote c 4", false, {0, 0, 1}, S::Open, "no option 4"},
                {90, "vote - 1", false, {0, 0, 1}, S::Open, "needs a voter"},
                {100, "close", true, {0, 0, 1}, S::Closed},
                {110, "vote d 2", false, {0, 0, 1}, S::Closed, "closed"}},
               1},
        // A new question on a closed poll is a new poll, whatever its options; a new title while
        // the poll is open is a typo mended on air, and the ballots stay.
        Script{"NewQuestionOnAClosedPollStartsAfresh", Definition({"Yes", "No"}),
               {{0, "open", true, {0, 0}, S::Open},
                {1, "vote a 1", true, {1, 0}, S::Open},
                {2, "close", true, {1, 0}, S::Closed},
                {3, "retitle", true, {0, 0}, S::Ready},
                {4, "open", true, {0, 0}, S::Open},
                {5, "vote b 2", true, {0, 1}, S::Open}},
               1},
        Script{"NewQuestionInTheGraceKeepsTheClosedResults", Definition({"Yes", "No"}, 1000),
               {{0, "open", true, {0, 0}, S::Open},
                {1, "vote a 1", true, {1, 0}, S::Open},
                {1000, "advance", true, {1, 0}, S::Closed},
                {1500, "retitle", true, {0, 0}, S::Ready}},
               1},
        Script{"NewTitleWhileOpenKeepsTheBallots", Definition({"Yes", "No"}),
               {{0, "open", true, {0, 0}, S::Open},
                {1, "vote a 1", true, {1, 0}, S::Open},
                {2, "retitle", true, {1, 0}, S::Open},
                {3, "close", true, {1, 0}, S::Closed}},
               1},
        Script{"NoChangeAllowed", Definition({"Yes", "No"}, 0, false),
               {{0, "open", true, {0, 0}, S::Open},
                {1, "vote a 1", true, {1, 0}, S::Open},
                {2, "vote a 2", false, {1, 0}, S::Open, "does not allow changing"},
                {3, "vote a 0", false, {1, 0}, S::Open, "does not allow changing"},
                {4, "vote a 1", true, {1, 0}, S::Open}},
               0},
        Script{"TimeOutWithGrace", Definition({"Yes", "No"}, 60000, true, 2000),
               {{1000, "open", true, {0, 0}, S::Open},
                {60999, "vote a 1", true, {1, 0}, S::Open},
                {61000, "advance", true, {1, 0}, S::Closed},  // the deadline
                {62999, "vote b 2", true, {1, 1}, S::Closed}, // within the grace: sent in time
                {63000, "vote c 2", false, {1, 1}, S::Closed, "closed"},
                {63000, "open", false, {1, 1}, S::Closed, "reset it"}},
               1},
        Script{"LateVoteClosesFirst", Definition({"Yes", "No"}, 1000, true, 0),
               {{0, "open", true, {0, 0}, S::Open},
                {5000, "vote a 1", false, {0, 0}, S::Closed, "closed"}}, // the poll ran out before it came
               1},
        Script{"ManualCloseHasNoGrace", Definition({"Yes", "No"}, 60000, true, 2000),
               {{0, "open", true, {0, 0}, S::Open},
                {10, "vote a 2", true, {0, 1}, S::Open},
                {20, "close", true, {0, 1}, S::Closed},
                {21, "vote b 1", false, {0, 1}, S::Closed},
                {22, "close", false, {0, 1}, S::Closed, "already closed"}},
               1},
        Script{"ResetKeepsResultsThenStartsOver", Definition(),
               {{0, "open", true, {0, 0, 0}, S::Open},
                {1, "vote a 2", true, {0, 1, 0}, S::Open},
                {2, "reset", true, {0, 0, 0}, S::Ready},      // an open poll reset: its results are kept
                {3, "open", true, {0, 0, 0}, S::Open},
                {4, "vote a 1", true, {1, 0, 0}, S::Open},    // a new poll: a's old ballot is gone
                {5, "close", true, {1, 0, 0}, S::Closed},
                {6, "reset", true, {0, 0, 0}, S::Ready},      // already kept at close: not twice
                {7, "reset", true, {0, 0, 0}, S::Ready}},
               2},
        Script{"ModerationRemovesAVote", Definition({"Yes", "No"}, 0, false),
               {{0, "open", true, {0, 0}, S::Open},
                {1, "vote troll 2", true, {0, 1}, S::Open},
                {2, "remove troll", true, {0, 0}, S::Open},   // even where changing is not allowed
                {3, "remove nobody", true, {0, 0}, S::Open}},
               0},
        Script{"NewOptionsWhileOpenKeepTheOldResults", Definition(),
               {{0, "open", true, {0, 0, 0}, S::Open},
                {1, "vote a 1", true, {1, 0, 0}, S::Open},
                {2, "relabel", true, {0, 0}, S::Ready},       // old tallies never mix with new options
                {3, "vote a 1", false, {0, 0}, S::Ready}},
               1}),
    [](const testing::TestParamInfo<Script>& info) { return info.param.name; });

// Starting votes count in the tallies but not as voters: the vote for option 3 makes it 2 to 2
// with option 1, and both are winners.
TEST(PollEngine, StartingVotesCountAndTiesAreAllWinners) {
    PollEngine engine;
    PollDefinition d = Definition({"A", "B", "C"});
    d.startVotes = {2, 0, 1};
    engine.Define(d, 0);
    engine.Open(0);
    EXPECT_EQ(engine.Snapshot().tallies, (std::vector<std::uint64_t>{2, 0, 1}));
    engine.Vote("x", 3, 1);
    EXPECT_EQ(engine.Snapshot().winners, (std::vector<std::uint32_t>{1, 3}));
    EXPECT_EQ(engine.Snapshot().voters, 1u);

    // A poll closed with no votes has no winner rather than a tie of every option.
    PollEngine empty;
    empty.Define(Definition(), 0);
    empty.Open(0);
    empty.Close(1);
    EXPECT_TRUE(empty.Snapshot().winners.empty()) << "no votes, no winner";
}

TEST(PollEngine, CountdownRoundsUpAndStopsAtTheDeadline) {
    PollEngine engine;
    // Opened at 1000 for 90000 ms, the deadline is 91000: at 1001 there are 89999 ms left, rounded
    // up to 90 s, and at 90000 the last 1000 ms give 1.
    engine.Define(Definition({"A", "B"}, 90000), 0);
    engine.Open(1000);
    EXPECT_EQ(engine.Snapshot().SecondsLeft(1000), 90);
    EXPECT_EQ(engine.Snapshot().SecondsLeft(1001), 90);
    EXPECT_EQ(engine.Snapshot().SecondsLeft(90000), 1);
    // A poll already open cannot be opened again.
    EXPECT_EQ(engine.Open(2000).accepted, false);
    PollEngine untimed;
    untimed.Define(Definition(), 0);
    untimed.Open(0);
    EXPECT_FALSE(untimed.Snapshot().SecondsLeft(5000).has_value());
    // An untimed poll already open also refuses a second Open that brings its own duration.
    EXPECT_TRUE(untimed.Open(0, 30000).accepted == false);
}

TEST(PollEngine, AnOpenWithItsOwnDurationAndARefusingSink) {
    PollEngine engine;
    engine.Define(Definition(), 0);
    // The duration given to Open is used in place of the definition's: opened at 100 for 5000 ms,
    // it closes at 5100.
    ASSERT_TRUE(engine.Open(100, 5000).accepted);
    EXPECT_EQ(engine.Snapshot().closesAtMs, 5100);

    // A change that cannot be recorded is not made.
    engine.SetSink([](const Record&, std::string& reason) {
        reason = "disk full";
        return false;
    });
    // The sink's refusal and its reason come back unchanged, and the vote leaves no voter behind.
    const CommandResult refused = engine.Vote("a", 1, 200);
    EXPECT_FALSE(refused.accepted);
    EXPECT_EQ(refused.reason, "disk full");
    EXPECT_EQ(engine.Voters(), 0u);
}

TEST(PollEngine, HistoryThatCannotBeWrittenBlocksTheReset) {
    PollEngine engine;
    bool historyWorks = false;
    // The callback's return decides whether a reset may go ahead; a reset whose results cannot be
    // kept leaves the ballots in place.
    engine.OnResults([&](const PollResults&) { return historyWorks; });
    engine.Define(Definition(), 0);
    engine.Open(0);
    engine.Vote("a", 1, 1);
    EXPECT_FALSE(engine.Reset(2).accepted) << "results are never thrown away unkept";
    EXPECT_EQ(engine.Voters(), 1u);
    historyWorks = true;
    EXPECT_TRUE(engine.Reset(3).accepted);
    EXPECT_EQ(engine.Voters(), 0u);
}

TEST(PollEngine, ResultsCarryWhatTheHistoryNeeds) {
    PollEngine engine;
    std::vector<PollResults> kept;
    engine.OnResults([&](const PollResults& r) {
        kept.push_back(r);
        return true;
    });
    engine.Define(Definition({"A", "B"}, 10000, true, 0), 0);
    engine.Open(500);
    engine.Vote("a", 2, 600);
    engine.Vote("b", 2, 700);
    // Advancing long past the deadline closes the poll and hands over its results once.
    engine.Advance(20000);
    ASSERT_EQ(kept.size(), 1u);
    EXPECT_EQ(kept[0].round, 1u);
    EXPECT_EQ(kept[0].title, "Colour?");
    EXPECT_EQ(kept[0].votes, (std::vector<std::uint64_t>{0, 2}));
    EXPECT_EQ(kept[0].winners, (std::vector<std::uint32_t>{2}));
    EXPECT_EQ(kept[0].openedAtMs, 500);
    EXPECT_EQ(kept[0].endedAtMs, 10500) << "a timed poll ends at its deadline, not when noticed";
    EXPECT_EQ(kept[0].how, "closed");
}

TEST(PollEngineVoters, IdsThatAreNotUtf8AreRefusedAtTheDoor) {
    // Stored as JSON, such ids would come back changed after a restart (two voters as one).
    PollEngine engine;
    ASSERT_TRUE(engine.Define(Definition({"A", "B"}), 0).accepted);
    ASSERT_TRUE(engine.Open(0).accepted);
    // Five malformed sequences, each refused as Invalid with a reason naming UTF-8.
    for (const std::string& bad : {std::string("\xFF"), std::string("a\xC3"), std::string("\xED\xA0\x80"),
                                  std::string("\xC0\xAF"), std::string("ok\xF4\x90\x80\x80")}) {
        const CommandResult result = engine.Vote(bad, 1, 1);
        EXPECT_FALSE(result.accepted);
        EXPECT_EQ(result.refusal, CommandResult::Refusal::Invalid);
        EXPECT_NE(result.reason.find("not valid UTF-8"), std::string::npos);
    }
    EXPECT_TRUE(engine.Vote("\xEF\xBF\xBD", 1, 1).accepted) << "a replacement character typed as such is fine";
    // A well-formed four-byte sequence is taken as an id too, making two voters.
    EXPECT_TRUE(engine.Vote("\xF0\x9F\x8D\x95", 2, 1).accepted);
    EXPECT_EQ(engine.Voters(), 2u);
}

TEST(PollEngineGrace, AVoteAtExactlyTheCloseAndItsGraceIsRefusedEvenWhenTheHistoryFails) {
    // With the history failing, the results are not archived, so only the clock ends the grace.
    PollEngine engine;
    engine.OnResults([](const PollResults&) { return false; });
    ASSERT_TRUE(engine.Define(Definition({"Yes", "No"}, 60000, true, 2000), 0).accepted);
    ASSERT_TRUE(engine.Open(1000).accepted);
    engine.Advance(61000);
    ASSERT_EQ(engine.State(), PollState::Closed);
    // The poll closed at 61000 with 2000 ms of grace: a ballot at 62999 is still taken, ones at
    // 63000 and later are not.
    EXPECT_TRUE(engine.Vote("late", 1, 62999).accepted) << "within the grace";
    EXPECT_FALSE(engine.Vote("later", 2, 63000).accepted) << "at exactly the close plus the grace";
    EXPECT_FALSE(engine.Vote("latest", 2, 70000).accepted);
}

TEST(PollEngineWeights, ABallotKeepsItsWeightAndTalliesSumWeights) {
    PollEngine engine;
    std::vector<Record> journal;
    engine.SetSink([&](const Record& r, std::string&) {
        journal.push_back(r);
        return true;
    });
    ASSERT_TRUE(engine.Define(Definition({"A", "B", "C"}), 0).accepted);
    ASSERT_TRUE(engine.Open(0).accepted);
    // The fourth argument is the ballot's weight; without it a ballot counts one, as viewer's
    // does.
    ASSERT_TRUE(engine.Vote("sub", 1, 1, 4).accepted);
    ASSERT_TRUE(engine.Vote("viewer", 2, 1).accepted);
    ASSERT_TRUE(engine.Vote("bot", 2, 1, 100).accepted);
    EXPECT_EQ(engine.Snapshot().tallies, (std::vector<std::uint64_t>{4, 101, 0}));
    EXPECT_EQ(engine.Snapshot().voters, 3u) << "voters are counted apart from the weighted votes";
    // A change keeps the weight the ballot was cast with, whatever the new vote says.
    ASSERT_TRUE(engine.Vote("sub", 3, 2, 1).accepted);
    EXPECT_EQ(engine.Snapshot().tallies, (std::vector<std::uint64_t>{0, 101, 4}));
    EXPECT_EQ(engine.WeightOf("sub"), 4u);
    // Percentages follow the weights: 101 and 4 of 105.
    EXPECT_EQ(Percentages(engine.Snapshot().tallies), (std::vector<int>{0, 96, 4}));
    // A withdrawal takes the whole weight away; a new ballot afterwards weighs what it says.
    ASSERT_TRUE(engine.Vote("bot", 0, 3).accepted);
    EXPECT_EQ(engine.Snapshot().tallies, (std::vector<std::uint64_t>{0, 1, 4}));
    // bot's earlier ballot was withdrawn, so this one is new and weighs 2.
    ASSERT_TRUE(engine.Vote("bot", 1, 4, 2).accepted);
    EXPECT_EQ(engine.Snapshot().tallies, (std::vector<std::uint64_t>{2, 1, 4}));
    // Weights of 0 and 101 are refused as Invalid, while 100 was accepted above.
    for (const std::uint32_t bad : {0u, 101u}) {
        const CommandResult refused = engine.Vote("x", 1, 5, bad);
        EXPECT_FALSE(refused.accepted);
        EXPECT_EQ(refused.refusal, CommandResult::Refusal::Invalid);
    }
    // Replayed, the journal gives the same weighted tallies.
    PollEngine replayed;
    // Replay must restore both the tallies and each ballot's weight, so the journal records carry
    // the weight.
    for (const Record& record : journal) {
        replayed.Apply(record);
    }
    EXPECT_EQ(replayed.Snapshot().tallies, engine.Snapshot().tallies);
    EXPECT_EQ(replayed.WeightOf("sub"), 4u);
}

} // namespace
