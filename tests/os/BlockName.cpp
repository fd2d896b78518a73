/*
 * Keeps shared block names for a test: each is made unique per process and call, cleared of
 * leftovers before use and removed when the holder is destroyed.
 */
#include "BlockName.h"

#include "os/Os.h"

#include <atomic>

BlockNames::~BlockNames() {
    for (const std::wstring& name : made)
        os::RemoveBlock(name);
}

std::wstring BlockNames::Make(const wchar_t* prefix) {
    static std::atomic<int> counter{0};
    std::wstring name = prefix;
    name += L"-" + std::to_wstring(os::CurrentProcessId()) + L"-" + std::to_wstring(counter.fetch_add(1));
    Track(name);
    return name;
}

void BlockNames::Track(const std::wstring& name) {
    os::RemoveBlock(name);
    made.push_back(name);
}
