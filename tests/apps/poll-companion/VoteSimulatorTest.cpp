/*
 * Tests VoteSimulator, which adds random votes to a Poll at simulate.votesPerSecond between the
 * time given to Reset and each Advance time in milliseconds. Advance reports whether any vote was
 * added; the added count is capped per call and by kMaxVotes.
 */
#include "PollLayout.h"
#include "VoteSimulator.h"

#include <gtest/gtest.h>

using namespace pollcompanion;

namespace {

Poll SimulatedPoll(double rate, std::uint32_t seed, std::size_t options = 3) {
    Poll poll;
    // Every option starts with 10 votes, so three options total 30.
    poll.options.assign(options, PollOption{"x", 10});
    poll.simulate.votesPerSecond = rate;
    poll.simulate.seed = seed;
    return poll;
}

TEST(CompanionVoteSimulator, AddsVotesAtTheAskedRate) {
    Poll poll = SimulatedPoll(3, 1);
    VoteSimulator simulator;
    simulator.Reset(poll, 1000);
    // At 3 votes a second, one vote takes 333.3 ms: 1333 is still short, and 1334 crosses it,
    // giving 31.
    EXPECT_FALSE(simulator.Advance(poll, 1000));
    EXPECT_FALSE(simulator.Advance(poll, 1333));
    EXPECT_TRUE(simulator.Advance(poll, 1334));
    EXPECT_EQ(TotalVotes(poll), 31u);
    EXPECT_TRUE(simulator.Advance(poll, 11000));
    // From 1000 to 11000 is 10 s at 3 a second, 30 votes in all, so 30 + 30 = 60.
    EXPECT_EQ(TotalVotes(poll), 60u); // 30 votes in 10 s
    EXPECT_FALSE(simulator.Advance(poll, 11000));
}

TEST(CompanionVoteSimulator, SameSeedSameVotesOtherSeedOtherVotes) {
    Poll first = SimulatedPoll(50, 7, 5);
    Poll second = SimulatedPoll(50, 7, 5);
    Poll other = SimulatedPoll(50, 8, 5);
    VoteSimulator a, b, c;
    a.Reset(first, 0);
    b.Reset(second, 0);
    c.Reset(other, 0);
    // Uneven steps reach the same state as one big step: votes depend on time, not on turns.
    for (std::uint64_t t = 37; t <= 20000; t += 37) {
        a.Advance(first, t);
    }
    a.Advance(first, 20000);
    b.Advance(second, 20000);
    c.Advance(other, 20000);
    // 20 s at 50 a second adds 1000 votes to the 5 * 10 the options started with.
    EXPECT_EQ(TotalVotes(first), 50u + 1000u);
    EXPECT_EQ(first, second);
    EXPECT_NE(first, other);
}

TEST(CompanionVoteSimulator, NoRateNoVotes) {
    Poll poll = SimulatedPoll(0, 1);
    VoteSimulator simulator;
    simulator.Reset(poll, 0);
    EXPECT_FALSE(simulator.Advance(poll, 1000000));
    EXPECT_EQ(TotalVotes(poll), 30u);
}

TEST(CompanionVoteSimulator, LongStallCatchesUpABoundedNumber) {
    Poll poll = SimulatedPoll(1000, 1);
    VoteSimulator simulator;
    simulator.Reset(poll, 0);
    // At 1000 a second, a day would add 86.4 million votes; only kMaxCatchUp are added.
    EXPECT_TRUE(simulator.Advance(poll, 24ull * 3600 * 1000)); // a day stalled
    EXPECT_EQ(TotalVotes(poll), 30u + VoteSimulator::kMaxCatchUp);
}

TEST(CompanionVoteSimulator, StopsAtTheLargestCount) {
    Poll poll = SimulatedPoll(1000, 1, 1);
    poll.options[0].votes = kMaxVotes - 2;
    VoteSimulator simulator;
    simulator.Reset(poll, 0);
    // 1000 votes are due but there is room for only 2; the count then stays at kMaxVotes and
    // Advance reports no change.
    EXPECT_TRUE(simulator.Advance(poll, 1000));
    EXPECT_EQ(poll.options[0].votes, kMaxVotes);
    EXPECT_FALSE(simulator.Advance(poll, 2000));
    EXPECT_EQ(poll.options[0].votes, kMaxVotes);
}

} // namespace
