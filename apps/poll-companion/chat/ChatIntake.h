#pragma once
// Turns chat messages into the engine's votes and moderators' commands: one count per message
// (recent message ids are remembered, since a message may come twice around a reconnect, and a
// Shared Chat copy carries its original's source-id), the voter is the user-id tag or else the
// login, a ban or timeout (CLEARCHAT) takes the user's vote back, and "!poll ..." is taken from
// the broadcaster and moderators of our own room only. Votes sent in a partner channel count only
// when the poll file says so; who may vote and what a ballot weighs follow our room's badges.
#include "chat/ChatCommand.h"
#include "chat/IrcLine.h"
#include "engine/PollEngine.h"
#include "poll/Poll.h"

#include <cstdint>
#include <deque>
#include <map>
#include <functional>
#include <string>
#include <unordered_set>
#include <vector>

namespace pollcompanion {

struct IntakeCounters {
    std::uint64_t messages = 0;       // chat messages seen in the channel
    std::uint64_t votes = 0;          // votes the engine accepted
    std::uint64_t refused = 0;        // votes refused, for any of the reasons below
    std::uint64_t duplicates = 0;     // votes and commands seen before (same id or source id)
    std::uint64_t removed = 0;        // votes taken back after a ban or timeout
    std::uint64_t partnerVotes = 0;   // of the votes, those sent in a partner channel (Shared Chat)
    std::uint64_t partnerLeftOut = 0; // votes sent in a partner channel and not counted
    std::map<std::string, std::uint64_t> refusedBy; // refused votes by reason: "not among the voters", ...
};

// What the badges of our own room say of a chatter.
struct VoterClasses {
    bool subscriber = false; // a subscriber or a founder
    int tier = 0;            // 1 to 3 for a subscriber (the badge's version: 2000s tier 2, 3000s tier 3)
    bool vip = false;
    bool moderator = false;
    bool broadcaster = false;
};
VoterClasses ClassesOf(const IrcMessage& message);

class ChatIntake {
public:
    // pollNew writes a new poll (question and options) into the poll file; false with the reason.
    using PollWriter = std::function<bool(const std::string& question, const std::vector<std::string>& options,
                                          std::string& error)>;
    using Logger = std::function<void(const std::string&)>;

    ChatIntake(ChatSettings settings, PollWriter pollNew, Logger log)
        : settings_(std::move(settings)), pollNew_(std::move(pollNew)), log_(std::move(log)) {}

    void Handle(const IrcMessage& message, PollEngine& engine, std::int64_t nowMs);
    // New counting rules for the same channel; the counts go on.
    void SetSettings(ChatSettings settings) { settings_ = std::move(settings); }

    const IntakeCounters& Counters() const { return counters_; }
    // Votes taken in the minute before nowMs.
    std::uint64_t VotesInLastMinute(std::int64_t nowMs);

    // Whether the message's author may run the poll: the broadcaster or a moderator by the tags,
    // or a login the poll file lists.
    bool IsModerator(const IrcMessage& message) const;

    // The engine's voter id for a chat message's author.
    static std::string VoterOf(const IrcMessage& message);
    // Whether a message was sent in a partner channel of a Shared Chat session, not in our room.
    static bool FromPartnerChannel(const IrcMessage& message);
    // Whether the chat's rules let this chatter vote, and what the ballot weighs.
    bool MayVote(const VoterClasses& classes) const;
    std::uint32_t WeightOf(const VoterClasses& classes) const;

    static constexpr std::size_t kRememberedIds = 8192;

private:
    bool SeenBefore(const std::string& id);
    void Moderate(const ChatCommand& command, const IrcMessage& message, PollEngine& engine, std::int64_t nowMs);

    ChatSettings settings_;
    PollWriter pollNew_;
    Logger log_;
    IntakeCounters counters_;
    // The last kRememberedIds message ids, kept as 64-bit hashes (two ids alike by chance: about one
    // in 2^51 with 8192 of them), oldest first in a ring.
    std::unordered_set<std::uint64_t> ids_;
    std::vector<std::uint64_t> idOrder_;
    std::size_t idNext_ = 0;
    std::deque<std::int64_t> recentVotes_; // when the votes of the last minute were taken
};

// "type 1-4" or "!vote 1-4": how to vote, as the overlay shows it while the poll is open.
std::string VoteHint(const ChatSettings& chat, std::size_t options);

} // namespace pollcompanion
