#pragma once
// Two versions of one large scene collection, different in every scene, for the save tests.
#include "hostkit/HostKit.h"

#include <memory>

// version 0 or 1; 600 items, about 160 kB of JSON.
std::unique_ptr<hostkit::ConfigTree> LargeCollection(int version);
