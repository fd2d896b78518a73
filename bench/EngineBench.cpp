// The live poll's engine: how many votes a second it takes into its journal, beside a bare hash map
// of ballots; and how long one vote takes from the engine's entry until it is on the disk, beside
// the same write and sync with no engine in front of it.
#include "engine/PollEngine.h"
#include "engine/PollStore.h"
#include "platform/DurableFile.h"

#include "bench/PairedRuns.h"
#include "bench/ResultTable.h"

#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <string>
#include <unordered_map>
#include <vector>

#include <unistd.h>

namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

// Every run casts exactly this many votes, one per distinct name, and the rates below divide by
// it.
constexpr std::size_t kVoters = 200000;

// Four options, all starting at zero; each vote below picks one of them with 1 + i % 4.
pollcompanion::PollDefinition Definition() {
    pollcompanion::PollDefinition d;
    d.title = "Which topic next?";
    d.labels = {"Rendering", "Networking", "Audio", "Plugins"};
    d.startVotes = {0, 0, 0, 0};
    return d;
}

// A folder of its own under the system temp directory, named with the process id, so two benchmark
// processes running at once never share a store.
struct ScratchFolder {
    fs::path path;
    explicit ScratchFolder(const char* name)
        : path(fs::temp_directory_path() / (std::string(name) + "-" + std::to_string(getpid()))) {
        // Clears anything left under the same name, so Open never replays an earlier run's
        // journal.
        fs::remove_all(path);
        fs::create_directories(path);
    }
    ~ScratchFolder() {
        // The error_code overload keeps the destructor from throwing if removal fails.
        std::error_code ignored;
        fs::remove_all(path, ignored);
    }
};

// Built once, outside the timed loops. Because 7919 and 1000003 share no factor, i * 7919 %
// 1000003 differs for every i below 1000003, so all 200,000 names are distinct and out of order: i
// = 1 gives viewer7919, i = 127 gives viewer5710.
std::vector<std::string> VoterNames() {
    std::vector<std::string> names;
    names.reserve(kVoters);
    for (std::size_t i = 0; i < kVoters; ++i) {
        names.push_back("viewer" + std::to_string(i * 7919 % 1000003));
    }
    return names;
}

// Votes a second into the engine with its store's sink (lines queued, flushed every 100 ms as the
// companion does), beside a hash map that only keeps the ballots.
void EngineVotes(benchmark::State& state) {
    const auto names = VoterNames();
    double engineSeconds = 0;
    double floorSeconds = 0;
    for (auto _ : state) {
        // A fresh folder, engine and store each iteration: reused ones would make every vote of
        // the second run a repeat of a voter already counted.
        ScratchFolder folder("ombrel-engine-bench");
        pollcompanion::PollEngine engine;
        pollcompanion::PollStore store(folder.path / "poll.store");
        pollcompanion::StoreOpenReport report;
        std::string error;
        if (!store.Open(engine, report, error)) {
            state.SkipWithError(error.c_str());
            return;
        }
        // Every record the engine emits is handed to the store's Append; the lambda holds the
        // store by reference, and both live only until the end of this iteration.
        engine.SetSink([&store](const pollcompanion::Record& r, std::string& e) {
            return store.Append(r, e);
        });
        engine.Define(Definition(), 0);
        engine.Open(0);
        // The floor keeps only name to option, with the same 1 to 4 values the engine gets.
        std::unordered_map<std::string, std::uint8_t> floor;
        const auto floorStart = Clock::now();
        for (std::size_t i = 0; i < names.size(); ++i) {
            floor[names[i]] = static_cast<std::uint8_t>(1 + i % 4);
        }
        floorSeconds += std::chrono::duration<double>(Clock::now() - floorStart).count();
        benchmark::DoNotOptimize(floor.size());

        const auto start = Clock::now();
        auto lastFlush = start;
        for (std::size_t i = 0; i < names.size(); ++i) {
            engine.Vote(names[i], static_cast<std::uint32_t>(1 + i % 4), 1);
            // The clock is read only when i is a multiple of 1024, so checking for the 100 ms
            // flush costs little per vote.
            if ((i & 1023) == 0 && Clock::now() - lastFlush >= std::chrono::milliseconds(100)) {
                store.Flush(error);
                lastFlush = Clock::now();
            }
        }
        // The last flush stays inside the timed span, so every vote's line has been written when
        // the clock stops.
        store.Flush(error);
        const double took = std::chrono::duration<double>(Clock::now() - start).count();
        engineSeconds += took;
        state.SetIterationTime(took);
    }
    // Total votes over total engine seconds: 3 iterations of 200,000 votes in 2.4 s give 250,000
    // votes a second.
    const double rate = static_cast<double>(kVoters) * state.iterations() / engineSeconds;
    const double floorRate = static_cast<double>(kVoters) * state.iterations() / floorSeconds;
    char measured[64], floorText[96];
    std::snprintf(measured, sizeof measured, "%.2f M votes/s", rate / 1e6);
    std::snprintf(floorText, sizeof floorText, "hash map of ballots: %.2f M/s", floorRate / 1e6);
    bench::ResultRow row;
    row.benchmark = "engine: votes into the journal (200,000 voters)";
    row.measured = measured;
    row.floor = floorText;
    // How many times faster the bare hash map took the same ballots.
    row.ratio = bench::FormatRatio(floorRate / rate);
    row.target = ">= 100,000 votes/s";
    row.verdict = rate >= 100000 ? bench::Verdict::Pass : bench::Verdict::Miss;
    bench::Record(row);
}
BENCHMARK(EngineVotes)->UseManualTime()->Iterations(3)->Unit(benchmark::kMillisecond);

// One vote from the engine's entry until it is synced to the disk, as a caller that acknowledges
// it waits; beside the same line appended and synced with no engine in front.
void VoteToDisk(benchmark::State& state) {
    // One folder, engine and store for all 500 rounds; each round adds one voter to the same
    // journal.
    ScratchFolder folder("ombrel-vote-disk-bench");
    pollcompanion::PollEngine engine;
    pollcompanion::PollStore store(folder.path / "poll.store");
    pollcompanion::StoreOpenReport report;
    std::string error;
    if (!store.Open(engine, report, error)) {
        state.SkipWithError(error.c_str());
        return;
    }
    engine.SetSink([&store](const pollcompanion::Record& r, std::string& e) {
        return store.Append(r, e);
    });
    engine.Define(Definition(), 0);
    engine.Open(0);
    // The floor's file sits in the same folder, so it is written to the same disk as the journal.
    pollcompanion::platform::AppendFile bare;
    bare.Open(folder.path / "bare.log", error);
    const std::string line = "1a2b3c4d {\"o\":2,\"v\":\"viewer123456\"}\n";
    std::vector<double> subject, floor;
    std::size_t i = 0;
    for (auto _ : state) {
        // A new name each round, so no vote is a repeat and each one gives the store a record to
        // write.
        const std::string voter = "viewer" + std::to_string(i);
        auto start = Clock::now();
        engine.Vote(voter, static_cast<std::uint32_t>(1 + i % 4), 1);
        // The vote counts as being on disk only once the store has flushed it, so the flush is
        // part of the timed span.
        store.Flush(error);
        const double took = std::chrono::duration<double, std::nano>(Clock::now() - start).count();
        subject.push_back(took);
        start = Clock::now();
        bare.Append(line, error);
        bare.Sync(error);
        floor.push_back(std::chrono::duration<double, std::nano>(Clock::now() - start).count());
        // The clock readings are in nanoseconds; SetIterationTime takes seconds.
        state.SetIterationTime(took * 1e-9);
        ++i;
    }
    const double p50 = bench::Quantile(subject, 0.5), p99 = bench::Quantile(subject, 0.99);
    const double floor50 = bench::Quantile(floor, 0.5);
    bench::ResultRow row;
    row.benchmark = "engine: one vote until it is on the disk";
    row.measured = "p50 " + bench::FormatNs(p50) + ", p99 " + bench::FormatNs(p99);
    row.floor = "append + sync alone: p50 " + bench::FormatNs(floor50);
    row.ratio = bench::FormatRatio(p50 / floor50);
    row.target = "p99 < 20 ms";
    // The quantiles are in nanoseconds, so 20e6 is 20 ms.
    row.verdict = p99 < 20e6 ? bench::Verdict::Pass : bench::Verdict::Miss;
    bench::Record(row);
}
BENCHMARK(VoteToDisk)->UseManualTime()->Iterations(500)->Unit(benchmark::kMicrosecond);

} // namespace
