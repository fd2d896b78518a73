#pragma once
// A font file checked before stb_truetype reads it. The rasteriser trusts every count and offset
// in the file, and the poll file can name any file as its font, so everything it will read is
// checked to lie inside the file first: the table directory, every table, the tables it needs,
// the character map it picks, the metrics, loca, the kerning it looks at, and each glyph's
// outline before that glyph is drawn.
#include <cstdint>
#include <string>
#include <vector>

namespace pollcompanion {

// What the glyph checks need to know of a font that passed CheckFontTables.
struct FontTables {
    std::uint64_t glyf = 0;
    std::uint64_t glyfLength = 0;
    std::uint64_t loca = 0;
    bool longLoca = false; // loca holds 32-bit offsets, else 16-bit halves
    std::uint32_t numGlyphs = 0;
    std::uint32_t unitsPerEm = 0;
};

// Checks the face that starts at fontStart (0, or a collection's first face). False with the
// reason when stb_truetype could read outside the data or stop on an assertion.
bool CheckFontTables(const std::vector<unsigned char>& data, std::uint64_t fontStart, FontTables& tables,
                     std::string& reason);

// True when drawing glyph stays inside the data: its outline, the glyphs it is made of (at most
// a few levels deep) and a bounding box of at most a few ems. A glyph that fails is not drawn.
bool GlyphFits(const std::vector<unsigned char>& data, const FontTables& tables, int glyph);

} // namespace pollcompanion
