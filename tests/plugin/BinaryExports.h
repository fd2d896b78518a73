#pragma once
// Reads what a built library offers to its loader, straight from the file's bytes.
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

std::vector<std::uint8_t> ReadFileBytes(const std::string& path);
