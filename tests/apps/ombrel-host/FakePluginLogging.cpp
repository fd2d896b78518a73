// A stand-in plugin that registers nothing and only writes log lines, so a test can see how the
// host passes them on.
#include "FakePluginExport.h"
#include "host/HostApi.h"

#include <filesystem>

FAKE_PLUGIN_EXPORT bool LoadPlugin() {
    Log(L"fake plugin loaded %d", 7);
    AppWarning(L"fake warning %s", L"\u6E90");
    Log(L"line with its own break\n");
    // Where the host runs the plugin: its companion and shader paths are relative to it.
    std::error_code ec;
    Log(L"cwd %s", std::filesystem::current_path(ec).wstring().c_str());
    return true;
}

FAKE_PLUGIN_EXPORT void UnloadPlugin() {
    Log(L"fake plugin unloaded");
}
