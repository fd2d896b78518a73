/*
 * Parses chat server lines into IrcMessage and reads tag values only when asked. ParseIrcLine
 * checks the line, copies the tag block as sent into tagBytes_ and records just the offset and
 * length of each tag, then splits out the source, the command and the parameters. FindTag later
 * scans those places for a key and unescapes the matching value into values_, a slot per tag that
 * is kept from line to line. AddTag escapes a value and appends it to the same block, so it reads
 * back through FindTag like a parsed tag. A refused line leaves the message empty rather than half
 * filled.
 */
#include "chat/IrcLine.h"

#include <algorithm>

namespace pollcompanion {

// Matches the whole name only: key "id" finds "id=42" or a bare "id" but not "ident=7". The value
// is unescaped into the slot with the tag's index, so asking for the same tag again rewrites that
// slot in place.
const std::string* IrcMessage::FindTag(std::string_view key) const {
    const std::string_view bytes(tagBytes_);
    for (std::size_t i = 0; i < tags_.size(); ++i) {
        const std::string_view tag = bytes.substr(tags_[i].at, tags_[i].length);
        if (tag.size() < key.size() || tag.compare(0, key.size(), key) != 0 ||
            (tag.size() > key.size() && tag[key.size()] != '=')) {
            continue;
        }
        // For a bare key the start is clamped to the tag's end, so the value comes out empty
        // instead of out of range.
        UnescapeTagValueInto(tag.substr(std::min(key.size() + 1, tag.size())), values_[i]);
        return &values_[i];
    }
    return nullptr;
}

void IrcMessage::AddTag(std::string_view key, std::string_view value) {
    // Kept as the wire would carry it, so it reads back as given.
    std::string tag(key);
    tag += '=';
    for (const char c : value) {
        switch (c) {
        case ';':
            tag += "\\:";
            break;
        case ' ':
            tag += "\\s";
            break;
        case '\\':
            tag += "\\\\";
            break;
        case '\r':
            tag += "\\r";
            break;
        case '\n':
            tag += "\\n";
            break;
        default:
            tag += c;
        }
    }
    // Tags are joined by ';', and the first one added to an empty block gets none, so the block
    // never starts with a separator.
    if (!tagBytes_.empty()) {
        tagBytes_ += ';';
    }
    // The offset points after any separator, the same way ParseIrcLine records tags, so FindTag
    // reads added and parsed tags alike.
    tags_.push_back(TagPlace{static_cast<std::uint32_t>(tagBytes_.size()), static_cast<std::uint32_t>(tag.size())});
    tagBytes_ += tag;
    // values_ only grows, so it keeps at least one slot per tag and its strings keep their
    // storage.
    if (values_.size() < tags_.size()) {
        values_.resize(tags_.size());
    }
}

std::optional<std::string> IrcMessage::Tag(std::string_view key) const {
    if (const std::string* value = FindTag(key)) {
        return *value;
    }
    return std::nullopt;
}

// When the source has no '!' (a server name), find gives npos and the whole source is returned.
std::string IrcMessage::Nick() const { return source.substr(0, source.find('!')); }

void UnescapeTagValueInto(std::string_view value, std::string& out) {
    // Most values hold no escape: taken whole, up to the first backslash.
    const std::size_t first = value.find('\\');
    out.assign(value.substr(0, first));
    if (first == std::string_view::npos) {
        return;
    }
    // From the first backslash on, each escape pair becomes one character: "a\sb\:c" gives "a
    // b;c", and "x\q" gives "xq".
    for (std::size_t i = first; i < value.size(); ++i) {
        if (value[i] != '\\') {
            out += value[i];
            continue;
        }
        // A backslash as the last byte has nothing to escape, so it is dropped.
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
    std::size_t paramCount = 0;
    message.tags_.clear();
    message.tagBytes_.clear();
    // Every return goes through finish. On success, params is cut to this line's count, so slots
    // from a longer earlier line are dropped and the rest keep their storage, and values_ grows to
    // match the tags. On refusal, the tags, source, command and params are all emptied.
    const auto finish = [&](bool parsed) {
        message.params.resize(parsed ? paramCount : 0);
        if (!parsed) {
            message.tags_.clear();
            message.tagBytes_.clear();
            message.source.clear();
            message.command.clear();
        } else if (message.values_.size() < message.tags_.size()) {
            message.values_.resize(message.tags_.size());
        }
        return parsed;
    };
    // Reuses an existing params slot before appending, so reparsing a line with as many parameters
    // needs no new vector entries.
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
        // end is the index of the space, so end + 1 counts the '@', the tags and that space; a
        // block of exactly kMaxTagBytes still passes.
        if (end + 1 > kMaxTagBytes) {
            reason = "tags longer than " + std::to_string(kMaxTagBytes) + " bytes";
            return finish(false);
        }
        // The tags are kept as sent; a value is found and made plain when it is asked for.
        message.tagBytes_.assign(line.substr(1, end - 1));
        const std::string_view tags(message.tagBytes_);
        // Splits on ';' and skips empty entries from ";;" or a trailing ';'. For example,
        // "@a=1;;b" records "a=1" at 0 and "b" at 5, as offsets within tagBytes_, which leaves out
        // the '@'.
        for (std::size_t start = 0; start < tags.size();) {
            const std::size_t semicolon = std::min(tags.find(';', start), tags.size());
            const std::string_view tag = tags.substr(start, semicolon - start);
            if (!tag.empty()) {
                // A tag "=x", a bare "+" or "+=x" has no name, and it refuses the whole line.
                if (tag[0] == '=' || (tag[0] == '+' && (tag.size() == 1 || tag[1] == '='))) {
                    reason = "a tag with no name";
                    return finish(false);
                }
                message.tags_.push_back(
                    IrcMessage::TagPlace{static_cast<std::uint32_t>(start), static_cast<std::uint32_t>(tag.size())});
            }
            start = semicolon + 1;
        }
        at = end + 1;
        // Any run of spaces between the tags and the rest is skipped.
        while (at < line.size() && line[at] == ' ') {
            ++at;
        }
    }
    const std::string_view rest = line.substr(at);
    // The 2 counts the CR LF: the caller strips it, but it still counts toward the limit.
    if (rest.size() + 2 > kMaxMessageBytes) {
        reason = "a message longer than " + std::to_string(kMaxMessageBytes) + " bytes";
        return finish(false);
    }
    std::size_t pos = 0;
    // word skips spaces, then returns the run up to the next space and leaves pos just after that
    // run.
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
        // The source is the first word without its ':'; a lone ':' leaves it empty, and the line
        // is refused.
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
    // Only ASCII letters and digits pass: "PRIVMSG" and "001" do, "PRIV-MSG" does not.
    for (const char c : message.command) {
        const bool letter = (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z');
        const bool digit = c >= '0' && c <= '9';
        if (!letter && !digit) {
            reason = "a command that is neither a word nor a number";
            return finish(false);
        }
    }
    // Middle parameters are words separated by spaces; one starting with ':' takes the rest of the
    // line, spaces included. For example, ":n!u@h PRIVMSG #room :hi there" gives source "n!u@h",
    // command "PRIVMSG" and the params "#room" and "hi there".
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
