// The ombrel module in the real libobs: sources in a scene, their companions, the output frames.
#include "ObsTestHost.h"

#include "HttpClient.h"
#include "companion/FrameReader.h"

#include <gtest/gtest.h>
#define STB_IMAGE_WRITE_STATIC
#define STB_IMAGE_WRITE_IMPLEMENTATION
#include <stb/stb_image_write.h>

#include <obs.h>

#include <chrono>
#include <csignal>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include <poll.h>
#include <sys/syscall.h>
#include <unistd.h>

namespace fs = std::filesystem;
using namespace std::chrono_literals;

namespace {

ObsTestHost host;
fs::path configRoot;                // what libobs was given
fs::path pollsFolder;               // the module's config folder inside it
std::set<std::string> identitiesSeen; // every poll's identity, for the checks after the host ends
std::uint16_t firstPort = 0;

std::string ReadFile(const fs::path& file) {
    std::ifstream in(file, std::ios::binary);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
}

// Processes whose command line holds the text (the companions of a poll hold its identity).
std::vector<pid_t> ProcessesWith(const std::string& text) {
    std::vector<pid_t> found;
    std::error_code error;
    for (const auto& entry : fs::directory_iterator("/proc", error)) {
        const std::string name = entry.path().filename().string();
        if (name.find_first_not_of("0123456789") != std::string::npos)
            continue;
        std::string line = ReadFile(entry.path() / "cmdline");
        for (char& c : line)
            if (c == '\0')
                c = ' ';
        if (line.find(text) != std::string::npos && line.find("Ombrel") != std::string::npos)
            found.push_back(static_cast<pid_t>(std::stoi(name)));
    }
    return found;
}

// Waits for a process that is not our child to end, up to ms: pidfd becomes readable when it does.
void WaitForEnd(pid_t pid, int ms) {
    const int fd = static_cast<int>(syscall(SYS_pidfd_open, pid, 0));
    if (fd < 0)
        return; // already gone
    pollfd ended{fd, POLLIN, 0};
    poll(&ended, 1, ms);
    close(fd);
}

class ObsEnvironment : public testing::Environment {
public:
    void SetUp() override {
        configRoot = fs::temp_directory_path() / ("ombrel-obs-test-" + std::to_string(getpid()));
        fs::remove_all(configRoot);
        pollsFolder = configRoot / "ombrel";
        fs::create_directories(pollsFolder);
        firstPort = FreePort();
        // The streamer's first poll, as they left it: a port of its own, a key the module never touches,
        // and a chat server on this machine where nobody listens, so a channel set in a test never
        // sends the companion to the default (real) chat server.
        std::ofstream(pollsFolder / "poll.json")
            << R"({"title": "Which host?", "options": [{"label": "OBS", "votes": 3, "_note": "kept"}, {"label": "Other"}],
                  "width": 640, "height": 360, "control": {"port": )"
            << firstPort << R"(}, "chat": {"server": "127.0.0.1", "port": )" << FreePort() << "}}\n";
        std::string error;
        ASSERT_TRUE(host.Start(configRoot.string(), OMBREL_OBS_MODULE_DIR, error)) << error;
    }

    void TearDown() override {
        const long left = host.Shutdown();
        EXPECT_EQ(left, 0) << "libobs reports blocks never freed";
        // Every companion ends after the host: asked to stop when its source went, or on its own
        // once the host process is gone. Bounded: 5 s each at the most.
        for (const std::string& identity : identitiesSeen) {
            for (const pid_t pid : ProcessesWith(identity))
                WaitForEnd(pid, 5000);
            EXPECT_TRUE(ProcessesWith(identity).empty()) << "the companion of " << identity << " still runs";
            EXPECT_FALSE(fs::exists("/dev/shm/PCV" + identity)) << "its shared block is left behind";
            // The poll's own lock file stays by design (one a poll, not one a start): the test's to remove.
            fs::remove("/tmp/OmbrelPollCompanion" + identity + ".lock");
            std::error_code error;
            for (const auto& entry : fs::directory_iterator("/tmp", error)) {
                const std::string name = entry.path().filename().string();
                EXPECT_FALSE(name.find(identity) != std::string::npos && name.find("#host") != std::string::npos)
                    << "a host marker is left behind: " << name;
            }
        }
        fs::remove_all(configRoot);
    }
};

const auto* const environment = testing::AddGlobalTestEnvironment(new ObsEnvironment);

struct Source {
    obs_source_t* source = nullptr;
    obs_sceneitem_t* item = nullptr;
    ~Source();
};

void AddPoll(Source& added, const char* name, float x, float y, obs_data_t* settings = nullptr) {
    added.source = obs_source_create("ombrel_poll", name, settings, nullptr);
    if (added.source == nullptr)
        return;
    added.item = obs_scene_add(host.Scene(), added.source);
    const vec2 position{{{x, y}}};
    obs_sceneitem_set_pos(added.item, &position);
}

// Removes the source from the scene and lets it go; a test that stops early does so too.
void Remove(Source& source) {
    obs_weak_source_t* weak = source.source != nullptr ? obs_source_get_weak_source(source.source) : nullptr;
    std::string identity;
    if (source.source != nullptr) {
        obs_data_t* settings = obs_source_get_settings(source.source);
        identity = obs_data_get_string(settings, "poll_id");
        obs_data_release(settings);
    }
    if (source.item != nullptr)
        obs_sceneitem_remove(source.item);
    if (source.source != nullptr)
        obs_source_release(source.source);
    source.item = nullptr;
    source.source = nullptr;
    if (weak == nullptr)
        return;
    // The scene lets go of its item on a frame of its own, and libobs destroys a source on a task of
    // its own: wait for both, so the next test starts without it.
    host.WaitForFrame([&](const OutputFrame&) { return obs_weak_source_expired(weak); }, 5s);
    obs_wait_for_destroy_queue();
    obs_weak_source_release(weak);
    // Its companion, told to stop once the module has let the poll go, ends: then the next source
    // may take the poll.
    for (const pid_t pid : identity.empty() ? std::vector<pid_t>() : ProcessesWith(identity))
        WaitForEnd(pid, 5000);
}

Source::~Source() { Remove(*this); }

std::string Setting(obs_source_t* source, const char* key) {
    obs_data_t* settings = obs_source_get_settings(source);
    std::string value = obs_data_get_string(settings, key);
    obs_data_release(settings);
    return value;
}

// The companion's picture, straight from the shared block.
struct Picture {
    std::int32_t sequence = 0;
    int width = 0;
    int height = 0;
    std::vector<unsigned char> bgra;
};

bool TakePicture(framechannel::FrameReader& reader, Picture& picture) {
    framechannel::FrameReader::Frame frame;
    if (!reader.TakeNewFrame(picture.bgra, frame))
        return false;
    picture.sequence = frame.sequence;
    picture.width = frame.width;
    picture.height = frame.height;
    return true;
}

// OBS's canvas starts out transparent, and its raw output gives colours with straight alpha, as the
// companion draws them: alpha within 1, and each colour within 1 once weighed by its alpha (a
// colour under alpha 0 is no colour at all; under little alpha it is kept with less precision).
std::string worstPixel; // where the last comparison found its worst difference, for the failure message

int WorstDifference(const OutputFrame& frame, const Picture& picture, int x0, int y0) {
    int worst = 0;
    for (int y = 0; y < picture.height; ++y) {
        for (int x = 0; x < picture.width; ++x) {
            const unsigned char* want = &picture.bgra[(static_cast<std::size_t>(y) * picture.width + x) * 4];
            const unsigned char* got =
                &frame.bgra[(static_cast<std::size_t>(y + y0) * ObsTestHost::kWidth + (x + x0)) * 4];
            int difference = std::abs(int(want[3]) - int(got[3]));
            for (int c = 0; c < 3; ++c) {
                const int weighed = std::abs(int(want[c]) * want[3] - int(got[c]) * got[3]);
                difference = std::max(difference, (weighed + 254) / 255);
            }
            if (difference > worst) {
                worst = difference;
                worstPixel = "at (" + std::to_string(x) + ", " + std::to_string(y) + ") BGRA wanted " +
                             std::to_string(want[0]) + " " + std::to_string(want[1]) + " " + std::to_string(want[2]) +
                             " " + std::to_string(want[3]) + ", got " + std::to_string(got[0]) + " " +
                             std::to_string(got[1]) + " " + std::to_string(got[2]) + " " + std::to_string(got[3]);
            }
        }
    }
    return worst;
}

// RGBA for a PNG, from BGRA rows.
void SavePng(const fs::path& file, const unsigned char* bgra, int width, int height, std::size_t stride) {
    std::vector<unsigned char> rgba(static_cast<std::size_t>(width) * height * 4);
    for (int y = 0; y < height; ++y)
        for (int x = 0; x < width; ++x) {
            const unsigned char* p = bgra + static_cast<std::size_t>(y) * stride + static_cast<std::size_t>(x) * 4;
            unsigned char* q = &rgba[(static_cast<std::size_t>(y) * width + x) * 4];
            q[0] = p[2];
            q[1] = p[1];
            q[2] = p[0];
            q[3] = p[3];
        }
    fs::create_directories(file.parent_path());
    stbi_write_png(file.string().c_str(), width, height, 4, rgba.data(), width * 4);
}

// Waits until the output shows the block's latest picture at (x, y), following the block. When it
// does not, both pictures go into test-output/ to be looked at.
bool ShowsItsPoll(framechannel::FrameReader& reader, Picture& picture, int x, int y, std::chrono::milliseconds timeout,
                  int& worst, std::uint64_t* frames = nullptr) {
    worst = 255;
    OutputFrame last;
    const bool shown = host.WaitForFrame(
        [&](const OutputFrame& frame) {
            TakePicture(reader, picture);
            if (picture.width == 0)
                return false;
            worst = WorstDifference(frame, picture, x, y);
            last = frame;
            return worst <= 1;
        },
        timeout, frames);
    if (!shown && !last.bgra.empty()) {
        const std::string name = testing::UnitTest::GetInstance()->current_test_info()->name();
        SavePng(fs::path(OMBREL_TEST_OUTPUT) / (name + "-output.png"), last.bgra.data(), ObsTestHost::kWidth,
                ObsTestHost::kHeight, ObsTestHost::kWidth * 4);
        SavePng(fs::path(OMBREL_TEST_OUTPUT) / (name + "-expected.png"), picture.bgra.data(), picture.width,
                picture.height, static_cast<std::size_t>(picture.width) * 4);
    }
    return shown;
}

std::string Token(const fs::path& pollFile) {
    const fs::path file = pollFile.parent_path() / (pollFile.stem().string() + ".control-token");
    std::string token;
    std::ifstream(file) >> token;
    return token;
}

// Waits for the companion's control page to answer with the token.
bool PageUp(std::uint16_t port, const std::string& token) {
    const auto deadline = std::chrono::steady_clock::now() + 15s;
    while (std::chrono::steady_clock::now() < deadline) {
        if (HttpCall(port, "GET", "/api/poll", "", token).status == 200)
            return true;
        host.WaitForFrame([](const OutputFrame&) { return true; }, 1s);
    }
    return false;
}

TEST(ObsPollSource, ShowsThePollAsTheCompanionDrewItAndAVoteWithinAFewFrames) {
    Source poll;
    AddPoll(poll, "Poll", 0, 0);
    ASSERT_NE(poll.source, nullptr);
    // Its poll's size from the start, before any picture.
    EXPECT_EQ(obs_source_get_width(poll.source), 640u);
    EXPECT_EQ(obs_source_get_height(poll.source), 360u);
    const std::string identity = Setting(poll.source, "poll_id");
    identitiesSeen.insert(identity);
    EXPECT_EQ(Setting(poll.source, "poll_file"), "poll.json") << "the streamer's existing poll.json is the first poll";

    framechannel::FrameReader reader;
    ASSERT_TRUE(reader.Open(std::wstring(identity.begin(), identity.end())));
    Picture picture;
    int worst = 255;
    ASSERT_TRUE(ShowsItsPoll(reader, picture, 0, 0, 15s, worst)) << "worst channel difference " << worst << " " << worstPixel;
    EXPECT_EQ(picture.width, 640);
    EXPECT_EQ(picture.height, 360);

    const std::string token = Token(pollsFolder / "poll.json");
    ASSERT_FALSE(token.empty());
    ASSERT_TRUE(PageUp(firstPort, token));
    ASSERT_EQ(HttpCall(firstPort, "POST", "/api/poll/open", "{}", token).status, 200);
    ASSERT_TRUE(ShowsItsPoll(reader, picture, 0, 0, 5s, worst));
    const std::int32_t before = picture.sequence;
    const auto voted = std::chrono::steady_clock::now();
    ASSERT_EQ(HttpCall(firstPort, "POST", "/api/votes", R"({"voter": "ada", "option": 2})", token).status, 200);
    std::uint64_t frames = 0;
    ASSERT_TRUE(host.WaitForFrame(
        [&](const OutputFrame& frame) {
            TakePicture(reader, picture);
            return picture.sequence != before && WorstDifference(frame, picture, 0, 0) <= 1;
        },
        5s, &frames));
    const auto took = std::chrono::steady_clock::now() - voted;
    EXPECT_LT(took, 500ms) << "a vote reaches the output within half a second";
    RecordProperty("vote_to_output_frames", static_cast<int>(frames));
    Remove(poll);
}

TEST(ObsPollSource, TwoSourcesShowTwoPollsAndACopyIsANewPoll) {
    Source first;
    AddPoll(first, "Poll", 0, 0);
    Source second;
    AddPoll(second, "Second poll", 640, 0);
    ASSERT_NE(second.source, nullptr);
    const std::string firstId = Setting(first.source, "poll_id");
    const std::string secondId = Setting(second.source, "poll_id");
    identitiesSeen.insert(secondId);
    EXPECT_NE(firstId, secondId);
    EXPECT_EQ(Setting(first.source, "poll_file"), "poll.json") << "no source shows poll.json now: the first takes it";
    EXPECT_EQ(Setting(second.source, "poll_file"), "polls/" + secondId + ".json");
    const fs::path secondFile = pollsFolder / "polls" / (secondId + ".json");
    ASSERT_TRUE(fs::exists(secondFile)) << "made from the sample";
    const std::string made = ReadFile(secondFile);
    EXPECT_NE(made.find("47800"), std::string::npos) << "a port of its own: the first poll has " << firstPort << "\n"
                                                     << made;

    framechannel::FrameReader firstReader;
    framechannel::FrameReader secondReader;
    ASSERT_TRUE(firstReader.Open(std::wstring(firstId.begin(), firstId.end())));
    ASSERT_TRUE(secondReader.Open(std::wstring(secondId.begin(), secondId.end())));
    Picture firstPicture;
    Picture secondPicture;
    int worst = 255;
    ASSERT_TRUE(ShowsItsPoll(firstReader, firstPicture, 0, 0, 15s, worst)) << worst;
    ASSERT_TRUE(ShowsItsPoll(secondReader, secondPicture, 640, 0, 15s, worst)) << worst;
    EXPECT_NE(firstPicture.bgra, secondPicture.bgra) << "two polls, two pictures";

    // OBS copies a source's settings when it duplicates it: the copy is a poll of its own.
    Source copied;
    copied.source = obs_source_duplicate(second.source, "Copy", false);
    obs_source_t* copy = copied.source;
    ASSERT_NE(copy, nullptr);
    const std::string copyId = Setting(copy, "poll_id");
    identitiesSeen.insert(copyId);
    EXPECT_NE(copyId, secondId);
    EXPECT_EQ(Setting(copy, "poll_file"), "polls/" + copyId + ".json");
    Remove(copied);

    Remove(second);
    Remove(first);
    // Removing a source keeps its files.
    EXPECT_TRUE(fs::exists(secondFile));
}

TEST(ObsPollSource, AKilledCompanionIsStartedAgainAndItsPictureReturns) {
    Source poll;
    AddPoll(poll, "Poll", 0, 0);
    const std::string identity = Setting(poll.source, "poll_id");
    framechannel::FrameReader reader;
    ASSERT_TRUE(reader.Open(std::wstring(identity.begin(), identity.end())));
    Picture picture;
    int worst = 255;
    ASSERT_TRUE(ShowsItsPoll(reader, picture, 0, 0, 15s, worst)) << worst;
    std::vector<pid_t> companions = ProcessesWith(identity);
    ASSERT_EQ(companions.size(), 1u);
    kill(companions[0], SIGKILL);
    // Started again within a few seconds, with a new picture (its sequence moves on).
    const std::int32_t before = picture.sequence;
    ASSERT_TRUE(host.WaitForFrame(
        [&](const OutputFrame& frame) {
            TakePicture(reader, picture);
            return picture.sequence != before && WorstDifference(frame, picture, 0, 0) <= 1;
        },
        15s));
    companions = ProcessesWith(identity);
    ASSERT_EQ(companions.size(), 1u);
    Remove(poll);
}

TEST(ObsPollSource, SettingsReachThePollFileAndKeepTheRest) {
    Source poll;
    AddPoll(poll, "Poll", 0, 0);
    obs_data_t* settings = obs_data_create();
    obs_data_set_string(settings, "channel", " #MyChannel ");
    obs_data_set_int(settings, "width", 800);
    obs_data_set_int(settings, "height", 450);
    obs_source_update(poll.source, settings);
    obs_data_release(settings);
    // OBS applies a video source's new settings on its next frame.
    std::string file;
    host.WaitForFrame(
        [&](const OutputFrame&) {
            file = ReadFile(pollsFolder / "poll.json");
            return file.find("\"#mychannel\"") != std::string::npos;
        },
        2s);
    EXPECT_NE(file.find("\"#mychannel\""), std::string::npos) << file;
    EXPECT_NE(file.find("800"), std::string::npos) << file;
    EXPECT_NE(file.find("\"_note\""), std::string::npos) << "what the properties do not change stays: " << file;
    EXPECT_NE(file.find(std::to_string(firstPort)), std::string::npos) << file;
    // The companion follows the file: the picture, and with it the source, takes the new size.
    const auto deadline = std::chrono::steady_clock::now() + 15s;
    bool resized = false;
    while (!resized && std::chrono::steady_clock::now() < deadline) {
        host.WaitForFrame([](const OutputFrame&) { return true; }, 1s);
        resized = obs_source_get_width(poll.source) == 800 && obs_source_get_height(poll.source) == 450;
    }
    EXPECT_TRUE(resized);

    // A name that is not a Twitch login is refused and the channel stays.
    settings = obs_data_create();
    obs_data_set_string(settings, "channel", "not a channel!");
    obs_source_update(poll.source, settings);
    obs_data_release(settings);
    host.WaitForFrame([](const OutputFrame&) { return true; }, 1s);
    host.WaitForFrame([](const OutputFrame&) { return true; }, 1s);
    EXPECT_NE(ReadFile(pollsFolder / "poll.json").find("\"#mychannel\""), std::string::npos);

    // An empty channel takes chat off again; the rest of the chat section stays.
    settings = obs_data_create();
    obs_data_set_string(settings, "channel", "");
    obs_source_update(poll.source, settings);
    obs_data_release(settings);
    EXPECT_TRUE(host.WaitForFrame(
        [&](const OutputFrame&) { return ReadFile(pollsFolder / "poll.json").find("\"channel\"") == std::string::npos; },
        2s));
    EXPECT_NE(ReadFile(pollsFolder / "poll.json").find("\"127.0.0.1\""), std::string::npos);
    Remove(poll);
}

} // namespace
