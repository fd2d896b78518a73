/*
 * Turns UTF-8 text into positioned glyphs and paints them into an Image. Shape caches what Lay
 * builds: Lay drops control characters, gets bidi levels from FriBidi, splits grapheme clusters,
 * picks a script and a font per cluster, shapes each run with HarfBuzz and puts the runs in visual
 * order. Fit, Wrap and Ink build on Shape, while Draw and DrawOutline paint through GetGlyph and
 * GetOutline, which render FreeType bitmaps and dilate them. Each of the four caches is emptied
 * whole when it reaches its limit, so a reference taken from one lasts only until a later call
 * that may fill that same cache.
 */
#include "render/TextPainter.h"

#include "poll/Utf8.h"

#include <ft2build.h>
#include FT_FREETYPE_H
#include <fribidi.h>
#include <utf8proc.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <filesystem>

namespace pollcompanion {

namespace {

// Neither limit evicts single entries: once a cache holds this many, it is cleared before the next
// insert.
constexpr std::size_t kMaxCachedGlyphs = 4096;
constexpr std::size_t kMaxCachedLines = 1024;

// Covers C0 controls, DEL and the C1 range. Lay turns a tab into a space before this test, and the
// two paragraph marks below fall in this range, so Lay drops them from the text it shapes.
bool IsControl(char32_t c) { return c < 0x20 || (c >= 0x7F && c < 0xA0); }

// A line Wrap made from a paragraph keeps the paragraph's direction (a paragraph is ordered whole,
// then broken into lines): the line starts with one of these controls, which Lay reads and drops.
constexpr char kParagraphRtl = '\x02';
constexpr char kParagraphLtr = '\x03';

// True when Wrap has put a paragraph-direction byte in front of the line.
bool HasDirectionMark(const std::string& text) {
    return !text.empty() && (text[0] == kParagraphRtl || text[0] == kParagraphLtr);
}

// Scripts that belong to no writing system of their own; Lay gives such characters a neighbour's
// script.
bool IsNeutralScript(hb_script_t script) {
    return script == HB_SCRIPT_COMMON || script == HB_SCRIPT_INHERITED || script == HB_SCRIPT_UNKNOWN;
}

// Reads the pictograph property from utf8proc's grapheme-boundary class for the code point.
bool IsExtendedPictographic(char32_t c) {
    return utf8proc_get_property(static_cast<utf8proc_int32_t>(c))->boundclass ==
           UTF8PROC_BOUNDCLASS_EXTENDED_PICTOGRAPHIC;
}

// Whether a cluster asks for an emoji picture: an emoji variation selector, a flag, a keycap, a
// skin tone, or a pictograph from the emoji planes not asked to be text.
bool IsEmojiCluster(const char32_t* cluster, std::size_t length) {
    // Any of the four explicit emoji signals returns true at once. Otherwise the cluster needs a
    // pictograph at or above U+1F000 and no U+FE0E. For example, U+2764 alone is below U+1F000 and
    // gives false, while U+2764 followed by U+FE0F gives true.
    bool textStyle = false;
    bool pictograph = false;
    for (std::size_t i = 0; i < length; ++i) {
        const char32_t c = cluster[i];
        if (c == 0xFE0F || c == 0x20E3 || (c >= 0x1F1E6 && c <= 0x1F1FF) || (c >= 0x1F3FB && c <= 0x1F3FF)) {
            return true;
        }
        textStyle = textStyle || c == 0xFE0E;
        pictograph = pictograph || (c >= 0x1F000 && IsExtendedPictographic(c));
    }
    return pictograph && !textStyle;
}

// How many source samples go into each of `to` samples, and with what weight: the area under
// each target sample when shrinking, a linear blend of the two nearest when growing.
std::vector<std::vector<std::pair<int, float>>> ResampleWeights(int from, int to) {
    // Shrinking 4 samples to 2 gives step 2, so target 0 takes sources 0 and 1 at 0.5 each.
    // Growing 2 to 4 gives step 0.5, so target 1 has centre 0.25 and takes (0, 0.75) and (1,
    // 0.25). At step 1 the else branch gives one tap of weight 1. A zero-weight second tap can
    // appear. `from` must be at least 1 for the clamp.
    std::vector<std::vector<std::pair<int, float>>> weights(static_cast<std::size_t>(to));
    const double step = static_cast<double>(from) / to;
    for (int d = 0; d < to; ++d) {
        auto& taps = weights[static_cast<std::size_t>(d)];
        if (step > 1.0) {
            const double x0 = d * step;
            const double x1 = x0 + step;
            // Each source sample that the span [x0, x1) touches is weighted by its overlap divided
            // by step, so the weights of one target sum to about 1.
            for (int s = static_cast<int>(std::floor(x0)); s < static_cast<int>(std::ceil(x1)) && s < from; ++s) {
                const double overlap = std::min<double>(x1, s + 1) - std::max<double>(x0, s);
                if (overlap > 0) {
                    taps.emplace_back(s, static_cast<float>(overlap / step));
                }
            }
        } else {
            const double centre = (d + 0.5) * step - 0.5;
            const int s0 = std::clamp(static_cast<int>(std::floor(centre)), 0, from - 1);
            const int s1 = std::min(s0 + 1, from - 1);
            const float t = static_cast<float>(std::clamp(centre - s0, 0.0, 1.0));
            taps.emplace_back(s0, 1.0f - t);
            if (s1 != s0) {
                taps.emplace_back(s1, t);
            }
        }
    }
    return weights;
}

// Scales premultiplied B,G,R,A pixels from width x height to the new size, one axis at a time.
std::vector<std::uint8_t> Resample(const std::vector<std::uint8_t>& source, int width, int height, int newWidth,
                                   int newHeight) {
    // The filter is separable. The first pass scales rows into a float buffer that is newWidth by
    // the old height, and the second pass scales columns from that buffer into bytes.
    const auto across = ResampleWeights(width, newWidth);
    const auto down = ResampleWeights(height, newHeight);
    std::vector<float> wide(static_cast<std::size_t>(newWidth) * static_cast<std::size_t>(height) * 4, 0.0f);
    for (int y = 0; y < height; ++y) {
        for (int x = 0; x < newWidth; ++x) {
            float* out = &wide[(static_cast<std::size_t>(y) * newWidth + x) * 4];
            for (const auto& [s, w] : across[static_cast<std::size_t>(x)]) {
                const std::uint8_t* in = &source[(static_cast<std::size_t>(y) * width + s) * 4];
                for (int c = 0; c < 4; ++c) {
                    out[c] += w * in[c];
                }
            }
        }
    }
    std::vector<std::uint8_t> result(static_cast<std::size_t>(newWidth) * static_cast<std::size_t>(newHeight) * 4);
    for (int y = 0; y < newHeight; ++y) {
        for (int x = 0; x < newWidth; ++x) {
            float sum[4] = {0, 0, 0, 0};
            for (const auto& [s, w] : down[static_cast<std::size_t>(y)]) {
                const float* in = &wide[(static_cast<std::size_t>(s) * newWidth + x) * 4];
                for (int c = 0; c < 4; ++c) {
                    sum[c] += w * in[c];
                }
            }
            std::uint8_t* out = &result[(static_cast<std::size_t>(y) * newWidth + x) * 4];
            // Alpha is clamped first, and each colour channel is then capped at it, so the output
            // stays premultiplied after rounding. Draw depends on this when it divides by alpha.
            const float alpha = std::clamp(sum[3], 0.0f, 255.0f);
            out[3] = static_cast<std::uint8_t>(std::lround(alpha));
            for (int c = 0; c < 3; ++c) { // premultiplied: no channel above its alpha
                out[c] = static_cast<std::uint8_t>(std::lround(std::clamp(sum[c], 0.0f, alpha)));
            }
        }
    }
    return result;
}

// One stretch of code points [start, end) that shares a bidi level, a script and a font. Glyph x
// positions start at 0 within the run, and width is the sum of their advances. Lay later shifts
// them by the width of the runs placed before it.
struct Run {
    std::size_t start = 0; // code point index
    std::size_t end = 0;
    FriBidiLevel level = 0;
    hb_script_t script = HB_SCRIPT_COMMON;
    std::size_t font = 0;
    std::vector<ShapedGlyph> glyphs;
    float width = 0;
};

} // namespace

float TextPainter::Ascent(float emPx) const {
    if (fonts_.Count() == 0) {
        return emPx * 0.8f;
    }
    const auto& face = fonts_.At(0);
    return static_cast<float>(face.ascender) * emPx / static_cast<float>(face.unitsPerEm);
}

// Only the caches are emptied. reported_ and fallbacksReported_ are kept, so characters and
// scripts already reported are not reported again.
void TextPainter::ClearCache() {
    outlines_.clear();
    shaped_.clear();
    fitted_.clear();
    glyphs_.clear();
}

// Hands over the fallback lines collected by Shape and leaves the list empty. Each script, or
// "emoji", is reported at most once over the painter's life.
std::vector<std::string> TextPainter::TakeFallbacks() {
    std::vector<std::string> taken;
    taken.swap(fallbacks_);
    return taken;
}

std::vector<char32_t> TextPainter::TakeMissing() {
    std::vector<char32_t> taken;
    taken.swap(missing_);
    return taken;
}

// The key is the size in sixteenths of a pixel, a newline, then the text. At 20.03 px the prefix
// is "320\n", so sizes that round to the same sixteenth share one entry. The returned reference
// stays valid until shaped_ is cleared.
const ShapedText& TextPainter::Shape(const std::string& utf8, float emPx) {
    std::string key = std::to_string(std::lround(emPx * 16.0f));
    key += '\n';
    key += utf8;
    if (const auto found = shaped_.find(key); found != shaped_.end()) {
        return found->second;
    }
    if (shaped_.size() >= kMaxCachedLines) {
        shaped_.clear();
    }
    ShapedText laid = Lay(utf8, emPx);
    // reported_ spans every line ever shaped, so each missing character reaches missing_ only the
    // first time it is seen.
    for (const char32_t c : laid.missing) {
        if (reported_.insert(c).second) {
            missing_.push_back(c);
        }
    }
    for (const std::string& line : laid.fallbacks) {
        const std::string what = line.substr(0, line.find(' ')); // once per script
        if (fallbacksReported_.insert(what).second) {
            fallbacks_.push_back(line);
        }
    }
    return shaped_.emplace(std::move(key), std::move(laid)).first->second;
}

ShapedText TextPainter::Lay(const std::string& utf8, float emPx) {
    ShapedText result;
    // Control characters draw nothing and would only confuse the shaper.
    std::vector<char32_t> points;
    // offsets[i] is the byte offset, within result.text, of the i-th code point that was kept.
    // result.text is re-encoded from the kept points only, so HarfBuzz clusters and clusterStarts
    // index into it, not into the input.
    std::vector<std::size_t> offsets;
    for (char32_t c : DecodeUtf8(utf8)) {
        if (c == U'\t') {
            c = U' ';
        }
        if (IsControl(c)) {
            continue;
        }
        offsets.push_back(result.text.size());
        points.push_back(c);
        result.text += EncodeUtf8(c);
    }
    const std::size_t count = points.size();
    // With no characters or no fonts, the result carries the cleaned text but no glyphs, and its
    // width is 0.
    if (count == 0 || fonts_.Count() == 0) {
        return result;
    }

    // Direction of each character (the paragraph's from its first strong letter, or as marked).
    std::vector<FriBidiChar> chars(points.begin(), points.end());
    std::vector<FriBidiCharType> types(count);
    std::vector<FriBidiBracketType> brackets(count);
    std::vector<FriBidiLevel> levels(count, 0);
    const auto length = static_cast<FriBidiStrIndex>(count);
    fribidi_get_bidi_types(chars.data(), length, types.data());
    fribidi_get_bracket_types(chars.data(), length, types.data(), brackets.data());
    // A leading direction byte forces the paragraph direction. FRIBIDI_PAR_ON lets FriBidi take it
    // from the first strong letter. The byte itself was already dropped from points as a control.
    FriBidiParType direction = utf8.empty()                ? FRIBIDI_PAR_ON
                               : utf8[0] == kParagraphRtl ? FRIBIDI_PAR_RTL
                               : utf8[0] == kParagraphLtr ? FRIBIDI_PAR_LTR
                                                          : FRIBIDI_PAR_ON;
    // If FriBidi fails, every character is laid out as level-0 left-to-right text.
    if (fribidi_get_par_embedding_levels_ex(types.data(), brackets.data(), length, &direction, levels.data()) == 0) {
        std::fill(levels.begin(), levels.end(), 0);
        direction = FRIBIDI_PAR_LTR;
    }
    // FriBidi has replaced direction with the resolved paragraph direction, so this holds even for
    // paragraphs that began unmarked.
    result.rightToLeft = FRIBIDI_IS_RTL(direction);

    // User-perceived characters: a letter with its marks, an emoji sequence, a flag.
    std::vector<std::size_t> starts{0};
    // The break state is carried across pairs, so breaks inside a ZWJ sequence or between pairs of
    // regional indicators take earlier characters into account.
    utf8proc_int32_t state = 0;
    for (std::size_t i = 1; i < count; ++i) {
        if (utf8proc_grapheme_break_stateful(static_cast<utf8proc_int32_t>(points[i - 1]),
                                             static_cast<utf8proc_int32_t>(points[i]), &state)) {
            starts.push_back(i);
        }
    }

    // Script of each character; spaces, digits and marks take their neighbours'.
    hb_unicode_funcs_t* unicode = hb_unicode_funcs_get_default();
    std::vector<hb_script_t> scripts(count);
    std::vector<bool> neutral(count);
    hb_script_t last = HB_SCRIPT_COMMON;
    // On the forward pass each neutral takes the script before it. For example, in "Abc 12" the
    // space and digits become Latin. Only neutrals at the very start stay COMMON after this pass.
    for (std::size_t i = 0; i < count; ++i) {
        const hb_script_t script = hb_unicode_script(unicode, points[i]);
        neutral[i] = IsNeutralScript(script);
        scripts[i] = neutral[i] ? last : script;
        last = scripts[i];
    }
    // Walking backwards lets a whole run of leading neutrals pick up the first real script in one
    // pass. For " Привет", the space becomes Cyrillic. A line with no real script stays COMMON.
    for (std::size_t i = count; i-- > 0;) { // leading neutrals take the first real script
        if (IsNeutralScript(scripts[i]) && i + 1 < count) {
            scripts[i] = scripts[i + 1];
        }
    }

    // A font per cluster, then runs of one level, script and font.
    std::vector<Run> runs;
    // Holds the font of the previous cluster. It is passed to Choose and also used when Choose
    // returns nothing.
    std::optional<std::size_t> previousFont;
    bool haveChosen = false;
    // Fallbacks are reported only when the set holds at least one Chosen face.
    for (std::size_t i = 0; i < fonts_.Count(); ++i) {
        haveChosen = haveChosen || fonts_.At(i).kind == FontKind::Chosen;
    }
    for (std::size_t c = 0; c < starts.size(); ++c) {
        const std::size_t begin = starts[c];
        const std::size_t end = c + 1 < starts.size() ? starts[c + 1] : count;
        const char32_t* cluster = points.data() + begin;
        const bool emoji = IsEmojiCluster(cluster, end - begin);
        const bool allNeutral = std::all_of(neutral.begin() + static_cast<std::ptrdiff_t>(begin),
                                            neutral.begin() + static_cast<std::ptrdiff_t>(end), [](bool n) { return n; });
        auto font = fonts_.Choose(cluster, end - begin, scripts[begin], emoji, allNeutral && !emoji, previousFont);
        // When no font is chosen, the cluster keeps the previous cluster's font, or face 0 for the
        // first cluster.
        if (!font) {
            font = previousFont.value_or(0);
        }
        // Coverage is tested on the cluster's first code point only. Default-ignorable characters
        // are never listed as missing.
        if (!IsDefaultIgnorable(points[begin]) && !fonts_.Covers(*font, points[begin])) {
            result.missing.push_back(points[begin]);
        } else if (haveChosen && (emoji || !allNeutral) && fonts_.At(*font).kind != FontKind::Chosen) {
            char tag[5] = {};
            hb_tag_to_string(hb_script_to_iso15924_tag(scripts[begin]), tag);
            char code[16];
            std::snprintf(code, sizeof code, "U+%04X", static_cast<unsigned>(points[begin]));
            const std::string name = std::filesystem::u8path(fonts_.Name(*font)).filename().u8string();
            result.fallbacks.push_back((emoji ? std::string("emoji") : std::string(tag)) + " " + code + " " + name);
        }
        previousFont = font;
        // A new run starts whenever font, level or script changes. The script comes from the
        // cluster's first point, so every point of a cluster shares it, while levels are taken per
        // code point.
        for (std::size_t i = begin; i < end; ++i) {
            const bool same = !runs.empty() && runs.back().font == *font && runs.back().level == levels[i] &&
                              runs.back().script == scripts[begin];
            if (!same) {
                Run run;
                run.start = i;
                run.level = levels[i];
                run.script = scripts[begin];
                run.font = *font;
                runs.push_back(run);
            }
            runs.back().end = i + 1;
        }
    }

    // Shape each run, in the context of the whole line (Arabic joins across a font change).
    hb_buffer_t* buffer = hb_buffer_create();
    for (Run& run : runs) {
        const bool rtl = (run.level & 1) != 0;
        const std::size_t byteStart = offsets[run.start];
        const std::size_t byteEnd = run.end < count ? offsets[run.end] : result.text.size();
        hb_buffer_clear_contents(buffer);
        hb_buffer_add_utf8(buffer, result.text.data(), static_cast<int>(result.text.size()),
                           static_cast<unsigned>(byteStart), static_cast<int>(byteEnd - byteStart));
        hb_buffer_set_direction(buffer, rtl ? HB_DIRECTION_RTL : HB_DIRECTION_LTR);
        hb_buffer_set_script(buffer, run.script);
        hb_buffer_set_language(buffer, hb_language_get_default());
        const auto& face = fonts_.At(run.font);
        // Positions are treated as font units and scaled by emPx over unitsPerEm. At 24 px with
        // 1000 units per em, an advance of 500 becomes 12 px.
        hb_shape(face.font, buffer, nullptr, 0);
        unsigned glyphCount = 0;
        const hb_glyph_info_t* infos = hb_buffer_get_glyph_infos(buffer, &glyphCount);
        const hb_glyph_position_t* positions = hb_buffer_get_glyph_positions(buffer, &glyphCount);
        const float scale = emPx / static_cast<float>(face.unitsPerEm);
        // HarfBuzz returns glyphs of a right-to-left run in visual order, so the pen moves left to
        // right within every run.
        float pen = 0;
        for (unsigned g = 0; g < glyphCount; ++g) {
            ShapedGlyph glyph;
            glyph.font = run.font;
            glyph.glyph = infos[g].codepoint;
            glyph.cluster = infos[g].cluster;
            glyph.x = pen + static_cast<float>(positions[g].x_offset) * scale;
            glyph.y = static_cast<float>(positions[g].y_offset) * scale;
            glyph.advance = static_cast<float>(positions[g].x_advance) * scale;
            glyph.rightToLeft = rtl;
            pen += glyph.advance;
            run.glyphs.push_back(glyph);
        }
        run.width = pen;
    }
    hb_buffer_destroy(buffer);

    // Runs in visual order: from the highest level down to the lowest odd one, reverse every
    // stretch of runs at that level or above.
    int highest = 0;
    // If no run has an odd level, lowestOdd stays 1000, the loop condition fails at once and the
    // runs keep their logical order. For levels [1, 2, 1], level 2 reverses the middle run alone,
    // then level 1 reverses all three, giving run 2, run 1, run 0.
    int lowestOdd = 1000; // none yet
    for (const Run& run : runs) {
        highest = std::max(highest, static_cast<int>(run.level));
        if (run.level & 1) {
            lowestOdd = std::min(lowestOdd, static_cast<int>(run.level));
        }
    }
    for (int level = highest; level >= lowestOdd && level > 0; --level) {
        for (std::size_t i = 0; i < runs.size();) {
            if (runs[i].level < level) {
                ++i;
                continue;
            }
            std::size_t j = i;
            while (j < runs.size() && runs[j].level >= level) {
                ++j;
            }
            std::reverse(runs.begin() + static_cast<std::ptrdiff_t>(i), runs.begin() + static_cast<std::ptrdiff_t>(j));
            i = j;
        }
    }
    // Where the line may be cut: between user-perceived characters that the shaper did not
    // join into one cluster (a Devanagari conjunct spans two of them).
    std::set<std::uint32_t> shapedClusters;
    for (const Run& run : runs) {
        for (const ShapedGlyph& glyph : run.glyphs) {
            shapedClusters.insert(glyph.cluster);
        }
    }
    for (const std::size_t start : starts) {
        if (start == 0 || shapedClusters.count(static_cast<std::uint32_t>(offsets[start])) != 0) {
            result.clusterStarts.push_back(offsets[start]);
        }
    }
    // The runs are now in visual order. Each run's glyphs are shifted by the total width of the
    // runs to their left, so glyph x is measured from the line's left edge. Width is held at 0 or
    // more in case advances are negative.
    float x = 0;
    for (const Run& run : runs) {
        for (ShapedGlyph glyph : run.glyphs) {
            glyph.x += x;
            result.glyphs.push_back(glyph);
        }
        x += run.width;
    }
    result.width = std::max(0.0f, x);
    return result;
}

// Returns the whole text if it fits. Otherwise it returns the longest cluster prefix plus an
// ellipsis that fits, or an empty string when even the ellipsis does not fit. The cache key is
// text, size in sixteenths and width, and the cached value includes any direction byte.
std::string TextPainter::Fit(const std::string& utf8, float emPx, int maxWidth) {
    const auto key = std::make_tuple(utf8, static_cast<int>(std::lround(emPx * 16.0f)), maxWidth);
    if (const auto found = fitted_.find(key); found != fitted_.end()) {
        return found->second;
    }
    if (fitted_.size() >= kMaxCachedLines) {
        fitted_.clear();
    }
    const ShapedText& whole = Shape(utf8, emPx);
    // These are copied rather than referenced: a later fill of shaped_ can clear it, which would
    // leave `whole` dangling.
    const std::string text = whole.text;
    const std::vector<std::size_t> starts = whole.clusterStarts;
    std::string fitted;
    if (whole.width <= static_cast<float>(maxWidth)) {
        fitted = text;
    } else {
        bool ellipsisDrawn = false;
        // Uses U+2026 if any face covers it, and three full stops otherwise.
        for (std::size_t i = 0; i < fonts_.Count() && !ellipsisDrawn; ++i) {
            ellipsisDrawn = fonts_.Covers(i, 0x2026);
        }
        const std::string ellipsis = ellipsisDrawn ? "\xE2\x80\xA6" : "...";
        // keep is a number of clusters. The prefix ends where cluster `keep` starts, or is the
        // whole text once keep reaches the count. With keep 0 the prefix is empty. Trailing spaces
        // are dropped so the ellipsis does not sit after a gap.
        const auto withEllipsis = [&](std::size_t keep) {
            std::string candidate = text.substr(0, keep < starts.size() ? starts[keep] : text.size());
            while (!candidate.empty() && candidate.back() == ' ') {
                candidate.pop_back();
            }
            return candidate + ellipsis;
        };
        // Widths grow with the clusters kept: find the most that fit.
        std::size_t low = 0;
        std::size_t high = starts.size();
        while (low < high) {
            const std::size_t middle = (low + high + 1) / 2;
            if (Measure(withEllipsis(middle), emPx) <= maxWidth) {
                low = middle;
            } else {
                high = middle - 1;
            }
        }
        fitted = withEllipsis(low);
        // keep 0 is never measured inside the search, so it is checked here. If the ellipsis alone
        // is wider than maxWidth, the result is empty.
        if (Measure(fitted, emPx) > maxWidth) {
            fitted.clear();
        }
    }
    if (!fitted.empty() && HasDirectionMark(utf8)) {
        // Shape dropped the direction byte from its text, so it is put back in front. An empty
        // result gets no byte.
        fitted.insert(fitted.begin(), utf8[0]); // a wrapped line's direction stays with it
    }
    fitted_.emplace(key, fitted);
    return fitted;
}

const TextPainter::Glyph& TextPainter::GetGlyph(std::size_t fontIndex, std::uint32_t glyphId, float emPx) {
    // Packs the font index in 16 bits at bit 48, the glyph id in 24 bits at bit 24 and the size in
    // sixteenths in the low 24 bits. For example, font 2, glyph 0x41 at 20 px gives
    // (2<<48)|(0x41<<24)|0x140.
    const auto sizeKey = static_cast<std::uint64_t>(std::lround(emPx * 16.0f)) & 0xFFFFFF;
    const std::uint64_t key = (static_cast<std::uint64_t>(fontIndex & 0xFFFF) << 48) |
                              (static_cast<std::uint64_t>(glyphId & 0xFFFFFF) << 24) | sizeKey;
    if (const auto found = glyphs_.find(key); found != glyphs_.end()) {
        return found->second;
    }
    if (glyphs_.size() >= kMaxCachedGlyphs) {
        glyphs_.clear();
    }
    Glyph glyph;
    const FontSet::Face& face = fonts_.At(fontIndex);
    FT_Face ft = face.ft;
    double scale = 1.0;
    bool loaded = false;
    if (FT_IS_SCALABLE(ft)) {
        // Sets the size in 26.6 fixed point at 72 dpi, so one point equals one pixel, with at
        // least 64, which is 1 px. For example, 18.5 px becomes 1184.
        const FT_F26Dot6 size = std::max<FT_F26Dot6>(64, std::lround(emPx * 64.0f));
        // FT_LOAD_NO_BITMAP renders scalable faces from their outlines, not from embedded bitmaps.
        // Colour faces also ask for colour layers.
        FT_Int32 flags = FT_LOAD_NO_BITMAP | FT_LOAD_TARGET_LIGHT;
        if (face.color) {
            flags |= FT_LOAD_COLOR;
        }
        loaded = FT_Set_Char_Size(ft, 0, size, 72, 72) == 0 && FT_Load_Glyph(ft, glyphId, flags) == 0 &&
                 FT_Render_Glyph(ft->glyph, FT_RENDER_MODE_NORMAL) == 0;
    } else if (ft->num_fixed_sizes > 0) {
        // A bitmap font (colour emoji): the smallest strike at least as large, then scaled down.
        int best = 0;
        // y_ppem is in 26.6 units, like wanted. A best that is too small gives way to any larger
        // strike, and a strike that is large enough gives way to a smaller one that is still large
        // enough. With strikes of 20, 40 and 80 px and 32 wanted, 40 is picked. If every strike is
        // too small, the largest is used.
        for (int i = 1; i < ft->num_fixed_sizes; ++i) {
            const auto size = ft->available_sizes[i].y_ppem;
            const auto bestSize = ft->available_sizes[best].y_ppem;
            const auto wanted = static_cast<FT_Pos>(emPx * 64.0f);
            if ((bestSize < wanted && size > bestSize) || (size >= wanted && size < bestSize)) {
                best = i;
            }
        }
        const double strike = static_cast<double>(ft->available_sizes[best].y_ppem) / 64.0;
        // This is the factor from strike to requested size, for example 32 / 40 = 0.8.
        scale = strike > 0 ? emPx / strike : 1.0;
        loaded = FT_Select_Size(ft, best) == 0 && FT_Load_Glyph(ft, glyphId, FT_LOAD_COLOR) == 0 &&
                 (ft->glyph->format == FT_GLYPH_FORMAT_BITMAP || FT_Render_Glyph(ft->glyph, FT_RENDER_MODE_NORMAL) == 0);
    }
    if (loaded) {
        const FT_Bitmap& bitmap = ft->glyph->bitmap;
        const int width = static_cast<int>(bitmap.width);
        const int height = static_cast<int>(bitmap.rows);
        const bool color = bitmap.pixel_mode == FT_PIXEL_MODE_BGRA;
        const bool known = color || bitmap.pixel_mode == FT_PIXEL_MODE_GRAY || bitmap.pixel_mode == FT_PIXEL_MODE_MONO;
        // Only grey, mono and BGRA bitmaps up to 4096 on a side are copied. Any other case caches
        // the glyph with its default-constructed fields.
        if (known && width > 0 && height > 0 && width <= 4096 && height <= 4096) {
            const int channels = color ? 4 : 1;
            std::vector<std::uint8_t> pixels(static_cast<std::size_t>(width) * static_cast<std::size_t>(height) *
                                             static_cast<std::size_t>(channels));
            for (int y = 0; y < height; ++y) {
                // A negative pitch means the rows are stored bottom-up, so output row y is read
                // from row height-1-y of the buffer.
                const unsigned char* row = bitmap.pitch >= 0 ? bitmap.buffer + static_cast<std::ptrdiff_t>(y) * bitmap.pitch
                                                             : bitmap.buffer + static_cast<std::ptrdiff_t>(height - 1 - y) * -bitmap.pitch;
                std::uint8_t* out = &pixels[static_cast<std::size_t>(y) * width * channels];
                if (bitmap.pixel_mode == FT_PIXEL_MODE_MONO) {
                    for (int x = 0; x < width; ++x) {
                        // Mono bitmaps hold one bit per pixel, most significant bit first. Each
                        // bit becomes 0 or 255.
                        out[x] = (row[x >> 3] & (0x80 >> (x & 7))) != 0 ? 255 : 0;
                    }
                } else {
                    std::copy(row, row + static_cast<std::ptrdiff_t>(width) * channels, out);
                }
            }
            glyph.color = color;
            glyph.left = ft->glyph->bitmap_left;
            // bitmap_top counts upward from the baseline, while image rows grow downward, so top
            // is the offset from the baseline to the first row and is negative above it.
            glyph.top = -ft->glyph->bitmap_top;
            glyph.width = width;
            glyph.height = height;
            // Resampling happens only when the strike differs from the requested size by more than
            // 0.1 %. A grey strike is copied into four equal channels, resampled, and its alpha
            // channel taken back. The bearings are scaled by the same factor.
            if (std::abs(scale - 1.0) > 1e-3) {
                if (!color) { // a grey bitmap strike: scale it as one channel of a colour one
                    std::vector<std::uint8_t> expanded(pixels.size() * 4);
                    for (std::size_t i = 0; i < pixels.size(); ++i) {
                        std::fill_n(&expanded[i * 4], 4, pixels[i]);
                    }
                    pixels.swap(expanded);
                }
                glyph.width = std::max(1, static_cast<int>(std::lround(width * scale)));
                glyph.height = std::max(1, static_cast<int>(std::lround(height * scale)));
                pixels = Resample(pixels, width, height, glyph.width, glyph.height);
                if (!color) {
                    std::vector<std::uint8_t> single(pixels.size() / 4);
                    for (std::size_t i = 0; i < single.size(); ++i) {
                        single[i] = pixels[i * 4 + 3];
                    }
                    pixels.swap(single);
                }
                glyph.left = static_cast<int>(std::lround(glyph.left * scale));
                glyph.top = static_cast<int>(std::lround(glyph.top * scale));
            }
            glyph.pixels = std::move(pixels);
        }
    }
    return glyphs_.emplace(key, std::move(glyph)).first->second;
}

void TextPainter::Draw(Image& image, const std::string& utf8, int x, int baseline, float emPx, std::uint32_t argb,
                       bool silhouette) {
    const ShapedText& line = Shape(utf8, emPx);
    const int alpha = static_cast<int>(argb >> 24);
    for (const ShapedGlyph& shaped : line.glyphs) {
        const int originX = x + static_cast<int>(std::lround(shaped.x));
        // HarfBuzz y offsets point up and image rows point down, so the offset is subtracted.
        const int originY = baseline - static_cast<int>(std::lround(shaped.y));
        if (shaped.glyph == 0) {
            // No font has it: a hollow box, so the viewer sees something is there.
            const HollowBox box = BoxFor(shaped, emPx);
            const int thickness = box.thickness;
            const int width = box.width;
            const int height = box.height;
            const int left = originX + box.left;
            const int top = originY + box.top;
            // The four strokes are the top edge, a bottom edge ending on the baseline (box.top is
            // minus the height), and the left and right sides between them.
            image.BlendRect(left, top, width, thickness, argb);
            image.BlendRect(left, originY - thickness, width, thickness, argb);
            image.BlendRect(left, top + thickness, thickness, height - 2 * thickness, argb);
            image.BlendRect(left + width - thickness, top + thickness, thickness, height - 2 * thickness, argb);
            continue;
        }
        const Glyph& glyph = GetGlyph(shaped.font, shaped.glyph, emPx);
        const int left = originX + glyph.left;
        const int top = originY + glyph.top;
        const Image::Clip& clip = image.GetClip();
        // Glyphs wholly outside the clip, left or right, are skipped. Rows start at the clip's top
        // and stop at its bottom.
        if (left >= clip.x1 || left + glyph.width <= clip.x0) {
            continue;
        }
        for (int row = std::max(0, clip.y0 - top); row < glyph.height; ++row) {
            const int py = top + row;
            if (py >= clip.y1) {
                break;
            }
            for (int col = 0; col < glyph.width; ++col) {
                const std::size_t at = static_cast<std::size_t>(row) * glyph.width + col;
                if (!glyph.color) {
                    if (glyph.pixels[at] != 0) {
                        image.Blend(left + col, py, argb, glyph.pixels[at]);
                    }
                    continue;
                }
                const std::uint8_t* p = &glyph.pixels[at * 4];
                const int a = p[3];
                if (a == 0) {
                    continue;
                }
                // In silhouette mode a colour glyph is painted in argb, using only its alpha as
                // coverage.
                if (silhouette) {
                    image.Blend(left + col, py, argb, a);
                    continue;
                }
                // Premultiplied to straight colour.
                const auto straight = [a](int v) { return static_cast<std::uint32_t>(std::min(255, (v * 255 + a / 2) / a)); };
                const std::uint32_t colour = 0xFF000000u | (straight(p[2]) << 16) | (straight(p[1]) << 8) | straight(p[0]);
                // The glyph's own alpha is scaled by the alpha byte of argb.
                image.Blend(left + col, py, colour, a * alpha / 255);
            }
        }
    }
}

// At 32 px with no fonts and advance 0: thickness is 2, width is max(6, 13) = 13, and height is
// round(25.6 × 0.85) = 22. The box is centred in the advance when that is wider; an advance of 20
// gives width 16 and left 2.
TextPainter::HollowBox TextPainter::BoxFor(const ShapedGlyph& shaped, float emPx) const {
    HollowBox box;
    box.thickness = std::max(1, static_cast<int>(std::lround(emPx / 16.0f)));
    box.width = std::max(box.thickness * 3, static_cast<int>(std::lround(std::max(shaped.advance, emPx * 0.5f) * 0.8f)));
    box.height = std::max(box.thickness * 3, static_cast<int>(std::lround(Ascent(emPx) * 0.85f)));
    box.left = std::max(0, static_cast<int>(std::lround(shaped.advance)) - box.width) / 2;
    box.top = -box.height;
    return box;
}

Image::Clip TextPainter::Ink(const std::string& utf8, int x, int baseline, float emPx, float outlineRadius) {
    const ShapedText& line = Shape(utf8, emPx);
    // The ink box is worked out once per cached line, relative to the pen origin and baseline, and
    // written into fields of the cached line through the const reference.
    if (!line.inkKnown) {
        // Asked for every text of every picture: the glyphs' boxes are put together once a line.
        bool any = false;
        const auto add = [&](int left, int top, int width, int height) {
            if (width <= 0 || height <= 0) {
                return;
            }
            if (!any) {
                line.inkX0 = left;
                line.inkY0 = top;
                line.inkX1 = left + width;
                line.inkY1 = top + height;
                any = true;
                return;
            }
            line.inkX0 = std::min(line.inkX0, left);
            line.inkY0 = std::min(line.inkY0, top);
            line.inkX1 = std::max(line.inkX1, left + width);
            line.inkY1 = std::max(line.inkY1, top + height);
        };
        for (const ShapedGlyph& shaped : line.glyphs) {
            const int originX = static_cast<int>(std::lround(shaped.x));
            const int originY = -static_cast<int>(std::lround(shaped.y));
            if (shaped.glyph == 0) {
                const HollowBox box = BoxFor(shaped, emPx);
                add(originX + box.left, originY + box.top, box.width, box.height);
                continue;
            }
            const Glyph& glyph = GetGlyph(shaped.font, shaped.glyph, emPx);
            add(originX + glyph.left, originY + glyph.top, glyph.width, glyph.height);
        }
        line.inkKnown = true;
    }
    // A line with no ink gives an all-zero clip.
    if (line.inkX1 <= line.inkX0) {
        return {0, 0, 0, 0};
    }
    // The outline is each glyph grown by this much on every side (see GetOutline): the boxes'
    // union grows by as much.
    const int reach = outlineRadius > 0 ? static_cast<int>(std::ceil(outlineRadius + 0.5f)) : 0;
    return {x + line.inkX0 - reach, baseline + line.inkY0 - reach, x + line.inkX1 + reach, baseline + line.inkY1 + reach};
}

const TextPainter::Glyph& TextPainter::GetOutline(std::size_t fontIndex, std::uint32_t glyphId, float emPx, float radius) {
    const auto sizeKey = static_cast<std::uint64_t>(std::lround(emPx * 16.0f)) & 0xFFFFFF;
    const std::uint64_t glyphKey = (static_cast<std::uint64_t>(fontIndex & 0xFFFF) << 48) |
                                   (static_cast<std::uint64_t>(glyphId & 0xFFFFFF) << 24) | sizeKey;
    // The key pairs the glyph key with the radius in sixteenths of a pixel.
    const auto key = std::make_pair(glyphKey, static_cast<int>(std::lround(radius * 16.0f)));
    if (const auto found = outlines_.find(key); found != outlines_.end()) {
        return found->second;
    }
    if (outlines_.size() >= kMaxCachedGlyphs) {
        outlines_.clear();
    }
    const Glyph& source = GetGlyph(fontIndex, glyphId, emPx);
    // Grey-scale dilation by a disc: each pixel takes the strongest coverage within radius, the
    // disc's own edge anti-aliased. A colour glyph (emoji) grows from its alpha.
    const int reach = static_cast<int>(std::ceil(radius + 0.5f));
    // The result is one channel of coverage even when the source is a colour glyph.
    Glyph out;
    out.width = source.width + 2 * reach;
    out.height = source.height + 2 * reach;
    out.left = source.left - reach;
    out.top = source.top - reach;
    out.pixels.assign(static_cast<std::size_t>(out.width) * static_cast<std::size_t>(out.height), 0);
    struct Offset {
        int dx;
        int dy;
        int weight; // 0..256
    };
    std::vector<Offset> disc;
    for (int dy = -reach; dy <= reach; ++dy) {
        for (int dx = -reach; dx <= reach; ++dx) {
            // Weight is radius + 0.5 minus the distance, clamped to [0, 1]. With radius 2, the
            // centre weighs 1 (256), distance 2 weighs 0.5 (128), distance √5 weighs about 0.26
            // (68), and distance 3 is left out.
            const float weight = std::clamp(radius + 0.5f - std::sqrt(static_cast<float>(dx * dx + dy * dy)), 0.0f, 1.0f);
            if (weight > 0) {
                disc.push_back({dx, dy, static_cast<int>(std::lround(weight * 256.0f))});
            }
        }
    }
    const auto coverage = [&](int x, int y) -> int {
        if (x < 0 || y < 0 || x >= source.width || y >= source.height) {
            return 0;
        }
        const std::size_t at = static_cast<std::size_t>(y) * static_cast<std::size_t>(source.width) + static_cast<std::size_t>(x);
        return source.color ? source.pixels[at * 4 + 3] : source.pixels[at];
    };
    // Each inked pixel stamps its disc (the strongest stamp wins). A full pixel whose four
    // neighbours are full too needs none: for every point of its disc but its centre, one of
    // them is nearer, so stamps at least as much.
    const int centre = disc.empty() ? 0 : static_cast<int>(std::lround(std::clamp(radius + 0.5f, 0.0f, 1.0f) * 256.0f));
    for (int y = 0; y < source.height; ++y) {
        for (int x = 0; x < source.width; ++x) {
            const int c = coverage(x, y);
            if (c == 0) {
                continue;
            }
            std::uint8_t* const at = out.pixels.data() + static_cast<std::size_t>(y + reach) * static_cast<std::size_t>(out.width) +
                                     static_cast<std::size_t>(x + reach);
            const auto stamp = [](std::uint8_t* pixel, int value) {
                if (value > *pixel) {
                    *pixel = static_cast<std::uint8_t>(value);
                }
            };
            if (c == 255 && coverage(x - 1, y) == 255 && coverage(x + 1, y) == 255 && coverage(x, y - 1) == 255 &&
                coverage(x, y + 1) == 255) {
                stamp(at, c * centre / 256);
                continue;
            }
            for (const Offset& o : disc) {
                // out is larger than source by reach on every side, so each offset in the disc
                // lands inside it.
                stamp(at + static_cast<std::ptrdiff_t>(o.dy) * out.width + o.dx, c * o.weight / 256);
            }
        }
    }
    return outlines_.emplace(key, std::move(out)).first->second;
}

void TextPainter::DrawOutline(Image& image, const std::string& utf8, int x, int baseline, float emPx, float radius,
                              std::uint32_t argb) {
    // Written as !(radius > 0) so that a NaN radius is also rejected. Glyphs with id 0 (hollow
    // boxes) get no outline.
    if (!(radius > 0)) {
        return;
    }
    const ShapedText& line = Shape(utf8, emPx);
    for (const ShapedGlyph& shaped : line.glyphs) {
        if (shaped.glyph == 0) {
            continue;
        }
        const Glyph& glyph = GetOutline(shaped.font, shaped.glyph, emPx, radius);
        const int left = x + static_cast<int>(std::lround(shaped.x)) + glyph.left;
        const int top = baseline - static_cast<int>(std::lround(shaped.y)) + glyph.top;
        const Image::Clip& clip = image.GetClip();
        // Glyphs wholly outside the clip on either axis are skipped. The others are blended pixel
        // by pixel.
        if (left >= clip.x1 || left + glyph.width <= clip.x0 || top >= clip.y1 || top + glyph.height <= clip.y0) {
            continue;
        }
        for (int row = 0; row < glyph.height; ++row) {
            for (int col = 0; col < glyph.width; ++col) {
                const std::uint8_t c = glyph.pixels[static_cast<std::size_t>(row) * static_cast<std::size_t>(glyph.width) +
                                                    static_cast<std::size_t>(col)];
                if (c != 0) {
                    image.Blend(left + col, top + row, argb, c);
                }
            }
        }
    }
}

// A single line is returned without a mark. With several lines, each line whose own detected
// direction differs from the paragraph's gets the paragraph's direction byte in front.
std::vector<std::string> TextPainter::Wrap(const std::string& utf8, float emPx, int maxWidth, std::size_t maxLines) {
    std::vector<std::string> lines = WrapInOrder(utf8, emPx, maxWidth, maxLines);
    // Every line takes the direction of the whole paragraph: an Arabic question's second line
    // that starts with a Latin word still reads from the right.
    const bool rightToLeft = Shape(utf8, emPx).rightToLeft;
    if (lines.size() > 1) {
        for (std::string& line : lines) {
            if (!line.empty() && Shape(line, emPx).rightToLeft != rightToLeft) {
                line.insert(line.begin(), rightToLeft ? kParagraphRtl : kParagraphLtr);
            }
        }
    }
    return lines;
}

// Works on Shape's cleaned text, with controls dropped and tabs turned into spaces. The last line
// takes whatever is left, even if it is too wide. A maxLines of 0 or 1 gives one line.
std::vector<std::string> TextPainter::WrapInOrder(const std::string& utf8, float emPx, int maxWidth,
                                                  std::size_t maxLines) {
    std::vector<std::string> lines;
    std::string rest = Shape(utf8, emPx).text;
    const auto trimmed = [](std::string text) {
        while (!text.empty() && text.front() == ' ') {
            text.erase(0, 1);
        }
        while (!text.empty() && text.back() == ' ') {
            text.pop_back();
        }
        return text;
    };
    const auto isIdeograph = [](const std::string& text, std::size_t at) {
        // Han, kana, CJK punctuation and full-width forms (three-byte UTF-8 from U+2E80 to U+FFEF) may break anywhere.
        const auto lead = static_cast<unsigned char>(text[at]);
        if (lead < 0xE2 || lead > 0xEF || at + 1 >= text.size()) {
            return false;
        }
        // Uses only the lead byte and the second byte, so the test sees the code point rounded
        // down to a multiple of 64. For 中 (E4 B8 AD), this gives 0x4000 | 0xE00 = 0x4E00, which is
        // in range.
        const unsigned code = ((lead & 0x0Fu) << 12) | ((static_cast<unsigned char>(text[at + 1]) & 0x3Fu) << 6);
        return (code >= 0x2E80 && code < 0xA000) || (code >= 0xF900 && code < 0xFFF0);
    };
    while (lines.size() + 1 < maxLines && Measure(rest, emPx) > maxWidth) {
        const std::vector<std::size_t> starts = Shape(rest, emPx).clusterStarts;
        // Places a line may end: after a space, or between two characters of which one is an ideograph.
        std::vector<std::size_t> breaks;
        for (std::size_t i = 1; i < starts.size(); ++i) {
            const std::size_t at = starts[i];
            // A cluster start is a break if a space comes before it. It is also a break if it is
            // not itself a space and either it or the cluster before it begins with an ideograph.
            if (rest[at - 1] == ' ' || (rest[at] != ' ' && (isIdeograph(rest, at) || isIdeograph(rest, starts[i - 1])))) {
                breaks.push_back(at);
            }
        }
        const auto fits = [&](std::size_t at) { return Measure(trimmed(rest.substr(0, at)), emPx) <= maxWidth; };
        std::size_t chosen = 0;
        // The scan is greedy: it keeps the last break whose trimmed prefix fits and stops at the
        // first one that does not, assuming width grows with length.
        for (const std::size_t at : breaks) {
            if (!fits(at)) {
                break;
            }
            chosen = at;
        }
        if (chosen == 0) {
            // A word longer than the line: break it between characters.
            for (std::size_t i = 1; i < starts.size() && fits(starts[i]); ++i) {
                chosen = starts[i];
            }
        }
        // If not even one character fits, a single cluster is forced onto the line so that the
        // loop always shortens rest.
        if (chosen == 0) {
            chosen = starts.size() > 1 ? starts[1] : rest.size();
        }
        lines.push_back(trimmed(rest.substr(0, chosen)));
        // Both parts are trimmed, so spaces at the break vanish. An empty remainder ends wrapping
        // before the final push.
        rest = trimmed(rest.substr(chosen));
        if (rest.empty()) {
            return lines;
        }
    }
    lines.push_back(trimmed(rest));
    return lines;
}

} // namespace pollcompanion
