#include "render/PngEncoder.h"

#include <png.h>

namespace pollcompanion {

namespace {

void Append(png_structp png, png_bytep data, png_size_t size) {
    static_cast<std::string*>(png_get_io_ptr(png))->append(reinterpret_cast<const char*>(data), size);
}

// libpng reports a failure by jumping back here; nothing between needs unwinding.
bool Encode(const Image& image, std::string& out) {
    png_structp png = png_create_write_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
    if (png == nullptr) {
        return false;
    }
    png_infop info = png_create_info_struct(png);
    if (info == nullptr || setjmp(png_jmpbuf(png))) {
        png_destroy_write_struct(&png, &info);
        return false;
    }
    png_set_write_fn(png, &out, &Append, nullptr);
    // A preview is asked for while the streamer edits: a fast deflate over "up"-filtered rows is
    // about ten times quicker than a thorough one, and a panel of flat colour still packs well.
    png_set_compression_level(png, 3);
    png_set_filter(png, PNG_FILTER_TYPE_BASE, PNG_FILTER_UP);
    png_set_IHDR(png, info, static_cast<png_uint_32>(image.Width()), static_cast<png_uint_32>(image.Height()), 8,
                 PNG_COLOR_TYPE_RGBA, PNG_INTERLACE_NONE, PNG_COMPRESSION_TYPE_DEFAULT, PNG_FILTER_TYPE_DEFAULT);
    png_write_info(png, info);
    png_set_bgr(png); // the picture holds B, G, R, A
    const std::uint8_t* pixels = image.Pixels().data();
    const std::size_t stride = static_cast<std::size_t>(image.Width()) * 4;
    for (int y = 0; y < image.Height(); ++y) {
        png_write_row(png, const_cast<png_bytep>(pixels + stride * static_cast<std::size_t>(y)));
    }
    png_write_end(png, nullptr);
    png_destroy_write_struct(&png, &info);
    return true;
}

} // namespace

std::string EncodePng(const Image& image) {
    if (image.Width() <= 0 || image.Height() <= 0) {
        return {};
    }
    std::string png;
    if (!Encode(image, png)) {
        return {};
    }
    return png;
}

} // namespace pollcompanion
