#pragma once
// Lays out and draws one line of text with a FontSet: FriBidi orders mixed right-to-left and
// left-to-right text, each run of one direction, script and font is shaped by HarfBuzz, and
// FreeType draws the glyphs (colour emoji in colour, scaled to the text with area filtering).
// Shaped lines and drawn glyphs are cached, so a redraw with unchanged texts shapes nothing.
#include "render/FontSet.h"
#include "render/Image.h"

#include <cstdint>
#include <map>
#include <set>
#include <string>
#include <unordered_map>
#include <vector>

namespace pollcompanion {

struct ShapedGlyph {
    std::size_t font = 0;
    std::uint32_t glyph = 0;   // 0: no font has the character; drawn as a box
    float x = 0;               // pixels from the line's left end to the glyph's origin
    float y = 0;               // pixels above the baseline
    float advance = 0;
    std::uint32_t cluster = 0; // byte offset of its cluster in ShapedText::text
    bool rightToLeft = false;  // the direction of its run
};

struct ShapedText {
    std::string text;                // the text shaped: control characters taken out
    std::vector<ShapedGlyph> glyphs; // in visual order, left to right
    float width = 0;
    bool rightToLeft = false;        // the paragraph's direction, from its first strong letter
    std::vector<std::size_t> clusterStarts; // byte offsets where user-perceived characters start
    std::vector<char32_t> missing;   // characters no font has
    std::vector<std::string> fallbacks; // "Arab U+0633 NotoSansArabic-Regular.ttf": what the chosen fonts lacked
    // What Draw touches with the line at (0, 0), worked out on first need (see Ink).
    mutable bool inkKnown = false;
    mutable int inkX0 = 0, inkY0 = 0, inkX1 = 0, inkY1 = 0;
};

class TextPainter {
public:
    explicit TextPainter(const FontSet& fonts) : fonts_(fonts) {}

    // The line laid out at this em size (pixels).
    const ShapedText& Shape(const std::string& utf8, float emPx);
    // Pixels above the baseline that the first font's letters reach at this em size.
    float Ascent(float emPx) const;
    // Advance width of the text in pixels.
    int Measure(const std::string& utf8, float emPx) { return static_cast<int>(Shape(utf8, emPx).width + 0.999f); }
    // The text itself if it fits maxWidth, else as many whole characters (clusters: a letter with
    // its marks, a whole emoji) as fit followed by an ellipsis; empty when not even that fits.
    std::string Fit(const std::string& utf8, float emPx, int maxWidth);
    // Draws the line with the left end of its baseline at (x, baseline). Glyphs take argb;
    // colour glyphs keep their colours (with argb's alpha), unless silhouette draws them in argb
    // too (a shadow).
    void Draw(Image& image, const std::string& utf8, int x, int baseline, float emPx, std::uint32_t argb,
              bool silhouette = false);

    // Every pixel that Draw (and, with radius > 0, DrawOutline with that radius) may touch for the
    // line at (x, baseline): [x0, x1) x [y0, y1), empty when it draws nothing.
    Image::Clip Ink(const std::string& utf8, int x, int baseline, float emPx, float outlineRadius = 0);

    // The line's outline: every glyph's shape grown by radius pixels (round joins), in argb. Drawn
    // before the text itself, it keeps light text readable over a light picture.
    void DrawOutline(Image& image, const std::string& utf8, int x, int baseline, float emPx, float radius,
                     std::uint32_t argb);
    // The line broken into at most maxLines lines of maxWidth pixels, at spaces (or between
    // ideographs, or, in a word longer than a line, between characters); the last line holds the
    // rest as it is, whether it fits or not.
    // Each line keeps the whole text's direction (an invisible mark at its start, understood by
    // every call here, when its own first letter would say otherwise).
    std::vector<std::string> Wrap(const std::string& utf8, float emPx, int maxWidth, std::size_t maxLines);

    // Characters no font had since the last call, each once in the painter's life.
    std::vector<char32_t> TakeMissing();
    // Scripts (and emoji) the poll file's fonts lack, drawn with a bundled font instead: one
    // line each, once in the painter's life.
    std::vector<std::string> TakeFallbacks();

    // Forget shaped lines and drawn glyphs (the fonts changed).
    void ClearCache();

private:
    struct Glyph {
        int width = 0;
        int height = 0;
        int left = 0;      // from the pen to the bitmap's left edge
        int top = 0;       // from the baseline down to the bitmap's top row (negative: above)
        bool color = false;
        std::vector<std::uint8_t> pixels; // coverage, or premultiplied B,G,R,A when color
    };
    const Glyph& GetGlyph(std::size_t font, std::uint32_t glyph, float emPx);
    // Where the hollow box for a character no font has goes, from the glyph's origin (Draw draws
    // it, Ink counts it).
    struct HollowBox {
        int left = 0;
        int top = 0;
        int width = 0;
        int height = 0;
        int thickness = 0;
    };
    HollowBox BoxFor(const ShapedGlyph& shaped, float emPx) const;
    const Glyph& GetOutline(std::size_t font, std::uint32_t glyph, float emPx, float radius);
    ShapedText Lay(const std::string& utf8, float emPx);
    // Wrap's breaking, the lines in logical order with no direction marked.
    std::vector<std::string> WrapInOrder(const std::string& utf8, float emPx, int maxWidth, std::size_t maxLines);

    const FontSet& fonts_;
    std::unordered_map<std::string, ShapedText> shaped_;
    std::map<std::tuple<std::string, int, int>, std::string> fitted_;
    std::unordered_map<std::uint64_t, Glyph> glyphs_;
    std::map<std::pair<std::uint64_t, int>, Glyph> outlines_;
    std::set<char32_t> reported_;
    std::vector<char32_t> missing_;
    std::set<std::string> fallbacksReported_;
    std::vector<std::string> fallbacks_;
};

} // namespace pollcompanion
