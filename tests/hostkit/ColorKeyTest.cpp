// The colour-key pixel shader of shaders/ColorKey_RGB.pShader and how draws use shaders.
#include "hostkit/HostKit.h"

#include "Pixels.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <memory>

namespace {

using hostkit::CpuGraphicsSystem;

class ColorKey : public ::testing::Test {
protected:
    void SetUp() override {
        // Tests run where the host's shader folder is, as a host would.
        shader.reset(gs.CreatePixelShaderFromFile(L"shaders\\ColorKey_RGB.pShader"));
        ASSERT_NE(shader, nullptr);
        keyColor = shader->GetParameter(2);
        similarity = shader->GetParameter(3);
        blend = shader->GetParameter(4);
        ASSERT_TRUE(keyColor && similarity && blend);
    }

    void Key(unsigned int color, float similarityValue, float blendValue) {
        gs.SetPixelShader(shader.get());
        shader->SetColor(keyColor, color);
        shader->SetFloat(similarity, similarityValue);
        shader->SetFloat(blend, blendValue);
    }

    // Draws a row of texels one pixel each onto a transparent framebuffer; returns their alphas.
    std::vector<unsigned> Alphas(const std::vector<std::uint32_t>& texels, unsigned int color = 0xFFFFFFFF) {
        gs.Clear();
        auto texture = MakeTexture(gs, static_cast<unsigned>(texels.size()), 1, texels);
        gs.DrawSprite(texture.get(), color, 0, 0, static_cast<float>(texels.size()), 1);
        std::vector<unsigned> alphas;
        for (int x = 0; x < static_cast<int>(texels.size()); ++x) {
            alphas.push_back(gs.PixelAt(x, 0) >> 24);
        }
        return alphas;
    }

    CpuGraphicsSystem gs{8, 2};
    std::unique_ptr<Shader> shader;
    void* keyColor = nullptr;
    void* similarity = nullptr;
    void* blend = nullptr;
};

TEST_F(ColorKey, ParametersAreTheDeclaredIndicesOnly) {
    EXPECT_EQ(shader->GetParameter(0), nullptr);
    EXPECT_EQ(shader->GetParameter(1), nullptr);
    EXPECT_EQ(shader->GetParameter(5), nullptr);
    EXPECT_NE(keyColor, similarity);
    EXPECT_NE(similarity, blend);
}

TEST_F(ColorKey, KeyColourBecomesTransparentOthersStay) {
    Key(0xFFFF0000, 0.1f, 0.0f); // red, packed like the sprite colour
    gs.Clear(kBlack);
    auto texture = MakeTexture(gs, 4, 1, {kRed, 0xFFF00808, kGreen, kWhite});
    gs.DrawSprite(texture.get(), 0xFFFFFFFF, 0, 0, 4, 1);
    EXPECT_EQ(gs.PixelAt(0, 0), kBlack); // the key colour itself
    EXPECT_EQ(gs.PixelAt(1, 0), kBlack); // near it: distance 0.045
    EXPECT_EQ(gs.PixelAt(2, 0), kGreen);
    EXPECT_EQ(gs.PixelAt(3, 0), kWhite);
}

TEST_F(ColorKey, CoverageRampsOverTheBlendRange) {
    // Against a black key a grey of level v lies v/255 of the largest distance away.
    Key(0xFF000000, 0.2f, 0.4f);
    const auto alphas = Alphas({0xFF323232 /* 0.196 */, 0xFF666666 /* 0.4 */, 0xFF808080 /* 0.502 */,
                                0xFFA0A0A0 /* 0.627 */, kWhite});
    EXPECT_EQ(alphas[0], 0u);
    EXPECT_NEAR(alphas[1], 128.0, 1.0);            // half way up the ramp
    EXPECT_NEAR(alphas[2], 255.0 * 0.755, 1.0);    // (0.502 - 0.2) / 0.4
    EXPECT_EQ(alphas[3], 255u);                    // beyond similarity + blend
    EXPECT_EQ(alphas[4], 255u);
    EXPECT_EQ(gs.PixelAt(2, 0) & 0xFFFFFF, 0x808080u); // colour kept, only coverage changes
}

TEST_F(ColorKey, OpacityAndKeyMultiply) {
    Key(0xFF000000, 0.2f, 0.4f);
    const auto alphas = Alphas({0xFF666666, kWhite}, 0x80FFFFFF);
    EXPECT_NEAR(alphas[0], 64.0, 1.0);
    EXPECT_EQ(alphas[1], 128u);
}

TEST_F(ColorKey, KeyAlphaIsIgnored) {
    Key(0x00FF0000, 0.05f, 0.0f);
    EXPECT_EQ(Alphas({kRed, kGreen}), (std::vector<unsigned>{0u, 255u}));
}

TEST_F(ColorKey, ExtremeSettings) {
    Key(0xFF000000, 4294967295.0f * 0.01f, 0.0f); // a negative setting taken as unsigned: everything keyed
    EXPECT_EQ(Alphas({kRed, kWhite}), (std::vector<unsigned>{0u, 0u}));
    Key(0xFF000000, std::numeric_limits<float>::quiet_NaN(), std::numeric_limits<float>::quiet_NaN());
    EXPECT_EQ(Alphas({kBlack, 0xFF010101}), (std::vector<unsigned>{0u, 255u})); // NaN counts as 0
    Key(0xFF000000, 0.0f, std::numeric_limits<float>::infinity());
    EXPECT_EQ(Alphas({kBlack, kWhite}), (std::vector<unsigned>{0u, 0u}));
    Key(0xFF000000, -1.0f, 0.0f);
    EXPECT_EQ(Alphas({kBlack, kWhite}), (std::vector<unsigned>{255u, 255u}));
    // A ramp from minus infinity over an infinite blend: no fraction to take, the texel is kept.
    Key(0xFF000000, -std::numeric_limits<float>::infinity(), std::numeric_limits<float>::infinity());
    EXPECT_EQ(Alphas({kBlack, kWhite}), (std::vector<unsigned>{255u, 255u}));
}

TEST_F(ColorKey, PlainDrawsWithoutAShader) {
    Key(0xFFFF0000, 0.1f, 0.0f);
    EXPECT_EQ(gs.GetPixelShader(), shader.get());
    gs.SetPixelShader(nullptr);
    EXPECT_EQ(gs.GetPixelShader(), nullptr);
    EXPECT_EQ(Alphas({kRed}), std::vector<unsigned>{255u});
}

TEST_F(ColorKey, DeletedActiveShaderIsNoLongerUsed) {
    Key(0xFFFF0000, 0.1f, 0.0f);
    shader.reset();
    EXPECT_EQ(gs.GetPixelShader(), nullptr);
    EXPECT_EQ(Alphas({kRed}), std::vector<unsigned>{255u});
}

TEST_F(ColorKey, WrongOrForeignHandlesAreIgnored) {
    std::unique_ptr<Shader> other(gs.CreatePixelShaderFromFile(L"shaders\\ColorKey_RGB.pShader"));
    ASSERT_NE(other, nullptr);
    Key(0xFFFF0000, 0.1f, 0.0f);
    shader->SetColor(other->GetParameter(2), 0xFF00FF00); // another shader's handle
    shader->SetFloat(keyColor, 1.0f);                     // a colour set as a float
    shader->SetColor(similarity, 0xFFFFFFFF);             // a float set as a colour
    shader->SetFloat(nullptr, 1.0f);
    shader->SetColor(nullptr, 0);
    EXPECT_EQ(Alphas({kRed, kGreen}), (std::vector<unsigned>{0u, 255u}));
}

class OtherShader : public Shader {
public:
    void* GetParameter(unsigned int) override { return nullptr; }
    void SetFloat(void*, float) override {}
    void SetColor(void*, unsigned int) override {}
};

TEST_F(ColorKey, ShaderOfAnotherKindDrawsPlainly) {
    OtherShader other;
    gs.SetPixelShader(&other);
    EXPECT_EQ(gs.GetPixelShader(), &other);
    EXPECT_EQ(Alphas({kRed}), std::vector<unsigned>{255u});
    gs.SetPixelShader(nullptr);
}

TEST_F(ColorKey, ShaderOfAnotherSystemDrawsPlainly) {
    CpuGraphicsSystem second(2, 2);
    std::unique_ptr<Shader> foreign(second.CreatePixelShaderFromFile(L"shaders/ColorKey_RGB.pShader"));
    ASSERT_NE(foreign, nullptr);
    foreign->SetColor(foreign->GetParameter(2), 0xFFFF0000);
    foreign->SetFloat(foreign->GetParameter(3), 0.5f);
    gs.SetPixelShader(foreign.get());
    EXPECT_EQ(Alphas({kRed}), std::vector<unsigned>{255u});
    gs.SetPixelShader(nullptr);
}

} // namespace
