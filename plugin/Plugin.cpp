#include "plugin/Plugin.h"

#include "companion/CompanionLauncher.h"
#include "companion/GuidKey.h"
#include "source/OmbrelImageSource.h"

#include <cstring>

void* moduleInstance = nullptr;

bool LoadPlugin() {
    InitColorControl(moduleInstance);
    API->AddSourceClass(L"QueltaOmbrel源插件", L"QueltaOmbrel", CreateBitmapSource, ConfigureBitmapSource);
    return true;
}

void UnloadPlugin() {}

ImageSource* CreateBitmapSource(XElement* data) {
    if (data == nullptr) {
        return nullptr;
    }
    void* storage = MainAllocator->Allocate(sizeof(OmbrelImageSource));
    if (storage == nullptr) {
        return nullptr;
    }
    // Every member the constructor leaves alone starts at zero.
    std::memset(storage, 0, sizeof(OmbrelImageSource));
    return new (storage) OmbrelImageSource(data);
}

bool ConfigureBitmapSource(XElement* element, bool creating) {
    (void)creating;
    if (element == nullptr) {
        AppWarning(L"ConfigureBitmapSource: NULL element");
        return false;
    }
    XElement* data = element->GetElement(L"data");
    if (data == nullptr) {
        data = element->CreateElement(L"data");
    }
    if (data == nullptr) {
        // Without its settings element the source has nowhere to keep its identity.
        static bool warned = false;
        if (!warned) {
            warned = true;
            AppWarning(L"ConfigureBitmapSource: cannot create the \"data\" element; the source is not configured");
        }
        return false;
    }
    EnsureGuidKey(data, L"guid");
    // The item element always has data below it, so the scene element is simply its parent;
    // an item element that stands alone has no scene to link to a companion.
    if (XElement* scene = SceneElementOf(data)) {
        LaunchCompanion(EnsureGuidKey(scene, L"sceneGuid"));
    }
    return true;
}
