#pragma once
// The pixel programs the CPU renderer knows, and the text format of the .pShader files naming them.
#include <cstdint>
#include <string>
#include <vector>

namespace hostkit {

enum class ShaderParamType { Float, Color };

struct ShaderParam {
    unsigned int index;
    ShaderParamType type;
    std::string name;
    float floatValue = 0.0f;
    std::uint32_t colorValue = 0;
};

struct PixelProgram {
    enum class Kind { Plain, ColorKey };
    Kind kind = Kind::Plain;
    std::vector<ShaderParam> params;
};

// Parses a .pShader file's text. The format, one statement a line, '#' starts a comment:
//   program <name>                   exactly once; "plain" (no parameters) or "colorkey"
//   param <index> <type> <name>      index 0-255, type "float" or "color"
// "colorkey" needs exactly the parameters "keyColor" (color), "similarity" (float) and
// "blend" (float), at indices of the file's choosing. False with reason ("line N: ...") otherwise.
bool ParsePixelProgram(const std::string& text, PixelProgram& program, std::string& reason);

} // namespace hostkit
