// Scene collections are edited by hand: any text must load cleanly or fail with a clear error,
// and whatever loads must save and load again to the same tree.
#include "apps/ombrel-host/SceneCollection.h"

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string text(reinterpret_cast<const char*>(data), size);
    const ombrelhost::LoadedCollection loaded = ombrelhost::ParseCollection(text, "fuzz.json");
    if (!loaded.tree) {
        if (loaded.error.empty())
            std::abort(); // a failure always says why
        return 0;
    }
    const std::string saved = loaded.tree->ToJson();
    std::string error;
    const auto again = hostkit::ConfigTree::Parse(saved, "saved.json", error);
    if (!again || again->ToJson() != saved)
        std::abort(); // saving lost or changed something
    return 0;
}
