// A stand-in plugin that loads without a word and writes its only log line while unloading, so
// the log file is first written to at the end of a run.
#include "FakePluginExport.h"
#include "host/HostApi.h"

FAKE_PLUGIN_EXPORT bool LoadPlugin() {
    return true;
}

FAKE_PLUGIN_EXPORT void UnloadPlugin() {
    Log(L"late plugin unloaded");
}
