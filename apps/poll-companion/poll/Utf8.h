#pragma once
// UTF-8 text from poll files and the command line, turned into code points and wide text.
#include <string>
#include <string_view>
#include <vector>

namespace pollcompanion {

// Decodes UTF-8 into code points (os/Utf8.h's codec). A bad sequence becomes one U+FFFD, so
// nothing is dropped silently. Encoded surrogates (as a UTF-16 text with a lone surrogate
// converts to) are kept as they are, so such a name still matches the side that made it.
std::vector<char32_t> DecodeUtf8(const std::string& text);

// Whether the text is well-formed UTF-8 (no bad sequence, no encoded surrogate).
bool IsValidUtf8(std::string_view text);

// Wide text of the same code points: UTF-16 where wchar_t has 16 bits, UTF-32 elsewhere.
std::wstring Utf8ToWide(const std::string& text);

// UTF-8 of one code point.
std::string EncodeUtf8(char32_t codePoint);

// The text with ASCII letters in lower case, other bytes as they are (logins, hosts, header values).
std::string AsciiLower(std::string text);

} // namespace pollcompanion
