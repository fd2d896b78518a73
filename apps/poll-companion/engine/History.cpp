/*
 * Formats ended poll rounds as one JSON line each and keeps them in an append-only history file.
 * Append reads the whole file first and skips a round that is already its last readable line.
 * Otherwise it appends the new line and syncs it to the disk. Lines rereads the file on every call
 * and drops each line that is not valid JSON.
 */
#include "engine/History.h"

#include "engine/PollStore.h"
#include "platform/DurableFile.h"

#include "nlohmann/json.hpp"

#include <ctime>
#include <sstream>

namespace pollcompanion {

using Json = nlohmann::json;

std::string IsoTime(std::int64_t epochMs) {
    const std::time_t seconds = static_cast<std::time_t>(epochMs / 1000);
    std::tm utc{};
#ifdef _WIN32
    gmtime_s(&utc, &seconds);
#else
    gmtime_r(&seconds, &utc);
#endif
    char text[40];
    // strftime returns the number of characters it wrote, so the string takes exactly those.
    const std::size_t n = std::strftime(text, sizeof text, "%Y-%m-%dT%H:%M:%S", &utc);
    char millis[8];
    // The remainder is padded to three digits, so 5 ms past a second becomes ".005Z".
    std::snprintf(millis, sizeof millis, ".%03dZ", static_cast<int>(epochMs % 1000));
    return std::string(text, n) + millis;
}

std::string HistoryLine(const PollResults& r) {
    Json options = Json::array();
    for (std::size_t i = 0; i < r.labels.size(); ++i) {
        // When votes is shorter than labels, a label without a count is written with 0 votes.
        options.push_back(Json{{"label", r.labels[i]}, {"votes", i < r.votes.size() ? r.votes[i] : 0}});
    }
    std::uint64_t total = 0;
    // The total sums every entry of votes, including any beyond the last label.
    for (const auto v : r.votes) {
        total += v;
    }
    Json line{{"round", r.round},
                    {"title", r.title},
                    {"options", options},
                    {"total", total},
                    {"voters", r.voters},
                    {"winners", r.winners},
                    {"how", r.how},
                    {"start", IsoTime(r.openedAtMs)},
                    {"end", IsoTime(r.endedAtMs)},
                    {"startMs", r.openedAtMs},
                    {"endMs", r.endedAtMs}};
    if (r.simulated) {
        line["simulated"] = true; // told apart from the rounds of a real audience
    }
    // The replace handler turns invalid UTF-8 in a title or label into U+FFFD instead of throwing.
    return line.dump(-1, ' ', false, Json::error_handler_t::replace) + "\n";
}

namespace {

// The readable lines of a history file's bytes.
std::vector<std::string> LinesOf(const std::string& bytes) {
    std::vector<std::string> lines;
    std::istringstream in(bytes);
    std::string line;
    while (std::getline(in, line)) {
        // A torn or damaged line is skipped, not reported.
        if (Json::accept(line)) {
            lines.push_back(line);
        }
    }
    return lines;
}

} // namespace

std::vector<std::string> History::Lines() const {
    std::string bytes;
    std::string error;
    return ReadWholeFile(file_, bytes, error) ? LinesOf(bytes) : std::vector<std::string>();
}

bool History::Append(const PollResults& results, std::string& error) {
    std::string bytes;
    // A failed read is ignored and treated as an empty file, so the append still goes ahead.
    ReadWholeFile(file_, bytes, error);
    error.clear();
    const auto lines = LinesOf(bytes);
    if (!lines.empty()) {
        const Json last = Json::parse(lines.back(), nullptr, false);
        // Only the last readable line is compared, by round and start time; a match earlier in the
        // file does not stop the write.
        if (last.is_object() && last.value("round", std::uint64_t{0}) == results.round &&
            last.value("startMs", std::int64_t{0}) == results.openedAtMs) {
            return true;
        }
    }
    platform::AppendFile file;
    // A line torn by a crash must not swallow the next one.
    const std::string prefix = !bytes.empty() && bytes.back() != '\n' ? "\n" : "";
    return file.Open(file_, error) && file.Append(prefix + HistoryLine(results), error) && file.Sync(error);
}

} // namespace pollcompanion
