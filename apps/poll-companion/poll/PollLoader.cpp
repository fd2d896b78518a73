/*
 * Turns a poll file's JSON text into a Poll, failing on the first problem with file, line and
 * column, and listing warnings that do not stop the read. LoadPollFile bounds the file's size and
 * reads its bytes, and ParsePoll parses them through PlacedDomBuilder. ReadPoll then walks the
 * tree with typed readers, and each reader returns its first Failure along with a JsonPath.
 * Warnings go through gWarnings. Paths become text positions only at the end, through
 * LocateJsonValue and PositionOfOffset. ParseStyle reuses ReadStyle for style text on its own, and
 * PollFileRevision hashes a file, or one part of it, to notice changes.
 */
#include "poll/PollLoader.h"

#include "poll/LabelFold.h"

#include "poll/JsonLocate.h"
#include "poll/Utf8.h"
#include "companion/FrameChannel.h"

#include "nlohmann/json.hpp"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <fstream>
#include <iterator>
#include <sstream>

namespace pollcompanion {

using Json = nlohmann::json;

namespace {

// Builds the document like the parser's own DOM builder, but keeps the place of a syntax error
// instead of throwing it.
class PlacedDomBuilder {
public:
    // The false turns off the library's throwing, so a syntax error reaches only parse_error
    // below. The builder writes straight into the caller's root.
    explicit PlacedDomBuilder(Json& root) : dom_(root, false) {}

    // Every event is handed unchanged to the library's DOM builder. sax_parse calls these members
    // by name, so all of them must stay.
    bool null() { return dom_.null(); }
    bool boolean(bool value) { return dom_.boolean(value); }
    bool number_integer(Json::number_integer_t value) { return dom_.number_integer(value); }
    bool number_unsigned(Json::number_unsigned_t value) { return dom_.number_unsigned(value); }
    bool number_float(Json::number_float_t value, const std::string& text) { return dom_.number_float(value, text); }
    bool string(std::string& value) { return dom_.string(value); }
    bool binary(Json::binary_t& value) { return dom_.binary(value); }
    bool start_object(std::size_t size) { return dom_.start_object(size); }
    bool key(std::string& value) { return dom_.key(value); }
    bool end_object() { return dom_.end_object(); }
    bool start_array(std::size_t size) { return dom_.start_array(size); }
    bool end_array() { return dom_.end_array(); }

    // Returns false, which makes sax_parse stop at this first error. root is then incomplete, and
    // ParsePoll reports the error without reading it.
    bool parse_error(std::size_t position, const std::string& /*lastToken*/, const nlohmann::detail::exception& error) {
        failed = true;
        // position counts the bytes read, the offending one included.
        offset = position > 0 ? position - 1 : 0;
        reason = error.what();
        // Drop the library's "[json.exception...] " tag and its own "at line, column" part.
        if (const auto tagEnd = reason.find("] "); reason.rfind("[json.exception", 0) == 0 && tagEnd != std::string::npos) {
            reason.erase(0, tagEnd + 2);
        }
        if (const auto column = reason.find(", column "); column != std::string::npos) {
            if (const auto colon = reason.find(": ", column); colon != std::string::npos) {
                reason.erase(0, colon + 2);
            }
        }
        return false;
    }

    // Read by ParsePoll after sax_parse returns. failed says whether the other two hold anything,
    // offset is a byte index into the parsed text, and reason is the trimmed message.
    bool failed = false;
    std::size_t offset = 0;
    std::string reason;

private:
    nlohmann::detail::json_sax_dom_parser<Json> dom_;
};

// A reader's complaint about one place in the tree. An error comes back as the optional result,
// and the first one ends the read. A warning is pushed into gWarnings, and reading goes on.
struct Failure {
    JsonPath path;
    std::string reason;
    bool atKey = false; // the place is the key itself, not its value
};

// Compact JSON of the value, cut so the message stays short. A 50-character dump becomes its first
// 37 characters plus "...", 40 characters in all.
std::string Shown(const Json& value) {
    std::string text = value.dump();
    if (text.size() > 40) {
        text = text.substr(0, 37) + "...";
    }
    return text;
}

// Names the kind of value for messages. Anything not matched above falls through to "an object".
std::string TypeName(const Json& value) {
    if (value.is_number()) {
        return "a number";
    }
    if (value.is_string()) {
        return "a string";
    }
    if (value.is_boolean()) {
        return "true or false";
    }
    if (value.is_null()) {
        return "null";
    }
    if (value.is_array()) {
        return "an array";
    }
    return "an object";
}

// Copies the path rather than appending in place, so one parent path can be extended for each of
// its children.
JsonPath Extend(const JsonPath& path, JsonPathStep step) {
    JsonPath out = path;
    out.push_back(std::move(step));
    return out;
}

// A whole number in [minimum, maximum]; 12 and 12.0 both count.
std::optional<Failure> ReadWhole(const Json& value, const JsonPath& path, std::int64_t minimum, std::uint64_t maximum,
                                 std::uint64_t& out) {
    // The parser stores three kinds of number, and each is checked in its own branch. Example:
    // 12.0 passes as 12, 12.5 fails the floor test, and NaN or infinity fail isfinite.
    const std::string range = "must be a whole number from " + std::to_string(minimum) + " to " + std::to_string(maximum);
    if (!value.is_number()) {
        return Failure{path, range + ", got " + TypeName(value)};
    }
    if (value.is_number_unsigned()) {
        const auto v = value.get<std::uint64_t>();
        // minimum is compared only when it is above zero, because casting a negative minimum to
        // unsigned would wrap it to a huge bound.
        if (v > maximum || (minimum > 0 && v < static_cast<std::uint64_t>(minimum))) {
            return Failure{path, range + ", got " + Shown(value)};
        }
        out = v;
        return std::nullopt;
    }
    if (value.is_number_integer()) {
        const auto v = value.get<std::int64_t>();
        if (v < minimum || v < 0 || static_cast<std::uint64_t>(v) > maximum) {
            return Failure{path, range + ", got " + Shown(value)};
        }
        out = static_cast<std::uint64_t>(v);
        return std::nullopt;
    }
    // Only floats reach here, and the bounds are compared as doubles. Example: a seed of
    // 4294967296.0 is above the maximum of 0xFFFFFFFF and fails.
    const double v = value.get<double>();
    if (!std::isfinite(v) || v != std::floor(v) || v < static_cast<double>(minimum) || v > static_cast<double>(maximum)) {
        return Failure{path, range + ", got " + Shown(value)};
    }
    out = static_cast<std::uint64_t>(v);
    return std::nullopt;
}

// A number in [minimum, maximum].
std::optional<Failure> ReadNumber(const Json& value, const JsonPath& path, double minimum, double maximum, double& out) {
    // The bounds print with the stream's default six significant digits, so a large bound may show
    // in exponent form.
    std::ostringstream range;
    range << "must be a number from " << minimum << " to " << maximum;
    if (!value.is_number()) {
        return Failure{path, range.str() + ", got " + TypeName(value)};
    }
    const double v = value.get<double>();
    if (!std::isfinite(v) || v < minimum || v > maximum) {
        return Failure{path, range.str() + ", got " + Shown(value)};
    }
    out = v;
    return std::nullopt;
}

// Only JSON true or false is accepted; 0, 1 and "true" all fail.
std::optional<Failure> ReadFlag(const Json& value, const JsonPath& path, bool& out) {
    if (!value.is_boolean()) {
        return Failure{path, "must be true or false, got " + TypeName(value)};
    }
    out = value.get<bool>();
    return std::nullopt;
}

// The limit counts the string's bytes, so multi-byte UTF-8 text reaches it in fewer characters. On
// failure, out may already hold the rejected text.
std::optional<Failure> ReadText(const Json& value, const JsonPath& path, bool allowEmpty, std::string& out) {
    if (!value.is_string()) {
        return Failure{path, "must be a text, got " + TypeName(value)};
    }
    out = value.get<std::string>();
    if (!allowEmpty && out.empty()) {
        return Failure{path, "must not be empty"};
    }
    if (out.size() > kMaxTextBytes) {
        return Failure{path, "is longer than " + std::to_string(kMaxTextBytes) + " bytes"};
    }
    return std::nullopt;
}

// Gives the value of one hex digit in either case, or -1 for any other character.
int HexDigit(char c) {
    if (c >= '0' && c <= '9') {
        return c - '0';
    }
    if (c >= 'a' && c <= 'f') {
        return c - 'a' + 10;
    }
    if (c >= 'A' && c <= 'F') {
        return c - 'A' + 10;
    }
    return -1;
}

// Packs a colour into 32 bits, with alpha in the top byte above red, green and blue. "transparent"
// is 0, which means alpha zero.
std::optional<Failure> ReadBackground(const Json& value, const JsonPath& path, std::uint32_t& out) {
    const std::string expected = "must be \"transparent\" or a colour \"#RRGGBB\" or \"#RRGGBBAA\"";
    if (!value.is_string()) {
        return Failure{path, expected + ", got " + TypeName(value)};
    }
    const auto text = value.get<std::string>();
    if (text == "transparent") {
        out = 0;
        return std::nullopt;
    }
    if ((text.size() != 7 && text.size() != 9) || text[0] != '#') {
        return Failure{path, expected + ", got " + Shown(value)};
    }
    std::uint32_t rgba = 0;
    for (std::size_t i = 1; i < text.size(); ++i) {
        const int digit = HexDigit(text[i]);
        if (digit < 0) {
            return Failure{path, expected + ", got " + Shown(value)};
        }
        rgba = (rgba << 4) | static_cast<std::uint32_t>(digit);
    }
    // Example: "#112233" gives rgba 0x112233 and out 0xFF112233, fully opaque.
    if (text.size() == 7) {
        out = 0xFF000000u | rgba;
    } else {
        // The alpha, read last, moves to the top byte. Example: "#11223380" reads as 0x11223380
        // and becomes 0x80112233. Eight digits fill exactly 32 bits, so no digit is shifted out.
        out = (rgba >> 8) | ((rgba & 0xFFu) << 24);
    }
    return std::nullopt;
}

// Unknown keys are told but not fatal: a file written for a newer companion, or with a typo in an
// optional key, still shows its poll.
std::vector<Failure>* gWarnings = nullptr;

// Only warns: every path returns nullopt, so callers that test the result never stop on it. A key
// that begins with '_' counts as known. Each warning is flagged atKey, so its position points at
// the key rather than its value.
std::optional<Failure> UnknownKeys(const Json& object, const JsonPath& path, std::initializer_list<const char*> known) {
    for (const auto& item : object.items()) {
        const std::string& key = item.key();
        bool isKnown = key.rfind('_', 0) == 0; // "_comment" and the like are for people
        for (const char* name : known) {
            isKnown = isKnown || key == name;
        }
        if (!isKnown) {
            std::string list;
            for (const char* name : known) {
                list += list.empty() ? "" : ", ";
                list += name;
            }
            if (gWarnings != nullptr) {
                gWarnings->push_back(Failure{Extend(path, key), "unknown key \"" + key + "\" ignored (known: " + list + ")", true});
            }
        }
    }
    return std::nullopt;
}

// label must be present but may be empty. votes is optional, and when it is absent out.votes keeps
// what the caller's option held.
std::optional<Failure> ReadOption(const Json& value, const JsonPath& path, PollOption& out) {
    if (!value.is_object()) {
        return Failure{path, "an option must be an object like {\"label\": \"Yes\", \"votes\": 3}, got " + TypeName(value)};
    }
    if (auto failure = UnknownKeys(value, path, {"label", "votes"})) {
        return failure;
    }
    const auto label = value.find("label");
    if (label == value.end()) {
        return Failure{path, "the option has no \"label\""};
    }
    if (auto failure = ReadText(*label, Extend(path, "label"), true, out.label)) {
        return failure;
    }
    if (const auto votes = value.find("votes"); votes != value.end()) {
        if (auto failure = ReadWhole(*votes, Extend(path, "votes"), 0, kMaxVotes, out.votes)) {
            return failure;
        }
    }
    return std::nullopt;
}

// Every key is optional, and an absent one leaves out's field as it was. viewers starts at 1.
// seed's range is exactly that of uint32, so its cast loses nothing.
std::optional<Failure> ReadSimulation(const Json& value, const JsonPath& path, VoteSimulation& out) {
    if (!value.is_object()) {
        return Failure{path, "must be an object like {\"votesPerSecond\": 3, \"seed\": 1}, got " + TypeName(value)};
    }
    if (auto failure = UnknownKeys(value, path, {"votesPerSecond", "seed", "viewers", "changeShare"})) {
        return failure;
    }
    if (const auto rate = value.find("votesPerSecond"); rate != value.end()) {
        const auto ratePath = Extend(path, "votesPerSecond");
        if (!rate->is_number()) {
            return Failure{ratePath, "must be a number from 0 to 100000, got " + TypeName(*rate)};
        }
        const double v = rate->get<double>();
        if (!std::isfinite(v) || v < 0 || v > kMaxVotesPerSecond) {
            return Failure{ratePath, "must be a number from 0 to 100000, got " + Shown(*rate)};
        }
        out.votesPerSecond = v;
    }
    if (const auto viewers = value.find("viewers"); viewers != value.end()) {
        std::uint64_t v = 0;
        if (auto failure = ReadWhole(*viewers, Extend(path, "viewers"), 1, kMaxSimulatedViewers, v)) {
            return failure;
        }
        out.viewers = static_cast<std::uint32_t>(v);
    }
    if (const auto share = value.find("changeShare"); share != value.end()) {
        if (auto failure = ReadNumber(*share, Extend(path, "changeShare"), 0, 1, out.changeShare)) {
            return failure;
        }
    }
    if (const auto seed = value.find("seed"); seed != value.end()) {
        std::uint64_t v = 0;
        if (auto failure = ReadWhole(*seed, Extend(path, "seed"), 0, 0xFFFFFFFFu, v)) {
            return failure;
        }
        out.seed = static_cast<std::uint32_t>(v);
    }
    return std::nullopt;
}

// IRC names: no blanks, commas or control characters, which would split or end a command line.
bool IrcWord(const std::string& text) {
    // Bytes compare as unsigned, so UTF-8 bytes at 0x80 and above pass, while space and every
    // control byte below it fail. The empty and over-200-byte checks come after the loop, which an
    // empty text skips.
    for (const unsigned char c : text) {
        if (c <= 0x20 || c == ',' || c == 0x7F) {
            return false;
        }
    }
    return !text.empty() && text.size() <= 200;
}

// Reads into out field by field. server is reset to kDefaultChatServer first, so an absent server
// key yields the default, while other absent keys keep whatever out held. voters, weights and
// moderators are appended to out's lists.
std::optional<Failure> ReadChat(const Json& value, const JsonPath& path, ChatSettings& out) {
    if (!value.is_object()) {
        return Failure{path, "must be an object like {\"channel\": \"#name\"}, got " + TypeName(value)};
    }
    UnknownKeys(value, path,
                {"server", "port", "channel", "nick", "bareNumbers", "bareLabels", "moderators", "sharedChat", "voters",
                 "weights"});
    out.server = kDefaultChatServer;
    if (const auto server = value.find("server"); server != value.end()) {
        if (auto failure = ReadText(*server, Extend(path, "server"), false, out.server)) {
            return failure;
        }
        if (!IrcWord(out.server)) {
            return Failure{Extend(path, "server"), "must be a host name"};
        }
    }
    if (const auto port = value.find("port"); port != value.end()) {
        std::uint64_t v = 0;
        if (auto failure = ReadWhole(*port, Extend(path, "port"), 1, 65535, v)) {
            return failure;
        }
        out.port = static_cast<int>(v);
    }
    if (const auto channel = value.find("channel"); channel != value.end()) {
        if (auto failure = ReadText(*channel, Extend(path, "channel"), true, out.channel)) {
            return failure;
        }
        // A bare name gains the '#': "mychannel" becomes "#mychannel". An empty channel is allowed
        // and stays empty.
        if (!out.channel.empty() && out.channel[0] != '#') {
            out.channel = "#" + out.channel;
        }
        if (!out.channel.empty() && !IrcWord(out.channel)) {
            return Failure{Extend(path, "channel"), "must be a channel name like \"#name\" without blanks or commas"};
        }
    }
    if (const auto nick = value.find("nick"); nick != value.end()) {
        if (auto failure = ReadText(*nick, Extend(path, "nick"), true, out.nick)) {
            return failure;
        }
        // A leading ':' or '#' is refused on top of the IrcWord rules. An empty nick passes.
        if (!out.nick.empty() && (!IrcWord(out.nick) || out.nick[0] == ':' || out.nick[0] == '#')) {
            return Failure{Extend(path, "nick"), "must be a nick without blanks"};
        }
    }
    if (const auto bare = value.find("bareNumbers"); bare != value.end()) {
        if (auto failure = ReadFlag(*bare, Extend(path, "bareNumbers"), out.bareNumbers)) {
            return failure;
        }
    }
    if (const auto bare = value.find("bareLabels"); bare != value.end()) {
        if (auto failure = ReadFlag(*bare, Extend(path, "bareLabels"), out.bareLabels)) {
            return failure;
        }
    }
    if (const auto shared = value.find("sharedChat"); shared != value.end()) {
        const auto sharedPath = Extend(path, "sharedChat");
        if (!shared->is_string() || (*shared != "own" && *shared != "all")) {
            return Failure{sharedPath, "must be \"own\" (our own room's viewers) or \"all\" (partner channels' too)"};
        }
        // "all" turns partnerVotes on and "own" turns it off. Any other value, strings included,
        // fails.
        out.partnerVotes = *shared == "all";
    }
    if (const auto voters = value.find("voters"); voters != value.end()) {
        const auto votersPath = Extend(path, "voters");
        const std::string known = "\"everyone\" or a list of \"subscriber\", \"vip\", \"moderator\", \"broadcaster\"";
        // "everyone" empties the list. An array must hold at least one name, each of them one of
        // kVoterClasses; duplicates are kept as given.
        if (voters->is_string() && *voters == "everyone") {
            out.voters.clear();
        } else if (voters->is_array() && !voters->empty()) {
            for (std::size_t i = 0; i < voters->size(); ++i) {
                const Json& entry = (*voters)[i];
                if (!entry.is_string() || std::none_of(std::begin(kVoterClasses), std::end(kVoterClasses),
                                                       [&](const char* c) { return entry == c; })) {
                    return Failure{Extend(votersPath, i), "must be one of " + known};
                }
                out.voters.push_back(entry.get<std::string>());
            }
        } else {
            return Failure{votersPath, "must be " + known};
        }
    }
    if (const auto weights = value.find("weights"); weights != value.end()) {
        const auto weightsPath = Extend(path, "weights");
        if (!weights->is_object()) {
            return Failure{weightsPath, "must be an object like {\"subscriber\": 2, \"tier3\": 4}, got " + TypeName(*weights)};
        }
        // items() on this json type runs in sorted key order, so weights are appended in that
        // order, not the file's. Each weight must be a whole number from 1 to 100.
        for (const auto& item : weights->items()) {
            // Plain names: a lambda may not capture a structured binding before C++20.
            const std::string name = item.key();
            const Json& weight = item.value();
            if (std::none_of(std::begin(kWeightClasses), std::end(kWeightClasses), [&](const char* c) { return name == c; })) {
                return Failure{Extend(weightsPath, name),
                               "is no voter class (subscriber, tier2, tier3, vip, moderator, broadcaster)"};
            }
            std::uint64_t v = 0;
            if (auto failure = ReadWhole(weight, Extend(weightsPath, name), 1, 100, v)) {
                return failure;
            }
            out.weights.emplace_back(name, static_cast<std::uint32_t>(v));
        }
    }
    if (const auto moderators = value.find("moderators"); moderators != value.end()) {
        const auto listPath = Extend(path, "moderators");
        if (!moderators->is_array()) {
            return Failure{listPath, "must be an array of logins, got " + TypeName(*moderators)};
        }
        // Each login must be non-empty text; nothing else about its form is checked.
        for (std::size_t i = 0; i < moderators->size(); ++i) {
            std::string login;
            if (auto failure = ReadText((*moderators)[i], Extend(listPath, i), false, login)) {
                return failure;
            }
            out.moderators.push_back(login);
        }
    }
    return std::nullopt;
}

// Appends to out rather than replacing it, so a caller that already holds fonts gets the sum.
// ReadPoll checks that sum against kMaxFonts.
std::optional<Failure> ReadFontList(const Json& value, const JsonPath& path, std::vector<std::string>& out) {
    // One font, or a list tried in order.
    if (value.is_array()) {
        if (value.empty() || value.size() > kMaxFonts) {
            return Failure{path, "must list 1 to " + std::to_string(kMaxFonts) + " fonts"};
        }
        for (std::size_t i = 0; i < value.size(); ++i) {
            std::string font;
            if (auto failure = ReadText(value[i], Extend(path, i), false, font)) {
                return failure;
            }
            out.push_back(font);
        }
        return std::nullopt;
    }
    if (!value.is_string()) {
        return Failure{path, "must be a font file or a list of them, got " + TypeName(value)};
    }
    std::string font;
    if (auto failure = ReadText(value, path, false, font)) {
        return failure;
    }
    out.push_back(font);
    return std::nullopt;
}

template <typename T, std::size_t N>
std::optional<Failure> ReadName(const Json& value, const JsonPath& path, const T (&choices)[N], const char* (*name)(T),
                                T& out) {
    // The quoted list grows as the choices are tried. It is used only once no choice has matched,
    // and by then it names them all. A non-string value never matches, so it always gets the
    // failure.
    std::string list;
    for (const T choice : choices) {
        list += (list.empty() ? "\"" : ", \"") + std::string(name(choice)) + "\"";
        if (value.is_string() && value.get<std::string>() == name(choice)) {
            out = choice;
            return std::nullopt;
        }
    }
    return Failure{path, "must be one of " + list + ", got " + Shown(value)};
}

// Fills out from a style object, and keys that are not present leave out's fields untouched. Fonts
// named here go into out.fonts and also onto the caller's fonts list, so the poll-wide list sees
// them.
std::optional<Failure> ReadStyle(const Json& value, const JsonPath& path, Style& out, std::vector<std::string>& fonts) {
    if (!value.is_object()) {
        return Failure{path, "must be an object like {\"preset\": \"dark\", \"layout\": \"rows\"}, got " + TypeName(value)};
    }
    UnknownKeys(value, path,
                {"preset", "layout", "colors", "font", "textSize", "cornerRadius", "padding", "textOutline", "textShadow",
                 "titleAlign", "show"});
    if (const auto preset = value.find("preset"); preset != value.end()) {
        if (auto failure = ReadName(*preset, Extend(path, "preset"), kPresets, &PresetName, out.preset)) {
            return failure;
        }
    }
    if (const auto layout = value.find("layout"); layout != value.end()) {
        if (auto failure = ReadName(*layout, Extend(path, "layout"), kLayouts, &LayoutName, out.layout)) {
            return failure;
        }
    }
    if (const auto align = value.find("titleAlign"); align != value.end()) {
        static constexpr TitleAlign kAligns[] = {TitleAlign::Left, TitleAlign::Center, TitleAlign::Right};
        if (auto failure = ReadName(*align, Extend(path, "titleAlign"), kAligns, &AlignName, out.titleAlign)) {
            return failure;
        }
    }
    if (const auto colors = value.find("colors"); colors != value.end()) {
        const JsonPath colorsPath = Extend(path, "colors");
        if (!colors->is_object()) {
            return Failure{colorsPath, "must be an object like {\"text\": \"#FFFFFF\"}, got " + TypeName(*colors)};
        }
        UnknownKeys(*colors, colorsPath, {"text", "panel", "track", "accent", "options"});
        // Each entry pairs a key with the optional it fills, so only colours present in the file
        // get a value. ReadBackground also accepts "transparent" here, which gives 0.
        const std::pair<const char*, std::optional<std::uint32_t>*> single[] = {
            {"text", &out.colors.text}, {"panel", &out.colors.panel}, {"track", &out.colors.track}, {"accent", &out.colors.accent}};
        for (const auto& [key, slot] : single) {
            if (const auto colour = colors->find(key); colour != colors->end()) {
                std::uint32_t v = 0;
                if (auto failure = ReadBackground(*colour, Extend(colorsPath, key), v)) {
                    return failure;
                }
                *slot = v;
            }
        }
        if (const auto list = colors->find("options"); list != colors->end()) {
            const JsonPath listPath = Extend(colorsPath, "options");
            // The list must be a non-empty array of at most kMaxOptionColours entries, and its
            // entries are appended after any already in out.
            if (!list->is_array() || list->empty() || list->size() > kMaxOptionColours) {
                return Failure{listPath, "must list 1 to " + std::to_string(kMaxOptionColours) +
                                             " colours like \"#4E79A7\", used in turn"};
            }
            for (std::size_t i = 0; i < list->size(); ++i) {
                std::uint32_t v = 0;
                if (auto failure = ReadBackground((*list)[i], Extend(listPath, i), v)) {
                    return failure;
                }
                out.colors.options.push_back(v);
            }
        }
    }
    if (const auto font = value.find("font"); font != value.end()) {
        if (auto failure = ReadFontList(*font, Extend(path, "font"), out.fonts)) {
            return failure;
        }
        fonts.insert(fonts.end(), out.fonts.begin(), out.fonts.end());
    }
    // sizes and slots are parallel arrays: entry i of one goes with entry i of the other, so the
    // two must change together.
    const std::pair<const char*, std::pair<double, double>> sizes[] = {{"textSize", {kMinTextSize, kMaxTextSize}},
                                                                        {"cornerRadius", {0, kMaxStyleLength}},
                                                                        {"padding", {0, kMaxStyleLength}},
                                                                        {"textOutline", {0, kMaxTextOutline}}};
    std::optional<double>* const slots[] = {&out.textSize, &out.cornerRadius, &out.padding, &out.textOutline};
    for (std::size_t i = 0; i < std::size(sizes); ++i) {
        if (const auto size = value.find(sizes[i].first); size != value.end()) {
            double v = 0;
            if (auto failure = ReadNumber(*size, Extend(path, sizes[i].first), sizes[i].second.first, sizes[i].second.second, v)) {
                return failure;
            }
            *slots[i] = v;
        }
    }
    if (const auto shadow = value.find("textShadow"); shadow != value.end()) {
        bool v = false;
        if (auto failure = ReadFlag(*shadow, Extend(path, "textShadow"), v)) {
            return failure;
        }
        out.textShadow = v;
    }
    // Each show flag that is present must be true or false and overwrites its field; absent flags
    // keep their defaults.
    if (const auto show = value.find("show"); show != value.end()) {
        const JsonPath showPath = Extend(path, "show");
        if (!show->is_object()) {
            return Failure{showPath, "must be an object like {\"percentages\": false}, got " + TypeName(*show)};
        }
        UnknownKeys(*show, showPath, {"numbers", "votes", "percentages", "total", "countdown", "howToVote"});
        const std::pair<const char*, bool*> flags[] = {{"numbers", &out.show.numbers},     {"votes", &out.show.votes},
                                                       {"percentages", &out.show.percentages}, {"total", &out.show.total},
                                                       {"countdown", &out.show.countdown}, {"howToVote", &out.show.howToVote}};
        for (const auto& [key, slot] : flags) {
            if (const auto flag = show->find(key); flag != show->end()) {
                if (auto failure = ReadFlag(*flag, Extend(showPath, key), *slot)) {
                    return failure;
                }
            }
        }
    }
    return std::nullopt;
}

// Keys are read in a fixed order, and the first failure ends the read. A file with two problems
// therefore reports the one that comes first in this order, not in the file. Only title and
// options are required, and keys left out keep the Poll's defaults.
std::optional<Failure> ReadPoll(const Json& root, Poll& poll) {
    const JsonPath top;
    if (!root.is_object()) {
        return Failure{top, "a poll file holds one object like {\"title\": ..., \"options\": [...]}, got " + TypeName(root)};
    }
    if (auto failure = UnknownKeys(root, top, {"title", "options", "width", "height", "background", "font", "simulate",
                                              "duration", "allowChange", "graceSeconds", "autoOpen", "control", "chat", "style"})) {
        return failure;
    }
    const auto title = root.find("title");
    if (title == root.end()) {
        return Failure{top, "the poll has no \"title\""};
    }
    if (auto failure = ReadText(*title, {std::string("title")}, true, poll.title)) {
        return failure;
    }
    const auto options = root.find("options");
    if (options == root.end()) {
        return Failure{top, "the poll has no \"options\""};
    }
    const JsonPath optionsPath{std::string("options")};
    if (!options->is_array()) {
        return Failure{optionsPath, "must be an array of options, got " + TypeName(*options)};
    }
    // A count of 0, or one above kMaxPollOptions, fails before any option is read.
    if (options->empty() || options->size() > kMaxPollOptions) {
        return Failure{optionsPath, "must hold from 1 to " + std::to_string(kMaxPollOptions) + " options, got " +
                                        std::to_string(options->size())};
    }
    for (std::size_t i = 0; i < options->size(); ++i) {
        PollOption option;
        if (auto failure = ReadOption((*options)[i], Extend(optionsPath, i), option)) {
            return failure;
        }
        poll.options.push_back(std::move(option));
    }
    // Two labels chat cannot tell apart: the poll is still read, and the streamer is told.
    std::vector<std::string> labels;
    for (const auto& option : poll.options) {
        labels.push_back(option.label);
    }
    // SameLabels gives a pair of indexes here. The second places the warning at that option's
    // label, and the first is shown counting from 1. Example: options 0 and 2 alike give a warning
    // at options[2].label that names option 1.
    if (const auto same = SameLabels(labels); same && gWarnings != nullptr) {
        gWarnings->push_back(Failure{Extend(Extend(optionsPath, same->second), "label"),
                                     "is the same to chat as option " + std::to_string(same->first + 1) +
                                         "'s: a vote by that name goes to neither",
                                     false});
    }
    // One loop serves both sides, and the ternary picks the field the value lands in.
    for (const char* side : {"width", "height"}) {
        if (const auto value = root.find(side); value != root.end()) {
            std::uint64_t v = 0;
            if (auto failure = ReadWhole(*value, {std::string(side)}, kMinPollSide, kMaxPollSide, v)) {
                return failure;
            }
            (std::string(side) == "width" ? poll.width : poll.height) = static_cast<int>(v);
        }
    }
    // Uses the sides after defaults, so the check also holds when one or both keys are absent. At
    // four bytes per pixel, 1920 x 1080 needs 8294400 bytes.
    const std::uint64_t bytes = static_cast<std::uint64_t>(poll.width) * static_cast<std::uint64_t>(poll.height) * 4;
    if (bytes > framechannel::kPixelAreaSize) {
        // The error points at width when the file has that key, and at height otherwise.
        const std::string where = root.contains("width") ? "width" : "height";
        return Failure{{where}, "a " + std::to_string(poll.width) + " x " + std::to_string(poll.height) +
                                    " picture needs " + std::to_string(bytes) + " bytes, more than the " +
                                    std::to_string(framechannel::kPixelAreaSize) +
                                    " bytes the shared block holds (1920 x 1080 fits)"};
    }
    if (const auto value = root.find("background"); value != root.end()) {
        if (auto failure = ReadBackground(*value, {std::string("background")}, poll.background)) {
            return failure;
        }
    }
    // Each addition to poll.fonts is checked against kMaxFonts right after it is made.
    if (const auto value = root.find("style"); value != root.end()) {
        if (auto failure = ReadStyle(*value, {std::string("style")}, poll.style, poll.fonts)) {
            return failure;
        }
        if (poll.fonts.size() > kMaxFonts) {
            return Failure{{std::string("style"), std::string("font")}, "style.font and font list more than " +
                                                                        std::to_string(kMaxFonts) + " fonts together"};
        }
    }
    if (const auto value = root.find("font"); value != root.end()) {
        // The style's fonts come first: a look chosen later wins over the file's older font.
        if (auto failure = ReadFontList(*value, {std::string("font")}, poll.fonts)) {
            return failure;
        }
        if (poll.fonts.size() > kMaxFonts) {
            return Failure{{std::string("font")}, "style.font and font list more than " + std::to_string(kMaxFonts) +
                                                      " fonts together"};
        }
    }
    if (const auto value = root.find("simulate"); value != root.end()) {
        if (auto failure = ReadSimulation(*value, {std::string("simulate")}, poll.simulate)) {
            return failure;
        }
    }
    if (const auto value = root.find("duration"); value != root.end()) {
        // Read with ReadNumber, so fractional values pass, unlike the whole-number keys.
        if (auto failure = ReadNumber(*value, {std::string("duration")}, 0, kMaxDurationSeconds, poll.durationSeconds)) {
            return failure;
        }
    }
    if (const auto value = root.find("graceSeconds"); value != root.end()) {
        if (auto failure = ReadNumber(*value, {std::string("graceSeconds")}, 0, kMaxGraceSeconds, poll.graceSeconds)) {
            return failure;
        }
    }
    if (const auto value = root.find("allowChange"); value != root.end()) {
        if (auto failure = ReadFlag(*value, {std::string("allowChange")}, poll.allowChange)) {
            return failure;
        }
    }
    if (const auto value = root.find("control"); value != root.end()) {
        const JsonPath path{std::string("control")};
        if (!value->is_object()) {
            return Failure{path, "must be an object like {\"port\": 47800}, got " + TypeName(*value)};
        }
        UnknownKeys(*value, path, {"port", "allowOrigins"});
        if (const auto port = value->find("port"); port != value->end()) {
            std::uint64_t v = 0;
            // Port 0 is accepted here, unlike chat.port, which starts at 1.
            if (auto failure = ReadWhole(*port, Extend(path, "port"), 0, 65535, v)) {
                return failure;
            }
            poll.controlPort = static_cast<int>(v);
        }
        if (const auto origins = value->find("allowOrigins"); origins != value->end()) {
            const JsonPath originsPath = Extend(path, "allowOrigins");
            if (!origins->is_array() || origins->size() > kMaxAllowedOrigins) {
                return Failure{originsPath, "must be a list of at most " + std::to_string(kMaxAllowedOrigins) +
                                                " origins like \"https://overlay.example\""};
            }
            for (std::size_t i = 0; i < origins->size(); ++i) {
                std::string origin;
                if (auto failure = ReadText((*origins)[i], Extend(originsPath, i), false, origin)) {
                    return failure;
                }
                origin = AsciiLower(origin);
                const bool scheme = origin.rfind("http://", 0) == 0 || origin.rfind("https://", 0) == 0;
                // If no scheme matched, find may return npos and this sum wraps. The || below
                // tests scheme first, so hostStart is never reached in that case.
                const std::size_t hostStart = origin.find("://") + 3;
                if (!scheme || origin.size() == hostStart || origin.find('/', hostStart) != std::string::npos ||
                    origin.find_first_of(" \t\r\n,*") != std::string::npos) {
                    return Failure{Extend(originsPath, i),
                                   "must be an origin like \"https://overlay.example\" (scheme and host, no path), got \"" +
                                       origin + "\""};
                }
                poll.controlAllowOrigins.push_back(origin);
            }
        }
    }
    if (const auto value = root.find("chat"); value != root.end()) {
        if (auto failure = ReadChat(*value, {std::string("chat")}, poll.chat)) {
            return failure;
        }
    }
    if (const auto value = root.find("autoOpen"); value != root.end()) {
        if (auto failure = ReadFlag(*value, {std::string("autoOpen")}, poll.autoOpen)) {
            return failure;
        }
    }
    return std::nullopt;
}

} // namespace

std::string PollError::Text() const {
    std::ostringstream out;
    out << file;
    if (line > 0) {
        out << ':' << line << ':' << column;
    }
    out << ": " << reason;
    return out.str();
}

// error.file is set at once so every early return carries it. poll is moved into the result only
// when nothing failed, so a failed result has no poll but may still carry warnings.
PollLoadResult ParsePoll(const std::string& text, const std::string& fileName) {
    PollLoadResult result;
    result.error.file = fileName;
    // The parser takes a NUL byte for the end of the text and would ignore whatever follows it.
    if (const auto nul = text.find('\0'); nul != std::string::npos) {
        // PositionOfOffset turns the byte index into a line and column.
        const auto position = PositionOfOffset(text, nul);
        result.error.line = position.line;
        result.error.column = position.column;
        result.error.reason = "a NUL byte, which JSON text cannot hold";
        return result;
    }
    Json root;
    PlacedDomBuilder builder(root);
    Json::sax_parse(text, &builder);
    // A syntax error is reported at the offset the builder kept, and root is not read.
    if (builder.failed) {
        const auto position = PositionOfOffset(text, builder.offset);
        result.error.line = position.line;
        result.error.column = position.column;
        result.error.reason = builder.reason;
        return result;
    }
    Poll poll;
    std::vector<Failure> warnings;
    // gWarnings points at this local list only while ReadPoll runs and is cleared right after, so
    // no pointer to the list outlives the call. A reader run while it is null drops its warnings
    // without a word.
    gWarnings = &warnings;
    auto failed = ReadPoll(root, poll);
    gWarnings = nullptr;
    // Warnings are placed even when the read failed, so the result may hold both warnings and an
    // error.
    for (const Failure& warning : warnings) {
        // atKey chooses between the position of the key itself and that of its value.
        const auto position = PositionOfOffset(text, LocateJsonValue(text, warning.path, warning.atKey));
        result.warnings.push_back(PollError{fileName, position.line, position.column,
                                            JsonPathText(warning.path) + ": " + warning.reason});
    }
    if (auto failure = std::move(failed)) {
        const auto position = PositionOfOffset(text, LocateJsonValue(text, failure->path, failure->atKey));
        result.error.line = position.line;
        result.error.column = position.column;
        // A failure on the whole document has an empty path, so it gets no path prefix.
        result.error.reason = failure->path.empty() ? failure->reason : JsonPathText(failure->path) + ": " + failure->reason;
        return result;
    }
    result.poll = std::move(poll);
    return result;
}

std::optional<std::string> ParseStyle(const std::string& text, Style& out) {
    // Parses without exceptions. Bad JSON yields a discarded value and a message with no line or
    // column.
    Json value = Json::parse(text, nullptr, false);
    if (value.is_discarded()) {
        return std::string("style: not JSON");
    }
    // A fresh Style is filled and copied to out only when every check passes, so out is untouched
    // on any error. The fonts list is gathered only because ReadStyle needs one.
    Style style;
    std::vector<std::string> fonts;
    std::vector<Failure> warnings;
    gWarnings = &warnings;
    auto failure = ReadStyle(value, {std::string("style")}, style, fonts);
    gWarnings = nullptr;
    if (failure) {
        return JsonPathText(failure->path) + ": " + failure->reason;
    }
    // Only the first warning is reported, cut before " ignored": unknown key "x" ignored (known:
    // ...) becomes unknown key "x". If that word is missing, find gives npos and substr keeps the
    // whole text.
    if (!warnings.empty()) {
        // Through the API a misspelt key is an error: the page or tool that sent it expects it to work.
        return JsonPathText(warnings.front().path) + ": " + warnings.front().reason.substr(0, warnings.front().reason.find(" ignored"));
    }
    out = style;
    return std::nullopt;
}

PollLoadResult LoadPollFile(const std::filesystem::path& path) {
    PollLoadResult result;
    // generic_u8string uses forward slashes, so file names in messages read alike on every
    // platform.
    const std::string name = path.generic_u8string();
    result.error.file = name;
    std::error_code error;
    const auto size = std::filesystem::file_size(path, error);
    if (error) {
        result.error.reason = "cannot read the file: " + error.message();
        return result;
    }
    if (size > kMaxPollFileBytes) {
        result.error.reason = "the file holds " + std::to_string(size) + " bytes, more than the " +
                              std::to_string(kMaxPollFileBytes) + " a poll file may have";
        return result;
    }
    std::ifstream in(path, std::ios::binary);
    if (!in) {
        result.error.reason = "cannot open the file";
        return result;
    }
    std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    // bad() flags a failed read; reaching the end of the file does not set it.
    if (in.bad()) {
        result.error.reason = "cannot read the file";
        return result;
    }
    return ParsePoll(text, name);
}

// A path with a root name or a root directory is used as given, which on Windows also covers "C:x"
// and "\x". Other paths resolve against the poll file's folder. Example: polls/a.json with font
// "fonts/x.ttf" gives polls/fonts/x.ttf.
std::filesystem::path ResolveFontPath(const std::filesystem::path& pollFile, const std::string& font) {
    const auto fontPath = std::filesystem::u8path(font);
    if (fontPath.is_absolute() || fontPath.has_root_name() || fontPath.has_root_directory()) {
        return fontPath;
    }
    return pollFile.parent_path() / fontPath;
}

// Returns an empty string when the file cannot be opened, and 16 lowercase hex digits otherwise.
// For PollPart::Whole the raw bytes are hashed, so any edit, whitespace included, changes the
// result.
std::string PollFileRevision(const std::filesystem::path& pollFile, PollPart part) {
    std::ifstream in(pollFile, std::ios::binary);
    if (!in) {
        return {};
    }
    std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    // The other part's keys are dropped and the rest is dumped again in compact form, so changes
    // to those keys or to whitespace leave this revision alone. ordered_json keeps the file's key
    // order, so the dump is stable. Text that is not a JSON object is hashed as it was read.
    if (part != PollPart::Whole) {
        // The file without what the other part's saves change, in its own order.
        nlohmann::ordered_json root = nlohmann::ordered_json::parse(bytes, nullptr, false);
        if (root.is_object()) {
            // Question ignores style. Every other part drops title, options, duration and chat's
            // voters and channel, and drops chat itself once nothing is left in it.
            if (part == PollPart::Question) {
                root.erase("style");
            } else {
                for (const char* key : {"title", "options", "duration"}) {
                    root.erase(key);
                }
                if (root.contains("chat") && root["chat"].is_object()) {
                    root["chat"].erase("voters");
                    root["chat"].erase("channel");
                    if (root["chat"].empty()) {
                        root.erase("chat");
                    }
                }
            }
            // The replace handler keeps invalid UTF-8 from making dump throw.
            bytes = root.dump(-1, ' ', false, nlohmann::ordered_json::error_handler_t::replace);
        }
    }
    // FNV-1a: no secret to keep, only a change to see.
    std::uint64_t hash = 1469598103934665603ull;
    for (const char c : bytes) {
        hash = (hash ^ static_cast<unsigned char>(c)) * 1099511628211ull;
    }
    // Sixteen digits and the closing NUL fill the 17 bytes exactly.
    char text[17];
    std::snprintf(text, sizeof text, "%016llx", static_cast<unsigned long long>(hash));
    return text;
}

} // namespace pollcompanion
