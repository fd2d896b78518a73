#pragma once
// What an XElement holds, shared by the element's operations and the JSON writer of ConfigTree.
#include "host/XElement.h"

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

namespace hostkit {

struct Item {
    std::wstring key;
    std::wstring value;
    std::uint64_t order; // place among the element's keys and children, in the order they were made
};

} // namespace hostkit

struct XElement::Impl {
    XElement* parent = nullptr;
    std::wstring name;
    std::uint64_t order = 0; // place among the parent's keys and children
    std::uint64_t nextOrder = 0;
    std::vector<XElement*> children;
    // Items are held by pointer so a value's text stays put while other keys come and go.
    std::vector<std::unique_ptr<hostkit::Item>> items;

    hostkit::Item* Find(const wchar_t* key) const {
        if (!key) {
            return nullptr;
        }
        for (const auto& item : items) {
            if (item->key == key) {
                return item.get();
            }
        }
        return nullptr;
    }
};
