// The real companion program with a "chat" section, against the tests' own Twitch-like server (on
// Linux and, as the Windows program, under Wine): the votes typed in the channel are counted once
// each through a RECONNECT, and the control API shows them.
#include "platform/Platform.h"
#include "companion/FrameChannel.h"
#include "poll/Utf8.h"

#include "HttpClient.h"
#include "PollTestSupport.h"
#include "ScriptedChatServer.h"
#include "TestProcess.h"

#include "nlohmann/json.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <thread>

namespace fs = std::filesystem;
using namespace pollcompanion;
using Json = nlohmann::json;

namespace {

fs::path BesideTests(const char* file) { return platform::ExecutablePath().parent_path() / file; }

std::string Vote(const std::string& id, int user, const std::string& text) {
    return "@badges=;id=" + id + ";user-id=" + std::to_string(user) + " :u" + std::to_string(user) + "!u" +
           std::to_string(user) + "@u.tmi.chat.test PRIVMSG #streamer :" + text + "\r\n";
}

TEST(ChatProcess, TheCompanionCountsTheChannelsVotesOnceThroughAReconnect) {
    ScratchTree tree;
    ScriptedChatServer chat;
    const std::uint16_t control = FreePort();
    const std::string scene = UniqueScene("chat");
    BlockCleanup cleanup(std::wstring(framechannel::kBlockPrefix) + Utf8ToWide(scene));
    // The poll opens by itself and its control API listens on the free port, so chat votes count
    // without anyone opening it. The chat section points the companion at the scripted server on
    // loopback.
    WriteTextFile(tree.PollJson(),
                  PollText("Snack?", {{"Chips", 0}, {"Fruit", 0}, {"Cookies", 0}}, 160, 90,
                           ", \"autoOpen\": true, \"control\": {\"port\": " + std::to_string(control) +
                               "}, \"chat\": {\"server\": \"127.0.0.1\", \"port\": " + std::to_string(chat.Port()) +
                               ", \"channel\": \"streamer\", \"nick\": \"justinfan77\"}"));
    TestProcess host;
    ASSERT_TRUE(host.Start(BesideTests(POLL_COMPANION_HOST_STAND_IN), {}, {}, tree.Root() / "host.err"));

    // Set only after the last messages are sent, so the polling loop below cannot stop on counts
    // reached before the reconnect.
    std::atomic<bool> scripted{false};
    std::thread server([&] {
        // Plays the server's side of one registration. The nick is checked and the next two lines
        // are read unchecked. The companion must then answer the tags capability and the welcome
        // with CAP END and the join before the join is echoed.
        const auto registerClient = [&] {
            EXPECT_EQ(chat.ReadLine(), "NICK justinfan77");
            chat.ReadLine();
            chat.ReadLine();
            chat.Send(":tmi.chat.test CAP * ACK :twitch.tv/tags\r\n:tmi.chat.test 001 justinfan77 :Welcome\r\n");
            EXPECT_EQ(chat.ReadLine(), "CAP END");
            EXPECT_EQ(chat.ReadLine(), "JOIN #streamer");
            chat.Send(":justinfan77!justinfan77@justinfan77.tmi.chat.test JOIN #streamer\r\n");
        };
        ASSERT_TRUE(chat.Accept());
        registerClient();
        std::string votes;
        // Each user votes 1 + user % 3: user 3 votes 1, user 1 votes 2 and user 2 votes 3, which
        // gives 10 votes to each option.
        for (int user = 1; user <= 30; ++user) {
            votes += Vote("m" + std::to_string(user), user, std::to_string(1 + user % 3));
        }
        votes += Vote("m5", 5, "3");                 // seen before: ignored
        votes += Vote("m31", 1, "!vote cookies");    // user 1 changes its mind: 2 -> 3
        votes += "@target-user-id=2 :tmi.chat.test CLEARCHAT #streamer :u2\r\n"; // user 2 timed out
        // The RECONNECT comes in the same write as the votes, so every vote before it has to be
        // counted from the first connection.
        chat.Send(votes + ":tmi.chat.test RECONNECT\r\n");
        ASSERT_TRUE(chat.Accept());
        registerClient();
        // Message m31 arrives again on the new connection and must not count twice. Only user 40's
        // vote is new, and it brings the voters back to 30 after user 2's removal.
        chat.Send(Vote("m31", 1, "!vote cookies") + Vote("m40", 40, "1 \xF3\xA0\x80\x80"));
        scripted = true;
    });

    TestProcess companion;
    ASSERT_TRUE(companion.Start(BesideTests(POLL_COMPANION_PROGRAM), {"4", std::to_string(host.Id()), scene}, tree.Root(),
                                tree.Root() / "companion.err"));
    // Users 1..30 vote 1 + user % 3; user 1 moves to 3, user 2 is removed, user 40 votes 1.
    const std::vector<int> expected = {10 + 1, 10 - 1, 10 - 1 + 1};
    Json poll;
    const auto limit = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    while (std::chrono::steady_clock::now() < limit) {
        // Without exceptions, a body that is not JSON (as before the control API listens) parses
        // to a discarded value, which is_object rejects.
        poll = Json::parse(HttpCall(control, "GET", "/api/poll").body, nullptr, false);
        if (scripted && poll.is_object() && poll["voters"] == 30 && poll["options"][0]["votes"] == expected[0] &&
            poll["options"][2]["votes"] == expected[2]) {
            break;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    // Joined before the checks so the server thread has finished its expectations. The checks
    // below still run if the 60 s limit passed, on the last reply.
    server.join();
    ASSERT_TRUE(poll.is_object()) << ReadTextFile(tree.Root() / "companion.err");
    EXPECT_EQ(poll["voters"], 30);
    EXPECT_EQ(poll["options"][0]["votes"], expected[0]);
    EXPECT_EQ(poll["options"][1]["votes"], expected[1]);
    EXPECT_EQ(poll["options"][2]["votes"], expected[2]);
    std::string seen;
    EXPECT_TRUE(companion.ReadUntil("chat: joined #streamer", &seen)) << seen;
    RemoveInstanceLockFile(scene);
}

} // namespace
