#pragma once
// Whole percentages of a vote count that add up to 100 (largest remainder), with equal counts
// always shown equal: a share of the remainder goes to every option of a tie or to none of them.
// Only a tie that cannot be split evenly leaves the sum short of 100 (three equal options: 33 each);
// the units left then go to no one, so no option is rounded up past one with a larger remainder.
#include <cstdint>
#include <vector>

namespace pollcompanion {

std::vector<int> Percentages(const std::vector<std::uint64_t>& votes);

} // namespace pollcompanion
