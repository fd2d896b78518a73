#include "render/Image.h"

#include <algorithm>
#include <cmath>
#include <cstring>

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

void Image::BlendSpan(int y, int x0, int x1, std::uint32_t argb, int coverage) {
    x0 = std::max(0, x0);
    x1 = std::min(width_, x1);
    if (y < 0 || y >= height_ || x0 >= x1 || coverage <= 0) {
        return;
    }
    coverage = std::min(coverage, 255);
    // The area under a shape is mostly one colour: blend each distinct pixel once.
    std::uint32_t lastIn = 0;
    std::uint32_t lastOut = 0;
    bool haveLast = false;
    std::uint8_t* p = Row(y) + static_cast<std::size_t>(x0) * 4;
    for (int col = x0; col < x1; ++col, p += 4) {
        std::uint32_t in;
        std::memcpy(&in, p, 4);
        if (haveLast && in == lastIn) {
            std::memcpy(p, &lastOut, 4);
            continue;
        }
        BlendInto(p, argb, coverage);
        lastIn = in;
        std::memcpy(&lastOut, p, 4);
        haveLast = true;
    }
}

void Image::BlendRect(int x, int y, int width, int height, std::uint32_t argb) {
    const int y0 = std::max(0, y);
    const int x1 = static_cast<int>(std::min<long long>(width_, static_cast<long long>(x) + std::max(0, width)));
    const int y1 = static_cast<int>(std::min<long long>(height_, static_cast<long long>(y) + std::max(0, height)));
    for (int row = y0; row < y1; ++row) {
        BlendSpan(row, x, x1, argb, 255);
    }
}

namespace {

// How much of the pixel whose centre is (cx, cy) a rounded rectangle covers, from its signed
// distance (one pixel of ramp across the edge).
float RoundedCoverage(float cx, float cy, float midX, float midY, float halfW, float halfH, float radius) {
    const float qx = std::fabs(cx - midX) - (halfW - radius);
    const float qy = std::fabs(cy - midY) - (halfH - radius);
    const float ox = std::max(qx, 0.0f);
    const float oy = std::max(qy, 0.0f);
    const float distance = std::sqrt(ox * ox + oy * oy) + std::min(std::max(qx, qy), 0.0f) - radius;
    return std::clamp(0.5f - distance, 0.0f, 1.0f);
}

// The share of pixel [px, px + 1) inside [from, to).
float Overlap(int px, float from, float to) {
    return std::clamp(std::min(to, px + 1.0f) - std::max(from, static_cast<float>(px)), 0.0f, 1.0f);
}

} // namespace

void Image::FillRoundedRect(float x, float y, float width, float height, float radius, std::uint32_t argb,
                            float clipLeft, float clipRight) {
    if (!(width > 0) || !(height > 0) || !(clipRight > clipLeft)) {
        return;
    }
    radius = std::clamp(radius, 0.0f, std::min(width, height) / 2);
    const float halfW = width / 2;
    const float halfH = height / 2;
    const float midX = x + halfW;
    const float midY = y + halfH;
    const float left = std::max(x, clipLeft);
    const float right = std::min(x + width, clipRight);
    if (!(right > left)) {
        return;
    }
    const int row0 = std::max(0, static_cast<int>(std::floor(y)));
    const int row1 = std::min(height_, static_cast<int>(std::ceil(y + height)));
    const int col0 = std::max(0, static_cast<int>(std::floor(left)));
    const int col1 = std::min(width_, static_cast<int>(std::ceil(right)));
    // Columns whose pixels lie a whole pixel inside the straight part: there the coverage
    // depends on the row alone, so the span is blended as one.
    const int inner0 = std::max(col0, static_cast<int>(std::ceil(std::max(x + radius, left) + 1.0f)));
    const int inner1 = std::min(col1, static_cast<int>(std::floor(std::min(x + width - radius, right) - 1.0f)));
    for (int row = row0; row < row1; ++row) {
        const float cy = row + 0.5f;
        const auto pixel = [&](int col) {
            const float shape = RoundedCoverage(col + 0.5f, cy, midX, midY, halfW, halfH, radius);
            const float cut = Overlap(col, left, right);
            Blend(col, row, argb, static_cast<int>(std::lround(shape * cut * 255.0f)));
        };
        if (inner0 < inner1) {
            for (int col = col0; col < inner0; ++col) {
                pixel(col);
            }
            const float qy = std::fabs(cy - midY) - halfH;
            BlendSpan(row, inner0, inner1, argb, static_cast<int>(std::lround(std::clamp(0.5f - qy, 0.0f, 1.0f) * 255.0f)));
            for (int col = inner1; col < col1; ++col) {
                pixel(col);
            }
        } else {
            for (int col = col0; col < col1; ++col) {
                pixel(col);
            }
        }
    }
}

void Image::StrokeRoundedRect(float x, float y, float width, float height, float radius, float thickness,
                              std::uint32_t argb) {
    if (!(width > 0) || !(height > 0) || !(thickness > 0)) {
        return;
    }
    radius = std::clamp(radius, 0.0f, std::min(width, height) / 2);
    const float innerRadius = std::max(0.0f, radius - thickness);
    const int row0 = std::max(0, static_cast<int>(std::floor(y)));
    const int row1 = std::min(height_, static_cast<int>(std::ceil(y + height)));
    const int col0 = std::max(0, static_cast<int>(std::floor(x)));
    const int col1 = std::min(width_, static_cast<int>(std::ceil(x + width)));
    for (int row = row0; row < row1; ++row) {
        for (int col = col0; col < col1; ++col) {
            const float cx = col + 0.5f;
            const float cy = row + 0.5f;
            const float outer = RoundedCoverage(cx, cy, x + width / 2, y + height / 2, width / 2, height / 2, radius);
            const float inner = width > 2 * thickness && height > 2 * thickness
                                    ? RoundedCoverage(cx, cy, x + width / 2, y + height / 2, width / 2 - thickness,
                                                      height / 2 - thickness, innerRadius)
                                    : 0.0f;
            const int coverage = static_cast<int>(std::lround(std::max(0.0f, outer - inner) * 255.0f));
            if (coverage > 0) {
                Blend(col, row, argb, coverage);
            }
            // The middle of a long edge is untouched: jump over the inside.
            if (inner >= 1.0f && col > x + thickness + 1 && col < x + width - thickness - 2) {
                col = static_cast<int>(std::floor(x + width - thickness - 2));
            }
        }
    }
}

} // namespace pollcompanion
