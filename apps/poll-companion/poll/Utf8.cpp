/*
 * Converts UTF-8 to code points, wide text and back, one code point at a time through os::utf8's
 * Decode, EncodeWide and Encode. Each of these reports how many bytes or units it used, and each
 * loop advances by that count.
 */
#include "poll/Utf8.h"

#include "os/Utf8.h"

namespace pollcompanion {

std::vector<char32_t> DecodeUtf8(const std::string& text) {
    std::vector<char32_t> out;
    out.reserve(text.size());
    for (std::size_t i = 0; i < text.size();) {
        char32_t c;
        i += os::utf8::Decode(text.data() + i, text.size() - i, c, os::utf8::Surrogates::Keep);
        out.push_back(c);
    }
    return out;
}

bool IsValidUtf8(std::string_view text) {
    for (std::size_t i = 0; i < text.size();) {
        char32_t c;
        const std::size_t taken = os::utf8::Decode(text.data() + i, text.size() - i, c);
        // A replacement character is an error only when the bytes taken are not themselves the
        // encoded U+FFFD (EF BF BD). Text that really contains U+FFFD still passes.
        if (c == os::utf8::kReplacement && text.compare(i, taken, "\xEF\xBF\xBD") != 0) {
            return false;
        }
        i += taken;
    }
    return true;
}

std::wstring Utf8ToWide(const std::string& text) {
    std::wstring out;
    out.reserve(text.size());
    wchar_t units[os::utf8::kMaxWide];
    for (char32_t c : DecodeUtf8(text)) {
        out.append(units, os::utf8::EncodeWide(c, units));
    }
    return out;
}

std::string EncodeUtf8(char32_t c) {
    char bytes[os::utf8::kMaxBytes];
    return std::string(bytes, os::utf8::Encode(c, bytes));
}

std::string AsciiLower(std::string text) {
    for (char& c : text) {
        if (c >= 'A' && c <= 'Z') {
            c = static_cast<char>(c - 'A' + 'a');
        }
    }
    return text;
}

} // namespace pollcompanion
