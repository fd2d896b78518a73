/*
 * Turns the text of a chat message into a ChatCommand. CleanChatText strips the /me wrapper,
 * invisible trailing characters and blanks. ParseChatCommand then tries, in order, a bare number,
 * a quick exit for plain ASCII chat, "!vote" with a number or label, a bare whole label, and the
 * "!poll" verbs, returning Kind::None when nothing matches. Labels are compared through
 * FoldForMatching; the local helpers only trim, split and read short numbers.
 */
#include "chat/ChatCommand.h"

#include "poll/Utf8.h"

#include <algorithm>
#include <cstdlib>

namespace pollcompanion {

namespace {

bool EndsWith(const std::string& text, std::string_view tail) {
    return text.size() >= tail.size() && text.compare(text.size() - tail.size(), tail.size(), tail) == 0;
}

// Removes only spaces and tabs from both ends; an all-blank input gives an empty string.
std::string Trim(std::string_view text) {
    std::size_t start = 0;
    std::size_t end = text.size();
    while (start < end && (text[start] == ' ' || text[start] == '\t')) {
        ++start;
    }
    while (end > start && (text[end - 1] == ' ' || text[end - 1] == '\t')) {
        --end;
    }
    return std::string(text.substr(start, end - start));
}

// Accepts one to three ASCII digits and nothing else, so the result lies in 0..999 and strtoul
// cannot overflow; "007" reads as 7, while "+1", "1.0" and "1000" give nothing.
std::optional<std::uint32_t> Number(const std::string& text) {
    if (text.empty() || text.size() > 3) {
        return std::nullopt;
    }
    for (const char c : text) {
        if (c < '0' || c > '9') {
            return std::nullopt;
        }
    }
    return static_cast<std::uint32_t>(std::strtoul(text.c_str(), nullptr, 10));
}

// Splits at every separator and trims each piece, keeping empty ones: "a||b" gives three parts
// with the middle one empty, and text without a separator gives a single part.
std::vector<std::string> Split(const std::string& text, char separator) {
    std::vector<std::string> parts;
    std::size_t start = 0;
    while (true) {
        const std::size_t end = text.find(separator, start);
        parts.push_back(Trim(std::string_view(text).substr(start, end == std::string::npos ? std::string::npos : end - start)));
        if (end == std::string::npos) {
            return parts;
        }
        start = end + 1;
    }
}

} // namespace

std::string CleanChatText(std::string_view raw) {
    std::string text(raw);
    // "/me" arrives as CTCP ACTION: \x01ACTION text\x01.
    if (text.rfind("\x01" "ACTION ", 0) == 0) {
        // The prefix is eight bytes (\x01, ACTION and the space); the closing \x01 goes only if it
        // is there.
        text = text.substr(8);
        if (!text.empty() && text.back() == '\x01') {
            text.pop_back();
        }
    }
    const std::string_view tagSpace = "\xF3\xA0\x80\x80"; // U+E0000
    const std::string_view graphemeJoiner = "\xCD\x8F";    // U+034F
    // Repeats until a pass removes nothing, because taking off one suffix can bare blanks or
    // another suffix: "hi", a space, U+034F and a space end as "hi".
    for (bool stripped = true; stripped;) {
        stripped = false;
        while (!text.empty() && (text.back() == ' ' || text.back() == '\t')) {
            text.pop_back();
            stripped = true;
        }
        for (const auto tail : {tagSpace, graphemeJoiner}) {
            if (EndsWith(text, tail)) {
                text.erase(text.size() - tail.size());
                stripped = true;
            }
        }
    }
    return Trim(text);
}

ChatCommand ParseChatCommand(std::string_view raw, const std::vector<std::string>& labels, bool bareNumbers,
                             bool bareLabels) {
    ChatCommand command;
    const std::string text = CleanChatText(raw);
    // With bareNumbers, a message that is only a number from 0 to labels.size() is a vote; 0
    // passes the check too.
    if (bareNumbers) {
        if (const auto number = Number(text); number && *number <= labels.size()) {
            command.kind = ChatCommand::Kind::Vote;
            command.option = *number;
            return command;
        }
    }
    // Ordinary chat in ASCII that starts with no "!" can be nothing else: no fold needed.
    if (!bareLabels && (text.empty() || (text[0] != '!' && std::all_of(text.begin(), text.end(), [](char c) {
                                            return static_cast<unsigned char>(c) < 0x80;
                                        })))) {
        return command;
    }
    const std::string folded = FoldForMatching(text);
    // "!vote 2", and as viewers also type it, "!vote2" and "!vote #2".
    const bool glued = folded.size() > 5 && folded.rfind("!vote", 0) == 0 &&
                       ((folded[5] >= '0' && folded[5] <= '9') || folded[5] == '#');
    if (folded.rfind("!vote", 0) == 0 && (folded.size() == 5 || folded[5] == ' ' || glued)) {
        std::string argument = Trim(std::string_view(folded).substr(5));
        // A '#' before digits is dropped, so "#2" becomes "2"; a lone "#" stays and is tried as a
        // label.
        if (argument.size() > 1 && argument[0] == '#' && Number(argument.substr(1))) {
            argument.erase(0, 1);
        }
        if (argument.empty()) {
            return command;
        }
        // A number that is an option's number; any other is tried as a label ("100", "200").
        if (const auto number = Number(argument); number && *number <= labels.size()) {
            command.kind = ChatCommand::Kind::Vote;
            command.option = *number;
            return command;
        }
        // A label, or a prefix only one label starts with; a whole label wins over prefixes.
        // Labels are compared with accents and marks off; where that makes two labels alike
        // (Hindi's vowel signs are marks), the one the viewer typed with its marks wins.
        const std::string strictText = FoldForMatching(text, false);
        // The argument folded with false, taken after the five bytes of "!vote"; a whole match
        // whose label folds the same way also goes into strictWhole.
        const std::string strict =
            strictText.size() >= 5 ? Trim(std::string_view(strictText).substr(5)) : std::string();
        std::vector<std::uint32_t> whole;
        std::vector<std::uint32_t> strictWhole;
        std::vector<std::uint32_t> prefixed;
        for (std::size_t i = 0; i < labels.size(); ++i) {
            const std::string label = FoldForMatching(labels[i]);
            const auto number = static_cast<std::uint32_t>(i + 1);
            if (label == argument) {
                whole.push_back(number);
                if (FoldForMatching(labels[i], false) == strict) {
                    strictWhole.push_back(number);
                }
            } else if (label.rfind(argument, 0) == 0) {
                prefixed.push_back(number);
            }
        }
        // Order of choice: exactly one whole match; else exactly one strict whole match; else,
        // only when no label matched whole, exactly one prefix. With labels pizza and pasta,
        // "!vote piz" picks 1 and "!vote p" matches two prefixes and is NoSuchOption.
        const auto* chosen = whole.size() == 1 ? &whole : strictWhole.size() == 1 ? &strictWhole
                             : whole.empty() && prefixed.size() == 1 ? &prefixed : nullptr;
        if (chosen != nullptr) {
            command.kind = ChatCommand::Kind::Vote;
            command.option = chosen->front();
        } else {
            command.kind = ChatCommand::Kind::NoSuchOption;
        }
        return command;
    }
    // Reached only with bareLabels on and text not starting with '!'; a label matching two options
    // counts as no vote.
    if (bareLabels && !folded.empty() && folded[0] != '!') {
        // Only a whole label: chat names options in passing ("pizza is great") and that is no vote.
        std::vector<std::uint32_t> whole;
        for (std::size_t i = 0; i < labels.size(); ++i) {
            if (FoldForMatching(labels[i]) == folded) {
                whole.push_back(static_cast<std::uint32_t>(i + 1));
            }
        }
        if (whole.size() == 1) {
            command.kind = ChatCommand::Kind::Vote;
            command.option = whole.front();
        }
        return command;
    }
    // The verb is folded, but question, options and seconds come from the unfolded text, so a new
    // poll keeps the moderator's spelling.
    if (folded.rfind("!poll ", 0) == 0) {
        const std::string rest = Trim(std::string_view(text).substr(6));
        const std::string verb = FoldForMatching(rest.substr(0, rest.find(' ')));
        const std::string argument = rest.find(' ') == std::string::npos ? "" : Trim(rest.substr(rest.find(' ') + 1));
        if (verb == "open") {
            if (!argument.empty()) {
                char* end = nullptr;
                const double seconds = std::strtod(argument.c_str(), &end);
                // The whole argument must be a number from 0 to 604800 seconds (seven days); NaN
                // fails the range test, and any invalid argument leaves the command None instead
                // of opening without a duration.
                if (end == argument.c_str() || *end != '\0' || !(seconds >= 0 && seconds <= 7 * 24 * 3600.0)) {
                    return command;
                }
                command.seconds = seconds;
            }
            command.kind = ChatCommand::Kind::PollOpen;
        } else if (verb == "close" && argument.empty()) {
            command.kind = ChatCommand::Kind::PollClose;
        } else if (verb == "reset" && argument.empty()) {
            command.kind = ChatCommand::Kind::PollReset;
        } else if (verb == "new") {
            // Example: "Lunch? | pizza | pasta" gives a question and two options; fewer than two
            // options or any empty part leaves the command None.
            auto parts = Split(argument, '|');
            if (parts.size() < 3 || parts[0].empty()) {
                return command;
            }
            command.question = parts[0];
            for (std::size_t i = 1; i < parts.size(); ++i) {
                if (parts[i].empty()) {
                    return command;
                }
                command.options.push_back(parts[i]);
            }
            command.kind = ChatCommand::Kind::PollNew;
        }
    }
    return command;
}

} // namespace pollcompanion
