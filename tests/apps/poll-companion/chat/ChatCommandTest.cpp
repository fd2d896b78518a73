/*
 * Checks how chat text becomes a command. One table runs vote texts against four dessert labels,
 * with bare numbers on and off. Another matches labels in many scripts after folding. Further
 * tests cover the moderators' !poll commands and check that the short ASCII path of
 * FoldForMatching ends where the full path does. Each table case carries its own name, which
 * PrintTo and the name generator use, so a failing case shows by name rather than as raw bytes.
 */
#include "chat/ChatCommand.h"

#include <gtest/gtest.h>

using namespace pollcompanion;
using Kind = ChatCommand::Kind;

namespace {

// Two labels start with "Cr", so "cr" is ambiguous while "crem" names one; the accents test that
// folding takes marks off.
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
    // Compared as int so that a failure prints the kinds as numbers.
    EXPECT_EQ(static_cast<int>(command.kind), static_cast<int>(c.kind));
    // The option is checked only for a vote; other kinds carry 0 in the table.
    if (c.kind == Kind::Vote) {
        EXPECT_EQ(command.option, c.option);
    }
}

// Bare numbers count here only from 0 to 4, and 0 withdraws the vote. 1000 and +2 are ordinary
// chat. The suffixes the case names call an invisible tag and a grapheme joiner, trailing blanks
// and the ACTION wrapper of a /me line do not stop a vote.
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
        CommandCase{"AmbiguousPrefix", "!vote cr", true, Kind::NoSuchOption, 0},
        CommandCase{"LongerUniquePrefix", "!vote crem", true, Kind::Vote, 1},
        CommandCase{"NoSuchLabel", "!vote banana", true, Kind::NoSuchOption, 0},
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

// Labels in every script: compared after compatibility forms are unfolded, case is folded in
// full and marks are taken off; where marks tell two labels apart, as typed.
struct ScriptVoteCase {
    const char* name;
    std::vector<std::string> labels;
    std::string text;
    std::uint32_t option; // 0: no vote
};

void PrintTo(const ScriptVoteCase& c, std::ostream* os) { *os << c.name; }

class ChatVotesInEveryScript : public testing::TestWithParam<ScriptVoteCase> {};

TEST_P(ChatVotesInEveryScript, MatchTheLabel) {
    const auto& c = GetParam();
    // Bare numbers are off, so only !vote texts count, and a !vote that matches nothing ends as
    // NoSuchOption rather than None.
    const ChatCommand command = ParseChatCommand(c.text, c.labels, false);
    if (c.option == 0) {
        EXPECT_EQ(command.kind, Kind::NoSuchOption) << "a vote for no option, told as refused";
    } else {
        EXPECT_EQ(command.kind, Kind::Vote);
        EXPECT_EQ(command.option, c.option);
    }
}

// Where labels are numbers, !vote 200 names the label, !vote 3 the third option because no label
// is 3, and !vote 400 neither. The two Hindi labels differ only by a vowel sign, so that sign is
// kept, while the Arabic vowel marks are taken off.
INSTANTIATE_TEST_SUITE_P(
    Table, ChatVotesInEveryScript,
    testing::Values(
        ScriptVoteCase{"CyrillicCase", {"Да", "Нет"}, "!vote да", 1},
        ScriptVoteCase{"VietnameseMarks", {"Việt", "Thái"}, "!vote viet", 1},
        ScriptVoteCase{"DecomposedTypedForPrecomposed", {"Café", "Tea"}, "!vote cafe\xcc\x81" "", 1},
        ScriptVoteCase{"PrecomposedTypedForDecomposed", {"Cafe\xcc\x81" "", "Tea"}, "!vote CAFÉ", 1},
        ScriptVoteCase{"TrailingNoBreakSpace", {"Pizza", "Pasta"}, "!vote pasta\xc2\xa0", 2},
        ScriptVoteCase{"IdeographicSpaceInside", {"Crème brûlée", "Crumble"}, "!vote creme\xe3\x80\x80" "brulee", 1},
        ScriptVoteCase{"NumbersThatAreLabels", {"100", "200", "300"}, "!vote 200", 2},
        ScriptVoteCase{"NumberThatIsAnOptionsNumber", {"100", "200", "300"}, "!vote 3", 3},
        ScriptVoteCase{"NumberNoLabelHas", {"100", "200", "300"}, "!vote 400", 0},
        ScriptVoteCase{"FullWidthLetters", {"Pizza", "Pasta"}, "!vote \xef\xbc\xb0\xef\xbd\x89\xef\xbd\x9a\xef\xbd\x9a\xef\xbd\x81", 1},
        ScriptVoteCase{"FullWidthCommand", {"Pizza", "Pasta"}, "\xef\xbc\x81vote 2", 2},
        ScriptVoteCase{"GermanSharpS", {"Straße", "Weg"}, "!vote STRASSE", 1},
        ScriptVoteCase{"GreekFinalSigma", {"Σοφίας", "Ἀθῆναι"}, "!vote σοφιασ", 1},
        ScriptVoteCase{"GreekBreathingMarks", {"Σοφίας", "Ἀθῆναι"}, "!vote αθηναι", 2},
        ScriptVoteCase{"HalfWidthKatakana", {"ガム", "アメ"}, "!vote \xef\xbd\xb6\xef\xbe\x9e\xef\xbe\x91", 1},
        ScriptVoteCase{"ArabicWithVowelMarks", {"سلام", "حرب"}, "!vote سَلَام", 1},
        ScriptVoteCase{"HindiVowelSignTellsApart", {"दिल", "दल"}, "!vote दिल", 1},
        ScriptVoteCase{"HindiWithoutVowelSign", {"दिल", "दल"}, "!vote दल", 2},
        ScriptVoteCase{"EmojiPrefix", {"🍕 Pizza", "🍝 Pasta"}, "!vote 🍕", 1},
        ScriptVoteCase{"ThaiWord", {"ใช่", "ไม่"}, "!vote ไม่", 2},
        ScriptVoteCase{"KoreanWord", {"예", "아니요"}, "!vote 아니요", 2}),
    [](const testing::TestParamInfo<ScriptVoteCase>& info) { return std::string(info.param.name); });

// The duration after open is optional but must be a number and not negative. A new poll splits on
// '|', trims blanks, and needs a question, more than one option and no empty option.
TEST(ChatModeratorCommands, OpenCloseResetAndNew) {
    ChatCommand c = ParseChatCommand("!poll open", kLabels, true);
    EXPECT_EQ(c.kind, Kind::PollOpen);
    EXPECT_FALSE(c.seconds.has_value());
    // The command and subcommand match in any case, and 90 becomes 90.0 seconds.
    c = ParseChatCommand("!Poll OPEN 90", kLabels, true);
    EXPECT_EQ(c.kind, Kind::PollOpen);
    EXPECT_EQ(c.seconds, 90.0);
    EXPECT_EQ(ParseChatCommand("!poll open soon", kLabels, true).kind, Kind::None);
    EXPECT_EQ(ParseChatCommand("!poll open -5", kLabels, true).kind, Kind::None);
    EXPECT_EQ(ParseChatCommand("!poll close", kLabels, true).kind, Kind::PollClose);
    EXPECT_EQ(ParseChatCommand("!poll reset", kLabels, true).kind, Kind::PollReset);
    EXPECT_EQ(ParseChatCommand("!poll explode", kLabels, true).kind, Kind::None);
    // Blanks around each part are trimmed, so "  Cookies " becomes "Cookies".
    c = ParseChatCommand("!poll new Best snack? | Chips | Fruit |  Cookies ", kLabels, true);
    ASSERT_EQ(c.kind, Kind::PollNew);
    EXPECT_EQ(c.question, "Best snack?");
    EXPECT_EQ(c.options, (std::vector<std::string>{"Chips", "Fruit", "Cookies"}));
    EXPECT_EQ(ParseChatCommand("!poll new Only a question | one", kLabels, true).kind, Kind::None) << "a poll of one option";
    EXPECT_EQ(ParseChatCommand("!poll new Lonely question", kLabels, true).kind, Kind::None);
    EXPECT_EQ(ParseChatCommand("!poll new Q | a | | b", kLabels, true).kind, Kind::None) << "an empty option";
}

} // namespace

namespace {

// ASCII takes a short way through the fold; it must end where the whole way does.
TEST(ChatFold, AsciiFoldsAsTheWholeWayDoes) {
    // Tabs, control characters, blanks and symbols must each fold the same way on the short ASCII
    // path as on the full one.
    for (const std::string text : {"Hello\tWorld", "  MiXeD  case ", "a\x0b" "b\x01", "!VOTE 2", "x", "Z9_~{}"}) {
        const std::string fast = FoldForMatching(text);
        // An "é" at the end sends the text the whole way; it folds to " e" after the rest.
        EXPECT_EQ(FoldForMatching(text + " \xC3\xA9"), fast + " e") << text;
        // With false as the second argument the é passes through as typed, while the ASCII part
        // must still fold as it does alone.
        EXPECT_EQ(FoldForMatching(text + " \xC3\xA9", false), FoldForMatching(text, false) + " \xC3\xA9") << text;
    }
}

} // namespace
