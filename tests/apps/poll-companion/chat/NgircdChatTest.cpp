// The chat intake against a real IRC server, Debian's ngircd, started on 127.0.0.1 with a free port
// and a configuration in the test's own folder: a few hundred viewers join and vote, change their
// mind and withdraw; the server is killed and started again mid-poll; the tallies must equal the
// expected ones exactly.
#include "chat/ChatClient.h"
#include "chat/ChatIntake.h"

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

// One viewer's connection: registers and joins, and only once the server has said it joined sends
// its messages and a PING; the server handles a client's lines in order, so its PONG says the
// messages went to the channel. Until then, a connection the server refuses or drops (a busy
// machine) is tried again from the start, a bounded number of times; saying the same again changes
// no tally. Meanwhile it reads and throws away what the server relays (a client that does not read
// would be dropped for a full send queue).
struct Viewer : std::enable_shared_from_this<Viewer> {
    Viewer(asio::io_context& loop, std::string nick, std::string messages)
        : loop(loop), socket(loop), timer(loop), nick(std::move(nick)), messages(std::move(messages)) {}

    void Go(std::uint16_t serverPort) {
        port = serverPort;
        if (++attempts > 50) {
            return;
        }
        socket = tcp::socket(loop);
        received.clear();
        joined = false;
        socket.async_connect({asio::ip::make_address_v4("127.0.0.1"), port}, [self = shared_from_this()](auto error) {
            if (error) {
                self->Retry();
                return;
            }
            self->text = "NICK " + self->nick + "\r\nUSER " + self->nick + " 0 * :viewer\r\nJOIN #poll\r\n";
            asio::async_write(self->socket, asio::buffer(self->text), [self](auto, std::size_t) { self->Read(); });
        });
    }
    void Retry() {
        timer.expires_after(std::chrono::milliseconds(100));
        timer.async_wait([self = shared_from_this()](auto) { self->Go(self->port); });
    }
    void Read() {
        socket.async_read_some(asio::buffer(sink), [self = shared_from_this()](auto error, std::size_t n) {
            if (error) {
                if (!self->done && !self->stopped) {
                    ++self->retries;
                    self->Retry();
                }
                return;
            }
            if (!self->done) {
                self->received.append(self->sink, n);
                if (!self->joined && self->received.find(":" + self->nick + "!") != std::string::npos &&
                    self->received.find(" JOIN ") != std::string::npos) {
                    self->joined = true;
                    self->sent = self->messages + "PING :sent-" + self->nick + "\r\n";
                    asio::async_write(self->socket, asio::buffer(self->sent), [](auto, std::size_t) {});
                }
                if (self->joined && self->received.find("sent-" + self->nick) != std::string::npos &&
                    self->received.find("PONG") != std::string::npos) {
                    self->done = true;
                }
                if (self->received.size() > 65536) {
                    self->received.erase(0, self->received.size() - 4096);
                }
            }
            self->Read();
        });
    }

    asio::io_context& loop;
    tcp::socket socket;
    asio::steady_timer timer;
    std::string nick;
    std::string messages;
    std::string text;
    std::string received;
    std::uint16_t port = 0;
    std::string sent;
    int attempts = 0;
    int retries = 0;
    bool joined = false;
    bool done = false;
    bool stopped = false;
    char sink[8192];
};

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

    // Viewer n joins and says each text in turn.
    void Say(int n, const std::vector<std::string>& texts) {
        std::string lines;
        for (const auto& text : texts) {
            lines += "PRIVMSG #poll :" + text + "\r\n";
            sent += 1;
        }
        auto viewer = std::make_shared<Viewer>(loop, "v" + std::to_string(n), lines);
        viewers.push_back(viewer);
        viewer->Go(port);
    }

    ScratchTree tree;
    std::uint16_t port = 0;
    NgircdServer server;
    asio::io_context loop;
    PollEngine engine;
    std::vector<std::shared_ptr<Viewer>> viewers;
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
        return std::all_of(viewers.begin(), viewers.end(), [](const auto& v) { return v->done; });
    }, "phase one's viewers to be heard"));
    ASSERT_TRUE(RunUntil(counted, "phase one's votes")) << engine.Voters() << " voters";
    int retries = 0;
    for (const auto& viewer : viewers) {
        retries += viewer->retries;
    }
    const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();

    // The server dies mid-poll and comes back on the same port: the client reconnects and rejoins.
    server.Stop();
    for (auto& viewer : viewers) {
        viewer->stopped = true;
        viewer->timer.cancel();
        boost::system::error_code ignored;
        viewer->socket.close(ignored);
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
        return std::all_of(viewers.begin(), viewers.end(), [](const auto& v) { return v->done; });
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
