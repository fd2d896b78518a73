/*
 * Implements XElement, a tree node with a name, ordered child elements and string key/value items,
 * all held in its Impl. Each element owns its children and deletes them along with itself. Items
 * are held by unique_ptr, so their text stays in place. Children and items draw from one counter,
 * nextOrder, so order records the sequence in which keys and children were made. The typed getters
 * read an item's text as ASCII, trim it and parse it, and fall back to the default on any failure.
 * RefuseElementCreations makes the next count calls to CreateElement return null.
 */
#include "host/XElement.h"

#include "hostkit/HostKit.h"
#include "hostkit/XElementImpl.h"

#include <atomic>
#include <charconv>
#include <cmath>
#include <cstdint>
#include <cwchar>
#include <memory>
#include <string>
#include <vector>

using hostkit::Item;

namespace {

// Numbers are read from ASCII text; anything else in it makes it no number.
bool Narrow(const wchar_t* text, std::string& out) {
    // The loop stops at the terminator; the <= 0 test covers a signed wchar_t. Characters are
    // appended as they pass, so out may hold a prefix when false comes back; callers ignore it
    // then.
    for (; *text; ++text) {
        if (*text <= 0 || *text > 0x7E) {
            return false;
        }
        out += static_cast<char>(*text);
    }
    return true;
}

// Strips spaces, tabs, CR and LF from both ends. An all-blank text gives an empty string, which
// both parsers refuse.
std::string Trimmed(const std::string& text) {
    const std::size_t first = text.find_first_not_of(" \t\r\n");
    if (first == std::string::npos) {
        return std::string();
    }
    const std::size_t last = text.find_last_not_of(" \t\r\n");
    return text.substr(first, last - first + 1);
}

bool ParseDouble(const std::string& text, double& value) {
    const char* begin = text.data();
    const char* end = begin + text.size();
    // from_chars takes no leading '+'; a sign must be followed by the number itself.
    if (begin != end && *begin == '+') {
        ++begin;
        // So "+5" reads as 5, while "+-5", "++5" and a lone "+" fail.
        if (begin == end || *begin == '-' || *begin == '+') {
            return false;
        }
    }
    if (begin == end) {
        return false;
    }
    // from_chars must consume the whole text, so "1.5x" fails. A value out of range sets an error
    // code and fails too.
    const auto result = std::from_chars(begin, end, value);
    return result.ec == std::errc() && result.ptr == end;
}

// Decimal integers of any length wrap to their low 32 bits; other numbers are truncated toward zero.
bool ParseInt(const std::string& text, int& value) {
    std::size_t i = 0;
    bool negative = false;
    if (i < text.size() && (text[i] == '-' || text[i] == '+')) {
        negative = text[i] == '-';
        ++i;
    }
    // Digits alone after an optional sign take the wrapping path: "4294967297" gives 1, and "-1"
    // gives -1. Arithmetic in uint32_t makes the wrap well defined.
    if (i < text.size() && text.find_first_not_of("0123456789", i) == std::string::npos) {
        std::uint32_t bits = 0;
        for (; i < text.size(); ++i) {
            bits = bits * 10u + static_cast<std::uint32_t>(text[i] - '0');
        }
        if (negative) {
            bits = 0u - bits;
        }
        value = static_cast<int>(bits);
        return true;
    }
    // Anything else, such as "12.9" or "1e3", goes through ParseDouble: "12.9" truncates to 12 and
    // "-12.9" to -12.
    double number = 0.0;
    if (!ParseDouble(text, number) || !std::isfinite(number)) {
        return false;
    }
    number = std::trunc(number);
    // Whole numbers beyond 64 bits have no meaningful low bits.
    if (!(number > -9.2e18 && number < 9.2e18)) {
        return false;
    }
    // Passing through long long and uint64_t keeps the low 32 bits, so 4294967296.5 truncates to
    // 4294967296 and gives 0, matching the wrap of the digit path.
    value = static_cast<int>(static_cast<std::uint32_t>(static_cast<std::uint64_t>(static_cast<long long>(number))));
    return true;
}

} // namespace

// A null name is stored as empty. The constructor does not add the element to parent's children;
// CreateElement does that.
XElement::XElement(XElement* parent, const wchar_t* name) : impl(new Impl) {
    impl->parent = parent;
    impl->name = name ? name : L"";
}

// Deleting an element deletes its whole subtree; its items are freed by their unique_ptrs when
// impl is deleted.
XElement::~XElement() {
    for (XElement* child : impl->children) {
        delete child;
    }
    delete impl;
}

const wchar_t* XElement::GetName() const { return impl->name.c_str(); }

XElement* XElement::GetParent() const { return impl->parent; }

// Returns the first child with that name in creation order, since names need not be unique.
XElement* XElement::GetElement(const wchar_t* name) const {
    if (!name) {
        return nullptr;
    }
    for (XElement* child : impl->children) {
        if (child->impl->name == name) {
            return child;
        }
    }
    return nullptr;
}

namespace {
std::atomic<int> refusedCreations{0};
} // namespace

void hostkit::RefuseElementCreations(int count) { refusedCreations.store(count); }

XElement* XElement::CreateElement(const wchar_t* name) {
    // While the counter is positive, each call uses up one refusal and returns null without
    // creating anything.
    if (refusedCreations.load() > 0) {
        refusedCreations.fetch_sub(1);
        return nullptr;
    }
    XElement* child = nullptr;
    // If push_back throws, the new child is deleted so it does not leak, and nextOrder only moves
    // on once the child is in the list.
    try {
        child = new XElement(this, name);
        child->impl->order = impl->nextOrder;
        impl->children.push_back(child);
        ++impl->nextOrder;
        return child;
    } catch (const std::bad_alloc&) {
        delete child;
        return nullptr;
    }
}

unsigned int XElement::NumElements() const { return static_cast<unsigned int>(impl->children.size()); }

XElement* XElement::GetElementByID(unsigned int index) const {
    return index < impl->children.size() ? impl->children[index] : nullptr;
}

// Only a direct child is removed and deleted, with its subtree. Any other pointer returns false
// and is left alone.
bool XElement::RemoveElement(XElement* child) {
    for (auto it = impl->children.begin(); it != impl->children.end(); ++it) {
        if (*it == child) {
            impl->children.erase(it);
            delete child;
            return true;
        }
    }
    return false;
}

bool XElement::HasItem(const wchar_t* key) const { return impl->Find(key) != nullptr; }

unsigned int XElement::NumItems() const { return static_cast<unsigned int>(impl->items.size()); }

// The index follows the items vector, which keeps insertion order with removed keys closed up. An
// index out of range gives null.
const wchar_t* XElement::GetItemName(unsigned int index) const {
    return index < impl->items.size() ? impl->items[index]->key.c_str() : nullptr;
}

const wchar_t* XElement::GetItemValue(unsigned int index) const {
    return index < impl->items.size() ? impl->items[index]->value.c_str() : nullptr;
}

// Removing an item leaves nextOrder as it is, so a key set again later gets a new, higher order.
void XElement::RemoveItem(const wchar_t* key) {
    if (!key) {
        return;
    }
    for (auto it = impl->items.begin(); it != impl->items.end(); ++it) {
        if ((*it)->key == key) {
            impl->items.erase(it);
            return;
        }
    }
}

const wchar_t* XElement::GetString(const wchar_t* key, const wchar_t* def) const {
    const Item* item = impl->Find(key);
    return item ? item->value.c_str() : def;
}

// Non-ASCII text, blank text or anything ParseInt refuses gives def; " 42 " gives 42 after
// trimming.
int XElement::GetInt(const wchar_t* key, int def) const {
    const Item* item = impl->Find(key);
    std::string text;
    int value = 0;
    if (!item || !Narrow(item->value.c_str(), text) || !ParseInt(Trimmed(text), value)) {
        return def;
    }
    return value;
}

// The text is parsed as a double and then narrowed to float; text that ParseDouble refuses, such
// as "1,5", gives def.
float XElement::GetFloat(const wchar_t* key, float def) const {
    const Item* item = impl->Find(key);
    std::string text;
    double value = 0.0;
    if (!item || !Narrow(item->value.c_str(), text) || !ParseDouble(Trimmed(text), value)) {
        return def;
    }
    return static_cast<float>(value);
}

// An existing key keeps its place and order, and only its value changes. A null value is stored as
// empty. A std::bad_alloc is caught, so the call then does nothing further.
void XElement::SetString(const wchar_t* key, const wchar_t* value) {
    if (!key) {
        return;
    }
    try {
        if (Item* item = impl->Find(key)) {
            item->value = value ? value : L"";
            return;
        }
        // A new key takes the next order value, which it shares with children, and goes at the end
        // of items.
        std::unique_ptr<Item> item(new Item{key, value ? value : L"", impl->nextOrder});
        impl->items.push_back(std::move(item));
        ++impl->nextOrder;
    } catch (const std::bad_alloc&) {
    }
}

void XElement::SetInt(const wchar_t* key, int value) {
    SetString(key, std::to_wstring(value).c_str());
}

void XElement::SetFloat(const wchar_t* key, float value) {
    // The shortest text that reads back as exactly this float.
    char buffer[64];
    // to_chars writes no terminator; the wstring is built from buffer up to result.ptr, widening
    // each ASCII char.
    const auto result = std::to_chars(buffer, buffer + sizeof buffer, value);
    std::wstring text(buffer, result.ptr);
    SetString(key, text.c_str());
}
