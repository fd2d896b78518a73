#pragma once
// Reads a poll file: JSON checked for types and ranges, every error with its place.
#include "poll/Poll.h"

#include <cstddef>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

namespace pollcompanion {

struct PollError {
    std::string file;
    std::size_t line = 0;   // 0 when the error has no place in the text (file unreadable)
    std::size_t column = 0;
    std::string reason;

    // "file:line:column: reason", or "file: reason" without a place.
    std::string Text() const;
};

struct PollLoadResult {
    std::optional<Poll> poll;
    PollError error;                 // meaningful when poll is empty
    std::vector<PollError> warnings; // unknown keys, labels chat cannot tell apart: told, but the poll is still read
};

// Poll files larger than this are refused unread.
constexpr std::uintmax_t kMaxPollFileBytes = 1024 * 1024;

// Parses poll text; fileName only labels errors.
PollLoadResult ParsePoll(const std::string& text, const std::string& fileName);

// Reads a "style" object (JSON text) as the poll file's; the reason naming the key when it is not
// one. Unknown keys are errors here (unlike in a file, which may come from a newer companion).
std::optional<std::string> ParseStyle(const std::string& text, Style& out);

// Reads and parses a poll file. A relative "font" stays as written; see ResolveFontPath.
PollLoadResult LoadPollFile(const std::filesystem::path& path);

// A relative font path in a poll file is taken relative to the poll file's folder.
std::filesystem::path ResolveFontPath(const std::filesystem::path& pollFile, const std::string& font);

// Which part of a poll file a revision follows. The question (title, options, duration, who votes,
// the channel) and the look (style) are saved apart, so each has its own: a look saved in one tab
// never makes a question save stale, nor the reverse. Any other change (a hand edit of the size,
// say) moves both.
enum class PollPart { Whole, Question, Look };

// A short text that changes whenever the part of the poll file does (a hash); empty when the file
// cannot be read. Writers name it, so a stale page cannot overwrite a newer question or look. A
// file that is not JSON is hashed whole, for every part.
std::string PollFileRevision(const std::filesystem::path& pollFile, PollPart part = PollPart::Whole);

} // namespace pollcompanion
