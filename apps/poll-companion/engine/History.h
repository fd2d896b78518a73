#pragma once
// Final results of every poll that ended, newest last, one JSON object a line in a file beside the
// store ("<poll>.history.jsonl"), so people and tools read it as it is.
#include "engine/PollEngine.h"

#include <filesystem>
#include <string>
#include <vector>

namespace pollcompanion {

class History {
public:
    explicit History(std::filesystem::path file) : file_(std::move(file)) {}

    // Appends results and puts them on the disk. A round already last in the file (the same
    // round opened at the same time, kept before a crash) is not written twice.
    bool Append(const PollResults& results, std::string& error);

    // Every entry, oldest first; lines that cannot be read are skipped.
    std::vector<std::string> Lines() const;

    const std::filesystem::path& File() const { return file_; }

private:
    std::filesystem::path file_;
};

std::string HistoryLine(const PollResults& results);

// "2026-12-12T15:04:05.123Z"
std::string IsoTime(std::int64_t epochMs);

} // namespace pollcompanion
