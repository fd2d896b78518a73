#pragma once
// A picture in the host's colour format 4: bytes B, G, R, A per pixel, straight (not
// premultiplied) alpha, top row first. Colours passed in are packed 0xAARRGGBB.
#include <cstdint>
#include <vector>

namespace pollcompanion {

class Image {
public:
    void Resize(int width, int height);
    void Fill(std::uint32_t argb);

    int Width() const { return width_; }
    int Height() const { return height_; }
    const std::vector<std::uint8_t>& Pixels() const { return pixels_; }
    std::uint8_t* Row(int y) { return pixels_.data() + static_cast<std::size_t>(y) * static_cast<std::size_t>(width_) * 4; }
    const std::uint8_t* Row(int y) const {
        return pixels_.data() + static_cast<std::size_t>(y) * static_cast<std::size_t>(width_) * 4;
    }

    // 0xAARRGGBB of one pixel; 0 outside the picture.
    std::uint32_t Pixel(int x, int y) const;

    // Draws argb over the pixel with its alpha scaled by coverage (0..255); clipped.
    void Blend(int x, int y, std::uint32_t argb, int coverage);
    // The same over a rectangle; clipped.
    void BlendRect(int x, int y, int width, int height, std::uint32_t argb);
    // A rectangle with rounded corners (radius in pixels) at sub-pixel place and size, every edge
    // anti-aliased; only its part between clipLeft and clipRight is drawn (the filled part of a
    // bar), with that cut anti-aliased too.
    void FillRoundedRect(float x, float y, float width, float height, float radius, std::uint32_t argb,
                         float clipLeft = -1e9f, float clipRight = 1e9f);
    // Its outline, thickness pixels wide inside the shape.
    void StrokeRoundedRect(float x, float y, float width, float height, float radius, float thickness,
                           std::uint32_t argb);

private:
    // Blends argb at coverage over pixels [x0, x1) of row y, each distinct pixel once.
    void BlendSpan(int y, int x0, int x1, std::uint32_t argb, int coverage);

    int width_ = 0;
    int height_ = 0;
    std::vector<std::uint8_t> pixels_;
};

} // namespace pollcompanion
