#include "hostkit/Utf8.h"

#include "hostkit/HostKit.h"

#include <cstdint>

namespace hostkit {
namespace {

constexpr std::uint32_t kReplacement = 0xFFFD;

void PutUtf8(std::uint32_t c, std::string& out) {
    if (c < 0x80) {
        out += static_cast<char>(c);
    } else if (c < 0x800) {
        out += static_cast<char>(0xC0 | (c >> 6));
        out += static_cast<char>(0x80 | (c & 0x3F));
    } else if (c < 0x10000) {
        out += static_cast<char>(0xE0 | (c >> 12));
        out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (c & 0x3F));
    } else {
        out += static_cast<char>(0xF0 | (c >> 18));
        out += static_cast<char>(0x80 | ((c >> 12) & 0x3F));
        out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (c & 0x3F));
    }
}

void PutWide(std::uint32_t c, std::wstring& out) {
    if constexpr (sizeof(wchar_t) == 2) {
        if (c >= 0x10000) {
            c -= 0x10000;
            out += static_cast<wchar_t>(0xD800 + (c >> 10));
            out += static_cast<wchar_t>(0xDC00 + (c & 0x3FF));
            return;
        }
    }
    out += static_cast<wchar_t>(c);
}

bool IsSurrogate(std::uint32_t c) { return c >= 0xD800 && c <= 0xDFFF; }

} // namespace

void AppendUtf8(const wchar_t* text, std::size_t length, std::string& out) {
    if (!text) {
        return;
    }
    out.reserve(out.size() + length);
    for (std::size_t i = 0; i < length; ++i) {
        std::uint32_t c;
        if constexpr (sizeof(wchar_t) == 2) {
            c = static_cast<std::uint16_t>(text[i]);
            if (c >= 0xD800 && c <= 0xDBFF && i + 1 < length) {
                const std::uint32_t low = static_cast<std::uint16_t>(text[i + 1]);
                if (low >= 0xDC00 && low <= 0xDFFF) {
                    c = 0x10000 + ((c - 0xD800) << 10) + (low - 0xDC00);
                    ++i;
                }
            }
        } else {
            c = static_cast<std::uint32_t>(text[i]);
        }
        if (IsSurrogate(c) || c > 0x10FFFF) {
            c = kReplacement;
        }
        PutUtf8(c, out);
    }
}

void AppendWide(const char* text, std::size_t length, std::wstring& out) {
    if (!text) {
        return;
    }
    out.reserve(out.size() + length);
    const auto* bytes = reinterpret_cast<const unsigned char*>(text);
    std::size_t i = 0;
    while (i < length) {
        const unsigned char lead = bytes[i];
        if (lead < 0x80) {
            out += static_cast<wchar_t>(lead);
            ++i;
            continue;
        }
        // Sequence length and the range the second byte must fall in, so overlong forms,
        // encoded surrogates and values above U+10FFFF are rejected at the first bad byte.
        std::size_t need = 0;
        std::uint32_t c = 0;
        unsigned char low = 0x80, high = 0xBF;
        if (lead >= 0xC2 && lead <= 0xDF) {
            need = 1;
            c = lead & 0x1F;
        } else if (lead >= 0xE0 && lead <= 0xEF) {
            need = 2;
            c = lead & 0x0F;
            if (lead == 0xE0) low = 0xA0;
            if (lead == 0xED) high = 0x9F;
        } else if (lead >= 0xF0 && lead <= 0xF4) {
            need = 3;
            c = lead & 0x07;
            if (lead == 0xF0) low = 0x90;
            if (lead == 0xF4) high = 0x8F;
        } else {
            PutWide(kReplacement, out);
            ++i;
            continue;
        }
        std::size_t j = 1;
        for (; j <= need; ++j) {
            if (i + j >= length) {
                break;
            }
            const unsigned char b = bytes[i + j];
            if (b < (j == 1 ? low : 0x80) || b > (j == 1 ? high : 0xBF)) {
                break;
            }
            c = (c << 6) | (b & 0x3F);
        }
        if (j <= need) {
            // A maximal valid prefix becomes one replacement character.
            PutWide(kReplacement, out);
            i += j;
            continue;
        }
        PutWide(c, out);
        i += need + 1;
    }
}

std::string ToUtf8(const std::wstring& text) {
    std::string out;
    AppendUtf8(text.data(), text.size(), out);
    return out;
}

std::wstring FromUtf8(const std::string& text) {
    std::wstring out;
    AppendWide(text.data(), text.size(), out);
    return out;
}

} // namespace hostkit
