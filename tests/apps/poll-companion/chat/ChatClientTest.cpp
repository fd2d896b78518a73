// The chat client against a server of the tests' own that speaks like Twitch: registration, tags,
// PING, duplicate ids, CLEARCHAT, oversized and broken lines, RECONNECT and a dead connection.
#include "chat/ChatClient.h"
#include "chat/ChatIntake.h"

#include "ScriptedChatServer.h"

#include <boost/asio/io_context.hpp>

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <thread>

using namespace pollcompanion;

namespace {

// Short timings keep each run far under Run's 60-second bound: a PING after 150 ms of quiet, the
// line taken for dead 150 ms later without a PONG, and reconnect delays from 20 ms, never above
// 100 ms.
ChatTiming Quick() {
    ChatTiming timing;
    timing.quietBeforePing = std::chrono::milliseconds(150);
    timing.pongWait = std::chrono::milliseconds(150);
    timing.backoffFirst = std::chrono::milliseconds(20);
    timing.backoffMax = std::chrono::milliseconds(100);
    return timing;
}

ChatSettings Channel(const char* channel) {
    ChatSettings settings;
    settings.channel = channel;
    return settings;
}

// Each test gets a scripted server on the loopback and a three-option poll that is already open,
// so votes the intake takes move the tallies at once. The client lives only inside Run.
class ChatClientTest : public testing::Test {
protected:
    ChatClientTest() {
        settings.server = "127.0.0.1";
        settings.port = server.Port();
        settings.nick = "justinfan4242";
        PollDefinition d;
        d.title = "Snack?";
        d.labels = {"Chips", "Fruit", "Cookies"};
        d.startVotes = {0, 0, 0};
        engine.Define(d, 0);
        engine.Open(0);
    }

    // Runs the client's loop until the script on the server's side has finished (bounded).
    template <typename Script>
    void Run(Script script, ChatTiming timing) {
        // Every message goes to the intake at the fixed time 1000, and each log line is appended
        // to log for the tests to search.
        ChatClient client(
            loop, settings, [this](const IrcMessage& m) { intake.Handle(m, engine, 1000); },
            [this](const std::string& text) { log += text + "\n"; }, timing);
        std::atomic<bool> done{false};
        // The script blocks on accepts and reads, so it runs on its own thread while this one
        // drives the loop; both threads share done, hence it is atomic.
        std::thread serverSide([&] {
            script();
            done = true;
        });
        client.Start();
        // If the script hangs, the loop stops after 60 seconds and ASSERT_TRUE(done) fails the
        // test.
        const auto limit = std::chrono::steady_clock::now() + std::chrono::seconds(60);
        while (!done && std::chrono::steady_clock::now() < limit) {
            // run_for leaves the context stopped when it runs out of work; without restart, every
            // later run would return at once.
            loop.restart();
            loop.run_for(std::chrono::milliseconds(10));
        }
        // Let the client take in what the script sent last.
        for (int i = 0; i < 20; ++i) {
            // Twenty slices of 5 ms, about 100 ms in all, give the last lines time to be handled
            // before the counters are read.
            loop.restart();
            loop.run_for(std::chrono::milliseconds(5));
        }
        counters = client.Counters();
        client.Stop();
        // Joined before the assertion, because a std::thread destroyed while still joinable ends
        // the program.
        serverSide.join();
        ASSERT_TRUE(done);
    }

    // The client's registration, as the server checks it, and the welcome that makes it join.
    // The client's three opening lines.
    void ReadRegistration() {
        EXPECT_EQ(server.ReadLine(), "NICK justinfan4242");
        EXPECT_EQ(server.ReadLine(), "USER justinfan4242 0 * :justinfan4242");
        EXPECT_EQ(server.ReadLine(), "CAP REQ :twitch.tv/tags twitch.tv/commands");
    }

    void Register() {
        ReadRegistration();
        // The capabilities are acknowledged, then the welcome is sent; the script expects CAP END
        // and JOIN only after these.
        server.Send(":tmi.chat.test CAP * ACK :twitch.tv/tags twitch.tv/commands\r\n"
                    ":tmi.chat.test 001 justinfan4242 :Welcome, GLHF!\r\n");
        EXPECT_EQ(server.ReadLine(), "CAP END");
        EXPECT_EQ(server.ReadLine(), "JOIN #streamer");
        server.Send(":justinfan4242!justinfan4242@justinfan4242.tmi.chat.test JOIN #streamer\r\n");
    }

    // The id tag is what duplicates are found by; user-id and the login u<user> name the viewer.
    static std::string Vote(const std::string& id, int user, const std::string& text) {
        return "@badge-info=;badges=;color=;display-name=U" + std::to_string(user) + ";emotes=;id=" + id +
               ";mod=0;room-id=1;subscriber=0;tmi-sent-ts=1;turbo=0;user-id=" + std::to_string(user) +
               ";user-type= :u" + std::to_string(user) + "!u" + std::to_string(user) + "@u.tmi.chat.test PRIVMSG #streamer :" +
               text + "\r\n";
    }

    ScriptedChatServer server;
    boost::asio::io_context loop;
    ChatSettings settings = Channel("#streamer");
    PollEngine engine;
    ChatIntake intake{settings, nullptr, [](const std::string&) {}};
    std::string log;
    ChatCounters counters;
};

TEST_F(ChatClientTest, SpeaksTwitchCountsOnceThroughAReconnect) {
    Run(
        [this] {
            ASSERT_TRUE(server.Accept());
            Register();
            server.Send("PING :tmi.chat.test\r\n");
            EXPECT_EQ(server.ReadLine(), "PONG :tmi.chat.test");
            // The second a2 is a duplicate, the 3 with its suffix still votes Cookies, "hello
            // chat" votes nothing, and a5 moves u1 from Chips to Fruit.
            server.Send(Vote("a1", 1, "1") + Vote("a2", 2, "!vote fruit") + Vote("a2", 2, "!vote fruit") +
                        Vote("a3", 3, "3 \xF3\xA0\x80\x80") + Vote("a4", 4, "hello chat") + Vote("a5", 1, "2"));
            // Twitch's 500 characters of Japanese make a line of about 1,800 bytes: taken, not dropped.
            std::string japanese;
            for (int i = 0; i < 500; ++i) {
                japanese += "\xe3\x81\x82";
            }
            server.Send(Vote("a8", 8, japanese));
            // A 9000-byte tag value makes the line too long; together with the malformed line
            // below, these are the two dropped lines.
            server.Send("@k=" + std::string(9000, 'x') + " :u9!u9@h PRIVMSG #streamer :1\r\n"); // too long
            server.Send("@=broken :u9!u9@h PRIVMSG #streamer :1\r\n");                           // malformed
            // Timing out user 3 takes u3's Cookies vote off: the intake's one removal.
            server.Send("@target-user-id=3 :tmi.chat.test CLEARCHAT #streamer :u3\r\n");
            // The client connects again, so the script accepts and registers a second time;
            // connects and joins both end at 2.
            server.Send(":tmi.chat.test RECONNECT\r\n");
            ASSERT_TRUE(server.Accept());
            Register();
            // Around a reconnect the same message may come again: it counts once.
            server.Send(Vote("a5", 1, "2") + Vote("a6", 6, "!vote cook"));
            // A marker: the script ends only once the client answers it, so the votes sent before
            // it have been read.
            server.Send("PING :after\r\n");
            EXPECT_EQ(server.ReadLine(), "PONG :after");
        },
        Quick());
    // u1 voted 1 then 2; u2 once (a duplicate id dropped); u3 removed by the timeout; u6 cookies.
    EXPECT_EQ(engine.Snapshot().tallies, (std::vector<std::uint64_t>{0, 2, 1}));
    EXPECT_EQ(engine.Voters(), 3u);
    EXPECT_EQ(intake.Counters().duplicates, 2u);
    EXPECT_EQ(intake.Counters().removed, 1u);
    EXPECT_EQ(counters.dropped, 2u);
    EXPECT_EQ(counters.connects, 2u);
    EXPECT_EQ(counters.joins, 2u);
    EXPECT_NE(log.find("joined #streamer"), std::string::npos) << log;
    EXPECT_NE(log.find("the server asked to reconnect"), std::string::npos) << log;
    EXPECT_NE(log.find("dropped 1 line(s) so far"), std::string::npos) << log;
}

TEST_F(ChatClientTest, ASharedSubscriberOnlyWeightedPollCountsExactly) {
    // A channel in a Shared Chat session (room 100, partner 200), where only subscribers vote and
    // a subscriber's ballot weighs 2 (tier 3: 4).
    settings.voters = {"subscriber"};
    // Only subscribers vote, weighing 2, or 4 for tier 3; SetSettings hands the changed settings
    // to the intake that is already built.
    settings.weights = {{"subscriber", 2}, {"tier3", 4}};
    intake.SetSettings(settings);
    const auto line = [](const std::string& tags, const std::string& login, const std::string& text) {
        return "@" + tags + ";room-id=100;mod=0 :" + login + "!" + login + "@" + login + ".tmi.chat.test PRIVMSG #streamer :" +
               text + "\r\n";
    };
    Run(
        [&] {
            ASSERT_TRUE(server.Accept());
            Register();
            // Trace: sub1 puts 2 on Chips, then g moves them to Cookies. sub3's badge 3012 is tier
            // 3, adding 4 on Cookies. The badgeless viewer is refused and the room-200 copy is
            // left out. The founder weighs 2 on Fruit, and f, with e's source-id, is a duplicate.
            // Cookies ends at 4 + 2 = 6.
            server.Send(line("id=a;user-id=11;badges=subscriber/6", "sub1", "1") +
                        line("id=b;user-id=12;badges=subscriber/3012", "sub3", "!vote 3") +
                        line("id=c;user-id=13;badges=", "viewer", "1") +
                        line("id=d;user-id=14;badges=subscriber/1;source-room-id=200;source-id=p1", "partner", "2") +
                        line("id=e;user-id=15;badges=founder/0;source-room-id=100;source-id=own1", "founder", "!vote2") +
                        line("id=f;user-id=15;badges=founder/0;source-room-id=100;source-id=own1", "founder", "!vote2") +
                        line("id=g;user-id=11;badges=subscriber/6", "sub1", "3"));
            server.Send("PING :counted\r\n");
            EXPECT_EQ(server.ReadLine(), "PONG :counted");
        },
        Quick());
    EXPECT_EQ(engine.Snapshot().tallies, (std::vector<std::uint64_t>{0, 2, 6}));
    EXPECT_EQ(engine.Voters(), 3u);
    EXPECT_EQ(intake.Counters().partnerLeftOut, 1u);
    EXPECT_EQ(intake.Counters().refusedBy.at("not among the voters"), 1u);
    EXPECT_EQ(intake.Counters().duplicates, 1u) << "the same message's second copy";
}

TEST_F(ChatClientTest, APlainServerSaysNakAndASilentLineIsTakenForDead) {
    Run(
        [this] {
            ASSERT_TRUE(server.Accept());
            ReadRegistration();
            // A NAK means no Twitch capabilities, yet the client still ends negotiation and joins,
            // logging that no Twitch tags will come.
            server.Send(":irc.test CAP * NAK :twitch.tv/tags twitch.tv/commands\r\n:irc.test 001 justinfan4242 :hi\r\n");
            EXPECT_EQ(server.ReadLine(), "CAP END");
            EXPECT_EQ(server.ReadLine(), "JOIN #streamer");
            // carol's line has no tags, so her ballot is keyed by her login, chat:carol.
            server.Send(":justinfan4242!~j@127.0.0.1 JOIN #streamer\r\n:carol!~c@127.0.0.1 PRIVMSG #streamer :2\r\n");
            // Then silence: the client asks, gets no answer, and comes back on a new connection.
            EXPECT_EQ(server.ReadLine(), "PING :ombrel");
            // After 150 ms of silence the client pings; after 150 ms more without a PONG, it
            // reconnects and registers afresh.
            ASSERT_TRUE(server.Accept());
            EXPECT_EQ(server.ReadLine(), "NICK justinfan4242");
        },
        Quick());
    EXPECT_EQ(engine.BallotOf("chat:carol"), 2u);
    EXPECT_NE(log.find("no Twitch tags"), std::string::npos) << log;
    EXPECT_NE(log.find("no answer to a PING"), std::string::npos) << log;
}

TEST_F(ChatClientTest, ANickTheServerRefusesIsLoggedAndTriedAgain) {
    Run(
        [this] {
            ASSERT_TRUE(server.Accept());
            ReadRegistration();
            // Error 432: the client logs the server's reason and returns on a new connection with
            // the same nick.
            server.Send(":irc.test 432 * justinfan4242 :Nickname too long, max. 9 characters\r\n");
            ASSERT_TRUE(server.Accept());
            EXPECT_EQ(server.ReadLine(), "NICK justinfan4242");
        },
        Quick());
    EXPECT_NE(log.find("the server refused the nick justinfan4242: Nickname too long, max. 9 characters"),
              std::string::npos)
        << log;
}

TEST(ChatClientNoServer, SettingsThatNameNoServerConnectNowhere) {
    boost::asio::io_context loop;
    ChatSettings settings; // made in code: no server, not even the public default
    settings.channel = "#streamer";
    std::string log;
    ChatClient client(
        loop, settings, [](const IrcMessage&) {}, [&](const std::string& text) { log += text + "\n"; }, ChatTiming{});
    client.Start();
    loop.run(); // returns at once: nothing was started
    EXPECT_EQ(client.Counters().connects, 0u);
    EXPECT_NE(log.find("chat: no server is set; not connecting"), std::string::npos) << log;
}

TEST(ChatBackoff, DoublesUpToItsCapWithJitter) {
    ChatTiming timing;
    // With the default timing, attempt 0 at jitter 0.5 is 2000 ms and each attempt doubles it. So
    // attempt 4 is 32000, and attempt 5's 64000 is held at 60000. Jitter scales the delay by 0.75
    // to 1.25: 0.0 gives 1500, and 0.999999 at attempt 4 gives just under 40000, truncated to
    // 39999.
    EXPECT_EQ(ChatClient::Backoff(timing, 0, 0.5).count(), 2000);
    EXPECT_EQ(ChatClient::Backoff(timing, 1, 0.5).count(), 4000);
    EXPECT_EQ(ChatClient::Backoff(timing, 4, 0.5).count(), 32000);
    EXPECT_EQ(ChatClient::Backoff(timing, 5, 0.5).count(), 60000);
    EXPECT_EQ(ChatClient::Backoff(timing, 50, 0.5).count(), 60000);
    EXPECT_EQ(ChatClient::Backoff(timing, 0, 0.0).count(), 1500);
    EXPECT_EQ(ChatClient::Backoff(timing, 50, 0.999999).count(), 60000) << "the cap holds after the jitter";
    EXPECT_EQ(ChatClient::Backoff(timing, 4, 0.999999).count(), 39999);
}

} // namespace
