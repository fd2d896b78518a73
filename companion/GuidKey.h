#pragma once
#include "host/HostApi.h"

// The text of the wide-string key of element; when it is absent or empty a new GUID text is made
// and stored there first. A non-empty value is never replaced.
String EnsureGuidKey(XElement* element, const wchar_t* key);

// The scene element: two levels above a settings element, or null when it has no such ancestor.
XElement* SceneElementOf(XElement* data);
