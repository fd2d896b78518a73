#pragma once
// One line of IRC as chat servers send it: IRCv3 message tags (unescaped), the source, the command
// and its parameters. Tags may take up to 8191 bytes, the rest of the line 2304 (line end
// included); longer or malformed lines are refused with a reason, never half read.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace pollcompanion {

struct IrcMessage {
    std::string source;                                    // "nick!user@host", or a server name
    std::string command;                                   // upper case as sent: "PRIVMSG", "001"
    std::vector<std::string> params;                       // the trailing one included

    // A tag's value (unescaped), or nullopt when the line has no such tag.
    std::optional<std::string> Tag(std::string_view key) const;
    // The same without a copy: null when the line has no such tag. Valid until the message is
    // parsed into again or a tag is added.
    const std::string* FindTag(std::string_view key) const;
    std::size_t TagCount() const { return tags_.size(); }
    // Adds a tag after the line's own, its value as it is (not escaped).
    void AddTag(std::string_view key, std::string_view value);
    // The nick of the source ("nick" of "nick!user@host").
    std::string Nick() const;

private:
    friend bool ParseIrcLine(std::string_view line, IrcMessage& message, std::string& reason);

    // A busy chat sends hundreds of bytes of tags a line and is read for a few: the tags are kept
    // as sent and a value is made plain only when it is asked for.
    struct TagPlace {
        std::uint32_t at = 0, length = 0; // "key" or "key=value", as sent
    };
    std::string tagBytes_;
    std::vector<TagPlace> tags_;
    mutable std::vector<std::string> values_; // values asked for, by tag; keep their storage
};

constexpr std::size_t kMaxTagBytes = 8191;   // '@' and the space after the tags included
// The rest, CR LF included. IRC's own limit is 512, but Twitch takes 500 characters a message, of
// up to 4 bytes each, after a prefix and command of up to a few hundred: lines of 1,500 bytes are
// common in a busy chat.
constexpr std::size_t kMaxMessageBytes = 2304;

// Parses a line without its line end. False with the reason when the line is refused. The message
// keeps its storage from line to line (a busy chat parses millions), so pass the same one again.
bool ParseIrcLine(std::string_view line, IrcMessage& message, std::string& reason);

// A tag value as the wire carries it, made plain: "\:" ";", "\s" " ", "\\" "\", "\r" CR, "\n" LF;
// any other escaped character stands for itself and a lone "\" at the end is dropped.
std::string UnescapeTagValue(std::string_view value);
// The same into out, replacing what it held.
void UnescapeTagValueInto(std::string_view value, std::string& out);

} // namespace pollcompanion
