#include "hostkit/FileIo.h"
#include "hostkit/HostKit.h"
#include "hostkit/XElementImpl.h"

#include <nlohmann/json.hpp>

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

// Builds the tree straight from the parser's events, so members keep their file order and
// numbers keep the text they were written with.
class TreeBuilder final : public nlohmann::json_sax<nlohmann::json> {
public:
    TreeBuilder(XElement* rootIn, const std::string& jsonIn) : root(rootIn), json(jsonIn) {}

    bool null() override { return Fail("null is not supported"); }
    bool boolean(bool value) override { return Value(value ? "1" : "0"); }
    bool number_integer(number_integer_t value) override { return Value(std::to_string(value)); }
    bool number_unsigned(number_unsigned_t value) override { return Value(std::to_string(value)); }
    bool number_float(number_float_t, const string_t& text) override { return Value(text); }
    bool string(string_t& value) override { return Value(value); }
    bool binary(binary_t&) override { return Fail("binary values are not supported"); }

    bool start_object(std::size_t) override {
        if (stack.empty()) {
            if (sawRoot) {
                return Fail("more than one top-level value");
            }
            sawRoot = true;
            stack.push_back(root);
            return true;
        }
        if (stack.size() >= kMaxDepth) {
            return Fail("objects nested deeper than " + std::to_string(kMaxDepth) + " levels");
        }
        XElement* child = stack.back()->CreateElement(FromUtf8(pendingKey).c_str());
        if (!child) {
            return Fail("out of memory");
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
            return Fail("a name holds the character U+0000, which a configuration name cannot hold");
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

    bool start_array(std::size_t) override { return Fail("arrays are not supported"); }
    bool end_array() override { return true; }

    bool parse_error(std::size_t position, const std::string&, const nlohmann::detail::exception& error) override {
        // position counts the bytes read, the offending one included.
        const std::string place = Place(json, position ? position - 1 : 0);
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
        message = place + ": " + reason;
        return false;
    }

    bool SawRoot() const { return sawRoot; }
    // Empty when nothing went wrong; "<line>:<column>: <reason>" or "<reason>" otherwise.
    const std::string& Message() const { return message; }
    bool Positioned() const { return positioned; }

private:
    bool Value(const std::string& text) {
        if (stack.empty()) {
            return Fail("the top level must be an object");
        }
        // A wide value ends at its first U+0000: the rest would be lost on the next save.
        if (text.find('\0') != std::string::npos) {
            return Fail("the text holds the character U+0000, which a configuration value cannot hold");
        }
        stack.back()->SetString(FromUtf8(pendingKey).c_str(), FromUtf8(text).c_str());
        return true;
    }

    bool Fail(const std::string& reason) {
        std::string where;
        for (const std::string& part : path) {
            where += part + ".";
        }
        if (!stack.empty()) {
            where += pendingKey;
        }
        message = where.empty() ? reason : "\"" + where + "\": " + reason;
        positioned = false;
        return false;
    }

    XElement* root;
    const std::string& json;
    std::vector<XElement*> stack;
    std::vector<std::string> path;
    std::string pendingKey;
    std::string message;
    bool positioned = true;
    bool sawRoot = false;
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
    const bool parsed = nlohmann::json::sax_parse(json, &builder);
    if (!parsed || !builder.SawRoot()) {
        const std::string reason = builder.Message().empty() ? "the top level must be an object" : builder.Message();
        error = sourceName + ":" + (builder.Positioned() && !builder.Message().empty() ? "" : " ") + reason;
        return nullptr;
    }
    return tree;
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
