#include "hostkit/CpuObjects.h"
#include "hostkit/FileIo.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <new>

namespace hostkit {
namespace {

// The framebuffer and the textures hold each pixel as the bytes R, G, B, A; read as a
// little-endian 32-bit word that is R in bits 0-7 up to A in bits 24-31.
constexpr std::uint32_t Pack(unsigned r, unsigned g, unsigned b, unsigned a) {
    return r | (g << 8) | (b << 16) | (a << 24);
}

// x / 255 rounded, for x up to 255 * 255.
inline unsigned Div255(unsigned x) { return (x + 127) / 255; }

// The same in 16 bits and without a division, for the loop the compiler vectorises:
// (y + 1 + y / 256) / 256 equals y / 255 for every y up to 65535.
inline std::uint16_t Div255Lane(std::uint16_t x) {
    const auto y = static_cast<std::uint16_t>(x + 127);
    return static_cast<std::uint16_t>(static_cast<std::uint16_t>(y + 1 + (y >> 8)) >> 8);
}

// A texel of format 4 (bytes B, G, R, A, read as a little-endian word) in the framebuffer's
// order R, G, B, A: green and alpha stay, blue and red swap.
inline std::uint32_t BgraToRgba(std::uint32_t word) {
    return (word & 0xFF00FF00u) | ((word >> 16) & 0xFFu) | ((word & 0xFFu) << 16);
}

// A pixel seen as its two 16-bit halves: R | G << 8, then B | A << 8.
using PixelHalf = std::uint16_t __attribute__((may_alias));

// t * a + d * (255 - a) for one channel: at most 255 * 255, so it fits 16 bits.
inline std::uint16_t Mix(unsigned t, unsigned d, std::uint16_t a, std::uint16_t inv) {
    return static_cast<std::uint16_t>(static_cast<std::uint16_t>(t * a) + static_cast<std::uint16_t>(d * inv));
}

// Source-over of straight-alpha texels onto opaque pixels: each channel (t a + d (255 - a)) / 255
// rounded, alpha 255. At a = 0 it gives d and at a = 255 it gives t, exactly as Blend does, so
// the loop needs no branch. Written on 16-bit halves so that it vectorises into 16-bit lanes.
void OverOpaque(std::uint32_t* targetPixels, const std::uint32_t* texelPixels, std::size_t count) {
    auto* target = reinterpret_cast<PixelHalf*>(targetPixels);
    const auto* texels = reinterpret_cast<const PixelHalf*>(texelPixels);
    for (std::size_t i = 0; i < count; ++i) {
        const std::uint16_t rg = texels[2 * i], ba = texels[2 * i + 1];
        const std::uint16_t dstRg = target[2 * i], dstBa = target[2 * i + 1];
        const auto a = static_cast<std::uint16_t>(ba >> 8);
        const auto inv = static_cast<std::uint16_t>(255 - a);
        const std::uint16_t r = Div255Lane(Mix(rg & 0xFFu, dstRg & 0xFFu, a, inv));
        const std::uint16_t g = Div255Lane(Mix(rg >> 8, dstRg >> 8, a, inv));
        const std::uint16_t b = Div255Lane(Mix(ba & 0xFFu, dstBa & 0xFFu, a, inv));
        target[2 * i] = static_cast<std::uint16_t>(r | (g << 8));
        target[2 * i + 1] = static_cast<std::uint16_t>(b | 0xFF00u);
    }
}

// A texture larger than this many bytes is refused rather than risking the host's memory.
constexpr unsigned long long kMaxTextureBytes = 1ull << 30;

// Source-over with straight alpha: out_a = sa + da (1 - sa), out_rgb = (s sa + d da (1 - sa)) / out_a.
inline void Blend(std::uint32_t& dst, unsigned r, unsigned g, unsigned b, unsigned a) {
    if (a == 0) {
        return;
    }
    if (a == 255) {
        dst = Pack(r, g, b, 255);
        return;
    }
    const unsigned d = dst;
    const unsigned da = d >> 24;
    if (da == 0) {
        dst = Pack(r, g, b, a);
        return;
    }
    const unsigned dr = d & 0xFF, dg = (d >> 8) & 0xFF, db = (d >> 16) & 0xFF;
    if (da == 255) {
        const unsigned inv = 255 - a;
        dst = Pack(Div255(r * a + dr * inv), Div255(g * a + dg * inv), Div255(b * a + db * inv), 255);
        return;
    }
    const unsigned ws = a * 255;        // source weight, scaled by 255
    const unsigned wd = da * (255 - a); // destination weight, scaled alike
    const unsigned total = ws + wd;     // out_a scaled by 255, never 0 here
    const unsigned half = total / 2;
    dst = Pack((r * ws + dr * wd + half) / total, (g * ws + dg * wd + half) / total, (b * ws + db * wd + half) / total,
               Div255(total));
}

// Pixels [first, end) along one axis whose centres lie in [min(a, b), max(a, b)), clipped to [0, size).
bool Span(double a, double b, int size, int& first, int& end) {
    const double low = std::min(a, b), high = std::max(a, b);
    if (!(high > low)) {
        return false;
    }
    const double from = std::max(0.0, std::min(static_cast<double>(size), std::ceil(low - 0.5)));
    const double to = std::max(0.0, std::min(static_cast<double>(size), std::ceil(high - 0.5)));
    first = static_cast<int>(from);
    end = static_cast<int>(to);
    return first < end;
}

// For each pixel of [first, end), the texel (row or column) whose area holds the pixel's centre,
// with the texture's first texel at a and its last at b.
void MapAxis(double a, double b, unsigned int texels, int first, int end, std::vector<std::uint32_t>& map) {
    map.resize(static_cast<std::size_t>(end - first));
    const double scale = static_cast<double>(texels) / (b - a);
    const double last = static_cast<double>(texels - 1);
    for (int p = first; p < end; ++p) {
        const double t = std::floor((p + 0.5 - a) * scale);
        map[static_cast<std::size_t>(p - first)] = static_cast<std::uint32_t>(std::max(0.0, std::min(last, t)));
    }
}

// What the colour-key program leaves of a texel's coverage, 0 to 1, from its distance to the key
// colour as a fraction of the largest distance (black to white).
struct ColorKey {
    int keyR = 0, keyG = 0, keyB = 0;
    float inner = 0.0f; // distances up to here are keyed out
    float ramp = 0.0f;  // then coverage grows linearly over this much distance

    ColorKey(std::uint32_t keyColor, float similarity, float blend) {
        keyR = static_cast<int>((keyColor >> 16) & 0xFF);
        keyG = static_cast<int>((keyColor >> 8) & 0xFF);
        keyB = static_cast<int>(keyColor & 0xFF);
        const float maxDistance = 255.0f * std::sqrt(3.0f);
        // NaN settings count as 0; a negative blend as no ramp.
        inner = (similarity == similarity ? similarity : 0.0f) * maxDistance;
        ramp = (blend > 0.0f ? blend : 0.0f) * maxDistance;
        finite = std::isfinite(inner) && std::isfinite(ramp);
    }

    // With both distances finite a kept fraction lies between 0 and 2, never NaN: a coverage times
    // it rounds exactly without lround (see RoundCoverage).
    bool finite = true;

    float Keep(std::uint32_t texel) const {
        const int dr = static_cast<int>(texel & 0xFF) - keyR;
        const int dg = static_cast<int>((texel >> 8) & 0xFF) - keyG;
        const int db = static_cast<int>((texel >> 16) & 0xFF) - keyB;
        const float distance = std::sqrt(static_cast<float>(dr * dr + dg * dg + db * db));
        if (distance <= inner) {
            return 0.0f;
        }
        if (!(ramp > 0.0f) || distance >= inner + ramp) {
            return 1.0f;
        }
        // Infinite settings of both signs make inf / inf here: no ramp to speak of, so kept.
        const float kept = (distance - inner) / ramp;
        return kept < 1.0f ? kept : 1.0f;
    }
};

// std::lround for a coverage (0 to 255) times a kept fraction of a finite key (0 to 2): the whole
// part, plus one when the rest is a half or more. Exact for every such value.
inline unsigned RoundCoverage(float value) {
    const auto whole = static_cast<unsigned>(static_cast<int>(value));
    return whole + (value - static_cast<float>(whole) >= 0.5f ? 1u : 0u);
}

// A tinted or colour-keyed draw of count texels onto opaque pixels: the texel's colour times the
// sprite's, its coverage the sprite's alpha times the texel's (kept as a finite colour key says,
// with ColorKey::Keep's operations in the same order), then Blend's arithmetic for an opaque pixel,
// which at coverage 0 leaves the pixel as it is. Selects in place of branches: it vectorises.
template <bool Keyed>
void TintOverOpaque(std::uint32_t* target, const std::uint32_t* texels, std::size_t count, std::uint32_t color,
                    const ColorKey& key) {
    const unsigned ca = color >> 24, cr = (color >> 16) & 0xFF, cg = (color >> 8) & 0xFF, cb = color & 0xFF;
    const int keyR = key.keyR, keyG = key.keyG, keyB = key.keyB;
    const float inner = key.inner;
    const bool ramped = key.ramp > 0.0f;
    const float divisor = ramped ? key.ramp : 1.0f;
    const float outer = ramped ? key.inner + key.ramp : -HUGE_VALF; // no ramp: beyond inner all is kept
    for (std::size_t i = 0; i < count; ++i) {
        const std::uint32_t t = texels[i];
        unsigned coverage = Div255(ca * (t >> 24));
        if (Keyed) {
            const int dr = static_cast<int>(t & 0xFF) - keyR;
            const int dg = static_cast<int>((t >> 8) & 0xFF) - keyG;
            const int db = static_cast<int>((t >> 16) & 0xFF) - keyB;
            const float distance = std::sqrt(static_cast<float>(dr * dr + dg * dg + db * db));
            const float partial = (distance - inner) / divisor;
            const float kept = distance <= inner ? 0.0f : (distance >= outer ? 1.0f : partial);
            coverage = coverage != 0 ? RoundCoverage(static_cast<float>(coverage) * kept) : 0;
        }
        const std::uint32_t d = target[i];
        const unsigned inv = 255 - coverage;
        const unsigned r = Div255(cr * (t & 0xFF)), g = Div255(cg * ((t >> 8) & 0xFF)), b = Div255(cb * ((t >> 16) & 0xFF));
        target[i] = Pack(Div255(r * coverage + (d & 0xFF) * inv), Div255(g * coverage + ((d >> 8) & 0xFF) * inv),
                         Div255(b * coverage + ((d >> 16) & 0xFF) * inv), 255);
    }
}

// Calls draw(offset, length, run) for each run of count texels from column first on that is not
// transparent: a transparent texel leaves an opaque pixel as it is on every path.
template <class Draw>
void ForEachVisibleRun(const TexelRun* runs, std::size_t first, std::size_t count, Draw&& draw) {
    std::size_t done = 0;
    while (done < count) {
        const std::size_t column = first + done;
        const std::size_t length = std::min(count - done, kRunTexels - column % kRunTexels);
        const TexelRun run = runs[column / kRunTexels];
        if (run != TexelRun::Transparent) {
            draw(done, length, run);
        }
        done += length;
    }
}

} // namespace

struct CpuGraphicsSystem::Impl {
    std::shared_ptr<GraphicsState> state = std::make_shared<GraphicsState>();
    int width = 0;
    int height = 0;
    std::vector<std::uint32_t> frame;
    // Every pixel's alpha is 255. Set by a Clear with an opaque colour; drawing never lowers a
    // pixel's alpha, so it holds until a Clear with a translucent one.
    bool frameOpaque = false;
    std::vector<std::uint32_t> columns; // reused by every draw
    std::vector<std::uint32_t> rows;
    std::vector<std::uint32_t> gathered; // one row's texels, for a scaled draw
    std::size_t sprites = 0;
};

CpuGraphicsSystem::CpuGraphicsSystem(int width, int height) : impl(new Impl) {
    if (width > 0 && height > 0) {
        impl->width = width;
        impl->height = height;
        impl->frame.assign(static_cast<std::size_t>(width) * static_cast<std::size_t>(height), 0);
    }
}

CpuGraphicsSystem::~CpuGraphicsSystem() {
    {
        std::lock_guard<std::mutex> lock(impl->state->mutex);
        impl->state->active = nullptr;
    }
    delete impl;
}

Texture* CpuGraphicsSystem::CreateTexture(unsigned int width, unsigned int height, int format, const void* pixels,
                                          bool buildMipMaps, bool isStatic) {
    (void)buildMipMaps; // one level is all a CPU renderer samples
    (void)isStatic;
    if (width == 0 || height == 0 || format != GS_BGRA || !pixels) {
        return nullptr;
    }
    const unsigned long long count = static_cast<unsigned long long>(width) * height;
    if (count > kMaxTextureBytes / 4) {
        return nullptr;
    }
    try {
        // Every texel is written below: no zero-fill first.
        std::unique_ptr<std::uint32_t[]> texels(new std::uint32_t[static_cast<std::size_t>(count)]);
        std::vector<std::uint8_t> rowOpaque(height, 1);
        const std::size_t runsPerRow = CpuTexture::RunsPerRow(width);
        std::vector<TexelRun> runs(runsPerRow * height);
        const auto* bytes = static_cast<const unsigned char*>(pixels);
        for (unsigned int y = 0; y < height; ++y) {
            std::uint32_t* row = texels.get() + static_cast<std::size_t>(y) * width;
            const unsigned char* source = bytes + static_cast<std::size_t>(y) * width * 4;
            TexelRun* rowRuns = runs.data() + y * runsPerRow;
            std::uint32_t rowAlphas = 0xFFFFFFFFu;
            for (unsigned int first = 0; first < width; first += kRunTexels) {
                const unsigned int end = std::min(width, first + kRunTexels);
                // One pass, word by word: the swap and the run's alpha tests vectorise together.
                std::uint32_t allOf = 0xFFFFFFFFu, anyOf = 0;
                for (unsigned int x = first; x < end; ++x) {
                    std::uint32_t word;
                    std::memcpy(&word, source + static_cast<std::size_t>(x) * 4, sizeof word);
                    row[x] = BgraToRgba(word);
                    allOf &= word;
                    anyOf |= word;
                }
                rowRuns[first / kRunTexels] = (allOf >> 24) == 255 ? TexelRun::Opaque
                                              : (anyOf >> 24) == 0 ? TexelRun::Transparent
                                                                   : TexelRun::Mixed;
                rowAlphas &= allOf;
            }
            rowOpaque[y] = (rowAlphas >> 24) == 255 ? 1 : 0;
        }
        auto* texture = new CpuTexture(impl->state, width, height, std::move(texels), std::move(rowOpaque),
                                       std::move(runs));
        std::lock_guard<std::mutex> lock(impl->state->mutex);
        impl->state->textures.insert(texture);
        ++impl->state->texturesCreated;
        return texture;
    } catch (const std::bad_alloc&) {
        return nullptr;
    }
}

Shader* CpuGraphicsSystem::CreatePixelShaderFromFile(const wchar_t* path) {
    if (!path || !*path) {
        return nullptr;
    }
    std::wstring wide(path);
#if !defined(_WIN32)
    // Host paths are written with Windows separators.
    std::replace(wide.begin(), wide.end(), L'\\', L'/');
#endif
    const std::string utf8 = ToUtf8(wide);
    std::string text, reason;
    PixelProgram program;
    constexpr std::size_t kMaxShaderFile = 64 * 1024;
    if (!ReadWholeFile(utf8, text, reason)) {
        std::fprintf(stderr, "CreatePixelShaderFromFile: %s: %s\n", utf8.c_str(), reason.c_str());
        return nullptr;
    }
    if (text.size() > kMaxShaderFile) {
        std::fprintf(stderr, "CreatePixelShaderFromFile: %s: too large for a shader\n", utf8.c_str());
        return nullptr;
    }
    if (!ParsePixelProgram(text, program, reason)) {
        std::fprintf(stderr, "CreatePixelShaderFromFile: %s: %s\n", utf8.c_str(), reason.c_str());
        return nullptr;
    }
    try {
        auto* shader = new CpuShader(impl->state, std::move(program));
        std::lock_guard<std::mutex> lock(impl->state->mutex);
        impl->state->shaders.insert(shader);
        return shader;
    } catch (const std::bad_alloc&) {
        return nullptr;
    }
}

Shader* CpuGraphicsSystem::GetPixelShader() {
    std::lock_guard<std::mutex> lock(impl->state->mutex);
    return impl->state->active;
}

void CpuGraphicsSystem::SetPixelShader(Shader* shader) {
    std::lock_guard<std::mutex> lock(impl->state->mutex);
    impl->state->active = shader;
}

void CpuGraphicsSystem::DrawSprite(Texture* texture, unsigned int color, float x1, float y1, float x2, float y2) {
    ++impl->sprites;
    if (!texture) {
        return;
    }
    const CpuTexture* tex = nullptr;
    const CpuShader* shader = nullptr;
    {
        GraphicsState& state = *impl->state;
        std::lock_guard<std::mutex> lock(state.mutex);
        if (state.textures.count(texture)) {
            tex = static_cast<const CpuTexture*>(texture);
        }
        // A shader of another kind or system draws plainly.
        if (state.active && state.shaders.count(state.active)) {
            shader = static_cast<const CpuShader*>(state.active);
        }
    }
    if (!tex) {
        std::fprintf(stderr, "DrawSprite: a texture this graphics system does not hold\n");
        return;
    }
    if (!std::isfinite(x1) || !std::isfinite(y1) || !std::isfinite(x2) || !std::isfinite(y2)) {
        return;
    }
    int left, right, top, bottom;
    if (!Span(x1, x2, impl->width, left, right) || !Span(y1, y2, impl->height, top, bottom)) {
        return;
    }
    const unsigned ca = color >> 24;
    if (ca == 0) {
        return;
    }
    MapAxis(x1, x2, tex->Width(), left, right, impl->columns);
    MapAxis(y1, y2, tex->Height(), top, bottom, impl->rows);
    const std::uint32_t* columns = impl->columns.data();
    const std::size_t count = static_cast<std::size_t>(right - left);
    // Texels one after the other, as an unscaled, unmirrored draw reads them.
    bool contiguous = true;
    for (std::size_t i = 1; i < count && contiguous; ++i) {
        contiguous = columns[i] == columns[0] + i;
    }

    const bool keyed = shader && shader->Kind() == PixelProgram::Kind::ColorKey;
    const bool plain = !keyed && color == 0xFFFFFFFFu;
    const ColorKey key = keyed ? ColorKey(shader->ColorValue("keyColor"), shader->FloatValue("similarity"),
                                          shader->FloatValue("blend"))
                               : ColorKey(0, 0.0f, 0.0f);
    // Onto an opaque canvas every path has a loop without per-texel branches; a key with infinite
    // settings keeps the general loop.
    const bool frameOpaque = impl->frameOpaque && key.finite;
    if (!contiguous && frameOpaque) {
        impl->gathered.resize(count);
    }
    const unsigned cr = (color >> 16) & 0xFF, cg = (color >> 8) & 0xFF, cb = color & 0xFF;

    for (int y = top; y < bottom; ++y) {
        const std::uint32_t row = impl->rows[static_cast<std::size_t>(y - top)];
        const std::uint32_t* source = tex->Row(row);
        std::uint32_t* target = impl->frame.data() + static_cast<std::size_t>(y) * impl->width + left;
        if (plain) {
            if (contiguous) {
                const std::uint32_t* run = source + columns[0];
                if (tex->RowOpaque(row)) {
                    std::memcpy(target, run, count * sizeof(std::uint32_t));
                    continue;
                }
                if (frameOpaque) {
                    ForEachVisibleRun(tex->Runs(row), columns[0], count,
                                      [&](std::size_t offset, std::size_t length, TexelRun kind) {
                                          if (kind == TexelRun::Opaque) {
                                              std::memcpy(target + offset, run + offset, length * sizeof(std::uint32_t));
                                          } else {
                                              OverOpaque(target + offset, run + offset, length);
                                          }
                                      });
                    continue;
                }
                for (std::size_t i = 0; i < count; ++i) {
                    const std::uint32_t t = run[i];
                    const unsigned a = t >> 24;
                    if (a == 255) {
                        target[i] = t;
                    } else if (a != 0) {
                        Blend(target[i], t & 0xFF, (t >> 8) & 0xFF, (t >> 16) & 0xFF, a);
                    }
                }
            } else if (frameOpaque) {
                std::uint32_t* gathered = impl->gathered.data();
                for (std::size_t i = 0; i < count; ++i) {
                    gathered[i] = source[columns[i]];
                }
                OverOpaque(target, gathered, count);
            } else {
                for (std::size_t i = 0; i < count; ++i) {
                    const std::uint32_t t = source[columns[i]];
                    const unsigned a = t >> 24;
                    if (a == 255) {
                        target[i] = t;
                    } else if (a != 0) {
                        Blend(target[i], t & 0xFF, (t >> 8) & 0xFF, (t >> 16) & 0xFF, a);
                    }
                }
            }
            continue;
        }
        if (frameOpaque) {
            const auto tint = [&](std::uint32_t* to, const std::uint32_t* texels, std::size_t length) {
                if (keyed) {
                    TintOverOpaque<true>(to, texels, length, color, key);
                } else {
                    TintOverOpaque<false>(to, texels, length, color, key);
                }
            };
            if (contiguous) {
                const std::uint32_t* run = source + columns[0];
                ForEachVisibleRun(tex->Runs(row), columns[0], count,
                                  [&](std::size_t offset, std::size_t length, TexelRun) {
                                      tint(target + offset, run + offset, length);
                                  });
            } else {
                std::uint32_t* gathered = impl->gathered.data();
                for (std::size_t i = 0; i < count; ++i) {
                    gathered[i] = source[columns[i]];
                }
                tint(target, gathered, count);
            }
            continue;
        }
        for (std::size_t i = 0; i < count; ++i) {
            const std::uint32_t t = source[columns[i]];
            unsigned coverage = Div255(ca * (t >> 24));
            if (keyed && coverage) {
                coverage = static_cast<unsigned>(std::lround(static_cast<float>(coverage) * key.Keep(t)));
            }
            if (coverage == 0) {
                continue;
            }
            Blend(target[i], Div255(cr * (t & 0xFF)), Div255(cg * ((t >> 8) & 0xFF)), Div255(cb * ((t >> 16) & 0xFF)),
                  coverage);
        }
    }
}

int CpuGraphicsSystem::Width() const { return impl->width; }

int CpuGraphicsSystem::Height() const { return impl->height; }

void CpuGraphicsSystem::Clear(std::uint32_t argb) {
    const std::uint32_t pixel = Pack((argb >> 16) & 0xFF, (argb >> 8) & 0xFF, argb & 0xFF, argb >> 24);
    std::fill(impl->frame.begin(), impl->frame.end(), pixel);
    impl->frameOpaque = (argb >> 24) == 255;
}

const std::uint8_t* CpuGraphicsSystem::Pixels() const {
    return reinterpret_cast<const std::uint8_t*>(impl->frame.data());
}

std::uint32_t CpuGraphicsSystem::PixelAt(int x, int y) const {
    if (x < 0 || y < 0 || x >= impl->width || y >= impl->height) {
        return 0;
    }
    const std::uint32_t p = impl->frame[static_cast<std::size_t>(y) * impl->width + x];
    return ((p >> 24) << 24) | ((p & 0xFF) << 16) | (((p >> 8) & 0xFF) << 8) | ((p >> 16) & 0xFF);
}

std::size_t CpuGraphicsSystem::TexturesCreated() const {
    std::lock_guard<std::mutex> lock(impl->state->mutex);
    return impl->state->texturesCreated;
}

std::size_t CpuGraphicsSystem::LiveTextures() const {
    std::lock_guard<std::mutex> lock(impl->state->mutex);
    return impl->state->textures.size();
}

std::size_t CpuGraphicsSystem::SpritesDrawn() const { return impl->sprites; }

} // namespace hostkit
