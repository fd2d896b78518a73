#pragma once
// The name of the per-scene single-instance lock: "OmbrelPollCompanion" + the scene text, made
// safe for a file name and a mutex name (ASCII, no separators, bounded length).
#include <cstdint>
#include <string>

namespace pollcompanion {

// Letters, digits, "{}-_." stay; other bytes become %XX. A name that would grow beyond 160
// characters becomes the prefix + "#" + a 64-bit FNV-1a hash of the scene text instead.
std::string InstanceName(const std::string& sceneText);

// The name of the marker an instance holds while it starts and runs for a host process:
// taken before the scene's lock and let go after it, so whoever looks while another instance
// starts already sees which host that one serves.
std::string HostMarkerName(const std::string& instanceName, std::uint32_t hostProcessId);

} // namespace pollcompanion
