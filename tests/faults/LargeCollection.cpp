/*
 * Builds one of two scene-collection trees for the save tests: a current-scene key, then 60 scenes
 * of 10 items each, whose positions, sizes, identities, opacity and note all depend on the
 * version, so the two versions differ in every scene.
 */
#include "LargeCollection.h"

#include <string>

std::unique_ptr<hostkit::ConfigTree> LargeCollection(int version) {
    auto tree = std::make_unique<hostkit::ConfigTree>();
    XElement* root = tree->Root();
    root->SetString(L"current", L"Scene 0");
    for (int s = 0; s < 60; ++s) {
        XElement* scene = root->CreateElement((L"Scene " + std::to_wstring(s)).c_str());
        scene->SetString(L"sceneGuid", (L"{" + std::to_wstring(version) + L"-" + std::to_wstring(s) + L"}").c_str());
        for (int i = 0; i < 10; ++i) {
            XElement* item = scene->CreateElement((L"Item " + std::to_wstring(i)).c_str());
            item->SetString(L"class", L"QueltaOmbrel\u6E90\u63D2\u4EF6");
            // With version 1, in scene 3, item 2 gets x 1002, y 2003 and the guid "{item-1-32}".
            item->SetInt(L"x", version * 1000 + i);
            item->SetInt(L"y", version * 2000 + s);
            item->SetInt(L"cx", 640 + version);
            item->SetInt(L"cy", 360 + version);
            XElement* data = item->CreateElement(L"data");
            data->SetString(L"guid", (L"{item-" + std::to_wstring(version) + L"-" + std::to_wstring(s * 10 + i) + L"}").c_str());
            data->SetInt(L"opacity", 100 - version);
            data->SetString(L"note", version == 0 ? L"the old collection" : L"the new collection, a little longer");
        }
    }
    return tree;
}
