// The live poll's work in process: chat lines parsed, matched and counted, beside a floor that only
// splits the same bytes into lines; and what a big audience costs, in engine memory and journal
// bytes per voter, with the time a restart takes to replay them.
#include "chat/ChatIntake.h"
#include "chat/IrcLine.h"
#include "engine/PollEngine.h"
#include "engine/PollStore.h"

#include "bench/ResultTable.h"

#include <benchmark/benchmark.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <malloc.h>
#include <string>
#include <unistd.h>
#include <vector>

namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

pollcompanion::PollDefinition Definition() {
    pollcompanion::PollDefinition d;
    d.title = "Which topic next?";
    d.labels = {"Rendering", "Networking", "Audio", "Plugins"};
    d.startVotes = {0, 0, 0, 0};
    return d;
}

// Chat as a busy Twitch channel sends it: tags of 300 to 600 bytes, one message in three a vote,
// one in eight with an invisible suffix, some repeated ids.
std::string ChatBytes(std::size_t lines) {
    // Builds all lines into one string ahead of timing, each ending in CR LF.
    std::string bytes;
    const char* chatter[] = {"hello chat", "LUL that was close", "gg", "when is the next stream?",
                             "PogChamp PogChamp PogChamp", "!vote plug", "3", "!vote 2"};
    for (std::size_t i = 0; i < lines; ++i) {
        // 7919 shares no factor with 50000, so the first 50,000 lines get distinct users and the
        // next ones repeat them: 200,000 lines give each user four lines.
        const std::size_t user = (i * 7919) % 50000;
        std::string tags = "@badge-info=subscriber/" + std::to_string(i % 40) +
                           ";badges=subscriber/12,glhf-pledge/1;client-nonce=" + std::string(32, 'a' + i % 26) +
                           ";color=#1E90FF;display-name=Viewer" + std::to_string(user) +
                           ";emotes=" + (i % 5 == 0 ? "25:0-4,6-10/1902:12-16" : "") + ";first-msg=0;flags=;id=" +
                           std::to_string(100000000 + i) + "-4977-403a-8a94-33c6bac34fb8;mod=0;returning-chatter=0;"
                           "room-id=123456789;subscriber=1;tmi-sent-ts=17655516" + std::to_string(10000 + i % 90000) +
                           ";turbo=0;user-id=" + std::to_string(user) + ";user-type=";
        // Adds 0 to 299 bytes, so tag lengths vary from line to line.
        tags += ";reply-parent-msg-body=" + std::string(i % 300, 'x');
        // The eight messages cycle with i, so each one appears on one line in eight.
        std::string text = chatter[i % 8];
        // Lines where i % 8 is 3 get a space and a four-byte sequence after their text.
        if (i % 8 == 3) {
            text += " \xF3\xA0\x80\x80";
        }
        // The prefix is nick!user@host with the same user number, and every message goes to
        // #streamer, the channel the intake is set to.
        bytes += tags + " :viewer" + std::to_string(user) + "!viewer" + std::to_string(user) + "@viewer" +
                 std::to_string(user) + ".tmi.chat.test PRIVMSG #streamer :" + text + "\r\n";
    }
    return bytes;
}

void ChatIntakeInProcess(benchmark::State& state) {
    constexpr std::size_t kLines = 200000;
    const std::string bytes = ChatBytes(kLines);
    pollcompanion::ChatSettings settings;
    settings.channel = "#streamer";
    double subjectSeconds = 0, floorSeconds = 0;
    std::uint64_t counted = 0;
    for (auto _ : state) {
        // The floor: the same bytes cut into lines, nothing more.
        auto start = Clock::now();
        std::size_t lines = 0;
        // Every line ends in a newline, so find never returns npos here; after the last line at
        // equals the size and the loop stops.
        for (std::size_t at = 0; at < bytes.size();) {
            const std::size_t end = bytes.find('\n', at);
            benchmark::DoNotOptimize(bytes.data() + at);
            ++lines;
            at = end + 1;
        }
        benchmark::DoNotOptimize(lines);
        floorSeconds += std::chrono::duration<double>(Clock::now() - start).count();

        // A fresh engine each iteration, so the votes of an earlier run are not seen as repeats.
        pollcompanion::PollEngine engine;
        engine.Define(Definition(), 0);
        engine.Open(0);
        // The intake is built with a null second argument and a callback that does nothing.
        pollcompanion::ChatIntake intake(settings, nullptr, [](const std::string&) {});
        start = Clock::now();
        pollcompanion::IrcMessage message;
        std::string reason;
        for (std::size_t at = 0; at < bytes.size();) {
            const std::size_t end = bytes.find('\n', at);
            std::string_view line(bytes.data() + at, end - at);
            // The CR before the newline is removed before parsing, which the floor does not do.
            if (!line.empty() && line.back() == '\r') {
                line.remove_suffix(1);
            }
            // Only lines that parse reach the intake; the reason for any failure is left unread.
            if (pollcompanion::ParseIrcLine(line, message, reason)) {
                intake.Handle(message, engine, 1);
            }
            at = end + 1;
        }
        subjectSeconds += std::chrono::duration<double>(Clock::now() - start).count();
        // Taken from the last iteration; each run counts against an engine of its own.
        counted = intake.Counters().votes;
    }
    const double rate = static_cast<double>(kLines) * state.iterations() / subjectSeconds;
    const double floorRate = static_cast<double>(kLines) * state.iterations() / floorSeconds;
    const double ratio = floorRate / rate;
    char measured[96], floor[96];
    std::snprintf(measured, sizeof measured, "%.2f M lines/s (%llu votes a run)", rate / 1e6,
                  static_cast<unsigned long long>(counted));
    std::snprintf(floor, sizeof floor, "split into lines: %.1f M lines/s", floorRate / 1e6);
    bench::ResultRow row;
    row.benchmark = "chat intake in process (tags 300-600 B)";
    row.measured = measured;
    row.floor = floor;
    row.ratio = bench::FormatRatio(ratio);
    row.target = ">= 1 M lines/s, <= 10x floor";
    // Both conditions must hold: at least a million lines a second and no more than ten times the
    // floor's time.
    row.verdict = rate >= 1e6 && ratio <= 10 ? bench::Verdict::Pass : bench::Verdict::Miss;
    bench::Record(row);
}
// No manual time: the library times whole iterations, including the floor, while the row uses the
// two spans measured inside.
BENCHMARK(ChatIntakeInProcess)->Iterations(3)->Unit(benchmark::kMillisecond);

// Bytes in use in glibc's heap: uordblks counts allocated chunks and hblkhd the chunks obtained
// with mmap, which uordblks leaves out.
std::size_t HeapInUse() {
    const struct mallinfo2 info = mallinfo2();
    return info.uordblks + info.hblkhd;
}

// Memory and journal bytes per voter at 10,000, 100,000 and 1,000,000 voters, and the replay.
void CostPerVoter(benchmark::State& state) {
    const std::size_t voters = static_cast<std::size_t>(state.range(0));
    // Named with the process id; the same folder is reused by every iteration of this argument.
    const fs::path folder = fs::temp_directory_path() / ("ombrel-voter-cost-" + std::to_string(getpid()));
    double memoryPerVoter = 0, journalPerVoter = 0, replaySeconds = 0;
    for (auto _ : state) {
        fs::remove_all(folder);
        std::string error;
        {
            pollcompanion::PollStore store(folder);
            pollcompanion::PollEngine engine;
            pollcompanion::StoreOpenReport report;
            store.Open(engine, report, error);
            engine.SetSink([&store](const pollcompanion::Record& r, std::string& e) {
                return store.Append(r, e);
            });
            engine.Define(Definition(), 0);
            engine.Open(0);
            // The definition's records are flushed before the baseline, so they are not charged to
            // the voters.
            store.Flush(error);
            const std::uint64_t journalBefore = store.JournalBytes();
            // Free memory is handed back to the system before the baseline is read.
            malloc_trim(0);
            const std::size_t before = HeapInUse();
            for (std::size_t i = 0; i < voters; ++i) {
                // Ids u100000000 upward, all of the same length and all distinct.
                engine.Vote("u" + std::to_string(100000000 + i), static_cast<std::uint32_t>(1 + i % 4), 1);
                // Flushes after every 4096 votes: true at i = 4095, 8191 and so on.
                if ((i & 4095) == 4095) {
                    store.Flush(error);
                }
            }
            store.Flush(error);
            // Growth over voters: 9,000,000 bytes more for 100,000 voters gives 90 B a voter.
            memoryPerVoter = static_cast<double>(HeapInUse() - before) / static_cast<double>(voters);
            journalPerVoter = static_cast<double>(store.JournalBytes() - journalBefore) / static_cast<double>(voters);
        }
        // The replay is timed from building the store until Open has fed every record back into
        // the new engine.
        const auto start = Clock::now();
        pollcompanion::PollStore store(folder);
        pollcompanion::PollEngine engine;
        pollcompanion::StoreOpenReport report;
        store.Open(engine, report, error);
        replaySeconds = std::chrono::duration<double>(Clock::now() - start).count();
        if (engine.Voters() != voters) {
            state.SkipWithError("the replay lost voters");
        }
    }
    fs::remove_all(folder);
    char measured[128];
    std::snprintf(measured, sizeof measured, "%.0f B memory, %.0f B journal a voter; replay %.0f ms", memoryPerVoter,
                  journalPerVoter, replaySeconds * 1000);
    bench::ResultRow row;
    row.benchmark = "cost per voter, " + std::to_string(voters) + " voters";
    row.measured = measured;
    // The replay target applies only at a million voters or more.
    row.target = "<= 100 B memory, <= 64 B journal" + std::string(voters >= 1000000 ? ", replay < 1 s" : "");
    const bool pass = memoryPerVoter <= 100 && journalPerVoter <= 64 && (voters < 1000000 || replaySeconds < 1.0);
    row.verdict = pass ? bench::Verdict::Pass : bench::Verdict::Miss;
    bench::Record(row);
}
BENCHMARK(CostPerVoter)->Arg(10000)->Arg(100000)->Arg(1000000)->Iterations(1)->Unit(benchmark::kMillisecond);

} // namespace
