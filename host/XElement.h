#pragma once
#include "Export.h"

namespace hostkit {
class ConfigTree;
}

// One element of the host's configuration tree: a name, a parent, ordered child elements and
// ordered keys whose values are untyped (kept as text), so a number stored with SetInt reads back
// through GetInt, GetFloat and GetString alike. Elements belong to their tree; a plugin never frees one.
class HOSTAPI XElement {
public:
    XElement(const XElement&) = delete;
    XElement& operator=(const XElement&) = delete;

    const wchar_t* GetName() const;
    XElement* GetParent() const;

    // First child of that name, or null.
    XElement* GetElement(const wchar_t* name) const;
    // A new child of that name, appended after the others (also when one of that name exists).
    XElement* CreateElement(const wchar_t* name);
    unsigned int NumElements() const;
    XElement* GetElementByID(unsigned int index) const;
    // Removes and frees a child and everything under it; false if it is not a child of this element.
    bool RemoveElement(XElement* child);

    bool HasItem(const wchar_t* key) const;
    unsigned int NumItems() const;
    const wchar_t* GetItemName(unsigned int index) const;
    const wchar_t* GetItemValue(unsigned int index) const;
    void RemoveItem(const wchar_t* key);

    // The value, or def when the key is absent. The returned text stays valid until the key changes.
    const wchar_t* GetString(const wchar_t* key, const wchar_t* def = nullptr) const;
    // Decimal text reads as its number; values beyond 32 bits wrap to their low 32 bits, so an
    // unsigned colour such as 4294967295 reads back as the same bits. Text that is no number gives def.
    int GetInt(const wchar_t* key, int def = 0) const;
    // Numeric text reads as its value; text that is no number gives def.
    float GetFloat(const wchar_t* key, float def = 0.0f) const;

    // Create or replace the key's value.
    void SetString(const wchar_t* key, const wchar_t* value);
    void SetInt(const wchar_t* key, int value);
    void SetFloat(const wchar_t* key, float value);

protected:
    XElement(XElement* parent, const wchar_t* name);
    ~XElement();

private:
    friend class hostkit::ConfigTree;
    struct Impl;
    Impl* impl;
};
