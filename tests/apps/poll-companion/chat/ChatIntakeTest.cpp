#include "chat/ChatIntake.h"

#include <gtest/gtest.h>

using namespace pollcompanion;

namespace {

IrcMessage Line(const std::string& text) {
    IrcMessage message;
    std::string reason;
    EXPECT_TRUE(ParseIrcLine(text, message, reason)) << reason;
    return message;
}

ChatSettings StreamerChat() {
    ChatSettings settings;
    settings.channel = "#streamer";
    settings.moderators = {"TrustedFriend"};
    return settings;
}

class ChatIntakeTest : public testing::Test {
protected:
    ChatIntakeTest() {
        PollDefinition d;
        d.title = "Snack?";
        d.labels = {"Chips", "Fruit", "Cookies"};
        d.startVotes = {0, 0, 0};
        engine.Define(d, 0);
    }
    void Say(const std::string& text) { intake.Handle(Line(text), engine, now); }

    ChatSettings settings = StreamerChat();
    PollEngine engine;
    std::vector<std::string> log;
    std::vector<std::string> written;
    ChatIntake intake{settings,
                      [this](const std::string& q, const std::vector<std::string>& o, std::string&) {
                          written.push_back(q + ":" + std::to_string(o.size()));
                          return true;
                      },
                      [this](const std::string& text) { log.push_back(text); }};
    std::int64_t now = 1000;
};

TEST_F(ChatIntakeTest, OneVotePerViewerOneCountPerMessage) {
    engine.Open(now);
    Say("@id=m1;user-id=11 :ann!ann@h PRIVMSG #streamer :1");
    Say("@id=m1;user-id=11 :ann!ann@h PRIVMSG #streamer :1"); // the same message again
    Say("@id=m2;user-id=12 :ben!ben@h PRIVMSG #streamer :!vote fruit");
    Say("@id=m3;user-id=11 :ann!ann@h PRIVMSG #streamer :3");   // ann changes her mind
    Say(":carl!carl@h PRIVMSG #streamer :2");                    // no tags: the login counts
    Say(":Carl!carl@h PRIVMSG #streamer :2");                    // the same login in other case
    Say("@id=m4;user-id=13 :dee!dee@h PRIVMSG #other :1");       // another channel
    Say("@id=m5;user-id=14 :eve!eve@h PRIVMSG #streamer :nice stream");
    EXPECT_EQ(engine.Snapshot().tallies, (std::vector<std::uint64_t>{0, 2, 1}));
    EXPECT_EQ(engine.BallotOf("chat:11"), 3u);
    EXPECT_EQ(engine.BallotOf("chat:carl"), 2u);
    EXPECT_EQ(intake.Counters().duplicates, 1u);

    Say("@ban-duration=600;target-user-id=12 :tmi.chat.test CLEARCHAT #streamer :ben");
    Say(":tmi.chat.test CLEARCHAT #streamer"); // the whole chat cleared: no votes move
    EXPECT_EQ(engine.Snapshot().tallies, (std::vector<std::uint64_t>{0, 1, 1}));
    EXPECT_EQ(intake.Counters().removed, 1u);
}

TEST_F(ChatIntakeTest, OnlyModeratorsRunThePoll) {
    Say("@id=v0;user-id=19;mod=0;badges= :viewer!viewer@h PRIVMSG #streamer :!poll open");
    EXPECT_EQ(engine.State(), PollState::Ready) << "mod=0 is no moderator";
    Say("@id=v1;user-id=20;badges=subscriber/3 :viewer!viewer@h PRIVMSG #streamer :!poll open");
    EXPECT_EQ(engine.State(), PollState::Ready);
    // A duration under a second would round to no deadline at all: refused, and the log says so.
    Say("@id=va;user-id=21;badges=moderator/1 :mod!mod@h PRIVMSG #streamer :!poll open 0.0004");
    EXPECT_EQ(engine.State(), PollState::Ready);
    ASSERT_FALSE(log.empty());
    EXPECT_NE(log.back().find("at least 1 second"), std::string::npos) << log.back();
    log.clear();
    Say("@id=v2;user-id=21;badges=moderator/1 :mod!mod@h PRIVMSG #streamer :!poll open 30");
    EXPECT_EQ(engine.State(), PollState::Open);
    EXPECT_EQ(engine.Snapshot().closesAtMs, now + 30000);
    Say("@id=v3;user-id=22 :viewer2!viewer2@h PRIVMSG #streamer :!poll close");
    EXPECT_EQ(engine.State(), PollState::Open);
    Say(":trustedfriend!t@h PRIVMSG #streamer :!poll new Next? | A | B"); // listed, on a server without tags
    EXPECT_TRUE(written.empty()) << "no new poll while this one is open";
    Say(":trustedfriend!t@h PRIVMSG #streamer :!poll close");
    EXPECT_EQ(engine.State(), PollState::Closed);
    Say("@id=v4;badges=broadcaster/1;user-id=1 :streamer!streamer@h PRIVMSG #streamer :!poll new Next? | A | B");
    EXPECT_EQ(written, (std::vector<std::string>{"Next?:2"}));
    Say("@id=v5;badges=broadcaster/1;user-id=1 :streamer!streamer@h PRIVMSG #streamer :!poll reset");
    EXPECT_EQ(engine.State(), PollState::Ready);
    ASSERT_GE(log.size(), 4u);
    EXPECT_NE(log[0].find("opened the poll: done"), std::string::npos) << log[0];
}

TEST(ChatVoteHint, SaysHowToVote) {
    ChatSettings chat;
    EXPECT_EQ(VoteHint(chat, 4), "") << "no channel, no hint";
    chat.channel = "#s";
    EXPECT_EQ(VoteHint(chat, 4), "type 1-4");
    chat.bareNumbers = false;
    EXPECT_EQ(VoteHint(chat, 4), "!vote 1-4");
}

} // namespace
