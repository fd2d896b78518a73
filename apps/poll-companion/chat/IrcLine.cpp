#include "chat/IrcLine.h"

#include <algorithm>

namespace pollcompanion {

const std::string* IrcMessage::FindTag(std::string_view key) const {
    for (const auto& tag : tags) {
        if (tag.first == key) {
            return &tag.second;
        }
    }
    return nullptr;
}

std::optional<std::string> IrcMessage::Tag(std::string_view key) const {
    if (const std::string* value = FindTag(key)) {
        return *value;
    }
    return std::nullopt;
}

std::string IrcMessage::Nick() const { return source.substr(0, source.find('!')); }

void UnescapeTagValueInto(std::string_view value, std::string& out) {
    // Most values hold no escape: taken whole, up to the first backslash.
    const std::size_t first = value.find('\\');
    out.assign(value.substr(0, first));
    if (first == std::string_view::npos) {
        return;
    }
    for (std::size_t i = first; i < value.size(); ++i) {
        if (value[i] != '\\') {
            out += value[i];
            continue;
        }
        if (++i == value.size()) {
            break;
        }
        switch (value[i]) {
        case ':':
            out += ';';
            break;
        case 's':
            out += ' ';
            break;
        case 'r':
            out += '\r';
            break;
        case 'n':
            out += '\n';
            break;
        default:
            out += value[i];
        }
    }
}

std::string UnescapeTagValue(std::string_view value) {
    std::string out;
    UnescapeTagValueInto(value, out);
    return out;
}

bool ParseIrcLine(std::string_view line, IrcMessage& message, std::string& reason) {
    // Emptied, but each string keeps its capacity for the next line.
    std::size_t tagCount = 0;
    std::size_t paramCount = 0;
    const auto finish = [&](bool parsed) {
        message.tags.resize(parsed ? tagCount : 0);
        message.params.resize(parsed ? paramCount : 0);
        if (!parsed) {
            message.source.clear();
            message.command.clear();
        }
        return parsed;
    };
    const auto addParam = [&](std::string_view text) {
        if (paramCount < message.params.size()) {
            message.params[paramCount].assign(text);
        } else {
            message.params.emplace_back(text);
        }
        ++paramCount;
    };
    message.source.clear();
    // Three scans of the whole line: find_first_of would look each byte up in the set.
    if (line.find('\0') != std::string_view::npos || line.find('\r') != std::string_view::npos ||
        line.find('\n') != std::string_view::npos) {
        reason = "the line holds a NUL, CR or LF";
        return finish(false);
    }
    std::size_t at = 0;
    if (!line.empty() && line[0] == '@') {
        const std::size_t end = line.find(' ');
        if (end == std::string_view::npos) {
            reason = "tags with no message after them";
            return finish(false);
        }
        if (end + 1 > kMaxTagBytes) {
            reason = "tags longer than " + std::to_string(kMaxTagBytes) + " bytes";
            return finish(false);
        }
        // One pass over the tags: where each ends, where its '=' is, whether its value has an escape.
        const std::string_view tags = line.substr(1, end - 1);
        for (std::size_t i = 0; i < tags.size(); ++i) {
            const std::size_t start = i;
            std::size_t equals = std::string_view::npos;
            bool escaped = false;
            for (; i < tags.size() && tags[i] != ';'; ++i) {
                if (tags[i] == '=' && equals == std::string_view::npos) {
                    equals = i;
                } else if (tags[i] == '\\') {
                    escaped = escaped || equals != std::string_view::npos;
                }
            }
            if (i == start) {
                continue;
            }
            const std::string_view key = tags.substr(start, std::min(equals, i) - start);
            if (key.empty() || key == "+") {
                reason = "a tag with no name";
                return finish(false);
            }
            if (tagCount == message.tags.size()) {
                message.tags.emplace_back();
            }
            auto& [name, value] = message.tags[tagCount++];
            name.assign(key);
            const std::string_view raw =
                equals == std::string_view::npos ? std::string_view() : tags.substr(equals + 1, i - equals - 1);
            if (escaped) {
                UnescapeTagValueInto(raw, value);
            } else {
                value.assign(raw);
            }
        }
        at = end + 1;
        while (at < line.size() && line[at] == ' ') {
            ++at;
        }
    }
    const std::string_view rest = line.substr(at);
    if (rest.size() + 2 > kMaxMessageBytes) {
        reason = "a message longer than " + std::to_string(kMaxMessageBytes) + " bytes";
        return finish(false);
    }
    std::size_t pos = 0;
    const auto word = [&]() {
        while (pos < rest.size() && rest[pos] == ' ') {
            ++pos;
        }
        const std::size_t start = pos;
        while (pos < rest.size() && rest[pos] != ' ') {
            ++pos;
        }
        return rest.substr(start, pos - start);
    };
    if (!rest.empty() && rest[0] == ':') {
        message.source.assign(word().substr(1));
        if (message.source.empty()) {
            reason = "an empty source";
            return finish(false);
        }
    }
    message.command.assign(word());
    if (message.command.empty()) {
        reason = "no command";
        return finish(false);
    }
    for (const char c : message.command) {
        const bool letter = (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z');
        const bool digit = c >= '0' && c <= '9';
        if (!letter && !digit) {
            reason = "a command that is neither a word nor a number";
            return finish(false);
        }
    }
    while (pos < rest.size()) {
        while (pos < rest.size() && rest[pos] == ' ') {
            ++pos;
        }
        if (pos == rest.size()) {
            break;
        }
        if (rest[pos] == ':') {
            addParam(rest.substr(pos + 1));
            break;
        }
        addParam(word());
    }
    return finish(true);
}

} // namespace pollcompanion
