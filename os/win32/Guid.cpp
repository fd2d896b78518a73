// Win32 GUIDs: CoCreateGuid (random, version 4); no other kind.
#include "os/Os.h"

#include <cstring>

#include <objbase.h>
#include <windows.h>

namespace os {

Guid NewGuid() {
    GUID made{};
    // CoCreateGuid needs no COM initialisation; on the rare failure the all-zero GUID stays.
    CoCreateGuid(&made);
    Guid guid{};
    guid.data1 = made.Data1;
    guid.data2 = made.Data2;
    guid.data3 = made.Data3;
    std::memcpy(guid.data4, made.Data4, sizeof guid.data4);
    return guid;
}

} // namespace os
