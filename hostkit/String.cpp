/*
 * Implements String, a wide-text holder that owns a malloc'd, NUL-terminated buffer in lpString
 * and keeps its length in curLength. Constructors and assignments that copy allocate a fresh
 * buffer and free the old one with free; the move forms hand the buffer over and leave the source
 * null. A failed allocation leaves the string empty in a constructor and unchanged in an
 * assignment or append. Appending builds a new buffer holding the joined text; the int overload
 * formats its own digits and then appends them. CreateUTF8String hands out a malloc'd UTF-8 copy
 * that FreeUTF8String releases.
 */
#include "host/String.h"

#include "hostkit/Utf8.h"

#include <climits>
#include <cstdlib>
#include <cstring>
#include <cwchar>
#include <new>
#include <string>

namespace {

// A fresh NUL-terminated copy of length units, or null when memory ran out.
wchar_t* CopyText(const wchar_t* text, std::size_t length) {
    // length + 1 units leave room for the terminator, so a length of zero still gets a one-unit
    // buffer holding only L'\0'.
    auto* copy = static_cast<wchar_t*>(std::malloc((length + 1) * sizeof(wchar_t)));
    if (copy) {
        if (length) {
            std::memcpy(copy, text, length * sizeof(wchar_t));
        }
        copy[length] = L'\0';
    }
    return copy;
}

} // namespace

// A default String has a null buffer, which operator== treats as equal only to a null text.
String::String() : lpString(nullptr), curLength(0) {}

String::String(const wchar_t* text) : lpString(nullptr), curLength(0) {
    if (text) {
        const std::size_t length = std::wcslen(text);
        lpString = CopyText(text, length);
        curLength = lpString ? static_cast<unsigned int>(length) : 0;
    }
}

// Each byte is widened on its own as unsigned, so byte 0xE9 becomes U+00E9: the text is read as
// Latin-1, not decoded as UTF-8.
String::String(const char* text) : lpString(nullptr), curLength(0) {
    if (text) {
        const std::size_t length = std::strlen(text);
        lpString = static_cast<wchar_t*>(std::malloc((length + 1) * sizeof(wchar_t)));
        if (lpString) {
            for (std::size_t i = 0; i < length; ++i) {
                lpString[i] = static_cast<wchar_t>(static_cast<unsigned char>(text[i]));
            }
            lpString[length] = L'\0';
            curLength = static_cast<unsigned int>(length);
        }
    }
}

// A source with a null buffer gives a null copy, while an empty non-null source gives a one-unit
// buffer.
String::String(const String& other) : lpString(nullptr), curLength(0) {
    if (other.lpString) {
        lpString = CopyText(other.lpString, other.curLength);
        curLength = lpString ? other.curLength : 0;
    }
}

// Takes the buffer over and leaves the source null with length zero, so the source's destructor
// frees nothing.
String::String(String&& other) noexcept : lpString(other.lpString), curLength(other.curLength) {
    other.lpString = nullptr;
    other.curLength = 0;
}

String::~String() { std::free(lpString); }

// Goes through operator=(const wchar_t*), which copies before it frees; a source with a null
// buffer leaves this string null too.
String& String::operator=(const String& other) {
    if (this != &other) {
        *this = other.lpString;
    }
    return *this;
}

String& String::operator=(String&& other) noexcept {
    if (this != &other) {
        std::free(lpString);
        lpString = other.lpString;
        curLength = other.curLength;
        other.lpString = nullptr;
        other.curLength = 0;
    }
    return *this;
}

// A null text frees the buffer and leaves the string null. If the copy cannot be allocated, the
// string keeps its old text.
String& String::operator=(const wchar_t* text) {
    // The copy is made before the old text goes, so assigning a string its own text is safe.
    wchar_t* copy = nullptr;
    std::size_t length = 0;
    if (text) {
        length = std::wcslen(text);
        copy = CopyText(text, length);
        if (!copy) {
            return *this;
        }
    }
    std::free(lpString);
    lpString = copy;
    curLength = static_cast<unsigned int>(length);
    return *this;
}

// The digits are made least significant first and then reversed into text. For -305, digits gets
// 5, 0, 3 and then '-', and text reads "-305". 16 units hold the ten digits of INT_MIN, its sign
// and the terminator.
String& String::operator<<(int value) {
    wchar_t digits[16];
    std::size_t n = 0;
    // The magnitude as unsigned, so INT_MIN has its digits too.
    unsigned int magnitude = value < 0 ? 0u - static_cast<unsigned int>(value) : static_cast<unsigned int>(value);
    do {
        digits[n++] = static_cast<wchar_t>(L'0' + magnitude % 10);
        magnitude /= 10;
    } while (magnitude);
    if (value < 0) {
        digits[n++] = L'-';
    }
    wchar_t text[16];
    for (std::size_t i = 0; i < n; ++i) {
        text[i] = digits[n - 1 - i];
    }
    text[n] = L'\0';
    return *this << text;
}

// Null or empty text changes nothing. The total is checked against UINT_MAX - 1 because curLength
// is an unsigned int; a longer result is skipped without notice, as is a failed malloc.
String& String::operator<<(const wchar_t* text) {
    if (!text) {
        return *this;
    }
    const std::size_t added = std::wcslen(text);
    if (added == 0) {
        return *this;
    }
    const std::size_t length = static_cast<std::size_t>(curLength) + added;
    if (length > UINT_MAX - 1) {
        return *this;
    }
    auto* joined = static_cast<wchar_t*>(std::malloc((length + 1) * sizeof(wchar_t)));
    if (!joined) {
        return *this;
    }
    if (curLength) {
        std::memcpy(joined, lpString, curLength * sizeof(wchar_t));
    }
    // text may point into this string's own storage: it is still intact here.
    std::memcpy(joined + curLength, text, added * sizeof(wchar_t));
    joined[length] = L'\0';
    // The old buffer is freed only after both parts have been copied into joined.
    std::free(lpString);
    lpString = joined;
    curLength = static_cast<unsigned int>(length);
    return *this;
}

// Returns 1 or 0 as an int. Two nulls compare equal, and a null buffer is unequal to any non-null
// text, even an empty one.
int String::operator==(const wchar_t* text) const {
    if (!text || !lpString) {
        return (!text && !lpString) ? 1 : 0;
    }
    return std::wcscmp(lpString, text) == 0 ? 1 : 0;
}

int String::operator!=(const wchar_t* text) const { return (*this == text) ? 0 : 1; }

// AppendUtf8 adds nothing for a null buffer, so a null String gives an allocated empty string. A
// std::bad_alloc while growing utf8, or a failed malloc, gives null. The result comes from malloc
// and is released with FreeUTF8String.
char* String::CreateUTF8String() const {
    try {
        std::string utf8;
        hostkit::AppendUtf8(lpString, curLength, utf8);
        auto* copy = static_cast<char*>(std::malloc(utf8.size() + 1));
        if (copy) {
            std::memcpy(copy, utf8.c_str(), utf8.size() + 1);
        }
        return copy;
    } catch (const std::bad_alloc&) {
        return nullptr;
    }
}

void String::FreeUTF8String(char* text) { std::free(text); }
