#pragma once
// The figures every benchmark leaves behind, printed as one table at the end of the run.
#include <ostream>
#include <string>
#include <vector>

namespace bench {

enum class Verdict { Pass, Miss, Report };

struct ResultRow {
    std::string benchmark;
    std::string measured;
    std::string floor; // what it is measured beside, with its figure; empty when nothing
    std::string ratio; // empty when there is no floor
    std::string target;
    Verdict verdict = Verdict::Report;
};

// Keeps the row; a later row of the same benchmark name replaces it in its place.
void Record(const ResultRow& row);
const std::vector<ResultRow>& Rows();
bool AnyMissed();

// A Markdown table, so the same text reads in a terminal and in a results file.
void PrintTable(std::ostream& out);

// The value at fraction q (0..1) of the sorted samples, between neighbours; 0 for none.
double Quantile(std::vector<double> samples, double q);

std::string FormatNs(double nanoseconds); // "812 ns", "3.41 us", "2.07 ms"
std::string FormatRatio(double ratio);    // "1.07x"
std::string FormatBytes(double bytes);    // "352 B", "4.1 KiB", "38.2 MiB"

} // namespace bench
