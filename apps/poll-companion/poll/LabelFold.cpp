/*
 * Folds text so that labels chat should treat as one compare equal. Pure ASCII goes through a fast
 * lowercase-and-collapse path. Any other text is cleaned of surrogates, mapped by utf8proc with
 * compatibility forms, case folding and ignorables removed, then blank-collapsed. LabelKey fixes
 * the mode with marks kept, and SameLabels uses it to find labels that collide.
 */
#include "poll/LabelFold.h"

#include "poll/Utf8.h"

#include <utf8proc.h>

#include <cstdlib>
#include <map>

namespace pollcompanion {

namespace {

// ASCII folds to itself in lower case (nothing to unfold, no marks, no ignorables): most of chat is
// ASCII, and this is most of chat's work.
bool PlainAscii(std::string_view text) {
    for (const char c : text) {
        if (static_cast<unsigned char>(c) >= 0x80) {
            return false;
        }
    }
    return true;
}

// Only A–Z are lowercased; runs of blanks become one space, and none is kept at either end: "
// Hi\t THERE " gives "hi there".
std::string FoldAscii(std::string_view text) {
    std::string folded;
    folded.reserve(text.size());
    bool blank = false;
    for (const char c : text) {
        if (c == ' ' || c == '\t' || c == '\n' || c == '\r') {
            blank = true;
            continue;
        }
        if (blank && !folded.empty()) {
            folded += ' ';
        }
        blank = false;
        folded += c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c;
    }
    return folded;
}

} // namespace

std::string FoldForMatching(std::string_view text, bool stripMarks) {
    if (PlainAscii(text)) {
        return FoldAscii(text);
    }
    // Bad sequences and lone surrogates become U+FFFD first: utf8proc refuses them.
    std::string clean;
    for (char32_t c : DecodeUtf8(std::string(text))) {
        clean += EncodeUtf8(c >= 0xD800 && c <= 0xDFFF ? U'\uFFFD' : c);
    }
    // With stripMarks, decomposing and then stripping marks makes "Café" "cafe". Otherwise
    // composing makes "café" one form, whether é is typed precomposed or as e plus a combining
    // accent.
    int options = UTF8PROC_STABLE | UTF8PROC_COMPAT | UTF8PROC_CASEFOLD | UTF8PROC_IGNORE;
    options |= stripMarks ? (UTF8PROC_DECOMPOSE | UTF8PROC_STRIPMARK) : UTF8PROC_COMPOSE;
    utf8proc_uint8_t* mapped = nullptr;
    const utf8proc_ssize_t length =
        utf8proc_map(reinterpret_cast<const utf8proc_uint8_t*>(clean.data()), static_cast<utf8proc_ssize_t>(clean.size()),
                     &mapped, static_cast<utf8proc_option_t>(options));
    std::string folded;
    // If utf8proc fails, the cleaned text is only passed through AsciiLower. utf8proc allocates
    // the output with malloc, hence std::free.
    if (length >= 0 && mapped != nullptr) {
        folded.assign(reinterpret_cast<const char*>(mapped), static_cast<std::size_t>(length));
    } else {
        folded = AsciiLower(clean);
    }
    std::free(mapped);
    // Blanks of every kind count as one space, and none at either end.
    std::string spaced;
    bool blank = false;
    for (char32_t c : DecodeUtf8(folded)) {
        const auto category = utf8proc_category(static_cast<utf8proc_int32_t>(c));
        // Besides the Zs space separators, zero-width space and U+FEFF also count as blanks.
        if (c == U'\t' || c == U'\n' || c == U'\r' || c == 0x200B || c == 0xFEFF || category == UTF8PROC_CATEGORY_ZS) {
            blank = true;
            continue;
        }
        if (blank && !spaced.empty()) {
            spaced += ' ';
        }
        blank = false;
        spaced += EncodeUtf8(c);
    }
    return spaced;
}

std::string LabelKey(std::string_view label) { return FoldForMatching(label, false); }

// The std::map is keyed by LabelKey, and a failed emplace returns the earlier index: {"Pizza",
// "Tacos", "PIZZA "} gives (0, 2).
std::optional<std::pair<std::size_t, std::size_t>> SameLabels(const std::vector<std::string>& labels) {
    std::map<std::string, std::size_t> seen;
    for (std::size_t i = 0; i < labels.size(); ++i) {
        const auto [at, added] = seen.emplace(LabelKey(labels[i]), i);
        if (!added) {
            return std::make_pair(at->second, i);
        }
    }
    return std::nullopt;
}

} // namespace pollcompanion
