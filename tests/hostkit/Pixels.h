#pragma once
// Textures for renderer tests, given as 0xAARRGGBB colours, row after row.
#include "hostkit/HostKit.h"

#include <cstdint>
#include <memory>
#include <vector>

// The bytes of format code 4 (B, G, R, A) for the colours.
inline std::vector<std::uint8_t> Bgra(const std::vector<std::uint32_t>& argb) {
    std::vector<std::uint8_t> bytes;
    for (const std::uint32_t c : argb) {
        bytes.push_back(static_cast<std::uint8_t>(c));
        bytes.push_back(static_cast<std::uint8_t>(c >> 8));
        bytes.push_back(static_cast<std::uint8_t>(c >> 16));
        bytes.push_back(static_cast<std::uint8_t>(c >> 24));
    }
    return bytes;
}

inline std::unique_ptr<Texture> MakeTexture(GraphicsSystem& gs, unsigned int width, unsigned int height,
                                            const std::vector<std::uint32_t>& argb) {
    const auto bytes = Bgra(argb);
    return std::unique_ptr<Texture>(gs.CreateTexture(width, height, GS_BGRA, bytes.data(), false, false));
}

constexpr std::uint32_t kRed = 0xFFFF0000, kGreen = 0xFF00FF00, kBlue = 0xFF0000FF, kWhite = 0xFFFFFFFF,
                        kBlack = 0xFF000000;
