#include "chat/ChatCommand.h"

#include <gtest/gtest.h>

using namespace pollcompanion;
using Kind = ChatCommand::Kind;

namespace {

const std::vector<std::string> kLabels = {"Crème brûlée", "Crumble", "Éclair", "Apple pie"};

struct CommandCase {
    const char* name;
    std::string text;
    bool bareNumbers;
    Kind kind;
    std::uint32_t option;
};

void PrintTo(const CommandCase& c, std::ostream* os) { *os << c.name; }

class ChatVotes : public testing::TestWithParam<CommandCase> {};

TEST_P(ChatVotes, MatchWhatViewersType) {
    const CommandCase& c = GetParam();
    const ChatCommand command = ParseChatCommand(c.text, kLabels, c.bareNumbers);
    EXPECT_EQ(static_cast<int>(command.kind), static_cast<int>(c.kind));
    if (c.kind == Kind::Vote) {
        EXPECT_EQ(command.option, c.option);
    }
}

INSTANTIATE_TEST_SUITE_P(
    Table, ChatVotes,
    testing::Values(
        CommandCase{"Number", "!vote 2", true, Kind::Vote, 2},
        CommandCase{"UpperCase", "!VOTE 3", true, Kind::Vote, 3},
        CommandCase{"BareNumber", "4", true, Kind::Vote, 4},
        CommandCase{"BareNumberOff", "4", false, Kind::None, 0},
        CommandCase{"BareNumberOutOfRange", "5", true, Kind::None, 0},
        CommandCase{"ChatterSaying1000", "1000", true, Kind::None, 0},
        CommandCase{"Withdraw", "!vote 0", true, Kind::Vote, 0},
        CommandCase{"BareWithdraw", "0", true, Kind::Vote, 0},
        CommandCase{"WholeLabelAccentsAndCase", "!vote creme BRULEE", true, Kind::Vote, 1},
        CommandCase{"LabelTypedWithAccents", "!vote éclair", true, Kind::Vote, 3},
        CommandCase{"LabelTypedWithout", "!vote eclair", true, Kind::Vote, 3},
        CommandCase{"UniquePrefix", "!vote app", true, Kind::Vote, 4},
        CommandCase{"AmbiguousPrefix", "!vote cr", true, Kind::None, 0},
        CommandCase{"LongerUniquePrefix", "!vote crem", true, Kind::Vote, 1},
        CommandCase{"NoSuchLabel", "!vote banana", true, Kind::None, 0},
        CommandCase{"VoteWithoutArgument", "!vote", true, Kind::None, 0},
        CommandCase{"NotACommand", "!voted 2", true, Kind::None, 0},
        CommandCase{"OrdinaryChat", "I think 2 is best", true, Kind::None, 0},
        CommandCase{"InvisibleTagSuffix", "!vote 2 \xF3\xA0\x80\x80", true, Kind::Vote, 2},
        CommandCase{"GraphemeJoinerSuffix", "2\xCD\x8F", true, Kind::Vote, 2},
        CommandCase{"BothSuffixesAndBlanks", "3 \xCD\x8F \xF3\xA0\x80\x80  ", true, Kind::Vote, 3},
        CommandCase{"MeAction", "\x01" "ACTION !vote 1\x01", true, Kind::Vote, 1},
        CommandCase{"MeActionBare", "\x01" "ACTION 2\x01", true, Kind::Vote, 2},
        CommandCase{"LeadingBlanks", "   !vote 2", true, Kind::Vote, 2},
        CommandCase{"PlusSign", "+2", true, Kind::None, 0}),
    [](const testing::TestParamInfo<CommandCase>& info) { return std::string(info.param.name); });

TEST(ChatModeratorCommands, OpenCloseResetAndNew) {
    ChatCommand c = ParseChatCommand("!poll open", kLabels, true);
    EXPECT_EQ(c.kind, Kind::PollOpen);
    EXPECT_FALSE(c.seconds.has_value());
    c = ParseChatCommand("!Poll OPEN 90", kLabels, true);
    EXPECT_EQ(c.kind, Kind::PollOpen);
    EXPECT_EQ(c.seconds, 90.0);
    EXPECT_EQ(ParseChatCommand("!poll open soon", kLabels, true).kind, Kind::None);
    EXPECT_EQ(ParseChatCommand("!poll open -5", kLabels, true).kind, Kind::None);
    EXPECT_EQ(ParseChatCommand("!poll close", kLabels, true).kind, Kind::PollClose);
    EXPECT_EQ(ParseChatCommand("!poll reset", kLabels, true).kind, Kind::PollReset);
    EXPECT_EQ(ParseChatCommand("!poll explode", kLabels, true).kind, Kind::None);
    c = ParseChatCommand("!poll new Best snack? | Chips | Fruit |  Cookies ", kLabels, true);
    ASSERT_EQ(c.kind, Kind::PollNew);
    EXPECT_EQ(c.question, "Best snack?");
    EXPECT_EQ(c.options, (std::vector<std::string>{"Chips", "Fruit", "Cookies"}));
    EXPECT_EQ(ParseChatCommand("!poll new Only a question | one", kLabels, true).kind, Kind::None) << "a poll of one option";
    EXPECT_EQ(ParseChatCommand("!poll new Lonely question", kLabels, true).kind, Kind::None);
    EXPECT_EQ(ParseChatCommand("!poll new Q | a | | b", kLabels, true).kind, Kind::None) << "an empty option";
}

} // namespace
