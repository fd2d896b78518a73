// The real companion's control server: votes answered "accepted" survive a kill right after the
// answer, and a flood of connections does not stop the overlay or the votes.
#include "control/ControlToken.h"
#include "companion/FrameChannel.h"
#include "platform/Platform.h"
#include "poll/Utf8.h"

#include "HttpClient.h"
#include "PollTestSupport.h"
#include "TestProcess.h"

#include "nlohmann/json.hpp"

#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/write.hpp>

#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <thread>

namespace fs = std::filesystem;
using namespace pollcompanion;
using Json = nlohmann::json;

namespace {

// Resolves a file name against the folder that holds the running test executable, so the helper
// programs built next to the tests are found whatever the current directory is.
fs::path BesideTests(const char* file) { return platform::ExecutablePath().parent_path() / file; }

class ControlProcess : public testing::Test {
protected:
    ControlProcess() {
        // The poll starts with options a, b and c at zero, a 160x90 size and autoOpen set. Its
        // control port is the one picked for this fixture, so each started companion listens on
        // that same port.
        WriteTextFile(tree.PollJson(),
                      PollText("Votes by API", {{"a", 0}, {"b", 0}, {"c", 0}}, 160, 90,
                               ", \"autoOpen\": true, \"control\": {\"port\": " + std::to_string(port) + "}"));
        EXPECT_TRUE(host.Start(BesideTests(POLL_COMPANION_HOST_STAND_IN), {}, {}, tree.Root() / "host.err"));
    }
    ~ControlProcess() override { RemoveInstanceLockFile(scene); }

    // Starts the companion and waits until its page listens.
    std::unique_ptr<TestProcess> Start() {
        auto companion = std::make_unique<TestProcess>();
        // The arguments are "4", the host's process id and the scene. The working directory is the
        // scratch root, and stderr goes to companion.err so the failure message below can show it.
        EXPECT_TRUE(companion->Start(BesideTests(POLL_COMPANION_PROGRAM), {"4", std::to_string(host.Id()), scene},
                                     tree.Root(), tree.Root() / "companion.err"));
        std::string seen;
        // Blocks until the companion prints its control-page line for the expected port. If that
        // line never comes, the output seen so far and the error file are attached.
        EXPECT_TRUE(companion->ReadUntil("control page: http://127.0.0.1:" + std::to_string(port) + "/#token=", &seen))
            << seen << ReadTextFile(tree.Root() / "companion.err");
        // The token is read again on every start from the file beside the poll file, and trailing
        // newlines are cut, so "abc\n\n" becomes "abc".
        token = ReadTextFile(TokenFileOf(tree.PollJson()));
        token.erase(token.find_last_not_of("\n") + 1);
        return companion;
    }

    // Parsing does not throw (allow_exceptions is false), so a bad body gives a discarded value
    // and the comparisons fail instead of aborting the test.
    Json Poll() { return Json::parse(HttpCall(port, "GET", "/api/poll").body, nullptr, false); }

    ScratchTree tree;
    std::uint16_t port = FreePort();
    std::string scene = UniqueScene("control");
    BlockCleanup cleanup{std::wstring(framechannel::kBlockPrefix) + Utf8ToWide(scene)};
    TestProcess host;
    std::string token;
};

TEST_F(ControlProcess, AcknowledgedVotesSurviveAKillRightAfterTheAnswer) {
    // 5 rounds of 20 votes give 100 votes in all, each acknowledged with a 200 before its round's
    // kill.
    constexpr int kKills = 5;
    constexpr int kVotesEach = 20;
    int acknowledged = 0;
    for (int kill = 0; kill < kKills; ++kill) {
        auto companion = Start();
        ASSERT_EQ(token.size(), 32u);
        const Json before = Poll();
        // After each restart the count must equal exactly the votes answered before all earlier
        // kills.
        ASSERT_EQ(before["voters"], acknowledged) << "kill " << kill << ": " << before.dump();
        for (int i = 0; i < kVotesEach; ++i) {
            // Voter ids never repeat across rounds. For kill 2 and i 7, the voter is 47 and the
            // option is 1 + 47 % 3 = 3.
            const int voter = kill * kVotesEach + i;
            const HttpResult vote =
                HttpCall(port, "POST", "/api/votes",
                         Json{{"voter", "bot-" + std::to_string(voter)}, {"option", 1 + voter % 3}}.dump(), token);
            ASSERT_EQ(vote.status, 200) << vote.body;
            ++acknowledged;
        }
        companion.reset(); // SIGKILL / TerminateProcess right after the last answer
    }
    auto companion = Start();
    const Json after = Poll();
    EXPECT_EQ(after["voters"], acknowledged);
    EXPECT_EQ(after["total"], acknowledged);
    // Options cycle 1, 2, 3 over voters 0 to 99, so option 1 gets voters 0, 3, …, 99, which is 34
    // votes.
    EXPECT_EQ(after["options"][0]["votes"], 34);
    std::cout << "[ figures  ] " << kKills << " kills right after an answer: " << acknowledged
              << " acknowledged votes, " << after["voters"] << " counted after the restarts\n";
}

TEST_F(ControlProcess, AFloodOfConnectionsDoesNotStopTheOverlayOrTheVotes) {
    auto companion = Start();
    namespace asio = boost::asio;
    asio::io_context io;
    std::vector<std::unique_ptr<asio::ip::tcp::socket>> flood;
    // 300 connections each send a request line and headers without the blank line that ends them,
    // leaving every request unfinished. A failed connect is tolerated, and every socket stays open
    // until the test ends.
    for (int i = 0; i < 300; ++i) {
        auto socket = std::make_unique<asio::ip::tcp::socket>(io);
        boost::system::error_code error;
        socket->connect({asio::ip::make_address_v4("127.0.0.1"), port}, error);
        if (!error) {
            asio::write(*socket, asio::buffer(std::string("POST /api/votes HTTP/1.1\r\nContent-Length: 100\r\n")), error);
        }
        flood.push_back(std::move(socket));
    }
    const auto frameBefore = ReadBlock(std::wstring(framechannel::kBlockPrefix) + Utf8ToWide(scene), 0);
    int accepted = 0;
    for (int i = 0; i < 20; ++i) {
        const HttpResult vote =
            HttpCall(port, "POST", "/api/votes", Json{{"voter", "v" + std::to_string(i)}, {"option", 2}}.dump(), token);
        accepted += vote.status == 200;
    }
    EXPECT_EQ(accepted, 20);
    // The overlay went on: the votes reach a newer picture than the one before them, while the
    // flood still holds its connections.
    ASSERT_TRUE(frameBefore.has_value());
    // atoi takes the header's leading number, stopping at the first non-digit.
    const int before = std::atoi(frameBefore->header.c_str());
    int after = before;
    // Polls every 10 ms for up to 30 s. A failed read keeps the previous number.
    const auto limit = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    while (after <= before && std::chrono::steady_clock::now() < limit) {
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
        const auto frame = ReadBlock(std::wstring(framechannel::kBlockPrefix) + Utf8ToWide(scene), 0);
        after = frame ? std::atoi(frame->header.c_str()) : after;
    }
    EXPECT_GT(after, before) << "no new picture while flooded";
    // Index 1 is option 2, where all 20 votes went.
    EXPECT_EQ(Poll()["options"][1]["votes"], 20);
    std::cout << "[ figures  ] 300 connections flooding the real companion: 20 of 20 votes accepted\n";
}

} // namespace
