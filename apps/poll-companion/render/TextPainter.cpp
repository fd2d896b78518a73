#include "render/TextPainter.h"

#include "stb/stb_truetype.h"

#include <algorithm>
#include <cmath>

namespace pollcompanion {

namespace {

float Scale(const stbtt_fontinfo& info, float emPx) { return stbtt_ScaleForMappingEmToPixels(&info, emPx); }

constexpr std::size_t kMaxCachedGlyphs = 4096;

} // namespace

float TextPainter::Ascent(float emPx) const {
    if (fonts_.Count() == 0) {
        return emPx * 0.8f;
    }
    int ascent = 0;
    int descent = 0;
    int lineGap = 0;
    stbtt_GetFontVMetrics(&fonts_.Info(0), &ascent, &descent, &lineGap);
    return static_cast<float>(ascent) * Scale(fonts_.Info(0), emPx);
}

const TextPainter::Glyph& TextPainter::GetGlyph(const FontSet::GlyphRef& ref, float emPx) {
    const auto sizeKey = static_cast<std::uint64_t>(std::lround(emPx * 16.0f)) & 0xFFFFFF;
    const std::uint64_t key = (static_cast<std::uint64_t>(ref.font) << 48) |
                              (static_cast<std::uint64_t>(static_cast<std::uint32_t>(ref.glyph) & 0xFFFFFF) << 24) |
                              sizeKey;
    if (const auto found = cache_.find(key); found != cache_.end()) {
        return found->second;
    }
    if (cache_.size() >= kMaxCachedGlyphs) {
        cache_.clear();
    }
    Glyph glyph;
    if (!fonts_.Drawable(ref)) {
        return cache_.emplace(key, std::move(glyph)).first->second; // nothing to draw, no advance
    }
    const stbtt_fontinfo& info = fonts_.Info(ref.font);
    const float scale = Scale(info, emPx);
    int advance = 0;
    int bearing = 0;
    stbtt_GetGlyphHMetrics(&info, ref.glyph, &advance, &bearing);
    glyph.advance = static_cast<float>(advance) * scale;
    int x0 = 0, y0 = 0, x1 = 0, y1 = 0;
    stbtt_GetGlyphBitmapBox(&info, ref.glyph, scale, scale, &x0, &y0, &x1, &y1);
    glyph.width = std::max(0, x1 - x0);
    glyph.height = std::max(0, y1 - y0);
    glyph.xOffset = x0;
    glyph.yOffset = y0;
    if (glyph.width > 0 && glyph.height > 0) {
        glyph.coverage.assign(static_cast<std::size_t>(glyph.width) * static_cast<std::size_t>(glyph.height), 0);
        stbtt_MakeGlyphBitmap(&info, glyph.coverage.data(), glyph.width, glyph.height, glyph.width, scale, scale,
                              ref.glyph);
    }
    return cache_.emplace(key, std::move(glyph)).first->second;
}

float TextPainter::Kerning(const FontSet::GlyphRef& previous, const FontSet::GlyphRef& next, float emPx) const {
    if (previous.font != next.font) {
        return 0;
    }
    const stbtt_fontinfo& info = fonts_.Info(next.font);
    return static_cast<float>(stbtt_GetGlyphKernAdvance(&info, previous.glyph, next.glyph)) * Scale(info, emPx);
}

int TextPainter::Measure(const std::vector<char32_t>& text, float emPx) {
    if (fonts_.Count() == 0) {
        return 0;
    }
    float pen = 0;
    bool havePrevious = false;
    FontSet::GlyphRef previous;
    for (char32_t c : text) {
        if (!Drawn(c)) {
            continue;
        }
        const auto ref = fonts_.Find(c);
        if (havePrevious) {
            pen += Kerning(previous, ref, emPx);
        }
        pen += GetGlyph(ref, emPx).advance;
        previous = ref;
        havePrevious = true;
    }
    return static_cast<int>(std::ceil(pen));
}

std::vector<char32_t> TextPainter::Fit(const std::vector<char32_t>& text, float emPx, int maxWidth) {
    if (Measure(text, emPx) <= maxWidth) {
        return text;
    }
    const char32_t ellipsis = fonts_.Count() > 0 && fonts_.Find(0x2026).glyph != 0 ? 0x2026 : U'.';
    const auto withEllipsis = [&](std::size_t keep) {
        std::vector<char32_t> candidate(text.begin(), text.begin() + static_cast<std::ptrdiff_t>(keep));
        while (!candidate.empty() && candidate.back() == U' ') {
            candidate.pop_back();
        }
        candidate.insert(candidate.end(), ellipsis == U'.' ? 3 : 1, ellipsis);
        return candidate;
    };
    // Widths grow with the number of characters kept: find the most that fit.
    std::size_t low = 0;
    std::size_t high = text.size();
    while (low < high) {
        const std::size_t middle = (low + high + 1) / 2;
        if (Measure(withEllipsis(middle), emPx) <= maxWidth) {
            low = middle;
        } else {
            high = middle - 1;
        }
    }
    auto best = withEllipsis(low);
    if (Measure(best, emPx) <= maxWidth) {
        return best;
    }
    return {};
}

void TextPainter::Draw(Image& image, const std::vector<char32_t>& text, int x, int baseline, float emPx,
                       std::uint32_t argb) {
    if (fonts_.Count() == 0) {
        return;
    }
    float pen = static_cast<float>(x);
    bool havePrevious = false;
    FontSet::GlyphRef previous;
    for (char32_t c : text) {
        if (!Drawn(c)) {
            continue;
        }
        const auto ref = fonts_.Find(c);
        if (havePrevious) {
            pen += Kerning(previous, ref, emPx);
        }
        const Glyph& glyph = GetGlyph(ref, emPx);
        const int left = static_cast<int>(std::lround(pen)) + glyph.xOffset;
        const int top = baseline + glyph.yOffset;
        for (int row = 0; row < glyph.height; ++row) {
            const unsigned char* coverage = glyph.coverage.data() + static_cast<std::size_t>(row) * glyph.width;
            for (int col = 0; col < glyph.width; ++col) {
                if (coverage[col] != 0) {
                    image.Blend(left + col, top + row, argb, coverage[col]);
                }
            }
        }
        pen += glyph.advance;
        previous = ref;
        havePrevious = true;
    }
}

} // namespace pollcompanion
