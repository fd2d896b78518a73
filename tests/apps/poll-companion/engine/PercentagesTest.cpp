/*
 * Checks Percentages, which turns vote counts into whole percentages by largest remainder while
 * giving equal counts equal shares, even when that leaves the sum short of 100. The table traces
 * the edge cases one by one; the second test shows the sum is 100 whenever all counts differ.
 */
#include "engine/Percentages.h"

#include <gtest/gtest.h>

#include <numeric>

using namespace pollcompanion;

namespace {

struct PercentCase {
    std::vector<std::uint64_t> votes;
    std::vector<int> percent;
};

class Percentages_ : public testing::TestWithParam<PercentCase> {};

TEST_P(Percentages_, LargestRemainderWithTiesKeptEqual) {
    EXPECT_EQ(Percentages(GetParam().votes), GetParam().percent);
}

// A worked case: in {1, 2, 2, 2} the seven votes give 14.29 and three times 28.57; the floors make
// 98, and the two units left cannot go evenly to the three tied counts, so none of them gets one,
// and the 14.29 below them gets nothing either.
INSTANTIATE_TEST_SUITE_P(
    Cases, Percentages_,
    testing::Values(PercentCase{{0, 0, 0}, {0, 0, 0}},                    // no votes
                    PercentCase{{1, 1, 1}, {33, 33, 33}},                 // a three-way tie cannot make 100
                    PercentCase{{1, 1}, {50, 50}},
                    PercentCase{{2, 1}, {67, 33}},                        // 66.7 + 33.3
                    PercentCase{{1, 1, 2}, {25, 25, 50}},
                    PercentCase{{1, 2, 2, 2}, {14, 28, 28, 28}},          // 14.3, 28.6 x3: the tie cannot share 2
                    PercentCase{{3, 3, 1}, {43, 43, 14}},                 // the tie gets the unit pair
                    PercentCase{{10, 10, 10, 1}, {32, 32, 32, 3}},        // 32.26 x3, 3.2: 99 at best
                    PercentCase{{999999, 1}, {100, 0}},                   // 99.9999 rounds up
                    PercentCase{{1, 3, 36}, {2, 8, 90}},                  // 2.5 and 7.5 tie: the larger count gets the unit
                    PercentCase{{7}, {100}}));

TEST(Percentages, AddUpToAHundredWhenNoTieStandsInTheWay) {
    // A fixed seed and a multiply-and-add step give the same 500 cases on every run.
    std::uint64_t seed = 1;
    for (int round = 0; round < 500; ++round) {
        std::vector<std::uint64_t> votes;
        for (int i = 0; i < 5; ++i) {
            seed = seed * 6364136223846793005ULL + 1442695040888963407ULL;
            // Each count lies in its own band of a thousand, so no two are equal and no tie can
            // hold the sum back.
            votes.push_back(1 + i * 1000 + (seed >> 40) % 997); // all different
        }
        const auto percent = Percentages(votes);
        EXPECT_EQ(std::accumulate(percent.begin(), percent.end(), 0), 100);
    }
}

} // namespace
