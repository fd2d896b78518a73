#pragma once
// The fonts shipped beside the companion (its fonts/ folder) and what each is for: one general
// face for Latin, Greek and Cyrillic, one per script it lacks, and colour emoji.
#include "render/FontSet.h"

#include <filesystem>
#include <vector>

namespace pollcompanion {

// The bundled fonts in the order they are tried, as files in that folder.
std::vector<FontFile> BundledFonts(const std::filesystem::path& folder);

} // namespace pollcompanion
