/*
 * Builds, parses and queries scene collections held in a hostkit::ConfigTree. LoadCollectionFile
 * reads a file's bytes and hands them to ParseCollection, with the path as the source name.
 * ParseCollection returns either a tree with an empty error, or a null tree with an error. It
 * fails when the collection holds no scene, or when "current" names a scene that is not there.
 * CurrentScene resolves "current" through the same name search, ChildNamed. DefaultCollection
 * builds its tree directly, without parsing any text.
 */
#include "apps/ombrel-host/SceneCollection.h"

#include <filesystem>
#include <fstream>
#include <iterator>
#include <sstream>

namespace ombrelhost {

// "QueltaOmbrel源插件", written with escapes so the source file's encoding does not matter.
const wchar_t* const kOmbrelClassName = L"QueltaOmbrel\u6E90\u63D2\u4EF6";

namespace {

// Linear search by exact, case-sensitive name. With duplicate names the first child wins; with no
// match the result is null.
XElement* ChildNamed(XElement* parent, const wchar_t* name) {
    for (unsigned int i = 0; i < parent->NumElements(); ++i) {
        XElement* child = parent->GetElementByID(i);
        if (std::wstring(child->GetName()) == name) {
            return child;
        }
    }
    return nullptr;
}

// "<source>:<place>: ", or "<source>: " when there is no place.
std::string Placed(const std::string& sourceName, const std::string& place) {
    // Example: "a.json" with place "3:7" gives "a.json:3:7: "; with an empty place it gives
    // "a.json: ".
    return sourceName + ":" + (place.empty() ? std::string(" ") : place + ": ");
}

} // namespace

std::unique_ptr<hostkit::ConfigTree> DefaultCollection() {
    auto tree = std::make_unique<hostkit::ConfigTree>();
    XElement* root = tree->Root();
    root->SetString(L"current", L"Scene");
    XElement* scene = root->CreateElement(L"Scene");
    XElement* item = scene->CreateElement(L"Poll");
    item->SetString(L"class", kOmbrelClassName);
    item->SetInt(L"x", 40);
    item->SetInt(L"y", 40);
    return tree;
}

LoadedCollection ParseCollection(const std::string& text, const std::string& sourceName) {
    LoadedCollection loaded;
    std::string error;
    std::unique_ptr<hostkit::ConfigTree> tree = hostkit::ConfigTree::Parse(text, sourceName, error);
    if (!tree) {
        // Parse may fail without giving a reason, so a generic one stands in.
        loaded.error = error.empty() ? sourceName + ": not a scene collection" : error;
        return loaded;
    }
    XElement* root = tree->Root();
    // The tree keeps no places, so the text is read again for the one that was wrong.
    if (root->NumElements() == 0) {
        loaded.error = Placed(sourceName, hostkit::ConfigTree::PlaceOf(text, {})) +
                       "the collection holds no scene";
        return loaded;
    }
    // A collection without "current" is valid; CurrentScene then falls back to the first scene.
    if (root->HasItem(L"current")) {
        const wchar_t* current = root->GetString(L"current", L"");
        if (!ChildNamed(root, current)) {
            loaded.error = Placed(sourceName, hostkit::ConfigTree::PlaceOf(text, {"current"})) +
                           "\"current\" names the scene \"" + hostkit::ToUtf8(current) +
                           "\", which the collection does not hold";
            return loaded;
        }
    }
    // The tree is moved in only after every check passes, so a returned tree always comes with an
    // empty error.
    loaded.tree = std::move(tree);
    return loaded;
}

LoadedCollection LoadCollectionFile(const std::string& path) {
    // Binary mode passes the bytes through unchanged. u8path keeps a UTF-8 path intact on every
    // platform.
    std::ifstream file(std::filesystem::u8path(path), std::ios::binary);
    if (!file) {
        LoadedCollection loaded;
        std::error_code ec;
        // The error_code overload does not throw; a failed check counts as "no such file".
        const bool exists = std::filesystem::exists(std::filesystem::u8path(path), ec);
        loaded.error = path + (exists ? ": cannot be read" : ": no such file");
        return loaded;
    }
    std::ostringstream text;
    text << file.rdbuf();
    // Only a stream-level failure counts here; an empty file still goes on to ParseCollection.
    if (file.bad()) {
        LoadedCollection loaded;
        loaded.error = path + ": cannot be read";
        return loaded;
    }
    return ParseCollection(text.str(), path);
}

XElement* CurrentScene(const hostkit::ConfigTree& tree) {
    XElement* root = tree.Root();
    if (root->HasItem(L"current")) {
        // If "current" names no child, the first child is used instead.
        if (XElement* named = ChildNamed(root, root->GetString(L"current", L""))) {
            return named;
        }
    }
    // Null only when the root has no child elements.
    return root->NumElements() > 0 ? root->GetElementByID(0) : nullptr;
}

} // namespace ombrelhost
