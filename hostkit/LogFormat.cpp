#include "hostkit/LogFormat.h"

#include "hostkit/HostKit.h"

#include <charconv>
#include <cmath>
#include <cstddef>
#include <cwchar>

namespace hostkit {
namespace {

struct Spec {
    bool left = false;
    bool zero = false;
    bool plus = false;
    bool space = false;
    int width = 0;
    int precision = -1;
    enum class Size { Int, Char, Short, Long, LongLong, SizeT } size = Size::Int;
};

void Pad(std::wstring& out, int count, wchar_t fill) {
    if (count > 0) {
        out.append(static_cast<std::size_t>(count), fill);
    }
}

// Places body (sign and digits kept apart so zero padding goes between them) into the width.
void Emit(std::wstring& out, const Spec& spec, const std::wstring& sign, const std::wstring& body, bool numeric) {
    const int length = static_cast<int>(sign.size() + body.size());
    const int pad = spec.width - length;
    if (spec.left) {
        out += sign;
        out += body;
        Pad(out, pad, L' ');
    } else if (spec.zero && numeric) {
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

long long ReadSigned(const Spec& spec, std::va_list& args) {
    switch (spec.size) {
    case Spec::Size::Char: return static_cast<signed char>(va_arg(args, int));
    case Spec::Size::Short: return static_cast<short>(va_arg(args, int));
    case Spec::Size::Long: return va_arg(args, long);
    case Spec::Size::LongLong: return va_arg(args, long long);
    case Spec::Size::SizeT: return static_cast<long long>(va_arg(args, std::size_t));
    case Spec::Size::Int: break;
    }
    return va_arg(args, int);
}

unsigned long long ReadUnsigned(const Spec& spec, std::va_list& args) {
    switch (spec.size) {
    case Spec::Size::Char: return static_cast<unsigned char>(va_arg(args, unsigned int));
    case Spec::Size::Short: return static_cast<unsigned short>(va_arg(args, unsigned int));
    case Spec::Size::Long: return va_arg(args, unsigned long);
    case Spec::Size::LongLong: return va_arg(args, unsigned long long);
    case Spec::Size::SizeT: return va_arg(args, std::size_t);
    case Spec::Size::Int: break;
    }
    return va_arg(args, unsigned int);
}

std::wstring WithPrecision(std::wstring digits, const Spec& spec) {
    if (spec.precision >= 0 && static_cast<int>(digits.size()) < spec.precision) {
        digits.insert(0, static_cast<std::size_t>(spec.precision) - digits.size(), L'0');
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
        Spec spec;
        for (;; ++p) {
            if (*p == L'-') spec.left = true;
            else if (*p == L'0') spec.zero = true;
            else if (*p == L'+') spec.plus = true;
            else if (*p == L' ') spec.space = true;
            else break;
        }
        while (*p >= L'0' && *p <= L'9') {
            spec.width = spec.width < 100000 ? spec.width * 10 + (*p - L'0') : spec.width;
            ++p;
        }
        if (*p == L'.') {
            ++p;
            spec.precision = 0;
            while (*p >= L'0' && *p <= L'9') {
                spec.precision = spec.precision < 100000 ? spec.precision * 10 + (*p - L'0') : spec.precision;
                ++p;
            }
        }
        if (*p == L'h') {
            ++p;
            spec.size = Spec::Size::Short;
            if (*p == L'h') {
                ++p;
                spec.size = Spec::Size::Char;
            }
        } else if (*p == L'l') {
            ++p;
            spec.size = Spec::Size::Long;
            if (*p == L'l') {
                ++p;
                spec.size = Spec::Size::LongLong;
            }
        } else if (*p == L'z') {
            ++p;
            spec.size = Spec::Size::SizeT;
        }
        const wchar_t conversion = *p;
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
            const long long value = ReadSigned(spec, args);
            const unsigned long long magnitude =
                value < 0 ? 0ull - static_cast<unsigned long long>(value) : static_cast<unsigned long long>(value);
            const std::wstring sign = value < 0 ? L"-" : spec.plus ? L"+" : spec.space ? L" " : L"";
            Emit(out, spec, sign, WithPrecision(Digits(magnitude, 10, false), spec), true);
            break;
        }
        case L'u':
        case L'x':
        case L'X':
        case L'o': {
            const unsigned base = conversion == L'u' ? 10 : conversion == L'o' ? 8 : 16;
            const unsigned long long value = ReadUnsigned(spec, args);
            Emit(out, spec, L"", WithPrecision(Digits(value, base, conversion == L'X'), spec), true);
            break;
        }
        case L'c': {
            const wchar_t c = static_cast<wchar_t>(va_arg(args, int));
            Emit(out, spec, L"", std::wstring(1, c), false);
            break;
        }
        case L's': {
            std::wstring body;
            if (spec.size == Spec::Size::Short || spec.size == Spec::Size::Char) {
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
            if (spec.precision >= 0 && body.size() > static_cast<std::size_t>(spec.precision)) {
                body.resize(static_cast<std::size_t>(spec.precision));
            }
            Emit(out, spec, L"", body, false);
            break;
        }
        case L'f':
        case L'F': {
            const double value = va_arg(args, double);
            char buffer[400];
            const int precision = spec.precision < 0 ? 6 : (spec.precision > 60 ? 60 : spec.precision);
            const double magnitude = value < 0 ? -value : value;
            const auto result =
                std::to_chars(buffer, buffer + sizeof buffer, magnitude, std::chars_format::fixed, precision);
            std::wstring body;
            if (result.ec == std::errc()) {
                body.assign(buffer, result.ptr);
            } else {
                body = L"?";
            }
            const bool negative = value < 0 || (value == 0 && std::signbit(value));
            const std::wstring sign = negative ? L"-" : spec.plus ? L"+" : spec.space ? L" " : L"";
            Emit(out, spec, sign, body, std::isfinite(value));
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
    va_start(args, format);
    std::wstring text = FormatLogTextV(format, args);
    va_end(args);
    return text;
}

} // namespace hostkit
