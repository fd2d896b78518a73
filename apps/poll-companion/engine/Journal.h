#pragma once
// The store's file format: one record a line, "<crc32 in 8 hex digits> <JSON>\n", so a person can
// read it and a reader can tell a whole line from a torn or damaged one. The first line of a
// journal is a header naming its generation; a snapshot is a header line, one line a ballot and a
// closing line with the ballot count.
#include "engine/PollEngine.h"

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace pollcompanion {

// The framed line for a record, newline included.
std::string EncodeRecord(const Record& record);
std::string EncodeJournalHeader(std::uint64_t generation);

// The checksum of a line's JSON text.
std::uint32_t LineChecksum(std::string_view json);
// "<crc> json\n"
std::string FrameLine(std::string_view json);

// One line's JSON text when the line (without its newline) is whole and its checksum holds.
bool UnframeLine(std::string_view line, std::string_view& json);

// A record from its JSON text; false when the text is no record.
bool DecodeRecord(std::string_view json, Record& record);

struct JournalContents {
    bool hasHeader = false;
    std::uint64_t generation = 0;
    std::vector<Record> records;     // kept only by ReadJournal without a callback
    std::uint64_t recordCount = 0;   // good records read
    std::uint64_t goodBytes = 0;     // the length of the file up to the end of its last good line
    bool tornTail = false;           // the last line is cut short (no line end): dropped
    std::vector<std::size_t> damagedLines; // 1-based numbers of broken lines followed by good ones
};

// The generation a journal's header names; nullopt when its first line is no whole header.
std::optional<std::uint64_t> JournalGeneration(std::string_view bytes);

// Reads a whole journal. Never fails: what cannot be read is reported in the result.
JournalContents ReadJournal(std::string_view bytes);
// The same, handing each good record to each as it is read instead of keeping it: a journal of a
// million votes is replayed without a million records held at once.
JournalContents ReadJournal(std::string_view bytes, const std::function<void(const Record&)>& each);

} // namespace pollcompanion
