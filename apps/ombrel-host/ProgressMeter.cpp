/*
 * Draws one status line on a stream with carriage returns, and remembers the shown line's length
 * so a shorter line or a wipe can blank what is left with spaces. A disabled meter writes nothing.
 */
#include "apps/ombrel-host/ProgressMeter.h"

namespace ombrelhost {

ProgressMeter::ProgressMeter(std::FILE* outIn, bool enabledIn) : out(outIn), enabled(enabledIn) {}

ProgressMeter::~ProgressMeter() {
    Clear();
}

void ProgressMeter::Show(const std::string& line) {
    if (!enabled) {
        return;
    }
    std::string text = "\r" + line;
    // Blanks over what is left of a longer previous line; no terminal escape codes needed.
    if (line.size() < shownLength) {
        // With "frame 10/300" (12 characters) shown, an 11-character line is printed, one blank
        // covers the old last character, and the line is printed again so the cursor ends right
        // after it.
        text.append(shownLength - line.size(), ' ');
        text += "\r" + line;
    }
    std::fputs(text.c_str(), out);
    std::fflush(out);
    shownLength = line.size();
}

void ProgressMeter::Clear() {
    if (!enabled || shownLength == 0) {
        return;
    }
    std::fputs(("\r" + std::string(shownLength, ' ') + "\r").c_str(), out);
    std::fflush(out);
    shownLength = 0;
}

std::string ProgressText(int frame, int frames, std::size_t sources, std::size_t textures) {
    return "frame " + std::to_string(frame) + "/" + std::to_string(frames) + "  " + std::to_string(sources) +
           (sources == 1 ? " source  " : " sources  ") + std::to_string(textures) +
           (textures == 1 ? " texture" : " textures");
}

} // namespace ombrelhost
