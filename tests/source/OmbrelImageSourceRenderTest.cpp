/*
 * Renders an OmbrelImageSource through a recording graphics system and checks both the draw calls
 * it makes and the pixels that land in the framebuffer. A picture reaches the source when a
 * two-band frame is written to the scene's channel and the source is ticked once. After that the
 * journal is emptied, so each test sees only its own Render calls. The plain path draws one sprite
 * with an opaque tint, while the colour-key path wraps the same draw in the key shader, sets three
 * parameters on it and restores the host's shader afterwards.
 */
#include "SourceHost.h"

#include "os/Os.h"
#include "tests/support/FrameWriter.h"

#include <cstring>
#include <string>
#include <vector>

namespace {

constexpr std::uint32_t kRed = 0xFFFF0000u;
constexpr std::uint32_t kBlue = 0xFF0000FFu;
constexpr std::uint32_t kGreen = 0xFF00FF00u;

class SourceRenderTest : public SourceHost {
protected:
    // A source whose image holds a texture: the companion's first frame has arrived.
    OmbrelImageSource* SourceWithPicture(int width = 4, int height = 4, std::uint32_t top = kRed,
                                         std::uint32_t bottom = kBlue) {
        // Tests that change keys after this call follow it with UpdateSettings so that the source
        // picks them up.
        OmbrelImageSource* source = MakeSource(data);
        // The writer targets the channel named by the scene GUID, the same text the source took as
        // its image path.
        writer = std::make_unique<FrameWriter>(SceneGuid());
        EXPECT_TRUE(writer->Ready());
        writer->Write(1, width, height, TwoBandPicture(width, height, top, bottom));
        // The tick is what moves the written frame into image.texture; with no texture, Render
        // draws nothing, as the first test shows.
        source->Tick(0.016f);
        EXPECT_NE(source->image.texture, nullptr);
        // Emptied so the frame upload and tick leave no events or draws behind for the assertions
        // that follow.
        graphics.journal = GraphicsJournal{};
        return source;
    }

    std::unique_ptr<FrameWriter> writer;
};

// No frame has been written, so neither the plain path nor, after UpdateSettings, the colour-key
// path draws a sprite.
TEST_F(SourceRenderTest, NoTextureDrawsNothing) {
    OmbrelImageSource* source = MakeSource(data);
    source->Render(Vect2(10, 20), Vect2(100, 50));
    data->SetInt(L"useColorKey", 1);
    source->UpdateSettings();
    source->Render(Vect2(10, 20), Vect2(100, 50));
    EXPECT_TRUE(graphics.journal.draws.empty());
    EXPECT_EQ(graphics.SpritesDrawn(), 0u);
    Destroy(source);
}

struct PathCase {
    const char* name;
    bool useColorKey;
    int opacity;
    int color;
    // Expected tint of the sprite as a raw 32-bit value, with the alpha byte at the top.
    std::uint32_t spriteColor;
};

class SourceDrawCallTest : public SourceRenderTest, public ::testing::WithParamInterface<PathCase> {};

TEST_P(SourceDrawCallTest, ColourAndCornersOfTheSprite) {
    const PathCase& c = GetParam();
    graphics.shaderMode = RecordingGraphics::ShaderMode::Recording;
    data->SetInt(L"useColorKey", c.useColorKey ? 1 : 0);
    data->SetInt(L"opacity", c.opacity);
    data->SetInt(L"color", c.color);
    OmbrelImageSource* source = SourceWithPicture();
    source->Render(Vect2(10, 20), Vect2(100, 50));
    ASSERT_EQ(graphics.journal.draws.size(), 1u);
    const GraphicsJournal::Draw& draw = graphics.journal.draws[0];
    EXPECT_EQ(draw.color, c.spriteColor) << std::hex << draw.color;
    // Both paths put the texture's first row at the bottom edge.
    EXPECT_EQ(draw.x1, 10.0f);
    // Rendering at (10, 20) with size (100, 50) gives y1 = 20 + 50 = 70 and y2 = 20, so the y pair
    // runs from the bottom edge to the top edge.
    EXPECT_EQ(draw.y1, 70.0f);
    EXPECT_EQ(draw.x2, 110.0f);
    EXPECT_EQ(draw.y2, 20.0f);
    Destroy(source);
}

// KeyOpacity50 traces as 50 * 255 / 100 = 127.5, truncated to 0x7F, and KeyOpacity1 gives 2.55, so
// 0x02. KeyOpacityClamped passes because opacity 250 is read as 100, and color -1 is 0xFFFFFFFF.
INSTANTIATE_TEST_SUITE_P(
    Paths, SourceDrawCallTest,
    ::testing::Values(
        // Plain: the alpha byte is always FF, opacity plays no part.
        PathCase{"PlainDefault", false, 100, -1, 0xFFFFFFFFu},
        PathCase{"PlainOpacityZero", false, 0, 0x00ABCDEF, 0xFFABCDEFu},
        PathCase{"PlainColourAlphaIgnored", false, 50, 0x12345678, 0xFF345678u},
        // Colour key: alpha = opacity * 255 / 100, truncated; the low three bytes from color.
        PathCase{"KeyOpacity100", true, 100, 0x12345678, 0xFF345678u},
        PathCase{"KeyOpacity50", true, 50, 0x12345678, 0x7F345678u},
        PathCase{"KeyOpacity1", true, 1, 0x12345678, 0x02345678u},
        PathCase{"KeyOpacity0", true, 0, 0x12345678, 0x00345678u},
        PathCase{"KeyOpacityClamped", true, 250, -1, 0xFFFFFFFFu}),
    [](const ::testing::TestParamInfo<PathCase>& info) { return std::string(info.param.name); });

struct ParameterCase {
    const char* name;
    int similarity;
    int blend;
    float similarityValue;
    float blendValue;
};

class SourceShaderParameterTest : public SourceRenderTest, public ::testing::WithParamInterface<ParameterCase> {};

TEST_P(SourceShaderParameterTest, KeyColourSimilarityAndBlendReachTheShader) {
    const ParameterCase& c = GetParam();
    graphics.shaderMode = RecordingGraphics::ShaderMode::Recording;
    data->SetInt(L"useColorKey", 1);
    data->SetInt(L"keyColor", 0x0012AB34);
    data->SetInt(L"keySimilarity", c.similarity);
    data->SetInt(L"keyBlend", c.blend);
    OmbrelImageSource* source = SourceWithPicture();
    source->Render(Vect2(0, 0), Vect2(8, 8));

    // Parameters are journaled in the order set: index 2 holds the key colour, 3 the similarity
    // and 4 the blend.
    const std::vector<GraphicsJournal::Parameter>& p = graphics.journal.parameters;
    ASSERT_EQ(p.size(), 3u);
    EXPECT_EQ(p[0].index, 2u);
    EXPECT_TRUE(p[0].isColor);
    EXPECT_EQ(p[0].color, 0x0012AB34u);
    EXPECT_EQ(p[1].index, 3u);
    EXPECT_FALSE(p[1].isColor);
    // Compared bit for bit: the single-precision product, not the quotient by 100.
    std::uint32_t got = 0, want = 0;
    // memcpy moves the float's four bytes into an integer without breaking aliasing rules, so
    // equal integers mean identical bit patterns.
    std::memcpy(&got, &p[1].value, 4);
    std::memcpy(&want, &c.similarityValue, 4);
    EXPECT_EQ(got, want) << p[1].value << " != " << c.similarityValue;
    EXPECT_EQ(p[2].index, 4u);
    EXPECT_FALSE(p[2].isColor);
    std::memcpy(&got, &p[2].value, 4);
    std::memcpy(&want, &c.blendValue, 4);
    EXPECT_EQ(got, want) << p[2].value << " != " << c.blendValue;
    Destroy(source);
}

// MinusOne stores -1, which the source holds as the unsigned 4294967295, so both expected values
// are that number times 0.01f.
INSTANTIATE_TEST_SUITE_P(
    Values, SourceShaderParameterTest,
    ::testing::Values(ParameterCase{"Default", 10, 0, 0.099999994f, 0.0f},
                      ParameterCase{"Hundred", 100, 50, 1.0f, 0.5f},
                      ParameterCase{"Fifty", 50, 100, 0.5f, 1.0f},
                      ParameterCase{"MinusOne", -1, -1, 4294967295.0f * 0.01f, 4294967295.0f * 0.01f}),
    [](const ::testing::TestParamInfo<ParameterCase>& info) { return std::string(info.param.name); });

// Pins down the float arithmetic that the parameter table's expected values depend on, with no
// source involved.
TEST(ShaderParameterValues, TenHundredthsIsJustBelowOneTenth) {
    // What the table above relies on: the product lands one step below 0.1f.
    EXPECT_EQ(static_cast<float>(10u) * 0.01f, 0.099999994f);
    EXPECT_NE(0.099999994f, 0.1f);
    EXPECT_GT(4294967295.0f * 0.01f, 4.29e7f);
}

TEST_F(SourceRenderTest, ColourKeyPathSwitchesShadersAroundTheDrawOnly) {
    graphics.shaderMode = RecordingGraphics::ShaderMode::Recording;
    data->SetInt(L"useColorKey", 1);
    OmbrelImageSource* source = SourceWithPicture();
    // Whatever shader the host has in use comes back after the draw.
    RecordingShader hostShader(graphics.journal);
    // The qualified call goes straight to the base class's SetPixelShader, and the expected events
    // start at the source's own GetPixelShader, so this setup leaves no entry.
    graphics.hostkit::CpuGraphicsSystem::SetPixelShader(&hostShader);
    source->Render(Vect2(0, 0), Vect2(8, 8));
    // The key shader is set only after the host's shader has been read, and the host's shader is
    // put back only after DrawSprite, so the key shader is in force for that one draw.
    EXPECT_EQ(graphics.journal.events,
              (std::vector<std::string>{"GetPixelShader", "SetPixelShader key", "GetParameter 2", "SetColor 2",
                                        "GetParameter 3", "SetFloat 3", "GetParameter 4", "SetFloat 4", "DrawSprite",
                                        "SetPixelShader other"}));
    ASSERT_EQ(graphics.journal.draws.size(), 1u);
    EXPECT_EQ(graphics.journal.draws[0].shader, source->colorKeyShader);
    EXPECT_EQ(graphics.hostkit::CpuGraphicsSystem::GetPixelShader(), &hostShader);
    // Reset so the graphics system keeps no pointer to the stack-held hostShader once the test
    // ends.
    graphics.hostkit::CpuGraphicsSystem::SetPixelShader(nullptr);
    Destroy(source);
}

TEST_F(SourceRenderTest, PlainPathTouchesNoShader) {
    graphics.shaderMode = RecordingGraphics::ShaderMode::Recording;
    OmbrelImageSource* source = SourceWithPicture();
    source->Render(Vect2(0, 0), Vect2(8, 8));
    // With useColorKey unset, Render neither reads nor changes the pixel shader.
    EXPECT_EQ(graphics.journal.events, std::vector<std::string>{"DrawSprite"});
    Destroy(source);
}

TEST_F(SourceRenderTest, WithoutItsShaderTheColourKeyPathDrawsAsThePlainPath) {
    // With shaderMode Missing, shader creation yields null, and Render then takes the plain path:
    // the alpha byte is FF despite opacity 50, and there are no shader events.
    graphics.shaderMode = RecordingGraphics::ShaderMode::Missing;
    data->SetInt(L"useColorKey", 1);
    data->SetInt(L"opacity", 50);
    data->SetInt(L"color", 0x00ABCDEF);
    OmbrelImageSource* source = SourceWithPicture();
    EXPECT_EQ(source->colorKeyShader, nullptr);
    source->Render(Vect2(10, 20), Vect2(100, 50));
    EXPECT_EQ(graphics.journal.events, std::vector<std::string>{"DrawSprite"});
    ASSERT_EQ(graphics.journal.draws.size(), 1u);
    EXPECT_EQ(graphics.journal.draws[0].color, 0xFFABCDEFu);
    EXPECT_EQ(graphics.journal.draws[0].y1, 70.0f);
    EXPECT_EQ(graphics.journal.draws[0].y2, 20.0f);
    Destroy(source);
    EXPECT_EQ(allocator.LiveBlocks(), 0u);
}

// Stop leaves the texture and settings in place, so the second draw matches the first in colour
// and placement.
TEST_F(SourceRenderTest, StopThenRenderDrawsAsBefore) {
    OmbrelImageSource* source = SourceWithPicture();
    source->Render(Vect2(10, 20), Vect2(40, 40));
    source->Stop();
    source->Render(Vect2(10, 20), Vect2(40, 40));
    ASSERT_EQ(graphics.journal.draws.size(), 2u);
    EXPECT_EQ(graphics.journal.draws[0].color, graphics.journal.draws[1].color);
    EXPECT_EQ(graphics.journal.draws[0].y1, graphics.journal.draws[1].y1);
    Destroy(source);
}

// Real rendering: what ends up in the framebuffer.
std::vector<std::uint32_t> Framebuffer(const hostkit::CpuGraphicsSystem& gs) {
    // Copies the framebuffer row by row, top row first, so that two renders can be compared as
    // whole pictures.
    std::vector<std::uint32_t> pixels;
    for (int y = 0; y < gs.Height(); ++y) {
        for (int x = 0; x < gs.Width(); ++x) {
            pixels.push_back(gs.PixelAt(x, y));
        }
    }
    return pixels;
}

TEST_F(SourceRenderTest, PlainPathShowsThePictureUpright) {
    OmbrelImageSource* source = SourceWithPicture();
    source->Render(Vect2(10, 20), Vect2(40, 40));
    // Red is the top half as the companion shows it, blue the bottom half.
    EXPECT_EQ(graphics.PixelAt(30, 21), kRed);
    EXPECT_EQ(graphics.PixelAt(30, 39), kRed);
    EXPECT_EQ(graphics.PixelAt(30, 40), kBlue);
    EXPECT_EQ(graphics.PixelAt(30, 59), kBlue);
    EXPECT_EQ(graphics.PixelAt(30, 60), 0u);
    EXPECT_EQ(graphics.PixelAt(9, 30), 0u);
    Destroy(source);
}

TEST_F(SourceRenderTest, BothPathsDrawTheSamePictureTheSameWayUp) {
    OmbrelImageSource* source = SourceWithPicture(6, 4, kRed, kBlue);
    source->Render(Vect2(10, 20), Vect2(60, 40));
    const std::vector<std::uint32_t> plain = Framebuffer(graphics);

    // Cleared so pixels from the plain render cannot hide a difference in the keyed one.
    graphics.Clear();
    // A key colour far from both colours of the picture, at full opacity: nothing is keyed out.
    data->SetInt(L"useColorKey", 1);
    data->SetInt(L"keyColor", 0x0000FF00);
    data->SetInt(L"keySimilarity", 10);
    source->UpdateSettings();
    source->Render(Vect2(10, 20), Vect2(60, 40));
    const std::vector<std::uint32_t> keyed = Framebuffer(graphics);

    EXPECT_EQ(graphics.PixelAt(40, 25), kRed);
    EXPECT_EQ(graphics.PixelAt(40, 55), kBlue);
    EXPECT_TRUE(plain == keyed) << "the colour-key path draws another picture than the plain path";
    Destroy(source);
}

TEST_F(SourceRenderTest, KeyedPixelsAreTransparent) {
    OmbrelImageSource* source = SourceWithPicture(4, 4, kRed, kGreen);
    // The source was built by SourceWithPicture before these keys were set, so they reach it only
    // through the UpdateSettings call below.
    data->SetInt(L"useColorKey", 1);
    data->SetInt(L"keyColor", 0x0000FF00); // green
    data->SetInt(L"keySimilarity", 10);
    source->UpdateSettings();
    // A non-zero background lets keyed-out pixels be told apart from pixels that were never drawn.
    graphics.Clear(0xFF202020u);
    source->Render(Vect2(10, 20), Vect2(40, 40));
    EXPECT_EQ(graphics.PixelAt(30, 25), kRed);
    // The keyed half shows what was there before.
    EXPECT_EQ(graphics.PixelAt(30, 45), 0xFF202020u);
    EXPECT_EQ(graphics.PixelAt(30, 59), 0xFF202020u);
    Destroy(source);
}

TEST_F(SourceRenderTest, ColourKeyOpacityZeroDrawsNothingVisible) {
    data->SetInt(L"useColorKey", 1);
    data->SetInt(L"opacity", 0);
    OmbrelImageSource* source = SourceWithPicture();
    graphics.Clear(0xFF202020u);
    source->Render(Vect2(10, 20), Vect2(40, 40));
    // Opacity 0 gives alpha 0 on the key path, so both bands leave the background as it was.
    EXPECT_EQ(graphics.PixelAt(30, 25), 0xFF202020u);
    EXPECT_EQ(graphics.PixelAt(30, 45), 0xFF202020u);
    Destroy(source);
}

TEST_F(SourceRenderTest, DestroyingASourceWithATextureReleasesEverything) {
    OmbrelImageSource* source = SourceWithPicture();
    // The one live texture is the one created from the written frame.
    EXPECT_EQ(graphics.LiveTextures(), 1u);
    Destroy(source);
    EXPECT_EQ(graphics.LiveTextures(), 0u);
    EXPECT_EQ(allocator.LiveBlocks(), 0u);
    EXPECT_EQ(allocator.LiveBytes(), 0u);
}

} // namespace
