/*
 * Parses PE32+ and 64-bit little-endian ELF files held in memory to list the names a library
 * exports and, for PE, the DLLs it imports. Fields are read through Bytes, which checks bounds and
 * reports failure by clearing a shared ok flag instead of throwing, so a caller can read several
 * fields and test ok once. PeImage walks the MZ, PE and optional headers once in Read. After that,
 * Directory and ToOffset turn data directory entries and relative virtual addresses into file
 * offsets. Each reader stops at the first malformed structure and returns its result with ok false
 * and an error text.
 */
#include "BinaryExports.h"

#include <algorithm>
#include <cstring>
#include <fstream>
#include <iterator>

namespace {

// Little-endian reads that refuse to leave the file.
class Bytes {
public:
    // Only a reference is kept, so the vector must outlive this object.
    explicit Bytes(const std::vector<std::uint8_t>& data) : data(data) {}
    // The offset is checked first, so the subtraction cannot wrap, and comparing against the
    // remainder avoids computing offset + size, which could overflow.
    bool Has(std::uint64_t offset, std::uint64_t size) const {
        return offset <= data.size() && size <= data.size() - offset;
    }
    // Folds from the highest address down, so the bytes 01 02 at the offset give 0x0201. On
    // failure it sets ok to false and returns 0, but it never sets ok back to true, so one flag
    // can gather the outcome of several reads.
    std::uint64_t Read(std::uint64_t offset, int size, bool& ok) const {
        if (!Has(offset, static_cast<std::uint64_t>(size))) {
            ok = false;
            return 0;
        }
        std::uint64_t value = 0;
        for (int i = size - 1; i >= 0; --i) {
            value = (value << 8) | data[static_cast<std::size_t>(offset) + static_cast<std::size_t>(i)];
        }
        return value;
    }
    // Returns true only when a NUL ends the text inside the file; running off the end returns
    // false and leaves the partial text in text.
    bool ReadText(std::uint64_t offset, std::string& text) const {
        text.clear();
        for (std::uint64_t i = offset; i < data.size(); ++i) {
            if (data[static_cast<std::size_t>(i)] == 0) {
                return true;
            }
            text += static_cast<char>(data[static_cast<std::size_t>(i)]);
        }
        return false;
    }

private:
    const std::vector<std::uint8_t>& data;
};

// Builds a result whose ok stays false and whose error is the given reason.
ExportTable Fail(const char* why) {
    ExportTable table;
    table.error = why;
    return table;
}

// The headers of a PE32+ image, enough to find a data directory and map its addresses to the file.
struct PeImage {
    // Refers to the caller's Bytes, so the image must not outlive it; the three offsets and the
    // count below are filled in by Read.
    const Bytes& b;
    std::uint64_t sections = 0;
    std::uint64_t sectionTable = 0;
    std::uint64_t optional = 0;
    std::string error;

    explicit PeImage(const Bytes& bytes) : b(bytes) {}

    // Follows the 4-byte offset at 0x3C to the PE signature, then takes the section count and the
    // optional header size from the COFF header after it. The section table starts right after the
    // optional header, at its offset plus its declared size. A failed read returns 0, which
    // already fails each comparison, and ok is tested too. The 0x20B magic is what separates a
    // PE32+ image from a 32-bit one.
    bool Read() {
        bool ok = true;
        if (b.Read(0, 2, ok) != 0x5A4D || !ok) {
            error = "no MZ header";
            return false;
        }
        const std::uint64_t pe = b.Read(0x3C, 4, ok);
        if (!ok || b.Read(pe, 4, ok) != 0x00004550 || !ok) {
            error = "no PE signature";
            return false;
        }
        const std::uint64_t coff = pe + 4;
        sections = b.Read(coff + 2, 2, ok);
        const std::uint64_t optionalSize = b.Read(coff + 16, 2, ok);
        optional = coff + 20;
        if (!ok || b.Read(optional, 2, ok) != 0x20B || !ok) {
            error = "not a PE32+ image";
            return false;
        }
        sectionTable = optional + optionalSize;
        return true;
    }

    // Data directory n of the optional header: its address and size (0, 0 when absent).
    bool Directory(int n, std::uint64_t& rva, std::uint64_t& size) const {
        bool ok = true;
        // In a PE32+ optional header the data directories begin 112 bytes in, 8 bytes each with
        // the address first and the size second. Directory 1 is therefore read from optional + 120
        // and optional + 124.
        rva = b.Read(optional + 112 + static_cast<std::uint64_t>(n) * 8, 4, ok);
        size = b.Read(optional + 116 + static_cast<std::uint64_t>(n) * 8, 4, ok);
        return ok;
    }

    // Scans the 40-byte section headers for one whose range holds rva, where the range starts at
    // the section's virtual address and spans the larger of its virtual and raw sizes. For
    // example, rva 0x3010 in a section at 0x3000 with raw offset 0x1200 maps to 0x1210. Once a
    // header cannot be read, ok stays false, so neither it nor any later section can match.
    std::uint64_t ToOffset(std::uint64_t rva, bool& found) const {
        bool ok = true;
        for (std::uint64_t i = 0; i < sections; ++i) {
            const std::uint64_t s = sectionTable + i * 40;
            const std::uint64_t virtualSize = b.Read(s + 8, 4, ok);
            const std::uint64_t virtualAddress = b.Read(s + 12, 4, ok);
            const std::uint64_t rawSize = b.Read(s + 16, 4, ok);
            const std::uint64_t rawOffset = b.Read(s + 20, 4, ok);
            const std::uint64_t extent = std::max(virtualSize, rawSize);
            if (ok && rva >= virtualAddress && rva < virtualAddress + extent) {
                found = true;
                return rawOffset + (rva - virtualAddress);
            }
        }
        found = false;
        return 0;
    }
};

} // namespace

ImportList PeImports(const std::vector<std::uint8_t>& file) {
    ImportList list;
    const Bytes b(file);
    PeImage image(b);
    if (!image.Read()) {
        list.error = image.error;
        return list;
    }
    std::uint64_t rva = 0;
    std::uint64_t size = 0;
    if (!image.Directory(1, rva, size)) {
        list.error = "truncated optional header";
        return list;
    }
    // An image without an import directory is a valid, empty list.
    if (rva == 0 || size == 0) {
        list.ok = true;
        return list;
    }
    bool found = false;
    const std::uint64_t directory = image.ToOffset(rva, found);
    if (!found) {
        list.error = "import directory outside every section";
        return list;
    }
    // 20-byte descriptors, the DLL's name at +12, ended by an all-zero one.
    for (std::uint64_t i = 0; i < 4096; ++i) {
        bool ok = true;
        const std::uint64_t nameRva = b.Read(directory + i * 20 + 12, 4, ok);
        const std::uint64_t thunks = b.Read(directory + i * 20 + 16, 4, ok);
        if (!ok) {
            list.error = "truncated import directory";
            return list;
        }
        // A descriptor ends the table only when both its name address and its field at +16 are
        // zero.
        if (nameRva == 0 && thunks == 0) {
            list.ok = true;
            return list;
        }
        std::string name;
        const std::uint64_t nameOffset = image.ToOffset(nameRva, found);
        if (!found || !b.ReadText(nameOffset, name)) {
            list.error = "bad import name";
            return list;
        }
        list.dlls.push_back(name);
    }
    list.error = "import directory without an end";
    return list;
}

ExportTable PeExports(const std::vector<std::uint8_t>& file) {
    const Bytes b(file);
    PeImage image(b);
    if (!image.Read()) {
        return Fail(image.error.c_str());
    }
    // Data directory 0: the exports.
    std::uint64_t exportRva = 0;
    std::uint64_t exportSize = 0;
    if (!image.Directory(0, exportRva, exportSize)) {
        return Fail("truncated optional header");
    }
    if (exportRva == 0 || exportSize == 0) {
        ExportTable none;
        none.ok = true;
        return none;
    }
    bool ok = true;
    const auto toOffset = [&image](std::uint64_t rva, bool& found) { return image.ToOffset(rva, found); };
    bool found = false;
    const std::uint64_t directory = toOffset(exportRva, found);
    if (!found) {
        return Fail("export directory outside every section");
    }
    ExportTable table;
    // The export directory holds the function count at +20, the name count at +24 and the address
    // of the name pointer table at +32. More than 65536 names is treated as a corrupt directory.
    table.functionCount = static_cast<std::uint32_t>(b.Read(directory + 20, 4, ok));
    const std::uint64_t nameCount = b.Read(directory + 24, 4, ok);
    const std::uint64_t namesRva = b.Read(directory + 32, 4, ok);
    if (!ok || nameCount > 65536) {
        return Fail("bad export directory");
    }
    // With no names the table address is never looked up, so an image that exports by ordinal only
    // still succeeds, with an empty name list.
    const std::uint64_t names = nameCount != 0 ? toOffset(namesRva, found) : 0;
    if (nameCount != 0 && !found) {
        return Fail("name table outside every section");
    }
    for (std::uint64_t i = 0; i < nameCount; ++i) {
        // Each 4-byte entry of the name table is the address of a NUL-ended name.
        const std::uint64_t nameRva = b.Read(names + i * 4, 4, ok);
        const std::uint64_t nameOffset = toOffset(nameRva, found);
        std::string name;
        if (!ok || !found || !b.ReadText(nameOffset, name)) {
            return Fail("bad export name");
        }
        table.names.push_back(name);
    }
    // Sorted to keep the promise made for names, so callers can compare against a fixed list.
    std::sort(table.names.begin(), table.names.end());
    table.ok = true;
    return table;
}

ExportTable ElfExports(const std::vector<std::uint8_t>& file) {
    const Bytes b(file);
    bool ok = true;
    // The 64-byte minimum covers the whole ELF64 file header read below, which keeps the direct
    // indexes into file in range.
    if (file.size() < 64 || std::memcmp(file.data(), "\x7f" "ELF", 4) != 0) {
        return Fail("no ELF header");
    }
    // Identification bytes 4 and 5 are the class and the data encoding: 2 means 64-bit and 1 means
    // little-endian.
    if (file[4] != 2 || file[5] != 1) {
        return Fail("not a little-endian 64-bit ELF file");
    }
    // These are the section header table's offset, entry size and entry count. Entries shorter
    // than 64 bytes could not hold the fields read from them below.
    const std::uint64_t sectionHeaders = b.Read(0x28, 8, ok);
    const std::uint64_t entrySize = b.Read(0x3A, 2, ok);
    const std::uint64_t count = b.Read(0x3C, 2, ok);
    if (!ok || entrySize < 64) {
        return Fail("bad section header table");
    }
    // Uses the first section of type SHT_DYNSYM. Its link field names the string table section,
    // whose file offset becomes the base for every symbol name.
    for (std::uint64_t i = 0; i < count; ++i) {
        const std::uint64_t s = sectionHeaders + i * entrySize;
        if (b.Read(s + 4, 4, ok) != 11 /* SHT_DYNSYM */) {
            continue;
        }
        const std::uint64_t offset = b.Read(s + 0x18, 8, ok);
        const std::uint64_t size = b.Read(s + 0x20, 8, ok);
        const std::uint64_t link = b.Read(s + 0x28, 4, ok);
        const std::uint64_t symbolSize = b.Read(s + 0x38, 8, ok);
        const std::uint64_t strings = b.Read(sectionHeaders + link * entrySize + 0x18, 8, ok);
        // An entry size below 24, the size of an ELF64 symbol, is refused.
        if (!ok || symbolSize < 24 || !b.Has(offset, size)) {
            return Fail("bad .dynsym");
        }
        ExportTable table;
        // Steps through whole entries only, so a trailing partial entry is ignored. Entry 0, the
        // null symbol, has section index 0 and is skipped like any undefined symbol.
        for (std::uint64_t at = offset; at + symbolSize <= offset + size; at += symbolSize) {
            const std::uint64_t nameIndex = b.Read(at, 4, ok);
            const std::uint64_t info = b.Read(at + 4, 1, ok);
            const std::uint64_t sectionIndex = b.Read(at + 6, 2, ok);
            // The high nibble of the info byte is the binding: 1 is global and 2 is weak, and
            // local symbols are left out.
            const std::uint64_t binding = info >> 4;
            if (!ok) {
                return Fail("truncated symbol");
            }
            if (sectionIndex == 0 /* SHN_UNDEF */ || (binding != 1 && binding != 2)) {
                continue;
            }
            std::string name;
            if (!b.ReadText(strings + nameIndex, name)) {
                return Fail("bad symbol name");
            }
            table.names.push_back(name);
        }
        std::sort(table.names.begin(), table.names.end());
        // ELF keeps no separate function count, so the count is the number of names kept.
        table.functionCount = static_cast<std::uint32_t>(table.names.size());
        table.ok = true;
        return table;
    }
    return Fail("no .dynsym");
}

// A file that cannot be opened yields an empty vector, because the stream gives no characters.
std::vector<std::uint8_t> ReadFileBytes(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return std::vector<std::uint8_t>(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}
