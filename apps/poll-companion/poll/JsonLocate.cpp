/*
 * Finds the byte offset of a value in JSON text by scanning it, skipping values without building
 * them, and turns an offset into line and column and a path into readable text. Walker keeps one
 * cursor, pos_, plus the start of the last member key it entered, keyStart_. Locate runs Enter for
 * each path step in turn, and each step leaves pos_ on the first byte of the chosen value. A step
 * that finds no object, array, member or index ends the walk with 0. Beyond the quotes and
 * brackets the scan needs, the text is taken to be valid JSON.
 */
#include "poll/JsonLocate.h"

#include "nlohmann/json.hpp"

namespace pollcompanion {

namespace {

class Walker {
public:
    // Offsets still count the byte-order mark's three bytes, so they index the whole text as
    // given.
    explicit Walker(const std::string& text) : text_(text) {
        if (text_.compare(0, 3, "\xEF\xBB\xBF") == 0) {
            pos_ = 3;
        }
    }

    // Example with {"a": [1, 2]} and path {"a", 1}: entering "a" puts pos_ on '[' at 6 and
    // keyStart_ at 1; entering 1 skips "1, " and returns 10, the '2'. With atKey and path {"a"},
    // the result is 1.
    std::size_t Locate(const JsonPath& path, bool atKey) {
        SkipSpace();
        for (const auto& step : path) {
            if (!Enter(step)) {
                return 0;
            }
        }
        return atKey && !path.empty() && std::holds_alternative<std::string>(path.back()) ? keyStart_ : pos_;
    }

private:
    bool AtEnd() const { return pos_ >= text_.size(); }
    char Peek() const { return AtEnd() ? '\0' : text_[pos_]; }

    void SkipSpace() {
        while (!AtEnd() && (Peek() == ' ' || Peek() == '\t' || Peek() == '\n' || Peek() == '\r')) {
            ++pos_;
        }
    }

    // Leaves pos_ just past the closing quote; returns the raw text between the quotes.
    std::string SkipString() {
        // A backslash steps over the following byte, so an escaped quote does not end the string;
        // min keeps substr inside the text if no closing quote is found.
        const std::size_t start = ++pos_;
        while (!AtEnd() && Peek() != '"') {
            pos_ += Peek() == '\\' ? 2 : 1;
        }
        std::string raw = text_.substr(start, std::min(pos_, text_.size()) - start);
        ++pos_;
        return raw;
    }

    // Objects and arrays are skipped by bracket depth, stepping over strings so brackets inside
    // them do not count. Scalars run to the next comma, closing bracket or blank.
    void SkipValue() {
        SkipSpace();
        const char c = Peek();
        if (c == '"') {
            SkipString();
        } else if (c == '{' || c == '[') {
            int depth = 0;
            while (!AtEnd()) {
                const char d = Peek();
                if (d == '"') {
                    SkipString();
                    continue;
                }
                if (d == '{' || d == '[') {
                    ++depth;
                } else if (d == '}' || d == ']') {
                    if (--depth == 0) {
                        ++pos_;
                        break;
                    }
                }
                ++pos_;
            }
        } else {
            while (!AtEnd() && Peek() != ',' && Peek() != '}' && Peek() != ']' && Peek() != ' ' &&
                   Peek() != '\t' && Peek() != '\n' && Peek() != '\r') {
                ++pos_;
            }
        }
        SkipSpace();
    }

    // Escaped keys go through nlohmann's parser, so the raw text a\"b matches the path key a"b. If
    // parsing fails, the raw text is kept.
    static std::string DecodeKey(const std::string& raw) {
        if (raw.find('\\') == std::string::npos) {
            return raw;
        }
        const auto decoded = nlohmann::json::parse("\"" + raw + "\"", nullptr, false);
        return decoded.is_string() ? decoded.get<std::string>() : raw;
    }

    // Every member is scanned, not just up to the first match, so a key written twice resolves to
    // its last occurrence; pos_ then returns to that value.
    bool Enter(const JsonPathStep& step) {
        SkipSpace();
        if (const auto* key = std::get_if<std::string>(&step)) {
            if (Peek() != '{') {
                return false;
            }
            ++pos_;
            std::size_t found = 0;
            std::size_t foundKey = 0;
            bool any = false;
            SkipSpace();
            while (!AtEnd() && Peek() != '}') {
                if (Peek() != '"') {
                    return false;
                }
                const std::size_t keyStart = pos_;
                const std::string name = DecodeKey(SkipString());
                SkipSpace();
                // The colon is stepped over without checking it.
                ++pos_; // ':'
                SkipSpace();
                if (name == *key) {
                    found = pos_;
                    foundKey = keyStart;
                    any = true;
                }
                SkipValue();
                if (Peek() == ',') {
                    ++pos_;
                    SkipSpace();
                }
            }
            if (!any) {
                return false;
            }
            pos_ = found;
            keyStart_ = foundKey;
            return true;
        }
        // The loop stops on the element whose count equals index, with pos_ on its first byte. An
        // index past the last element reaches ']' and fails.
        const std::size_t index = std::get<std::size_t>(step);
        if (Peek() != '[') {
            return false;
        }
        ++pos_;
        SkipSpace();
        for (std::size_t i = 0; !AtEnd() && Peek() != ']'; ++i) {
            if (i == index) {
                return true;
            }
            SkipValue();
            if (Peek() == ',') {
                ++pos_;
                SkipSpace();
            }
        }
        return false;
    }

    const std::string& text_;
    std::size_t pos_ = 0;
    std::size_t keyStart_ = 0;
};

} // namespace

std::size_t LocateJsonValue(const std::string& text, const JsonPath& path, bool atKey) {
    return Walker(text).Locate(path, atKey);
}

TextPosition PositionOfOffset(const std::string& text, std::size_t offset) {
    TextPosition position;
    const std::size_t end = std::min(offset, text.size());
    // A byte-order mark is no character an editor shows.
    const std::size_t first = text.compare(0, 3, "\xEF\xBB\xBF") == 0 ? 3 : 0;
    for (std::size_t i = first; i < end; ++i) {
        const auto byte = static_cast<unsigned char>(text[i]);
        if (byte == '\n') {
            ++position.line;
            position.column = 1;
        } else if ((byte & 0xC0) != 0x80) {
            ++position.column;
        }
    }
    return position;
}

// A dot goes before every key except a leading one, and indexes follow in brackets: {0, "a"} gives
// "[0].a". Keys are written unquoted.
std::string JsonPathText(const JsonPath& path) {
    if (path.empty()) {
        return "(top level)";
    }
    std::string out;
    for (const auto& step : path) {
        if (const auto* key = std::get_if<std::string>(&step)) {
            if (!out.empty()) {
                out += '.';
            }
            out += *key;
        } else {
            out += '[' + std::to_string(std::get<std::size_t>(step)) + ']';
        }
    }
    return out;
}

} // namespace pollcompanion
