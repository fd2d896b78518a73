#pragma once
// Simulated votes for demos: a poll file asking for them gains votes over time, so the picture
// changes while the host runs. Deterministic for a given seed and clock.
#include "Poll.h"

#include <cstdint>
#include <vector>

namespace pollcompanion {

class VoteSimulator {
public:
    // Starts counting from the poll's own votes at nowMs.
    void Reset(const Poll& poll, std::uint64_t nowMs);

    // Adds the votes due by nowMs to poll. True when any vote was added.
    bool Advance(Poll& poll, std::uint64_t nowMs);

    // After a long stall, at most this many votes are caught up in one go.
    static constexpr std::uint64_t kMaxCatchUp = 100000;

private:
    std::uint64_t NextRandom();

    double rate_ = 0;
    std::uint64_t startMs_ = 0;
    std::uint64_t added_ = 0;
    std::uint64_t state_ = 0;
    std::vector<std::uint32_t> weights_; // how popular each option is in this run
    std::uint64_t weightSum_ = 0;
};

} // namespace pollcompanion
