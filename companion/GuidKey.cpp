#include "companion/GuidKey.h"

#include "companion/GuidText.h"

String EnsureGuidKey(XElement* element, const wchar_t* key) {
    // An absent key and an empty one read alike through the empty default.
    String text(element->GetString(key, L""));
    if (text == nullptr || text.Length() == 0) {
        text = GuidToString(os::NewGuid());
        element->SetString(key, text.Array());
    }
    return text;
}

XElement* SceneElementOf(XElement* data) {
    if (data == nullptr) {
        return nullptr;
    }
    XElement* item = data->GetParent();
    return item != nullptr ? item->GetParent() : nullptr;
}
