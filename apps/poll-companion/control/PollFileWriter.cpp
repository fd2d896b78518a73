#include "control/PollFileWriter.h"

#include "engine/PollStore.h"
#include "platform/DurableFile.h"
#include "poll/Poll.h"

#include "poll/Utf8.h"

#include "nlohmann/json.hpp"

#include <cmath>
#include <set>

namespace pollcompanion {

// Keys stay in the order the streamer wrote them.
using Json = nlohmann::ordered_json;

std::optional<std::string> CheckEdit(const PollEdit& edit) {
    const auto trimmed = [](const std::string& text) {
        const auto start = text.find_first_not_of(" \t\r\n");
        return start == std::string::npos ? std::string() : text.substr(start, text.find_last_not_of(" \t\r\n") - start + 1);
    };
    if (trimmed(edit.title).empty()) {
        return std::string("the question is empty");
    }
    if (edit.title.size() > kMaxTextBytes) {
        return "the title is longer than " + std::to_string(kMaxTextBytes) + " bytes";
    }
    // Two options alike would split their votes, and chat could not tell them apart.
    std::set<std::string> seen;
    for (const auto& label : edit.labels) {
        if (!trimmed(label).empty() && !seen.insert(AsciiLower(trimmed(label))).second) {
            return "two options say \"" + trimmed(label) + "\"";
        }
    }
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
    if (edit.durationSeconds && !(*edit.durationSeconds >= 0 && *edit.durationSeconds <= kMaxDurationSeconds)) {
        return "the duration must be from 0 to " + std::to_string(static_cast<long>(kMaxDurationSeconds)) + " seconds";
    }
    if (edit.durationSeconds && *edit.durationSeconds > 0 && *edit.durationSeconds < kMinDurationSeconds) {
        return std::string(kShortDuration);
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
    if (ReadWholeFile(pollFile, text, error)) {
        root = Json::parse(text, nullptr, false);
        if (!root.is_object()) {
            error = pollFile.generic_u8string() + " is not a JSON object; it is left as it is";
            return false;
        }
    } else if (!error.empty()) {
        return false;
    }
    root["title"] = edit.title;
    Json options = Json::array();
    for (const auto& label : edit.labels) {
        options.push_back(Json{{"label", label}});
    }
    root["options"] = options;
    if (edit.durationSeconds) {
        // A whole number stays whole: 60, not 60.0.
        const double seconds = *edit.durationSeconds;
        if (std::floor(seconds) == seconds) {
            root["duration"] = static_cast<std::int64_t>(seconds);
        } else {
            root["duration"] = seconds;
        }
    }
    const bool hasChat = root.contains("chat") && root["chat"].is_object();
    if (edit.voters && (hasChat || !edit.voters->empty())) { // "everyone" needs no chat section of its own
        if (!hasChat) {
            root["chat"] = Json::object();
        }
        root["chat"]["voters"] = edit.voters->empty() ? Json("everyone") : Json(*edit.voters);
    }
    std::string written;
    try {
        written = root.dump(2) + "\n";
    } catch (const Json::exception&) {
        error = "the title or a label is not valid UTF-8";
        return false;
    }
    return platform::ReplaceFileAtomically(pollFile, written, error);
}

namespace {

// The poll file as a JSON object, to change some keys of; false with the reason when there is
// none or it is not an object (then it is left as it is).
bool ReadPollObject(const std::filesystem::path& pollFile, Json& root, std::string& error) {
    std::string text;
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
    const Json style = Json::parse(styleJson, nullptr, false);
    if (!style.is_object()) {
        error = "the style is not a JSON object";
        return false;
    }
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
    if (!ReadWholeFile(pollFile, text, error)) {
        return "{}";
    }
    const Json root = Json::parse(text, nullptr, false);
    if (!root.is_object() || !root.contains("style") || !root["style"].is_object()) {
        return "{}";
    }
    return root["style"].dump(-1, ' ', false, Json::error_handler_t::replace);
}

} // namespace pollcompanion
