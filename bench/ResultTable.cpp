/*
 * Keeps one process-wide list of result rows that Record fills and PrintTable prints as a padded
 * Markdown table. The Format helpers turn raw figures into the short strings those rows carry.
 * Rows keep the order in which each benchmark name was first recorded.
 */
#include "bench/ResultTable.h"

#include <algorithm>
#include <cstdio>

namespace bench {
namespace {

// A function-local static is built on first use, whatever order other files' statics start up in.
std::vector<ResultRow>& Table() {
    static std::vector<ResultRow> rows;
    return rows;
}

const char* VerdictText(Verdict verdict) {
    switch (verdict) {
    case Verdict::Pass:
        return "PASS";
    case Verdict::Miss:
        return "MISS";
    case Verdict::Report:
        break;
    }
    return "-";
}

std::string Format(const char* format, double value) {
    char text[64];
    std::snprintf(text, sizeof text, format, value);
    return text;
}

} // namespace

void Record(const ResultRow& row) {
    auto& rows = Table();
    // A second row with a known name overwrites the first in its place, so repeated records never
    // add rows or reorder the table.
    const auto same = std::find_if(rows.begin(), rows.end(),
                                   [&](const ResultRow& kept) { return kept.benchmark == row.benchmark; });
    if (same != rows.end()) {
        *same = row;
    } else {
        rows.push_back(row);
    }
}

const std::vector<ResultRow>& Rows() { return Table(); }

bool AnyMissed() {
    const auto& rows = Table();
    return std::any_of(rows.begin(), rows.end(), [](const ResultRow& row) { return row.verdict == Verdict::Miss; });
}

void PrintTable(std::ostream& out) {
    const std::vector<std::string> heads = {"benchmark", "measured", "floor (beside it)", "ratio", "target", "result"};
    std::vector<std::vector<std::string>> cells;
    for (const ResultRow& row : Table()) {
        cells.push_back({row.benchmark, row.measured, row.floor.empty() ? "-" : row.floor,
                         row.ratio.empty() ? "-" : row.ratio, row.target, VerdictText(row.verdict)});
    }
    // Each column is as wide as its header or its longest cell, whichever is larger, and every
    // cell is padded with spaces to that width.
    std::vector<std::size_t> widths;
    for (const std::string& head : heads) {
        widths.push_back(head.size());
    }
    for (const auto& line : cells) {
        for (std::size_t i = 0; i < line.size(); ++i) {
            widths[i] = std::max(widths[i], line[i].size());
        }
    }
    const auto printLine = [&](const std::vector<std::string>& line) {
        out << '|';
        for (std::size_t i = 0; i < line.size(); ++i) {
            out << ' ' << line[i] << std::string(widths[i] - line[i].size(), ' ') << " |";
        }
        out << '\n';
    };
    printLine(heads);
    out << '|';
    for (const std::size_t width : widths) {
        // Two dashes more than the width match the space on each side of a padded cell, so the
        // separator lines up with every row's bars.
        out << std::string(width + 2, '-') << '|';
    }
    out << '\n';
    for (const auto& line : cells) {
        printLine(line);
    }
}

std::string FormatNs(double nanoseconds) {
    // Units step by thousands: 3410 ns gives "3.41 us", and only figures under a microsecond print
    // without decimals.
    if (nanoseconds < 1e3) {
        return Format("%.0f ns", nanoseconds);
    }
    if (nanoseconds < 1e6) {
        return Format("%.2f us", nanoseconds / 1e3);
    }
    if (nanoseconds < 1e9) {
        return Format("%.2f ms", nanoseconds / 1e6);
    }
    return Format("%.2f s", nanoseconds / 1e9);
}

std::string FormatRatio(double ratio) { return Format("%.2fx", ratio); }

double Quantile(std::vector<double> samples, double q) {
    if (samples.empty()) {
        return 0;
    }
    std::sort(samples.begin(), samples.end());
    // Interpolates linearly around position q * (n - 1): for {10, 20, 30, 40} and q 0.5, at is
    // 1.5, giving 20 + 10 * 0.5 = 25; for q 1, above is clamped to the last index, giving 40.
    const double at = q * static_cast<double>(samples.size() - 1);
    const auto below = static_cast<std::size_t>(at);
    const std::size_t above = std::min(below + 1, samples.size() - 1);
    return samples[below] + (samples[above] - samples[below]) * (at - static_cast<double>(below));
}

std::string FormatBytes(double bytes) {
    if (bytes < 1024.0) {
        return Format("%.0f B", bytes);
    }
    if (bytes < 1024.0 * 1024.0) {
        return Format("%.1f KiB", bytes / 1024.0);
    }
    return Format("%.1f MiB", bytes / (1024.0 * 1024.0));
}

} // namespace bench
