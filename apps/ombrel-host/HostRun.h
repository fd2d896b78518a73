#pragma once
// One run of the host program, from a checked command line to the PNG and the saved collection.
#include "apps/ombrel-host/FrameClock.h"
#include "apps/ombrel-host/HostOptions.h"

#include <string>

namespace ombrelhost {

constexpr int kExitOk = 0;
constexpr int kExitWriteFailed = 1; // the PNG, the collection, the log or a frame PNG could not be written
constexpr int kExitBadInput = 2;    // bad command line or scene collection
constexpr int kExitNoPlugin = 3;    // the plugin library could not be loaded or refused to load

// Runs with the current directory already set to the program's folder (the staged tree), where
// the plugin expects its companion and shaders. programDir is that folder, absolute.
int RunHost(const HostOptions& options, const std::string& programDir, FrameClock& clock);

} // namespace ombrelhost
