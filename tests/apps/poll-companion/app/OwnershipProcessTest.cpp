// The built companion killed at random instants while simulated viewers vote, with a second
// scene's companion on the same poll file: after every restart, everything the owner had put on
// the disk is replayed, and at the end every viewer is counted exactly once.
#include "app/Companion.h"
#include "companion/FrameChannel.h"
#include "engine/SharedView.h"
#include "engine/VoteSimulator.h"
#include "platform/Platform.h"
#include "poll/Utf8.h"

#include "PollTestSupport.h"
#include "TestProcess.h"

#include <gtest/gtest.h>

#include <chrono>
#include <map>
#include <random>
#include <thread>

namespace fs = std::filesystem;
using namespace pollcompanion;

namespace {

fs::path BesideTests(const char* file) { return platform::ExecutablePath().parent_path() / file; }

// A failure limit for each wait, not a speed target.
constexpr std::chrono::seconds kWaitLimit{60};

constexpr double kRate = 800;
constexpr std::uint32_t kViewers = 12000; // about 17 s of votes, changes of mind included
constexpr std::uint32_t kSeed = 11;

// The tallies the whole simulated audience must end with: each viewer's last choice, once.
std::vector<std::uint64_t> ExpectedTallies(std::size_t options) {
    VoteSimulation simulation;
    simulation.votesPerSecond = kRate;
    simulation.seed = kSeed;
    simulation.viewers = kViewers;
    VoteSimulator simulator;
    simulator.Start(simulation, options, 0);
    std::map<std::string, std::uint32_t> last;
    for (std::int64_t t = 0; last.size() < kViewers || t < 100000; t += 1000) {
        for (const auto& vote : simulator.Due(t)) {
            last[vote.voter] = vote.option;
        }
    }
    std::vector<std::uint64_t> tallies(options, 0);
    for (const auto& entry : last) {
        ++tallies[entry.second - 1];
    }
    return tallies;
}

class OwnershipProcess : public testing::Test {
protected:
    OwnershipProcess() {
        WriteTextFile(tree.PollJson(),
                      PollText("Killed", {{"a", 0}, {"b", 0}, {"c", 0}}, 160, 90,
                               ", \"autoOpen\": true, \"simulate\": {\"votesPerSecond\": " + std::to_string(kRate) +
                                   ", \"seed\": " + std::to_string(kSeed) + ", \"viewers\": " + std::to_string(kViewers) +
                                   "}"));
        EXPECT_TRUE(host.Start(BesideTests(POLL_COMPANION_HOST_STAND_IN), {}, {}, tree.Root() / "host.err"));
    }
    ~OwnershipProcess() override {
        for (const auto& scene : scenes) {
            RemoveInstanceLockFile(scene);
        }
    }

    std::unique_ptr<TestProcess> Start(int which) {
        auto companion = std::make_unique<TestProcess>();
        EXPECT_TRUE(companion->Start(BesideTests(POLL_COMPANION_PROGRAM), {"4", std::to_string(host.Id()), scenes[which]},
                                     tree.Root(), tree.Root() / ("companion" + std::to_string(which) + ".err")));
        return companion;
    }

    std::optional<SharedView> View() {
        const auto text = ReadTextFile(StoreFolderOf(tree.PollJson()) / "view.json");
        return DecodeView(text);
    }

    // Waits (bounded) until the view satisfies done; the last view seen.
    template <typename Done>
    std::optional<SharedView> WaitForView(Done done) {
        const auto limit = std::chrono::steady_clock::now() + kWaitLimit;
        std::optional<SharedView> view;
        while (std::chrono::steady_clock::now() < limit) {
            view = View();
            if (view && done(*view)) {
                return view;
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        }
        ADD_FAILURE() << "the view did not get there within " << kWaitLimit.count() << " s";
        return view;
    }

    ScratchTree tree;
    TestProcess host;
    std::vector<std::string> scenes{UniqueScene("owner-a"), UniqueScene("owner-b")};
    BlockCleanup cleanupA{std::wstring(framechannel::kBlockPrefix) + Utf8ToWide(scenes[0])};
    BlockCleanup cleanupB{std::wstring(framechannel::kBlockPrefix) + Utf8ToWide(scenes[1])};
};

TEST_F(OwnershipProcess, KilledOwnersLoseNothingTheyHadOnDiskAndTheOtherSceneTakesOver) {
    std::unique_ptr<TestProcess> companions[2] = {Start(0), nullptr};
    auto view = WaitForView([&](const SharedView& v) { return v.ownerProcess == companions[0]->Id(); });
    ASSERT_TRUE(view);
    companions[1] = Start(1);

    std::mt19937 random(20261212);
    int kills = 0;
    int takeOvers = 0;
    for (int round = 0; round < 6; ++round) {
        const std::uint32_t owner = view->ownerProcess;
        const int ownerIndex = companions[0] && companions[0]->Id() == owner ? 0 : 1;
        // Let a random number of votes reach the disk, then kill the owner at once.
        const std::uint64_t more = 50 + random() % 400;
        const StorePosition from = view->durable;
        view = WaitForView([&](const SharedView& v) {
            return v.ownerProcess == owner &&
                   (v.durable.generation > from.generation || v.durable.records >= from.records + more ||
                    v.poll.voters == kViewers);
        });
        ASSERT_TRUE(view);
        const StorePosition acknowledged = view->durable;
        companions[ownerIndex].reset(); // SIGKILL / TerminateProcess
        ++kills;
        // The other scene's companion takes the poll over; only then is the killed one started again.
        const std::uint32_t other = companions[1 - ownerIndex]->Id();
        view = WaitForView([&](const SharedView& v) { return v.ownerProcess == other; });
        ASSERT_TRUE(view);
        ++takeOvers;
        EXPECT_FALSE(view->replayed < acknowledged)
            << "kill " << kills << ": on disk at " << acknowledged.generation << "/" << acknowledged.records
            << ", replayed only to " << view->replayed.generation << "/" << view->replayed.records;
        companions[ownerIndex] = Start(ownerIndex);
        if (view->poll.voters == kViewers) {
            break;
        }
    }
    EXPECT_GE(kills, 3) << "the votes must still stream while the owners are killed";

    // Every viewer once, every change of mind applied: exactly the simulated audience.
    const auto expected = ExpectedTallies(3);
    view = WaitForView([&](const SharedView& v) { return v.poll.tallies == expected; });
    ASSERT_TRUE(view);
    EXPECT_EQ(view->poll.voters, kViewers);
    std::cout << "[ figures  ] " << kills << " owners killed while " << kViewers
              << " viewers voted; lost 0, counted twice 0; " << takeOvers << " take-overs by the other scene\n";

    // Both scenes show the same poll: the follower's picture settles on the owner's.
    const auto limit = std::chrono::steady_clock::now() + kWaitLimit;
    bool same = false;
    while (!same && std::chrono::steady_clock::now() < limit) {
        const auto a = ReadBlock(std::wstring(framechannel::kBlockPrefix) + Utf8ToWide(scenes[0]), 160 * 90 * 4);
        const auto b = ReadBlock(std::wstring(framechannel::kBlockPrefix) + Utf8ToWide(scenes[1]), 160 * 90 * 4);
        same = a && b && a->pixels == b->pixels && !a->header.empty() && a->header.rfind("0|", 0) != 0;
        if (!same) {
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        }
    }
    EXPECT_TRUE(same) << "both scenes' pictures show the same counts";
}

} // namespace
