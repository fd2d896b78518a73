/*
 * Converts one code point at a time between UTF-8 bytes or wide units and char32_t, reading from
 * and writing to buffers the caller owns. Decode picks the sequence length from the lead byte,
 * narrows the range allowed for the second byte, and then folds in six bits from each continuation
 * byte. Encode reverses this by bit shifting. DecodeWide and EncodeWide join or split UTF-16 pairs
 * when wchar_t has 16 bits, and pass values through when it has 32.
 */
#include "os/Utf8.h"

#include <cstdint>

namespace os::utf8 {

std::size_t Decode(const char* text, std::size_t length, char32_t& out, Surrogates surrogates) noexcept {
    const auto* bytes = reinterpret_cast<const unsigned char*>(text);
    const unsigned char lead = bytes[0];
    if (lead < 0x80) {
        out = lead;
        return 1;
    }
    // The sequence length, and the range the second byte must fall in: that alone rules out
    // overlong forms, values above U+10FFFF and (when refused) encoded surrogates.
    std::size_t need = 0;
    char32_t value = 0;
    unsigned char low = 0x80;
    unsigned char high = 0xBF;
    // The lead bytes 0xC0 and 0xC1 are left out because they could only give overlong two-byte
    // forms. Stray continuation bytes and 0xF5 to 0xFF fall to the else branch as one replaced
    // byte.
    if (lead >= 0xC2 && lead <= 0xDF) {
        need = 1;
        value = lead & 0x1F;
    } else if (lead >= 0xE0 && lead <= 0xEF) {
        need = 2;
        value = lead & 0x0F;
        if (lead == 0xE0)
            low = 0xA0;
        if (lead == 0xED && surrogates == Surrogates::Refuse)
            high = 0x9F;
    } else if (lead >= 0xF0 && lead <= 0xF4) {
        need = 3;
        value = lead & 0x07;
        if (lead == 0xF0)
            low = 0x90;
        if (lead == 0xF4)
            high = 0x8F;
    } else {
        out = kReplacement;
        return 1;
    }
    std::size_t taken = 1;
    // taken counts the bytes consumed so far. The loop breaks on short input or on a continuation
    // byte outside its range, leaving taken at the length of the valid prefix.
    for (; taken <= need; ++taken) {
        if (taken >= length) {
            break;
        }
        const unsigned char b = bytes[taken];
        if (b < (taken == 1 ? low : 0x80) || b > (taken == 1 ? high : 0xBF)) {
            break;
        }
        value = (value << 6) | (b & 0x3F);
    }
    // Reached only through a break. For E2 82 followed by 'A', taken is 2, so the call returns 2
    // with kReplacement and the next call decodes 'A'.
    if (taken <= need) {
        out = kReplacement;
        return taken;
    }
    out = value;
    return need + 1;
}

std::size_t Encode(char32_t c, char* out) noexcept {
    if (c > 0x10FFFF) {
        c = kReplacement;
    }
    if (c < 0x80) {
        out[0] = static_cast<char>(c);
        return 1;
    }
    if (c < 0x800) {
        out[0] = static_cast<char>(0xC0 | (c >> 6));
        out[1] = static_cast<char>(0x80 | (c & 0x3F));
        return 2;
    }
    // For U+20AC: 0x20AC>>12 is 2, giving E2; (0x20AC>>6)&0x3F is 2, giving 82; 0x20AC&0x3F is
    // 0x2C, giving AC.
    if (c < 0x10000) {
        out[0] = static_cast<char>(0xE0 | (c >> 12));
        out[1] = static_cast<char>(0x80 | ((c >> 6) & 0x3F));
        out[2] = static_cast<char>(0x80 | (c & 0x3F));
        return 3;
    }
    out[0] = static_cast<char>(0xF0 | (c >> 18));
    out[1] = static_cast<char>(0x80 | ((c >> 12) & 0x3F));
    out[2] = static_cast<char>(0x80 | ((c >> 6) & 0x3F));
    out[3] = static_cast<char>(0x80 | (c & 0x3F));
    return 4;
}

std::size_t DecodeWide(const wchar_t* text, std::size_t length, char32_t& out) noexcept {
    if constexpr (sizeof(wchar_t) == 2) {
        const char32_t first = static_cast<std::uint16_t>(text[0]);
        if (first >= 0xD800 && first <= 0xDBFF && length > 1) {
            const char32_t second = static_cast<std::uint16_t>(text[1]);
            if (second >= 0xDC00 && second <= 0xDFFF) {
                // For D83D DE00: 0x10000 + (0x3D<<10) + 0x200 gives 0x1F600.
                out = 0x10000 + ((first - 0xD800) << 10) + (second - 0xDC00);
                return 2;
            }
        }
        out = first;
    } else {
        // With 32-bit units, any value passes through unchecked.
        out = static_cast<char32_t>(static_cast<std::uint32_t>(text[0]));
    }
    return 1;
}

std::size_t EncodeWide(char32_t c, wchar_t* out) noexcept {
    if constexpr (sizeof(wchar_t) == 2) {
        if (c > 0x10FFFF) {
            c = kReplacement;
        }
        if (c >= 0x10000) {
            c -= 0x10000;
            out[0] = static_cast<wchar_t>(0xD800 + (c >> 10));
            out[1] = static_cast<wchar_t>(0xDC00 + (c & 0x3FF));
            return 2;
        }
    }
    // Reached by every value below 0x10000, lone surrogates included, and by every value when
    // wchar_t has 32 bits.
    out[0] = static_cast<wchar_t>(c);
    return 1;
}

} // namespace os::utf8
