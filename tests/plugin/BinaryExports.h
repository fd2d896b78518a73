#pragma once
// Reads what a built library offers to its loader (and, for a DLL, what it needs), straight from
// the file's bytes.
#include <cstdint>
#include <string>
#include <vector>

struct ExportTable {
    bool ok = false;
    std::string error;
    std::vector<std::string> names; // sorted
    std::uint32_t functionCount = 0; // PE: entries of the export address table, names or not
};

// The export directory of a PE32+ image (a 64-bit DLL).
ExportTable PeExports(const std::vector<std::uint8_t>& file);
// The symbols a 64-bit ELF shared object defines for others: its .dynsym entries that are
// defined (not undefined) and global or weak.
ExportTable ElfExports(const std::vector<std::uint8_t>& file);
// The exports of a file built for this platform: PE on Windows, ELF elsewhere.
inline ExportTable NativeExports(const std::vector<std::uint8_t>& file) {
#if defined(_WIN32)
    return PeExports(file);
#else
    return ElfExports(file);
#endif
}

// The DLLs a PE32+ image imports from, as its import directory names them, in file order.
struct ImportList {
    bool ok = false;
    std::string error;
    std::vector<std::string> dlls;
};
ImportList PeImports(const std::vector<std::uint8_t>& file);

std::vector<std::uint8_t> ReadFileBytes(const std::string& path);
