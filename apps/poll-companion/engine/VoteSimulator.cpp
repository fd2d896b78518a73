/*
 * Produces a seeded, repeatable stream of simulated votes. Start draws per-option weights and
 * sizes the run, and Due hands out, in order, every event whose time has come. Each viewer first
 * votes once for a weighted random option; every later event makes a random viewer switch to a
 * different option. The splitmix64 state is the only source of randomness, so the same seed and
 * inputs give the same votes.
 */
#include "engine/VoteSimulator.h"

#include <cmath>

namespace pollcompanion {

std::uint64_t VoteSimulator::NextRandom() {
    // splitmix64: small, and the same sequence on every platform and library.
    std::uint64_t z = (state_ += 0x9E3779B97F4A7C15ULL);
    z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ULL;
    z = (z ^ (z >> 27)) * 0x94D049BB133111EBULL;
    return z ^ (z >> 31);
}

std::uint32_t VoteSimulator::PickOption() {
    // Walks the weights subtracting each one. Example: weights 2, 5, 1 and pick 6 gives 6 - 2 = 4,
    // and 4 < 5 selects option 2.
    std::uint64_t pick = NextRandom() % weightSum_;
    std::uint32_t option = 0;
    while (pick >= weights_[option]) {
        pick -= weights_[option];
        ++option;
    }
    return option + 1;
}

void VoteSimulator::Start(const VoteSimulation& simulation, std::size_t optionCount, std::int64_t openedAtMs) {
    // The run starts only with a positive rate and 1 to 255 options, because choices are stored in
    // a byte.
    running_ = simulation.votesPerSecond > 0 && optionCount > 0 && optionCount <= 255;
    rate_ = simulation.votesPerSecond;
    startMs_ = openedAtMs;
    next_ = 0;
    state_ = simulation.seed;
    viewers_ = simulation.viewers;
    // Example: 1000 viewers with a share of 0.1 gives 100 changes; a single option gets none,
    // since there is nothing to change to.
    changes_ = optionCount > 1 ? static_cast<std::uint64_t>(std::llround(viewers_ * simulation.changeShare)) : 0;
    weights_.clear();
    weightSum_ = 0;
    for (std::size_t i = 0; i < optionCount; ++i) {
        // Weights of 1 to 5 are drawn right after seeding, so a seed fixes them too.
        const auto weight = static_cast<std::uint32_t>(1 + NextRandom() % 5);
        weights_.push_back(weight);
        weightSum_ += weight;
    }
    choice_.assign(running_ ? viewers_ : 0, 0);
}

std::vector<SimulatedVote> VoteSimulator::Due(std::int64_t nowMs) {
    std::vector<SimulatedVote> votes;
    if (!running_ || nowMs < startMs_) {
        return votes;
    }
    const double elapsed = static_cast<double>(nowMs - startMs_) / 1000.0;
    const std::uint64_t due = std::min<std::uint64_t>(
        EventCount(), static_cast<std::uint64_t>(std::floor(elapsed * rate_)) + 1);
    // next_ persists between calls, so events beyond kMaxPerCall come out on the following call.
    while (next_ < due && votes.size() < kMaxPerCall) {
        SimulatedVote vote;
        if (next_ < viewers_) {
            const auto viewer = static_cast<std::uint32_t>(next_);
            choice_[viewer] = static_cast<std::uint8_t>(PickOption());
            vote = {VoterName(viewer), choice_[viewer]};
        } else {
            const auto viewer = static_cast<std::uint32_t>(NextRandom() % viewers_);
            const auto count = static_cast<std::uint32_t>(weights_.size());
            // The offset of 1 to count - 1 from the current index never lands on that index.
            // Example: three options with current choice 2 (index 1) give index 2 or 0.
            const std::uint32_t other = (choice_[viewer] - 1u + 1u + static_cast<std::uint32_t>(NextRandom() % (count - 1))) % count;
            choice_[viewer] = static_cast<std::uint8_t>(other + 1);
            vote = {VoterName(viewer), choice_[viewer]};
        }
        votes.push_back(std::move(vote));
        ++next_;
    }
    return votes;
}

} // namespace pollcompanion
