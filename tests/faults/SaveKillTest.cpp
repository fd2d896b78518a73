// ombrel-host's save of the scene collection interrupted by a kill (SIGKILL / TerminateProcess):
// a child saves two versions of a large collection over one file, again and again, the way the
// host saves, and is killed many times, half of them the moment a save has begun. After every
// kill the file is whole: byte for byte the old version or the new one, and it loads.
#include "FaultProcess.h"
#include "LargeCollection.h"

#include "apps/ombrel-host/SceneCollection.h"
#include "os/Os.h"
#include "tests/support/RunFolder.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cstdio>
#include <fstream>
#include <iterator>
#include <random>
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
    int olds = 0, news = 0, cutShort = 0;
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

        const std::string bytes = ReadBytes(collection);
        if (bytes == oldBytes) {
            ++olds;
        } else if (bytes == newBytes) {
            ++news;
        } else {
            FAIL() << "the collection is neither version: " << bytes.size() << " bytes";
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
    EXPECT_GT(news, 0);
    EXPECT_GT(cutShort, 0) << "no kill came in the middle of a save";
    std::printf("[ figures  ] saver killed %d times, %d of them in the middle of a save (temporary file left); "
                "file afterwards: old %d times, new %d times, never anything else\n",
                kKills, cutShort, olds, news);
}

} // namespace
