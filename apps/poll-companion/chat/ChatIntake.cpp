#include "chat/ChatIntake.h"

#include "poll/Utf8.h"

#include <algorithm>
#include <cctype>

namespace pollcompanion {

std::string VoteHint(const ChatSettings& chat, std::size_t options) {
    if (chat.channel.empty() || options == 0) {
        return {};
    }
    const std::string range = options == 1 ? "1" : "1-" + std::to_string(options);
    return chat.bareNumbers ? "type " + range : "!vote " + range;
}

std::string ChatIntake::VoterOf(const IrcMessage& message) {
    if (const std::string* id = message.FindTag("user-id"); id != nullptr && !id->empty()) {
        return "chat:" + *id;
    }
    return "chat:" + AsciiLower(message.Nick());
}

bool ChatIntake::IsModerator(const IrcMessage& message) const {
    if (const std::string* badges = message.FindTag("badges")) {
        if (badges->find("broadcaster/") != std::string::npos || badges->find("moderator/") != std::string::npos) {
            return true;
        }
    }
    if (const std::string* mod = message.FindTag("mod"); mod != nullptr && *mod == "1") {
        return true;
    }
    const std::string login = AsciiLower(message.Nick());
    for (const auto& moderator : settings_.moderators) {
        if (AsciiLower(moderator) == login) {
            return true;
        }
    }
    return false;
}

bool ChatIntake::SeenBefore(const std::string& id) {
    if (id.empty()) {
        return false;
    }
    if (!ids_.insert(id).second) {
        return true;
    }
    idOrder_.push_back(id);
    if (idOrder_.size() > kRememberedIds) {
        ids_.erase(idOrder_.front());
        idOrder_.pop_front();
    }
    return false;
}

void ChatIntake::Handle(const IrcMessage& message, PollEngine& engine, std::int64_t nowMs) {
    if (message.params.empty() || AsciiLower(message.params[0]) != AsciiLower(settings_.channel)) {
        return;
    }
    if (message.command == "CLEARCHAT") {
        // A ban or a timeout names the user; a CLEARCHAT without one clears the chat only.
        if (message.params.size() < 2) {
            return;
        }
        IrcMessage of;
        of.source = message.params[1];
        if (const auto id = message.Tag("target-user-id")) {
            of.tags.emplace_back("user-id", *id);
        }
        const std::string voter = VoterOf(of);
        if (engine.BallotOf(voter) != 0 && engine.Remove(voter, nowMs).accepted) {
            ++counters_.removed;
            log_("chat: took back the vote of " + message.params[1] + " (banned or timed out)");
        }
        return;
    }
    if (message.command != "PRIVMSG" || message.params.size() < 2) {
        return;
    }
    ++counters_.messages;
    const ChatCommand command = ParseChatCommand(message.params[1], engine.Definition().labels, settings_.bareNumbers);
    if (command.kind == ChatCommand::Kind::None) {
        return; // ordinary chat: nothing to count, so nothing to count twice either
    }
    static const std::string kNoId;
    const std::string* id = message.FindTag("id");
    if (SeenBefore(id != nullptr ? *id : kNoId)) {
        ++counters_.duplicates;
        return;
    }
    switch (command.kind) {
    case ChatCommand::Kind::Vote: {
        const CommandResult result = engine.Vote(VoterOf(message), command.option, nowMs);
        ++(result.accepted ? counters_.votes : counters_.refused);
        return;
    }
    default:
        if (!IsModerator(message)) {
            return; // viewers' "!poll" is ignored, as is any other chat
        }
        Moderate(command, message, engine, nowMs);
    }
}

void ChatIntake::Moderate(const ChatCommand& command, const IrcMessage& message, PollEngine& engine,
                          std::int64_t nowMs) {
    const std::string who = "chat: " + message.Nick() + " ";
    CommandResult result;
    switch (command.kind) {
    case ChatCommand::Kind::PollOpen: {
        std::optional<std::int64_t> durationMs;
        if (command.seconds) {
            if (*command.seconds > 0 && *command.seconds < kMinDurationSeconds) {
                log_(who + "opened the poll: refused, " + kShortDuration);
                return;
            }
            durationMs = static_cast<std::int64_t>(*command.seconds * 1000.0 + 0.5);
        }
        result = engine.Open(nowMs, durationMs);
        log_(who + "opened the poll: " + (result.accepted ? "done" : "refused, " + result.reason));
        return;
    }
    case ChatCommand::Kind::PollClose:
        result = engine.Close(nowMs);
        log_(who + "closed the poll: " + (result.accepted ? "done" : "refused, " + result.reason));
        return;
    case ChatCommand::Kind::PollReset:
        result = engine.Reset(nowMs);
        log_(who + "reset the poll: " + (result.accepted ? "done" : "refused, " + result.reason));
        return;
    case ChatCommand::Kind::PollNew: {
        if (engine.State() == PollState::Open) {
            log_(who + "asked for a new poll: refused, the poll is open; close it first");
            return;
        }
        std::string error;
        const bool written = pollNew_ && pollNew_(command.question, command.options, error);
        log_(who + "asked for a new poll \"" + command.question + "\": " +
             (written ? "written to the poll file, ready" : "refused, " + error));
        return;
    }
    default:
        return;
    }
}

} // namespace pollcompanion
