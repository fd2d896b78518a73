/*
 * Scene and application objects of the host, kept over XElement configuration. An item reads x, y,
 * cx and cy from its element, and a scene hands out item objects for its element's children. The
 * application holds the registered source classes and the scenes, and tracks which scene is
 * current. The application owns its scenes and each scene owns the items it has made, but nothing
 * here owns the elements, so they must outlive these objects. Counters record calls to Update,
 * BeforeItemUpdate and GetCurrentScene so tests can check them.
 */
#include "hostkit/HostKit.h"

#include <memory>
#include <vector>

namespace hostkit {

HostSceneItem::HostSceneItem(XElement* elementIn) : element(elementIn) {
    // A null element is allowed: size keeps its default, and Position returns a default Vect2.
    if (element) {
        size = Vect2(element->GetFloat(L"cx"), element->GetFloat(L"cy"));
    }
}

XElement* HostSceneItem::GetElement() const { return element; }

// Counted even without an element. Size changes only here, so edits to cx or cy in the element
// show up in Size only after the next Update.
void HostSceneItem::Update() {
    ++updates;
    if (element) {
        size = Vect2(element->GetFloat(L"cx"), element->GetFloat(L"cy"));
    }
}

Vect2 HostSceneItem::Position() const {
    return element ? Vect2(element->GetFloat(L"x"), element->GetFloat(L"y")) : Vect2();
}

Vect2 HostSceneItem::Size() const { return size; }

int HostSceneItem::UpdateCount() const { return updates; }

struct HostScene::Impl {
    XElement* element = nullptr;
    // One item object per child element, made on first look-up, so callers get the same pointer each time.
    std::vector<std::unique_ptr<HostSceneItem>> items;
    int beforeItemUpdates = 0;
};

HostScene::HostScene(XElement* element) : impl(new Impl) { impl->element = element; }

HostScene::~HostScene() { delete impl; }

// Only counts calls; it always lets the update go ahead.
bool HostScene::BeforeItemUpdate() {
    ++impl->beforeItemUpdates;
    return true;
}

SceneItem* HostScene::GetSceneItem(const wchar_t* name) { return Item(name); }

XElement* HostScene::GetElement() const { return impl->element; }

HostSceneItem* HostScene::Item(const wchar_t* name) {
    if (!impl->element || !name) {
        return nullptr;
    }
    // The cache is keyed by element pointer, so repeated look-ups of one child return the same
    // HostSceneItem, with its size and update count kept. Items are never dropped, so they stay
    // valid as long as the scene does.
    XElement* child = impl->element->GetElement(name);
    if (!child) {
        return nullptr;
    }
    for (const auto& item : impl->items) {
        if (item->GetElement() == child) {
            return item.get();
        }
    }
    impl->items.push_back(std::make_unique<HostSceneItem>(child));
    return impl->items.back().get();
}

int HostScene::BeforeItemUpdateCount() const { return impl->beforeItemUpdates; }

struct HostApplication::Impl {
    std::vector<SourceClass> classes;
    std::vector<std::unique_ptr<HostScene>> scenes;
    HostScene* current = nullptr;
    int currentSceneCalls = 0;
};

HostApplication::HostApplication() : impl(new Impl) {}

HostApplication::~HostApplication() { delete impl; }

bool HostApplication::AddSourceClass(const wchar_t* className, const wchar_t* displayName,
                                     CreateImageSourceProc create, ConfigureImageSourceProc configure) {
    // A class needs a name and a way to make its sources; the first registration of a name stays.
    if (!className || !create || FindClass(className)) {
        return false;
    }
    // The strings are copied into the record, and a null display name becomes empty.
    impl->classes.push_back(SourceClass{className, displayName ? displayName : L"", create, configure});
    return true;
}

Scene* HostApplication::GetCurrentScene() {
    // Counted on every call, including calls that return null.
    ++impl->currentSceneCalls;
    return impl->current;
}

const std::vector<SourceClass>& HostApplication::SourceClasses() const { return impl->classes; }

const SourceClass* HostApplication::FindClass(const wchar_t* className) const {
    if (!className) {
        return nullptr;
    }
    for (const SourceClass& sourceClass : impl->classes) {
        // Compares the text exactly, case included, searching in registration order.
        if (sourceClass.className == className) {
            return &sourceClass;
        }
    }
    return nullptr;
}

HostScene* HostApplication::AddScene(XElement* sceneElement) {
    impl->scenes.push_back(std::make_unique<HostScene>(sceneElement));
    HostScene* scene = impl->scenes.back().get();
    // Only the first scene becomes current by itself; later ones become current only through
    // SetCurrentScene.
    if (impl->scenes.size() == 1) {
        impl->current = scene;
    }
    return scene;
}

// Any pointer is accepted, including one that did not come from AddScene.
void HostApplication::SetCurrentScene(HostScene* scene) { impl->current = scene; }

int HostApplication::GetCurrentSceneCount() const { return impl->currentSceneCalls; }

} // namespace hostkit
