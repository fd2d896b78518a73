#pragma once
#include "host/HostApi.h"

#include <cstdint>

// The companion program, relative to the host's current directory.
constexpr const char* kCompanionPath = "plugins\\QueltaOmbrel\\Ombrel.exe";

// Starts the companion for the scene with that GUID text, unless a launch was attempted within the
// last 100 ms (module-wide). Reports only through the host's log.
void LaunchCompanion(const String& sceneGuid);

// For tests: forget every earlier attempt, so the next one runs.
void ResetLaunchThrottle();
