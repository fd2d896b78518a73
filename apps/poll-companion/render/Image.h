#pragma once
// A picture in the host's colour format 4: bytes B, G, R, A per pixel, straight (not
// premultiplied) alpha, top row first. Colours passed in are packed 0xAARRGGBB.
#include <cstdint>
#include <vector>

namespace pollcompanion {

// Source-over with straight alpha, on one B,G,R,A pixel.
inline void BlendInto(std::uint8_t* pixel, std::uint32_t argb, int coverage) {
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

class Image {
public:
    void Resize(int width, int height);
    // Every pixel, whatever the clip.
    void Fill(std::uint32_t argb);
    // Resize and Fill in one pass over the pixels.
    void Reset(int width, int height, std::uint32_t argb);

    int Width() const { return width_; }
    int Height() const { return height_; }
    const std::vector<std::uint8_t>& Pixels() const { return pixels_; }
    std::uint8_t* Row(int y) { return pixels_.data() + static_cast<std::size_t>(y) * static_cast<std::size_t>(width_) * 4; }
    const std::uint8_t* Row(int y) const {
        return pixels_.data() + static_cast<std::size_t>(y) * static_cast<std::size_t>(width_) * 4;
    }

    // 0xAARRGGBB of one pixel; 0 outside the picture.
    std::uint32_t Pixel(int x, int y) const;

    // Drawing touches only the pixels of [x0, x1) x [y0, y1): a redraw of part of the picture
    // leaves the rest as it is. Resize, Reset and ClearClip make it the whole picture.
    struct Clip {
        int x0 = 0;
        int y0 = 0;
        int x1 = 0;
        int y1 = 0;
    };
    void SetClip(int x, int y, int width, int height);
    void ClearClip() { clip_ = {0, 0, width_, height_}; }
    const Clip& GetClip() const { return clip_; }
    // Sets every pixel of the rectangle (within the clip) to argb, blending nothing.
    void FillRect(int x, int y, int width, int height, std::uint32_t argb);

    // Draws argb over the pixel with its alpha scaled by coverage (0..255); clipped.
    void Blend(int x, int y, std::uint32_t argb, int coverage) {
        if (x < clip_.x0 || y < clip_.y0 || x >= clip_.x1 || y >= clip_.y1 || coverage <= 0) {
            return;
        }
        BlendInto(Row(y) + static_cast<std::size_t>(x) * 4, argb, coverage < 255 ? coverage : 255);
    }
    // The same over a rectangle; clipped.
    void BlendRect(int x, int y, int width, int height, std::uint32_t argb);
    // A rectangle with rounded corners (radius in pixels) at sub-pixel place and size, every edge
    // anti-aliased; only its part between clipLeft and clipRight is drawn (the filled part of a
    // bar), with that cut anti-aliased too.
    void FillRoundedRect(float x, float y, float width, float height, float radius, std::uint32_t argb,
                         float clipLeft = -1e9f, float clipRight = 1e9f);
    // The same onto pixels known to be all of one colour (a panel right after Fill): the inside
    // is written without reading it back.
    void FillRoundedRectOver(float x, float y, float width, float height, float radius, std::uint32_t argb,
                             std::uint32_t below);
    // Its outline, thickness pixels wide inside the shape.
    void StrokeRoundedRect(float x, float y, float width, float height, float radius, float thickness,
                           std::uint32_t argb);

private:
    // Blends argb at coverage over pixels [x0, x1) of row y, each distinct pixel once.
    void BlendSpan(int y, int x0, int x1, std::uint32_t argb, int coverage);
    void RoundedRect(float x, float y, float width, float height, float radius, std::uint32_t argb, float clipLeft,
                     float clipRight, const std::uint32_t* below);

    int width_ = 0;
    int height_ = 0;
    Clip clip_;
    std::vector<std::uint8_t> pixels_;
};

} // namespace pollcompanion
