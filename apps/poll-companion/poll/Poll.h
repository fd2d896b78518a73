#pragma once
// What a poll file describes: the question, the options with their votes, and how to draw it.
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace pollcompanion {

struct PollOption {
    std::string label;       // UTF-8
    std::uint64_t votes = 0;
};

// Simulated viewers for demos: each votes once through the engine while the poll is open, and
// some of them change their mind afterwards.
struct VoteSimulation {
    double votesPerSecond = 0; // 0: no simulated viewers
    std::uint32_t seed = 1;
    std::uint32_t viewers = 200;
    double changeShare = 0.15; // share of viewers who vote a second time for another option
};

// The chat server a poll file's "chat" section means when it names none.
inline constexpr char kDefaultChatServer[] = "irc.chat.twitch.tv";

// Where the poll's votes come from in chat: a channel of an IRC server (Twitch speaks IRC).
struct ChatSettings {
    // Only a poll file's "chat" section puts kDefaultChatServer here: settings made in code name their
    // server or connect nowhere, so no test can reach a real chat by leaving it out.
    std::string server;
    int port = 6667;
    std::string channel;                  // "#name"; empty: no chat intake
    std::string nick;                     // empty: "justinfan" and random digits, Twitch's anonymous login
    bool bareNumbers = true;              // a message that is only "2" votes
    bool bareLabels = false;              // a message that is only an option's label votes
    std::vector<std::string> moderators;  // logins that may run the poll from chat where there are no tags
    // Twitch's Shared Chat: votes of partner channels' viewers count too ("all"), or not (own room only).
    bool partnerVotes = false;
    // Who may vote, by their badges in our room: empty is everyone; else any of "subscriber" (founders
    // too), "vip", "moderator", "broadcaster".
    std::vector<std::string> voters;
    // What a ballot weighs by its voter's class ("subscriber", "tier2", "tier3", "vip", "moderator",
    // "broadcaster"): the largest that applies, 1 when none does.
    std::vector<std::pair<std::string, std::uint32_t>> weights;

    bool operator==(const ChatSettings& other) const {
        return server == other.server && port == other.port && channel == other.channel && nick == other.nick &&
               bareNumbers == other.bareNumbers && bareLabels == other.bareLabels && moderators == other.moderators &&
               partnerVotes == other.partnerVotes && voters == other.voters && weights == other.weights;
    }
    bool operator!=(const ChatSettings& other) const { return !(*this == other); }
};

// How the overlay looks. Every key of the poll file's "style" is optional: what is not set comes
// from the preset, and sizes not set scale with the picture.
enum class StylePreset { Dark, Light, Glass, Minimal };
enum class StyleLayout { Rows, Columns, Compact };
enum class TitleAlign { Left, Center, Right };

struct StyleColors {
    std::optional<std::uint32_t> text;   // 0xAARRGGBB
    std::optional<std::uint32_t> panel;  // behind everything drawn; alpha 0: no panel
    std::optional<std::uint32_t> track;  // the empty part of a bar
    std::optional<std::uint32_t> accent; // the winner's frame
    std::vector<std::uint32_t> options;  // bar colours, used in turn; empty: the preset's
    bool operator==(const StyleColors& o) const {
        return text == o.text && panel == o.panel && track == o.track && accent == o.accent && options == o.options;
    }
};

// Which parts are drawn.
struct StyleShow {
    bool numbers = true;     // "1  Pizza"
    bool votes = true;       // the count of each option
    bool percentages = true; // its share
    bool total = true;       // "Total: 40 votes"
    bool countdown = true;   // the time left, or the poll's state
    bool howToVote = true;   // "type 1-4 in chat"
    bool operator==(const StyleShow& o) const {
        return numbers == o.numbers && votes == o.votes && percentages == o.percentages && total == o.total &&
               countdown == o.countdown && howToVote == o.howToVote;
    }
};

struct Style {
    StylePreset preset = StylePreset::Dark;
    StyleLayout layout = StyleLayout::Rows;
    StyleColors colors;
    std::optional<double> textSize;     // pixels of an option's text; unset: as large as the picture allows
    std::optional<double> cornerRadius; // pixels
    std::optional<double> padding;      // pixels between the panel's edge and what is on it
    std::optional<double> textOutline;  // pixels; 0: none
    std::optional<bool> textShadow;
    TitleAlign titleAlign = TitleAlign::Center;
    StyleShow show;
    std::vector<std::string> fonts; // the look's own "font" list, as written; tried before the file's "font"
    bool operator==(const Style& o) const {
        return preset == o.preset && layout == o.layout && colors == o.colors && textSize == o.textSize &&
               cornerRadius == o.cornerRadius && padding == o.padding && textOutline == o.textOutline &&
               textShadow == o.textShadow && titleAlign == o.titleAlign && show == o.show && fonts == o.fonts;
    }
    bool operator!=(const Style& o) const { return !(*this == o); }
};

// The names the poll file and the API use.
const char* PresetName(StylePreset preset);
const char* LayoutName(StyleLayout layout);
const char* AlignName(TitleAlign align);
inline constexpr StylePreset kPresets[] = {StylePreset::Dark, StylePreset::Light, StylePreset::Glass, StylePreset::Minimal};
inline constexpr StyleLayout kLayouts[] = {StyleLayout::Rows, StyleLayout::Columns, StyleLayout::Compact};

struct Poll {
    std::string title;       // UTF-8
    std::vector<PollOption> options;
    int width = 640;
    int height = 360;
    // 0xAARRGGBB; alpha 0 (the default) leaves the background transparent.
    std::uint32_t background = 0;
    std::vector<std::string> fonts; // style.font, then the poll file's "font" (each one or a list), tried in order before the bundled ones
    Style style;
    VoteSimulation simulate;

    // How the poll runs.
    double durationSeconds = 0; // 0: open until closed
    bool allowChange = true;    // a second vote replaces the first
    double graceSeconds = 2;    // votes still taken this long after a timed close
    bool autoOpen = false;      // a ready poll opens by itself when the companion starts

    // The local control server (page and API) of the companion that owns the poll.
    int controlPort = 47800;    // 0: no server
    // Web origins ("https://overlay.example") whose pages may read the poll cross-origin, besides
    // the control page's own: a streamer's own browser-source overlay. Lower case, no path.
    std::vector<std::string> controlAllowOrigins;
    ChatSettings chat;

    bool operator==(const Poll& other) const;
    bool operator!=(const Poll& other) const { return !(*this == other); }
};

// Limits the poll file is checked against.
constexpr int kMinPollSide = 16;
constexpr int kMaxPollSide = 4096;
constexpr std::size_t kMaxPollOptions = 16;
constexpr std::size_t kMaxTextBytes = 512;
// A timed poll runs at least this long (a shorter one would round to "no deadline").
constexpr double kMinDurationSeconds = 1.0;
constexpr const char* kShortDuration = "a timed poll runs at least 1 second (0 keeps it open until closed)";
// Origins control.allowOrigins may list.
constexpr std::size_t kMaxAllowedOrigins = 16;
// The voter classes chat.voters and chat.weights know.
inline const char* const kVoterClasses[] = {"subscriber", "vip", "moderator", "broadcaster"};
inline const char* const kWeightClasses[] = {"subscriber", "tier2", "tier3", "vip", "moderator", "broadcaster"};
// Fonts a poll file may list.
constexpr std::size_t kMaxFonts = 8;
constexpr std::uint64_t kMaxVotes = 999999999999ULL;
constexpr double kMaxVotesPerSecond = 100000.0;
constexpr std::uint32_t kMaxSimulatedViewers = 10000000;
constexpr double kMaxDurationSeconds = 7 * 24 * 3600.0;
constexpr double kMaxGraceSeconds = 60.0;
// Style sizes, in pixels.
constexpr double kMinTextSize = 8;
constexpr double kMaxTextSize = 200;
constexpr double kMaxStyleLength = 400;
constexpr double kMaxTextOutline = 8;
constexpr std::size_t kMaxOptionColours = 16;

} // namespace pollcompanion
