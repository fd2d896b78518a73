#pragma once
// The fonts text is drawn with, tried in order per piece of text: the poll file's fonts, then
// bundled fonts made for one script (Arabic, Devanagari...) or for emoji, then general ones.
// Each file is mapped once; FreeType reads its outlines and colour bitmaps (its errors decide
// whether a file is a usable font) and HarfBuzz shapes with the same bytes.
#include <hb.h>

#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <vector>

struct FT_LibraryRec_;
struct FT_FaceRec_;

namespace pollcompanion {

enum class FontKind {
    Chosen,  // named by the poll file: tried first for everything
    Script,  // bundled for the scripts it lists
    General, // bundled, for any text
    Emoji,   // colour emoji: tried first for emoji
};

// A font file and what it is for.
struct FontFile {
    std::filesystem::path path;
    FontKind kind = FontKind::General;
    std::vector<hb_script_t> scripts; // FontKind::Script: the scripts it is made for
};

class FontSet {
public:
    FontSet();
    ~FontSet();
    FontSet(const FontSet&) = delete;
    FontSet& operator=(const FontSet&) = delete;

    // Adds the font after those already held. A collection (.ttc) gives its first face. On
    // failure returns false and says why, naming the file (FreeType's reason for a damaged one).
    bool Add(const FontFile& file, std::string& error);
    bool Add(const std::filesystem::path& file, std::string& error) { return Add(FontFile{file, FontKind::Chosen, {}}, error); }
    void Clear();

    struct Face {
        std::string name;
        FontKind kind = FontKind::General;
        std::vector<hb_script_t> scripts;
        hb_blob_t* blob = nullptr;
        hb_font_t* font = nullptr; // positions in font units (scale = unitsPerEm)
        FT_FaceRec_* ft = nullptr;
        unsigned unitsPerEm = 1000;
        bool color = false;        // colour glyphs (bitmap strikes or layers)
        int ascender = 0;          // font units
        int descender = 0;         // font units, negative below the baseline
    };

    std::size_t Count() const { return fonts_.size(); }
    const std::string& Name(std::size_t font) const { return fonts_[font]->name; }
    const Face& At(std::size_t font) const { return *fonts_[font]; }
    FT_LibraryRec_* Library() const { return library_; }

    // Whether the font maps the code point to a glyph.
    bool Covers(std::size_t font, char32_t codePoint) const;

    // The font to draw one cluster (a letter with its marks, an emoji sequence) with: the first
    // that covers all of it, tried in this order: for emoji the emoji fonts; the previous
    // cluster's font when this one is only spaces, digits or punctuation (so a run stays in one
    // font); the poll file's fonts; the fonts made for the script; the general ones; any. Empty
    // when no font has the first code point.
    std::optional<std::size_t> Choose(const char32_t* cluster, std::size_t length, hb_script_t script, bool emoji,
                                      bool neutral, std::optional<std::size_t> previous) const;

    // Font files larger than this are refused.
    static constexpr std::uintmax_t kMaxFontBytes = 64ull * 1024 * 1024;

private:
    bool CoversAll(std::size_t font, const char32_t* cluster, std::size_t length) const;

    FT_LibraryRec_* library_ = nullptr;
    std::vector<std::unique_ptr<Face>> fonts_;
};

// Code points that never need a glyph of their own (joiners, variation selectors, tags).
bool IsDefaultIgnorable(char32_t codePoint);

// FreeType's text for one of its error codes.
std::string FreeTypeErrorText(int error);

} // namespace pollcompanion
