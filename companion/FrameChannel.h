#pragma once
// The contract between the plugin and its companion, written once and used by both sides, the
// tests and the benchmarks: the block's name and layout, the header text, the command line that
// starts a companion. Standard library only; nothing here allocates or throws.
#include <cstddef>
#include <cstdint>

namespace framechannel {

// The block of a scene is named kBlockPrefix + the scene's GUID text.
inline constexpr wchar_t kBlockPrefix[] = L"PCV";
inline constexpr std::size_t kBlockPrefixUnits = 3;
// 8 MiB: the header at offset 0, the pixels right after it.
inline constexpr std::uint32_t kBlockSize = 0x800000;
inline constexpr std::uint32_t kHeaderOffset = 0;
inline constexpr std::uint32_t kHeaderSize = 1024;
inline constexpr std::uint32_t kPixelOffset = kHeaderOffset + kHeaderSize;
inline constexpr std::uint32_t kPixelAreaSize = kBlockSize - kPixelOffset;
// The companion's command line: kCommandLineMode, the host's process id, the scene text.
inline constexpr char kCommandLineMode[] = "4";
// Windows: the event a plugin sets to ask the companion of a scene to stop, named this prefix +
// the scene text (a started program gets no signal there; on Linux the request is SIGTERM).
inline constexpr wchar_t kStopEventPrefix[] = L"OmbrelStop";

// Units of "PCV" + a scene text of sceneTextUnits units and its NUL.
std::size_t BlockNameUnits(std::size_t sceneTextUnits);
// Writes the block name and its NUL into out, which holds BlockNameUnits(sceneTextUnits) units.
void WriteBlockName(const wchar_t* sceneText, std::size_t sceneTextUnits, wchar_t* out);

// "4 <pid> <scene text>" into out, as snprintf: the length it needs, without the NUL.
int FormatCommandLine(std::uint32_t processId, const char* sceneText, char* out, std::size_t capacity);

// The header text "sequence|0|width|height|0|0" into out, as snprintf.
int FormatHeader(std::int32_t sequence, std::int32_t width, std::int32_t height, char* out, std::size_t capacity);

// What one header says, once parsed.
struct FrameHeader {
    bool taken = false;        // at least 6 fields
    bool lengthOk = false;     // passed the ANSI length test (6 units or more, NUL included)
    std::int32_t sequence = 0; // field 1
    std::int32_t width = 0;    // field 3
    std::int32_t height = 0;   // field 4
};

// Parses a 1024-byte header snapshot. Never reads past those bytes; numbers saturate at the
// 32-bit range.
FrameHeader ParseFrameHeader(const char (&header)[kHeaderSize]);

// A picture to publish: width x height pixels, 4 bytes each (B, G, R, A), top row first, rows
// stride bytes apart.
struct PixelView {
    const unsigned char* pixels = nullptr;
    int width = 0;
    int height = 0;
    std::size_t stride = 0;
};

// The writer's side: the pixels bottom row first at kPixelOffset of the mapped block, then the
// whole header area with the header text. False, writing nothing, when the frame is empty or
// does not fit the pixel area.
bool WriteFrame(void* block, const PixelView& frame, std::int32_t sequence);

// A part of a frame: columns [x0, x1) of rows [y0, y1), top row first.
struct FrameArea {
    int x0 = 0;
    int y0 = 0;
    int x1 = 0;
    int y1 = 0;
};

// The same, copying only the pixels of the areas (clipped to the frame): the block must already
// hold the rest of this frame, as the writer's last frame of the same size does.
bool WriteFrameAreas(void* block, const PixelView& frame, std::int32_t sequence, const FrameArea* areas,
                     std::size_t count);

} // namespace framechannel
