#pragma once
// The live poll: its state (ready, open, closed), one ballot per voter, the tallies. Every change
// is a Record; a command checks the rules, hands its record to the sink (the store journals it)
// and applies it, and replaying the same records gives the same poll. Time is wall-clock
// milliseconds passed in by the caller, so tests drive it and a restart continues a countdown.
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <unordered_map>
#include <vector>

namespace pollcompanion {

enum class PollState : std::uint8_t { Ready, Open, Closed };
const char* StateName(PollState state);

// What a poll file says about counting.
struct PollDefinition {
    std::string title;
    std::vector<std::string> labels;
    std::vector<std::uint64_t> startVotes; // one per label
    std::int64_t durationMs = 0;           // 0: open until closed
    bool allowChange = true;
    std::int64_t graceMs = 2000;

    bool operator==(const PollDefinition& other) const;
    bool operator!=(const PollDefinition& other) const { return !(*this == other); }
};

// A voter's ballot: the option chosen and what it weighs, fixed when it was cast.
struct Ballot {
    std::uint8_t option = 0; // 1-based
    std::uint8_t weight = 1;
};

// One accepted change. Only the fields of its kind matter.
struct Record {
    enum class Kind : std::uint8_t { Define, Open, Close, Reset, Vote, Archived };
    Kind kind = Kind::Vote;
    PollDefinition definition;  // Define
    bool fresh = false;         // Define: a new question, a new poll even with the same options
    std::int64_t atMs = 0;      // Open, Close, Reset
    std::int64_t untilMs = 0;   // Open: the deadline, 0 for none
    bool timed = false;         // Close: the deadline ran out
    std::string voter;          // Vote
    std::uint32_t option = 0;   // Vote: 1-based, 0 withdraws
    std::uint32_t weight = 1;   // Vote: what a new ballot weighs (a change keeps the ballot's own)
};

// What a caller learns from a command.
struct CommandResult {
    // Why a command was refused: what was asked makes no sense (no voter, no such option), the
    // poll's state forbids it now, or it could not be recorded.
    enum class Refusal : std::uint8_t { None, Invalid, State, Storage };
    bool accepted = false;
    bool changed = false; // accepted, and the poll is different (a repeated vote is not)
    std::string reason;   // why it was refused
    Refusal refusal = Refusal::None;
};

// A closed or ended poll's final results, for the history.
struct PollResults {
    std::uint64_t round = 0;
    std::string title;
    std::vector<std::string> labels;
    std::vector<std::uint64_t> votes;
    std::vector<std::uint32_t> winners; // 1-based; empty when no votes
    std::uint64_t voters = 0;
    std::int64_t openedAtMs = 0;
    std::int64_t endedAtMs = 0;
    std::string how; // "closed", "reset", "replaced"
    bool simulated = false; // simulated viewers voted in this round (a demo's, not a real audience)
};

// An immutable picture of the poll for the renderer, the shared view and the control server.
struct PollSnapshot {
    bool defined = false;
    PollDefinition definition;
    PollState state = PollState::Ready;
    std::uint64_t round = 0;       // polls opened so far
    std::int64_t openedAtMs = 0;
    std::int64_t closesAtMs = 0;   // 0: no deadline
    std::int64_t closedAtMs = 0;
    bool timedClose = false;
    std::vector<std::uint64_t> tallies; // starting votes included
    std::uint64_t voters = 0;           // ballots cast
    std::vector<std::uint32_t> winners; // 1-based, all tied leaders; empty when no votes
    std::uint64_t Total() const;

    // Seconds left of an open poll with a deadline at nowMs, rounded up; nullopt otherwise.
    std::optional<std::int64_t> SecondsLeft(std::int64_t nowMs) const;
};

class PollEngine {
public:
    // The sink takes each record before it is applied; false refuses the change (nothing can be
    // recorded) and the command reports reason.
    using RecordSink = std::function<bool(const Record&, std::string& reason)>;

    PollEngine() = default;
    void SetSink(RecordSink sink) { sink_ = std::move(sink); }

    // Applies a record without checks or sink, for replay. False when it makes no sense in the
    // current state (it is then ignored).
    bool Apply(const Record& record);

    // Commands. nowMs is the wall clock.
    // A new definition: with the same labels the tallies stay; with other labels, or a new title
    // for a closed poll (a new question), the current results go to the history first
    // (onResults) and the poll is ready with no votes. A new title while the poll is open keeps
    // its ballots (a typo mended on air).
    CommandResult Define(const PollDefinition& definition, std::int64_t nowMs);
    // durationMs: nullopt takes the definition's.
    CommandResult Open(std::int64_t nowMs, std::optional<std::int64_t> durationMs = std::nullopt);
    CommandResult Close(std::int64_t nowMs);
    CommandResult Reset(std::int64_t nowMs);
    // option 1-based; 0 withdraws. weight (1 to kMaxWeight) is what a new ballot weighs; a change
    // of option keeps the weight the ballot was cast with.
    CommandResult Vote(const std::string& voter, std::uint32_t option, std::int64_t nowMs, std::uint32_t weight = 1);
    // Removes a voter's ballot whatever allowChange says (moderation).
    CommandResult Remove(const std::string& voter, std::int64_t nowMs);

    // Closes a poll whose deadline passed and hands final results to the history once the grace
    // time is over. True when anything changed.
    bool Advance(std::int64_t nowMs);

    // Called with the final results of each poll that ends (closed past its grace, reset,
    // replaced); the engine then records that they were kept.
    void OnResults(std::function<bool(const PollResults&)> onResults) { onResults_ = std::move(onResults); }

    PollSnapshot Snapshot() const;
    PollState State() const { return state_; }
    const PollDefinition& Definition() const { return definition_; }
    bool Defined() const { return defined_; }
    std::uint64_t Voters() const { return ballots_.size(); }
    // Room for this many voters at once, so a long replay does not grow the ballots step by step.
    void ReserveVoters(std::size_t voters) { ballots_.reserve(voters); }
    // The option a voter chose (1-based), 0 when none.
    std::uint32_t BallotOf(const std::string& voter) const;
    // What the voter's ballot weighs; 0 when there is none.
    std::uint32_t WeightOf(const std::string& voter) const;
    // Every ballot, for the store's snapshot.
    const std::unordered_map<std::string, Ballot>& Ballots() const { return ballots_; }
    bool Archived() const { return archived_; }
    // Restores the whole state from a store snapshot.
    void Restore(const PollSnapshot& snapshot, bool archived, std::unordered_map<std::string, Ballot> ballots);

    static constexpr std::size_t kMaxVoterBytes = 128;
    static constexpr std::uint32_t kMaxWeight = 100;

private:
    CommandResult Commit(const Record& record);
    PollResults Results(std::int64_t endedAtMs, const char* how) const;
    bool KeepResults(std::int64_t endedAtMs, const char* how);
    bool InGrace(std::int64_t nowMs) const;

    RecordSink sink_;
    std::function<bool(const PollResults&)> onResults_;

    bool defined_ = false;
    PollDefinition definition_;
    PollState state_ = PollState::Ready;
    std::uint64_t round_ = 0;
    std::int64_t openedAtMs_ = 0;
    std::int64_t closesAtMs_ = 0;
    std::int64_t closedAtMs_ = 0;
    bool timedClose_ = false;
    bool archived_ = true; // nothing to keep before the first poll opens
    std::vector<std::uint64_t> counts_; // ballots' weights per option, starting votes not included
    std::unordered_map<std::string, Ballot> ballots_;
};

// Every option with the most votes, 1-based; empty when there are none.
std::vector<std::uint32_t> Winners(const std::vector<std::uint64_t>& tallies);

} // namespace pollcompanion
