// The framebuffer as a PNG file, encoded by stb_image_write and written like every other file of HostApi.
#include "hostkit/FileIo.h"
#include "hostkit/HostKit.h"

#if defined(__GNUC__)
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wmissing-field-initializers"
#pragma GCC diagnostic ignored "-Wunused-parameter"
#pragma GCC diagnostic ignored "-Wunused-function"
#pragma GCC diagnostic ignored "-Wsign-compare"
#pragma GCC diagnostic ignored "-Wimplicit-fallthrough"
#endif
#define STB_IMAGE_WRITE_IMPLEMENTATION
#define STB_IMAGE_WRITE_STATIC
#define STBI_WRITE_NO_STDIO
#include "stb/stb_image_write.h"
#if defined(__GNUC__)
#pragma GCC diagnostic pop
#endif

#include <string>

namespace hostkit {
namespace {

// Callback for stb_image_write: each chunk of encoded bytes is appended to the std::string passed
// as context, so the whole PNG is built in memory. Chunks with a size that is not positive are
// ignored.
void Append(void* context, void* data, int size) {
    if (size > 0) {
        static_cast<std::string*>(context)->append(static_cast<const char*>(data), static_cast<std::size_t>(size));
    }
}

} // namespace

bool CpuGraphicsSystem::WritePng(const std::string& path, std::string& error) const {
    // An empty framebuffer is refused before anything is handed to the encoder.
    if (Width() <= 0 || Height() <= 0) {
        error = path + ": the framebuffer is empty";
        return false;
    }
    std::string png;
    // Four bytes a pixel and a stride of Width() * 4, so Pixels() must hold tightly packed RGBA
    // rows. A zero return or an empty result counts as failure.
    if (!stbi_write_png_to_func(Append, &png, Width(), Height(), 4, Pixels(), Width() * 4) || png.empty()) {
        error = path + ": the PNG could not be encoded";
        return false;
    }
    std::string reason;
    // The encoded bytes go to WriteFileAtomically, and its reason is reported after the path.
    if (!WriteFileAtomically(path, png, reason)) {
        error = path + ": " + reason;
        return false;
    }
    return true;
}

} // namespace hostkit
