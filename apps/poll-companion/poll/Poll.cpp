/*
 * Compares whole polls and names the style enums for the poll file and the API. Style and chat use
 * their own operator==, while the simulation is compared field by field.
 */
#include "poll/Poll.h"

namespace pollcompanion {

// Sizes are checked first so the loop may index both option lists. Options compare in order, so
// the same options reordered make the polls differ.
bool Poll::operator==(const Poll& other) const {
    if (title != other.title || width != other.width || height != other.height ||
        background != other.background || fonts != other.fonts || style != other.style ||
        simulate.votesPerSecond != other.simulate.votesPerSecond || simulate.seed != other.simulate.seed ||
        simulate.viewers != other.simulate.viewers || simulate.changeShare != other.simulate.changeShare ||
        durationSeconds != other.durationSeconds || allowChange != other.allowChange ||
        graceSeconds != other.graceSeconds || autoOpen != other.autoOpen || controlPort != other.controlPort ||
           controlAllowOrigins != other.controlAllowOrigins || chat != other.chat ||
        options.size() != other.options.size()) {
        return false;
    }
    for (std::size_t i = 0; i < options.size(); ++i) {
        if (options[i].label != other.options[i].label || options[i].votes != other.options[i].votes) {
            return false;
        }
    }
    return true;
}

// Dark breaks out to the return after the switch, so any value not listed also reads as "dark".
// Having no default case lets compilers warn about an unhandled new enumerator.
const char* PresetName(StylePreset preset) {
    switch (preset) {
    case StylePreset::Light:
        return "light";
    case StylePreset::Glass:
        return "glass";
    case StylePreset::Minimal:
        return "minimal";
    case StylePreset::Dark:
        break;
    }
    return "dark";
}

// Rows, like any value not listed, falls through to "rows".
const char* LayoutName(StyleLayout layout) {
    switch (layout) {
    case StyleLayout::Columns:
        return "columns";
    case StyleLayout::Compact:
        return "compact";
    case StyleLayout::Rows:
        break;
    }
    return "rows";
}

// Center, like any value not listed, falls through to "center".
const char* AlignName(TitleAlign align) {
    switch (align) {
    case TitleAlign::Left:
        return "left";
    case TitleAlign::Right:
        return "right";
    case TitleAlign::Center:
        break;
    }
    return "center";
}

} // namespace pollcompanion
