#include "hostkit/FileIo.h"
#include "hostkit/HostKit.h"
#include "hostkit/XElementImpl.h"

#include <nlohmann/json.hpp>

#include <algorithm>
#include <cstddef>
#include <iterator>
#include <vector>

namespace hostkit {
namespace {

// Deeper trees are refused: freeing and writing a tree recurse once per level.
constexpr std::size_t kMaxDepth = 256;

// "<line>:<column>" of the byte at offset (both from 1; a column counts bytes).
std::string Place(const std::string& json, std::size_t offset) {
    std::size_t line = 1, column = 1;
    const std::size_t end = std::min(offset, json.size());
    for (std::size_t i = 0; i < end; ++i) {
        if (json[i] == '\n') {
            ++line;
            column = 1;
        } else {
            ++column;
        }
    }
    return std::to_string(line) + ":" + std::to_string(column);
}

// Hands the parser the text byte by byte and keeps count of the bytes handed out, so each parser
// event can be traced back to where its token starts in the text.
class CountingIterator {
public:
    using iterator_category = std::input_iterator_tag;
    using value_type = char;
    using difference_type = std::ptrdiff_t;
    using pointer = const char*;
    using reference = const char&;

    CountingIterator(const char* atIn, const char* beginIn, std::size_t* readIn)
        : at(atIn), begin(beginIn), read(readIn) {}
    reference operator*() const { return *at; }
    CountingIterator& operator++() {
        ++at;
        *read = static_cast<std::size_t>(at - begin);
        return *this;
    }
    CountingIterator operator++(int) {
        CountingIterator before = *this;
        ++*this;
        return before;
    }
    bool operator==(const CountingIterator& other) const { return at == other.at; }
    bool operator!=(const CountingIterator& other) const { return at != other.at; }

private:
    const char* at;
    const char* begin;
    std::size_t* read;
};

bool IsNumberByte(char c) {
    return (c >= '0' && c <= '9') || c == '-' || c == '+' || c == '.' || c == 'e' || c == 'E';
}

// A parser fed through CountingIterator: when an event arrives, the parser has read its token to the
// end (a number one byte further, the byte that ended it), so the token's start can be found from there.
class PlacedSax : public nlohmann::json_sax<nlohmann::json> {
public:
    explicit PlacedSax(const std::string& jsonIn) : json(jsonIn) {}

    bool Run() {
        const char* begin = json.data();
        return nlohmann::json::sax_parse(CountingIterator(begin, begin, &read),
                                         CountingIterator(begin + json.size(), begin, &read), this);
    }

protected:
    // "{" or "[" just read.
    std::size_t BracketStart() const { return read ? read - 1 : 0; }
    // true, false or null just read.
    std::size_t LiteralStart(std::size_t length) const { return read >= length ? read - length : 0; }
    // A string just read, closing quote included: back to the quote that no backslash escapes.
    std::size_t StringStart() const {
        std::size_t i = read >= 2 ? read - 2 : 0;
        for (; i > 0; --i) {
            if (json[i] != '"') {
                continue;
            }
            std::size_t slashes = 0;
            while (slashes < i && json[i - 1 - slashes] == '\\') {
                ++slashes;
            }
            if (slashes % 2 == 0) {
                break;
            }
        }
        return i;
    }
    // A number just read, perhaps with the byte after it.
    std::size_t NumberStart() const {
        std::size_t i = std::min(read, json.size());
        if (i > 0 && !IsNumberByte(json[i - 1])) {
            --i;
        }
        while (i > 0 && IsNumberByte(json[i - 1])) {
            --i;
        }
        return i;
    }

    const std::string& json;

private:
    std::size_t read = 0;
};

// Builds the tree straight from the parser's events, so members keep their file order and
// numbers keep the text they were written with.
class TreeBuilder final : public PlacedSax {
public:
    TreeBuilder(XElement* rootIn, const std::string& jsonIn) : PlacedSax(jsonIn), root(rootIn) {}

    bool null() override { return Fail("null is not supported", LiteralStart(4)); }
    bool boolean(bool value) override { return Value(value ? "1" : "0", LiteralStart(value ? 4 : 5)); }
    bool number_integer(number_integer_t value) override { return Value(std::to_string(value), NumberStart()); }
    bool number_unsigned(number_unsigned_t value) override { return Value(std::to_string(value), NumberStart()); }
    bool number_float(number_float_t, const string_t& text) override { return Value(text, NumberStart()); }
    bool string(string_t& value) override { return Value(value, StringStart()); }
    bool binary(binary_t&) override { return Fail("binary values are not supported", 0); }

    bool start_object(std::size_t) override {
        if (stack.empty()) {
            if (sawRoot) {
                return Fail("more than one top-level value", BracketStart());
            }
            sawRoot = true;
            stack.push_back(root);
            return true;
        }
        if (stack.size() >= kMaxDepth) {
            return Fail("objects nested deeper than " + std::to_string(kMaxDepth) + " levels", BracketStart());
        }
        XElement* child = stack.back()->CreateElement(FromUtf8(pendingKey).c_str());
        if (!child) {
            return Fail("out of memory", BracketStart());
        }
        stack.push_back(child);
        path.push_back(pendingKey);
        return true;
    }

    bool key(string_t& value) override {
        // A wide name ends at its first U+0000: the element would come back under another name.
        if (value.find('\0') != std::string::npos) {
            pendingKey.clear();
            for (char c : value) {
                pendingKey += c ? std::string(1, c) : std::string("\\u0000");
            }
            return Fail("a name holds the character U+0000, which a configuration name cannot hold", StringStart());
        }
        pendingKey = value;
        return true;
    }

    bool end_object() override {
        stack.pop_back();
        if (!path.empty() && !stack.empty()) {
            path.pop_back();
        }
        return true;
    }

    bool start_array(std::size_t) override {
        return Fail(stack.empty() ? "the top level must be an object" : "arrays are not supported", BracketStart());
    }
    bool end_array() override { return true; }

    bool parse_error(std::size_t position, const std::string&, const nlohmann::detail::exception& error) override {
        std::string reason = error.what();
        // The library's text repeats its own position; the reason is what follows it.
        const std::size_t at = reason.find(", column ");
        const std::size_t colon = at == std::string::npos ? std::string::npos : reason.find(": ", at);
        if (colon != std::string::npos) {
            reason.erase(0, colon + 2);
        } else if (!reason.empty() && reason[0] == '[') {
            const std::size_t close = reason.find("] ");
            if (close != std::string::npos) {
                reason.erase(0, close + 2);
            }
        }
        // position counts the bytes read, the offending one included.
        message = Place(json, position ? position - 1 : 0) + ": " + reason;
        return false;
    }

    bool SawRoot() const { return sawRoot; }
    // Empty when nothing went wrong, else "<line>:<column>: <reason>".
    const std::string& Message() const { return message; }

private:
    bool Value(const std::string& text, std::size_t start) {
        if (stack.empty()) {
            return Fail("the top level must be an object", start);
        }
        // A wide value ends at its first U+0000: the rest would be lost on the next save.
        if (text.find('\0') != std::string::npos) {
            return Fail("the text holds the character U+0000, which a configuration value cannot hold", start);
        }
        stack.back()->SetString(FromUtf8(pendingKey).c_str(), FromUtf8(text).c_str());
        return true;
    }

    // The place is where the offending value (or name) starts; the key path says whose it is.
    bool Fail(const std::string& reason, std::size_t start) {
        std::string where;
        for (const std::string& part : path) {
            where += part + ".";
        }
        if (!stack.empty()) {
            where += pendingKey;
        }
        message = Place(json, start) + ": " + (where.empty() ? reason : "\"" + where + "\": " + reason);
        return false;
    }

    XElement* root;
    std::vector<XElement*> stack;
    std::vector<std::string> path;
    std::string pendingKey;
    std::string message;
    bool sawRoot = false;
};

// Finds where the value under a key path starts; a later value under the same path wins, as it
// does in the tree.
class ValueLocator final : public PlacedSax {
public:
    ValueLocator(const std::string& jsonIn, const std::vector<std::string>& keyPathIn)
        : PlacedSax(jsonIn), keyPath(keyPathIn) {}

    bool null() override { return Here(LiteralStart(4)); }
    bool boolean(bool value) override { return Here(LiteralStart(value ? 4 : 5)); }
    bool number_integer(number_integer_t) override { return Here(NumberStart()); }
    bool number_unsigned(number_unsigned_t) override { return Here(NumberStart()); }
    bool number_float(number_float_t, const string_t&) override { return Here(NumberStart()); }
    bool string(string_t&) override { return Here(StringStart()); }
    bool binary(binary_t&) override { return true; }
    bool start_object(std::size_t) override { return Open(false); }
    bool start_array(std::size_t) override { return Open(true); }
    bool end_object() override { return Close(); }
    bool end_array() override { return Close(); }
    bool key(string_t& value) override {
        pendingKey = value;
        return true;
    }
    bool parse_error(std::size_t, const std::string&, const nlohmann::detail::exception&) override { return false; }

    // Set once a value under the path was seen.
    bool found = false;
    std::size_t start = 0;

private:
    struct Container {
        bool array;
        std::string name; // the key it sits under in its parent
    };

    bool Here(std::size_t at) {
        bool matches = open.size() == keyPath.size();
        for (std::size_t i = 0; matches && i < open.size(); ++i) {
            matches = !open[i].array && (i == 0 || open[i].name == keyPath[i - 1]);
        }
        if (matches && (keyPath.empty() || pendingKey == keyPath.back())) {
            found = true;
            start = at;
        }
        return true;
    }
    bool Open(bool array) {
        Here(BracketStart());
        open.push_back(Container{array, open.empty() || open.back().array ? std::string() : pendingKey});
        return true;
    }
    bool Close() {
        if (!open.empty()) {
            open.pop_back();
        }
        return true;
    }

    const std::vector<std::string>& keyPath;
    std::vector<Container> open;
    std::string pendingKey;
};

std::string Quoted(const std::wstring& text) {
    return nlohmann::json(ToUtf8(text)).dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
}

// A value is written as a JSON number when that number prints back as exactly its text, so
// "640" and "0.5" become numbers and "007", "1.50" or " 5" stay strings: nothing changes on a round trip.
std::string ValueText(const std::wstring& value) {
    const std::string utf8 = ToUtf8(value);
    if (!utf8.empty() && utf8.size() < 64) {
        const nlohmann::json number = nlohmann::json::parse(utf8, nullptr, false);
        if (number.is_number() && number.dump() == utf8) {
            return utf8;
        }
    }
    return Quoted(value);
}

} // namespace

ConfigTree::ConfigTree(const wchar_t* rootName) : root(new XElement(nullptr, rootName ? rootName : L"root")) {}

ConfigTree::~ConfigTree() { delete root; }

XElement* ConfigTree::Root() const { return root; }

std::unique_ptr<ConfigTree> ConfigTree::Parse(const std::string& json, const std::string& sourceName,
                                              std::string& error) {
    // The parser takes a NUL byte for the end of the text and would drop whatever follows it.
    const std::size_t nul = json.find('\0');
    if (nul != std::string::npos) {
        error = sourceName + ":" + Place(json, nul) + ": a NUL byte, which JSON text cannot hold";
        return nullptr;
    }
    std::unique_ptr<ConfigTree> tree(new ConfigTree());
    TreeBuilder builder(tree->root, json);
    const bool parsed = builder.Run();
    if (!parsed || !builder.SawRoot()) {
        error = sourceName + ":" +
                (builder.Message().empty() ? " the top level must be an object" : builder.Message());
        return nullptr;
    }
    return tree;
}

std::string ConfigTree::PlaceOf(const std::string& json, const std::vector<std::string>& keyPath) {
    ValueLocator locator(json, keyPath);
    locator.Run();
    return locator.found ? Place(json, locator.start) : std::string();
}

std::unique_ptr<ConfigTree> ConfigTree::LoadFile(const std::string& path, std::string& error) {
    std::string data, reason;
    if (!ReadWholeFile(path, data, reason)) {
        error = path + ": " + reason;
        return nullptr;
    }
    return Parse(data, path, error);
}

std::string ConfigTree::ToJson() const {
    std::string out;
    // Keys and child elements are written in the order they were made (for a loaded tree: file order).
    // Members keep their names as they are, so children sharing a name all come back on loading.
    auto write = [&out](const XElement* element, std::size_t depth, auto& self) -> void {
        const XElement::Impl& e = *element->impl;
        if (e.items.empty() && e.children.empty()) {
            out += "{}";
            return;
        }
        const std::string indent((depth + 1) * 2, ' ');
        out += "{\n";
        std::size_t item = 0, child = 0;
        while (item < e.items.size() || child < e.children.size()) {
            out += (item + child) ? ",\n" : "";
            const bool takeItem = child == e.children.size() ||
                                  (item < e.items.size() && e.items[item]->order < e.children[child]->impl->order);
            if (takeItem) {
                out += indent + Quoted(e.items[item]->key) + ": " + ValueText(e.items[item]->value);
                ++item;
            } else {
                out += indent + Quoted(e.children[child]->impl->name) + ": ";
                self(e.children[child], depth + 1, self);
                ++child;
            }
        }
        out += "\n" + std::string(depth * 2, ' ') + "}";
    };
    write(root, 0, write);
    out += "\n";
    return out;
}

bool ConfigTree::SaveFile(const std::string& path, std::string& error) const {
    std::string reason;
    try {
        if (!WriteFileAtomically(path, ToJson(), reason)) {
            error = path + ": " + reason;
            return false;
        }
    } catch (const std::exception& failure) {
        error = path + ": " + failure.what();
        return false;
    }
    return true;
}

} // namespace hostkit
