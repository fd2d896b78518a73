/*
 * Textures and shaders that CpuGraphicsSystem creates and that share its GraphicsState. The system
 * adds each new object to the state's sets; each destructor removes it under the same mutex, so a
 * draw that checks a pointer against those sets never accepts one already destroyed. A shader's
 * parameter handles are the addresses of its own ShaderParam entries. The setters accept a handle
 * only when it matches one of those entries. The draw reads values back by name.
 */
#include "hostkit/CpuObjects.h"

#include <utility>

namespace hostkit {

CpuTexture::CpuTexture(std::shared_ptr<GraphicsState> stateIn, unsigned int widthIn, unsigned int heightIn,
                       std::unique_ptr<std::uint32_t[]> texelsIn, std::vector<std::uint8_t> rowOpaqueIn,
                       std::vector<TexelRun> runsIn)
    : state(std::move(stateIn)), width(widthIn), height(heightIn), texels(std::move(texelsIn)),
      rowOpaque(std::move(rowOpaqueIn)), runs(std::move(runsIn)) {}

CpuTexture::~CpuTexture() {
    // The state is held by shared_ptr, so this lock and erase still work after the graphics system
    // itself is gone.
    std::lock_guard<std::mutex> lock(state->mutex);
    state->textures.erase(this);
}

CpuShader::CpuShader(std::shared_ptr<GraphicsState> stateIn, PixelProgram programIn)
    : state(std::move(stateIn)), program(std::move(programIn)) {
    for (ShaderParam& param : program.params) {
        if (param.type == ShaderParamType::Color) {
            param.colorValue = 0xFF00FF00; // green until set
        }
    }
}

CpuShader::~CpuShader() {
    std::lock_guard<std::mutex> lock(state->mutex);
    state->shaders.erase(this);
    // Draws after this are plain: the system never follows a pointer to a deleted shader.
    if (state->active == this) {
        state->active = nullptr;
    }
}

void* CpuShader::GetParameter(unsigned int index) {
    for (ShaderParam& param : program.params) {
        if (param.index == index) {
            // The handle is this entry's own address, which Find compares against later; with
            // duplicate indices the first entry wins.
            return &param;
        }
    }
    return nullptr;
}

ShaderParam* CpuShader::Find(void* parameter, ShaderParamType type) {
    // Compared, never followed: a handle of another shader, or none, is ignored.
    for (ShaderParam& param : program.params) {
        if (&param == parameter) {
            // A handle of the right shader but the wrong type gives null, so SetFloat on a Color
            // parameter changes nothing.
            return param.type == type ? &param : nullptr;
        }
    }
    return nullptr;
}

void CpuShader::SetFloat(void* parameter, float value) {
    if (ShaderParam* param = Find(parameter, ShaderParamType::Float)) {
        param->floatValue = value;
    }
}

void CpuShader::SetColor(void* parameter, unsigned int color) {
    if (ShaderParam* param = Find(parameter, ShaderParamType::Color)) {
        param->colorValue = color;
    }
}

// The first parameter with that name is used; a program without it yields 0.0f, which ColorKey
// takes as similarity or blend 0.
float CpuShader::FloatValue(const char* name) const {
    for (const ShaderParam& param : program.params) {
        if (param.name == name) {
            return param.floatValue;
        }
    }
    return 0.0f;
}

std::uint32_t CpuShader::ColorValue(const char* name) const {
    for (const ShaderParam& param : program.params) {
        if (param.name == name) {
            return param.colorValue;
        }
    }
    return 0;
}

} // namespace hostkit
