/*
 * Turns a poll's Style into a concrete Look. PresetLook fills in the text, panel, track and accent
 * colours, the bar palette, and the text outline and shadow settings for a preset. ResolveLook
 * starts from that and lays the style's own layout, alignment, visibility, colours and sizes over
 * it. Luminance gives the WCAG relative luminance from a colour's sRGB channels, ignoring alpha.
 * ResolveLook uses it to pick an outline that contrasts with the text, and ContrastRatio compares
 * two colours with it. ColourText writes a colour as hex text.
 */
#include "render/Look.h"

#include <algorithm>
#include <cmath>
#include <cstdio>

namespace pollcompanion {

namespace {

// Bar colours that tell apart on dark and on light panels (and for most colour-blind viewers).
const std::vector<std::uint32_t> kBrightBars = {0xFF4E9BF5u, 0xFFF5A524u, 0xFFEF5B6Bu, 0xFF3CCFB4u, 0xFF7BD23Cu,
                                                0xFFB48CF2u, 0xFFF57EB6u, 0xFFF2D13Bu, 0xFF5FD0F0u, 0xFFC9A27Eu};
const std::vector<std::uint32_t> kDeepBars = {0xFF2F6DB5u, 0xFFD9730Du, 0xFFD43F4Fu, 0xFF16948Au, 0xFF4C9A1Fu,
                                              0xFF7C55C7u, 0xFFC4457Fu, 0xFFB38B00u, 0xFF1E8FB8u, 0xFF8C6446u};

} // namespace

// Fields a case leaves alone keep Look's defaults, and a preset value outside these cases returns
// the default Look with an empty palette.
Look PresetLook(StylePreset preset) {
    Look look;
    switch (preset) {
    case StylePreset::Dark:
        // A dark card, nearly opaque: white text stays readable over snow, sky or a busy fight.
        look.text = 0xFFFFFFFFu;
        look.panel = 0xE6121620u;
        look.track = 0x33FFFFFFu;
        look.accent = 0xFFFFC83Du;
        look.options = kBrightBars;
        break;
    case StylePreset::Light:
        look.text = 0xFF161A22u;
        look.panel = 0xF2FBFBFDu;
        look.track = 0x1F000000u;
        look.accent = 0xFFE08A00u;
        look.options = kDeepBars;
        break;
    case StylePreset::Glass:
        // See-through: the game shows behind, the text keeps a thin dark edge and a shadow.
        look.text = 0xFFFFFFFFu;
        look.panel = 0x80000000u;
        look.track = 0x40FFFFFFu;
        look.accent = 0xFFFFC83Du;
        look.options = kBrightBars;
        look.outlineEms = 1.0 / 16.0;
        look.outlineColour = 0xCC000000u;
        look.shadowColour = 0x99000000u;
        break;
    case StylePreset::Minimal:
        // No panel: outlined text, and bars on dark tracks, straight on the game.
        look.text = 0xFFFFFFFFu;
        look.panel = 0;
        look.track = 0x73000000u;
        look.accent = 0xFFFFC83Du;
        look.options = kBrightBars;
        look.outlineEms = 1.0 / 9.0;
        look.outlineColour = 0xF0000000u;
        look.shadowColour = 0x80000000u;
        // A zero paddingUnits means a panel colour set later by the style still gets no padding in
        // units.
        look.paddingUnits = 0;
        break;
    }
    return look;
}

// The preset comes first and every style field overrides it. Text is resolved before the outline
// so that the outline's colour can follow the final text colour.
Look ResolveLook(const Style& style) {
    Look look = PresetLook(style.preset);
    look.layout = style.layout;
    look.titleAlign = style.titleAlign;
    look.show = style.show;
    if (style.colors.text) {
        look.text = *style.colors.text;
        // An outline of the other brightness: dark text gets a light edge.
        if (look.outlineColour != 0) {
            // Only the RGB is swapped and the preset's outline alpha is kept: Glass's 0xCC black
            // outline with dark text set becomes 0xCC white.
            look.outlineColour = (Luminance(look.text | 0xFF000000u) > 0.4 ? 0x000000u : 0xFFFFFFu) | (look.outlineColour & 0xFF000000u);
        }
    }
    look.panel = style.colors.panel.value_or(look.panel);
    look.track = style.colors.track.value_or(look.track);
    look.accent = style.colors.accent.value_or(look.accent);
    // An empty option list in the style keeps the preset's palette.
    if (!style.colors.options.empty()) {
        look.options = style.colors.options;
    }
    look.textSize = style.textSize;
    look.cornerRadius = style.cornerRadius;
    look.padding = style.padding;
    // Presets without an outline colour (Dark, Light) get a 0xE6-alpha edge of the opposite
    // brightness only when the style asks for an outline.
    if (style.textOutline) {
        look.outline = *style.textOutline;
        if (look.outlineColour == 0) {
            look.outlineColour = Luminance(look.text | 0xFF000000u) > 0.4 ? 0xE6000000u : 0xE6FFFFFFu;
        }
    }
    if (style.textShadow) {
        // Three cases: true keeps the preset's shadow or falls back to 0x99000000, false removes
        // it, and unset leaves the preset alone.
        look.shadowColour = *style.textShadow ? (look.shadowColour != 0 ? look.shadowColour : 0x99000000u) : 0;
    }
    return look;
}

std::string ColourText(std::uint32_t argb) {
    char text[16];
    // Alpha goes last, so 0x80000000 prints as "#00000080" and 0xFFFFFFFF as "#FFFFFF".
    if ((argb >> 24) == 0xFF) {
        std::snprintf(text, sizeof text, "#%06X", static_cast<unsigned>(argb & 0xFFFFFFu));
    } else {
        std::snprintf(text, sizeof text, "#%06X%02X", static_cast<unsigned>(argb & 0xFFFFFFu), static_cast<unsigned>(argb >> 24));
    }
    return text;
}

double Luminance(std::uint32_t argb) {
    // sRGB decoding: values at or below 0.04045 are linear, and above that a 2.4 power curve
    // applies.
    const auto channel = [](std::uint32_t v) {
        const double c = v / 255.0;
        return c <= 0.04045 ? c / 12.92 : std::pow((c + 0.055) / 1.055, 2.4);
    };
    return 0.2126 * channel((argb >> 16) & 0xFF) + 0.7152 * channel((argb >> 8) & 0xFF) + 0.0722 * channel(argb & 0xFF);
}

double ContrastRatio(std::uint32_t a, std::uint32_t b) {
    const double la = Luminance(a);
    const double lb = Luminance(b);
    // 0.05 is added to both so black cannot divide by zero: white over black gives 1.05 / 0.05 =
    // 21.
    return (std::max(la, lb) + 0.05) / (std::min(la, lb) + 0.05);
}

} // namespace pollcompanion
