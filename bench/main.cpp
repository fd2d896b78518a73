// ombrel-bench: every benchmark of the project, then one table of what was measured against what.
// Runs in its own folder, where the build puts the fonts and shaders the code under measure reads.
// Exit status 1 when a target was missed.
#include "bench/ResultTable.h"

#include <benchmark/benchmark.h>

#include <filesystem>
#include <iostream>
#include <system_error>
#include <vector>

namespace {

// Google Benchmark's console output, and a MISS row in the table for a benchmark that could not
// measure what it claims (it stopped with an error), so a failure never leaves a row out unseen.
class TableReporter : public benchmark::ConsoleReporter {
public:
    void ReportRuns(const std::vector<Run>& runs) override {
        for (const Run& run : runs) {
            if (run.error_occurred) {
                bench::ResultRow row;
                row.benchmark = run.benchmark_name();
                row.measured = "failed: " + run.error_message;
                row.target = "runs";
                row.verdict = bench::Verdict::Miss;
                bench::Record(row);
            }
        }
        ConsoleReporter::ReportRuns(runs);
    }
};

} // namespace

int main(int argc, char** argv) {
    std::error_code error;
    const auto self = std::filesystem::read_symlink("/proc/self/exe", error);
    if (!error) {
        std::filesystem::current_path(self.parent_path(), error);
    }
    if (error) {
        std::cerr << "ombrel-bench: cannot change into the program's folder: " << error.message() << "\n";
        return 2;
    }
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv)) {
        return 2;
    }
    TableReporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    benchmark::Shutdown();

    std::cout << "\nOmbrel benchmarks (built with g++ " << __VERSION__ << ")\n\n";
    bench::PrintTable(std::cout);
    if (bench::AnyMissed()) {
        std::cout << "\nSome targets were missed (MISS above).\n";
        return 1;
    }
    return 0;
}
