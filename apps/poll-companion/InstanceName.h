#pragma once
// The name of the per-scene single-instance lock: "OmbrelPollCompanion" + the scene text, made
// safe for a file name and a mutex name (ASCII, no separators, bounded length).
#include <string>

namespace pollcompanion {

// Letters, digits, "{}-_." stay; other bytes become %XX. A name that would grow beyond 160
// characters becomes the prefix + "#" + a 64-bit FNV-1a hash of the scene text instead.
std::string InstanceName(const std::string& sceneText);

} // namespace pollcompanion
