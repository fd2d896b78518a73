/*
 * Turns chat messages into poll actions on a PollEngine. Handle keeps only the configured channel,
 * withdraws the vote of a user that a CLEARCHAT names, parses PRIVMSG text with ParseChatCommand
 * and drops repeats by message id. It then records a vote after the partner-channel, voter-class
 * and weight checks, or passes a moderator's "!poll" command to Moderate. Badge tags decide
 * classes, weight and moderator rights together with the configured lists, and counters_ records
 * each outcome.
 */
#include "chat/ChatIntake.h"

#include "poll/Utf8.h"

#include <algorithm>
#include <cctype>
#include <cstdlib>

namespace pollcompanion {

// The viewer prompt: empty with no channel or no options; three options give "!vote 1-3", or "type
// 1-3" when bare numbers count, and one option gives just "1".
std::string VoteHint(const ChatSettings& chat, std::size_t options) {
    if (chat.channel.empty() || options == 0) {
        return {};
    }
    const std::string range = options == 1 ? "1" : "1-" + std::to_string(options);
    return chat.bareNumbers ? "type " + range : "!vote " + range;
}

// The ballot key: the user-id tag when present and non-empty, else the lowercased login, each
// prefixed with "chat:".
std::string ChatIntake::VoterOf(const IrcMessage& message) {
    if (const std::string* id = message.FindTag("user-id"); id != nullptr && !id->empty()) {
        return "chat:" + *id;
    }
    return "chat:" + AsciiLower(message.Nick());
}

// Walks the comma-separated badges tag in place; a badge without '/' takes its whole text as the
// name, and unknown names are skipped.
VoterClasses ClassesOf(const IrcMessage& message) {
    VoterClasses classes;
    const std::string* tag = message.FindTag("badges");
    if (tag == nullptr) {
        return classes;
    }
    // "subscriber/3012,vip/1": each badge's name and version, read in place.
    const std::string_view badges(*tag);
    for (std::size_t start = 0; start < badges.size();) {
        const std::size_t end = std::min(badges.find(',', start), badges.size());
        const std::string_view badge = badges.substr(start, end - start);
        const std::size_t slash = std::min(badge.find('/'), badge.size());
        const std::string_view name = badge.substr(0, slash);
        if (name == "subscriber" || name == "founder") {
            classes.subscriber = true;
            // Twitch's subscriber badge: tier 2 and 3 carry 2000 and 3000 plus the months.
            long value = 0;
            if (name == "subscriber") {
                // Reads the version's leading digits and stops once value reaches 100000, so a
                // long run cannot overflow: "subscriber/3012" gives tier 3, "subscriber/12" tier
                // 1; founder stays at tier 1, and max keeps the highest tier seen.
                for (std::size_t i = slash + 1; i < badge.size() && badge[i] >= '0' && badge[i] <= '9' && value < 100000; ++i) {
                    value = value * 10 + (badge[i] - '0');
                }
            }
            classes.tier = std::max(classes.tier, value >= 3000 ? 3 : value >= 2000 ? 2 : 1);
        } else if (name == "vip") {
            classes.vip = true;
        } else if (name == "moderator") {
            classes.moderator = true;
        } else if (name == "broadcaster") {
            classes.broadcaster = true;
        }
        start = end + 1;
    }
    return classes;
}

// True when source-room-id is set and differs from room-id, or room-id is missing: the message
// came from another channel's room.
bool ChatIntake::FromPartnerChannel(const IrcMessage& message) {
    const std::string* source = message.FindTag("source-room-id");
    const std::string* room = message.FindTag("room-id");
    return source != nullptr && !source->empty() && (room == nullptr || *source != *room);
}

// An empty voters list lets everyone vote; otherwise one matching class is enough, and names other
// than the four never match.
bool ChatIntake::MayVote(const VoterClasses& classes) const {
    if (settings_.voters.empty()) {
        return true;
    }
    for (const auto& allowed : settings_.voters) {
        if ((allowed == "subscriber" && classes.subscriber) || (allowed == "vip" && classes.vip) ||
            (allowed == "moderator" && classes.moderator) || (allowed == "broadcaster" && classes.broadcaster)) {
            return true;
        }
    }
    return false;
}

// The largest configured weight among the classes that apply, never below 1. Example: subscriber 2
// and tier3 5 give a tier 3 subscriber 5 and a tier 1 subscriber 2; a weight of 0 changes nothing.
std::uint32_t ChatIntake::WeightOf(const VoterClasses& classes) const {
    std::uint32_t weight = 1;
    for (const auto& [name, value] : settings_.weights) {
        const bool applies = (name == "subscriber" && classes.subscriber) || (name == "tier2" && classes.tier >= 2) ||
                             (name == "tier3" && classes.tier >= 3) || (name == "vip" && classes.vip) ||
                             (name == "moderator" && classes.moderator) ||
                             (name == "broadcaster" && classes.broadcaster);
        if (applies) {
            weight = std::max(weight, value);
        }
    }
    return weight;
}

// Folds only A to Z, so channel names match whatever their ASCII case.
static bool SameIgnoringAsciiCase(std::string_view a, std::string_view b) {
    if (a.size() != b.size()) {
        return false;
    }
    for (std::size_t i = 0; i < a.size(); ++i) {
        const auto lower = [](char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; };
        if (lower(a[i]) != lower(b[i])) {
            return false;
        }
    }
    return true;
}

bool ChatIntake::IsModerator(const IrcMessage& message) const {
    // Rights come from our room's badges; a partner channel's (source-badges) give none here.
    const VoterClasses classes = ClassesOf(message);
    if (classes.broadcaster || classes.moderator) {
        return true;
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

// Drops times at or before nowMs - 60000 from the front, which requires times to be pushed in
// order: at 100000, a vote at 40000 goes and one at 40001 stays.
std::uint64_t ChatIntake::VotesInLastMinute(std::int64_t nowMs) {
    while (!recentVotes_.empty() && recentVotes_.front() <= nowMs - 60000) {
        recentVotes_.pop_front();
    }
    return recentVotes_.size();
}

// Remembers the hashes of the last kRememberedIds ids. Below that count they are appended; after
// it, idNext_ walks idOrder_ as a ring, evicting the oldest hash from ids_ before its slot is
// reused. An empty id is never a repeat, and two ids with equal hashes count as one.
bool ChatIntake::SeenBefore(const std::string& id) {
    if (id.empty()) {
        return false;
    }
    // FNV-1a: message ids are the server's, not an attacker's choice of collisions that matter.
    std::uint64_t hash = 1469598103934665603ull;
    for (const char c : id) {
        hash = (hash ^ static_cast<unsigned char>(c)) * 1099511628211ull;
    }
    if (!ids_.insert(hash).second) {
        return true;
    }
    if (idOrder_.size() < kRememberedIds) {
        if (idOrder_.empty()) {
            idOrder_.reserve(kRememberedIds);
            ids_.reserve(kRememberedIds + 1);
        }
        idOrder_.push_back(hash);
    } else {
        ids_.erase(idOrder_[idNext_]);
        idOrder_[idNext_] = hash;
        idNext_ = (idNext_ + 1) % kRememberedIds;
    }
    return false;
}

void ChatIntake::Handle(const IrcMessage& message, PollEngine& engine, std::int64_t nowMs) {
    if (message.params.empty() || !SameIgnoringAsciiCase(message.params[0], settings_.channel)) {
        return;
    }
    if (message.command == "CLEARCHAT") {
        // A ban or a timeout names the user; a CLEARCHAT without one clears the chat only.
        if (message.params.size() < 2) {
            return;
        }
        // A message naming the target, so VoterOf gives the key that user's votes were stored
        // under, by id when target-user-id is present.
        IrcMessage of;
        of.source = message.params[1];
        if (const std::string* id = message.FindTag("target-user-id")) {
            of.AddTag("user-id", *id);
        }
        const std::string voter = VoterOf(of);
        // Only a user who holds a ballot is removed, counted and logged.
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
    const ChatCommand command =
        ParseChatCommand(message.params[1], engine.Definition().labels, settings_.bareNumbers, settings_.bareLabels);
    if (command.kind == ChatCommand::Kind::None) {
        return; // ordinary chat: nothing to count, so nothing to count twice either
    }
    // A Shared Chat copy has an id of its own and its original's as source-id: one message, one count.
    static const std::string kNoId;
    const std::string* sourceId = message.FindTag("source-id");
    const std::string* id = sourceId != nullptr && !sourceId->empty() ? sourceId : message.FindTag("id");
    // Checked only for commands and before any counting, so a Shared Chat copy or a repeated
    // delivery counts once.
    if (SeenBefore(id != nullptr ? *id : kNoId)) {
        ++counters_.duplicates;
        return;
    }
    const bool partner = FromPartnerChannel(message);
    switch (command.kind) {
    case ChatCommand::Kind::NoSuchOption:
        // A partner's vote for no option counts as refused only where partner votes are taken at
        // all.
        if (!partner || settings_.partnerVotes) {
            ++counters_.refused;
            ++counters_.refusedBy["no such option"];
        }
        return;
    case ChatCommand::Kind::Vote: {
        const std::string* only = message.FindTag("source-only");
        if (partner && (!settings_.partnerVotes || (only != nullptr && *only == "1"))) {
            ++counters_.partnerLeftOut; // a partner channel's viewer, in our poll only when asked for
            return;
        }
        const VoterClasses classes = ClassesOf(message);
        if (!MayVote(classes)) {
            ++counters_.refused;
            ++counters_.refusedBy["not among the voters"];
            return;
        }
        const CommandResult result = engine.Vote(VoterOf(message), command.option, nowMs, WeightOf(classes));
        if (result.accepted) {
            ++counters_.votes;
            recentVotes_.push_back(nowMs);
            VotesInLastMinute(nowMs); // keeps the list to the last minute
            counters_.partnerVotes += partner ? 1 : 0;
            return;
        }
        ++counters_.refused;
        // Maps the engine's refusal to a fixed counter key; a reason text containing "chang"
        // counts as a refused change, and any other as a poll that is not open.
        const char* reason = result.refusal == CommandResult::Refusal::Storage ? "the disk is behind"
                             : result.refusal == CommandResult::Refusal::Invalid ? "not a valid vote"
                             : result.reason.find("chang") != std::string::npos ? "change not allowed"
                                                                                 : "the poll is not open";
        ++counters_.refusedBy[reason];
        return;
    }
    default:
        if (partner || !IsModerator(message)) {
            return; // viewers' "!poll" is ignored, as is one sent in a partner channel
        }
        Moderate(command, message, engine, nowMs);
    }
}

// Runs a moderator's poll command and logs its outcome under the sender's nick.
void ChatIntake::Moderate(const ChatCommand& command, const IrcMessage& message, PollEngine& engine,
                          std::int64_t nowMs) {
    const std::string who = "chat: " + message.Nick() + " ";
    CommandResult result;
    switch (command.kind) {
    case ChatCommand::Kind::PollOpen: {
        std::optional<std::int64_t> durationMs;
        if (command.seconds) {
            // Zero goes to the engine as is, while a positive duration under kMinDurationSeconds
            // is refused here; above it, 90.25 s becomes 90250 ms, rounded to the nearest
            // millisecond.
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
        // written is false when no pollNew_ callback is set, and then the log gives the untouched
        // error.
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
