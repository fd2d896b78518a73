// The CPU renderer: textures, and the pixels a sprite leaves in the framebuffer.
#include "hostkit/HostKit.h"

#include "Pixels.h"
#include "TempDir.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <limits>
#include <string>
#include <vector>

#if defined(__GNUC__)
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wmissing-field-initializers"
#pragma GCC diagnostic ignored "-Wunused-parameter"
#pragma GCC diagnostic ignored "-Wunused-function"
#pragma GCC diagnostic ignored "-Wsign-compare"
#pragma GCC diagnostic ignored "-Wimplicit-fallthrough"
#endif
#define STB_IMAGE_IMPLEMENTATION
#define STB_IMAGE_STATIC
#include "stb/stb_image.h"
#if defined(__GNUC__)
#pragma GCC diagnostic pop
#endif

namespace {

using hostkit::CpuGraphicsSystem;

// An 8x8 framebuffer and a 2x2 texture: red, green on the first row; blue, white on the second.
class Renderer : public ::testing::Test {
protected:
    // The fixture's framebuffer starts with every pixel reading 0, which Drawn() relies on to
    // count what a draw changed.
    CpuGraphicsSystem gs{8, 8};
    // The quad is declared after gs so that gs is already constructed when MakeTexture uses it;
    // swapping the two members would hand MakeTexture a system not yet built.
    std::unique_ptr<Texture> quad = MakeTexture(gs, 2, 2, {kRed, kGreen, kBlue, kWhite});

    // The framebuffer as rows of 0xAARRGGBB.
    std::vector<std::uint32_t> Frame() const {
        // The pixels are collected row by row, y outermost, so index y * width + x holds pixel (x,
        // y).
        std::vector<std::uint32_t> pixels;
        for (int y = 0; y < gs.Height(); ++y) {
            for (int x = 0; x < gs.Width(); ++x) {
                pixels.push_back(gs.PixelAt(x, y));
            }
        }
        return pixels;
    }
    // Pixels in the rectangle (inclusive) as rows.
    std::vector<std::uint32_t> Block(int x0, int y0, int x1, int y1) const {
        std::vector<std::uint32_t> pixels;
        for (int y = y0; y <= y1; ++y) {
            for (int x = x0; x <= x1; ++x) {
                pixels.push_back(gs.PixelAt(x, y));
            }
        }
        return pixels;
    }
    // Counts pixels that are not 0, so a draw that leaves a pixel fully transparent black counts
    // as not drawn there.
    int Drawn() const {
        int count = 0;
        for (const std::uint32_t p : Frame()) {
            count += p != 0;
        }
        return count;
    }
};

// The corners (2,3) and (4,5) span a 2x2 area, one pixel per texel, so the texture lands unscaled
// on pixels (2,3) to (3,4).
TEST_F(Renderer, DrawsTheTextureBetweenItsCorners) {
    ASSERT_NE(quad, nullptr);
    gs.DrawSprite(quad.get(), 0xFFFFFFFF, 2, 3, 4, 5);
    EXPECT_EQ(Block(2, 3, 3, 4), (std::vector<std::uint32_t>{kRed, kGreen, kBlue, kWhite}));
    EXPECT_EQ(Drawn(), 4);
    EXPECT_EQ(gs.SpritesDrawn(), 1u);
}

// Each case gives the corners in some order, together with the four pixels expected in the block
// (2,3)-(3,4), listed row by row.
struct CornerCase {
    const char* name;
    float x1, y1, x2, y2;
    std::vector<std::uint32_t> block; // pixels (2,3)-(3,4)
};

void PrintTo(const CornerCase& c, std::ostream* os) { *os << c.name; }

class RendererCorners : public Renderer, public ::testing::WithParamInterface<CornerCase> {};

TEST_P(RendererCorners, FirstRowAtY1AndFirstColumnAtX1) {
    const CornerCase& c = GetParam();
    gs.DrawSprite(quad.get(), 0xFFFFFFFF, c.x1, c.y1, c.x2, c.y2);
    EXPECT_EQ(Block(2, 3, 3, 4), c.block);
    EXPECT_EQ(Drawn(), 4);
}

// Swapping a pair of corners mirrors the texture along that axis, since the first texel row is
// drawn at y1 and the first column at x1. In HalfPixelOffset, x from 1.6 to 3.6 holds the centres
// 2.5 and 3.5, and y from 2.6 to 4.6 holds 3.5 and 4.5, so the same four pixels are drawn.
INSTANTIATE_TEST_SUITE_P(
    Orders, RendererCorners,
    ::testing::Values(CornerCase{"Upright", 2, 3, 4, 5, {kRed, kGreen, kBlue, kWhite}},
                      CornerCase{"YSwappedMirrorsTopToBottom", 2, 5, 4, 3, {kBlue, kWhite, kRed, kGreen}},
                      CornerCase{"XSwappedMirrorsSideways", 4, 3, 2, 5, {kGreen, kRed, kWhite, kBlue}},
                      CornerCase{"BothSwappedTurnsHalfway", 4, 5, 2, 3, {kWhite, kBlue, kGreen, kRed}},
                      // Corners off the pixel grid: a pixel is drawn when its centre is inside.
                      CornerCase{"HalfPixelOffset", 1.6f, 2.6f, 3.6f, 4.6f, {kRed, kGreen, kBlue, kWhite}}),
    [](const ::testing::TestParamInfo<CornerCase>& info) { return std::string(info.param.name); });

// Stretched over the 8x8 frame, each texel covers a 4x4 quarter. Shrunk to pixel (0,0), the pixel
// centre 0.5 falls at texel coordinate 0.5 x 2 = 1 on both axes, which picks texel (1,1).
TEST_F(Renderer, ScalesByNearestTexel) {
    gs.DrawSprite(quad.get(), 0xFFFFFFFF, 0, 0, 8, 8);
    for (int y = 0; y < 8; ++y) {
        for (int x = 0; x < 8; ++x) {
            const std::uint32_t expected = y < 4 ? (x < 4 ? kRed : kGreen) : (x < 4 ? kBlue : kWhite);
            ASSERT_EQ(gs.PixelAt(x, y), expected) << x << "," << y;
        }
    }
    gs.Clear();
    gs.DrawSprite(quad.get(), 0xFFFFFFFF, 0, 0, 1, 1); // shrunk to one pixel: the texel under its centre
    EXPECT_EQ(gs.PixelAt(0, 0), kWhite);
    EXPECT_EQ(Drawn(), 1);
}

TEST_F(Renderer, ColourMultipliesEachChannel) {
    auto grey = MakeTexture(gs, 2, 1, {0xFFFFFFFF, 0xFF804020});
    gs.DrawSprite(grey.get(), 0xFF80FF00, 0, 0, 2, 1);
    EXPECT_EQ(gs.PixelAt(0, 0), 0xFF80FF00u);
    // 0x80*0x80/255 = 64.25, 0x40*0xFF/255 = 64, 0x20*0 = 0
    EXPECT_EQ(gs.PixelAt(1, 0), 0xFF404000u);
}

// Colour alpha 0x80 is about 0.502. Over opaque black, the white texel gives 255 x 0.502 = 128, or
// 0x80, per channel with full alpha, and colour alpha 0 leaves a cleared pixel at 0.
TEST_F(Renderer, ColourAlphaIsOpacity) {
    auto white = MakeTexture(gs, 1, 1, {kWhite});
    gs.Clear(kBlack);
    gs.DrawSprite(white.get(), 0x80FFFFFF, 0, 0, 1, 1);
    EXPECT_EQ(gs.PixelAt(0, 0), 0xFF808080u);
    gs.Clear();
    gs.DrawSprite(white.get(), 0x80FFFFFF, 0, 0, 1, 1);
    EXPECT_EQ(gs.PixelAt(0, 0), 0x80FFFFFFu); // over nothing: the colour with half coverage
    gs.DrawSprite(white.get(), 0x00FFFFFF, 1, 0, 2, 1);
    EXPECT_EQ(gs.PixelAt(1, 0), 0u);
}

// Texel alpha 0x80 is about 0.502. Over opaque blue, red becomes 255 x 0.502 = 128 (0x80) and blue
// becomes 255 x 0.498 = 127 (0x7F).
TEST_F(Renderer, TexelAlphaBlendsSourceOver) {
    auto halfRed = MakeTexture(gs, 1, 1, {0x80FF0000});
    gs.Clear(kBlue);
    gs.DrawSprite(halfRed.get(), 0xFFFFFFFF, 0, 0, 1, 1);
    EXPECT_EQ(gs.PixelAt(0, 0), 0xFF80007Fu);
    // Over a half-covered pixel: out_a = sa + da (1 - sa) and the colours weighted by their share.
    gs.Clear(0x800000FF);
    // With sa and da both 0.502, out_a = 0.502 + 0.502 x 0.498 = 0.752, or 0xC0. Red is 128 /
    // 0.752 = 170 (0xAA), and blue is 63.75 / 0.752 = 85 (0x55).
    gs.DrawSprite(halfRed.get(), 0xFFFFFFFF, 0, 0, 1, 1);
    EXPECT_EQ(gs.PixelAt(0, 0), 0xC0AA0055u);
    // Opacity and texel alpha multiply.
    gs.Clear(kBlack);
    // Here 0.502 x 0.502 is about 0.25, so red over black comes out as 255 x 0.25 = 64, or 0x40.
    gs.DrawSprite(halfRed.get(), 0x80FFFFFF, 0, 0, 1, 1);
    EXPECT_EQ(gs.PixelAt(0, 0), 0xFF400000u);
    // Transparent texels leave the framebuffer alone.
    auto clear = MakeTexture(gs, 1, 1, {0x00FFFFFF});
    gs.Clear(kGreen);
    gs.DrawSprite(clear.get(), 0xFFFFFFFF, 0, 0, 1, 1);
    EXPECT_EQ(gs.PixelAt(0, 0), kGreen);
}

TEST_F(Renderer, ClipsToTheFramebuffer) {
    // Still one pixel per texel, so only texel (1,1), white, lands on the frame, at (0,0).
    gs.DrawSprite(quad.get(), 0xFFFFFFFF, -1, -1, 1, 1);
    EXPECT_EQ(gs.PixelAt(0, 0), kWhite);
    EXPECT_EQ(Drawn(), 1);
    gs.Clear();
    // Only texel (0,0), red, falls inside the frame, at (7,7).
    gs.DrawSprite(quad.get(), 0xFFFFFFFF, 7, 7, 9, 9);
    EXPECT_EQ(gs.PixelAt(7, 7), kRed);
    EXPECT_EQ(Drawn(), 1);
    gs.Clear();
    // The sprite is 16 pixels wide, 8 per texel, and starts at x = -4. Frame columns 0 to 3 are
    // therefore still in the red texel, and column 4 is the first green one.
    gs.DrawSprite(quad.get(), 0xFFFFFFFF, -4, 0, 12, 8); // wider than the framebuffer on both sides
    EXPECT_EQ(gs.PixelAt(0, 0), kRed);
    EXPECT_EQ(gs.PixelAt(3, 0), kRed);
    EXPECT_EQ(gs.PixelAt(4, 0), kGreen);
    EXPECT_EQ(gs.PixelAt(7, 7), kWhite);
}

// A span of 2e30 still fits in a float and covers all 64 pixels. In the second draw the corners
// are so far apart that their difference exceeds the float range, yet the frame is still fully
// covered.
TEST_F(Renderer, CoversTheFrameWhenCornersAreHuge) {
    gs.DrawSprite(quad.get(), 0xFFFFFFFF, -1e30f, -1e30f, 1e30f, 1e30f);
    EXPECT_EQ(Drawn(), 64);
    gs.Clear();
    gs.DrawSprite(quad.get(), 0xFFFFFFFF, -std::numeric_limits<float>::max(), 0, std::numeric_limits<float>::max(), 8);
    EXPECT_EQ(Drawn(), 64);
}

struct NothingCase {
    const char* name;
    float x1, y1, x2, y2;
};

void PrintTo(const NothingCase& c, std::ostream* os) { *os << c.name; }

class RendererDrawsNothing : public Renderer, public ::testing::WithParamInterface<NothingCase> {};

TEST_P(RendererDrawsNothing, LeavesTheFrameAlone) {
    const NothingCase& c = GetParam();
    gs.DrawSprite(quad.get(), 0xFFFFFFFF, c.x1, c.y1, c.x2, c.y2);
    EXPECT_EQ(Drawn(), 0);
}

constexpr float kNaN = std::numeric_limits<float>::quiet_NaN();
constexpr float kInf = std::numeric_limits<float>::infinity();

// Every case must leave all pixels at 0. Unlike huge finite corners, an infinite corner or a NaN
// in any coordinate draws nothing. ThinnerThanAPixelCentre spans 2.6 to 3.4, which holds neither
// centre 2.5 nor 3.5.
INSTANTIATE_TEST_SUITE_P(
    Corners, RendererDrawsNothing,
    ::testing::Values(NothingCase{"ZeroWidth", 2, 2, 2, 6}, NothingCase{"ZeroHeight", 2, 2, 6, 2},
                      NothingCase{"ThinnerThanAPixelCentre", 2.6f, 2, 3.4f, 6}, NothingCase{"Right", 100, 0, 200, 8},
                      NothingCase{"Left", -200, 0, -100, 8}, NothingCase{"Below", 0, 8, 8, 20},
                      NothingCase{"Above", 0, -20, 8, 0}, NothingCase{"NaN", kNaN, 0, 8, 8},
                      NothingCase{"AllNaN", kNaN, kNaN, kNaN, kNaN}, NothingCase{"Infinite", -kInf, 0, kInf, 8},
                      NothingCase{"InfiniteY", 0, 0, 8, kInf}, NothingCase{"HugeOffScreen", 1e30f, 1e30f, 2e30f, 2e30f}),
    [](const ::testing::TestParamInfo<NothingCase>& info) { return std::string(info.param.name); });

// A texture created by another CpuGraphicsSystem is ignored just like null, so neither draw
// touches the frame.
TEST_F(Renderer, NullOrForeignTextureDrawsNothing) {
    gs.DrawSprite(nullptr, 0xFFFFFFFF, 0, 0, 8, 8);
    CpuGraphicsSystem other(4, 4);
    auto foreign = MakeTexture(other, 1, 1, {kRed});
    gs.DrawSprite(foreign.get(), 0xFFFFFFFF, 0, 0, 8, 8);
    EXPECT_EQ(Drawn(), 0);
}

// The source bytes are zeroed after CreateTexture and the draw still yields red, so the texture
// holds its own pixels rather than reading the caller's buffer.
TEST_F(Renderer, TextureKeepsItsOwnCopyOfThePixels) {
    auto bytes = Bgra({kRed});
    std::unique_ptr<Texture> texture(gs.CreateTexture(1, 1, GS_BGRA, bytes.data(), false, false));
    std::fill(bytes.begin(), bytes.end(), 0);
    gs.DrawSprite(texture.get(), 0xFFFFFFFF, 0, 0, 1, 1);
    EXPECT_EQ(gs.PixelAt(0, 0), kRed);
}

TEST_F(Renderer, FramebufferBytesAreRgbaTopRowFirst) {
    // Clear takes 0xAARRGGBB, while Pixels() gives bytes R, G, B, A per pixel, so 0x11223344 reads
    // back as 0x22, 0x33, 0x44, 0x11.
    gs.Clear(0x11223344);
    const std::uint8_t* p = gs.Pixels();
    EXPECT_EQ(std::vector<int>(p, p + 4), (std::vector<int>{0x22, 0x33, 0x44, 0x11}));
    gs.DrawSprite(quad.get(), 0xFFFFFFFF, 0, 0, 2, 2);
    // Rows are 8 pixels of 4 bytes each, so the second row starts at byte 32, where the sprite's
    // blue texel sits.
    const std::uint8_t* secondRow = gs.Pixels() + 8 * 4;
    EXPECT_EQ(std::vector<int>(secondRow, secondRow + 4), (std::vector<int>{0, 0, 255, 255})); // blue
    // Coordinates outside the frame read as 0.
    EXPECT_EQ(gs.PixelAt(-1, 0), 0u);
    EXPECT_EQ(gs.PixelAt(0, 8), 0u);
}

struct TextureCase {
    const char* name;
    unsigned int width, height;
    int format;
    bool pixels;
};

void PrintTo(const TextureCase& c, std::ostream* os) { *os << c.name; }

class CreateTextureRefuses : public ::testing::TestWithParam<TextureCase> {};

// The 64-byte buffer is more than any 2x2 BGRA case needs. A refused request must not raise
// TexturesCreated.
TEST_P(CreateTextureRefuses, GivesNull) {
    CpuGraphicsSystem gs(2, 2);
    const std::vector<std::uint8_t> bytes(64, 0xFF);
    const TextureCase& c = GetParam();
    EXPECT_EQ(gs.CreateTexture(c.width, c.height, c.format, c.pixels ? bytes.data() : nullptr, false, false), nullptr);
    EXPECT_EQ(gs.TexturesCreated(), 0u);
}

// ByteCountOverflows asks for 2^31 x 2^31 pixels of 4 bytes, which is 2^64 bytes and wraps to 0 in
// 64-bit arithmetic. TooLarge asks for 65536 x 65536 x 4 = 2^34 bytes. OtherFormat passes format 3
// in place of GS_BGRA.
INSTANTIATE_TEST_SUITE_P(
    Cases, CreateTextureRefuses,
    ::testing::Values(TextureCase{"ZeroWidth", 0, 4, GS_BGRA, true}, TextureCase{"ZeroHeight", 4, 0, GS_BGRA, true},
                      TextureCase{"OtherFormat", 2, 2, 3, true}, TextureCase{"NoPixels", 2, 2, GS_BGRA, false},
                      TextureCase{"ByteCountOverflows", 0x80000000u, 0x80000000u, GS_BGRA, true},
                      TextureCase{"TooLarge", 65536, 65536, GS_BGRA, true}),
    [](const ::testing::TestParamInfo<TextureCase>& info) { return std::string(info.param.name); });

// TexturesCreated only grows, while LiveTextures falls as each texture is destroyed.
TEST(CpuGraphicsSystem, CountsTexturesWhichMayOutliveIt) {
    auto gs = std::make_unique<CpuGraphicsSystem>(4, 4);
    auto a = MakeTexture(*gs, 3, 2, std::vector<std::uint32_t>(6, kRed));
    auto b = MakeTexture(*gs, 1, 1, {kRed});
    ASSERT_TRUE(a && b);
    EXPECT_EQ(a->Width(), 3u);
    EXPECT_EQ(a->Height(), 2u);
    EXPECT_EQ(gs->TexturesCreated(), 2u);
    EXPECT_EQ(gs->LiveTextures(), 2u);
    b.reset();
    EXPECT_EQ(gs->LiveTextures(), 1u);
    EXPECT_EQ(gs->TexturesCreated(), 2u);
    gs.reset();
    a.reset(); // a texture may go after its graphics system
}

TEST(CpuGraphicsSystem, EmptyFramebufferIsSafe) {
    // A zero width and a negative height give an empty frame: drawing and clearing touch nothing,
    // and PixelAt(0,0) falls outside it and returns 0.
    CpuGraphicsSystem gs(0, -5);
    EXPECT_EQ(gs.Width(), 0);
    auto texture = MakeTexture(gs, 1, 1, {kRed});
    gs.DrawSprite(texture.get(), 0xFFFFFFFF, 0, 0, 10, 10);
    gs.Clear(kRed);
    EXPECT_EQ(gs.PixelAt(0, 0), 0u);
}

TEST(CpuGraphicsSystem, WritesThePngItDrew) {
    CpuGraphicsSystem gs(3, 2);
    gs.Clear(0x80102030);
    auto texture = MakeTexture(gs, 1, 1, {kRed});
    gs.DrawSprite(texture.get(), 0xFFFFFFFF, 2, 1, 3, 2);
    TempDir dir;
    std::string error;
    const std::string path = dir.File("frame.png");
    // The half-transparent background and the red pixel at (2,1) are written out. They are then
    // decoded with stb_image as 4-channel RGBA and compared byte for byte with Pixels().
    ASSERT_TRUE(gs.WritePng(path, error)) << error;
    const std::string png = TempDir::Read(dir.Path() / "frame.png");
    int width = 0, height = 0, channels = 0;
    stbi_uc* pixels = stbi_load_from_memory(reinterpret_cast<const stbi_uc*>(png.data()), static_cast<int>(png.size()),
                                            &width, &height, &channels, 4);
    ASSERT_NE(pixels, nullptr);
    EXPECT_EQ(width, 3);
    EXPECT_EQ(height, 2);
    EXPECT_EQ(std::memcmp(pixels, gs.Pixels(), 3 * 2 * 4), 0);
    stbi_image_free(pixels);

    // A directory already at the target path makes WritePng fail and fill in the error message.
    std::filesystem::create_directory(dir.Path() / "taken");
    EXPECT_FALSE(gs.WritePng(dir.File("taken"), error));
    EXPECT_FALSE(error.empty());
}

} // namespace
