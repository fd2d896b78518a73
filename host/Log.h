#pragma once
#include "Export.h"

// The host's log. The format is printf-style wide text; %d (a 32-bit int), %u, %s (wide text)
// and %% are understood.
HOSTAPI void Log(const wchar_t* format, ...);
HOSTAPI void AppWarning(const wchar_t* format, ...);
