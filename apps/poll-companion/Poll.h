#pragma once
// What a poll file describes: the question, the options with their votes, and how to draw it.
#include <cstdint>
#include <string>
#include <vector>

namespace pollcompanion {

struct PollOption {
    std::string label;       // UTF-8
    std::uint64_t votes = 0;
};

struct VoteSimulation {
    double votesPerSecond = 0; // 0: no simulated votes
    std::uint32_t seed = 1;
};

struct Poll {
    std::string title;       // UTF-8
    std::vector<PollOption> options;
    int width = 640;
    int height = 360;
    // 0xAARRGGBB; alpha 0 (the default) leaves the background transparent.
    std::uint32_t background = 0;
    std::string font;        // empty: the default font search
    VoteSimulation simulate;

    bool operator==(const Poll& other) const;
    bool operator!=(const Poll& other) const { return !(*this == other); }
};

// Limits the poll file is checked against.
constexpr int kMinPollSide = 16;
constexpr int kMaxPollSide = 4096;
constexpr std::size_t kMaxPollOptions = 16;
constexpr std::size_t kMaxTextBytes = 512;
constexpr std::uint64_t kMaxVotes = 999999999999ULL;
constexpr double kMaxVotesPerSecond = 1000.0;

} // namespace pollcompanion
