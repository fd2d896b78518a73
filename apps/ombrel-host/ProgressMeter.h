#pragma once
// A one-line progress meter on a terminal: redrawn in place, wiped before other output.
#include <cstdio>
#include <string>

namespace ombrelhost {

class ProgressMeter {
public:
    // Draws nothing unless enabled (the stream should be a terminal).
    ProgressMeter(std::FILE* out, bool enabled);
    ~ProgressMeter();

    bool Enabled() const { return enabled; }
    // Replaces the line shown.
    void Show(const std::string& line);
    // Wipes the line, so other output starts at the line's beginning.
    void Clear();

private:
    std::FILE* out;
    bool enabled;
    std::size_t shownLength = 0;
};

// "frame 12/300  1 source  2 textures"
std::string ProgressText(int frame, int frames, std::size_t sources, std::size_t textures);

} // namespace ombrelhost
