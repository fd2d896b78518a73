#pragma once
// A host around one or more overlay sources: hostkit's application, scene, allocator and CPU
// renderer as the globals, a configuration tree scene > item "poll" > data, and a graphics system
// that records what the source asks of it before doing it.
#include "hostkit/HostKit.h"
#include "source/OmbrelImageSource.h"
#include "tests/support/RunFolder.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

// Everything the source did to the graphics system and its shader, in order.
struct GraphicsJournal {
    struct Draw {
        std::uint32_t color;
        float x1, y1, x2, y2;
        Shader* shader; // the pixel shader in use at the draw
    };
    struct Parameter {
        unsigned int index;
        bool isColor;
        float value;
        std::uint32_t color;
    };
    std::vector<std::string> events;
    const hostkit::CpuGraphicsSystem* graphics = nullptr; // for the textures alive at an event
    std::vector<Draw> draws;
    std::vector<Parameter> parameters;
    int shadersDeleted = 0;
};

// A shader that only records; the renderer draws plainly under it.
class RecordingShader : public Shader {
public:
    explicit RecordingShader(GraphicsJournal& journal) : journal(journal) {}
    ~RecordingShader() override;
    void* GetParameter(unsigned int index) override;
    void SetFloat(void* parameter, float value) override;
    void SetColor(void* parameter, unsigned int color) override;

private:
    GraphicsJournal& journal;
};

class RecordingGraphics : public hostkit::CpuGraphicsSystem {
public:
    enum class ShaderMode { Real, Recording, Missing };
    RecordingGraphics(int width, int height) : CpuGraphicsSystem(width, height) { journal.graphics = this; }

    Shader* CreatePixelShaderFromFile(const wchar_t* path) override;
    Shader* GetPixelShader() override;
    void SetPixelShader(Shader* shader) override;
    void DrawSprite(Texture* texture, unsigned int color, float x1, float y1, float x2, float y2) override;

    ShaderMode shaderMode = ShaderMode::Real;
    GraphicsJournal journal;
    std::vector<std::wstring> shaderPaths;
    Shader* lastShaderMade = nullptr;
};

class SourceHost : public ::testing::Test {
protected:
    static constexpr int kFrameWidth = 160;
    static constexpr int kFrameHeight = 120;

    SourceHost();
    ~SourceHost() override;

    // Made the way the create callback makes it: zero-filled storage from MainAllocator.
    OmbrelImageSource* MakeSource(XElement* settings);
    static void Destroy(ImageSource* source) { delete source; }

    std::wstring SceneGuid() const;
    std::vector<hostkit::LogLine> TakeLog();

    RunFolder folder;
    hostkit::CountingAllocator allocator;
    RecordingGraphics graphics{kFrameWidth, kFrameHeight};
    hostkit::HostApplication app;
    hostkit::ConfigTree tree;
    XElement* sceneElement;
    XElement* itemElement;
    XElement* data;
    hostkit::HostScene* scene;

private:
    APIInterface* savedApi;
    Alloc* savedAllocator;
    GraphicsSystem* savedGraphics;
};

std::wstring Text(const wchar_t* text);
