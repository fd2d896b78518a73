#pragma once
// Rewrites the counting part of a poll file (title, options, duration, who votes, the channel)
// atomically, keeping every other key as it was (an option whose label stays, as chat tells labels
// apart, keeps its own keys: starting votes, notes): the file stays the poll's definition, whoever changes it (the control
// page, a moderator in chat).
#include <filesystem>
#include "companion/ChannelName.h"

#include <optional>
#include <string>
#include <vector>

namespace pollcompanion {

struct PollEdit {
    std::string title;
    std::vector<std::string> labels;
    std::optional<double> durationSeconds; // unchanged when empty
    // Who may vote from chat (the file's chat.voters): empty list is everyone; unchanged when unset.
    std::optional<std::vector<std::string>> voters;
    // The Twitch channel to read votes from (chat.channel), "#name"; empty takes chat off;
    // unchanged when unset.
    std::optional<std::string> channel;
};

using framechannel::NormalizeChannel;

// Checks an edit against the poll file's limits; the reason when it does not fit.
std::optional<std::string> CheckEdit(const PollEdit& edit);

// Takes the simulated viewers out of the poll file ("simulate"), keeping the rest as it is.
bool WriteSimulationOff(const std::filesystem::path& pollFile, std::string& error);

// Replaces the poll file's "style" with styleJson (an object, already checked), keeping every
// other key as it was.
bool WriteStyle(const std::filesystem::path& pollFile, const std::string& styleJson, std::string& error);
// The poll file's "style" as JSON text; "{}" when it has none or cannot be read.
std::string ReadStyleText(const std::filesystem::path& pollFile);

// False with the reason when the file cannot be read as JSON or cannot be written.
bool WritePollEdit(const std::filesystem::path& pollFile, const PollEdit& edit, std::string& error);

} // namespace pollcompanion
