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

// Pixels are kept as R, G, B, A bytes (the framebuffer's order), so opaque texels copy as they are.
class CpuTexture final : public Texture {
public:
    CpuTexture(std::shared_ptr<GraphicsState> state, unsigned int width, unsigned int height,
               std::vector<std::uint32_t> texels, std::vector<std::uint8_t> rowOpaque);
    ~CpuTexture() override;
    unsigned int Width() const override { return width; }
    unsigned int Height() const override { return height; }

    const std::uint32_t* Row(unsigned int y) const { return texels.data() + static_cast<std::size_t>(y) * width; }
    bool RowOpaque(unsigned int y) const { return rowOpaque[y] != 0; }

private:
    std::shared_ptr<GraphicsState> state;
    unsigned int width;
    unsigned int height;
    std::vector<std::uint32_t> texels;
    std::vector<std::uint8_t> rowOpaque;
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
