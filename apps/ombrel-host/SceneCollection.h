#pragma once
// The scene collection a run works on: loaded from a JSON file that mirrors the configuration tree,
// or the built-in default. The tree's root holds the scenes as child elements and an optional key
// "current"; a scene's children are its items.
#include "hostkit/HostKit.h"

#include <memory>
#include <string>

namespace ombrelhost {

// The first registration text of the plugin's source class.
extern const wchar_t* const kOmbrelClassName;

// One scene "Scene" holding one item "Poll" of the plugin's class at (40, 40), no data yet; cx and
// cy are absent, so the item takes its source's size until the plugin fits it to the first frame.
std::unique_ptr<hostkit::ConfigTree> DefaultCollection();

struct LoadedCollection {
    std::unique_ptr<hostkit::ConfigTree> tree; // null on failure
    std::string error;                         // "<file>:<line>:<column>: <reason>" or "<file>: <reason>"
};

// Parses collection text; sourceName names it in errors. Also checks that the collection holds a
// scene and that "current", when present, names one.
LoadedCollection ParseCollection(const std::string& text, const std::string& sourceName);
// Reads the file (UTF-8 path) and parses it; the file is only read.
LoadedCollection LoadCollectionFile(const std::string& path);

// The current scene: the child that "current" names, else the first child; null if none.
XElement* CurrentScene(const hostkit::ConfigTree& tree);

} // namespace ombrelhost
