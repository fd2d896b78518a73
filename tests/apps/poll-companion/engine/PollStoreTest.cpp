/*
 * Tests PollStore, which keeps a poll on disk as a journal of records and, after a compaction, as
 * a snapshot plus a journal of a new generation. The fixture opens a store in a scratch folder,
 * replays it into an engine and then points the engine's sink at the store's Append, so each
 * accepted change is queued and reaches the disk only on Flush. The tests reopen stores to check
 * replay, cut or damage the files by hand, and use FailingDisk to make replace, append or sync
 * steps fail and then recover.
 */
#include "engine/Journal.h"
#include "engine/PollStore.h"

#include "PollTestSupport.h"
#include "platform/Platform.h"

#include <gtest/gtest.h>

#include <set>

#include <fstream>

using namespace pollcompanion;
namespace fs = std::filesystem;

namespace {

PollDefinition Definition() {
    PollDefinition d;
    d.title = "Best pet?";
    d.labels = {"Cats", "Dogs", "Fish"};
    d.startVotes = {0, 0, 0};
    d.durationMs = 60000;
    return d;
}

// A store in a scratch folder, with an engine wired to it as the companion wires them.
class PollStoreTest : public testing::Test {
protected:
    // Journal and snapshot live in this folder; Aside scans it for files set aside beside them.
    fs::path Folder() const { return tree.Root() / "poll.store"; }

    // The sink is set only after Open has replayed the files into the engine. It holds a raw
    // pointer, so the store must outlive every change made through the engine.
    StoreOpenReport OpenStore(PollEngine& engine, std::unique_ptr<PollStore>& store,
                              std::size_t maxPendingBytes = PollStore::kMaxPendingBytes) {
        store = std::make_unique<PollStore>(Folder(), maxPendingBytes);
        StoreOpenReport report;
        std::string error;
        EXPECT_TRUE(store->Open(engine, report, error)) << error;
        PollStore* raw = store.get();
        engine.SetSink([raw](const Record& r, std::string& e) {
            return raw->Append(r, e);
        });
        return report;
    }

    // A poll with votes from 50 voters, some changed, all flushed; the store is closed after.
    PollSnapshot Fill(std::size_t voters = 50) {
        PollEngine engine;
        std::unique_ptr<PollStore> store;
        OpenStore(engine, store);
        engine.Define(Definition(), 0);
        engine.Open(1000);
        for (std::size_t i = 0; i < voters; ++i) {
            engine.Vote("v" + std::to_string(i), static_cast<std::uint32_t>(1 + i % 3), 2000);
        }
        // v0 first voted for option 1 (0 % 3 + 1) and now changes to 2, so the journal ends with a
        // change of mind.
        engine.Vote("v0", 2, 3000);
        std::string error;
        // The store is destroyed on return, so only what Flush wrote is left for the next open.
        EXPECT_TRUE(store->Flush(error)) << error;
        return engine.Snapshot();
    }

    std::string Journal() { return ReadTextFile(Folder() / "journal.log"); }
    void WriteJournal(const std::string& bytes) {
        std::ofstream out(Folder() / "journal.log", std::ios::binary | std::ios::trunc);
        out << bytes;
    }
    // Counts files moved aside as damaged, whose names start with the given file name followed by
    // .damaged-.
    std::size_t Aside(const std::string& prefix) {
        std::size_t count = 0;
        for (const auto& entry : fs::directory_iterator(Folder())) {
            count += entry.path().filename().u8string().rfind(prefix + ".damaged-", 0) == 0;
        }
        return count;
    }

    ScratchTree tree;
};

// Compares the fields replay must rebuild, including the definition and both times.
void ExpectSame(const PollSnapshot& a, const PollSnapshot& b) {
    EXPECT_EQ(a.state, b.state);
    EXPECT_EQ(a.tallies, b.tallies);
    EXPECT_EQ(a.voters, b.voters);
    EXPECT_EQ(a.openedAtMs, b.openedAtMs);
    EXPECT_EQ(a.closesAtMs, b.closesAtMs);
    EXPECT_EQ(a.definition, b.definition);
}

TEST_F(PollStoreTest, ReplayGivesTheSamePollAndTheCountdownGoesOn) {
    const PollSnapshot before = Fill();
    PollEngine engine;
    std::unique_ptr<PollStore> store;
    const StoreOpenReport report = OpenStore(engine, store);
    EXPECT_TRUE(report.errors.empty());
    EXPECT_TRUE(report.notes.empty());
    ExpectSame(engine.Snapshot(), before);
    EXPECT_EQ(engine.BallotOf("v0"), 2u);
    // Two records for define and open plus 51 votes: 50 first ballots and v0's change.
    EXPECT_EQ(store->Durable().records, 2u + 51u);
    // The deadline is on the wall clock: a restart late in the poll closes it on time.
    engine.Advance(61000);
    EXPECT_EQ(engine.State(), PollState::Closed);
}

TEST_F(PollStoreTest, NothingUnflushedIsOnTheDiskAndFlushedIsAll) {
    PollEngine engine;
    std::unique_ptr<PollStore> store;
    OpenStore(engine, store);
    engine.Define(Definition(), 0);
    engine.Open(0);
    engine.Vote("a", 1, 1);
    // The vote is accepted but only queued; the journal on disk does not hold the voter until
    // Flush.
    EXPECT_TRUE(store->Pending());
    const std::string before = Journal();
    EXPECT_EQ(before.find("\"a\""), std::string::npos);
    std::string error;
    ASSERT_TRUE(store->Flush(error));
    // A vote record is written as compact JSON with its option and voter.
    EXPECT_NE(Journal().find("{\"o\":1,\"v\":\"a\"}"), std::string::npos) << Journal();
}

TEST_F(PollStoreTest, ATornLastRecordIsDroppedAndTold) {
    const PollSnapshot before = Fill();
    std::string journal = Journal();
    // Half of one more vote: what a kill in the middle of a write leaves.
    Record extra;
    extra.voter = "late";
    extra.option = 1;
    const std::string line = EncodeRecord(extra);
    // Half of an encoded record with no line break after it.
    WriteJournal(journal + line.substr(0, line.size() / 2));

    PollEngine engine;
    std::unique_ptr<PollStore> store;
    const StoreOpenReport report = OpenStore(engine, store);
    ASSERT_EQ(report.notes.size(), 1u);
    EXPECT_NE(report.notes[0].find("torn last record"), std::string::npos);
    EXPECT_TRUE(report.errors.empty());
    ExpectSame(engine.Snapshot(), before);
    EXPECT_EQ(Journal(), journal) << "the torn bytes are cut off, so the next record starts clean";
    // And appending goes on cleanly.
    engine.Vote("next", 3, 4000);
    std::string error;
    ASSERT_TRUE(store->Flush(error));
    PollEngine again;
    std::unique_ptr<PollStore> reopened;
    EXPECT_TRUE(OpenStore(again, reopened).notes.empty());
    EXPECT_EQ(again.BallotOf("next"), 3u);
}

TEST_F(PollStoreTest, AWholeLastRecordThatFailsItsCheckIsDamageNotATear) {
    Fill();
    std::string journal = Journal();
    // A bit flipped in the last record, which ends in its line break: it was written out whole
    // and may have been acknowledged, so it is kept aside and reported, not cut off in silence.
    const std::size_t lastStart = journal.rfind('\n', journal.size() - 2) + 1;
    // The flip lands inside that line and leaves its line break, so the line is whole but wrong.
    journal[lastStart + 12] ^= 0x01;
    WriteJournal(journal);

    PollEngine engine;
    std::unique_ptr<PollStore> store;
    const StoreOpenReport report = OpenStore(engine, store);
    ASSERT_EQ(report.errors.size(), 1u);
    EXPECT_NE(report.errors[0].find("is damaged at line"), std::string::npos) << report.errors[0];
    EXPECT_TRUE(report.notes.empty() || report.notes[0].find("torn") == std::string::npos);
    EXPECT_EQ(Aside("journal.log"), 1u) << "the damaged journal is kept for people to look at";
    EXPECT_EQ(engine.Voters(), 50u) << "every other vote still counts";
    EXPECT_EQ(engine.BallotOf("v0"), 1u) << "the damaged record was v0's change of mind";
}

TEST_F(PollStoreTest, AFlippedByteInTheMiddleIsReportedAndTheFileKept) {
    Fill();
    std::string journal = Journal();
    // A byte flipped inside the tenth line's JSON.
    std::size_t at = 0;
    // Skipping nine line breaks puts at on the first byte of the tenth line.
    for (int line = 0; line < 9; ++line) {
        at = journal.find('\n', at) + 1;
    }
    journal[at + 12] ^= 0x01;
    WriteJournal(journal);

    PollEngine engine;
    std::unique_ptr<PollStore> store;
    const StoreOpenReport report = OpenStore(engine, store);
    ASSERT_EQ(report.errors.size(), 1u);
    EXPECT_NE(report.errors[0].find("damaged at line 10"), std::string::npos) << report.errors[0];
    EXPECT_EQ(Aside("journal.log"), 1u) << "the damaged journal is kept for people to look at";
    // One record is lost, so one of the 50 voters is gone.
    EXPECT_EQ(engine.Voters(), 49u) << "every other vote still counts";
    // The store goes on from a clean generation: reopening reports nothing.
    PollEngine again;
    std::unique_ptr<PollStore> reopened;
    const StoreOpenReport clean = OpenStore(again, reopened);
    EXPECT_TRUE(clean.errors.empty());
    EXPECT_EQ(again.Voters(), 49u);
}

TEST_F(PollStoreTest, EmptyAndMissingFilesStartAFreshPoll) {
    // A missing folder and an empty journal must both open without errors and with no poll
    // defined, and a definition flushed then must be there on the next open.
    for (const bool empty : {false, true}) {
        SCOPED_TRACE(empty ? "empty journal" : "no journal");
        fs::remove_all(Folder());
        if (empty) {
            fs::create_directories(Folder());
            WriteJournal("");
        }
        PollEngine engine;
        std::unique_ptr<PollStore> store;
        const StoreOpenReport report = OpenStore(engine, store);
        EXPECT_TRUE(report.errors.empty());
        EXPECT_FALSE(engine.Defined());
        engine.Define(Definition(), 0);
        std::string error;
        ASSERT_TRUE(store->Flush(error));
        PollEngine again;
        std::unique_ptr<PollStore> reopened;
        OpenStore(again, reopened);
        EXPECT_TRUE(again.Defined());
    }
}

TEST_F(PollStoreTest, CompactionKeepsEverythingAndACrashBetweenItsStepsLosesNothing) {
    // With 300 voters the old journal is large, so a compacted journal under 100 bytes shows the
    // records went into the snapshot.
    const PollSnapshot before = Fill(300);
    std::string error;
    {
        PollEngine engine;
        std::unique_ptr<PollStore> store;
        OpenStore(engine, store);
        const std::string oldJournal = Journal();
        ASSERT_TRUE(store->Compact(engine, error)) << error;
        EXPECT_EQ(store->Durable().generation, 1u);
        EXPECT_LT(Journal().size(), 100u);
        // A crash after the snapshot but before the new journal: the old one comes back.
        WriteJournal(oldJournal);
    }
    PollEngine engine;
    std::unique_ptr<PollStore> store;
    const StoreOpenReport report = OpenStore(engine, store);
    ASSERT_EQ(report.notes.size(), 1u);
    // On reopening, the old journal's records are skipped with a note, so no vote counts twice and
    // v0 still has option 2.
    EXPECT_NE(report.notes[0].find("already in the snapshot"), std::string::npos);
    ExpectSame(engine.Snapshot(), before);
    EXPECT_EQ(engine.Voters(), 300u);
    EXPECT_EQ(engine.BallotOf("v0"), 2u);
}

TEST_F(PollStoreTest, ADamagedSnapshotIsMovedAsideAndTold) {
    Fill();
    {
        PollEngine engine;
        std::unique_ptr<PollStore> store;
        OpenStore(engine, store);
        std::string error;
        ASSERT_TRUE(store->Compact(engine, error));
        engine.Vote("after", 1, 5000);
        ASSERT_TRUE(store->Flush(error));
    }
    std::string snapshot = ReadTextFile(Folder() / "snapshot.dat");
    // One byte in the middle of the snapshot is changed; opening must report it and move the file
    // aside.
    snapshot[snapshot.size() / 2] ^= 0x20;
    std::ofstream(Folder() / "snapshot.dat", std::ios::binary | std::ios::trunc) << snapshot;

    PollEngine engine;
    std::unique_ptr<PollStore> store;
    const StoreOpenReport report = OpenStore(engine, store);
    ASSERT_FALSE(report.errors.empty());
    EXPECT_NE(report.errors[0].find("snapshot"), std::string::npos);
    EXPECT_EQ(Aside("snapshot.dat"), 1u);
}

// A disk that fails some steps, then recovers: the hook is removed when the test ends.
class FailingDisk {
public:
    // The hook fails a step only while failing_ is set and only on files whose name starts with
    // file_, so a temporary file beside the target fails too.
    FailingDisk() {
        platform::SetFileFaultsForTests([this](platform::FileStep step, const fs::path& path) {
            return failing_ && step == step_ && path.filename().u8string().rfind(file_, 0) == 0;
        });
    }
    // The hook captures this object, so it must be removed before the object is gone.
    ~FailingDisk() { platform::SetFileFaultsForTests(nullptr); }
    void Fail(platform::FileStep step, const std::string& file) {
        step_ = step;
        file_ = file;
        failing_ = true;
    }
    void Recover() { failing_ = false; }

private:
    bool failing_ = false;
    platform::FileStep step_ = platform::FileStep::Append;
    std::string file_;
};

// One way a compaction can fail: the file step, the file it fails on, and what Compact and the
// flushes during the failure must return.
struct CompactionFault {
    const char* name;
    platform::FileStep step;
    const char* file;        // the file name the step fails on (its start: a temporary beside it counts)
    bool compactionFails;    // else the compaction works and the flushes after it fail
    bool flushesWhileFailing; // the old journal goes on when only the snapshot failed
};

// Gives the case's name in failure messages in place of its bytes.
void PrintTo(const CompactionFault& c, std::ostream* os) { *os << c.name; }

class PollStoreCompactionFault : public PollStoreTest, public testing::WithParamInterface<CompactionFault> {};

// Every step of a compaction failing in turn: votes keep being taken, nothing acknowledged is
// lost, and once the disk works again the store writes on by itself, each record once.
TEST_P(PollStoreCompactionFault, TheStoreRecoversByItselfAndLosesNothing) {
    FailingDisk disk;
    PollEngine engine;
    std::unique_ptr<PollStore> store;
    OpenStore(engine, store);
    engine.Define(Definition(), 0);
    engine.Open(1000);
    std::string error;
    std::set<std::string> acknowledged;
    int voter = 0;
    // Votes count as acknowledged only when the flush after them succeeds; votes taken while
    // flushes failed are still expected after reopening, through the count in voter.
    const auto voteAndFlush = [&](int count) {
        std::vector<std::string> voted;
        for (int i = 0; i < count; ++i, ++voter) {
            const std::string id = "v" + std::to_string(voter);
            if (engine.Vote(id, 1 + voter % 3, 2000).accepted) {
                voted.push_back(id);
            }
        }
        if (store->Flush(error)) {
            acknowledged.insert(voted.begin(), voted.end());
            return true;
        }
        return false;
    };
    ASSERT_TRUE(voteAndFlush(20)) << error;

    disk.Fail(GetParam().step, GetParam().file);
    // Only a failing replace stops the compaction; with append or sync failing, Compact succeeds
    // and the flushes after it fail.
    EXPECT_EQ(store->Compact(engine, error), !GetParam().compactionFails) << error;
    // While the disk fails, votes are taken (queued) but not acknowledged.
    EXPECT_EQ(voteAndFlush(10), GetParam().flushesWhileFailing) << error;

    disk.Recover();
    // Recovery needs no call: the next Flush after Recover must write everything still queued.
    EXPECT_TRUE(voteAndFlush(10)) << "the store must recover by itself: " << error;
    EXPECT_TRUE(store->Compact(engine, error)) << error;
    ASSERT_TRUE(voteAndFlush(10)) << error;
    const PollSnapshot before = engine.Snapshot();
    store.reset();

    PollEngine again;
    std::unique_ptr<PollStore> reopened;
    const StoreOpenReport report = OpenStore(again, reopened);
    EXPECT_TRUE(report.errors.empty()) << report.errors.front();
    ExpectSame(again.Snapshot(), before);
    for (const auto& id : acknowledged) {
        EXPECT_NE(again.BallotOf(id), 0u) << id << " was acknowledged and is gone";
    }
    // voter counts every id tried; each must be there once, including those taken while flushes
    // failed.
    EXPECT_EQ(again.Voters(), static_cast<std::size_t>(voter)) << "every vote taken, each once";
}

// Only when the snapshot cannot be replaced does the old journal keep taking flushes.
INSTANTIATE_TEST_SUITE_P(
    Steps, PollStoreCompactionFault,
    testing::Values(CompactionFault{"SnapshotCannotBeWritten", platform::FileStep::Replace, "snapshot", true, true},
                    CompactionFault{"NewJournalCannotBeWritten", platform::FileStep::Replace, "journal", true, false},
                    CompactionFault{"NewJournalCannotBeAppendedTo", platform::FileStep::Append, "journal", false, false},
                    CompactionFault{"NewJournalCannotBeSynced", platform::FileStep::Sync, "journal", false, false}),
    [](const testing::TestParamInfo<CompactionFault>& info) { return std::string(info.param.name); });

TEST_F(PollStoreTest, AFailedSyncIsNotDurableAndItsRetryWritesEachRecordOnce) {
    FailingDisk disk;
    PollEngine engine;
    std::unique_ptr<PollStore> store;
    OpenStore(engine, store);
    engine.Define(Definition(), 0);
    engine.Open(1000);
    std::string error;
    ASSERT_TRUE(store->Flush(error)) << error;
    // The durable position before the two votes, for comparing after the failed and retried syncs.
    const StorePosition durable = store->Durable();
    engine.Vote("a", 1, 2000);
    engine.Vote("b", 2, 2000);
    disk.Fail(platform::FileStep::Sync, "journal");
    EXPECT_FALSE(store->Flush(error));
    EXPECT_EQ(store->Durable().records, durable.records) << "counted as on the disk though the sync failed";
    // A second failing flush changes nothing either.
    EXPECT_FALSE(store->Flush(error));
    disk.Recover();
    ASSERT_TRUE(store->Flush(error)) << error;
    EXPECT_EQ(store->Durable().records, durable.records + 2);
    const std::string journal = Journal();
    // A retry after a failed sync must not append the same records again; find and rfind agree
    // only if the record appears once.
    EXPECT_EQ(journal.find("\"v\":\"a\""), journal.rfind("\"v\":\"a\"")) << "written twice:\n" << journal;
    store.reset();
    PollEngine again;
    std::unique_ptr<PollStore> reopened;
    const StoreOpenReport report = OpenStore(again, reopened);
    EXPECT_TRUE(report.errors.empty());
    EXPECT_TRUE(report.notes.empty()) << report.notes.front();
    EXPECT_EQ(again.Voters(), 2u);
}

TEST_F(PollStoreTest, WhileTheDiskTakesNothingTheQueueIsBoundedAndChangesAreRefused) {
    FailingDisk disk;
    PollEngine engine;
    std::unique_ptr<PollStore> store;
    OpenStore(engine, store, 64 * 1024); // the companion's bound is 16 MiB; the rule is the same
    engine.Define(Definition(), 0);
    engine.Open(1000);
    std::string error;
    ASSERT_TRUE(store->Flush(error));
    disk.Fail(platform::FileStep::Sync, "journal");
    std::size_t taken = 0;
    CommandResult last;
    // Two million is only a ceiling for the loop; a bounded queue refuses long before it.
    for (std::size_t i = 0; i < 2'000'000; ++i) {
        last = engine.Vote("voter-" + std::to_string(i), 1, 2000);
        if (!last.accepted) {
            break;
        }
        ++taken;
    }
    EXPECT_FALSE(last.accepted) << "held in memory without bound";
    EXPECT_EQ(last.refusal, CommandResult::Refusal::Storage);
    EXPECT_NE(last.reason.find("refused until"), std::string::npos) << last.reason;
    // The bound here is 64 KiB, 65536 bytes; at about 40 bytes a vote that is roughly 1600 votes,
    // between the two limits checked.
    EXPECT_GT(taken, 1'000u) << "a short outage must not refuse votes";
    EXPECT_LT(taken, 2'000u) << "about 40 bytes a vote";
    disk.Recover();
    ASSERT_TRUE(store->Flush(error)) << error;
    // Once a flush empties the queue, changes are accepted again.
    EXPECT_TRUE(engine.Vote("after", 2, 2000).accepted) << "taken again once the disk works";
}

TEST_F(PollStoreTest, VotesFlushedAfterACompactionAreThereAfterReopening) {
    Fill();
    PollEngine engine;
    std::unique_ptr<PollStore> store;
    OpenStore(engine, store);
    std::string error;
    ASSERT_TRUE(store->Compact(engine, error)) << error;
    // A vote after Compact goes into the new journal generation and must be read together with the
    // snapshot: 50 earlier voters plus this one.
    engine.Vote("after-compaction", 3, 2500);
    ASSERT_TRUE(store->Flush(error)) << error;
    store.reset();
    PollEngine again;
    std::unique_ptr<PollStore> reopened;
    EXPECT_TRUE(OpenStore(again, reopened).errors.empty());
    EXPECT_EQ(again.BallotOf("after-compaction"), 3u);
    EXPECT_EQ(again.Voters(), 51u);
}

TEST_F(PollStoreTest, AJournalFromBeforeWeightsReplaysWithWeightOne) {
    // Written by the companion before ballots had weights (fixtures/journal-before-weights.log):
    // ann votes Cats then Fish, ben Dogs then withdraws, cat Dogs, dan Fish, eve Cats.
    fs::create_directories(Folder());
    WriteJournal(ReadTextFile(platform::ExecutablePath().parent_path() / "fixtures" / "journal-before-weights.log"));
    PollEngine engine;
    std::unique_ptr<PollStore> store;
    const StoreOpenReport report = OpenStore(engine, store);
    EXPECT_TRUE(report.errors.empty()) << report.errors.front();
    // Nine records are replayed; ben's withdrawal leaves four voters: Cats from eve, Dogs from
    // cat, Fish from ann and dan.
    EXPECT_EQ(report.replayed, 9u);
    EXPECT_EQ(engine.Snapshot().tallies, (std::vector<std::uint64_t>{1, 1, 2}));
    EXPECT_EQ(engine.Voters(), 4u);
    for (const char* voter : {"ann", "cat", "dan", "eve"}) {
        EXPECT_EQ(engine.WeightOf(voter), 1u) << voter;
    }
    // Weighted ballots written now read back with their weights, through the journal and a snapshot.
    engine.Vote("sub", 1, 2000, 3);
    engine.Vote("sub", 2, 2001, 7); // a change keeps the weight it was cast with
    std::string error;
    ASSERT_TRUE(store->Flush(error)) << error;
    store.reset();
    PollEngine again;
    std::unique_ptr<PollStore> reopened;
    EXPECT_TRUE(OpenStore(again, reopened).errors.empty());
    // sub's weight of 3 now counts for option 2: 1 + 3 = 4.
    EXPECT_EQ(again.Snapshot().tallies, (std::vector<std::uint64_t>{1, 4, 2}));
    // Compacting puts the weights into the snapshot, from which the third open reads them.
    ASSERT_TRUE(reopened->Compact(again, error)) << error;
    reopened.reset();
    PollEngine third;
    std::unique_ptr<PollStore> fromSnapshot;
    EXPECT_TRUE(OpenStore(third, fromSnapshot).errors.empty());
    EXPECT_EQ(third.WeightOf("sub"), 3u);
    EXPECT_EQ(third.Snapshot().tallies, (std::vector<std::uint64_t>{1, 4, 2}));
}

TEST(JournalFormat, ReadsWhatItWritesAndRefusesWhatItDidNot) {
    // The header carries the generation, read back as 7.
    std::string bytes = EncodeJournalHeader(7);
    Record vote;
    vote.voter = "nick \"quoted\" \xC3\xA9";
    vote.option = 2;
    Record open;
    open.kind = Record::Kind::Open;
    open.atMs = 1700000000000;
    open.untilMs = 1700000060000;
    bytes += EncodeRecord(vote) + EncodeRecord(open);
    const JournalContents read = ReadJournal(bytes);
    EXPECT_TRUE(read.hasHeader);
    EXPECT_EQ(read.generation, 7u);
    ASSERT_EQ(read.records.size(), 2u);
    EXPECT_EQ(read.records[0].voter, vote.voter);
    EXPECT_EQ(read.records[1].untilMs, open.untilMs);
    EXPECT_FALSE(read.tornTail);
    EXPECT_TRUE(read.damagedLines.empty());

    // UnframeLine refuses an empty line, lines whose leading field it does not accept, and a bare
    // JSON line with no leading field.
    for (const char* bad : {"", "zzzzzzzz {}", "00000000 {\"v\":\"a\",\"o\":1}", "{\"v\":\"a\",\"o\":1}"}) {
        std::string_view json;
        EXPECT_FALSE(UnframeLine(bad, json)) << bad;
    }
    Record decoded;
    // DecodeRecord refuses an empty voter, options out of range, an open record with no fields,
    // labels that are not strings, a non-object and an unknown type.
    for (const char* bad : {"{\"v\":\"\",\"o\":1}", "{\"v\":\"a\",\"o\":-1}", "{\"v\":\"a\",\"o\":999}",
                            "{\"t\":\"open\"}", "{\"t\":\"define\",\"labels\":[1]}", "[1,2]", "{\"t\":\"other\"}"}) {
        EXPECT_FALSE(DecodeRecord(bad, decoded)) << bad;
    }
}

TEST(JournalFormat, VoterIdsReadBackUnchanged) {
    std::string bytes = EncodeJournalHeader(1);
    // Backslashes, a tab, quotes and multi-byte sequences must survive the JSON escaping both
    // ways.
    const std::vector<std::string> voters = {"back\\slash", "\\", "trail\\", "tab\there", "\xF0\x9F\x8D\x95 pizza",
                                             "\xEF\xBF\xBD", "quote\"and\\back"};
    for (const auto& voter : voters) {
        Record vote;
        vote.voter = voter;
        vote.option = 1;
        bytes += EncodeRecord(vote);
    }
    const JournalContents read = ReadJournal(bytes);
    ASSERT_EQ(read.records.size(), voters.size());
    for (std::size_t i = 0; i < voters.size(); ++i) {
        EXPECT_EQ(read.records[i].voter, voters[i]);
    }
}

TEST(JournalFormat, ANewQuestionIsMarkedAndOldDefinitionsReadAsBefore) {
    Record define;
    define.kind = Record::Kind::Define;
    define.definition.title = "Again?";
    define.definition.labels = {"Yes", "No"};
    define.definition.startVotes = {0, 0};
    define.fresh = true;
    const JournalContents read = ReadJournal(EncodeJournalHeader(1) + EncodeRecord(define));
    ASSERT_EQ(read.records.size(), 1u);
    EXPECT_TRUE(read.records[0].fresh);
    // A definition written before new questions were marked keeps the old rule on replay.
    Record old;
    // With no fresh key, fresh reads as false.
    ASSERT_TRUE(DecodeRecord(R"({"t":"define","title":"T","labels":["a","b"],"start":[0,0],"durationMs":0,)"
                             R"("allowChange":true,"graceMs":2000})",
                             old));
    EXPECT_FALSE(old.fresh);
    // fresh must be a boolean: a number is refused.
    EXPECT_FALSE(DecodeRecord(R"({"t":"define","title":"T","labels":["a"],"start":[0],"durationMs":0,)"
                              R"("allowChange":true,"graceMs":2000,"fresh":1})",
                              old));
}

} // namespace
