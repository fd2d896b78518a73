// A library that loads but is no plugin: it exports UnloadPlugin without LoadPlugin.
#include "FakePluginExport.h"

FAKE_PLUGIN_EXPORT void UnloadPlugin() {}
