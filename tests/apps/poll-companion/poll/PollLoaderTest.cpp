/*
 * Checks that ParsePoll turns a poll's JSON text into a Poll or refuses it with an error of the
 * form "file:line:column: reason", and that LoadPollFile does the same for a file on disk. A table
 * of bad texts pins each refusal's line and column and part of its reason. The other tests read
 * every key of full files, along with their defaults, colours, fonts, styles, chat and control
 * sections. Unknown keys become warnings that carry their place, and the file is still read.
 */
#include "poll/PollLoader.h"

#include "PollTestSupport.h"

#include <gtest/gtest.h>

using namespace pollcompanion;

namespace {

// Line and column are counted from 1. The reason is matched as a substring, so a case pins only
// the part of the message that tells it apart.
struct BadPollCase {
    const char* name;
    std::string text;
    std::size_t line;
    std::size_t column;
    const char* reason; // a part of the reason
};

// Lets the test framework name a failing case by its name instead of printing the whole multi-line
// text.
void PrintTo(const BadPollCase& c, std::ostream* os) { *os << c.name; }

class CompanionBadPoll : public testing::TestWithParam<BadPollCase> {};

// The file name comes from the second argument and not from the text, so every case expects
// "polls/x.json" in both the error field and the start of Text().
TEST_P(CompanionBadPoll, IsRefusedWithPlaceAndReason) {
    const auto& c = GetParam();
    const PollLoadResult result = ParsePoll(c.text, "polls/x.json");
    ASSERT_FALSE(result.poll.has_value());
    EXPECT_EQ(result.error.file, "polls/x.json");
    EXPECT_EQ(result.error.line, c.line) << result.error.Text();
    EXPECT_EQ(result.error.column, c.column) << result.error.Text();
    EXPECT_NE(result.error.reason.find(c.reason), std::string::npos) << result.error.Text();
    // rfind with a start position of 0 can only match at the beginning, so comparing the result to
    // 0 is a starts-with test on the formatted message.
    EXPECT_EQ(result.error.Text().rfind("polls/x.json:" + std::to_string(c.line) + ":" + std::to_string(c.column) + ": ", 0), 0u)
        << result.error.Text();
}

std::string Options(const std::string& options) { return "{\"title\": \"T\",\n \"options\": [\n" + options + "\n]}"; }

// Makes one more option than the 16 allowed. The first entry is indented by two spaces like the
// other cases, and each later one gets a ", " separator.
std::string SeventeenOptions() {
    std::string options;
    for (int i = 0; i < 17; ++i) {
        options += std::string(i ? ", " : "  ") + "{\"label\": \"o\"}";
    }
    return Options(options);
}

// Columns count characters and mostly point at the start of the offending value. In WidthTooSmall,
// the 15 after {"title": "T", "width": starts at column 25. In ColumnCountsCharacters, the
// three-character "é" string is four bytes, yet the 1 is still at column 25. Syntax errors point
// at the end of the rejected token: MissingComma's "votes" spans columns 27–33 and
// NumberOverflow's 1e400 ends at 31. Missing keys point at the object's opening brace, at 1:1.
// Count errors point at the array's bracket, at 2:13.
INSTANTIATE_TEST_SUITE_P(
    Table, CompanionBadPoll,
    testing::Values(
        BadPollCase{"EmptyFile", "", 1, 1, "unexpected end of input"},
        BadPollCase{"MissingComma", "{\"title\": \"T\",\n\"options\": [{\"label\": \"a\" \"votes\": 1}]}", 2, 33,
                    "unexpected string literal"},
        BadPollCase{"TrailingGarbage", "{\"title\": \"T\", \"options\": [{\"label\": \"a\"}]}\nx", 2, 1,
                    "expected end of input"},
        BadPollCase{"NumberOverflow", Options("  {\"label\": \"a\", \"votes\": 1e400}"), 3, 31, "number overflow"},
        BadPollCase{"IllFormedUtf8", Options("  {\"label\": \"\xC3\x28\"}"), 3, 15, "UTF-8"},
        BadPollCase{"TopLevelArray", "[1, 2]", 1, 1, "one object"},
        BadPollCase{"NoTitle", "{\n \"options\": [{\"label\": \"a\"}]}", 1, 1, "no \"title\""},
        BadPollCase{"NoOptions", "{\"title\": \"T\"}", 1, 1, "no \"options\""},
        BadPollCase{"TitleNumber", "{\"title\": 5, \"options\": [{\"label\": \"a\"}]}", 1, 11, "title: must be a text"},
        // The parser keeps the last of two equal keys; so does the place reported.
        BadPollCase{"DuplicateKeyLastCounts", "{\"title\": \"ok\",\n \"title\": 5, \"options\": [{\"label\": \"a\"}]}", 2,
                    11, "title: must be a text"},
        BadPollCase{"OptionsNotArray", "{\"title\": \"T\",\n \"options\": {}}", 2, 13, "options: must be an array"},
        BadPollCase{"NoOptionAtAll", Options(""), 2, 13, "from 1 to 16 options, got 0"},
        BadPollCase{"SeventeenOptions", SeventeenOptions(), 2, 13, "from 1 to 16 options, got 17"},
        BadPollCase{"OptionNotObject", Options("  {\"label\": \"a\"}, \"b\""), 3, 19, "options[1]: an option must be an object"},
        BadPollCase{"OptionWithoutLabel", Options("  {\"votes\": 3}"), 3, 3, "options[0]: the option has no \"label\""},
        BadPollCase{"LabelNumber", Options("  {\"label\": 7}"), 3, 13, "options[0].label: must be a text"},
        BadPollCase{"LabelTooLong", Options("  {\"label\": \"" + std::string(600, 'x') + "\"}"), 3, 13,
                    "longer than 512 bytes"},
        BadPollCase{"VotesNegative", Options("  {\"label\": \"a\", \"votes\": -3}"), 3, 27,
                    "options[0].votes: must be a whole number from 0 to 999999999999, got -3"},
        BadPollCase{"VotesFraction", Options("  {\"label\": \"a\", \"votes\": 1.5}"), 3, 27, "got 1.5"},
        BadPollCase{"VotesText", Options("  {\"label\": \"a\", \"votes\": \"3\"}"), 3, 27, "got a string"},
        BadPollCase{"VotesTooMany", Options("  {\"label\": \"a\", \"votes\": 1000000000000}"), 3, 27,
                    "got 1000000000000"},
        BadPollCase{"WidthTooSmall", "{\"title\": \"T\", \"width\": 15, \"options\": [{\"label\": \"a\"}]}", 1, 25,
                    "width: must be a whole number from 16 to 4096, got 15"},
        BadPollCase{"HeightTooLarge", "{\"title\": \"T\", \"height\": 4097, \"options\": [{\"label\": \"a\"}]}", 1, 26,
                    "height: must be a whole number from 16 to 4096"},
        BadPollCase{"WidthText", "{\"title\": \"T\", \"width\": \"640\", \"options\": [{\"label\": \"a\"}]}", 1, 25,
                    "got a string"},
        BadPollCase{"FrameLargerThanBlock",
                    "{\"title\": \"T\",\n \"width\": 4096, \"height\": 4096, \"options\": [{\"label\": \"a\"}]}", 2, 11,
                    "needs 67108864 bytes, more than the 8387584"},
        BadPollCase{"BackgroundName", "{\"title\": \"T\", \"background\": \"red\", \"options\": [{\"label\": \"a\"}]}", 1,
                    30, "background: must be \"transparent\" or a colour"},
        BadPollCase{"BackgroundShortHex", "{\"title\": \"T\", \"background\": \"#12345\", \"options\": [{\"label\": \"a\"}]}",
                    1, 30, "got \"#12345\""},
        BadPollCase{"BackgroundNotHex", "{\"title\": \"T\", \"background\": \"#GG0000\", \"options\": [{\"label\": \"a\"}]}",
                    1, 30, "got \"#GG0000\""},
        BadPollCase{"FontEmpty", "{\"title\": \"T\", \"font\": \"\", \"options\": [{\"label\": \"a\"}]}", 1, 24,
                    "font: must not be empty"},
        BadPollCase{"FontListEmpty", "{\"title\": \"T\", \"font\": [], \"options\": [{\"label\": \"a\"}]}", 1, 24,
                    "font: must list 1 to 8 fonts"},
        BadPollCase{"FontListNumber", "{\"title\": \"T\", \"font\": [\"a.otf\", 3], \"options\": [{\"label\": \"a\"}]}", 1,
                    34, "font[1]: must be a text"},
        BadPollCase{"FontNumber", "{\"title\": \"T\", \"font\": 3, \"options\": [{\"label\": \"a\"}]}", 1, 24,
                    "font: must be a font file or a list of them, got a number"},
        BadPollCase{"SimulateNotObject", "{\"title\": \"T\", \"simulate\": true, \"options\": [{\"label\": \"a\"}]}", 1,
                    28, "simulate: must be an object"},
        BadPollCase{"SimulateNegativeRate",
                    "{\"title\": \"T\", \"simulate\": {\"votesPerSecond\": -1}, \"options\": [{\"label\": \"a\"}]}", 1, 47,
                    "simulate.votesPerSecond: must be a number from 0 to 100000, got -1"},
        BadPollCase{"NegativeDuration", "{\"title\": \"T\", \"duration\": -5, \"options\": [{\"label\": \"a\"}]}", 1, 28,
                    "duration: must be a number from 0 to 604800"},
        BadPollCase{"AllowOriginWithPath",
                    "{\"title\": \"T\", \"control\": {\"allowOrigins\": [\"https://a.example/x\"]}, \"options\": [{\"label\": \"a\"}]}",
                    1, 45, "control.allowOrigins[0]: must be an origin"},
        BadPollCase{"AllowOriginAnyone",
                    "{\"title\": \"T\", \"control\": {\"allowOrigins\": [\"*\"]}, \"options\": [{\"label\": \"a\"}]}",
                    1, 45, "control.allowOrigins[0]: must be an origin"},
        BadPollCase{"SharedChatUnknown",
                    "{\"title\": \"T\", \"chat\": {\"sharedChat\": \"some\"}, \"options\": [{\"label\": \"a\"}]}", 1, 39,
                    "chat.sharedChat: must be \"own\""},
        BadPollCase{"VotersUnknownClass",
                    "{\"title\": \"T\", \"chat\": {\"voters\": [\"followers\"]}, \"options\": [{\"label\": \"a\"}]}", 1, 36,
                    "chat.voters[0]: must be one of"},
        BadPollCase{"WeightTooHeavy",
                    "{\"title\": \"T\", \"chat\": {\"weights\": {\"tier3\": 101}}, \"options\": [{\"label\": \"a\"}]}", 1, 46,
                    "chat.weights.tier3: must be a whole number from 1 to 100"},
        BadPollCase{"WeightUnknownClass",
                    "{\"title\": \"T\", \"chat\": {\"weights\": {\"cheer\": 2}}, \"options\": [{\"label\": \"a\"}]}", 1, 46,
                    "chat.weights.cheer: is no voter class"},
        BadPollCase{"GraceTooLong", "{\"title\": \"T\", \"graceSeconds\": 61, \"options\": [{\"label\": \"a\"}]}", 1, 32,
                    "graceSeconds: must be a number from 0 to 60"},
        BadPollCase{"AllowChangeNotFlag", "{\"title\": \"T\", \"allowChange\": 1, \"options\": [{\"label\": \"a\"}]}", 1, 31,
                    "allowChange: must be true or false"},
        BadPollCase{"NoViewers", "{\"title\": \"T\", \"simulate\": {\"viewers\": 0}, \"options\": [{\"label\": \"a\"}]}", 1, 40,
                    "simulate.viewers: must be a whole number from 1"},
        BadPollCase{"SimulateSeedNegative",
                    "{\"title\": \"T\", \"simulate\": {\"seed\": -1}, \"options\": [{\"label\": \"a\"}]}", 1, 37,
                    "simulate.seed: must be a whole number from 0 to 4294967295"},
        // A byte-order mark is no column of its own.
        BadPollCase{"AfterByteOrderMark", "\xEF\xBB\xBF{\"title\": 5, \"options\": [{\"label\": \"a\"}]}", 1, 11,
                    "title: must be a text"},
        // Columns count characters: the two-byte "é" is one.
        BadPollCase{"ColumnCountsCharacters", "{\"title\": \"\xC3\xA9\", \"width\": 1, \"options\": [{\"label\": \"a\"}]}",
                    1, 25, "width"}),
    [](const testing::TestParamInfo<BadPollCase>& info) { return std::string(info.param.name); });

// Reads a file that uses every top-level key at once, together with a non-ASCII label and an
// underscore key.
TEST(CompanionPollLoader, ReadsEveryKeyOfAFullPoll) {
    const std::string text = R"({
  "_comment": "keys starting with an underscore are notes for people",
  "title": "Which topic next?",
  "options": [{"label": "Rendering", "votes": 12}, {"label": "音频", "votes": 12.0}, {"label": "None"}],
  "width": 1280, "height": 720,
  "background": "#10203040",
  "font": "fonts/Other.ttf",
  "simulate": {"votesPerSecond": 2.5, "seed": 4294967295}
})";
    // ParsePoll reads only the text; "poll.json" serves just to label errors and warnings.
    const PollLoadResult result = ParsePoll(text, "poll.json");
    ASSERT_TRUE(result.poll.has_value()) << result.error.Text();
    const Poll& poll = *result.poll;
    EXPECT_EQ(poll.title, "Which topic next?");
    ASSERT_EQ(poll.options.size(), 3u);
    EXPECT_EQ(poll.options[0].label, "Rendering");
    EXPECT_EQ(poll.options[0].votes, 12u);
    EXPECT_EQ(poll.options[1].label, "音频");
    // 12.0 counts as the whole number 12, while VotesFraction shows 1.5 refused: the check is on
    // the value being whole, not on how it is written.
    EXPECT_EQ(poll.options[1].votes, 12u);
    // An option without "votes" starts at 0.
    EXPECT_EQ(poll.options[2].votes, 0u);
    EXPECT_EQ(poll.width, 1280);
    EXPECT_EQ(poll.height, 720);
    EXPECT_EQ(poll.background, 0x40102030u); // #RRGGBBAA -> 0xAARRGGBB
    EXPECT_EQ(poll.fonts, std::vector<std::string>{"fonts/Other.ttf"});
    EXPECT_DOUBLE_EQ(poll.simulate.votesPerSecond, 2.5);
    // 4294967295 is the top of the seed range named in SimulateSeedNegative's message, so the
    // largest value passes.
    EXPECT_EQ(poll.simulate.seed, 4294967295u);
}

// Origins are compared in lower case: scheme and host are lowered, and the port is kept. A path or
// "*" is refused, as AllowOriginWithPath and AllowOriginAnyone show.
TEST(CompanionPollLoader, AllowedOriginsAreKeptInLowerCase) {
    const PollLoadResult result = ParsePoll(
        R"({"title": "T", "control": {"allowOrigins": ["https://Overlay.Example", "http://127.0.0.1:8080"]}, "options": [{"label": "a"}]})",
        "poll.json");
    ASSERT_TRUE(result.poll.has_value()) << result.error.Text();
    EXPECT_EQ(result.poll->controlAllowOrigins,
              (std::vector<std::string>{"https://overlay.example", "http://127.0.0.1:8080"}));
}

TEST(CompanionPollLoader, ChatRulesForTwitchToday) {
    const PollLoadResult result = ParsePoll(
        R"({"title": "T", "options": [{"label": "a"}], "chat": {"channel": "s", "sharedChat": "all", "bareLabels": true,
            "voters": ["subscriber", "vip"], "weights": {"subscriber": 2, "tier3": 4}}})",
        "poll.json");
    ASSERT_TRUE(result.poll.has_value()) << result.error.Text();
    const ChatSettings& chat = result.poll->chat;
    // "all" turns partner votes on, while SharedChatUnknown shows "some" refused.
    EXPECT_TRUE(chat.partnerVotes);
    EXPECT_TRUE(chat.bareLabels);
    EXPECT_EQ(chat.voters, (std::vector<std::string>{"subscriber", "vip"}));
    // One entry for each class listed under weights, here "subscriber" and "tier3"; a class that
    // is not a voter class, or a weight above 100, is refused in the table.
    EXPECT_EQ(chat.weights.size(), 2u);
    const PollLoadResult plain = ParsePoll(R"({"title": "T", "options": [{"label": "a"}], "chat": {"channel": "s"}})", "p.json");
    ASSERT_TRUE(plain.poll.has_value());
    EXPECT_FALSE(plain.poll->chat.partnerVotes) << "our own room's votes only, by default";
    EXPECT_FALSE(plain.poll->chat.bareLabels);
    // An empty voters list puts no limit on who may vote.
    EXPECT_TRUE(plain.poll->chat.voters.empty()) << "everyone";
}

// A list of fonts is kept in the given order, relative and absolute entries just as written;
// ResolveFontPath handles resolving them on its own.
TEST(CompanionPollLoader, FontsMayBeAList) {
    const PollLoadResult result =
        ParsePoll(R"({"title": "T", "font": ["fonts/Brand.otf", "/usr/share/fonts/x.ttf"], "options": [{"label": "a"}]})",
                  "poll.json");
    ASSERT_TRUE(result.poll.has_value()) << result.error.Text();
    EXPECT_EQ(result.poll->fonts, (std::vector<std::string>{"fonts/Brand.otf", "/usr/share/fonts/x.ttf"}));
}

TEST(CompanionPollLoader, ReadsEveryKeyOfAStyle) {
    const PollLoadResult result = ParsePoll(R"({"title": "T", "options": [{"label": "a"}], "font": "old.ttf",
        "style": {"preset": "glass", "layout": "compact", "titleAlign": "left", "font": ["brand.otf"],
                  "colors": {"text": "#102030", "panel": "#40506070", "track": "transparent", "accent": "#FFC83D",
                             "options": ["#FF0000", "#00FF0080"]},
                  "textSize": 28, "cornerRadius": 0, "padding": 12.5, "textOutline": 2, "textShadow": false,
                  "show": {"numbers": false, "percentages": false, "howToVote": false}}})",
                                            "poll.json");
    ASSERT_TRUE(result.poll.has_value()) << result.error.Text();
    EXPECT_TRUE(result.warnings.empty());
    const Style& style = result.poll->style;
    EXPECT_EQ(style.preset, StylePreset::Glass);
    EXPECT_EQ(style.layout, StyleLayout::Compact);
    EXPECT_EQ(style.titleAlign, TitleAlign::Left);
    // "#102030" has no alpha, so it becomes opaque with 0xFF on top. "#40506070" moves its last
    // pair, 70, to the top byte: 0x70405060.
    EXPECT_EQ(style.colors.text, 0xFF102030u);
    EXPECT_EQ(style.colors.panel, 0x70405060u);
    // "transparent" stands for 0, the same value as the default background.
    EXPECT_EQ(style.colors.track, 0u);
    EXPECT_EQ(style.colors.options, (std::vector<std::uint32_t>{0xFFFF0000u, 0x8000FF00u}));
    EXPECT_EQ(style.textSize, 28.0);
    EXPECT_EQ(style.cornerRadius, 0.0);
    EXPECT_EQ(style.padding, 12.5);
    EXPECT_EQ(style.textOutline, 2.0);
    EXPECT_EQ(style.textShadow, false);
    EXPECT_FALSE(style.show.numbers);
    // "votes" was left out of "show" and stays on, so each flag in "show" falls back to its
    // default by itself.
    EXPECT_TRUE(style.show.votes);
    EXPECT_FALSE(style.show.percentages);
    EXPECT_FALSE(style.show.howToVote);
    // The style's font comes before the file's older one.
    EXPECT_EQ(result.poll->fonts, (std::vector<std::string>{"brand.otf", "old.ttf"}));
    // Unknown keys in a style are told, not fatal: a file from a newer companion still shows.
    const PollLoadResult newer = ParsePoll(R"({"title": "T", "options": [{"label": "a"}], "style": {"glow": 3}})", "poll.json");
    // The unknown style key yields a warning whose reason names its dotted path, "style.glow".
    ASSERT_TRUE(newer.poll.has_value());
    ASSERT_EQ(newer.warnings.size(), 1u);
    EXPECT_NE(newer.warnings[0].reason.find("style.glow"), std::string::npos) << newer.warnings[0].reason;
    // No style: the default look.
    EXPECT_EQ(ParsePoll(R"({"title": "T", "options": [{"label": "a"}]})", "p.json").poll->style, Style{});
}

TEST(CompanionPollLoader, ABadStyleValueIsRefusedWithItsPlace) {
    const PollLoadResult result =
        ParsePoll("{\"title\": \"T\", \"options\": [{\"label\": \"a\"}],\n \"style\": {\"colors\": {\"options\": [\"#FFF\"]}}}", "p.json");
    ASSERT_FALSE(result.poll.has_value());
    EXPECT_EQ(result.error.line, 2u);
    EXPECT_NE(result.error.reason.find("style.colors.options[0]"), std::string::npos) << result.error.Text();
}

// An empty title and an empty label are accepted; only leaving a key out triggers the defaults
// checked here.
TEST(CompanionPollLoader, DefaultsForWhatIsLeftOut) {
    const PollLoadResult result = ParsePoll(R"({"title": "", "options": [{"label": ""}]})", "poll.json");
    ASSERT_TRUE(result.poll.has_value()) << result.error.Text();
    EXPECT_EQ(result.poll->width, 640);
    EXPECT_EQ(result.poll->height, 360);
    EXPECT_EQ(result.poll->background, 0u); // transparent
    EXPECT_TRUE(result.poll->fonts.empty());
    EXPECT_EQ(result.poll->simulate.votesPerSecond, 0.0);
}

// Hex digits may be of either case, and a six-digit colour gets full alpha: "#A0b1C2" gives
// 0xFFA0B1C2.
TEST(CompanionPollLoader, OpaqueColourAndTransparent) {
    auto poll = ParsePoll(R"({"title": "T", "background": "#A0b1C2", "options": [{"label": "a"}]})", "p");
    ASSERT_TRUE(poll.poll.has_value()) << poll.error.Text();
    EXPECT_EQ(poll.poll->background, 0xFFA0B1C2u);
    poll = ParsePoll(R"({"title": "T", "background": "transparent", "options": [{"label": "a"}]})", "p");
    ASSERT_TRUE(poll.poll.has_value()) << poll.error.Text();
    EXPECT_EQ(poll.poll->background, 0u);
}

TEST(CompanionPollLoader, LargestFrameThatFitsTheBlockIsAccepted) {
    // 1920 x 1080 x 4 = 8294400 bytes, within the 8387584 behind the header.
    const auto result = ParsePoll(R"({"title": "T", "width": 1920, "height": 1080, "options": [{"label": "a"}]})", "p");
    EXPECT_TRUE(result.poll.has_value()) << result.error.Text();
}

TEST(CompanionPollLoader, MissingFileNamesTheFileWithoutAPlace) {
    ScratchTree tree;
    const auto missing = tree.Root() / "nothing.json";
    const PollLoadResult result = LoadPollFile(missing);
    ASSERT_FALSE(result.poll.has_value());
    EXPECT_EQ(result.error.line, 0u);
    EXPECT_EQ(result.error.Text().rfind(missing.generic_u8string() + ": cannot read the file", 0), 0u)
        << result.error.Text();
}

// kMaxPollFileBytes + 1 spaces would otherwise fail as an unexpected end of input, like EmptyFile.
// Seeing the size reason shows the size is checked before any parsing, with the limit of 1048576
// in the message.
TEST(CompanionPollLoader, OversizedFileIsRefusedUnread) {
    ScratchTree tree;
    WriteTextFile(tree.PollJson(), std::string(kMaxPollFileBytes + 1, ' '));
    const PollLoadResult result = LoadPollFile(tree.PollJson());
    ASSERT_FALSE(result.poll.has_value());
    EXPECT_NE(result.error.reason.find("more than the 1048576"), std::string::npos) << result.error.Text();
}

TEST(CompanionPollLoader, FileErrorsCarryThePathAndPlace) {
    ScratchTree tree;
    WriteTextFile(tree.PollJson(), "{\"title\": \"T\",\n \"options\": [{\"label\": \"a\", \"votes\": -1}]}");
    const PollLoadResult result = LoadPollFile(tree.PollJson());
    ASSERT_FALSE(result.poll.has_value());
    EXPECT_EQ(result.error.Text().rfind(tree.PollJson().generic_u8string() + ":2:", 0), 0u) << result.error.Text();
}

// A relative font path is joined onto the poll file's folder; an absolute one comes back
// unchanged.
TEST(CompanionPollLoader, RelativeFontIsBesideThePollFile) {
    const std::filesystem::path pollFile = std::filesystem::path("plugins") / "QueltaOmbrel" / "poll.json";
    EXPECT_EQ(ResolveFontPath(pollFile, "fonts/A.ttf"),
              std::filesystem::path("plugins") / "QueltaOmbrel" / "fonts" / "A.ttf");
    const auto absolute = std::filesystem::temp_directory_path() / "A.ttf";
    EXPECT_EQ(ResolveFontPath(pollFile, absolute.u8string()), absolute);
}

} // namespace

namespace {

// Warnings come in file order and point at the unknown key itself, not at its value. "colour"
// starts at 1:16 after {"title": "T",. "vote" starts at 2:29 after " \"options\": [{\"label\":
// \"a\", ".
TEST(CompanionPollFile, UnknownKeysAreToldWithTheirPlaceButTheFileIsRead) {
    const PollLoadResult result = ParsePoll(
        "{\"title\": \"T\", \"colour\": \"#000000\",\n \"options\": [{\"label\": \"a\", \"vote\": 3}]}", "poll.json");
    ASSERT_TRUE(result.poll.has_value()) << result.error.Text();
    ASSERT_EQ(result.warnings.size(), 2u);
    EXPECT_EQ(result.warnings[0].Text().rfind("poll.json:1:16: colour: unknown key \"colour\" ignored", 0), 0u)
        << result.warnings[0].Text();
    EXPECT_EQ(result.warnings[1].Text().rfind("poll.json:2:29: options[0].vote: unknown key \"vote\" ignored", 0), 0u)
        << result.warnings[1].Text();
}

TEST(CompanionPollFile, TheLiveKeysAndTheirDefaults) {
    const PollLoadResult plain = ParsePoll("{\"title\": \"T\", \"options\": [{\"label\": \"a\"}]}", "p");
    ASSERT_TRUE(plain.poll.has_value());
    // Without these keys a poll has no duration, allows changes of vote, waits 2 grace seconds and
    // does not open by itself.
    EXPECT_EQ(plain.poll->durationSeconds, 0);
    EXPECT_TRUE(plain.poll->allowChange);
    EXPECT_EQ(plain.poll->graceSeconds, 2);
    EXPECT_FALSE(plain.poll->autoOpen);
    const PollLoadResult set = ParsePoll(
        "{\"title\": \"T\", \"options\": [{\"label\": \"a\"}], \"duration\": 90, \"allowChange\": false,"
        " \"graceSeconds\": 0.5, \"autoOpen\": true, \"simulate\": {\"viewers\": 40, \"changeShare\": 0.5}}", "p");
    ASSERT_TRUE(set.poll.has_value()) << set.error.Text();
    EXPECT_EQ(set.poll->durationSeconds, 90);
    EXPECT_FALSE(set.poll->allowChange);
    // graceSeconds takes a fraction, unlike width or votes; GraceTooLong shows 60 is its ceiling.
    EXPECT_EQ(set.poll->graceSeconds, 0.5);
    EXPECT_TRUE(set.poll->autoOpen);
    EXPECT_EQ(set.poll->simulate.viewers, 40u);
    EXPECT_EQ(set.poll->simulate.changeShare, 0.5);
    EXPECT_TRUE(set.warnings.empty());
}

// The public chat server is what a poll file's chat section means by default, and only that: a poll
// without the section, and chat settings made in code, name no server.
TEST(CompanionPollFile, TheDefaultChatServerComesOnlyFromAChatSection) {
    const PollLoadResult plain = ParsePoll("{\"title\": \"T\", \"options\": [{\"label\": \"a\"}]}", "p");
    ASSERT_TRUE(plain.poll.has_value());
    // A poll without a chat section names no server; neither do ChatSettings built in code.
    EXPECT_EQ(plain.poll->chat.server, "");
    EXPECT_EQ(ChatSettings{}.server, "");
    const PollLoadResult chat =
        ParsePoll("{\"title\": \"T\", \"options\": [{\"label\": \"a\"}], \"chat\": {\"channel\": \"me\"}}", "p");
    ASSERT_TRUE(chat.poll.has_value()) << chat.error.Text();
    // A chat section alone brings in kDefaultChatServer and port 6667, and a channel written
    // without "#" gets one in front.
    EXPECT_EQ(chat.poll->chat.server, kDefaultChatServer);
    EXPECT_EQ(chat.poll->chat.port, 6667);
    EXPECT_EQ(chat.poll->chat.channel, "#me");
    const PollLoadResult local = ParsePoll(
        "{\"title\": \"T\", \"options\": [{\"label\": \"a\"}], \"chat\": {\"channel\": \"me\", \"server\": \"127.0.0.1\"}}",
        "p");
    ASSERT_TRUE(local.poll.has_value()) << local.error.Text();
    // An explicit "server" key replaces the default.
    EXPECT_EQ(local.poll->chat.server, "127.0.0.1");
}

} // namespace
