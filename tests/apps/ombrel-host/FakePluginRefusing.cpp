// A stand-in plugin whose LoadPlugin fails.
#include "FakePluginExport.h"

FAKE_PLUGIN_EXPORT bool LoadPlugin() {
    return false;
}

FAKE_PLUGIN_EXPORT void UnloadPlugin() {}
