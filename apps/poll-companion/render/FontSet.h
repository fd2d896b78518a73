#pragma once
// The fonts text is drawn with: the first that has a glyph draws it, so a Latin font can be
// followed by one with CJK glyphs. Font collections (.ttc) use their first face.
#include <cstdint>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

struct stbtt_fontinfo;

namespace pollcompanion {

class FontSet {
public:
    FontSet();
    ~FontSet();
    FontSet(const FontSet&) = delete;
    FontSet& operator=(const FontSet&) = delete;

    // Adds the font in that file after those already held. On failure (no font, or one whose
    // tables point outside the file) returns false and says why, naming the file.
    bool Add(const std::filesystem::path& file, std::string& error);
    void Clear();

    std::size_t Count() const { return fonts_.size(); }
    const std::string& Name(std::size_t font) const;
    const stbtt_fontinfo& Info(std::size_t font) const;

    struct GlyphRef {
        std::size_t font = 0;
        int glyph = 0; // 0: no font has it (the first font's missing-glyph box)
    };
    // The first font holding the code point. Requires Count() > 0.
    GlyphRef Find(char32_t codePoint) const;
    // Whether the rasteriser may draw that glyph: its outline lies inside the font file (the
    // missing-glyph box that Find falls back to may not).
    bool Drawable(const GlyphRef& glyph) const;

    // Font files larger than this are refused.
    static constexpr std::uintmax_t kMaxFontBytes = 64ull * 1024 * 1024;

private:
    struct Font;
    std::vector<std::unique_ptr<Font>> fonts_;
};

} // namespace pollcompanion
