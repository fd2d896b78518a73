/*
 * Turns the nanosecond timings that Round stores into medians and a ratio, then writes them to the
 * benchmark's counters and to the shared result table. Each getter recomputes its median from the
 * stored vectors on every call, so they are only meaningful once the rounds are done.
 */
#include "bench/PairedRuns.h"

#include "bench/ResultTable.h"

#include <algorithm>

namespace bench {

double Median(std::vector<double> values) {
    if (values.empty()) {
        return 0.0;
    }
    const std::size_t middle = values.size() / 2;
    std::nth_element(values.begin(), values.begin() + static_cast<std::ptrdiff_t>(middle), values.end());
    const double upper = values[middle];
    if (values.size() % 2 == 1) {
        return upper;
    }
    // For an even count, nth_element leaves every value before middle no greater than
    // values[middle], so the largest of them is the lower middle value: {4, 1, 3, 2} gives upper
    // 3, lower 2, median 2.5.
    const double lower = *std::max_element(values.begin(), values.begin() + static_cast<std::ptrdiff_t>(middle));
    return (lower + upper) / 2.0;
}

double PairedRuns::FloorNs() const { return Median(floorNs_); }

double PairedRuns::SubjectNs() const { return Median(subjectNs_); }

double PairedRuns::Ratio() const {
    std::vector<double> ratios;
    ratios.reserve(floorNs_.size());
    for (std::size_t i = 0; i < floorNs_.size(); ++i) {
        // A batch so quick that the clock reads zero would divide by zero, so such rounds drop
        // out; if every round does, Median returns 0.
        if (floorNs_[i] > 0.0) {
            ratios.push_back(subjectNs_[i] / floorNs_[i]);
        }
    }
    return Median(std::move(ratios));
}

void PairedRuns::Report(benchmark::State& state, const std::string& name, const std::string& floorName,
                        double target) const {
    const double ratio = Ratio();
    state.counters["floor_ns"] = FloorNs();
    state.counters["subject_ns"] = SubjectNs();
    state.counters["ratio"] = ratio;
    ResultRow row;
    row.benchmark = name;
    row.measured = FormatNs(SubjectNs());
    row.floor = floorName + ": " + FormatNs(FloorNs());
    row.ratio = FormatRatio(ratio);
    if (target > 0.0) {
        row.target = "<= " + FormatRatio(target);
        row.verdict = ratio <= target ? Verdict::Pass : Verdict::Miss;
    } else {
        row.target = "report";
        row.verdict = Verdict::Report;
    }
    Record(row);
}

} // namespace bench
