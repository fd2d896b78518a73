#pragma once
// A poll's style made concrete: the preset's colours and sizes with the poll file's own choices
// over them.
#include "poll/Poll.h"

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace pollcompanion {

struct Look {
    StyleLayout layout = StyleLayout::Rows;
    TitleAlign titleAlign = TitleAlign::Center;
    StyleShow show;
    std::uint32_t text = 0xFFFFFFFFu;
    std::uint32_t panel = 0;  // alpha 0: no panel
    std::uint32_t track = 0;
    std::uint32_t accent = 0;
    std::uint32_t outlineColour = 0; // around the text when it has an outline
    std::uint32_t shadowColour = 0;  // 0: no shadow
    std::vector<std::uint32_t> options;
    std::optional<double> textSize;  // pixels of an option's text; unset: as the picture allows
    // Sizes in pixels when the style sets them, else in units of the layout's scale.
    std::optional<double> cornerRadius;
    double cornerUnits = 0.45;
    std::optional<double> padding;
    double paddingUnits = 0.7;
    std::optional<double> outline;   // pixels
    double outlineEms = 0;           // else this share of the text's size

    std::uint32_t OptionColour(std::size_t option) const { return options[option % options.size()]; }
};

Look ResolveLook(const Style& style);

// The look of a preset with nothing of its own set.
Look PresetLook(StylePreset preset);

// "#RRGGBB", or "#RRGGBBAA" when not opaque.
std::string ColourText(std::uint32_t argb);

// WCAG's relative luminance of an opaque colour, and the contrast ratio of two (1 to 21).
double Luminance(std::uint32_t argb);
double ContrastRatio(std::uint32_t a, std::uint32_t b);

} // namespace pollcompanion
