#pragma once
#include "Export.h"

// Pixel format code 4: four bytes a pixel, B, G, R, A in that byte order.
constexpr int GS_BGRA = 4;

class HOSTAPI Texture {
public:
    virtual ~Texture();
    virtual unsigned int Width() const = 0;
    virtual unsigned int Height() const = 0;
};

class HOSTAPI Shader {
public:
    virtual ~Shader();
    // Handle of the parameter at that index, or null when the shader has none there.
    virtual void* GetParameter(unsigned int index) = 0;
    virtual void SetFloat(void* parameter, float value) = 0;
    // A packed colour: alpha in bits 24-31, red 16-23, green 8-15, blue 0-7.
    virtual void SetColor(void* parameter, unsigned int color) = 0;
};

class HOSTAPI GraphicsSystem {
public:
    virtual ~GraphicsSystem();
    // Loads a pixel shader from a path relative to the current directory; null if it can't be loaded.
    virtual Shader* CreatePixelShaderFromFile(const wchar_t* path) = 0;
    // A texture holding its own copy of height rows of width pixels; null on failure.
    virtual Texture* CreateTexture(unsigned int width, unsigned int height, int format, const void* pixels,
                                   bool buildMipMaps, bool isStatic) = 0;
    virtual Shader* GetPixelShader() = 0;
    virtual void SetPixelShader(Shader* shader) = 0;
    // Draws the texture stretched between the corners: first pixel row at y1, last at y2, first
    // column at x1, last at x2. The colour multiplies the texels; its alpha is the opacity.
    virtual void DrawSprite(Texture* texture, unsigned int color, float x1, float y1, float x2, float y2) = 0;
};
