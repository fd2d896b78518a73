#include "chat/IrcLine.h"

#include <gtest/gtest.h>

using namespace pollcompanion;

namespace {

struct LineCase {
    const char* name;
    std::string line;
    bool taken;
    std::string command;
    std::vector<std::string> params;
    std::vector<std::pair<std::string, std::string>> someTags; // must be there, with these values
    std::string nick;
};

void PrintTo(const LineCase& c, std::ostream* os) { *os << c.name; }

std::string Repeat(const std::string& text, int times) {
    std::string out;
    for (int i = 0; i < times; ++i) {
        out += text;
    }
    return out;
}

class IrcLines : public testing::TestWithParam<LineCase> {};

TEST_P(IrcLines, ParseAsChatServersSendThem) {
    const LineCase& c = GetParam();
    IrcMessage message;
    std::string reason;
    ASSERT_EQ(ParseIrcLine(c.line, message, reason), c.taken) << reason;
    if (!c.taken) {
        EXPECT_FALSE(reason.empty());
        return;
    }
    EXPECT_EQ(message.command, c.command);
    EXPECT_EQ(message.params, c.params);
    for (const auto& tag : c.someTags) {
        EXPECT_EQ(message.Tag(tag.first), std::optional<std::string>(tag.second)) << tag.first;
    }
    EXPECT_EQ(message.Nick(), c.nick);
}

const std::string kTwitchTags =
    "@badge-info=subscriber/14;badges=moderator/1,subscriber/12;client-nonce=9c8b;color=#1E90FF;"
    "display-name=Ann_B;emotes=;first-msg=0;flags=;id=b34ccfc7-4977-403a-8a94-33c6bac34fb8;mod=1;"
    "returning-chatter=0;room-id=1337;subscriber=1;tmi-sent-ts=1765551600123;turbo=0;user-id=40404;"
    "user-type=mod";

INSTANTIATE_TEST_SUITE_P(
    Table, IrcLines,
    testing::Values(
        LineCase{"TwitchPrivmsg", kTwitchTags + " :ann_b!ann_b@ann_b.tmi.chat.test PRIVMSG #streamer :!vote 2", true,
                 "PRIVMSG", {"#streamer", "!vote 2"}, {{"user-id", "40404"}, {"mod", "1"}, {"emotes", ""}}, "ann_b"},
        LineCase{"EscapedTagValues",
                 "@system-msg=Ann\\sgifted\\s5\\:\\sthanks\\\\;msg-id=raid;x=a\\rb\\nc;y=\\q;z=end\\ :tmi.chat.test USERNOTICE #s",
                 true, "USERNOTICE", {"#s"},
                 {{"system-msg", "Ann gifted 5; thanks\\"}, {"x", "a\rb\nc"}, {"y", "q"}, {"z", "end"}}, "tmi.chat.test"},
        LineCase{"TagWithoutValue", "@flag;k= :n!n@h PRIVMSG #c :1", true, "PRIVMSG", {"#c", "1"}, {{"flag", ""}, {"k", ""}}, "n"},
        LineCase{"MeAction", ":bob!bob@h PRIVMSG #c :\x01" "ACTION votes 3\x01", true, "PRIVMSG",
                 {"#c", "\x01" "ACTION votes 3\x01"}, {}, "bob"},
        LineCase{"PlainIrcNoTags", ":carol!~carol@127.0.0.1 PRIVMSG #poll :2", true, "PRIVMSG", {"#poll", "2"}, {}, "carol"},
        LineCase{"Ping", "PING :tmi.chat.test", true, "PING", {"tmi.chat.test"}, {}, ""},
        LineCase{"Numeric", ":irc.test 001 justinfan123 :Welcome, GLHF!", true, "001", {"justinfan123", "Welcome, GLHF!"}, {}, "irc.test"},
        LineCase{"CapNak", ":irc.test CAP * NAK :twitch.tv/tags twitch.tv/commands", true, "CAP",
                 {"*", "NAK", "twitch.tv/tags twitch.tv/commands"}, {}, "irc.test"},
        LineCase{"ClearChatTimeout", "@ban-duration=600;room-id=1337;target-user-id=40404 :tmi.chat.test CLEARCHAT #s :ann_b",
                 true, "CLEARCHAT", {"#s", "ann_b"}, {{"target-user-id", "40404"}, {"ban-duration", "600"}}, "tmi.chat.test"},
        LineCase{"EmptyTrailing", ":n!n@h PRIVMSG #c :", true, "PRIVMSG", {"#c", ""}, {}, "n"},
        LineCase{"ManyBlanks", ":n!n@h   PRIVMSG   #c   :a  b", true, "PRIVMSG", {"#c", "a  b"}, {}, "n"},
        LineCase{"MaxTags", "@k=" + std::string(8191 - 4, 'v') + " :n!n@h PRIVMSG #c :1", true, "PRIVMSG", {"#c", "1"}, {}, "n"},
        LineCase{"TagsTooLong", "@k=" + std::string(8191 - 3, 'v') + " :n!n@h PRIVMSG #c :1", false, "", {}, {}, ""},
        // The limit holds CR LF: a line of kMaxMessageBytes - 2 bytes after the tags is taken, one more is not.
        LineCase{"MessageAtTheLimit", ":n!n@h PRIVMSG #c :" + std::string(kMaxMessageBytes - 2 - 19, 'x'), true,
                 "PRIVMSG", {"#c", std::string(kMaxMessageBytes - 2 - 19, 'x')}, {}, "n"},
        LineCase{"MessageTooLong", ":n!n@h PRIVMSG #c :" + std::string(kMaxMessageBytes - 1 - 19, 'x'), false, "", {}, {}, ""},
        // Twitch's 500 characters of Japanese: 1,500 bytes of text after a long prefix.
        LineCase{"TwitchJapaneseMessage",
                 ":a_rather_long_login_name!a_rather_long_login_name@a_rather_long_login_name.tmi.chat.test PRIVMSG "
                 "#a_long_channel_name :" + Repeat("\xe3\x81\x82", 500),
                 true, "PRIVMSG", {"#a_long_channel_name", Repeat("\xe3\x81\x82", 500)}, {}, "a_rather_long_login_name"},
        LineCase{"OnlyTags", "@a=b", false, "", {}, {}, ""},
        LineCase{"NoCommand", ":n!n@h", false, "", {}, {}, ""},
        LineCase{"EmptySource", ": PRIVMSG #c :1", false, "", {}, {}, ""},
        LineCase{"CommandWithSymbols", "PRIV$MSG #c :1", false, "", {}, {}, ""},
        LineCase{"NulInside", std::string(":n!n@h PRIVMSG #c :1\0 2", 24), false, "", {}, {}, ""},
        LineCase{"NamelessTag", "@=v :n PRIVMSG #c :1", false, "", {}, {}, ""}),
    [](const testing::TestParamInfo<LineCase>& info) { return std::string(info.param.name); });

// One message is parsed into line after line: nothing of a line may show through the next one.
TEST(IrcMessageReuse, ALineSeesOnlyItsOwnTagsWhateverWasReadBefore) {
    IrcMessage message;
    std::string reason;
    ASSERT_TRUE(ParseIrcLine("@user-id=40404;mod=1;x=a\\sb :a!a@h PRIVMSG #c :1", message, reason)) << reason;
    EXPECT_EQ(message.Tag("x"), std::optional<std::string>("a b"));
    EXPECT_EQ(message.Tag("user"), std::nullopt) << "a key is matched whole, not by its start";
    EXPECT_EQ(message.Tag("mod"), std::optional<std::string>("1"));

    ASSERT_TRUE(ParseIrcLine("@mod;room-id= :b!b@h PRIVMSG #c :2", message, reason)) << reason;
    EXPECT_EQ(message.TagCount(), 2u);
    EXPECT_EQ(message.Tag("mod"), std::optional<std::string>("")) << "a tag without a value is there, empty";
    EXPECT_EQ(message.Tag("room-id"), std::optional<std::string>(""));
    EXPECT_EQ(message.Tag("user-id"), std::nullopt);

    ASSERT_FALSE(ParseIrcLine("@+=v :c PRIVMSG #c :3", message, reason));
    EXPECT_EQ(message.TagCount(), 0u) << "a refused line leaves no tags";
    ASSERT_TRUE(ParseIrcLine(":c!c@h PRIVMSG #c :3", message, reason)) << reason;
    EXPECT_EQ(message.Tag("mod"), std::nullopt);

    message.AddTag("user-id", "a;b c\\d");
    message.AddTag("note", "");
    EXPECT_EQ(message.Tag("user-id"), std::optional<std::string>("a;b c\\d")) << "an added value reads back as given";
    EXPECT_EQ(message.Tag("note"), std::optional<std::string>(""));
}

} // namespace
