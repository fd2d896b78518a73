/*
 * A small printf-style formatter for wide text, used by Log and AppWarning. FormatLogTextV walks
 * the format, parses each directive's flags, width, precision and size into a Directive, and reads
 * the matching argument from its copy of the va_list. Emit then applies width and padding.
 * Integers become text through Digits and floating values through std::to_chars, so the output
 * does not depend on the C locale. A conversion it does not know is copied as written and takes no
 * argument.
 */
#include "hostkit/LogFormat.h"

#include "hostkit/HostKit.h"

#include <charconv>
#include <cmath>
#include <cstddef>
#include <cwchar>

namespace hostkit {
namespace {

struct Directive {
    bool left = false;
    bool zero = false;
    bool plus = false;
    bool space = false;
    int width = 0;
    // -1 means no precision was given; size records the h, hh, l, ll or z modifier.
    int precision = -1;
    enum class Size { Int, Char, Short, Long, LongLong, SizeT } size = Size::Int;
};

void Pad(std::wstring& out, int count, wchar_t fill) {
    if (count > 0) {
        out.append(static_cast<std::size_t>(count), fill);
    }
}

// Places body (sign and digits kept apart so zero padding goes between them) into the width.
void Emit(std::wstring& out, const Directive& directive, const std::wstring& sign, const std::wstring& body, bool numeric) {
    // Example for "%05d" with -42: sign "-" and body "42" give length 3 and pad 2, so the result
    // is "-0042"; without the 0 flag it is "  -42", and with "-" it is "-42  ". Zero padding
    // applies only to numeric bodies.
    const int length = static_cast<int>(sign.size() + body.size());
    const int pad = directive.width - length;
    if (directive.left) {
        out += sign;
        out += body;
        Pad(out, pad, L' ');
    } else if (directive.zero && numeric) {
        out += sign;
        Pad(out, pad, L'0');
        out += body;
    } else {
        Pad(out, pad, L' ');
        out += sign;
        out += body;
    }
}

std::wstring Digits(unsigned long long value, unsigned base, bool upper) {
    const wchar_t* symbols = upper ? L"0123456789ABCDEF" : L"0123456789abcdef";
    wchar_t buffer[32];
    int n = 0;
    // Digits are stored least significant first and then reversed; 32 slots suffice because a
    // 64-bit value takes at most 22 octal digits. The do-while makes zero give "0". Example: 255
    // in base 16 gives "ff".
    do {
        buffer[n++] = symbols[value % base];
        value /= base;
    } while (value);
    std::wstring text;
    while (n) {
        text += buffer[--n];
    }
    return text;
}

long long ReadSigned(const Directive& directive, std::va_list& args) {
    switch (directive.size) {
    // Char and short arguments arrive promoted to int, so they are read as int and then narrowed:
    // %hhd with 300 prints 44.
    case Directive::Size::Char: return static_cast<signed char>(va_arg(args, int));
    case Directive::Size::Short: return static_cast<short>(va_arg(args, int));
    case Directive::Size::Long: return va_arg(args, long);
    case Directive::Size::LongLong: return va_arg(args, long long);
    case Directive::Size::SizeT: return static_cast<long long>(va_arg(args, std::size_t));
    case Directive::Size::Int: break;
    }
    return va_arg(args, int);
}

unsigned long long ReadUnsigned(const Directive& directive, std::va_list& args) {
    switch (directive.size) {
    case Directive::Size::Char: return static_cast<unsigned char>(va_arg(args, unsigned int));
    case Directive::Size::Short: return static_cast<unsigned short>(va_arg(args, unsigned int));
    case Directive::Size::Long: return va_arg(args, unsigned long);
    case Directive::Size::LongLong: return va_arg(args, unsigned long long);
    case Directive::Size::SizeT: return va_arg(args, std::size_t);
    case Directive::Size::Int: break;
    }
    return va_arg(args, unsigned int);
}

std::wstring WithPrecision(std::wstring digits, const Directive& directive) {
    // Precision sets a minimum digit count: "%.4d" with 7 gives "0007". Since Digits always
    // returns at least one digit, zero still prints "0".
    if (directive.precision >= 0 && static_cast<int>(digits.size()) < directive.precision) {
        digits.insert(0, static_cast<std::size_t>(directive.precision) - digits.size(), L'0');
    }
    return digits;
}

} // namespace

std::wstring FormatLogTextV(const wchar_t* format, std::va_list argsIn) {
    std::wstring out;
    if (!format) {
        return out;
    }
    // A local copy, so the readers below can take it by reference on every ABI.
    std::va_list args;
    va_copy(args, argsIn);
    const wchar_t* p = format;
    while (*p) {
        if (*p != L'%') {
            out += *p++;
            continue;
        }
        const wchar_t* start = p++;
        Directive directive;
        for (;; ++p) {
            // Flags may come in any order and repeat.
            if (*p == L'-') directive.left = true;
            else if (*p == L'0') directive.zero = true;
            else if (*p == L'+') directive.plus = true;
            else if (*p == L' ') directive.space = true;
            else break;
        }
        while (*p >= L'0' && *p <= L'9') {
            // Stops growing once it reaches 100000, so a long run of digits cannot overflow int.
            directive.width = directive.width < 100000 ? directive.width * 10 + (*p - L'0') : directive.width;
            ++p;
        }
        if (*p == L'.') {
            ++p;
            // A "." with no digits after it means precision 0.
            directive.precision = 0;
            while (*p >= L'0' && *p <= L'9') {
                directive.precision = directive.precision < 100000 ? directive.precision * 10 + (*p - L'0') : directive.precision;
                ++p;
            }
        }
        if (*p == L'h') {
            ++p;
            directive.size = Directive::Size::Short;
            if (*p == L'h') {
                ++p;
                directive.size = Directive::Size::Char;
            }
        } else if (*p == L'l') {
            ++p;
            directive.size = Directive::Size::Long;
            if (*p == L'l') {
                ++p;
                directive.size = Directive::Size::LongLong;
            }
        } else if (*p == L'z') {
            ++p;
            directive.size = Directive::Size::SizeT;
        }
        const wchar_t conversion = *p;
        // A format that ends inside a directive keeps the rest as written: "50%" gives "50%".
        if (conversion == L'\0') {
            out.append(start, p);
            break;
        }
        ++p;
        switch (conversion) {
        case L'%':
            out += L'%';
            break;
        case L'd':
        case L'i': {
            const long long value = ReadSigned(directive, args);
            const unsigned long long magnitude =
                value < 0 ? 0ull - static_cast<unsigned long long>(value) : static_cast<unsigned long long>(value);
            const std::wstring sign = value < 0 ? L"-" : directive.plus ? L"+" : directive.space ? L" " : L"";
            Emit(out, directive, sign, WithPrecision(Digits(magnitude, 10, false), directive), true);
            break;
        }
        case L'u':
        case L'x':
        case L'X':
        case L'o': {
            // There is no "#" flag, so hex and octal print without a prefix.
            const unsigned base = conversion == L'u' ? 10 : conversion == L'o' ? 8 : 16;
            const unsigned long long value = ReadUnsigned(directive, args);
            Emit(out, directive, L"", WithPrecision(Digits(value, base, conversion == L'X'), directive), true);
            break;
        }
        case L'c': {
            const wchar_t c = static_cast<wchar_t>(va_arg(args, int));
            Emit(out, directive, L"", std::wstring(1, c), false);
            break;
        }
        case L's': {
            std::wstring body;
            // Plain %s and %ls both take wide strings; only the h and hh sizes take 8-bit text.
            if (directive.size == Directive::Size::Short || directive.size == Directive::Size::Char) {
                // %hs: 8-bit text, each byte one character (ASCII, Latin-1 above it).
                const char* narrow = va_arg(args, const char*);
                body = narrow ? std::wstring() : std::wstring(L"(null)");
                for (const char* c = narrow; c && *c; ++c) {
                    body += static_cast<wchar_t>(static_cast<unsigned char>(*c));
                }
            } else {
                const wchar_t* text = va_arg(args, const wchar_t*);
                body = text ? std::wstring(text) : std::wstring(L"(null)");
            }
            // Precision cuts a string to at most that many characters.
            if (directive.precision >= 0 && body.size() > static_cast<std::size_t>(directive.precision)) {
                body.resize(static_cast<std::size_t>(directive.precision));
            }
            Emit(out, directive, L"", body, false);
            break;
        }
        case L'f':
        case L'F': {
            const double value = va_arg(args, double);
            char buffer[400];
            // Defaults to 6 and is capped at 60; 400 bytes hold the largest double's 309 integer
            // digits plus 60 decimals.
            const int precision = directive.precision < 0 ? 6 : (directive.precision > 60 ? 60 : directive.precision);
            const double magnitude = value < 0 ? -value : value;
            const auto result =
                std::to_chars(buffer, buffer + sizeof buffer, magnitude, std::chars_format::fixed, precision);
            std::wstring body;
            if (result.ec == std::errc()) {
                body.assign(buffer, result.ptr);
            } else {
                body = L"?";
            }
            // The sign is handled apart from the digits, so negative zero prints "-0.000000" and
            // zero padding falls between sign and digits.
            const bool negative = value < 0 || (value == 0 && std::signbit(value));
            const std::wstring sign = negative ? L"-" : directive.plus ? L"+" : directive.space ? L" " : L"";
            // An infinite or NaN value is not treated as numeric, so it is padded with spaces
            // rather than zeros.
            Emit(out, directive, sign, body, std::isfinite(value));
            break;
        }
        default:
            // Not understood: kept as written, and no value is taken for it.
            out.append(start, p);
            break;
        }
    }
    va_end(args);
    return out;
}

std::wstring FormatLogText(const wchar_t* format, ...) {
    std::va_list args;
    // The variadic front of FormatLogTextV, so tests can call the formatter directly.
    va_start(args, format);
    std::wstring text = FormatLogTextV(format, args);
    va_end(args);
    return text;
}

} // namespace hostkit
