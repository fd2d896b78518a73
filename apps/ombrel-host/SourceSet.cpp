/*
 * Keeps the sources made for one scene, paired with the item elements they came from, in item
 * order. StartScene fills `placed`, and Frame ticks and renders each entry. Frame reads the
 * placement from the item every time, so the scene's tree must stay alive while the set is used.
 * StopAndDestroy stops every source before deleting any, then empties the list. The destructor
 * calls it, so the set owns its sources.
 */
#include "apps/ombrel-host/SourceSet.h"

namespace ombrelhost {
namespace {

std::string ItemLabel(XElement* scene, XElement* item) {
    return "scene \"" + hostkit::ToUtf8(scene->GetName()) + "\", item \"" + hostkit::ToUtf8(item->GetName()) + "\"";
}

} // namespace

SourceSet::~SourceSet() {
    StopAndDestroy();
}

void SourceSet::StartScene(const hostkit::HostApplication& app, XElement* scene, const WarningSink& warn) {
    for (unsigned int i = 0; i < scene->NumElements(); ++i) {
        XElement* item = scene->GetElementByID(i);
        const wchar_t* className = item->GetString(L"class", L"");
        const hostkit::SourceClass* sourceClass = app.FindClass(className);
        if (!sourceClass) {
            warn(ItemLabel(scene, item) + ": class \"" + hostkit::ToUtf8(className) +
                 "\" is not registered; the item is skipped");
            continue;
        }
        XElement* data = item->GetElement(L"data");
        if (!data) {
            // As when a user adds the source: the plugin sets its new item up.
            if (!sourceClass->configure || !sourceClass->configure(item, true)) {
                warn(ItemLabel(scene, item) + ": the configure callback refused the item; the item is skipped");
                continue;
            }
            // The data child is looked up again because the configure callback may have added it.
            // If it did not, an empty one is created, so create never gets null.
            data = item->GetElement(L"data");
            if (!data) {
                data = item->CreateElement(L"data");
            }
        }
        ImageSource* source = sourceClass->create ? sourceClass->create(data) : nullptr;
        if (!source) {
            warn(ItemLabel(scene, item) + ": the create callback gave no source; the item is skipped");
            continue;
        }
        // The entry is recorded before Start, so StopAndDestroy will stop and delete it.
        placed.push_back(Placed{item, source});
        source->Start();
    }
}

void SourceSet::Frame(float seconds) {
    for (const Placed& entry : placed) {
        entry.source->Tick(seconds);
        const Vect2 natural = entry.source->GetSize();
        const Vect2 pos(entry.item->GetFloat(L"x", 0.0f), entry.item->GetFloat(L"y", 0.0f));
        // Example: an item without cx and cy over a 320 x 180 source renders at 320 x 180, at the
        // item's x and y (0 when absent).
        const Vect2 size(entry.item->GetFloat(L"cx", natural.x), entry.item->GetFloat(L"cy", natural.y));
        entry.source->Render(pos, size);
    }
}

void SourceSet::StopAndDestroy() {
    // Every source is stopped before any is deleted.
    for (const Placed& entry : placed) {
        entry.source->Stop();
    }
    for (const Placed& entry : placed) {
        delete entry.source;
    }
    placed.clear();
}

} // namespace ombrelhost
