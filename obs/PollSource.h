#pragma once
// The "Ombrel poll" input source: one poll per source, its companion, its picture.
#include <obs-module.h>

namespace ombrelobs {

// The source's registration, filled in once.
const obs_source_info& PollSourceInfo();

// Where the module's shipped files and the streamer's files are; set at load.
void SetModuleFolders(const char* dataFolder, const char* configFolder);

} // namespace ombrelobs
