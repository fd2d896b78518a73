#pragma once
// Finds where a value sits in JSON text, so errors about a value's type or range can point at
// its line and column as well as a parse error does.
#include <cstddef>
#include <string>
#include <variant>
#include <vector>

namespace pollcompanion {

// One step into a JSON value: a member key or an array index.
using JsonPathStep = std::variant<std::string, std::size_t>;
using JsonPath = std::vector<JsonPathStep>;

// Byte offset of the value at path in text, which must be valid JSON; with atKey, of the member
// key naming it (when the path ends in a key). When a key occurs twice in one object the last
// one counts, as it does for the parser. 0 when the path is not there.
std::size_t LocateJsonValue(const std::string& text, const JsonPath& path, bool atKey = false);

struct TextPosition {
    std::size_t line = 1;   // 1-based
    std::size_t column = 1; // 1-based, in characters (UTF-8 sequences count once)
};
TextPosition PositionOfOffset(const std::string& text, std::size_t offset);

// "options[2].votes": the path as people write it; "(top level)" for the root.
std::string JsonPathText(const JsonPath& path);

} // namespace pollcompanion
