// A poll's store is read back after crashes, power losses and people's editors: any bytes as a
// journal or a snapshot must replay without a crash into a poll whose counts agree with its ballots.
#include "engine/Journal.h"
#include "engine/PollStore.h"

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>

namespace {

void CheckCounts(const pollcompanion::PollEngine& engine) {
    const pollcompanion::PollSnapshot snapshot = engine.Snapshot();
    std::uint64_t start = 0;
    for (const auto votes : snapshot.definition.startVotes) {
        start += votes;
    }
    if (snapshot.Total() != start + snapshot.voters) {
        std::abort(); // every ballot counts once, and only ballots count
    }
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string_view bytes(reinterpret_cast<const char*>(data), size);
    const pollcompanion::JournalContents contents = pollcompanion::ReadJournal(bytes);
    if (contents.goodBytes > size) {
        std::abort();
    }
    pollcompanion::PollEngine engine;
    for (const auto& record : contents.records) {
        engine.Apply(record);
    }
    CheckCounts(engine);

    pollcompanion::PollEngine restored;
    std::uint64_t generation = 0;
    std::string error;
    if (pollcompanion::DecodeSnapshot(bytes, restored, generation, error)) {
        CheckCounts(restored);
    } else if (error.empty()) {
        std::abort(); // a refusal always says why
    }
    return 0;
}
