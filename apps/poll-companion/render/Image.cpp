#include "render/Image.h"

#include <algorithm>

namespace pollcompanion {

namespace {

// Source-over with straight alpha, on one B,G,R,A pixel.
void BlendInto(std::uint8_t* pixel, std::uint32_t argb, int coverage) {
    const int sa = static_cast<int>((argb >> 24) & 0xFF) * coverage; // 0..255*255
    if (sa == 0) {
        return;
    }
    const int sr = (argb >> 16) & 0xFF;
    const int sg = (argb >> 8) & 0xFF;
    const int sb = argb & 0xFF;
    if (sa == 255 * 255) {
        pixel[0] = static_cast<std::uint8_t>(sb);
        pixel[1] = static_cast<std::uint8_t>(sg);
        pixel[2] = static_cast<std::uint8_t>(sr);
        pixel[3] = 255;
        return;
    }
    const int da = pixel[3] * (255 * 255 - sa) / (255 * 255);     // destination's share, 0..255
    const int outScaled = sa + da * 255;                           // alpha in 0..255*255
    if (outScaled == 0) {
        return;
    }
    const auto mix = [&](int s, int d) {
        return static_cast<std::uint8_t>((s * sa + d * da * 255 + outScaled / 2) / outScaled);
    };
    pixel[0] = mix(sb, pixel[0]);
    pixel[1] = mix(sg, pixel[1]);
    pixel[2] = mix(sr, pixel[2]);
    pixel[3] = static_cast<std::uint8_t>((outScaled + 127) / 255);
}

} // namespace

void Image::Resize(int width, int height) {
    width_ = std::max(0, width);
    height_ = std::max(0, height);
    pixels_.assign(static_cast<std::size_t>(width_) * static_cast<std::size_t>(height_) * 4, 0);
}

void Image::Fill(std::uint32_t argb) {
    const std::uint8_t bgra[4] = {static_cast<std::uint8_t>(argb), static_cast<std::uint8_t>(argb >> 8),
                                  static_cast<std::uint8_t>(argb >> 16), static_cast<std::uint8_t>(argb >> 24)};
    for (std::size_t i = 0; i < pixels_.size(); i += 4) {
        std::copy(bgra, bgra + 4, pixels_.begin() + static_cast<std::ptrdiff_t>(i));
    }
}

std::uint32_t Image::Pixel(int x, int y) const {
    if (x < 0 || y < 0 || x >= width_ || y >= height_) {
        return 0;
    }
    const std::uint8_t* p = Row(y) + static_cast<std::size_t>(x) * 4;
    return (static_cast<std::uint32_t>(p[3]) << 24) | (static_cast<std::uint32_t>(p[2]) << 16) |
           (static_cast<std::uint32_t>(p[1]) << 8) | p[0];
}

void Image::Blend(int x, int y, std::uint32_t argb, int coverage) {
    if (x < 0 || y < 0 || x >= width_ || y >= height_ || coverage <= 0) {
        return;
    }
    BlendInto(Row(y) + static_cast<std::size_t>(x) * 4, argb, std::min(coverage, 255));
}

void Image::BlendRect(int x, int y, int width, int height, std::uint32_t argb) {
    const int x0 = std::max(0, x);
    const int y0 = std::max(0, y);
    const int x1 = static_cast<int>(std::min<long long>(width_, static_cast<long long>(x) + std::max(0, width)));
    const int y1 = static_cast<int>(std::min<long long>(height_, static_cast<long long>(y) + std::max(0, height)));
    // The area under a rectangle is mostly one colour: blend each distinct pixel once.
    std::uint8_t lastIn[4] = {0, 0, 0, 0};
    std::uint8_t lastOut[4] = {0, 0, 0, 0};
    bool haveLast = false;
    for (int row = y0; row < y1; ++row) {
        std::uint8_t* p = Row(row) + static_cast<std::size_t>(x0) * 4;
        for (int col = x0; col < x1; ++col, p += 4) {
            if (haveLast && std::equal(p, p + 4, lastIn)) {
                std::copy(lastOut, lastOut + 4, p);
                continue;
            }
            std::copy(p, p + 4, lastIn);
            BlendInto(p, argb, 255);
            std::copy(p, p + 4, lastOut);
            haveLast = true;
        }
    }
}

} // namespace pollcompanion
