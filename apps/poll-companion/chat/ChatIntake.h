#pragma once
// Turns chat messages into the engine's votes and moderators' commands: one count per message
// (recent message ids are remembered, since a message may come twice around a reconnect), the
// voter is the user-id tag or else the login, a ban or timeout (CLEARCHAT) takes the user's vote
// back, and "!poll ..." is taken from the broadcaster and moderators only.
#include "chat/ChatCommand.h"
#include "chat/IrcLine.h"
#include "engine/PollEngine.h"
#include "poll/Poll.h"

#include <cstdint>
#include <deque>
#include <functional>
#include <string>
#include <unordered_set>

namespace pollcompanion {

struct IntakeCounters {
    std::uint64_t messages = 0;   // chat messages seen in the channel
    std::uint64_t votes = 0;      // votes the engine accepted
    std::uint64_t refused = 0;    // votes it refused (not open, change not allowed, ...)
    std::uint64_t duplicates = 0; // votes and commands seen before (same id)
    std::uint64_t removed = 0;    // votes taken back after a ban or timeout
};

class ChatIntake {
public:
    // pollNew writes a new poll (question and options) into the poll file; false with the reason.
    using PollWriter = std::function<bool(const std::string& question, const std::vector<std::string>& options,
                                          std::string& error)>;
    using Logger = std::function<void(const std::string&)>;

    ChatIntake(ChatSettings settings, PollWriter pollNew, Logger log)
        : settings_(std::move(settings)), pollNew_(std::move(pollNew)), log_(std::move(log)) {}

    void Handle(const IrcMessage& message, PollEngine& engine, std::int64_t nowMs);

    const IntakeCounters& Counters() const { return counters_; }

    // Whether the message's author may run the poll: the broadcaster or a moderator by the tags,
    // or a login the poll file lists.
    bool IsModerator(const IrcMessage& message) const;

    // The engine's voter id for a chat message's author.
    static std::string VoterOf(const IrcMessage& message);

    static constexpr std::size_t kRememberedIds = 8192;

private:
    bool SeenBefore(const std::string& id);
    void Moderate(const ChatCommand& command, const IrcMessage& message, PollEngine& engine, std::int64_t nowMs);

    ChatSettings settings_;
    PollWriter pollNew_;
    Logger log_;
    IntakeCounters counters_;
    std::unordered_set<std::string> ids_;
    std::deque<std::string> idOrder_;
};

// "type 1-4" or "!vote 1-4": how to vote, as the overlay shows it while the poll is open.
std::string VoteHint(const ChatSettings& chat, std::size_t options);

} // namespace pollcompanion
