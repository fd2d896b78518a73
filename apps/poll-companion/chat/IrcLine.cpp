#include "chat/IrcLine.h"

namespace pollcompanion {

std::optional<std::string> IrcMessage::Tag(std::string_view key) const {
    for (const auto& tag : tags) {
        if (tag.first == key) {
            return tag.second;
        }
    }
    return std::nullopt;
}

std::string IrcMessage::Nick() const { return source.substr(0, source.find('!')); }

std::string UnescapeTagValue(std::string_view value) {
    std::string out;
    out.reserve(value.size());
    for (std::size_t i = 0; i < value.size(); ++i) {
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
    return out;
}

bool ParseIrcLine(std::string_view line, IrcMessage& message, std::string& reason) {
    message = IrcMessage{};
    if (line.find('\0') != std::string_view::npos || line.find('\r') != std::string_view::npos ||
        line.find('\n') != std::string_view::npos) {
        reason = "the line holds a NUL, CR or LF";
        return false;
    }
    std::size_t at = 0;
    if (!line.empty() && line[0] == '@') {
        const std::size_t end = line.find(' ');
        if (end == std::string_view::npos) {
            reason = "tags with no message after them";
            return false;
        }
        if (end + 1 > kMaxTagBytes) {
            reason = "tags longer than " + std::to_string(kMaxTagBytes) + " bytes";
            return false;
        }
        std::string_view tags = line.substr(1, end - 1);
        while (!tags.empty()) {
            const std::size_t semicolon = tags.find(';');
            const std::string_view tag = tags.substr(0, semicolon);
            tags = semicolon == std::string_view::npos ? std::string_view() : tags.substr(semicolon + 1);
            if (tag.empty()) {
                continue;
            }
            const std::size_t equals = tag.find('=');
            std::string key(tag.substr(0, equals));
            if (key.empty() || key == "+") {
                reason = "a tag with no name";
                return false;
            }
            message.tags.emplace_back(std::move(key), equals == std::string_view::npos
                                                          ? std::string()
                                                          : UnescapeTagValue(tag.substr(equals + 1)));
        }
        at = end + 1;
        while (at < line.size() && line[at] == ' ') {
            ++at;
        }
    }
    const std::string_view rest = line.substr(at);
    if (rest.size() + 2 > kMaxMessageBytes) {
        reason = "a message longer than " + std::to_string(kMaxMessageBytes) + " bytes";
        return false;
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
        message.source = std::string(word().substr(1));
        if (message.source.empty()) {
            reason = "an empty source";
            return false;
        }
    }
    message.command = std::string(word());
    if (message.command.empty()) {
        reason = "no command";
        return false;
    }
    for (const char c : message.command) {
        const bool letter = (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z');
        const bool digit = c >= '0' && c <= '9';
        if (!letter && !digit) {
            reason = "a command that is neither a word nor a number";
            return false;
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
            message.params.emplace_back(rest.substr(pos + 1));
            break;
        }
        message.params.emplace_back(word());
    }
    return true;
}

} // namespace pollcompanion
