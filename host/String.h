#pragma once
#include "Export.h"

// The host's wide string: NUL-terminated wide text or none, with its length in wide units.
// Every operation lives in HostApi, so storage is always made and freed by the same library.
class HOSTAPI String {
public:
    String();
    String(const wchar_t* text);  // copies; null gives no text
    String(const char* text);     // 8-bit ASCII (bytes above 0x7F are taken as Latin-1); null gives no text
    String(const String& other);
    String(String&& other) noexcept;
    ~String();

    String& operator=(const String& other);
    String& operator=(String&& other) noexcept;
    String& operator=(const wchar_t* text);

    // Appends the decimal digits of value.
    String& operator<<(int value);
    // Appends wide text (null appends nothing).
    String& operator<<(const wchar_t* text);

    // Nonzero when equal / unequal. Null equals a string with no text; an empty text is not null.
    int operator==(const wchar_t* text) const;
    int operator!=(const wchar_t* text) const;

    // A NUL-terminated UTF-8 copy of the text ("" for no text), or null if memory ran out.
    // The caller owns the copy and gives it back with String::FreeUTF8String.
    char* CreateUTF8String() const;
    static void FreeUTF8String(char* text);

    // The text, or null when there is none.
    const wchar_t* Array() const { return lpString; }
    unsigned int Length() const { return curLength; }
    bool IsValid() const { return lpString != nullptr && curLength != 0; }

private:
    wchar_t* lpString;
    unsigned int curLength;
};
