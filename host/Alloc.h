#pragma once
#include "Export.h"

// The host's allocator. Blocks come back uninitialised; a plugin zero-fills what it needs.
class HOSTAPI Alloc {
public:
    virtual ~Alloc();
    // A block of at least size bytes, or null when none can be given.
    virtual void* Allocate(unsigned long long size) = 0;
    // Gives a block back; null is ignored.
    virtual void Free(void* block) = 0;
};
