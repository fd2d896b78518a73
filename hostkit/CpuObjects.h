#pragma once
// The textures and shaders of CpuGraphicsSystem, and the state they share with it. That state is
// shared (not owned by the graphics system) so textures and shaders may outlive the system that made them.
#include "hostkit/HostKit.h"
#include "hostkit/PixelProgram.h"

#include <cstdint>
#include <memory>
#include <mutex>
#include <unordered_set>
#include <vector>

namespace hostkit {

struct GraphicsState {
    std::mutex mutex;
    // Live objects made by this system: a draw checks a pointer here before it follows it.
    std::unordered_set<const Texture*> textures;
    std::unordered_set<const Shader*> shaders;
    Shader* active = nullptr;
    std::size_t texturesCreated = 0;
};

// What one run of kRunTexels texels of a row holds (the last run of a row may be shorter), so a
// draw onto an opaque canvas can skip transparent runs and copy opaque ones.
enum class TexelRun : std::uint8_t { Mixed, Transparent, Opaque };
constexpr unsigned int kRunTexels = 64;

// Pixels are kept as R, G, B, A bytes (the framebuffer's order), so opaque texels copy as they are.
class CpuTexture final : public Texture {
public:
    // texels: width x height pixels, written by the maker before the texture is shared; rowOpaque
    // one entry a row; runs RunsPerRow() entries a row.
    CpuTexture(std::shared_ptr<GraphicsState> state, unsigned int width, unsigned int height,
               std::unique_ptr<std::uint32_t[]> texels, std::vector<std::uint8_t> rowOpaque,
               std::vector<TexelRun> runs);
    ~CpuTexture() override;
    unsigned int Width() const override { return width; }
    unsigned int Height() const override { return height; }

    const std::uint32_t* Row(unsigned int y) const { return texels.get() + static_cast<std::size_t>(y) * width; }
    bool RowOpaque(unsigned int y) const { return rowOpaque[y] != 0; }
    static std::size_t RunsPerRow(unsigned int width) { return (width + kRunTexels - 1) / kRunTexels; }
    const TexelRun* Runs(unsigned int y) const { return runs.data() + static_cast<std::size_t>(y) * RunsPerRow(width); }

private:
    std::shared_ptr<GraphicsState> state;
    unsigned int width;
    unsigned int height;
    // Not a vector: a rebuild writes every texel once, and zero-filling them first would double that.
    std::unique_ptr<std::uint32_t[]> texels;
    std::vector<std::uint8_t> rowOpaque;
    std::vector<TexelRun> runs;
};

class CpuShader final : public Shader {
public:
    CpuShader(std::shared_ptr<GraphicsState> state, PixelProgram program);
    ~CpuShader() override;
    void* GetParameter(unsigned int index) override;
    void SetFloat(void* parameter, float value) override;
    void SetColor(void* parameter, unsigned int color) override;

    PixelProgram::Kind Kind() const { return program.kind; }
    // The value of the named parameter (the program's own name for it); 0 when it has none.
    float FloatValue(const char* name) const;
    std::uint32_t ColorValue(const char* name) const;

private:
    ShaderParam* Find(void* parameter, ShaderParamType type);

    std::shared_ptr<GraphicsState> state;
    PixelProgram program;
};

} // namespace hostkit
