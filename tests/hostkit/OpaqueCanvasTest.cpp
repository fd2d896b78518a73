// Draws onto an opaque canvas, as every host frame is, against source-over worked out pixel by
// pixel: wide textures whose rows hold transparent, opaque and translucent stretches, drawn
// unscaled, flipped, clipped mid-stretch, scaled, tinted and through the colour key.
#include "hostkit/HostKit.h"

#include "Pixels.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

namespace {

using hostkit::CpuGraphicsSystem;

constexpr int kCanvasWidth = 460;
constexpr int kCanvasHeight = 6;
constexpr unsigned kTextureWidth = 420;
constexpr unsigned kTextureHeight = 3;

// A small reproducible sequence, so every run draws the same textures.
struct Sequence {
    std::uint32_t state;
    std::uint32_t Next() {
        state = state * 1664525u + 1013904223u;
        return state >> 8 | (state << 24);
    }
};

unsigned Channel(std::uint32_t argb, int shift) { return (argb >> shift) & 0xFF; }
unsigned Rounded255(unsigned x) { return (x + 127) / 255; }

// Along each row: transparent texels, then opaque ones, then translucent ones, then a mix of all
// three. The stretches end at odd columns, so wholly transparent, wholly opaque and mixed stretches
// of any power-of-two length border each other. nearKey: colours close to the key colour.
std::vector<std::uint32_t> StripedTexels(std::uint32_t keyNear, bool nearKey) {
    Sequence random{7};
    std::vector<std::uint32_t> texels;
    for (unsigned y = 0; y < kTextureHeight; ++y) {
        for (unsigned x = 0; x < kTextureWidth; ++x) {
            std::uint32_t rgb = random.Next() & 0xFFFFFF;
            if (nearKey) {
                // Up to 40 steps from the key colour in each channel.
                const std::uint32_t wobble = random.Next();
                const auto near = [&](int shift, int bits) {
                    const int value = static_cast<int>(Channel(keyNear, shift)) + static_cast<int>((wobble >> bits) % 81) - 40;
                    return static_cast<std::uint32_t>(value < 0 ? 0 : value > 255 ? 255 : value) << shift;
                };
                rgb = near(16, 0) | near(8, 8) | near(0, 16);
            }
            std::uint32_t alpha;
            if (x < 130) {
                alpha = 0;
            } else if (x < 261) {
                alpha = 255;
            } else if (x < 331) {
                alpha = 1 + random.Next() % 254;
            } else {
                const std::uint32_t pick = random.Next() % 3;
                alpha = pick == 0 ? 0 : pick == 1 ? 255 : random.Next() % 256;
            }
            texels.push_back(alpha << 24 | rgb);
        }
    }
    return texels;
}

// The colour key's coverage factor, written out from its definition.
struct KeyModel {
    std::uint32_t keyColor;
    float similarity;
    float blend;

    float Keep(std::uint32_t texel) const {
        const float maxDistance = 255.0f * std::sqrt(3.0f);
        const float inner = similarity * maxDistance;
        const float ramp = (blend > 0.0f ? blend : 0.0f) * maxDistance;
        const int dr = static_cast<int>(Channel(texel, 16)) - static_cast<int>(Channel(keyColor, 16));
        const int dg = static_cast<int>(Channel(texel, 8)) - static_cast<int>(Channel(keyColor, 8));
        const int db = static_cast<int>(Channel(texel, 0)) - static_cast<int>(Channel(keyColor, 0));
        const float distance = std::sqrt(static_cast<float>(dr * dr + dg * dg + db * db));
        if (distance <= inner) {
            return 0.0f;
        }
        if (ramp <= 0.0f || distance >= inner + ramp) {
            return 1.0f;
        }
        return (distance - inner) / ramp;
    }
};

// Source-over of one texel, tinted by the sprite colour, onto an opaque pixel.
std::uint32_t Over(std::uint32_t canvas, std::uint32_t texel, std::uint32_t color, const KeyModel* key) {
    unsigned coverage = Rounded255((color >> 24) * (texel >> 24));
    if (key != nullptr && coverage != 0) {
        coverage = static_cast<unsigned>(std::lround(static_cast<float>(coverage) * key->Keep(texel)));
    }
    std::uint32_t out = 0xFF000000u;
    for (const int shift : {16, 8, 0}) {
        const unsigned tinted = Rounded255(Channel(color, shift) * Channel(texel, shift));
        out |= Rounded255(tinted * coverage + Channel(canvas, shift) * (255 - coverage)) << shift;
    }
    return out;
}

enum class Geometry { Upright, Flipped, Doubled };

struct DrawCase {
    const char* name;
    Geometry geometry;
    int left;              // canvas column of the texture's first column; negative clips it
    std::uint32_t color;
    bool keyed;
};

void PrintTo(const DrawCase& c, std::ostream* out) { *out << c.name; }

class OpaqueCanvas : public ::testing::TestWithParam<DrawCase> {
protected:
    void SetUp() override {
        // A canvas of varied opaque pixels: cleared opaque, then an opaque picture over it.
        gs.Clear(0xFF204060);
        Sequence random{99};
        std::vector<std::uint32_t> backdrop;
        for (int i = 0; i < kCanvasWidth * kCanvasHeight; ++i) {
            backdrop.push_back(0xFF000000u | (random.Next() & 0xFFFFFF));
        }
        auto picture = MakeTexture(gs, kCanvasWidth, kCanvasHeight, backdrop);
        gs.DrawSprite(picture.get(), 0xFFFFFFFF, 0, 0, kCanvasWidth, kCanvasHeight);
        for (int y = 0; y < kCanvasHeight; ++y) {
            for (int x = 0; x < kCanvasWidth; ++x) {
                before.push_back(gs.PixelAt(x, y));
            }
        }
        ASSERT_EQ(before, backdrop);
    }

    CpuGraphicsSystem gs{kCanvasWidth, kCanvasHeight};
    std::vector<std::uint32_t> before;
};

TEST_P(OpaqueCanvas, EveryPixelIsSourceOverOfItsTexel) {
    const DrawCase& c = GetParam();
    const KeyModel key{0xFF3C8C50u, 0.12f, 0.08f};
    const std::vector<std::uint32_t> texels = StripedTexels(key.keyColor, c.keyed);
    auto texture = MakeTexture(gs, kTextureWidth, kTextureHeight, texels);
    ASSERT_NE(texture, nullptr);
    std::unique_ptr<Shader> shader;
    if (c.keyed) {
        shader.reset(gs.CreatePixelShaderFromFile(L"shaders\\ColorKey_RGB.pShader"));
        ASSERT_NE(shader, nullptr);
        shader->SetColor(shader->GetParameter(2), key.keyColor);
        shader->SetFloat(shader->GetParameter(3), key.similarity);
        shader->SetFloat(shader->GetParameter(4), key.blend);
        gs.SetPixelShader(shader.get());
    }

    const int scale = c.geometry == Geometry::Doubled ? 2 : 1;
    const float x1 = static_cast<float>(c.left);
    const float x2 = x1 + static_cast<float>(kTextureWidth * scale);
    const float height = static_cast<float>(kTextureHeight * scale);
    if (c.geometry == Geometry::Flipped) {
        gs.DrawSprite(texture.get(), c.color, x1, height, x2, 0.0f);
    } else {
        gs.DrawSprite(texture.get(), c.color, x1, 0.0f, x2, height);
    }
    gs.SetPixelShader(nullptr);

    int compared = 0;
    for (int y = 0; y < kCanvasHeight; ++y) {
        for (int x = 0; x < kCanvasWidth; ++x) {
            const std::uint32_t old = before[static_cast<std::size_t>(y * kCanvasWidth + x)];
            const int column = x - c.left;
            std::uint32_t expected = old;
            if (column >= 0 && column < static_cast<int>(kTextureWidth) * scale && y < static_cast<int>(height)) {
                const int row = c.geometry == Geometry::Flipped ? static_cast<int>(kTextureHeight) - 1 - y : y / scale;
                const std::uint32_t texel = texels[static_cast<std::size_t>(row) * kTextureWidth + column / scale];
                expected = Over(old, texel, c.color, c.keyed ? &key : nullptr);
                ++compared;
            }
            ASSERT_EQ(gs.PixelAt(x, y), expected) << "pixel " << x << ", " << y;
        }
    }
    EXPECT_GT(compared, 0);
}

INSTANTIATE_TEST_SUITE_P(
    Draws, OpaqueCanvas,
    ::testing::Values(DrawCase{"PlainUpright", Geometry::Upright, 5, 0xFFFFFFFF, false},
                      DrawCase{"PlainFlipped", Geometry::Flipped, 0, 0xFFFFFFFF, false},
                      DrawCase{"PlainClippedLeftMidStretch", Geometry::Flipped, -37, 0xFFFFFFFF, false},
                      DrawCase{"PlainClippedRight", Geometry::Upright, 171, 0xFFFFFFFF, false},
                      DrawCase{"PlainDoubled", Geometry::Doubled, -3, 0xFFFFFFFF, false},
                      DrawCase{"TintedWithOpacity", Geometry::Flipped, -11, 0x80FF8040, false},
                      DrawCase{"TintedDoubled", Geometry::Doubled, 2, 0xC0A0FF10, false},
                      DrawCase{"KeyedUnscaled", Geometry::Flipped, 3, 0xFFFFFFFF, true},
                      DrawCase{"KeyedClippedWithOpacity", Geometry::Flipped, -97, 0xB3FFFFFF, true},
                      DrawCase{"KeyedDoubled", Geometry::Doubled, -1, 0xFFFFFFFF, true}),
    [](const ::testing::TestParamInfo<DrawCase>& info) { return std::string(info.param.name); });

// A coverage that the key leaves at exactly a half rounds away from zero, as std::lround does:
// coverage 231 times the distance of (19, 50, 0) from black over a ramp of 0.15 of the largest
// distance is exactly 186.5 in float arithmetic, and green 50 then comes out 37, not 36.
TEST(OpaqueCanvasKey, HalfwayCoverageRoundsUp) {
    CpuGraphicsSystem gs{1, 1};
    std::unique_ptr<Shader> shader(gs.CreatePixelShaderFromFile(L"shaders\\ColorKey_RGB.pShader"));
    ASSERT_NE(shader, nullptr);
    const KeyModel key{0xFF000000u, 0.0f, 15 * 0.01f};
    shader->SetColor(shader->GetParameter(2), key.keyColor);
    shader->SetFloat(shader->GetParameter(3), key.similarity);
    shader->SetFloat(shader->GetParameter(4), key.blend);
    const std::uint32_t texel = 0xFF133200u; // red 19, green 50, blue 0
    auto texture = MakeTexture(gs, 1, 1, {texel});
    gs.Clear(kBlack);
    gs.SetPixelShader(shader.get());
    gs.DrawSprite(texture.get(), 0xE7FFFFFF, 0, 0, 1, 1);
    gs.SetPixelShader(nullptr);
    EXPECT_EQ(gs.PixelAt(0, 0), Over(kBlack, texel, 0xE7FFFFFF, &key));
    EXPECT_EQ((gs.PixelAt(0, 0) >> 8) & 0xFF, 37u);
}

// A translucent clear ends the canvas being opaque: the same draw then blends with the canvas's
// alpha too, and a later opaque clear brings the opaque arithmetic back.
TEST(OpaqueCanvasState, FollowsTheLastClear) {
    CpuGraphicsSystem gs{2, 1};
    auto halfRed = MakeTexture(gs, 1, 1, {0x80FF0000});
    gs.Clear(0x800000FF);
    gs.DrawSprite(halfRed.get(), 0xFFFFFFFF, 0, 0, 1, 1);
    EXPECT_EQ(gs.PixelAt(0, 0), 0xC0AA0055u);
    gs.Clear(kBlue);
    gs.DrawSprite(halfRed.get(), 0xFFFFFFFF, 0, 0, 1, 1);
    EXPECT_EQ(gs.PixelAt(0, 0), 0xFF80007Fu);
    gs.Clear(0x00000000);
    gs.DrawSprite(halfRed.get(), 0xFFFFFFFF, 0, 0, 1, 1);
    EXPECT_EQ(gs.PixelAt(0, 0), 0x80FF0000u);
}

} // namespace
