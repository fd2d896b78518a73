/*
 * Adds seeded pseudo-random votes at a fixed rate. Reset takes the rate and seed, draws a weight
 * of 1 to 5 per option and marks the start time. Advance works out the total due since then and
 * adds each missing vote to an option picked by weight. A given seed and option count give the
 * same sequence of picks.
 */
#include "VoteSimulator.h"

#include <cmath>

namespace pollcompanion {

std::uint64_t VoteSimulator::NextRandom() {
    // splitmix64: small, and the same sequence on every platform and library.
    std::uint64_t z = (state_ += 0x9E3779B97F4A7C15ULL);
    z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ULL;
    z = (z ^ (z >> 27)) * 0x94D049BB133111EBULL;
    return z ^ (z >> 31);
}

void VoteSimulator::Reset(const Poll& poll, std::uint64_t nowMs) {
    rate_ = poll.simulate.votesPerSecond;
    startMs_ = nowMs;
    added_ = 0;
    state_ = poll.simulate.seed;
    weights_.clear();
    weightSum_ = 0;
    for (std::size_t i = 0; i < poll.options.size(); ++i) {
        const auto weight = static_cast<std::uint32_t>(1 + NextRandom() % 5);
        weights_.push_back(weight);
        weightSum_ += weight;
    }
}

bool VoteSimulator::Advance(Poll& poll, std::uint64_t nowMs) {
    if (rate_ <= 0 || weightSum_ == 0 || weights_.size() != poll.options.size() || nowMs <= startMs_) {
        return false;
    }
    const double elapsedSeconds = static_cast<double>(nowMs - startMs_) / 1000.0;
    const auto due = static_cast<std::uint64_t>(std::floor(elapsedSeconds * rate_));
    if (due <= added_) {
        return false;
    }
    // After a long gap, only the last kMaxCatchUp votes are added.
    if (due - added_ > kMaxCatchUp) {
        added_ = due - kMaxCatchUp;
    }
    bool changed = false;
    for (; added_ < due; ++added_) {
        // Example: weights {2,3,1} with pick 4 skip option 0 (4-2=2) and stop at option 1, since 2
        // < 3.
        std::uint64_t pick = NextRandom() % weightSum_;
        std::size_t option = 0;
        while (pick >= weights_[option]) {
            pick -= weights_[option];
            ++option;
        }
        auto& votes = poll.options[option].votes;
        // At kMaxVotes the vote is dropped, but added_ still counts it.
        if (votes < kMaxVotes) {
            ++votes;
            changed = true;
        }
    }
    return changed;
}

} // namespace pollcompanion
