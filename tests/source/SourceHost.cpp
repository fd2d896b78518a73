/*
 * Implements the test host. RecordingShader and RecordingGraphics append each call to a shared
 * GraphicsJournal, then let CpuGraphicsSystem do the work. The SourceHost fixture builds the
 * configuration tree and swaps the API, MainAllocator and GS globals for its own objects, putting
 * back the saved ones at teardown. Sources are placed in zero-filled storage from MainAllocator.
 */
#include "SourceHost.h"

#include "os/Os.h"
#include "os/TestHooks.h"

#include <cstdint>
#include <cstring>
#include <new>

// Records the count of live textures at the moment of deletion; the destruction-order test checks
// this.
RecordingShader::~RecordingShader() {
    ++journal.shadersDeleted;
    journal.events.push_back("delete shader");
    if (journal.graphics != nullptr) {
        journal.events.push_back("textures alive " + std::to_string(journal.graphics->LiveTextures()));
    }
}

void* RecordingShader::GetParameter(unsigned int index) {
    journal.events.push_back("GetParameter " + std::to_string(index));
    // A distinct handle per index, never dereferenced.
    return reinterpret_cast<void*>(static_cast<std::uintptr_t>(0x1000 + index));
}

void RecordingShader::SetFloat(void* parameter, float value) {
    // Reverses GetParameter's handle: index 3 is handed out as 0x1003 and comes back here as 3.
    const auto index = static_cast<unsigned int>(reinterpret_cast<std::uintptr_t>(parameter) - 0x1000);
    journal.events.push_back("SetFloat " + std::to_string(index));
    journal.parameters.push_back({index, false, value, 0});
}

void RecordingShader::SetColor(void* parameter, unsigned int color) {
    const auto index = static_cast<unsigned int>(reinterpret_cast<std::uintptr_t>(parameter) - 0x1000);
    journal.events.push_back("SetColor " + std::to_string(index));
    journal.parameters.push_back({index, true, 0.0f, color});
}

// The path is recorded in every mode, with a null path stored as "(null)". Missing returns null so
// the source sees a failed load. lastShaderMade lets SetPixelShader tell this shader from others.
Shader* RecordingGraphics::CreatePixelShaderFromFile(const wchar_t* path) {
    shaderPaths.push_back(path != nullptr ? path : L"(null)");
    switch (shaderMode) {
    case ShaderMode::Recording:
        lastShaderMade = new RecordingShader(journal);
        break;
    case ShaderMode::Missing:
        lastShaderMade = nullptr;
        break;
    case ShaderMode::Real:
        lastShaderMade = CpuGraphicsSystem::CreatePixelShaderFromFile(path);
        break;
    }
    return lastShaderMade;
}

Shader* RecordingGraphics::GetPixelShader() {
    journal.events.push_back("GetPixelShader");
    return CpuGraphicsSystem::GetPixelShader();
}

void RecordingGraphics::SetPixelShader(Shader* shader) {
    // Only the last shader this system made counts as "key", and null never does.
    journal.events.push_back(shader == lastShaderMade && shader != nullptr ? "SetPixelShader key"
                                                                            : "SetPixelShader other");
    CpuGraphicsSystem::SetPixelShader(shader);
}

void RecordingGraphics::DrawSprite(Texture* texture, unsigned int color, float x1, float y1, float x2, float y2) {
    journal.events.push_back("DrawSprite");
    // The shader is taken before drawing, so each Draw records the one in effect for that sprite.
    journal.draws.push_back({color, x1, y1, x2, y2, CpuGraphicsSystem::GetPixelShader()});
    CpuGraphicsSystem::DrawSprite(texture, color, x1, y1, x2, y2);
}

// Members are built in declaration order, so tree and app exist before the elements and the scene
// are made from them. The saved globals are read before the body replaces them.
SourceHost::SourceHost()
    : sceneElement(tree.Root()->CreateElement(L"Scene 1")),
      itemElement(sceneElement->CreateElement(L"poll")),
      data(itemElement->CreateElement(L"data")),
      scene(app.AddScene(sceneElement)),
      savedApi(API),
      savedAllocator(MainAllocator),
      savedGraphics(GS) {
    API = &app;
    MainAllocator = &allocator;
    GS = &graphics;
    // Echo is turned off so test log lines are not printed. The tick hook starts at 100000, the
    // value the tick tests count on.
    hostkit::SetLogEcho(false);
    hostkit::ClearLog();
    os::SetTestTickCount(100000);
}

// Clears both os hooks, then restores the three globals saved at construction.
SourceHost::~SourceHost() {
    os::ClearTestTickCount();
    os::SetLaunchHook(nullptr);
    API = savedApi;
    MainAllocator = savedAllocator;
    GS = savedGraphics;
    hostkit::SetLogEcho(true);
}

// Returns null when the allocator gives no storage. The zero fill comes before placement new, so
// anything the constructor does not set reads as zero.
OmbrelImageSource* SourceHost::MakeSource(XElement* settings) {
    void* storage = MainAllocator->Allocate(sizeof(OmbrelImageSource));
    if (storage == nullptr) {
        return nullptr;
    }
    std::memset(storage, 0, sizeof(OmbrelImageSource));
    return new (storage) OmbrelImageSource(settings);
}

std::wstring SourceHost::SceneGuid() const { return Text(sceneElement->GetString(L"sceneGuid")); }

// A copy is taken before clearing, so each line is returned once.
std::vector<hostkit::LogLine> SourceHost::TakeLog() {
    std::vector<hostkit::LogLine> lines = hostkit::LogLines();
    hostkit::ClearLog();
    return lines;
}

// A null string from the configuration becomes an empty one.
std::wstring Text(const wchar_t* text) { return text != nullptr ? std::wstring(text) : std::wstring(); }
