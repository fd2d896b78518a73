#include "chat/ChatCommand.h"

#include "poll/Utf8.h"

#include <cstdlib>

namespace pollcompanion {

namespace {

bool EndsWith(const std::string& text, std::string_view tail) {
    return text.size() >= tail.size() && text.compare(text.size() - tail.size(), tail.size(), tail) == 0;
}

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

// The base letter of a Latin letter with a diacritic (U+00C0 to U+017F), else the code point.
char32_t BaseLetter(char32_t c) {
    static const char kLatin1[] = "AAAAAAACEEEEIIIIDNOOOOOxOUUUUYTsaaaaaaaceeeeiiiidnooooo/ouuuuyty";
    if (c >= 0xC0 && c <= 0xFF) {
        const char base = kLatin1[c - 0xC0];
        return base == 'x' || base == '/' ? c : static_cast<char32_t>(base);
    }
    static const char kExtendedA[] =
        "AaAaAaCcCcCcCcDdDdEeEeEeEeEeGgGgGgGgHhHhIiIiIiIiIiJjJjKkkLlLlLlLlLlNnNnNnnNnOoOoOoOoRrRrRrSsSsSsSsTtTtTtUuUuUuUuUuUuWwYyYZzZzZzs";
    if (c >= 0x100 && c <= 0x17F) {
        return static_cast<char32_t>(kExtendedA[c - 0x100]);
    }
    return c;
}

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
        text = text.substr(8);
        if (!text.empty() && text.back() == '\x01') {
            text.pop_back();
        }
    }
    const std::string_view tagSpace = "\xF3\xA0\x80\x80"; // U+E0000
    const std::string_view graphemeJoiner = "\xCD\x8F";    // U+034F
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

std::string FoldForMatching(std::string_view text) {
    std::string folded;
    for (char32_t c : DecodeUtf8(std::string(text))) {
        c = BaseLetter(c);
        if (c >= 'A' && c <= 'Z') {
            c = c - 'A' + 'a';
        }
        folded += EncodeUtf8(c);
    }
    return folded;
}

ChatCommand ParseChatCommand(std::string_view raw, const std::vector<std::string>& labels, bool bareNumbers) {
    ChatCommand command;
    const std::string text = CleanChatText(raw);
    const std::string folded = FoldForMatching(text);
    if (bareNumbers) {
        if (const auto number = Number(text); number && *number <= labels.size()) {
            command.kind = ChatCommand::Kind::Vote;
            command.option = *number;
            return command;
        }
    }
    if (folded.rfind("!vote", 0) == 0 && (folded.size() == 5 || folded[5] == ' ')) {
        const std::string argument = Trim(std::string_view(folded).substr(5));
        if (argument.empty()) {
            return command;
        }
        if (const auto number = Number(argument)) {
            if (*number <= labels.size()) {
                command.kind = ChatCommand::Kind::Vote;
                command.option = *number;
            }
            return command;
        }
        // A label, or a prefix only one label starts with; a whole label wins over prefixes.
        std::uint32_t found = 0;
        int matches = 0;
        for (std::size_t i = 0; i < labels.size(); ++i) {
            const std::string label = FoldForMatching(Trim(labels[i]));
            if (label == argument) {
                command.kind = ChatCommand::Kind::Vote;
                command.option = static_cast<std::uint32_t>(i + 1);
                return command;
            }
            if (label.rfind(argument, 0) == 0) {
                found = static_cast<std::uint32_t>(i + 1);
                ++matches;
            }
        }
        if (matches == 1) {
            command.kind = ChatCommand::Kind::Vote;
            command.option = found;
        }
        return command;
    }
    if (folded.rfind("!poll ", 0) == 0) {
        const std::string rest = Trim(std::string_view(text).substr(6));
        const std::string verb = FoldForMatching(rest.substr(0, rest.find(' ')));
        const std::string argument = rest.find(' ') == std::string::npos ? "" : Trim(rest.substr(rest.find(' ') + 1));
        if (verb == "open") {
            if (!argument.empty()) {
                char* end = nullptr;
                const double seconds = std::strtod(argument.c_str(), &end);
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
