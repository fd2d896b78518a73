/*
 * Converts between wide text and UTF-8 one character at a time, using the os::utf8 decoders and
 * encoders. Each append function moves through its input by the number of units its decoder
 * consumed. It encodes the decoded character again into a small stack buffer and appends that
 * buffer to out. Room is reserved beforehand for one output unit per input unit. ToUtf8 and
 * FromUtf8 wrap the two functions for whole strings.
 */
#include "hostkit/Utf8.h"

#include "hostkit/HostKit.h"
#include "os/Utf8.h"

namespace hostkit {

void AppendUtf8(const wchar_t* text, std::size_t length, std::string& out) {
    // A null text appends nothing, whatever length says.
    if (!text) {
        return;
    }
    out.reserve(out.size() + length);
    char bytes[os::utf8::kMaxBytes];
    for (std::size_t i = 0; i < length;) {
        char32_t c;
        // The loop relies on DecodeWide consuming at least one unit on each call; otherwise i
        // would never reach length.
        i += os::utf8::DecodeWide(text + i, length - i, c);
        // Decoded values that are not scalar values are written as kReplacement instead.
        if (!os::utf8::IsScalar(c)) {
            c = os::utf8::kReplacement;
        }
        out.append(bytes, os::utf8::Encode(c, bytes));
    }
}

void AppendWide(const char* text, std::size_t length, std::wstring& out) {
    if (!text) {
        return;
    }
    out.reserve(out.size() + length);
    wchar_t units[os::utf8::kMaxWide];
    for (std::size_t i = 0; i < length;) {
        char32_t c;
        // No IsScalar check is made here: whatever Decode yields goes straight to EncodeWide.
        i += os::utf8::Decode(text + i, length - i, c);
        out.append(units, os::utf8::EncodeWide(c, units));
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
