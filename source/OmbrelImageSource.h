#pragma once
#include "companion/SharedBitmapImage.h"
#include "host/HostApi.h"

#include <cstdint>

// The poll overlay: follows its scene's shared frame channel and draws the picture, plainly or
// through the colour-key shader.
class OmbrelImageSource : public ImageSource {
public:
    explicit OmbrelImageSource(XElement* data);
    ~OmbrelImageSource() override;

    void Tick(float seconds) override;
    void Render(const Vect2& pos, const Vect2& size) override;
    Vect2 GetSize() const override;
    void UpdateSettings() override;
    void Start() override;
    void Stop() override;

    // Storage comes from MainAllocator (zero-filled by the create callback) and goes back to it.
    static void* operator new(std::size_t size, void* storage) noexcept { (void)size; return storage; }
    static void operator delete(void* storage, void* place) noexcept;
    static void operator delete(void* storage) noexcept;

    SharedBitmapImage image;
    XElement* data;
    bool useColorKey;
    std::uint32_t keyColor;
    std::uint32_t keySimilarity;
    std::uint32_t keyBlend;
    std::uint32_t opacity;
    std::uint32_t color;
    Shader* colorKeyShader;
};

// Rescales the item element's cx, cy for a new frame size, keeping the scale the user gave the
// item against the previous frame size, and logs the outcome.
void FitSceneItem(XElement* item, int width, int height);
