// ombrel-host's save of the scene collection interrupted by a kill (SIGKILL / TerminateProcess).
// First a child saves two versions of a large collection over one file, again and again, the way
// the host saves, and is killed many times, half of them the moment a save has begun. Then the
// staged ombrel-host itself is killed while it loads and saves a collection of thousands of items.
// After every kill the file is whole: byte for byte the old version or the new one, and it loads.
#include "FaultProcess.h"
#include "companion/FrameChannel.h"
#include "LargeCollection.h"

#include "apps/ombrel-host/SceneCollection.h"
#include "os/Os.h"
#include "tests/support/RunFolder.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <iterator>
#include <random>
#include <sstream>
#include <thread>

namespace fs = std::filesystem;

namespace {

std::string ReadBytes(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// The temporary files saves leave beside the collection when they are cut short.
std::vector<fs::path> Leftovers(const fs::path& collection) {
    std::vector<fs::path> found;
    const std::string prefix = collection.filename().string() + ".tmp-";
    std::error_code error;
    for (fs::directory_iterator it(collection.parent_path(), error), end; !error && it != end; it.increment(error)) {
        if (it->path().filename().string().rfind(prefix, 0) == 0) {
            found.push_back(it->path());
        }
    }
    return found;
}

// What one kill left: the collection must be the old or the new version, whole; a temporary
// file beside it means the kill came in the middle of a save (it is removed for the next kill).
struct KillOutcomes {
    int olds = 0;
    int news = 0;
    int cutShort = 0;

    void Record(const fs::path& collection, const std::string& oldBytes, const std::string& newBytes) {
        const std::string bytes = ReadBytes(collection);
        if (bytes == oldBytes) {
            ++olds;
        } else if (bytes == newBytes) {
            ++news;
        } else {
            ADD_FAILURE() << "the collection is neither version: " << bytes.size() << " bytes (old "
                          << oldBytes.size() << ", new " << newBytes.size() << ")";
        }
        const std::vector<fs::path> leftovers = Leftovers(collection);
        if (!leftovers.empty()) {
            ++cutShort;
        }
        for (const fs::path& leftover : leftovers) {
            std::error_code ignored;
            fs::remove(leftover, ignored);
        }
    }
};

TEST(SaveKilled, TheCollectionIsAlwaysTheOldOrTheNewOneWholeAndLoads) {
    RunFolder folder(RunFolder::Contents{false, false});
    const fs::path collection = folder.Path() / "scenes.json";
    const std::string oldBytes = LargeCollection(0)->ToJson();
    const std::string newBytes = LargeCollection(1)->ToJson();
    std::string error;
    ASSERT_TRUE(LargeCollection(0)->SaveFile(collection.u8string(), error)) << error;
    ASSERT_EQ(ReadBytes(collection), oldBytes);
    ASSERT_NE(oldBytes.size(), newBytes.size());
    // Both versions load as ombrel-host loads a collection, so a file equal to either loads too.
    for (const std::string* bytes : {&oldBytes, &newBytes}) {
        const ombrelhost::LoadedCollection loaded = ombrelhost::ParseCollection(*bytes, "scenes.json");
        ASSERT_TRUE(loaded.tree) << loaded.error;
    }

    constexpr int kKills = 50;
    const fs::path saver = RunFolder::StartFolder() / OMBREL_COLLECTION_SAVER;
    std::mt19937 random(std::random_device{}());
    KillOutcomes outcomes;
    for (int kill = 0; kill < kKills; ++kill) {
        SCOPED_TRACE("kill " + std::to_string(kill + 1));
        FaultProcess child;
        // The first save of every run writes the version the file does not hold (the first run: the new one).
        const std::string first = ReadBytes(collection) == newBytes ? "0" : "1";
        ASSERT_TRUE(child.Start(saver, {collection.u8string(), first}, folder.Path(), folder.Path() / "saver.log", error))
            << error;
        const auto giveUp = std::chrono::steady_clock::now() + std::chrono::seconds(60);
        if (kill == 0) {
            // Once all the way through a save, so the new version is seen at least once. Only
            // the size is looked at: on Windows a reader holding the file open makes a save fail.
            std::error_code noFile;
            while (fs::file_size(collection, noFile) != newBytes.size() && child.Running() &&
                   std::chrono::steady_clock::now() < giveUp) {
                std::this_thread::sleep_for(std::chrono::milliseconds(5));
                child.WaitForExit(0);
            }
        } else if (kill % 2 == 1) {
            // The moment a save has begun: its temporary file is there.
            while (Leftovers(collection).empty() && child.Running() && std::chrono::steady_clock::now() < giveUp) {
                child.WaitForExit(0);
            }
        } else {
            // Any moment: starting up, building the trees, writing, renaming.
            std::this_thread::sleep_for(std::chrono::milliseconds(random() % 250));
        }
        child.Kill();
        ASSERT_TRUE(child.WaitForExit(60000));

        outcomes.Record(collection, oldBytes, newBytes);
        if (HasFailure()) {
            return;
        }
    }
    EXPECT_GT(outcomes.news, 0);
    EXPECT_GT(outcomes.cutShort, 0) << "no kill came in the middle of a save";
    std::printf("[ figures  ] saver killed %d times, %d of them in the middle of a save (temporary file left); "
                "file afterwards: old %d times, new %d times, never anything else\n",
                kKills, outcomes.cutShort, outcomes.olds, outcomes.news);
}

#if defined(OMBREL_HOST_TEST_STAGE)
// A collection written by hand, all on one line, so the host's save (indented) differs from it
// in every line: one scene with the plugin's item, whose identities are given so every save
// writes the same bytes, and 40 scenes of 100 items of a class nobody registered, which the
// host only keeps. About 700 kB.
std::string HandWrittenCollection(const std::string& sceneGuid, int& items) {
    std::ostringstream text;
    text << "{\"current\": \"Main\", \"Main\": {\"sceneGuid\": \"" << sceneGuid
         << "\", \"Poll\": {\"class\": \"QueltaOmbrel\\u6e90\\u63d2\\u4ef6\", \"x\": 40, \"y\": 40, "
            "\"data\": {\"guid\": \"{0F0E0D0C-0B0A-4000-8000-000000000001}\"}}}";
    items = 1;
    for (int s = 0; s < 40; ++s) {
        text << ", \"Ballast " << s << "\": {";
        for (int i = 0; i < 100; ++i, ++items) {
            text << (i ? ", " : "") << "\"Item " << i << "\": {\"class\": \"Ballast\", \"x\": " << i << ", \"y\": " << s
                 << ", \"cx\": 640, \"cy\": 360, \"data\": {\"note\": \"kept as it is, item " << s * 100 + i
                 << "\", \"opacity\": 50}}";
        }
        text << "}";
    }
    text << "}";
    return text.str();
}

bool WriteBytes(const fs::path& path, const std::string& bytes) {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out << bytes;
    out.close();
    return !out.fail();
}

// When a round kills the host: after polling it for a while, or at a point of its save seen
// from outside (the temporary file appearing, holding all its bytes, gone again after the rename).
enum class KillMoment { AfterPolling, TemporaryFileAppears, TemporaryFileFull, TemporaryFileGone };

const char* MomentName(KillMoment moment) {
    switch (moment) {
    case KillMoment::AfterPolling:
        return "after polling";
    case KillMoment::TemporaryFileAppears:
        return "temporary file appears";
    case KillMoment::TemporaryFileFull:
        return "temporary file full";
    case KillMoment::TemporaryFileGone:
        return "temporary file gone";
    }
    return "?";
}

TEST(SaveKilled, TheRealHostKilledWhileItSavesLeavesTheOldOrTheNewFileWhole) {
    RunFolder folder(RunFolder::Contents{false, false});
    const fs::path host = fs::u8path(OMBREL_HOST_TEST_STAGE) / OMBREL_HOST_PROGRAM;
    ASSERT_TRUE(fs::exists(host)) << host;
    const fs::path collection = folder.Path() / "scenes.json";
    std::mt19937 random(std::random_device{}());
    char guid[64];
    std::snprintf(guid, sizeof guid, "{%08X-0000-4000-8000-%012X}", static_cast<unsigned>(random()),
                  static_cast<unsigned>(random()));
    int items = 0;
    const std::string oldBytes = HandWrittenCollection(guid, items);
    const std::vector<std::string> args = {"--scene", collection.u8string(), "--frames", "0", "--no-pace", "--quiet",
                                           "--canvas", "8x8", "--out", (folder.Path() / "out.png").u8string()};
    std::string error;

    // One run to its end gives the new version and how long a run takes.
    ASSERT_TRUE(WriteBytes(collection, oldBytes));
    const auto began = std::chrono::steady_clock::now();
    {
        FaultProcess whole;
        ASSERT_TRUE(whole.Start(host, args, folder.Path(), folder.Path() / "host.log", error)) << error;
        ASSERT_TRUE(whole.WaitForExit(120000));
        ASSERT_EQ(whole.ExitCode(), 0) << ReadBytes(folder.Path() / "host.log");
    }
    const auto runMs = std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - began);
    const std::string newBytes = ReadBytes(collection);
    ASSERT_NE(newBytes, oldBytes);
    for (const std::string* bytes : {&oldBytes, &newBytes}) {
        const ombrelhost::LoadedCollection loaded = ombrelhost::ParseCollection(*bytes, "scenes.json");
        ASSERT_TRUE(loaded.tree) << loaded.error;
    }

    constexpr int kKills = 16;
    const KillMoment moments[] = {KillMoment::AfterPolling, KillMoment::TemporaryFileAppears,
                                  KillMoment::TemporaryFileFull, KillMoment::TemporaryFileGone};
    KillOutcomes outcomes;
    int finishedFirst = 0;
    for (int kill = 0; kill < kKills; ++kill) {
        const KillMoment moment = moments[kill % 4];
        SCOPED_TRACE("kill " + std::to_string(kill + 1) + ", " + MomentName(moment));
        if (ReadBytes(collection) != oldBytes) {
            ASSERT_TRUE(WriteBytes(collection, oldBytes));
        }
        FaultProcess child;
        ASSERT_TRUE(child.Start(host, args, folder.Path(), folder.Path() / "host.log", error)) << error;
        const auto giveUp = std::chrono::steady_clock::now() + std::chrono::seconds(60);
        const auto inTime = [&] { return child.Running() && std::chrono::steady_clock::now() < giveUp; };
        if (moment == KillMoment::AfterPolling) {
            // Spread over a whole run: starting up, loading, the plugin, building the text, saving.
            const long long spread = runMs.count() * (kill / 4 + 1) / (kKills / 4 + 1);
            child.WaitForExit(static_cast<int>(spread + random() % (runMs.count() / (kKills / 4 + 1) + 1)));
        } else {
            bool seen = false;
            while (inTime()) {
                const std::vector<fs::path> temporary = Leftovers(collection);
                std::error_code noFile;
                const bool present = !temporary.empty();
                seen = seen || present;
                if ((moment == KillMoment::TemporaryFileAppears && present) ||
                    (moment == KillMoment::TemporaryFileFull && present &&
                     fs::file_size(temporary.front(), noFile) >= newBytes.size()) ||
                    (moment == KillMoment::TemporaryFileGone && seen && !present)) {
                    break;
                }
                child.WaitForExit(0);
            }
        }
        if (!child.Running()) {
            ++finishedFirst;
        }
        child.Kill();
        ASSERT_TRUE(child.WaitForExit(60000));

        outcomes.Record(collection, oldBytes, newBytes);
        if (HasFailure()) {
            return;
        }
    }
    // The plugin made the scene's block; on Linux its name outlives the process.
    os::RemoveBlock(std::wstring(framechannel::kBlockPrefix) + std::wstring(guid, guid + std::strlen(guid)));
    std::printf("[ figures  ] ombrel-host (%d items, %zu bytes saved, a whole run %lld ms) killed %d times, %d of them "
                "in the middle of a save (temporary file left), %d after it had ended; file afterwards: old %d times, "
                "new %d times, never anything else\n",
                items, newBytes.size(), static_cast<long long>(runMs.count()), kKills, outcomes.cutShort, finishedFirst,
                outcomes.olds, outcomes.news);
}
#endif

} // namespace
