#pragma once
// A picture as PNG bytes (RGBA), for the control page's view of the overlay.
#include "render/Image.h"

#include <string>

namespace pollcompanion {

// Empty when the picture is empty or cannot be encoded.
std::string EncodePng(const Image& image);

} // namespace pollcompanion
