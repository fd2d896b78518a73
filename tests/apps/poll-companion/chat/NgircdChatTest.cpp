// The chat intake against a real IRC server, Debian's ngircd, started on 127.0.0.1 with a free port
// and a configuration in the test's own folder: a few hundred viewers join and vote, change their
// mind and withdraw; the server is killed and started again mid-poll; the tallies must equal the
// expected ones exactly.
#include "chat/ChatClient.h"
#include "chat/ChatIntake.h"

#include "IrcViewer.h"
#include "NgircdServer.h"
#include "PollTestSupport.h"

#include <boost/asio/connect.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/write.hpp>

#include <gtest/gtest.h>

#include <chrono>
#include <fstream>
#include <algorithm>
#include <map>

using namespace pollcompanion;
namespace asio = boost::asio;
using tcp = asio::ip::tcp;

namespace {

class NgircdChat : public testing::Test {
protected:
    void SetUp() override {
        if (!NgircdServer::Installed()) {
            GTEST_SKIP() << "ngircd is not installed (scripts/install-deps.sh installs it)";
        }
        StartServer();
        port = server.Port();
        PollDefinition d;
        d.title = "Snack?";
        d.labels = {"Chips", "Fruit", "Cookies", "Nuts"};
        d.startVotes = {0, 0, 0, 0};
        engine.Define(d, 0);
        engine.Open(0);
    }

    void StartServer() {
        std::string error;
        ASSERT_TRUE(server.Start(tree.Root(), error, std::chrono::seconds(120))) << error;
    }

    // Runs the loop until done() holds; fails the test after a limit (not a speed target).
    template <typename Done>
    bool RunUntil(Done done, const char* what) {
        const auto limit = std::chrono::steady_clock::now() + std::chrono::seconds(120);
        while (!done()) {
            if (std::chrono::steady_clock::now() > limit) {
                ADD_FAILURE() << "gave up waiting for " << what;
                return false;
            }
            loop.restart();
            loop.run_for(std::chrono::milliseconds(5));
        }
        return true;
    }

    // Viewer n joins, says each text in turn and confirms with a PING that the server took them;
    // a connection lost before that (a busy machine) is made again and all of it said again.
    void Say(int n, const std::vector<std::string>& texts) {
        std::string lines;
        for (const auto& text : texts) {
            lines += "PRIVMSG #poll :" + text + "\r\n";
            sent += 1;
        }
        auto viewer = std::make_shared<IrcViewer>(loop, "v" + std::to_string(n), "#poll");
        viewer->Say(lines);
        viewer->Confirm();
        viewers.push_back(viewer);
        viewer->Go(port, true);
    }

    ScratchTree tree;
    std::uint16_t port = 0;
    NgircdServer server;
    asio::io_context loop;
    PollEngine engine;
    std::vector<std::shared_ptr<IrcViewer>> viewers;
    std::uint64_t sent = 0;
};

TEST_F(NgircdChat, HundredsOfViewersCountedExactlyThroughAServerRestart) {
    ChatSettings settings;
    settings.server = "127.0.0.1";
    settings.port = port;
    settings.channel = "#poll";
    settings.nick = "ombrel";
    ChatIntake intake(settings, nullptr, [](const std::string&) {});
    ChatTiming timing;
    timing.backoffFirst = std::chrono::milliseconds(50);
    timing.backoffMax = std::chrono::milliseconds(200);
    std::string log;
    ChatClient client(
        loop, settings, [&](const IrcMessage& m) { intake.Handle(m, engine, 1000); },
        [&](const std::string& text) { log += text + "\n"; }, timing);
    client.Start();
    ASSERT_TRUE(RunUntil([&] { return client.Joined(); }, "the client to join")) << log;

    std::map<std::string, std::uint32_t> expected;
    const auto start = std::chrono::steady_clock::now();
    // Phase one: 200 viewers; every 10th changes its mind, every 15th then withdraws.
    for (int n = 0; n < 200; ++n) {
        std::vector<std::string> texts{std::to_string(1 + n % 4)};
        std::uint32_t last = 1 + n % 4;
        if (n % 10 == 0) {
            texts.push_back("!vote " + std::string(n % 20 == 0 ? "nuts" : "Crisps are chips"));
            last = n % 20 == 0 ? 4 : last; // "Crisps are chips" is no label: ignored
        }
        if (n % 15 == 0) {
            texts.push_back("0");
            last = 0;
        }
        texts.push_back("nice stream");
        if (last != 0) {
            expected["chat:v" + std::to_string(n)] = last;
        }
        Say(n, texts);
    }
    const auto counted = [&] {
        std::vector<std::uint64_t> tallies(4, 0);
        for (const auto& entry : expected) {
            ++tallies[entry.second - 1];
        }
        return engine.Snapshot().tallies == tallies && engine.Voters() == expected.size();
    };
    ASSERT_TRUE(RunUntil([&] {
        return std::all_of(viewers.begin(), viewers.end(), [](const auto& v) { return v->Confirmed(); });
    }, "phase one's viewers to be heard"));
    ASSERT_TRUE(RunUntil(counted, "phase one's votes")) << engine.Voters() << " voters";
    int retries = 0;
    for (const auto& viewer : viewers) {
        retries += viewer->Retries();
    }
    const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();

    // The server dies mid-poll and comes back on the same port: the client reconnects and rejoins.
    server.Stop();
    for (auto& viewer : viewers) {
        viewer->Stop();
    }
    viewers.clear();
    StartServer();
    ASSERT_TRUE(RunUntil([&] { return client.Counters().joins >= 2 && client.Joined(); }, "the client to rejoin")) << log;

    // Phase two: 100 new viewers, and 20 of phase one's back to change their vote.
    for (int n = 200; n < 300; ++n) {
        Say(n, {"!VOTE " + std::string(n % 2 ? "cook" : "fru")});
        expected["chat:v" + std::to_string(n)] = n % 2 ? 3 : 2;
    }
    for (int n = 1; n < 200 && n < 1 + 20 * 7; n += 7) {
        Say(n, {"3"});
        expected["chat:v" + std::to_string(n)] = 3;
    }
    ASSERT_TRUE(RunUntil([&] {
        return std::all_of(viewers.begin(), viewers.end(), [](const auto& v) { return v->Confirmed(); });
    }, "phase two's viewers to be heard"));
    ASSERT_TRUE(RunUntil(counted, "phase two's votes")) << engine.Voters() << " voters\n" << log
                                                        << ReadTextFile(tree.Root() / "ngircd.err");
    EXPECT_EQ(client.Counters().dropped, 0u);
    EXPECT_NE(log.find("chat: lost 127.0.0.1"), std::string::npos) << log;
    EXPECT_NE(log.find("chat: connected again"), std::string::npos) << log;
    std::cout << "[ figures  ] ngircd: 300 viewers, " << sent << " chat lines sent, " << expected.size()
              << " ballots counted exactly, 0 dropped, 1 server restart survived; phase one (200 viewers joining "
              << "and voting) took " << static_cast<int>(seconds * 1000) << " ms, " << retries
              << " of its viewer connections dropped by the server and made again\n";
    client.Stop();
}

} // namespace
