/*
 * Runs the fault tests' host and its guarded renderer. Each texture request is counted, its size
 * is recorded, and pixel pointers outside the mapped view of the watched source are refused. The
 * host builds the config tree and installs its application, allocator and renderer as the globals,
 * with a test tick count. Its destructor puts the saved globals back and removes the block named
 * after the host's GUID.
 */
#include "FaultHost.h"

#include "companion/GuidText.h"
#include "os/Os.h"
#include "os/TestHooks.h"
#include "plugin/Plugin.h"

Texture* GuardedGraphics::CreateTexture(unsigned int width, unsigned int height, int format, const void* pixels,
                                        bool buildMipMaps, bool isStatic) {
    ++requests;
    // Computed in 64 bits so large sizes do not wrap: 65536 x 65536 x 4 gives 2^34.
    const unsigned long long bytes = static_cast<unsigned long long>(width) * height * 4u;
    if (bytes > largestBytes) {
        largestBytes = bytes;
    }
    if (watched != nullptr) {
        const auto* view = static_cast<const unsigned char*>(watched->image.view);
        const auto* first = static_cast<const unsigned char*>(pixels);
        // The pointer must lie between the end of the header and the end of the block, and the
        // bytes must fit in what remains. The subtraction on the next line runs only after the
        // pointer is known to be inside the block, so it cannot go negative. A pointer at exactly
        // the end leaves 0 bytes of room, so any nonzero request is counted.
        if (view == nullptr || first < view + kSharedHeaderSize || first > view + kSharedBlockSize ||
            bytes > static_cast<unsigned long long>(view + kSharedBlockSize - first)) {
            ++outsideBlock;
            return nullptr; // not read: the point is to count it, not to fault on it
        }
    }
    return CpuGraphicsSystem::CreateTexture(width, height, format, pixels, buildMipMaps, isStatic);
}

FaultHost::FaultHost() : FaultHost(NewSceneGuid()) {}

// Relies on declaration order: tree comes before scene, item and data, and the saved globals are
// read before the body replaces them.
FaultHost::FaultHost(const std::wstring& guid)
    : scene(tree.Root()->CreateElement(L"Scene")),
      item(scene->CreateElement(L"Poll")),
      data(item->CreateElement(L"data")),
      sceneGuid(guid),
      savedApi(API),
      savedAllocator(MainAllocator),
      savedGraphics(GS) {
    scene->SetString(L"sceneGuid", sceneGuid.c_str());
    app.AddScene(scene);
    API = &app;
    MainAllocator = &allocator;
    GS = &graphics;
    hostkit::SetLogEcho(false);
    hostkit::ClearLog();
    // The test clock starts at the initial value of now.
    os::SetTestTickCount(now);
}

FaultHost::~FaultHost() {
    os::ClearTestTickCount();
    API = savedApi;
    MainAllocator = savedAllocator;
    GS = savedGraphics;
    hostkit::ClearLog();
    hostkit::SetLogEcho(true);
    os::RemoveBlock(BlockName());
}

OmbrelImageSource* FaultHost::Create() {
    return static_cast<OmbrelImageSource*>(CreateBitmapSource(data));
}

// now is 32-bit, so it wraps modulo 2^32 after about 49 days of advances.
void FaultHost::Advance(std::uint32_t milliseconds) {
    now += milliseconds;
    os::SetTestTickCount(now);
}

std::wstring NewSceneGuid() {
    const String text = GuidToString(os::NewGuid());
    return std::wstring(text.Array(), text.Length());
}

std::size_t CountLogLines(const std::wstring& text) {
    std::size_t count = 0;
    // A line that holds the text twice still counts once.
    for (const hostkit::LogLine& line : hostkit::LogLines()) {
        if (line.text.find(text) != std::wstring::npos) {
            ++count;
        }
    }
    return count;
}
