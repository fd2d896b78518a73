#pragma once
// What a host program or a test needs beyond the plugin-facing declarations of host/: the
// concrete application, scenes, allocator, CPU renderer, configuration files and log capture
// of the stand-in host library HostApi.
#include "host/HostApi.h"

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

namespace hostkit {

// ---- text ----
// UTF-8 <-> wide text (UTF-16 on Windows, UTF-32 on Linux). Invalid input becomes U+FFFD.
HOSTAPI std::string ToUtf8(const std::wstring& text);
HOSTAPI std::wstring FromUtf8(const std::string& text);

// ---- log ----
enum class LogLevel { Info, Warning };
struct LogLine {
    LogLevel level;
    std::wstring text;
};
// Every line since the last ClearLog, in order.
HOSTAPI std::vector<LogLine> LogLines();
HOSTAPI void ClearLog();
// Lines also go to stderr (warnings prefixed "warning: "); on by default.
HOSTAPI void SetLogEcho(bool toStderr);
// Lines also go to this file, UTF-8, one a line; an empty path stops it. False if it can't be opened.
HOSTAPI bool SetLogFile(const std::string& path);
// Called for every line as it is written (after the file and stderr); null removes it.
using LogCallback = void (*)(LogLevel level, const std::wstring& text, void* context);
HOSTAPI void SetLogCallback(LogCallback callback, void* context);
// Formats like Log does; exposed so tests can check the formatter.
HOSTAPI std::wstring FormatLogText(const wchar_t* format, ...);

// ---- colour control ----
HOSTAPI int ColorControlInitCount();
HOSTAPI void* ColorControlInstance();

// ---- allocator ----
class HOSTAPI CountingAllocator : public Alloc {
public:
    CountingAllocator();
    ~CountingAllocator() override;
    void* Allocate(unsigned long long size) override;
    void Free(void* block) override;

    std::size_t LiveBlocks() const;
    unsigned long long LiveBytes() const;
    std::size_t TotalAllocations() const;
    // The allocation that comes index allocations from now (0: the very next) returns null.
    void RefuseAllocation(std::size_t index);
    // While set, every allocation returns null.
    void RefuseAll(bool refuse);

private:
    struct Impl;
    Impl* impl;
};

// The next count calls of XElement::CreateElement give null, as a host out of memory would; for
// tests of callers that must cope with it.
HOSTAPI void RefuseElementCreations(int count);

// ---- configuration files ----
// A whole configuration tree: the root element and everything under it.
class HOSTAPI ConfigTree {
public:
    explicit ConfigTree(const wchar_t* rootName = L"root");
    ~ConfigTree();
    ConfigTree(const ConfigTree&) = delete;
    ConfigTree& operator=(const ConfigTree&) = delete;

    XElement* Root() const;

    // JSON: an object is an element; members with string or number values are its keys, members
    // with object values its child elements, in file order. On failure returns null and sets error
    // to "<source>:<line>:<column>: <reason>", the place being where the offending value starts;
    // a reason about a member begins with its key path ("\"scene.item.x\": ").
    static std::unique_ptr<ConfigTree> Parse(const std::string& json, const std::string& sourceName,
                                             std::string& error);
    // "<line>:<column>" (columns count bytes) where the value under keyPath starts in json, the
    // top-level value for an empty path; for a key given twice, its last value (the one the tree
    // keeps). Empty if json holds no such value.
    static std::string PlaceOf(const std::string& json, const std::vector<std::string>& keyPath);
    // Reads and parses the file; never writes it.
    static std::unique_ptr<ConfigTree> LoadFile(const std::string& path, std::string& error);

    std::string ToJson() const;
    // Writes a temporary file beside path, flushes it, then renames it over path, so the file is
    // always either the old or the new one; through a symbolic link, the file it names is replaced
    // and the link stays. False with error set on failure; path is then unchanged.
    bool SaveFile(const std::string& path, std::string& error) const;

private:
    XElement* root;
};

// ---- graphics ----
// A CPU renderer into a framebuffer of 8-bit R, G, B, A pixels, top row first.
class HOSTAPI CpuGraphicsSystem : public GraphicsSystem {
public:
    CpuGraphicsSystem(int width, int height);
    ~CpuGraphicsSystem() override;

    Shader* CreatePixelShaderFromFile(const wchar_t* path) override;
    Texture* CreateTexture(unsigned int width, unsigned int height, int format, const void* pixels, bool buildMipMaps,
                           bool isStatic) override;
    Shader* GetPixelShader() override;
    void SetPixelShader(Shader* shader) override;
    void DrawSprite(Texture* texture, unsigned int color, float x1, float y1, float x2, float y2) override;

    int Width() const;
    int Height() const;
    // Fills the framebuffer with one colour (0xAARRGGBB); transparent black by default.
    void Clear(std::uint32_t argb = 0);
    const std::uint8_t* Pixels() const;
    // The pixel as 0xAARRGGBB; 0 outside the framebuffer.
    std::uint32_t PixelAt(int x, int y) const;
    // Writes the framebuffer as PNG; false with error set on failure.
    bool WritePng(const std::string& path, std::string& error) const;

    std::size_t TexturesCreated() const;
    std::size_t LiveTextures() const;
    std::size_t SpritesDrawn() const;

private:
    struct Impl;
    Impl* impl;
};

// ---- application and scenes ----
struct SourceClass {
    std::wstring className;
    std::wstring displayName;
    CreateImageSourceProc create;
    ConfigureImageSourceProc configure;
};

// An item: an element bearing the item's name, holding x, y, cx, cy and the settings child "data".
class HOSTAPI HostSceneItem : public SceneItem {
public:
    explicit HostSceneItem(XElement* element);
    XElement* GetElement() const override;
    // Takes over the element's cx and cy.
    void Update() override;

    Vect2 Position() const; // the element's x, y
    Vect2 Size() const;     // cx, cy as of the last Update (or construction)
    int UpdateCount() const;

private:
    XElement* element;
    Vect2 size;
    int updates = 0;
};

// A scene: its element's children are its items, in order.
class HOSTAPI HostScene : public Scene {
public:
    explicit HostScene(XElement* element);
    ~HostScene() override;
    bool BeforeItemUpdate() override;
    // The item whose element is the child of that name; null if there is none.
    SceneItem* GetSceneItem(const wchar_t* name) override;

    XElement* GetElement() const;
    HostSceneItem* Item(const wchar_t* name);
    int BeforeItemUpdateCount() const;

private:
    struct Impl;
    Impl* impl;
};

class HOSTAPI HostApplication : public APIInterface {
public:
    HostApplication();
    ~HostApplication() override;
    bool AddSourceClass(const wchar_t* className, const wchar_t* displayName, CreateImageSourceProc create,
                        ConfigureImageSourceProc configure) override;
    Scene* GetCurrentScene() override;

    const std::vector<SourceClass>& SourceClasses() const;
    // The class registered under that first text, or null.
    const SourceClass* FindClass(const wchar_t* className) const;
    // A scene over that element (the application does not own the element); the first becomes current.
    HostScene* AddScene(XElement* sceneElement);
    // Null makes GetCurrentScene return null.
    void SetCurrentScene(HostScene* scene);
    int GetCurrentSceneCount() const;

private:
    struct Impl;
    Impl* impl;
};

} // namespace hostkit
