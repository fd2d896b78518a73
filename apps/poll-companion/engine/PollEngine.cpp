/*
 * Runs the poll's state machine. Each command first calls Advance to catch up on a passed
 * deadline, then checks its rules and either refuses, answers Unchanged with no record, or builds
 * one Record and passes it to Commit. Commit hands the record to the sink and only then to Apply,
 * which is also the replay path, so a journal replayed through Apply reaches the same state.
 * counts_ holds only ballot weights per option; Snapshot adds the definition's starting votes on
 * top. KeepResults sends a round's results to onResults_ at most once, guarded by archived_, and
 * commits an Archived record.
 */
#include "engine/PollEngine.h"

#include "poll/Utf8.h"

#include <algorithm>

namespace pollcompanion {

// A value outside the three enumerators falls through the switch and is named "ready".
const char* StateName(PollState state) {
    switch (state) {
    case PollState::Ready:
        return "ready";
    case PollState::Open:
        return "open";
    case PollState::Closed:
        return "closed";
    }
    return "ready";
}

bool PollDefinition::operator==(const PollDefinition& other) const {
    return title == other.title && labels == other.labels && startVotes == other.startVotes &&
           durationMs == other.durationMs && allowChange == other.allowChange && graceMs == other.graceMs;
}

std::uint64_t PollSnapshot::Total() const {
    std::uint64_t total = 0;
    for (const auto votes : tallies) {
        total += votes;
    }
    return total;
}

// Rounds up, so a poll still shows 1 until its deadline: 1500 ms left gives (1500 + 999) / 1000 =
// 2, 1000 ms gives 1, and a passed deadline is clamped to 0.
std::optional<std::int64_t> PollSnapshot::SecondsLeft(std::int64_t nowMs) const {
    if (state != PollState::Open || closesAtMs == 0) {
        return std::nullopt;
    }
    const std::int64_t left = std::max<std::int64_t>(0, closesAtMs - nowMs);
    return (left + 999) / 1000;
}

// Returns every option tied for the most votes, 1-based: {3, 5, 5} gives {2, 3}. All zeros, or no
// options, give an empty list.
std::vector<std::uint32_t> Winners(const std::vector<std::uint64_t>& tallies) {
    std::vector<std::uint32_t> winners;
    const auto most = std::max_element(tallies.begin(), tallies.end());
    if (most == tallies.end() || *most == 0) {
        return winners;
    }
    for (std::size_t i = 0; i < tallies.size(); ++i) {
        if (tallies[i] == *most) {
            winners.push_back(static_cast<std::uint32_t>(i + 1));
        }
    }
    return winners;
}

// Checks only what keeps the state consistent. allowChange and whether the poll is open are
// checked by the commands, not here, so a replayed vote is applied in any state once a poll is
// defined.
bool PollEngine::Apply(const Record& record) {
    switch (record.kind) {
    case Record::Kind::Define: {
        // Must be computed before definition_ is overwritten, because it compares against the old
        // labels.
        const bool sameOptions = defined_ && definition_.labels == record.definition.labels;
        if (record.definition.labels.empty() ||
            record.definition.startVotes.size() != record.definition.labels.size()) {
            return false;
        }
        definition_ = record.definition;
        defined_ = true;
        // With the same labels and no fresh flag, the state, ballots and counts carry over, so a
        // retitled open poll keeps its votes. Otherwise the poll starts over as Ready, with
        // archived_ set because there is no round left to keep.
        if (!sameOptions || record.fresh) {
            state_ = PollState::Ready;
            ballots_.clear();
            counts_.assign(definition_.labels.size(), 0);
            archived_ = true;
        }
        return true;
    }
    case Record::Kind::Open:
        if (!defined_ || state_ != PollState::Ready) {
            return false;
        }
        state_ = PollState::Open;
        // round_ counts opens. Each open starts with no ballots, whatever the Ready state held
        // before.
        ++round_;
        openedAtMs_ = record.atMs;
        closesAtMs_ = record.untilMs;
        closedAtMs_ = 0;
        timedClose_ = false;
        archived_ = false;
        ballots_.clear();
        counts_.assign(definition_.labels.size(), 0);
        return true;
    case Record::Kind::Close:
        if (state_ != PollState::Open) {
            return false;
        }
        state_ = PollState::Closed;
        closedAtMs_ = record.atMs;
        timedClose_ = record.timed;
        return true;
    case Record::Kind::Reset:
        if (!defined_) {
            return false;
        }
        state_ = PollState::Ready;
        ballots_.clear();
        counts_.assign(definition_.labels.size(), 0);
        closesAtMs_ = 0;
        archived_ = true;
        return true;
    case Record::Kind::Vote: {
        if (!defined_ || record.voter.empty() || record.option > definition_.labels.size()) {
            return false;
        }
        const auto found = ballots_.find(record.voter);
        if (found != ballots_.end()) {
            // The old weight is taken off first, and then the ballot is either erased (option 0)
            // or moved with the same weight. For example, a weight-3 ballot moving from option 1
            // to 2 gives counts_[0] -= 3 and counts_[1] += 3. A withdrawal with no ballot matches
            // neither branch and changes nothing.
            counts_[found->second.option - 1u] -= found->second.weight;
            if (record.option == 0) {
                ballots_.erase(found);
                return true;
            }
            found->second.option = static_cast<std::uint8_t>(record.option); // the weight stays
            counts_[record.option - 1u] += found->second.weight;
        } else if (record.option != 0) {
            Ballot ballot;
            ballot.option = static_cast<std::uint8_t>(record.option);
            // The clamp keeps the weight within uint8_t: a record weight of 0 becomes 1, and 250
            // becomes 100.
            ballot.weight = static_cast<std::uint8_t>(std::clamp<std::uint32_t>(record.weight, 1, kMaxWeight));
            ballots_.emplace(record.voter, ballot);
            counts_[record.option - 1u] += ballot.weight;
        }
        return true;
    }
    case Record::Kind::Archived:
        archived_ = true;
        return true;
    }
    // Reached only for a kind outside the enum.
    return false;
}

// The sink sees the record before Apply, so a change that cannot be recorded never reaches the
// state. Only this path sets changed.
CommandResult PollEngine::Commit(const Record& record) {
    CommandResult result;
    if (sink_ && !sink_(record, result.reason)) {
        result.refusal = CommandResult::Refusal::Storage;
        return result;
    }
    if (!Apply(record)) {
        result.reason = "internal: the change does not apply";
        result.refusal = CommandResult::Refusal::State;
        return result;
    }
    result.accepted = true;
    result.changed = true;
    return result;
}

namespace {

CommandResult Refused(std::string reason, CommandResult::Refusal why = CommandResult::Refusal::State) {
    CommandResult result;
    result.reason = std::move(reason);
    result.refusal = why;
    return result;
}

constexpr auto kInvalid = CommandResult::Refusal::Invalid;
constexpr auto kStorage = CommandResult::Refusal::Storage;

// Accepted but not changed: the command asked for what already holds, and no record is written.
CommandResult Unchanged() {
    CommandResult result;
    result.accepted = true;
    return result;
}

} // namespace

// Built from Snapshot, so votes include starting votes and the winners are computed on those
// totals.
PollResults PollEngine::Results(std::int64_t endedAtMs, const char* how) const {
    const PollSnapshot snapshot = Snapshot();
    PollResults results;
    results.round = round_;
    results.title = definition_.title;
    results.labels = definition_.labels;
    results.votes = snapshot.tallies;
    results.winners = snapshot.winners;
    results.voters = snapshot.voters;
    results.openedAtMs = openedAtMs_;
    results.endedAtMs = endedAtMs;
    results.how = how;
    return results;
}

// Once the Archived record is committed, later calls return true without calling onResults_ again.
// If onResults_ refuses, nothing is committed and archived_ stays false, so a later Advance tries
// again.
bool PollEngine::KeepResults(std::int64_t endedAtMs, const char* how) {
    if (archived_) {
        return true;
    }
    if (onResults_ && !onResults_(Results(endedAtMs, how))) {
        return false;
    }
    Record record;
    record.kind = Record::Kind::Archived;
    return Commit(record).accepted;
}

// Only a deadline close gets grace. With closedAtMs_ 10000 and graceMs 2000, votes are taken up to
// nowMs 11999.
bool PollEngine::InGrace(std::int64_t nowMs) const {
    return state_ == PollState::Closed && timedClose_ && !archived_ && nowMs < closedAtMs_ + definition_.graceMs;
}

CommandResult PollEngine::Define(const PollDefinition& definition, std::int64_t nowMs) {
    if (definition.labels.empty() || definition.startVotes.size() != definition.labels.size()) {
        return Refused("a poll needs at least one option", kInvalid);
    }
    if (defined_ && definition == definition_) {
        return Unchanged();
    }
    // A new title counts as a new question only for a closed poll; an open poll with a new title
    // keeps its ballots.
    const bool newQuestion = defined_ && definition.labels == definition_.labels &&
                             definition.title != definition_.title && state_ == PollState::Closed;
    // Results are kept only if a round was ever opened and is not yet archived. An unclosed poll
    // ends now as "replaced". If keeping fails, the definition is refused and nothing changes.
    if (defined_ && (definition.labels != definition_.labels || newQuestion) && round_ > 0 && !archived_) {
        const std::int64_t ended = state_ == PollState::Closed ? closedAtMs_ : nowMs;
        if (!KeepResults(ended, state_ == PollState::Closed ? "closed" : "replaced")) {
            return Refused("cannot keep the current results in the history", kStorage);
        }
    }
    Record record;
    record.kind = Record::Kind::Define;
    record.definition = definition;
    // fresh makes Apply clear the ballots even though the labels are equal.
    record.fresh = newQuestion;
    return Commit(record);
}

CommandResult PollEngine::Open(std::int64_t nowMs, std::optional<std::int64_t> durationMs) {
    // Advancing first means a deadline that already passed closes the poll, so Open then sees
    // Closed and refuses.
    Advance(nowMs);
    if (!defined_) {
        return Refused("there is no poll to open");
    }
    if (state_ == PollState::Open) {
        return Refused("the poll is already open");
    }
    if (state_ == PollState::Closed) {
        return Refused("the poll is closed; reset it before opening it again");
    }
    const std::int64_t duration = durationMs.value_or(definition_.durationMs);
    if (duration < 0) {
        return Refused("the duration must not be negative", kInvalid);
    }
    Record record;
    record.kind = Record::Kind::Open;
    record.atMs = nowMs;
    // A duration of 0 means no deadline. nowMs 5000 with a duration of 30000 gives untilMs 35000.
    record.untilMs = duration > 0 ? nowMs + duration : 0;
    return Commit(record);
}

CommandResult PollEngine::Close(std::int64_t nowMs) {
    Advance(nowMs);
    if (state_ != PollState::Open) {
        return Refused(state_ == PollState::Closed ? "the poll is already closed" : "the poll is not open");
    }
    Record record;
    record.kind = Record::Kind::Close;
    record.atMs = nowMs;
    auto result = Commit(record);
    // timedClose_ is false here, so the grace is 0 and this Advance keeps the results at once. The
    // returned result is still the close's own.
    Advance(nowMs); // a poll closed by hand has no grace: its results are final now
    return result;
}

CommandResult PollEngine::Reset(std::int64_t nowMs) {
    Advance(nowMs);
    if (!defined_) {
        return Refused("there is no poll to reset");
    }
    // A Ready poll with no ballots has nothing to reset.
    if (state_ == PollState::Ready && ballots_.empty()) {
        return Unchanged();
    }
    const bool open = state_ == PollState::Open;
    // An open poll ends now as "reset"; a closed one keeps its closing time. A Ready poll is
    // already archived, so KeepResults returns true at once.
    if (!KeepResults(open ? nowMs : closedAtMs_, open ? "reset" : "closed")) {
        return Refused("cannot keep the results in the history, so they are not reset", kStorage);
    }
    Record record;
    record.kind = Record::Kind::Reset;
    record.atMs = nowMs;
    return Commit(record);
}

// The input checks come before the state checks, so a malformed vote is reported as Invalid in any
// state.
CommandResult PollEngine::Vote(const std::string& voter, std::uint32_t option, std::int64_t nowMs, std::uint32_t weight) {
    Advance(nowMs);
    if (voter.empty()) {
        return Refused("a vote needs a voter", kInvalid);
    }
    if (voter.size() > kMaxVoterBytes) {
        return Refused("the voter's name is longer than " + std::to_string(kMaxVoterBytes) + " bytes", kInvalid);
    }
    // The journal is JSON: an id that is not UTF-8 would come back changed after a restart, and
    // two voters could become one. One rule for every source of votes.
    if (!IsValidUtf8(voter)) {
        return Refused("the voter's id is not valid UTF-8", kInvalid);
    }
    if (weight < 1 || weight > kMaxWeight) {
        return Refused("a vote weighs from 1 to " + std::to_string(kMaxWeight), kInvalid);
    }
    if (!defined_) {
        return Refused("there is no poll");
    }
    if (state_ != PollState::Open && !InGrace(nowMs)) {
        return Refused(std::string("the poll is ") + StateName(state_) + ", not open");
    }
    if (option > definition_.labels.size()) {
        return Refused("there is no option " + std::to_string(option) + " (options are 1 to " +
                       std::to_string(definition_.labels.size()) + ", 0 withdraws)",
                       kInvalid);
    }
    // Repeating the current option, or withdrawing with no ballot (0 == 0), is Unchanged. The
    // weight is not compared, so a repeat with another weight does not change it.
    const std::uint32_t current = BallotOf(voter);
    if (current == option) {
        return Unchanged();
    }
    // Only a change or withdrawal is refused here; a first vote always passes this check.
    if (current != 0 && !definition_.allowChange) {
        return Refused("this poll does not allow changing a vote");
    }
    Record record;
    record.kind = Record::Kind::Vote;
    record.voter = voter;
    record.option = option;
    record.weight = weight;
    return Commit(record);
}

// Skips the voter and allowChange checks. An unknown voter is Unchanged.
CommandResult PollEngine::Remove(const std::string& voter, std::int64_t nowMs) {
    Advance(nowMs);
    if (state_ != PollState::Open && !InGrace(nowMs)) {
        return Refused(std::string("the poll is ") + StateName(state_) + ", not open");
    }
    if (BallotOf(voter) == 0) {
        return Unchanged();
    }
    Record record;
    record.kind = Record::Kind::Vote;
    record.voter = voter;
    record.option = 0;
    return Commit(record);
}

// Closes at closesAtMs_, not nowMs, so a restart long after the deadline records the deadline's
// time. Both steps can run in one call: with the deadline at 60000 and graceMs 2000, nowMs 61000
// closes the poll only, while 62000 also keeps the results.
bool PollEngine::Advance(std::int64_t nowMs) {
    bool changed = false;
    if (state_ == PollState::Open && closesAtMs_ > 0 && nowMs >= closesAtMs_) {
        Record record;
        record.kind = Record::Kind::Close;
        record.atMs = closesAtMs_;
        record.timed = true;
        changed = Commit(record).accepted;
    }
    if (state_ == PollState::Closed && !archived_ &&
        nowMs >= closedAtMs_ + (timedClose_ ? definition_.graceMs : 0)) {
        // KeepResults is placed first so the || does not skip it when changed is already true.
        changed = KeepResults(closedAtMs_, "closed") || changed;
    }
    return changed;
}

std::uint32_t PollEngine::BallotOf(const std::string& voter) const {
    const auto found = ballots_.find(voter);
    return found == ballots_.end() ? 0 : found->second.option;
}

std::uint32_t PollEngine::WeightOf(const std::string& voter) const {
    const auto found = ballots_.find(voter);
    return found == ballots_.end() ? 0 : found->second.weight;
}

// Tallies follow the label count. The index guards treat a missing start vote or count entry as 0.
PollSnapshot PollEngine::Snapshot() const {
    PollSnapshot snapshot;
    snapshot.defined = defined_;
    snapshot.definition = definition_;
    snapshot.state = state_;
    snapshot.round = round_;
    snapshot.openedAtMs = openedAtMs_;
    snapshot.closesAtMs = closesAtMs_;
    snapshot.closedAtMs = closedAtMs_;
    snapshot.timedClose = timedClose_;
    snapshot.tallies.resize(definition_.labels.size(), 0);
    for (std::size_t i = 0; i < snapshot.tallies.size(); ++i) {
        snapshot.tallies[i] = (i < definition_.startVotes.size() ? definition_.startVotes[i] : 0) +
                              (i < counts_.size() ? counts_[i] : 0);
    }
    snapshot.voters = ballots_.size();
    snapshot.winners = Winners(snapshot.tallies);
    return snapshot;
}

// counts_ is rebuilt from the ballots rather than taken from the snapshot. A ballot with option 0,
// an option past the labels, or a weight outside 1 to kMaxWeight is dropped. Neither the sink nor
// onResults_ is called.
void PollEngine::Restore(const PollSnapshot& snapshot, bool archived,
                         std::unordered_map<std::string, Ballot> ballots) {
    defined_ = snapshot.defined;
    definition_ = snapshot.definition;
    state_ = snapshot.state;
    round_ = snapshot.round;
    openedAtMs_ = snapshot.openedAtMs;
    closesAtMs_ = snapshot.closesAtMs;
    closedAtMs_ = snapshot.closedAtMs;
    timedClose_ = snapshot.timedClose;
    archived_ = archived;
    ballots_ = std::move(ballots);
    counts_.assign(definition_.labels.size(), 0);
    for (auto it = ballots_.begin(); it != ballots_.end();) {
        if (it->second.option == 0 || it->second.option > counts_.size() || it->second.weight == 0 ||
            it->second.weight > kMaxWeight) {
            it = ballots_.erase(it); // a ballot for no option, or of no weight, cannot count
            continue;
        }
        counts_[it->second.option - 1u] += it->second.weight;
        ++it;
    }
}

} // namespace pollcompanion
