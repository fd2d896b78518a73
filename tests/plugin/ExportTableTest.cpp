/*
 * Reads the staged plugin from the folder the run started in and checks its native export table.
 * It must list exactly LoadPlugin and UnloadPlugin by name and nothing by ordinal alone. Both
 * readers must also refuse an empty file and the plugin cut to its first 200 bytes.
 */
#include "BinaryExports.h"
#include "tests/support/RunFolder.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

std::string StagedPlugin() { return (RunFolder::StartFolder() / OMBREL_STAGED_PLUGIN).string(); }

TEST(ExportTable, ThePluginExportsExactlyLoadPluginAndUnloadPlugin) {
    const std::vector<std::uint8_t> file = ReadFileBytes(StagedPlugin());
    ASSERT_FALSE(file.empty()) << StagedPlugin();
    const ExportTable table = NativeExports(file);
    ASSERT_TRUE(table.ok) << table.error;
    EXPECT_EQ(table.names, (std::vector<std::string>{"LoadPlugin", "UnloadPlugin"}));
    EXPECT_EQ(table.functionCount, 2u) << "nothing exported by ordinal alone";
}

TEST(ExportTable, ReadersRefuseWhatIsNotALibrary) {
    const std::vector<std::uint8_t> empty;
    EXPECT_FALSE(PeExports(empty).ok);
    EXPECT_FALSE(ElfExports(empty).ok);
    std::vector<std::uint8_t> truncated = ReadFileBytes(StagedPlugin());
    // A file shorter than 200 bytes is kept whole.
    truncated.resize(truncated.size() > 200 ? 200 : truncated.size());
    EXPECT_FALSE(PeExports(truncated).ok);
    EXPECT_FALSE(ElfExports(truncated).ok);
}

} // namespace
