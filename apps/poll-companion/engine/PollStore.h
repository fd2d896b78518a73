#pragma once
// Where a poll's state lives on disk, in a folder of its own beside the poll file: "journal.log",
// every accepted change appended, and "snapshot.dat", the whole state at the start of the
// journal's generation, replaced atomically when the journal is compacted. Open replays both;
// Flush puts appended records on the disk. Survives a kill at any instant and a power loss.
#include "engine/PollEngine.h"
#include "platform/DurableFile.h"

#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

namespace pollcompanion {

// Where the store has got to: records are counted within a generation, and a compaction starts
// the next one. A position reached by Flush is on the disk.
struct StorePosition {
    std::uint64_t generation = 0;
    std::uint64_t records = 0;
    bool operator<(const StorePosition& other) const {
        return generation != other.generation ? generation < other.generation : records < other.records;
    }
};

struct StoreOpenReport {
    std::vector<std::string> notes;  // torn tail dropped, obsolete journal ignored
    std::vector<std::string> errors; // damage: what was moved aside, what could not be read
    std::uint64_t replayed = 0;      // records applied from the journal
};

class PollStore {
public:
    // maxPendingBytes: how much may wait for the disk (tests make it small).
    explicit PollStore(std::filesystem::path folder, std::size_t maxPendingBytes = kMaxPendingBytes)
        : folder_(std::move(folder)), maxPendingBytes_(maxPendingBytes) {}

    // Loads the snapshot and the journal into engine (a new engine), and opens the journal for
    // appending. False only when the folder or the journal cannot be written at all.
    bool Open(PollEngine& engine, StoreOpenReport& report, std::string& error);

    // Queues a record's line; the engine's sink. False, with the reason, when maxPendingBytes
    // already wait for a disk that does not take them: the change is then refused rather than
    // held in memory alone.
    bool Append(const Record& record, std::string& error);
    bool Pending() const { return !pending_.empty(); }
    // Writes what is queued and puts it on the disk. False with the reason; the lines stay
    // queued and the next Flush tries again (first starting the journal a failed compaction
    // could not start).
    bool Flush(std::string& error);

    // Writes the engine's whole state as the next generation's snapshot and starts an empty
    // journal. Queued lines are dropped: the snapshot holds their effect. When the snapshot is
    // written but the journal cannot be started, the next Flush starts it; the store never
    // stays without a journal.
    bool Compact(const PollEngine& engine, std::string& error);
    // The journal has grown past kCompactBytes and past twice the last snapshot.
    bool ShouldCompact() const;

    StorePosition Durable() const { return durable_; }
    std::uint64_t JournalBytes() const { return journalBytes_; }
    const std::filesystem::path& Folder() const { return folder_; }
    std::filesystem::path JournalPath() const { return folder_ / "journal.log"; }
    std::filesystem::path SnapshotPath() const { return folder_ / "snapshot.dat"; }

    static constexpr std::uint64_t kCompactBytes = 4 * 1024 * 1024;
    // Changes waiting for the disk, at most: about 400,000 votes, far more than a flush every
    // 100 ms ever has to take while the disk works.
    static constexpr std::size_t kMaxPendingBytes = 16 * 1024 * 1024;

private:
    bool LoadSnapshot(PollEngine& engine, StoreOpenReport& report, bool& loaded);
    bool StartJournal(std::uint64_t generation, std::string& error);

    std::filesystem::path folder_;
    std::size_t maxPendingBytes_;
    platform::AppendFile journal_;
    bool journalReady_ = false; // the journal of durable_.generation is open for appending
    std::string pending_;
    std::uint64_t pendingRecords_ = 0;
    StorePosition durable_;
    std::uint64_t journalBytes_ = 0;
    std::uint64_t snapshotBytes_ = 0;
};

// Snapshot file text for an engine's state, and back; exposed for tests and the fuzz target.
std::string EncodeSnapshot(const PollEngine& engine, std::uint64_t generation);
bool DecodeSnapshot(std::string_view bytes, PollEngine& engine, std::uint64_t& generation, std::string& error);

// Reads a whole file; false when it is missing (error empty) or unreadable (error says why).
bool ReadWholeFile(const std::filesystem::path& path, std::string& bytes, std::string& error);

} // namespace pollcompanion
