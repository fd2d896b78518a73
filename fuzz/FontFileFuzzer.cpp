// A poll file can name any file as its font, and labels hold any text viewers and streamers
// type. Whatever the bytes, loading them as a font with FreeType and HarfBuzz and laying out and
// drawing hostile text with them must stay inside the file and the picture, or be refused with a
// reason. The input is the font; its last bytes are also used as text.
#include "render/FontSet.h"
#include "render/Image.h"
#include "render/TextPainter.h"

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include <unistd.h>

namespace {

// Fonts are loaded from files, as the companion does: one scratch file per fuzzing process,
// removed when the process ends.
struct ScratchFont {
    std::filesystem::path path =
        std::filesystem::temp_directory_path() / ("ombrel-fuzz-font-" + std::to_string(getpid()) + ".ttf");
    ~ScratchFont() {
        std::error_code ignored;
        std::filesystem::remove(path, ignored);
    }
};

const std::filesystem::path& ScratchFile() {
    static const ScratchFont scratch;
    return scratch.path;
}

// A mark with no letter, then a letter carrying a hundred marks.
std::string MarkRun() {
    std::string text = "\xcc\x81" "a";
    for (int i = 0; i < 100; ++i) {
        text += "\xcc\x81";
    }
    return text;
}

// Texts that have troubled text stacks: mixed directions with overrides and isolates, marks
// with no base, long mark runs, joiners, emoji sequences, flags cut in half, scripts the font
// may not have.
const std::vector<std::string>& HostileTexts() {
    static const std::vector<std::string> texts = {
        "Poll 42% (AV) \xc3\xa9 fi",
        "\xd8\xb3\xd9\x84\xd8\xa7\xd9\x85 12 abc \xd7\xa9\xd7\x90\xd7\x9c\xd7\x94 (3)",
        "\xe2\x80\xae" "abc\xe2\x81\xa6" "def\xe2\x80\xac\xe2\x81\xa9" "ghi\xe2\x80\xab",
        MarkRun(),
        "\xe0\xa4\x95\xe0\xa5\x8d\xe0\xa4\xb7\xe0\xa4\xbf \xe0\xb8\x97\xe0\xb8\xb5\xe0\xb9\x88 \xe4\xb8\xad\xed\x95\x9c",
        "\xf0\x9f\x91\xa8\xe2\x80\x8d\xf0\x9f\x91\xa9\xe2\x80\x8d\xf0\x9f\x91\xa7 \xf0\x9f\x87\xab \xf0\x9f\x91\x8d\xf0\x9f\x8f\xbf \xe2\x9d\xa4\xef\xb8\x8f",
        "\xe2\x80\x8d\xe2\x80\x8d\xef\xb8\x8f\xf3\xa0\x80\xa0 \xf4\x8f\xbf\xbd \xed\xa0\x80",
    };
    return texts;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::filesystem::path& file = ScratchFile();
    {
        std::ofstream out(file, std::ios::binary | std::ios::trunc);
        out.write(reinterpret_cast<const char*>(data), static_cast<std::streamsize>(size));
        if (!out)
            return 0;
    }
    pollcompanion::FontSet fonts;
    std::string error;
    if (!fonts.Add(file, error)) {
        if (error.empty())
            std::abort(); // a refusal always says why
        return 0;
    }
    std::vector<std::string> texts = HostileTexts();
    const std::size_t tail = size < 64 ? size : 64;
    texts.emplace_back(reinterpret_cast<const char*>(data + size - tail), tail);
    pollcompanion::Image image;
    image.Resize(96, 32);
    pollcompanion::TextPainter painter(fonts);
    for (const auto& text : texts) {
        painter.Measure(text, 14.0f);
        painter.Draw(image, text, 2, 24, 14.0f, 0xFFFFFFFF);
        painter.Draw(image, painter.Fit(text, 40.0f, 90), -5, 30, 40.0f, 0xFF000000, true);
    }
    return 0;
}
