#include "render/FontSet.h"

#include "render/FontTables.h"

#include "stb/stb_truetype.h"

#include <fstream>
#include <iterator>
#include <unordered_map>

namespace pollcompanion {

struct FontSet::Font {
    std::string name;
    std::vector<unsigned char> data; // stbtt_fontinfo points into it
    stbtt_fontinfo info{};
    FontTables tables;
    std::unordered_map<int, bool> fits; // glyphs checked so far

    bool Fits(int glyph) {
        const auto found = fits.find(glyph);
        if (found != fits.end()) {
            return found->second;
        }
        return fits.emplace(glyph, GlyphFits(data, tables, glyph)).first->second;
    }
};

FontSet::FontSet() = default;
FontSet::~FontSet() = default;

bool FontSet::Add(const std::filesystem::path& file, std::string& error) {
    std::error_code code;
    const auto size = std::filesystem::file_size(file, code);
    if (code) {
        error = file.u8string() + ": cannot read the font: " + code.message();
        return false;
    }
    if (size > kMaxFontBytes) {
        error = file.u8string() + ": the font file is larger than 64 MiB";
        return false;
    }
    auto font = std::make_unique<Font>();
    font->name = file.u8string();
    std::ifstream in(file, std::ios::binary);
    font->data.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
    if (font->data.size() != size) {
        error = font->name + ": cannot read the font";
        return false;
    }
    // The rasteriser trusts the tables it is given; refuse what is plainly no font before it looks.
    if (font->data.size() < 64) {
        error = font->name + ": not a TrueType or OpenType font (too short)";
        return false;
    }
    const int offset = stbtt_GetFontOffsetForIndex(font->data.data(), 0);
    if (offset < 0) {
        error = font->name + ": not a TrueType or OpenType font";
        return false;
    }
    std::string reason;
    if (!CheckFontTables(font->data, static_cast<std::uint64_t>(offset), font->tables, reason)) {
        error = font->name + ": damaged font, refused: " + reason;
        return false;
    }
    if (!stbtt_InitFont(&font->info, font->data.data(), offset)) {
        error = font->name + ": not a TrueType or OpenType font";
        return false;
    }
    fonts_.push_back(std::move(font));
    return true;
}

void FontSet::Clear() { fonts_.clear(); }

const std::string& FontSet::Name(std::size_t font) const { return fonts_[font]->name; }

const stbtt_fontinfo& FontSet::Info(std::size_t font) const { return fonts_[font]->info; }

FontSet::GlyphRef FontSet::Find(char32_t codePoint) const {
    for (std::size_t i = 0; i < fonts_.size(); ++i) {
        const int glyph = stbtt_FindGlyphIndex(&fonts_[i]->info, static_cast<int>(codePoint));
        // A glyph whose outline would take the rasteriser outside the file counts as missing.
        if (glyph != 0 && fonts_[i]->Fits(glyph)) {
            return {i, glyph};
        }
    }
    return {0, 0};
}

bool FontSet::Drawable(const GlyphRef& glyph) const { return fonts_[glyph.font]->Fits(glyph.glyph); }

} // namespace pollcompanion
