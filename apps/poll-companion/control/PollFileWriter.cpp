/*
 * Checks and writes the edits that the control page or chat makes to the poll file. Each write
 * reads the whole JSON object, changes some keys and replaces the file atomically. WritePollEdit
 * runs CheckEdit first, then rewrites the title, options, duration, voters and channel.
 * WriteSimulationOff and WriteStyle each change one key after reading the file through
 * ReadPollObject, and ReadStyleText reads the style back. Ordered JSON keeps the file's key order,
 * and keys this code does not know survive every rewrite.
 */
#include "control/PollFileWriter.h"

#include "engine/PollStore.h"
#include "platform/DurableFile.h"
#include "poll/LabelFold.h"
#include "poll/Poll.h"

#include "poll/Utf8.h"

#include "nlohmann/json.hpp"

#include <cmath>

namespace pollcompanion {

// Keys stay in the order the streamer wrote them.
using Json = nlohmann::ordered_json;

std::optional<std::string> CheckEdit(const PollEdit& edit) {
    // Trims spaces, tabs, CR and LF from both ends, so text made only of those characters becomes
    // empty.
    const auto trimmed = [](const std::string& text) {
        const auto start = text.find_first_not_of(" \t\r\n");
        return start == std::string::npos ? std::string() : text.substr(start, text.find_last_not_of(" \t\r\n") - start + 1);
    };
    if (trimmed(edit.title).empty()) {
        return std::string("the question is empty");
    }
    // The byte limit applies to the untrimmed title, so surrounding whitespace counts toward it.
    if (edit.title.size() > kMaxTextBytes) {
        return "the title is longer than " + std::to_string(kMaxTextBytes) + " bytes";
    }
    // Chat's "!poll new" hands raw line bytes over; the file must stay JSON any reader takes.
    if (!IsValidUtf8(edit.title)) {
        return std::string("the question is not valid UTF-8");
    }
    for (std::size_t i = 0; i < edit.labels.size(); ++i) {
        if (!IsValidUtf8(edit.labels[i])) {
            return "option " + std::to_string(i + 1) + "'s label is not valid UTF-8";
        }
    }
    // Two options alike would split their votes, and chat could not tell them apart.
    if (const auto same = SameLabels(edit.labels)) {
        return "two options say \"" + trimmed(edit.labels[same->first]) + "\" (" + std::to_string(same->first + 1) +
               ") and \"" + trimmed(edit.labels[same->second]) + "\" (" + std::to_string(same->second + 1) +
               "), the same to chat: a vote by that name could go to neither";
    }
    // This runs after the per-label checks, so a bad label is reported before an out-of-range
    // count. An empty list passes those loops untouched and is caught here.
    if (edit.labels.empty() || edit.labels.size() > kMaxPollOptions) {
        return "a poll needs from 1 to " + std::to_string(kMaxPollOptions) + " options";
    }
    for (const auto& label : edit.labels) {
        if (trimmed(label).empty()) {
            return std::string("an option needs a label");
        }
        if (label.size() > kMaxTextBytes) {
            return "an option's label is longer than " + std::to_string(kMaxTextBytes) + " bytes";
        }
    }
    // The negated range test also refuses NaN, because every comparison with NaN is false.
    if (edit.durationSeconds && !(*edit.durationSeconds >= 0 && *edit.durationSeconds <= kMaxDurationSeconds)) {
        return "the duration must be from 0 to " + std::to_string(static_cast<long>(kMaxDurationSeconds)) + " seconds";
    }
    // Zero passes this test; only positive values below the minimum are refused.
    if (edit.durationSeconds && *edit.durationSeconds > 0 && *edit.durationSeconds < kMinDurationSeconds) {
        return std::string(kShortDuration);
    }
    // The channel must already be in normalized form. An empty string passes because it means
    // taking chat off.
    if (edit.channel && !edit.channel->empty() && NormalizeChannel(*edit.channel) != *edit.channel) {
        return "the channel must be a Twitch login like \"#name\" (letters, digits, _)";
    }
    return std::nullopt;
}

bool WritePollEdit(const std::filesystem::path& pollFile, const PollEdit& edit, std::string& error) {
    if (const auto problem = CheckEdit(edit)) {
        error = *problem;
        return false;
    }
    std::string text;
    Json root = Json::object();
    // A read that fails without setting error starts from an empty object. A failure that sets
    // error stops the write.
    if (ReadWholeFile(pollFile, text, error)) {
        // Parsing without exceptions gives a discarded value for bad JSON, which is not an object,
        // so an unparsable file is refused and not touched.
        root = Json::parse(text, nullptr, false);
        if (!root.is_object()) {
            error = pollFile.generic_u8string() + " is not a JSON object; it is left as it is";
            return false;
        }
    } else if (!error.empty()) {
        return false;
    }
    root["title"] = edit.title;
    // An option whose label stays (as chat tells labels apart) keeps what the streamer put on it.
    std::vector<Json> kept;
    std::vector<std::string> keptKeys;
    std::vector<bool> taken;
    // Only old options that are objects with a string label can be carried over; any other entries
    // are dropped from the new list.
    if (root.contains("options") && root["options"].is_array()) {
        for (const auto& option : root["options"]) {
            if (option.is_object() && option.contains("label") && option["label"].is_string()) {
                kept.push_back(option);
                keptKeys.push_back(LabelKey(option["label"].get<std::string>()));
                taken.push_back(false);
            }
        }
    }
    Json options = Json::array();
    for (const auto& label : edit.labels) {
        Json option = Json{{"label", label}};
        const std::string key = LabelKey(label);
        // Each new label takes the first unused old option with the same LabelKey. For old
        // ["A","B"] and new ["B","C"], "B" takes the old B object with all its keys, "C" starts as
        // a bare label, and the old A is dropped. The label text itself is still set to the new
        // spelling.
        for (std::size_t i = 0; i < kept.size(); ++i) {
            if (!taken[i] && keptKeys[i] == key) {
                option = kept[i];
                option["label"] = label;
                taken[i] = true; // one old option for one new
                break;
            }
        }
        options.push_back(option);
    }
    root["options"] = options;
    if (edit.durationSeconds) {
        // A whole number stays whole: 60, not 60.0.
        const double seconds = *edit.durationSeconds;
        // For example, 60.0 is stored as the integer 60, while 90.5 stays 90.5.
        if (std::floor(seconds) == seconds) {
            root["duration"] = static_cast<std::int64_t>(seconds);
        } else {
            root["duration"] = seconds;
        }
    }
    const bool hasChat = root.contains("chat") && root["chat"].is_object();
    // Setting everyone on a file with no chat section changes nothing, so no section is created
    // just for that. A named list creates the section when it is missing.
    if (edit.voters && (hasChat || !edit.voters->empty())) { // "everyone" needs no chat section of its own
        if (!hasChat) {
            root["chat"] = Json::object();
        }
        root["chat"]["voters"] = edit.voters->empty() ? Json("everyone") : Json(*edit.voters);
    }
    if (edit.channel) {
        // This is tested again because the voters step above may have just created the chat
        // section.
        const bool chat = root.contains("chat") && root["chat"].is_object();
        if (!edit.channel->empty()) {
            if (!chat) {
                root["chat"] = Json::object();
            }
            root["chat"]["channel"] = *edit.channel;
        } else if (chat) {
            root["chat"].erase("channel");
            // A chat section left with nothing would still ask for a connection.
            if (root["chat"].empty()) {
                root.erase("chat");
            }
        }
    }
    std::string written;
    try {
        written = root.dump(2) + "\n";
    } catch (const Json::exception& e) {
        // The edit was checked above; what is left is a key already in the file.
        error = std::string("the poll could not be written as JSON: ") + e.what();
        return false;
    }
    return platform::ReplaceFileAtomically(pollFile, written, error);
}

namespace {

// The poll file as a JSON object, to change some keys of; false with the reason when there is
// none or it is not an object (then it is left as it is).
bool ReadPollObject(const std::filesystem::path& pollFile, Json& root, std::string& error) {
    std::string text;
    // Unlike WritePollEdit, a missing file is an error here, since there is no object whose keys
    // could be changed.
    if (!ReadWholeFile(pollFile, text, error)) {
        if (error.empty()) {
            error = "there is no poll file";
        }
        return false;
    }
    root = Json::parse(text, nullptr, false);
    if (!root.is_object()) {
        error = pollFile.generic_u8string() + " is not a JSON object; it is left as it is";
        return false;
    }
    return true;
}

} // namespace

bool WriteSimulationOff(const std::filesystem::path& pollFile, std::string& error) {
    Json root;
    if (!ReadPollObject(pollFile, root, error)) {
        return false;
    }
    // With nothing to take out, this returns true without rewriting, so the file's bytes stay as
    // they were.
    if (!root.contains("simulate")) {
        return true;
    }
    root.erase("simulate");
    return platform::ReplaceFileAtomically(pollFile, root.dump(2) + "\n", error);
}

bool WriteStyle(const std::filesystem::path& pollFile, const std::string& styleJson, std::string& error) {
    Json root;
    if (!ReadPollObject(pollFile, root, error)) {
        return false;
    }
    // This still refuses anything that is not a JSON object, including text that fails to parse.
    const Json style = Json::parse(styleJson, nullptr, false);
    if (!style.is_object()) {
        error = "the style is not a JSON object";
        return false;
    }
    // The old style is replaced whole, not merged: its keys that styleJson lacks are gone.
    root["style"] = style;
    std::string written;
    try {
        written = root.dump(2) + "\n";
    } catch (const Json::exception&) {
        error = "the style is not valid UTF-8";
        return false;
    }
    return platform::ReplaceFileAtomically(pollFile, written, error);
}

std::string ReadStyleText(const std::filesystem::path& pollFile) {
    std::string text;
    std::string error;
    // Every failure gives "{}", so a caller cannot tell a missing file from one without a style.
    if (!ReadWholeFile(pollFile, text, error)) {
        return "{}";
    }
    const Json root = Json::parse(text, nullptr, false);
    if (!root.is_object() || !root.contains("style") || !root["style"].is_object()) {
        return "{}";
    }
    // Compact output with the replace handler turns invalid UTF-8 into U+FFFD instead of throwing.
    return root["style"].dump(-1, ' ', false, Json::error_handler_t::replace);
}

} // namespace pollcompanion
