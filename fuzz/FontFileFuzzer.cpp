// A poll file can name any file as its font, and the rasteriser trusts every offset in a font:
// whatever the bytes, loading them and drawing text with them must stay inside the file or be
// refused with a reason.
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
    // Latin, digits, punctuation, a CJK character and one no font maps: what poll labels hold.
    const std::vector<char32_t> text = {U'P', U'o', U'l', U'l', U' ', U'4', U'2', U'%', U'A', U'V', U'\u00e9',
                                        U'\u5e7f', U'\U0001F600', U'g', U'j'};
    pollcompanion::Image image;
    image.Resize(96, 32);
    pollcompanion::TextPainter painter(fonts);
    painter.Measure(text, 14.0f);
    painter.Draw(image, text, 2, 24, 14.0f, 0xFFFFFFFF);
    painter.Draw(image, painter.Fit(text, 40.0f, 90), 2, 30, 40.0f, 0xFF000000);
    return 0;
}
