/*
 * Keeps a poll engine's state on disk as a snapshot file plus an append-only journal of framed
 * record lines, and rebuilds the engine from them on Open. Open loads the snapshot, moving a
 * damaged one aside, and replays the journal through the engine. It then either cuts a torn tail
 * and reopens the journal for appending, or keeps a copy of a damaged or headerless journal and
 * compacts. Append queues encoded records in memory, and Flush writes and syncs them before it
 * advances the durable position. Compact writes the next generation's snapshot and starts an empty
 * journal; generations tie a journal to its snapshot.
 */
#include "engine/PollStore.h"

#include "engine/Journal.h"
#include "poll/Poll.h"

#include "nlohmann/json.hpp"

#include <algorithm>
#include <chrono>
#include <fstream>
#include <iterator>

namespace pollcompanion {

namespace fs = std::filesystem;
using Json = nlohmann::json;

namespace {

// The suffix is the current wall-clock time in milliseconds, so copies moved aside at different
// times get different names.
std::string AsideSuffix() {
    const auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(
                        std::chrono::system_clock::now().time_since_epoch())
                        .count();
    return ".damaged-" + std::to_string(ms);
}

// The keys here must match the ones DecodeSnapshot reads back; "start" holds the starting votes.
Json DefinitionJson(const PollDefinition& d) {
    return Json{{"title", d.title},           {"labels", d.labels},           {"start", d.startVotes},
                {"durationMs", d.durationMs}, {"allowChange", d.allowChange}, {"graceMs", d.graceMs}};
}

} // namespace

// A missing file returns false with error left empty, which callers treat as "nothing written yet"
// rather than as a failure.
bool ReadWholeFile(const fs::path& path, std::string& bytes, std::string& error) {
    error.clear();
    std::error_code code;
    if (!fs::exists(path, code)) {
        return false;
    }
    std::ifstream in(path, std::ios::binary);
    if (!in) {
        error = "cannot open " + path.generic_u8string();
        return false;
    }
    // Read in one go: a journal of a million votes is tens of megabytes.
    in.seekg(0, std::ios::end);
    // tellg gives -1 when it fails; the size > 0 checks below then leave bytes empty instead of
    // casting a negative size.
    const std::streamoff size = in.tellg();
    in.seekg(0, std::ios::beg);
    bytes.assign(size > 0 ? static_cast<std::size_t>(size) : 0u, '\0');
    if (size > 0) {
        in.read(&bytes[0], size);
        // Shrinking to gcount keeps only the bytes actually read, in case the file got shorter
        // between measuring and reading.
        bytes.resize(static_cast<std::size_t>(in.gcount()));
    }
    // Only bad() counts as a failure: a short read sets failbit and eofbit, and the resize above
    // has already accounted for it.
    if (in.bad()) {
        error = "cannot read " + path.generic_u8string();
        return false;
    }
    return true;
}

// The layout is one header line, one Vote record line per ballot, and an end line holding the
// ballot count, which DecodeSnapshot checks.
std::string EncodeSnapshot(const PollEngine& engine, std::uint64_t generation) {
    const PollSnapshot s = engine.Snapshot();
    Json header{{"snapshot", 1},
                {"generation", generation},
                {"defined", s.defined},
                {"definition", DefinitionJson(s.definition)},
                {"state", StateName(s.state)},
                {"round", s.round},
                {"openedAt", s.openedAtMs},
                {"closesAt", s.closesAtMs},
                {"closedAt", s.closedAtMs},
                {"timed", s.timedClose},
                {"archived", engine.Archived()}};
    // With the replace handler, invalid UTF-8 in a title or label is substituted during dump
    // instead of throwing.
    std::string out = FrameLine(header.dump(-1, ' ', false, Json::error_handler_t::replace));
    // One Record is reused for every ballot; only voter, option and weight change, and the Vote
    // kind sends each line down DecodeSnapshot's ballot branch.
    Record ballot;
    ballot.kind = Record::Kind::Vote;
    std::uint64_t count = 0;
    for (const auto& entry : engine.Ballots()) {
        ballot.voter = entry.first;
        ballot.option = entry.second.option;
        ballot.weight = entry.second.weight;
        out += EncodeRecord(ballot);
        ++count;
    }
    // The count on the end line lets decoding detect a file cut at a line boundary, where every
    // remaining line would still pass its checksum.
    out += FrameLine(Json{{"end", count}}.dump());
    return out;
}

// Lines are collected into locals, and engine.Restore runs only once a matching end line has been
// read as the very last line, so a rejected file leaves the engine untouched.
bool DecodeSnapshot(std::string_view bytes, PollEngine& engine, std::uint64_t& generation, std::string& error) {
    std::size_t offset = 0;
    std::size_t lineNumber = 0;
    PollSnapshot snapshot;
    // The header must carry "archived", so this default is always overwritten before Restore can
    // run.
    bool archived = true;
    Record record; // one for every line
    std::unordered_map<std::string, Ballot> ballots;
    // Each line holds at most one ballot; the header and end lines make this count a slight
    // overestimate.
    ballots.reserve(static_cast<std::size_t>(std::count(bytes.begin(), bytes.end(), '\n'))); // a ballot a line
    while (offset < bytes.size()) {
        ++lineNumber;
        const std::size_t end = bytes.find('\n', offset);
        // Every line must end with a newline, so a file that stops mid-line is rejected here.
        if (end == std::string_view::npos) {
            error = "line " + std::to_string(lineNumber) + " is cut short";
            return false;
        }
        std::string_view json;
        if (!UnframeLine(bytes.substr(offset, end - offset), json)) {
            error = "line " + std::to_string(lineNumber) + " is damaged (its checksum does not hold)";
            return false;
        }
        offset = end + 1;
        if (lineNumber == 1) {
            // Parsing without exceptions turns invalid JSON into a discarded value, which the
            // is_object test rejects.
            const Json h = Json::parse(json, nullptr, false);
            try {
                if (!h.is_object() || h.value("snapshot", 0) != 1) {
                    error = "the first line is no snapshot header";
                    return false;
                }
                generation = h.at("generation").get<std::uint64_t>();
                snapshot.defined = h.at("defined").get<bool>();
                const Json& d = h.at("definition");
                snapshot.definition.title = d.at("title").get<std::string>();
                snapshot.definition.labels = d.at("labels").get<std::vector<std::string>>();
                snapshot.definition.startVotes = d.at("start").get<std::vector<std::uint64_t>>();
                snapshot.definition.durationMs = d.at("durationMs").get<std::int64_t>();
                snapshot.definition.allowChange = d.at("allowChange").get<bool>();
                snapshot.definition.graceMs = d.at("graceMs").get<std::int64_t>();
                const std::string state = h.at("state").get<std::string>();
                // Any state name other than "open" or "closed" is read as Ready.
                snapshot.state = state == "open"     ? PollState::Open
                                 : state == "closed" ? PollState::Closed
                                                     : PollState::Ready;
                snapshot.round = h.at("round").get<std::uint64_t>();
                snapshot.openedAtMs = h.at("openedAt").get<std::int64_t>();
                snapshot.closesAtMs = h.at("closesAt").get<std::int64_t>();
                snapshot.closedAtMs = h.at("closedAt").get<std::int64_t>();
                snapshot.timedClose = h.at("timed").get<bool>();
                archived = h.at("archived").get<bool>();
            } catch (const Json::exception& e) {
                error = std::string("the header is not understood: ") + e.what();
                return false;
            }
            // Labels and starting votes must pair up one to one, there can be at most 255 options
            // because a ballot stores its option in a byte, and a defined poll needs at least one
            // option.
            if (snapshot.definition.labels.size() != snapshot.definition.startVotes.size() ||
                snapshot.definition.labels.size() > 255 || (snapshot.defined && snapshot.definition.labels.empty())) {
                error = "the header's options do not match their starting votes";
                return false;
            }
            for (const auto votes : snapshot.definition.startVotes) {
                if (votes > kMaxVotes) {
                    error = "the header's starting votes are out of range";
                    return false;
                }
            }
            continue;
        }
        // A line that decodes as a Vote record is a ballot; a line of any other kind, or one that
        // is not a record at all, is tried as the end line below.
        if (DecodeRecord(json, record) && record.kind == Record::Kind::Vote) {
            // Options are 1-based: with three labels, only 1, 2 and 3 are accepted.
            if (record.option == 0 || record.option > snapshot.definition.labels.size()) {
                error = "line " + std::to_string(lineNumber) + " holds a ballot for no option";
                return false;
            }
            // A repeated voter overwrites the earlier entry, so the map holds one ballot per
            // voter.
            ballots[record.voter] = Ballot{static_cast<std::uint8_t>(record.option), static_cast<std::uint8_t>(record.weight)};
            continue;
        }
        const Json closing = Json::parse(json, nullptr, false);
        if (closing.is_object() && closing.contains("end") && closing["end"].is_number_unsigned()) {
            // The end count is compared with distinct voters and must be the last line. Two lines
            // for the same voter with "end":2 fail, because the map holds 1.
            if (closing["end"].get<std::uint64_t>() != ballots.size() || offset != bytes.size()) {
                error = "it holds " + std::to_string(ballots.size()) + " ballots where its end line says " +
                        closing["end"].dump();
                return false;
            }
            engine.Restore(snapshot, archived, std::move(ballots));
            return true;
        }
        error = "line " + std::to_string(lineNumber) + " is not understood";
        return false;
    }
    // The loop ran out of bytes before any end line; zero lines means the input was empty.
    error = lineNumber == 0 ? "the file is empty" : "it has no end line";
    return false;
}

// Always returns true, and problems go into report instead. A missing file is silent, an
// unreadable one is recorded, and a damaged one is moved aside. loaded says whether the engine was
// restored.
bool PollStore::LoadSnapshot(PollEngine& engine, StoreOpenReport& report, bool& loaded) {
    loaded = false;
    std::string bytes;
    std::string error;
    if (!ReadWholeFile(SnapshotPath(), bytes, error)) {
        if (!error.empty()) {
            report.errors.push_back(error);
        }
        return true;
    }
    std::uint64_t generation = 0;
    if (!DecodeSnapshot(bytes, engine, generation, error)) {
        std::string moveError;
        const std::string suffix = AsideSuffix();
        // Renaming the damaged snapshot keeps it for inspection and stops the next Open from
        // reading it again.
        const bool moved = platform::MoveAside(SnapshotPath(), suffix, moveError);
        report.errors.push_back("the snapshot " + SnapshotPath().generic_u8string() + " is damaged (" + error + "); " +
                                (moved ? "moved aside to snapshot.dat" + suffix : "could not move it aside: " + moveError) +
                                "; the journal is replayed on its own");
        return true;
    }
    // Open reads this generation back as the snapshot's generation; snapshotBytes_ feeds
    // ShouldCompact.
    durable_.generation = generation;
    snapshotBytes_ = bytes.size();
    loaded = true;
    return true;
}

// Replaces the journal atomically with a bare header and then opens it for appending, so any
// earlier journal content is discarded.
bool PollStore::StartJournal(std::uint64_t generation, std::string& error) {
    journal_.Close();
    // The journal stays not ready until both steps succeed, which makes Flush retry the start
    // after a failure.
    journalReady_ = false;
    const std::string header = EncodeJournalHeader(generation);
    if (!platform::ReplaceFileAtomically(JournalPath(), header, error) || !journal_.Open(JournalPath(), error)) {
        journal_.Close();
        return false;
    }
    durable_ = {generation, 0};
    journalBytes_ = header.size();
    journalReady_ = true;
    return true;
}

bool PollStore::Open(PollEngine& engine, StoreOpenReport& report, std::string& error) {
    std::error_code code;
    fs::create_directories(folder_, code);
    if (code) {
        error = "cannot make the store folder " + folder_.generic_u8string() + ": " + code.message();
        return false;
    }
    bool haveSnapshot = false;
    // The result is not checked because LoadSnapshot always returns true; haveSnapshot carries the
    // outcome.
    LoadSnapshot(engine, report, haveSnapshot);
    // This is still the default 0 when no snapshot was loaded.
    const std::uint64_t snapshotGeneration = durable_.generation;

    std::string bytes;
    std::string readError;
    if (!ReadWholeFile(JournalPath(), bytes, readError)) {
        if (!readError.empty()) {
            error = readError;
            return false;
        }
        // A missing journal starts fresh at the snapshot's generation; an unreadable one makes
        // Open fail.
        return StartJournal(snapshotGeneration, error); // no journal yet
    }
    // A journal older than the snapshot is in it already: looked at before anything is applied.
    if (const auto older = JournalGeneration(bytes); haveSnapshot && older && *older < snapshotGeneration) {
        report.notes.push_back("the journal of generation " + std::to_string(*older) +
                               " is already in the snapshot; starting a new one");
        return StartJournal(snapshotGeneration, error);
    }
    // Each line is at most one new voter: their room is made once, not grown through the replay.
    engine.ReserveVoters(engine.Voters() + static_cast<std::size_t>(std::count(bytes.begin(), bytes.end(), '\n')));
    std::uint64_t ignored = 0;
    // Records the engine refuses are counted as ignored and reported, without stopping the replay.
    const JournalContents contents = ReadJournal(bytes, [&](const Record& record) {
        if (engine.Apply(record)) {
            ++report.replayed;
        } else {
            ++ignored;
        }
    });
    // The journal header's generation wins; a headerless journal falls back to the snapshot's.
    const std::uint64_t generation = contents.hasHeader ? contents.generation : snapshotGeneration;
    if (ignored > 0) {
        report.errors.push_back(std::to_string(ignored) + " journal records did not apply to the state and were skipped");
    }
    // Damaged lines, or a non-empty file with no header, lead to compaction. An empty file
    // continues below and gets a header.
    if (!contents.damagedLines.empty() || (!contents.hasHeader && !bytes.empty())) {
        // Keep the damaged journal as it is for people to look at, and go on from a clean one.
        const std::string suffix = AsideSuffix();
        std::string copyError;
        fs::path aside = JournalPath();
        aside += suffix;
        // The copy is written rather than renamed, so the journal path stays in place for
        // Compact's StartJournal to replace.
        const bool kept = platform::ReplaceFileAtomically(aside, bytes, copyError);
        std::string lines;
        // At most ten damaged line numbers are listed, and ", ..." marks that there are more.
        for (std::size_t i = 0; i < contents.damagedLines.size() && i < 10; ++i) {
            lines += (i == 0 ? "" : ", ") + std::to_string(contents.damagedLines[i]);
        }
        report.errors.push_back(
            "the journal " + JournalPath().generic_u8string() + " is damaged" +
            (contents.damagedLines.empty() ? " (it has no header)"
                                           : " at line " + lines + (contents.damagedLines.size() > 10 ? ", ..." : "")) +
            "; " + std::to_string(contents.recordCount) + " good records were replayed; " +
            (kept ? "the whole file is kept as journal.log" + suffix : "could not keep a copy: " + copyError));
        // Taking the larger value makes the compacted generation exceed both. Example: snapshot 3
        // and journal 7 give durable 7, and Compact then writes generation 8.
        durable_.generation = std::max(generation, snapshotGeneration);
        return Compact(engine, error);
    }
    if (contents.tornTail) {
        report.notes.push_back("dropped a torn last record from the journal (" +
                               std::to_string(bytes.size() - contents.goodBytes) + " bytes, never acknowledged)");
    }
    if (!journal_.Open(JournalPath(), error)) {
        return false;
    }
    // The torn tail is cut off before anything new is appended, so new records never follow
    // partial bytes.
    if (contents.goodBytes < bytes.size() && !journal_.Truncate(contents.goodBytes, error)) {
        return false;
    }
    if (!contents.hasHeader) {
        // An empty file: give it its header.
        const std::string header = EncodeJournalHeader(generation);
        // The header is synced before the journal is marked ready.
        if (!journal_.Append(header, error) || !journal_.Sync(error)) {
            return false;
        }
        journalBytes_ = header.size();
    } else {
        journalBytes_ = contents.goodBytes;
    }
    // The durable position counts the good records ReadJournal reported for this generation.
    durable_ = {generation, contents.recordCount};
    journalReady_ = true;
    return true;
}

// The limit is checked before the record is added, so the queue can pass the limit by one record.
// Example: limit 100 and 99 bytes queued means the record is accepted, and the next one is
// refused.
bool PollStore::Append(const Record& record, std::string& error) {
    if (pending_.size() >= maxPendingBytes_) {
        error = "the disk has not taken the last " + std::to_string(pendingRecords_) +
                " changes; new ones are refused until it does";
        return false;
    }
    pending_ += EncodeRecord(record);
    ++pendingRecords_;
    return true;
}

bool PollStore::Flush(std::string& error) {
    if (pending_.empty()) {
        return true;
    }
    // A journal that a failed Compact could not start is started here, before its first write.
    if (!journalReady_ && !StartJournal(durable_.generation, error)) {
        return false;
    }
    if (!journal_.Append(pending_, error) || !journal_.Sync(error)) {
        // Whatever part did reach the file is cut off again below, so the retry cannot double it.
        std::string ignored;
        journal_.Truncate(journalBytes_, ignored);
        return false;
    }
    // Counters advance only after the sync succeeds; on failure pending_ stays queued for the next
    // call.
    journalBytes_ += pending_.size();
    durable_.records += pendingRecords_;
    pending_.clear();
    pendingRecords_ = 0;
    return true;
}

// Builds the snapshot for generation + 1 from the engine's current state, including the effect of
// records still queued.
bool PollStore::Compact(const PollEngine& engine, std::string& error) {
    const std::uint64_t next = durable_.generation + 1;
    const std::string snapshot = EncodeSnapshot(engine, next);
    if (!platform::ReplaceFileAtomically(SnapshotPath(), snapshot, error)) {
        return false; // the journal goes on as it was; compaction is tried again later
    }
    // The snapshot holds everything so far: what is queued is on the disk through it, and the
    // journal of the old generation is obsolete. Its successor starts now or at the next Flush.
    snapshotBytes_ = snapshot.size();
    pending_.clear();
    pendingRecords_ = 0;
    journal_.Close();
    journalReady_ = false;
    durable_ = {next, 0};
    // This stays 0 until StartJournal records the header's size, so a failed start keeps
    // ShouldCompact false.
    journalBytes_ = 0;
    return StartJournal(next, error);
}

// Both conditions must hold. Example: with a 3 MiB snapshot, the journal must pass 6 MiB, not just
// the 4 MiB threshold.
bool PollStore::ShouldCompact() const {
    return journalBytes_ > kCompactBytes && journalBytes_ > 2 * snapshotBytes_;
}

} // namespace pollcompanion
