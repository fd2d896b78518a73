/*
 * Checks a seeded vote simulator that, once started with a rate, a seed, a viewer count, a share
 * of viewers who change their mind, an option count and an opening time, hands out the votes that
 * are due by a given clock time through Due. WholeRun drains one simulator over up to an hour of
 * simulated time. The tests compare runs to show four things: each viewer votes once before any
 * change of mind, votes follow the clock whatever the call steps, the same seed repeats the same
 * run, and one call never returns more than kMaxPerCall votes.
 */
#include "engine/VoteSimulator.h"

#include <gtest/gtest.h>

#include <map>
#include <set>

using namespace pollcompanion;

namespace {

// Builds the simulation settings for a test; the share of viewers who change their mind defaults
// to 0.15 when a test does not give one.
VoteSimulation Simulation(double rate, std::uint32_t seed, std::uint32_t viewers, double changeShare = 0.15) {
    VoteSimulation simulation;
    simulation.votesPerSecond = rate;
    simulation.seed = seed;
    simulation.viewers = viewers;
    simulation.changeShare = changeShare;
    return simulation;
}

// Every vote of a whole run, handed out in one go or in the given steps.
std::vector<SimulatedVote> WholeRun(const VoteSimulation& simulation, std::size_t options, std::int64_t step) {
    VoteSimulator simulator;
    simulator.Start(simulation, options, 1000);
    std::vector<SimulatedVote> all;
    // Starts at the opening time of 1000 ms and walks at most one hour of simulated time, keeping
    // the votes in the order Due hands them out.
    for (std::int64_t t = 1000; t <= 1000 + 3600 * 1000; t += step) {
        auto due = simulator.Due(t);
        all.insert(all.end(), due.begin(), due.end());
        // Stops once the gathered count equals EventCount(), so a fine step such as 37 ms does not
        // walk the rest of the hour.
        if (all.size() == simulator.EventCount()) {
            break;
        }
    }
    return all;
}

TEST(CompanionVoteSimulator, EveryViewerVotesOnceThenSomeChangeTheirMind) {
    const auto votes = WholeRun(Simulation(100, 3, 200, 0.25), 4, 1000);
    // 200 first votes plus 0.25 × 200 = 50 changes of mind gives 250.
    ASSERT_EQ(votes.size(), 250u);
    std::set<std::string> first;
    for (std::size_t i = 0; i < 200; ++i) {
        EXPECT_TRUE(first.insert(votes[i].voter).second) << votes[i].voter;
        EXPECT_GE(votes[i].option, 1u);
        EXPECT_LE(votes[i].option, 4u);
    }
    std::map<std::string, std::uint32_t> choice;
    for (std::size_t i = 0; i < 200; ++i) {
        choice[votes[i].voter] = votes[i].option;
    }
    for (std::size_t i = 200; i < votes.size(); ++i) {
        ASSERT_TRUE(first.count(votes[i].voter)) << "a change comes from a viewer who voted";
        EXPECT_NE(choice[votes[i].voter], votes[i].option) << "a change of mind picks another option";
        choice[votes[i].voter] = votes[i].option;
    }
}

TEST(CompanionVoteSimulator, VotesFollowTheClockNotTheTurns) {
    VoteSimulator simulator;
    simulator.Start(Simulation(4, 1, 100), 3, 10000);
    EXPECT_TRUE(simulator.Due(9999).empty()) << "nothing before the poll opened";
    EXPECT_EQ(simulator.Due(10000).size(), 1u);
    EXPECT_TRUE(simulator.Due(10249).empty());
    // At 4 votes per second the votes are 250 ms apart from the opening at 10000, so the second
    // vote falls exactly at 10250.
    EXPECT_EQ(simulator.Due(10250).size(), 1u);
    // Votes fall at 0, 250, …, 2000 ms after opening, 2000 / 250 + 1 = 9 of them; two were handed
    // out already, which leaves 7.
    EXPECT_EQ(simulator.Due(12000).size(), 7u); // 9 due by 2 s
    // Same seed, uneven steps: the same votes in the same order.
    const auto coarse = WholeRun(Simulation(50, 7, 300), 5, 5000);
    const auto fine = WholeRun(Simulation(50, 7, 300), 5, 37);
    ASSERT_EQ(coarse.size(), fine.size());
    for (std::size_t i = 0; i < coarse.size(); ++i) {
        EXPECT_EQ(coarse[i].voter, fine[i].voter);
        EXPECT_EQ(coarse[i].option, fine[i].option);
    }
    // A different seed must change at least one option somewhere in the run.
    const auto other = WholeRun(Simulation(50, 8, 300), 5, 5000);
    bool differs = false;
    for (std::size_t i = 0; i < other.size(); ++i) {
        differs = differs || other[i].option != coarse[i].option;
    }
    EXPECT_TRUE(differs);
}

TEST(CompanionVoteSimulator, NoRateNoViewersAndABoundedCatchUp) {
    VoteSimulator idle;
    idle.Start(Simulation(0, 1, 100), 3, 0);
    EXPECT_FALSE(idle.Running());
    EXPECT_TRUE(idle.Due(1000000).empty());

    VoteSimulator busy;
    // With no changes of mind, a whole hour at 100000 votes per second is due at once; each call
    // still returns exactly kMaxPerCall, and the rest waits for later calls.
    busy.Start(Simulation(100000, 1, 1000000, 0), 2, 0);
    EXPECT_EQ(busy.Due(3600 * 1000).size(), VoteSimulator::kMaxPerCall);
    EXPECT_EQ(busy.Due(3600 * 1000).size(), VoteSimulator::kMaxPerCall);
}

} // namespace
