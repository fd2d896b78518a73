/*
 * Drives ChatIntake with parsed IRC lines against a PollEngine and checks ballots, weights and
 * counters. The fixture defines a three-option snack poll and keeps time at 1000 ms. It records
 * each poll the intake writes as "question:count" and each log line it emits. Tests cover
 * duplicate ids, one ballot per viewer, CLEARCHAT, who may run the poll, refusals, bare labels and
 * VoteHint. A table of Twitch lines checks Shared Chat copies, voter classes and weights under
 * rules chosen per case.
 */
#include "chat/ChatIntake.h"

#include <gtest/gtest.h>

#include <map>

using namespace pollcompanion;

namespace {

// Parses one raw line; a line that does not parse fails the test with the parser's reason.
IrcMessage Line(const std::string& text) {
    IrcMessage message;
    std::string reason;
    EXPECT_TRUE(ParseIrcLine(text, message, reason)) << reason;
    return message;
}

PollDefinition SnackPoll() {
    PollDefinition d;
    d.title = "Snack?";
    d.labels = {"Chips", "Fruit", "Cookies"};
    d.startVotes = {0, 0, 0};
    return d;
}

ChatSettings StreamerChat() {
    ChatSettings settings;
    settings.channel = "#streamer";
    // Listed in a different case from the login it must match, trustedfriend.
    settings.moderators = {"TrustedFriend"};
    return settings;
}

class ChatIntakeTest : public testing::Test {
protected:
    // Defined but not opened; tests that take votes open it first.
    ChatIntakeTest() { engine.Define(SnackPoll(), 0); }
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
    // Times are milliseconds: opening for 30 seconds puts the close at now + 30000.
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
    // Trace: ann votes 1 then 3, ben votes Fruit, and carl votes 2 twice under one login. dee is
    // in another channel and eve's chat is no vote, so the tallies are Chips 0, Fruit 2, Cookies
    // 1. Only m1's repeat counts as a duplicate.
    EXPECT_EQ(engine.Snapshot().tallies, (std::vector<std::uint64_t>{0, 2, 1}));
    EXPECT_EQ(engine.BallotOf("chat:11"), 3u);
    EXPECT_EQ(engine.BallotOf("chat:carl"), 2u);
    EXPECT_EQ(intake.Counters().duplicates, 1u);

    // A ban of user 12 takes ben's Fruit vote off, leaving {0, 1, 1}.
    Say("@ban-duration=600;target-user-id=12 :tmi.chat.test CLEARCHAT #streamer :ben");
    Say(":tmi.chat.test CLEARCHAT #streamer"); // the whole chat cleared: no votes move
    EXPECT_EQ(engine.Snapshot().tallies, (std::vector<std::uint64_t>{0, 1, 1}));
    // The whole-chat clear had no target and removed nothing, so the count stays at 1.
    EXPECT_EQ(intake.Counters().removed, 1u);
}

TEST_F(ChatIntakeTest, OnlyModeratorsRunThePoll) {
    // Neither mod=0 nor a subscriber badge makes a moderator, so the poll stays Ready.
    Say("@id=v0;user-id=19;mod=0;badges= :viewer!viewer@h PRIVMSG #streamer :!poll open");
    EXPECT_EQ(engine.State(), PollState::Ready) << "mod=0 is no moderator";
    Say("@id=v1;user-id=20;badges=subscriber/3 :viewer!viewer@h PRIVMSG #streamer :!poll open");
    EXPECT_EQ(engine.State(), PollState::Ready);
    // A duration under a second would round to no deadline at all: refused, and the log says so.
    Say("@id=va;user-id=21;badges=moderator/1 :mod!mod@h PRIVMSG #streamer :!poll open 0.0004");
    EXPECT_EQ(engine.State(), PollState::Ready);
    ASSERT_FALSE(log.empty());
    EXPECT_NE(log.back().find("at least 1 second"), std::string::npos) << log.back();
    // Cleared so that log[0] below is the answer to the 30-second open.
    log.clear();
    Say("@id=v2;user-id=21;badges=moderator/1 :mod!mod@h PRIVMSG #streamer :!poll open 30");
    EXPECT_EQ(engine.State(), PollState::Open);
    EXPECT_EQ(engine.Snapshot().closesAtMs, now + 30000);
    Say("@id=v3;user-id=22 :viewer2!viewer2@h PRIVMSG #streamer :!poll close");
    EXPECT_EQ(engine.State(), PollState::Open);
    // This line has no tags, so only the settings' moderator list lets this login run the poll.
    Say(":trustedfriend!t@h PRIVMSG #streamer :!poll new Next? | A | B"); // listed, on a server without tags
    EXPECT_TRUE(written.empty()) << "no new poll while this one is open";
    Say(":trustedfriend!t@h PRIVMSG #streamer :!poll close");
    EXPECT_EQ(engine.State(), PollState::Closed);
    // Once the poll is closed, the broadcaster may write a new one: one question and two options.
    Say("@id=v4;badges=broadcaster/1;user-id=1 :streamer!streamer@h PRIVMSG #streamer :!poll new Next? | A | B");
    EXPECT_EQ(written, (std::vector<std::string>{"Next?:2"}));
    Say("@id=v5;badges=broadcaster/1;user-id=1 :streamer!streamer@h PRIVMSG #streamer :!poll reset");
    EXPECT_EQ(engine.State(), PollState::Ready);
    ASSERT_GE(log.size(), 4u);
    EXPECT_NE(log[0].find("opened the poll: done"), std::string::npos) << log[0];
}

TEST_F(ChatIntakeTest, AVoteForNoOptionIsRefusedAsNoSuchOption) {
    engine.Open(now);
    Say("@id=n1;user-id=31 :ann!ann@h PRIVMSG #streamer :!vote pretzels");
    // A name that no option has counts as a refusal under "no such option", and no ballot is set.
    EXPECT_EQ(intake.Counters().refused, 1u);
    EXPECT_EQ(intake.Counters().refusedBy.at("no such option"), 1u);
    EXPECT_EQ(engine.BallotOf("chat:31"), 0u);
}

// With bare labels on, a message that is a command is still the command.
TEST_F(ChatIntakeTest, AModeratorsCommandIsNoVoteWithBareLabelsOn) {
    settings.bareLabels = true;
    // Built after the change, so this intake runs with bare labels on.
    ChatIntake bare(settings, nullptr, [](const std::string&) {});
    engine.Open(now);
    bare.Handle(Line("@id=b1;user-id=21;badges=moderator/1 :mod!mod@h PRIVMSG #streamer :!poll close"), engine, now);
    EXPECT_EQ(engine.State(), PollState::Closed);
    // The mod's line closed the poll and was not taken as a vote.
    EXPECT_EQ(bare.Counters().votes, 0u);
}

TEST(ChatVoteHint, SaysHowToVote) {
    ChatSettings chat;
    // Bare numbers are on by default, hence "type 1-4"; with them off, the hint names !vote.
    EXPECT_EQ(VoteHint(chat, 4), "") << "no channel, no hint";
    chat.channel = "#s";
    EXPECT_EQ(VoteHint(chat, 4), "type 1-4");
    chat.bareNumbers = false;
    EXPECT_EQ(VoteHint(chat, 4), "!vote 1-4");
}

// Twitch lines as they come today: Shared Chat copies, badges of each class, subscriber tiers.
// Each case is one message in a fresh poll (Chips, Fruit, Cookies) under some chat rules; what it
// leaves: the ballot's option and weight, and which counter moved.
struct TwitchCase {
    const char* name;
    std::string tags;          // without '@'
    std::string text;
    std::string rules;         // "partners", "subs", "mods+vips", "weights", "bare" (comma-separated)
    std::uint32_t option;      // the ballot after it; 0: none
    std::uint32_t weight;      // its weight
    // An empty counter means none of the four moves.
    const char* counter;       // "votes", "partnerLeftOut", "refused", "duplicates"
};

void PrintTo(const TwitchCase& c, std::ostream* os) { *os << c.name; }

class ChatTwitchLines : public testing::TestWithParam<TwitchCase> {};

TEST_P(ChatTwitchLines, CountAsTheRulesSay) {
    const TwitchCase& c = GetParam();
    ChatSettings settings = StreamerChat();
    // A substring test: "vipweights" also contains "weights", so both weight branches run, and the
    // vipweights one, coming last, sets the weights.
    const auto has = [&](const char* rule) { return c.rules.find(rule) != std::string::npos; };
    settings.partnerVotes = has("partners");
    settings.bareLabels = has("bare");
    if (has("subs")) {
        settings.voters = {"subscriber"};
    }
    if (has("mods+vips")) {
        settings.voters = {"moderator", "vip"};
    }
    if (has("weights")) {
        settings.weights = {{"subscriber", 2}, {"tier2", 3}, {"tier3", 4}};
    }
    if (has("vipweights")) {
        settings.weights = {{"tier3", 4}, {"vip", 2}};
    }
    PollEngine engine;
    engine.Define(SnackPoll(), 0);
    engine.Open(0);
    ChatIntake intake(settings, nullptr, [](const std::string&) {});
    // Every case is the same viewer, user-id 7 in its tags, so the ballot is read as chat:7.
    const std::string line = "@" + c.tags + " :ann!ann@ann.tmi.chat.test PRIVMSG #streamer :" + c.text;
    intake.Handle(Line(line), engine, 1000);
    EXPECT_EQ(engine.BallotOf("chat:7"), c.option);
    EXPECT_EQ(engine.WeightOf("chat:7"), c.option == 0 ? 0u : c.weight);
    const IntakeCounters& n = intake.Counters();
    const std::map<std::string, std::uint64_t> counters = {
        {"votes", n.votes}, {"partnerLeftOut", n.partnerLeftOut}, {"refused", n.refused}, {"duplicates", n.duplicates}};
    // Exactly the named counter is 1, and every other of the four stays 0.
    for (const auto& [name, value] : counters) {
        EXPECT_EQ(value, name == c.counter ? 1u : 0u) << name;
    }
}

// kPartner's source-room-id 200 differs from the room 100, so it is a copy from a partner's room;
// kOwn has no source at all.
const std::string kOwn = "room-id=100;user-id=7;id=m1";
const std::string kPartner = "room-id=100;source-room-id=200;source-id=s1;user-id=7;id=m1";

// Subscriber badge versions from 2000 are tier 2 and from 3000 tier 3. Source-only copies count
// only from the own room, and a partner's moderator badge runs no command. A broadcaster is not in
// the moderator class, and across several classes the heaviest weight wins. !vote1 and !vote #3
// count, but a label alone counts only with bare labels on and only as the whole message.
INSTANTIATE_TEST_SUITE_P(
    Table, ChatTwitchLines,
    testing::Values(
        TwitchCase{"OwnRoom", kOwn, "2", "", 2, 1, "votes"},
        TwitchCase{"OwnRoomInASharedSession", "room-id=100;source-room-id=100;source-id=s1;user-id=7;id=m1", "2", "", 2, 1,
                   "votes"},
        TwitchCase{"PartnerRoomLeftOut", kPartner, "2", "", 0, 0, "partnerLeftOut"},
        TwitchCase{"PartnerRoomCountedWhenAsked", kPartner, "2", "partners", 2, 1, "votes"},
        TwitchCase{"PartnerSourceOnlyNeverCounts", kPartner + ";source-only=1", "2", "partners", 0, 0, "partnerLeftOut"},
        TwitchCase{"OwnSourceOnlyCounts", "room-id=100;source-room-id=100;source-only=1;user-id=7;id=m1", "2", "", 2, 1,
                   "votes"},
        TwitchCase{"PartnerModeratorRunsNothing", kPartner + ";source-badges=moderator/1", "!poll close", "partners", 0, 0,
                   ""},
        TwitchCase{"SubscriberMayVote", kOwn + ";badges=subscriber/12", "1", "subs", 1, 1, "votes"},
        TwitchCase{"FounderIsASubscriber", kOwn + ";badges=founder/0", "1", "subs", 1, 1, "votes"},
        TwitchCase{"NonSubscriberRefused", kOwn + ";badges=premium/1", "1", "subs", 0, 0, "refused"},
        TwitchCase{"SubscriberBadgeOnlyInThePartnersRoom", kPartner + ";badges=;source-badges=subscriber/3", "1",
                   "partners,subs", 0, 0, "refused"},
        TwitchCase{"VipMayVote", kOwn + ";badges=vip/1", "3", "mods+vips", 3, 1, "votes"},
        TwitchCase{"ModeratorMayVote", kOwn + ";badges=moderator/1", "3", "mods+vips", 3, 1, "votes"},
        TwitchCase{"BroadcasterIsNoModeratorHere", kOwn + ";badges=broadcaster/1", "3", "mods+vips", 0, 0, "refused"},
        TwitchCase{"SubscriberWeighsTwo", kOwn + ";badges=subscriber/0", "2", "weights", 2, 2, "votes"},
        TwitchCase{"TierTwoWeighsThree", kOwn + ";badges=subscriber/2024", "2", "weights", 2, 3, "votes"},
        TwitchCase{"TierThreeWeighsFour", kOwn + ";badges=vip/1,subscriber/3006", "2", "weights", 2, 4, "votes"},
        TwitchCase{"NoBadgeWeighsOne", kOwn + ";badges=", "2", "weights", 2, 1, "votes"},
        // A tier starts at its own number: subscriber/2000 is tier 2 in its first month.
        TwitchCase{"TierTwoFromExactly2000", kOwn + ";badges=subscriber/2000", "2", "weights", 2, 3, "votes"},
        TwitchCase{"TierThreeFromExactly3000", kOwn + ";badges=subscriber/3000", "2", "weights", 2, 4, "votes"},
        TwitchCase{"TierOneBelow2000", kOwn + ";badges=subscriber/1999", "2", "weights", 2, 2, "votes"},
        // Of the classes a viewer has, the heaviest counts, whatever order they are listed in.
        TwitchCase{"VipWhoIsTierThreeWeighsTheLargest", kOwn + ";badges=vip/1,subscriber/3000", "2", "vipweights", 2, 4,
                   "votes"},
        TwitchCase{"VoteGlued", kOwn, "!vote1", "", 1, 1, "votes"},
        TwitchCase{"VoteWithHash", kOwn, "!vote #3", "", 3, 1, "votes"},
        TwitchCase{"BareLabelOff", kOwn, "fruit", "", 0, 0, ""},
        TwitchCase{"BareLabelOn", kOwn, "Fruit", "bare", 2, 1, "votes"},
        TwitchCase{"LabelSaidInPassing", kOwn, "fruit is healthy", "bare", 0, 0, ""},
        // A vote by a name no option has counts for nothing, and the page is told so.
        TwitchCase{"VoteForNoSuchOption", kOwn, "!vote pretzels", "", 0, 0, "refused"},
        TwitchCase{"VoteForAnOptionNumberBeyondThem", kOwn, "!vote 9", "", 0, 0, "refused"}),
    [](const testing::TestParamInfo<TwitchCase>& info) { return std::string(info.param.name); });

TEST_F(ChatIntakeTest, ASharedChatCopyCountsOnceByItsSourceId) {
    engine.Open(now);
    settings.partnerVotes = true;
    ChatIntake partners(settings, nullptr, [](const std::string&) {});
    // The original in the partner's room reaches us once as a copy; a second copy (a reconnect)
    // has a new id but the same source-id.
    partners.Handle(Line("@room-id=100;source-room-id=200;source-id=orig;id=c1;user-id=9 :zed!zed@h PRIVMSG #streamer :2"),
                    engine, now);
    // Partner votes are on, so the first copy counts. The second, with a new id c2 but the same
    // source-id orig, is a duplicate, and its 3 never replaces the 2.
    partners.Handle(Line("@room-id=100;source-room-id=200;source-id=orig;id=c2;user-id=9 :zed!zed@h PRIVMSG #streamer :3"),
                    engine, now);
    EXPECT_EQ(engine.BallotOf("chat:9"), 2u);
    EXPECT_EQ(partners.Counters().duplicates, 1u);
    EXPECT_EQ(partners.Counters().partnerVotes, 1u);
}

} // namespace
