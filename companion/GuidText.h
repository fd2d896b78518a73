#pragma once
#include "host/HostApi.h"
#include "os/Os.h"

// The GUID written as 38 upper-case hexadecimal characters in braces, e.g.
// {1A2B3C4D-005E-7A8B-9CAD-0ECF01234567}.
String GuidToString(const os::Guid& guid);
