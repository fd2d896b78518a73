// The real sample companion killed without warning (SIGKILL / TerminateProcess) while it writes a
// frame into the shared block. The host keeps ticking and keeps showing the last picture the
// block holds; a new Start of the source starts a companion again and frames come back.
#include "FaultHost.h"
#include "FaultProcess.h"

#include "app/InstanceName.h"
#include "os/Os.h"
#include "os/TestHooks.h"
#include "tests/support/RunFolder.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <memory>
#include <random>
#include <sstream>
#include <thread>
#include <vector>

namespace fs = std::filesystem;

namespace {

constexpr int kPictureWidth = 1280;
constexpr int kPictureHeight = 720;
// A generous limit for a companion to start and publish, under the sanitizers or Wine.
constexpr auto kPatience = std::chrono::seconds(60);

// Companions started through the plugin's launcher while the hook is set: the program and the
// parameter text the launcher built, run as children so the test can kill them.
struct Launched {
    std::string file;
    std::string parameters;
    std::unique_ptr<FaultProcess> process;
    std::string error;
};
std::vector<Launched>* launched = nullptr;

os::LaunchResult RunTracked(const char* file, const char* parameters) {
    Launched entry{file, parameters, std::make_unique<FaultProcess>(), {}};
    std::string path = file;
    for (char& c : path) {
        c = c == '\\' ? '/' : c;
    }
    std::vector<std::string> args;
    std::istringstream words(parameters);
    for (std::string word; words >> word;) {
        args.push_back(word);
    }
    const fs::path here = fs::current_path();
    const bool started = entry.process->Start(here / fs::path(path), args, here,
                                              here / ("companion-" + std::to_string(launched->size()) + ".log"),
                                              entry.error);
    launched->push_back(std::move(entry));
    return started ? os::LaunchResult{42, 0} : os::LaunchResult{2, 2};
}

class CompanionKill : public ::testing::Test {
protected:
    CompanionKill() : folder(RunFolder::Contents{false, true}) {
        launched = &children;
        const fs::path companionDir = folder.Path() / "plugins" / "QueltaOmbrel";
        fs::create_directories(companionDir / "fonts");
        const fs::path start = RunFolder::StartFolder();
        fs::copy_file(start / OMBREL_POLL_COMPANION, companionDir / "Ombrel.exe");
        fs::permissions(companionDir / "Ombrel.exe", fs::perms::owner_all, fs::perm_options::add);
        std::error_code noFont;
        fs::copy_file(start / "fonts" / "DejaVuSans.ttf", companionDir / "fonts" / "DejaVuSans.ttf", noFont);
        // Votes pour in, so the companion draws and publishes a new frame on every turn.
        std::ofstream(companionDir / "poll.json")
            << "{\"title\": \"Killed while writing\", \"width\": " << kPictureWidth << ", \"height\": " << kPictureHeight
            << ", \"background\": \"#203040\", \"options\": [{\"label\": \"Yes\", \"votes\": 1}, {\"label\": \"No\"}],"
            << " \"autoOpen\": true, \"simulate\": {\"votesPerSecond\": 1000, \"seed\": 7, \"viewers\": 10000000}}\n";
        block = os::OpenOrCreateBlock(host.BlockName(), kSharedBlockSize).handle;
        view = block ? static_cast<unsigned char*>(os::MapBlock(block, kSharedBlockSize)) : nullptr;
    }

    ~CompanionKill() override {
        os::SetLaunchHook(nullptr);
        for (Launched& child : children) {
            child.process->Kill();
            child.process->WaitForExit(60000);
        }
        launched = nullptr;
        if (view != nullptr) {
            os::UnmapBlock(view, kSharedBlockSize);
        }
        os::CloseBlock(block);
#if !defined(_WIN32)
        std::error_code ignored;
        const std::string lock = pollcompanion::InstanceName(hostkit::ToUtf8(host.SceneGuid())) + ".lock";
        fs::remove(fs::path("/dev/shm") / lock, ignored);
        fs::remove(fs::path("/tmp") / lock, ignored);
#endif
    }

    // The header's sequence number, as the block holds it now.
    int HeaderSequence() const {
        char header[kSharedHeaderSize + 1] = {};
        std::memcpy(header, view, kSharedHeaderSize);
        return std::atoi(header);
    }

    // Ticks (the clock a second on each time, so every tick rebuilds) until the source shows a
    // frame whose sequence number is not `old`.
    bool TickUntilNewFrame(OmbrelImageSource* source, std::int32_t old) {
        const auto giveUp = std::chrono::steady_clock::now() + kPatience;
        while (std::chrono::steady_clock::now() < giveUp) {
            host.Advance(1001);
            source->Tick(0.033f);
            if (source->image.texture != nullptr && source->image.lastSequence != old) {
                return true;
            }
            // Waiting for another process, not for time: the clock above is the test's own.
            std::this_thread::sleep_for(std::chrono::milliseconds(2));
        }
        return false;
    }

    std::vector<std::uint32_t> Shown(OmbrelImageSource* source) {
        host.graphics.Clear();
        source->Render(Vect2(0, 0), Vect2(320, 180));
        std::vector<std::uint32_t> pixels;
        for (int y = 0; y < 180; y += 3) {
            for (int x = 0; x < 320; x += 3) {
                pixels.push_back(host.graphics.PixelAt(x, y));
            }
        }
        return pixels;
    }

    FaultHost host;
    RunFolder folder;
    std::vector<Launched> children;
    os::BlockHandle block;
    unsigned char* view = nullptr;
};

TEST_F(CompanionKill, MidFrameTheHostKeepsThePictureAndANewStartBringsFramesBack) {
    ASSERT_NE(view, nullptr);
    os::SetLaunchHook(RunTracked);
    OmbrelImageSource* source = host.Create();
    ASSERT_NE(source, nullptr);
    host.graphics.watched = source;
    source->Start();
    ASSERT_EQ(children.size(), 1u);
    ASSERT_EQ(children[0].error, "");
    EXPECT_EQ(children[0].file, "plugins\\QueltaOmbrel\\Ombrel.exe");

    constexpr int kKills = 5;
    int midFrame = 0;
    std::int32_t old = -1;
    std::mt19937 random(std::random_device{}());
    for (int kill = 0; kill < kKills; ++kill) {
        SCOPED_TRACE("kill " + std::to_string(kill + 1));
        FaultProcess& companion = *children.back().process;
        ASSERT_TRUE(TickUntilNewFrame(source, old)) << "no frame from the companion";
        ASSERT_NE(source->image.texture, nullptr);

        // Mark the first pixel the companion writes, let it run a moment, and kill it the instant
        // it starts on a frame: the header still announces the frame before.
        // Let it write a random number of frames more (waiting on them, not on time), so the kill
        // lands at a different point of its work each round.
        const int frames = static_cast<int>(random() % 4);
        const int from = HeaderSequence();
        const auto enough = std::chrono::steady_clock::now() + kPatience;
        while (HeaderSequence() < from + frames && std::chrono::steady_clock::now() < enough) {
            std::this_thread::yield();
        }
        const int sequenceBefore = HeaderSequence();
        const std::uint32_t marker = 0x5A5A5A5Au;
        volatile std::uint32_t* firstPixel = reinterpret_cast<volatile std::uint32_t*>(view + kSharedHeaderSize);
        *firstPixel = marker;
        const auto giveUp = std::chrono::steady_clock::now() + kPatience;
        while (*firstPixel == marker && std::chrono::steady_clock::now() < giveUp) {
        }
        companion.Kill();
        ASSERT_TRUE(companion.WaitForExit(60000));
        if (HeaderSequence() == sequenceBefore) {
            ++midFrame;
        }

        // Nobody writes any more: the host ticks on and shows one and the same picture.
        host.Advance(1001);
        source->Tick(0.033f);
        ASSERT_NE(source->image.texture, nullptr);
        const Vect2 size = source->GetSize();
        EXPECT_EQ(size.x, static_cast<float>(kPictureWidth));
        EXPECT_EQ(size.y, static_cast<float>(kPictureHeight));
        const std::vector<std::uint32_t> picture = Shown(source);
        old = source->image.lastSequence;
        for (int tick = 0; tick < 100; ++tick) {
            host.Advance(1001);
            source->Tick(0.033f);
            ASSERT_NE(source->image.texture, nullptr) << "tick " << tick;
            ASSERT_EQ(source->image.lastSequence, old);
        }
        EXPECT_EQ(Shown(source), picture);

        // The host starts it again the way it always does.
        host.Advance(1001);
        if (kill + 1 == kKills) {
            // The last time through the system's own launch, detached like a real one; it ends
            // by itself when this process does.
            os::SetLaunchHook(nullptr);
            source->Start();
            EXPECT_EQ(CountLogLines(L"Successed!"), static_cast<std::size_t>(kKills + 1));
        } else {
            source->Start();
            ASSERT_EQ(children.size(), static_cast<std::size_t>(kill + 2));
            ASSERT_EQ(children.back().error, "");
        }
    }
    EXPECT_TRUE(TickUntilNewFrame(source, old)) << "no frame after the last Start";
    EXPECT_EQ(host.graphics.outsideBlock, 0u);
    delete source;
    EXPECT_EQ(host.allocator.LiveBlocks(), 0u);
    std::printf("[ figures  ] companion killed %d times, %d of them in the middle of a frame; frames came back "
                "after every Start\n",
                kKills, midFrame);
}

} // namespace
