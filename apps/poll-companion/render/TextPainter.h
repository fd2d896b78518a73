#pragma once
// Draws anti-aliased text with a FontSet, caching each rasterised glyph.
#include "render/FontSet.h"
#include "render/Image.h"

#include <cstdint>
#include <unordered_map>
#include <vector>

namespace pollcompanion {

class TextPainter {
public:
    explicit TextPainter(const FontSet& fonts) : fonts_(fonts) {}

    // Pixels above the baseline that the first font's letters reach at this em size.
    float Ascent(float emPx) const;
    // Advance width of the text in pixels.
    int Measure(const std::vector<char32_t>& text, float emPx);
    // The text itself if it fits maxWidth, else its start followed by an ellipsis.
    std::vector<char32_t> Fit(const std::vector<char32_t>& text, float emPx, int maxWidth);
    // Draws text with its baseline's left end at (x, baseline).
    void Draw(Image& image, const std::vector<char32_t>& text, int x, int baseline, float emPx, std::uint32_t argb);

    // Forget rasterised glyphs (the fonts changed).
    void ClearCache() { cache_.clear(); }

private:
    struct Glyph {
        int width = 0;
        int height = 0;
        int xOffset = 0;
        int yOffset = 0;
        float advance = 0;
        std::vector<unsigned char> coverage;
    };
    const Glyph& GetGlyph(const FontSet::GlyphRef& ref, float emPx);
    float Kerning(const FontSet::GlyphRef& previous, const FontSet::GlyphRef& next, float emPx) const;
    static bool Drawn(char32_t codePoint) { return codePoint >= 0x20 && !(codePoint >= 0x7F && codePoint < 0xA0); }

    const FontSet& fonts_;
    std::unordered_map<std::uint64_t, Glyph> cache_;
};

} // namespace pollcompanion
