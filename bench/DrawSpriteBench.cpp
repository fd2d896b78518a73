// hostkit's CPU renderer drawing a whole 1920 x 1080 poll picture, beside a memcpy of the frame:
// plain and unscaled (as a host shows the overlay at its size), through the colour key, and scaled.
#include "bench/BenchHost.h"
#include "bench/PairedRuns.h"
#include "bench/ResultTable.h"

#include <benchmark/benchmark.h>

#include <cstring>
#include <memory>
#include <string>
#include <vector>

namespace {

constexpr int kCanvasWidth = 1920;
constexpr int kCanvasHeight = 1080;

enum class Path { Plain, ColorKey };
enum class Picture { Poll, Noise };

// Every texel a different colour and alpha: no run of texels the renderer could skip or copy.
pollcompanion::Image NoisePicture(int width, int height) {
    pollcompanion::Image picture;
    picture.Resize(width, height);
    std::uint32_t state = 12345;
    for (int y = 0; y < height; ++y) {
        for (int x = 0; x < width; ++x) {
            state = state * 1664525u + 1013904223u;
            picture.Blend(x, y, state, 255);
        }
    }
    return picture;
}

void DrawSpriteCase(benchmark::State& state, int width, int height, Path path, Picture content,
                    const std::string& name, double target) {
    hostkit::CpuGraphicsSystem canvas(kCanvasWidth, kCanvasHeight);
    canvas.Clear(0xFF000000u); // the host's opaque black canvas
    const pollcompanion::Image picture =
        content == Picture::Poll ? bench::PollPicture(width, height) : NoisePicture(width, height);
    if (picture.Width() != width) {
        state.SkipWithError("cannot draw the poll (no font of the companion's default list loads)");
        return;
    }
    std::unique_ptr<Texture> texture(
        canvas.CreateTexture(static_cast<unsigned>(width), static_cast<unsigned>(height), GS_BGRA,
                             picture.Pixels().data(), false, false));
    std::unique_ptr<Shader> shader;
    if (path == Path::ColorKey) {
        // As the source sets it up: key colour at index 2, similarity and blend at 3 and 4.
        shader.reset(canvas.CreatePixelShaderFromFile(L"shaders\\ColorKey_RGB.pShader"));
        if (!shader) {
            state.SkipWithError("cannot load shaders/ColorKey_RGB.pShader beside the program");
            return;
        }
        shader->SetColor(shader->GetParameter(2), 0xFF00FF00u);
        shader->SetFloat(shader->GetParameter(3), 0.10f);
        shader->SetFloat(shader->GetParameter(4), 0.05f);
        canvas.SetPixelShader(shader.get());
    }
    if (!texture) {
        state.SkipWithError("the renderer made no texture");
        return;
    }

    constexpr std::size_t kFramePixels = std::size_t{kCanvasWidth} * kCanvasHeight;
    std::vector<std::uint32_t> from(kFramePixels, 0x12345678u), to(kFramePixels, 1u);
    bench::PairedRuns runs(1);
    for (auto _ : state) {
        state.SetIterationTime(runs.Round(
            [&] {
                std::memcpy(to.data(), from.data(), kFramePixels * sizeof(std::uint32_t));
                benchmark::DoNotOptimize(to.data());
            },
            [&] {
                // First row at the bottom, as the source draws it.
                canvas.DrawSprite(texture.get(), 0xFFFFFFFFu, 0.0f, kCanvasHeight, kCanvasWidth, 0.0f);
                benchmark::ClobberMemory();
            }));
    }
    canvas.SetPixelShader(nullptr);
    runs.Report(state, name, "memcpy of the frame", target);
}

void DrawSpritePlain(benchmark::State& state) {
    DrawSpriteCase(state, 1920, 1080, Path::Plain, Picture::Poll, "DrawSprite 1920 x 1080 poll unscaled, plain", 4.0);
}
void DrawSpritePlainNoise(benchmark::State& state) {
    DrawSpriteCase(state, 1920, 1080, Path::Plain, Picture::Noise,
                   "DrawSprite 1920 x 1080 unscaled, plain, every texel translucent", 4.0);
}
void DrawSpriteColorKey(benchmark::State& state) {
    DrawSpriteCase(state, 1920, 1080, Path::ColorKey, Picture::Poll, "DrawSprite 1920 x 1080 poll unscaled, colour key",
                   0.0);
}
void DrawSpriteScaled(benchmark::State& state) {
    DrawSpriteCase(state, 1280, 720, Path::Plain, Picture::Poll, "DrawSprite 1280 x 720 poll scaled to 1920 x 1080, plain",
                   0.0);
}
BENCHMARK(DrawSpritePlain)->UseManualTime()->Iterations(101)->Unit(benchmark::kMillisecond);
BENCHMARK(DrawSpritePlainNoise)->UseManualTime()->Iterations(101)->Unit(benchmark::kMillisecond);
BENCHMARK(DrawSpriteColorKey)->UseManualTime()->Iterations(41)->Unit(benchmark::kMillisecond);
BENCHMARK(DrawSpriteScaled)->UseManualTime()->Iterations(101)->Unit(benchmark::kMillisecond);

} // namespace
