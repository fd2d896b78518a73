// The built OBS Studio module, read from its bytes: what it offers OBS and what it needs.
#include "BinaryExports.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <string>
#include <vector>

namespace {

TEST(ObsModuleFile, ExportsTheModuleEntryPointsUndecorated) {
    const std::vector<std::uint8_t> file = ReadFileBytes(OMBREL_OBS_MODULE_FILE);
    ASSERT_FALSE(file.empty()) << OMBREL_OBS_MODULE_FILE;
    // Reads the native export table from the module file's bytes; ok is false with an error
    // message when it cannot be read.
    const ExportTable table = NativeExports(file);
    ASSERT_TRUE(table.ok) << table.error;
    // What libobs looks up by name; on Linux the C++ runtime's weak template copies stand beside them.
    std::vector<std::string> module;
    for (const std::string& name : table.names)
        if (name.rfind("obs_", 0) == 0 || name.find('@') != std::string::npos || name.rfind("_obs", 0) == 0)
            module.push_back(name);
    // Exactly these eight names, in this order, must be present.
    EXPECT_EQ(module, (std::vector<std::string>{"obs_module_description", "obs_module_free_locale",
                                                "obs_module_get_string", "obs_module_load",
                                                "obs_module_set_locale", "obs_module_set_pointer", "obs_module_unload",
                                                "obs_module_ver"}));
#if defined(_WIN32)
    // On Windows nothing beyond the entry points may be exported.
    EXPECT_EQ(table.names, module) << "a Windows module exports its entry points and nothing else";
#endif
}

#if defined(_WIN32)
TEST(ObsModuleFile, ImportsFromObsTheSystemAndTheCRuntimeOnly) {
    const ImportList imports = PeImports(ReadFileBytes(OMBREL_OBS_MODULE_FILE));
    ASSERT_TRUE(imports.ok) << imports.error;
    bool obs = false;
    for (std::string dll : imports.dlls) {
        // DLL names are compared in lower case, since the import table may store them in any case.
        std::transform(dll.begin(), dll.end(), dll.begin(), [](unsigned char c) { return std::tolower(c); });
        obs = obs || dll == "obs.dll";
        const bool allowed = dll == "obs.dll" || dll == "kernel32.dll" || dll == "msvcrt.dll" ||
                             dll == "shell32.dll" || dll == "ole32.dll" || dll == "advapi32.dll" ||
                             dll == "user32.dll" || dll.rfind("api-ms-win-", 0) == 0;
        EXPECT_TRUE(allowed) << "imports from " << dll;
    }
    // At least one import must come from obs.dll.
    EXPECT_TRUE(obs) << "libobs is reached through obs.dll";
}
#endif

} // namespace
