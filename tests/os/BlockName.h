#pragma once
#include <string>
#include <vector>

// Block names unique to this test process. Each name is cleared of leftovers (a crashed run of a
// process with the same id) when it is made, and removed again when the holder goes.
class BlockNames {
public:
    BlockNames() = default;
    ~BlockNames();
    BlockNames(const BlockNames&) = delete;
    BlockNames& operator=(const BlockNames&) = delete;

    // A fresh name: prefix, the process id and a counter.
    std::wstring Make(const wchar_t* prefix = L"OmbrelOsTest");
    // Looks after a name made otherwise (e.g. "PCV" + a made name).
    void Track(const std::wstring& name);

private:
    std::vector<std::wstring> made;
};
