#pragma once
// Simulated viewers for demos and tests: while a poll is open, viewer k votes at
// openedAt + k / votesPerSecond for an option drawn with per-run weights, and after everyone has
// voted a share of the viewers change their mind, one at a time. Deterministic for a seed, so a
// companion started again replays the same viewers (votes the engine already has change nothing).
#include "poll/Poll.h"

#include <cstdint>
#include <string>
#include <vector>

namespace pollcompanion {

struct SimulatedVote {
    std::string voter;
    std::uint32_t option = 0; // 1-based
};

class VoteSimulator {
public:
    // A run for a poll of optionCount options opened at openedAtMs (wall clock).
    void Start(const VoteSimulation& simulation, std::size_t optionCount, std::int64_t openedAtMs);
    void Stop() { running_ = false; }
    bool Running() const { return running_; }

    // The votes due by nowMs that were not handed out yet, at most kMaxPerCall.
    std::vector<SimulatedVote> Due(std::int64_t nowMs);

    // How many votes the whole run casts: every viewer once, plus the changes of mind.
    std::uint64_t EventCount() const { return viewers_ + changes_; }

    static constexpr std::size_t kMaxPerCall = 20000;

    static std::string VoterName(std::uint32_t viewer) { return "viewer-" + std::to_string(viewer); }

private:
    std::uint64_t NextRandom();
    std::uint32_t PickOption();

    bool running_ = false;
    double rate_ = 0;
    std::int64_t startMs_ = 0;
    std::uint64_t next_ = 0; // the next event's index
    std::uint64_t state_ = 0;
    std::uint32_t viewers_ = 0;
    std::uint64_t changes_ = 0;
    std::vector<std::uint32_t> weights_;
    std::uint64_t weightSum_ = 0;
    std::vector<std::uint8_t> choice_; // each viewer's current option, 1-based
};

} // namespace pollcompanion
