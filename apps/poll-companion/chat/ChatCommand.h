#pragma once
// What a chat message asks for: a vote (by number, label or unique label prefix), a withdrawal, a
// moderator's poll command, or nothing. What chat clients append to beat the duplicate-message
// rule (U+E0000, U+034F, trailing blanks) and the /me wrapper are taken off first.
#include "poll/LabelFold.h"

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace pollcompanion {

struct ChatCommand {
    // NoSuchOption: "!vote" with text that names no single option (a vote that counts for nothing,
    // and is told as refused).
    enum class Kind : std::uint8_t { None, Vote, NoSuchOption, PollOpen, PollClose, PollReset, PollNew };
    Kind kind = Kind::None;
    std::uint32_t option = 0;             // Vote: 1-based, 0 withdraws
    std::optional<double> seconds;        // PollOpen
    std::string question;                 // PollNew
    std::vector<std::string> options;     // PollNew
};

// The message text without the /me wrapper, the invisible suffixes and outer blanks.
std::string CleanChatText(std::string_view text);


// labels: the poll's options; bareNumbers: a message that is only a number votes; bareLabels: a
// message that is only an option's whole label votes. "!vote1" and "!vote #1" count as "!vote 1".
ChatCommand ParseChatCommand(std::string_view text, const std::vector<std::string>& labels, bool bareNumbers,
                             bool bareLabels = false);

} // namespace pollcompanion
