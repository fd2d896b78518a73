#pragma once
// The host the fault tests drive the plugin from: hostkit's application, allocator and CPU
// renderer as the globals, a tree root > "Scene" > "Poll" > "data" whose sceneGuid is new for each
// host, and a millisecond clock the test moves. The renderer checks every pixel pointer the
// plugin hands it against the block view the plugin is reading at that moment.
#include "hostkit/HostKit.h"
#include "companion/FrameChannel.h"
#include "source/OmbrelImageSource.h"

#include <cstddef>
#include <cstdint>
#include <string>

class GuardedGraphics : public hostkit::CpuGraphicsSystem {
public:
    GuardedGraphics(int width, int height) : CpuGraphicsSystem(width, height) {}

    Texture* CreateTexture(unsigned int width, unsigned int height, int format, const void* pixels, bool buildMipMaps,
                           bool isStatic) override;

    // The source whose pixel area the pixels must come from; null: not checked.
    const OmbrelImageSource* watched = nullptr;
    std::size_t requests = 0;
    // Textures asked for whose width x height x 4 bytes do not lie within the pixel area of the
    // view the watched source has mapped (or asked for while it had none mapped).
    std::size_t outsideBlock = 0;
    unsigned long long largestBytes = 0;
};

class FaultHost {
public:
    FaultHost();
    explicit FaultHost(const std::wstring& sceneGuid);
    ~FaultHost();
    FaultHost(const FaultHost&) = delete;
    FaultHost& operator=(const FaultHost&) = delete;

    // Through the plugin's create callback, as the host makes a source.
    OmbrelImageSource* Create();
    void Advance(std::uint32_t milliseconds);

    const std::wstring& SceneGuid() const { return sceneGuid; }
    std::wstring BlockName() const { return std::wstring(framechannel::kBlockPrefix) + sceneGuid; }

    hostkit::CountingAllocator allocator;
    GuardedGraphics graphics{320, 180};
    hostkit::HostApplication app;
    hostkit::ConfigTree tree;
    XElement* scene;
    XElement* item;
    XElement* data;

private:
    std::wstring sceneGuid;
    std::uint32_t now = 5000000;
    APIInterface* savedApi;
    Alloc* savedAllocator;
    GraphicsSystem* savedGraphics;
};

// A GUID text no other test and no other run uses.
std::wstring NewSceneGuid();

// Log lines since the last ClearLog that hold the text.
std::size_t CountLogLines(const std::wstring& text);
