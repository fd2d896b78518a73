#pragma once
// The one UTF-8 codec of the project: one code point at a time, into and out of caller buffers,
// so the plugin's paths can use it without a heap and everyone else builds their strings on it.
// Wide text is UTF-16 where wchar_t has 16 bits (Windows) and UTF-32 where it has 32 (Linux).
#include <cstddef>

namespace os::utf8 {

inline constexpr char32_t kReplacement = 0xFFFD;
inline constexpr std::size_t kMaxBytes = 4; // bytes of one code point
inline constexpr std::size_t kMaxWide = 2;  // wchar_t units of one code point

constexpr bool IsSurrogate(char32_t c) { return c >= 0xD800 && c <= 0xDFFF; }
constexpr bool IsScalar(char32_t c) { return c <= 0x10FFFF && !IsSurrogate(c); }

enum class Surrogates {
    Refuse, // an encoded surrogate is bad input, as Unicode says
    Keep,   // decoded as its value: what a UTF-16 text with a lone half was encoded to
};

// Decodes the code point at the start of text (length > 0) into out and returns how many bytes it
// took (at least 1). A bad sequence gives kReplacement and takes its longest valid start, at least
// one byte (Unicode's "maximal subpart" practice): no byte past length is read, nothing is dropped.
std::size_t Decode(const char* text, std::size_t length, char32_t& out,
                   Surrogates surrogates = Surrogates::Refuse) noexcept;

// Writes the UTF-8 of c (at most kMaxBytes) to out and returns the count. A value beyond U+10FFFF
// is written as kReplacement; a surrogate as its three bytes.
std::size_t Encode(char32_t c, char* out) noexcept;

// Decodes the code point at the start of wide text (length > 0): a UTF-16 pair is joined, a lone
// half comes out as its own value (the caller decides what it is worth). Returns the units taken.
std::size_t DecodeWide(const wchar_t* text, std::size_t length, char32_t& out) noexcept;

// Writes c as wide units (at most kMaxWide) to out and returns the count.
std::size_t EncodeWide(char32_t c, wchar_t* out) noexcept;

} // namespace os::utf8
