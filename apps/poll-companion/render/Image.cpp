/*
 * Draws into a width × height picture kept as 4 bytes per pixel in b, g, r, a order, with colours
 * given as 32-bit ARGB values. SetClip sets a rectangle that bounds FillRect, the blending calls
 * and the rounded rectangles; Fill and Pixel do not use it, and Resize and Reset call ClearClip.
 * Solid fills copy bytes, while blended drawing goes through Blend and BlendInto with a coverage
 * from 0 to 255. Rounded shapes work out that coverage for each pixel from a signed distance to
 * the shape.
 */
#include "render/Image.h"

#include <algorithm>
#include <cmath>
#include <cstring>

namespace pollcompanion {

void Image::Resize(int width, int height) {
    // Negative sizes become 0, and every byte is zeroed, so each pixel reads as ARGB 0.
    width_ = std::max(0, width);
    height_ = std::max(0, height);
    pixels_.assign(static_cast<std::size_t>(width_) * static_cast<std::size_t>(height_) * 4, 0);
    ClearClip();
}

void Image::Fill(std::uint32_t argb) {
    const std::uint8_t bgra[4] = {static_cast<std::uint8_t>(argb), static_cast<std::uint8_t>(argb >> 8),
                                  static_cast<std::uint8_t>(argb >> 16), static_cast<std::uint8_t>(argb >> 24)};
    if (pixels_.empty()) {
        return;
    }
    // One row by pixels, the rest copied from it.
    const std::size_t rowBytes = static_cast<std::size_t>(width_) * 4;
    for (std::size_t i = 0; i < rowBytes; i += 4) {
        std::memcpy(pixels_.data() + i, bgra, 4);
    }
    for (std::size_t at = rowBytes; at < pixels_.size(); at += rowBytes) {
        std::memcpy(pixels_.data() + at, pixels_.data(), rowBytes);
    }
}

void Image::Reset(int width, int height, std::uint32_t argb) {
    width_ = std::max(0, width);
    height_ = std::max(0, height);
    // resize rather than assign: old bytes may remain, but Fill then overwrites all of them.
    pixels_.resize(static_cast<std::size_t>(width_) * static_cast<std::size_t>(height_) * 4);
    ClearClip();
    Fill(argb);
}

void Image::SetClip(int x, int y, int width, int height) {
    // Clamping is done in long long so that x + width cannot overflow int. x = -10 with width 30
    // on a 100-wide picture gives columns 0 to 20; a negative width counts as 0, and the end never
    // falls below the start.
    const auto clamp = [](long long v, int hi) { return static_cast<int>(std::clamp<long long>(v, 0, hi)); };
    clip_.x0 = clamp(x, width_);
    clip_.y0 = clamp(y, height_);
    clip_.x1 = std::max(clip_.x0, clamp(static_cast<long long>(x) + std::max(0, width), width_));
    clip_.y1 = std::max(clip_.y0, clamp(static_cast<long long>(y) + std::max(0, height), height_));
}

void Image::FillRect(int x, int y, int width, int height, std::uint32_t argb) {
    const int x0 = std::max(clip_.x0, x);
    const int y0 = std::max(clip_.y0, y);
    // The end is worked out in long long before the min, so a huge width cannot wrap. The colour,
    // alpha included, is copied as is, with no blending.
    const int x1 = static_cast<int>(std::min<long long>(clip_.x1, static_cast<long long>(x) + std::max(0, width)));
    const int y1 = static_cast<int>(std::min<long long>(clip_.y1, static_cast<long long>(y) + std::max(0, height)));
    if (x0 >= x1 || y0 >= y1) {
        return;
    }
    const std::uint8_t bgra[4] = {static_cast<std::uint8_t>(argb), static_cast<std::uint8_t>(argb >> 8),
                                  static_cast<std::uint8_t>(argb >> 16), static_cast<std::uint8_t>(argb >> 24)};
    std::uint8_t* first = Row(y0) + static_cast<std::size_t>(x0) * 4;
    const std::size_t bytes = static_cast<std::size_t>(x1 - x0) * 4;
    for (std::size_t i = 0; i < bytes; i += 4) {
        std::memcpy(first + i, bgra, 4);
    }
    for (int row = y0 + 1; row < y1; ++row) {
        std::memcpy(Row(row) + static_cast<std::size_t>(x0) * 4, first, bytes);
    }
}

std::uint32_t Image::Pixel(int x, int y) const {
    if (x < 0 || y < 0 || x >= width_ || y >= height_) {
        // Coordinates outside the picture read as 0.
        return 0;
    }
    const std::uint8_t* p = Row(y) + static_cast<std::size_t>(x) * 4;
    return (static_cast<std::uint32_t>(p[3]) << 24) | (static_cast<std::uint32_t>(p[2]) << 16) |
           (static_cast<std::uint32_t>(p[1]) << 8) | p[0];
}


void Image::BlendSpan(int y, int x0, int x1, std::uint32_t argb, int coverage) {
    x0 = std::max(clip_.x0, x0);
    x1 = std::min(clip_.x1, x1);
    // A coverage of 0 or less draws nothing, and any coverage above 255 is capped.
    if (y < clip_.y0 || y >= clip_.y1 || x0 >= x1 || coverage <= 0) {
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
    const int y0 = std::max(clip_.y0, y);
    // x itself is not clamped to the clip here, because BlendSpan clamps it.
    const int x1 = static_cast<int>(std::min<long long>(clip_.x1, static_cast<long long>(x) + std::max(0, width)));
    const int y1 = static_cast<int>(std::min<long long>(clip_.y1, static_cast<long long>(y) + std::max(0, height)));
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
    // Signed distance to the rounded rectangle, negative inside: a centre on the edge gives
    // coverage 0.5, and a centre half a pixel inside gives 1.
    const float distance = std::sqrt(ox * ox + oy * oy) + std::min(std::max(qx, qy), 0.0f) - radius;
    return std::clamp(0.5f - distance, 0.0f, 1.0f);
}

// The share of pixel [px, px + 1) inside [from, to).
float Overlap(int px, float from, float to) {
    // Pixel 3 with from = 3.25 and to = 10 gives min(10, 4) − max(3.25, 3) = 0.75.
    return std::clamp(std::min(to, px + 1.0f) - std::max(from, static_cast<float>(px)), 0.0f, 1.0f);
}

} // namespace

void Image::FillRoundedRect(float x, float y, float width, float height, float radius, std::uint32_t argb,
                            float clipLeft, float clipRight) {
    // clipLeft and clipRight cut the shape across, giving partial coverage to the pixels the cut
    // crosses.
    RoundedRect(x, y, width, height, radius, argb, clipLeft, clipRight, nullptr);
}

void Image::FillRoundedRectOver(float x, float y, float width, float height, float radius, std::uint32_t argb,
                                std::uint32_t below) {
    // There is no horizontal cut here, and below is taken as the colour of every pixel under the
    // shape's inside, so RoundedRect blends that colour once.
    RoundedRect(x, y, width, height, radius, argb, -1e9f, 1e9f, &below);
}

void Image::RoundedRect(float x, float y, float width, float height, float radius, std::uint32_t argb, float clipLeft,
                        float clipRight, const std::uint32_t* below) {
    if (!(width > 0) || !(height > 0) || !(clipRight > clipLeft)) {
        return;
    }
    // The radius is at most half the shorter side: width 10 and height 4 cap it at 2.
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
    const int row0 = std::max(clip_.y0, static_cast<int>(std::floor(y)));
    const int row1 = std::min(clip_.y1, static_cast<int>(std::ceil(y + height)));
    // The spans are worked out on the whole picture, so a clipped redraw writes the very pixels a
    // whole one does; only the writing is clipped.
    const int col0 = std::max(0, static_cast<int>(std::floor(left)));
    const int col1 = std::min(width_, static_cast<int>(std::ceil(right)));
    const auto edgePixels = [&](int from, int to, const auto& pixel) {
        for (int col = std::max(from, clip_.x0); col < std::min(to, clip_.x1); ++col) {
            pixel(col);
        }
    };
    // Columns whose pixels lie a whole pixel inside the straight part: there the coverage
    // depends on the row alone, so the span is blended as one.
    const int inner0 = std::max(col0, static_cast<int>(std::ceil(std::max(x + radius, left) + 1.0f)));
    const int inner1 = std::min(col1, static_cast<int>(std::floor(std::min(x + width - radius, right) - 1.0f)));
    std::vector<std::uint8_t> insideRow;
    for (int row = row0; row < row1; ++row) {
        const float cy = row + 0.5f;
        const auto pixel = [&](int col) {
            const float shape = RoundedCoverage(col + 0.5f, cy, midX, midY, halfW, halfH, radius);
            const float cut = Overlap(col, left, right);
            Blend(col, row, argb, static_cast<int>(shape * cut * 255.0f + 0.5f));
        };
        // Rows a whole pixel clear of the corners are full from the left edge to the right one.
        const bool band = std::fabs(cy - midY) <= halfH - radius - 1.0f;
        // Band rows get full coverage between the cuts: a column at or past ceil(left) has its
        // centre at least half a pixel inside the shape.
        const int span0 = band ? std::max(col0, static_cast<int>(std::ceil(left))) : inner0;
        const int span1 = band ? std::min(col1, static_cast<int>(std::floor(right))) : inner1;
        if (span0 >= span1) {
            edgePixels(col0, col1, pixel);
            continue;
        }
        edgePixels(col0, span0, pixel);
        // In the inner columns only the vertical distance matters, so one coverage serves the
        // whole row: with a top at y = 10.3, row 10 has qy = -0.2, coverage 0.7 and so 179.
        const float qy = std::fabs(cy - midY) - halfH;
        const int coverage = band ? 255 : static_cast<int>(std::clamp(0.5f - qy, 0.0f, 1.0f) * 255.0f + 0.5f);
        // Taken only for a full-coverage row whose inner columns lie within the span; insideRow is
        // built on the first such row and reused for all later ones.
        if (below != nullptr && coverage == 255 && inner0 < inner1 && span0 <= inner0 && inner1 <= span1) {
            // Every pixel inside is the one colour below: blended once, the row copied in.
            if (insideRow.empty()) {
                std::uint8_t one[4] = {static_cast<std::uint8_t>(*below), static_cast<std::uint8_t>(*below >> 8),
                                       static_cast<std::uint8_t>(*below >> 16), static_cast<std::uint8_t>(*below >> 24)};
                BlendInto(one, argb, 255);
                insideRow.resize(static_cast<std::size_t>(inner1 - inner0) * 4);
                for (std::size_t i = 0; i < insideRow.size(); i += 4) {
                    std::memcpy(insideRow.data() + i, one, 4);
                }
            }
            // The parts of the span outside the inner columns are still blended one pixel at a
            // time.
            BlendSpan(row, span0, inner0, argb, 255);
            const int copy0 = std::max(inner0, clip_.x0);
            const int copy1 = std::min(inner1, clip_.x1);
            if (copy0 < copy1) {
                std::memcpy(Row(row) + static_cast<std::size_t>(copy0) * 4,
                            insideRow.data() + static_cast<std::size_t>(copy0 - inner0) * 4,
                            static_cast<std::size_t>(copy1 - copy0) * 4);
            }
            BlendSpan(row, inner1, span1, argb, 255);
        } else {
            BlendSpan(row, span0, span1, argb, coverage);
        }
        edgePixels(span1, col1, pixel);
    }
}

void Image::StrokeRoundedRect(float x, float y, float width, float height, float radius, float thickness,
                              std::uint32_t argb) {
    // The negated tests also reject NaN sizes.
    if (!(width > 0) || !(height > 0) || !(thickness > 0)) {
        return;
    }
    radius = std::clamp(radius, 0.0f, std::min(width, height) / 2);
    const float innerRadius = std::max(0.0f, radius - thickness);
    const int row0 = std::max(clip_.y0, static_cast<int>(std::floor(y)));
    const int row1 = std::min(clip_.y1, static_cast<int>(std::ceil(y + height)));
    const int col0 = std::max(clip_.x0, static_cast<int>(std::floor(x)));
    const int col1 = std::min(clip_.x1, static_cast<int>(std::ceil(x + width)));
    for (int row = row0; row < row1; ++row) {
        for (int col = col0; col < col1; ++col) {
            const float cx = col + 0.5f;
            const float cy = row + 0.5f;
            const float outer = RoundedCoverage(cx, cy, x + width / 2, y + height / 2, width / 2, height / 2, radius);
            // When the stroke is as thick as half the width or height there is no hole, inner is
            // 0, and the whole shape is filled.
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
                // The floor of a bound that the column lies below is never less than the column,
                // so the scan never steps back: with x 0, width 100 and thickness 2, the next
                // column looked at is 97.
                col = static_cast<int>(std::floor(x + width - thickness - 2));
            }
        }
    }
}

} // namespace pollcompanion
