#include "render/PngEncoder.h"

#include <vector>

// Static: the host library in the same test programs has stb_image_write of its own.
#define STB_IMAGE_WRITE_STATIC
#define STB_IMAGE_WRITE_IMPLEMENTATION
#include "stb/stb_image_write.h"

namespace pollcompanion {

std::string EncodePng(const Image& image) {
    if (image.Width() <= 0 || image.Height() <= 0) {
        return {};
    }
    // The picture holds B, G, R, A; PNG wants R, G, B, A.
    std::vector<unsigned char> rgba(image.Pixels());
    for (std::size_t i = 0; i + 3 < rgba.size(); i += 4) {
        std::swap(rgba[i], rgba[i + 2]);
    }
    std::string png;
    const auto append = [](void* context, void* data, int size) {
        static_cast<std::string*>(context)->append(static_cast<const char*>(data), static_cast<std::size_t>(size));
    };
    if (!stbi_write_png_to_func(append, &png, image.Width(), image.Height(), 4, rgba.data(), image.Width() * 4)) {
        return {};
    }
    return png;
}

} // namespace pollcompanion
