#include "engine/Percentages.h"

#include <algorithm>
#include <map>

namespace pollcompanion {

std::vector<int> Percentages(const std::vector<std::uint64_t>& votes) {
    std::vector<int> percent(votes.size(), 0);
    std::uint64_t total = 0;
    for (const auto v : votes) {
        total += v;
    }
    if (total == 0) {
        return percent;
    }
    // Counts stay far below 2^64 / 100 (starting votes are capped, ballots are one per voter).
    // Options grouped by count: a group shares one floor and one remainder.
    struct Group {
        std::uint64_t votes;
        std::uint64_t remainder;
        std::vector<std::size_t> members;
    };
    std::map<std::uint64_t, Group> byVotes;
    int handed = 0;
    for (std::size_t i = 0; i < votes.size(); ++i) {
        const std::uint64_t scaled = votes[i] * 100;
        percent[i] = static_cast<int>(scaled / total);
        handed += percent[i];
        auto& group = byVotes[votes[i]];
        group.votes = votes[i];
        group.remainder = scaled % total;
        group.members.push_back(i);
    }
    std::vector<Group> groups;
    for (auto& entry : byVotes) {
        if (entry.second.remainder > 0) {
            groups.push_back(std::move(entry.second));
        }
    }
    // Largest remainder first; equal remainders: the larger count first, as people expect.
    std::sort(groups.begin(), groups.end(), [](const Group& a, const Group& b) {
        return a.remainder != b.remainder ? a.remainder > b.remainder : a.votes > b.votes;
    });
    int left = 100 - handed;
    for (const Group& group : groups) {
        const int size = static_cast<int>(group.members.size());
        if (size > left) {
            break; // never round a smaller remainder up past a larger one left down
        }
        for (const auto i : group.members) {
            ++percent[i];
        }
        left -= size;
    }
    return percent;
}

} // namespace pollcompanion
