/*
 * Frames and parses the journal's lines. Each line is eight lowercase hex digits of a CRC-32 over
 * its JSON, then a space, the JSON and a newline. EncodeRecord turns each record kind into compact
 * JSON. DecodeRecord reverses that, trying a parser-free path for plain votes first. ReadJournal
 * walks the bytes line by line: it takes a first-line header for the generation, hands every good
 * record to a callback, and sorts broken lines into a torn tail or damage. JournalGeneration reads
 * only the header line.
 */
#include "engine/Journal.h"

#include "poll/Poll.h"

#include "nlohmann/json.hpp"

#include <boost/crc.hpp>

#include <cstdio>

namespace pollcompanion {

using Json = nlohmann::json;

std::uint32_t LineChecksum(std::string_view json) {
    boost::crc_32_type crc;
    // The checksum covers exactly the JSON bytes, without the hex prefix or the newline.
    crc.process_bytes(json.data(), json.size());
    return crc.checksum();
}

std::string FrameLine(std::string_view json) {
    char prefix[10];
    // %08x zero-pads, so 0x1f becomes "0000001f ". Those nine characters plus the terminator fill
    // the ten-byte buffer.
    std::snprintf(prefix, sizeof prefix, "%08x ", static_cast<unsigned>(LineChecksum(json)));
    std::string line;
    line.reserve(json.size() + 10);
    // This appends exactly nine bytes, leaving out the terminating null that snprintf wrote.
    line.append(prefix, 9);
    line.append(json);
    line.push_back('\n');
    return line;
}

bool UnframeLine(std::string_view line, std::string_view& json) {
    // Ten bytes is the shortest frame: eight digits, a space and at least one byte of JSON. The
    // line given here excludes its newline.
    if (line.size() < 10 || line[8] != ' ') {
        return false;
    }
    std::uint32_t expected = 0;
    for (std::size_t i = 0; i < 8; ++i) {
        const char c = line[i];
        std::uint32_t digit = 0;
        // Only lowercase hex is accepted, matching what FrameLine writes, so "0000001F" fails.
        if (c >= '0' && c <= '9') {
            digit = static_cast<std::uint32_t>(c - '0');
        } else if (c >= 'a' && c <= 'f') {
            digit = static_cast<std::uint32_t>(c - 'a' + 10);
        } else {
            return false;
        }
        expected = (expected << 4) | digit;
    }
    // The view points into line, so it is valid only while the caller's bytes live. It is set even
    // when the checksum then fails, so callers must go by the return value.
    json = line.substr(9);
    return LineChecksum(json) == expected;
}

std::string EncodeJournalHeader(std::uint64_t generation) {
    // The header is framed like any record, so a damaged header fails its checksum too.
    return FrameLine(Json{{"journal", 1}, {"generation", generation}}.dump());
}

std::string EncodeRecord(const Record& record) {
    Json json;
    switch (record.kind) {
    case Record::Kind::Vote:
        // The most common record: kept short, a vote costs about 40 bytes of journal.
        json = Json{{"v", record.voter}, {"o", record.option}};
        if (record.weight != 1) {
            json["w"] = record.weight; // left out at 1: journals from before weights read the same
        }
        break;
    case Record::Kind::Define:
        json = Json{{"t", "define"},
                    {"title", record.definition.title},
                    {"labels", record.definition.labels},
                    {"start", record.definition.startVotes},
                    {"durationMs", record.definition.durationMs},
                    {"allowChange", record.definition.allowChange},
                    {"graceMs", record.definition.graceMs}};
        if (record.fresh) {
            json["fresh"] = true; // left out otherwise: journals from before it read the same
        }
        break;
    case Record::Kind::Open:
        json = Json{{"t", "open"}, {"at", record.atMs}, {"until", record.untilMs}};
        break;
    case Record::Kind::Close:
        json = Json{{"t", "close"}, {"at", record.atMs}, {"timed", record.timed}};
        break;
    case Record::Kind::Reset:
        json = Json{{"t", "reset"}, {"at", record.atMs}};
        break;
    case Record::Kind::Archived:
        // Archived is written with type "kept", and DecodeRecord maps "kept" back to Archived.
        json = Json{{"t", "kept"}};
        break;
    }
    // Invalid UTF-8 in a voter or label is replaced rather than refused: the vote still counts.
    return FrameLine(json.dump(-1, ' ', false, Json::error_handler_t::replace));
}

namespace {

template <typename T>
bool Read(const Json& object, const char* key, T& out) {
    const auto found = object.find(key);
    if (found == object.end()) {
        return false;
    }
    // bool is tested before other arithmetic types because bool is arithmetic too. Numbers must be
    // integers, so 1.5 fails for a numeric field.
    if constexpr (std::is_same_v<T, bool>) {
        if (!found->is_boolean()) {
            return false;
        }
    } else if constexpr (std::is_arithmetic_v<T>) {
        if (!found->is_number_integer()) {
            return false;
        }
    } else if constexpr (std::is_same_v<T, std::string>) {
        if (!found->is_string()) {
            return false;
        }
    }
    out = found->get<T>();
    return true;
}

} // namespace

namespace {

// The vote line exactly as EncodeRecord writes it for a voter without escapes: {"o":2,"v":"name"}.
// Read without a JSON parser: a restart replays a million of them.
bool DecodePlainVote(std::string_view text, Record& record) {
    constexpr std::string_view head = "{\"o\":";
    constexpr std::string_view middle = ",\"v\":\"";
    // The size floor is head and middle plus four bytes: at least one digit, one voter byte, the
    // closing quote and the brace.
    if (text.size() < head.size() + middle.size() + 4 || text.substr(0, head.size()) != head || text.back() != '}' ||
        text[text.size() - 2] != '"') {
        return false;
    }
    std::size_t at = head.size();
    std::uint32_t option = 0;
    const std::size_t digits = at;
    // At most three digits are read. A fourth digit is then where middle should start, so the line
    // falls to the full parser. "300" reads fully but fails the 255 limit below.
    while (at < text.size() && text[at] >= '0' && text[at] <= '9' && at - digits < 3) {
        option = option * 10 + static_cast<std::uint32_t>(text[at] - '0');
        ++at;
    }
    if (at == digits || option > 255 || text.substr(at, middle.size()) != middle) {
        return false;
    }
    at += middle.size();
    // The voter is everything between the opening quote and the final quote before '}', so
    // {"o":2,"v":"ann"} gives ann.
    const std::string_view voter = text.substr(at, text.size() - 2 - at);
    // A quote, a backslash or a control byte means the name would need JSON unescaping. The fast
    // path refuses it and the full parser decides.
    if (voter.empty() || voter.find('"') != std::string_view::npos || voter.find('\\') != std::string_view::npos) {
        return false;
    }
    for (const char c : voter) {
        if (static_cast<unsigned char>(c) < 0x20) {
            return false;
        }
    }
    // Resetting the record keeps any field from the previous line out of this vote.
    record = Record{};
    record.kind = Record::Kind::Vote;
    record.voter.assign(voter.data(), voter.size());
    record.option = option;
    return true;
}

} // namespace

bool DecodeRecord(std::string_view text, Record& record) {
    if (DecodePlainVote(text, record)) {
        return true;
    }
    // A line the fast path refuses, such as a vote with "w" or an escaped voter, is parsed in full
    // here.
    const Json json = Json::parse(text, nullptr, false);
    if (!json.is_object()) {
        return false;
    }
    record = Record{};
    // Any object with a "v" key is read as a vote, whatever other keys it holds.
    if (json.contains("v")) {
        record.kind = Record::Kind::Vote;
        std::int64_t option = -1;
        if (!Read(json, "v", record.voter) || !Read(json, "o", option) || option < 0 || option > 255) {
            return false;
        }
        record.option = static_cast<std::uint32_t>(option);
        if (json.contains("w")) {
            std::int64_t weight = 0;
            // A weight must be an integer from 1 to PollEngine::kMaxWeight. Without "w", the
            // weight keeps the value Record{} gives it.
            if (!Read(json, "w", weight) || weight < 1 || weight > PollEngine::kMaxWeight) {
                return false;
            }
            record.weight = static_cast<std::uint32_t>(weight);
        }
        // An empty voter is refused even though it parsed.
        return !record.voter.empty();
    }
    std::string type;
    if (!Read(json, "t", type)) {
        return false;
    }
    if (type == "define") {
        record.kind = Record::Kind::Define;
        auto& d = record.definition;
        const auto labels = json.find("labels");
        const auto start = json.find("start");
        // Labels and start counts must be parallel arrays of the same length, with 1 to 255
        // entries.
        if (!Read(json, "title", d.title) || labels == json.end() || !labels->is_array() || start == json.end() ||
            !start->is_array() || !Read(json, "durationMs", d.durationMs) || !Read(json, "allowChange", d.allowChange) ||
            !Read(json, "graceMs", d.graceMs) || labels->size() != start->size() || labels->empty() ||
            labels->size() > 255) {
            return false;
        }
        for (const auto& label : *labels) {
            if (!label.is_string()) {
                return false;
            }
            d.labels.push_back(label.get<std::string>());
        }
        for (const auto& votes : *start) {
            // Negative or fractional counts fail is_number_unsigned, and each count must also be
            // at most kMaxVotes.
            if (!votes.is_number_unsigned() || votes.get<std::uint64_t>() > kMaxVotes) {
                return false;
            }
            d.startVotes.push_back(votes.get<std::uint64_t>());
        }
        if (const auto fresh = json.find("fresh"); fresh != json.end()) {
            if (!fresh->is_boolean()) {
                return false;
            }
            record.fresh = fresh->get<bool>();
        }
        return true;
    }
    if (type == "open") {
        record.kind = Record::Kind::Open;
        return Read(json, "at", record.atMs) && Read(json, "until", record.untilMs);
    }
    if (type == "close") {
        record.kind = Record::Kind::Close;
        return Read(json, "at", record.atMs) && Read(json, "timed", record.timed);
    }
    if (type == "reset") {
        record.kind = Record::Kind::Reset;
        return Read(json, "at", record.atMs);
    }
    if (type == "kept") {
        record.kind = Record::Kind::Archived;
        return true;
    }
    // An unknown type fails decoding, so ReadJournal counts the line as broken.
    return false;
}

std::optional<std::uint64_t> JournalGeneration(std::string_view bytes) {
    // Bytes without any newline give nullopt, even when they hold a whole header.
    const std::size_t end = bytes.find('\n');
    std::string_view json;
    if (end == std::string_view::npos || !UnframeLine(bytes.substr(0, end), json)) {
        return std::nullopt;
    }
    const Json header = Json::parse(json, nullptr, false);
    std::uint64_t generation = 0;
    // The header needs a "journal" key and an integer generation; the value of "journal" is not
    // checked.
    if (!header.is_object() || !header.contains("journal") || !Read(header, "generation", generation)) {
        return std::nullopt;
    }
    return generation;
}

JournalContents ReadJournal(std::string_view bytes) {
    JournalContents kept;
    // Collects every record through the callback form, then moves them into the result.
    JournalContents contents = ReadJournal(bytes, [&kept](const Record& record) { kept.records.push_back(record); });
    contents.records = std::move(kept.records);
    return contents;
}

JournalContents ReadJournal(std::string_view bytes, const std::function<void(const Record&)>& each) {
    JournalContents contents;
    Record record; // one for every line: a vote's voter keeps its storage
    std::size_t offset = 0;
    std::size_t lineNumber = 0;
    std::vector<std::size_t> broken; // broken lines not yet known to be followed by a good one
    bool cutShort = false;
    while (offset < bytes.size()) {
        ++lineNumber;
        const std::size_t end = bytes.find('\n', offset);
        // For bytes "A\nB", B has no line end: it is recorded as broken and reading stops.
        if (end == std::string_view::npos) {
            broken.push_back(lineNumber); // cut short: no newline
            cutShort = true;
            break;
        }
        const std::string_view line = bytes.substr(offset, end - offset);
        offset = end + 1;
        std::string_view json;
        if (!UnframeLine(line, json)) {
            broken.push_back(lineNumber);
            continue;
        }
        // Only the first line may be a header. A first line with "journal" but no integer
        // generation goes on to DecodeRecord, where it fails because it has neither "v" nor "t".
        if (lineNumber == 1) {
            const Json header = Json::parse(json, nullptr, false);
            if (header.is_object() && header.contains("journal")) {
                contents.hasHeader = Read(header, "generation", contents.generation);
                if (contents.hasHeader) {
                    // goodBytes is the offset just past the last line understood, the header
                    // included.
                    contents.goodBytes = offset;
                    continue;
                }
            }
        }
        if (!DecodeRecord(json, record)) {
            broken.push_back(lineNumber);
            continue;
        }
        // A good line after broken ones: those were damaged, not torn.
        contents.damagedLines.insert(contents.damagedLines.end(), broken.begin(), broken.end());
        broken.clear();
        each(record);
        ++contents.recordCount;
        contents.goodBytes = offset;
    }
    // A last line cut short (no line end) is the tail a crash tore: the last write, never
    // acknowledged. A whole last line that fails its check was written out and may have been
    // acknowledged: that is damage, as is more than one broken line.
    contents.tornTail = cutShort && broken.size() == 1 && broken.front() == lineNumber;
    if (!contents.tornTail) {
        contents.damagedLines.insert(contents.damagedLines.end(), broken.begin(), broken.end());
    }
    return contents;
}

} // namespace pollcompanion
