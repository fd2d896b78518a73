/*
 * Loads font files into FreeType faces and HarfBuzz fonts that share one memory-mapped copy of
 * each file. It also picks, for each cluster of code points, which loaded font draws it. Add
 * checks a file (size limit, SFNT format, glyphs present), records its metrics and appends it to
 * fonts_, whose order breaks every tie in Choose. Choose walks a fixed order of font kinds, each
 * time taking the first font with glyphs for every non-ignorable code point of the cluster. Clear
 * and the destructor release every face before the FreeType library.
 */
#include "render/FontSet.h"

#include "platform/MappedFile.h"

#include <ft2build.h>
#include FT_FREETYPE_H
#include FT_FONT_FORMATS_H
#include <hb-ot.h>

#include <algorithm>
#include <system_error>

namespace pollcompanion {

namespace {

struct FreeTypeError {
    int code;
    const char* text;
};

// FreeType's own table of error texts, built from its error list.
#undef FTERRORS_H_
// These macros turn each FT_ERRORDEF entry of FreeType's error header into a {code, text} pair and
// end the array with a {0, nullptr} sentinel. Undefining FTERRORS_H_ lets that header be included
// once more.
#define FT_ERRORDEF(e, v, s) {v, s},
#define FT_ERROR_START_LIST {
#define FT_ERROR_END_LIST {0, nullptr}};
const FreeTypeError kFreeTypeErrors[] =
#include FT_ERRORS_H

void Release(FontSet::Face& face) {
    if (face.ft != nullptr) {
        FT_Done_Face(face.ft);
    }
    hb_font_destroy(face.font);
    hb_blob_destroy(face.blob);
    // Resetting to an empty Face makes a second Release of the same face free nothing twice.
    face = FontSet::Face{};
}

} // namespace

std::string FreeTypeErrorText(int error) {
    for (const auto& entry : kFreeTypeErrors) {
        // The sentinel row is skipped by its null text. An unknown code falls through to a numeric
        // message.
        if (entry.text != nullptr && entry.code == error) {
            return entry.text;
        }
    }
    return "FreeType error " + std::to_string(error);
}

bool IsDefaultIgnorable(char32_t c) {
    // CoversAll skips these code points, so a font is not refused for lacking, say, the variation
    // selector U+FE0F after an emoji.
    return c == 0x00AD || c == 0x034F || c == 0x061C || (c >= 0x115F && c <= 0x1160) || (c >= 0x180B && c <= 0x180F) ||
           (c >= 0x200B && c <= 0x200F) || (c >= 0x202A && c <= 0x202E) || (c >= 0x2060 && c <= 0x206F) ||
           (c >= 0xFE00 && c <= 0xFE0F) || c == 0xFEFF || (c >= 0xE0000 && c <= 0xE0FFF);
}

FontSet::FontSet() {
    FT_Library library = nullptr;
    // A failed start leaves library_ null, and Add then refuses every font.
    if (FT_Init_FreeType(&library) == 0) {
        library_ = library;
    }
}

FontSet::~FontSet() {
    Clear();
    if (library_ != nullptr) {
        FT_Done_FreeType(library_);
    }
}

void FontSet::Clear() {
    for (auto& face : fonts_) {
        Release(*face);
    }
    fonts_.clear();
}

bool FontSet::Add(const FontFile& file, std::string& error) {
    const std::string name = file.path.u8string();
    if (library_ == nullptr) {
        error = name + ": the font engine could not start";
        return false;
    }
    std::error_code code;
    const auto size = std::filesystem::file_size(file.path, code);
    if (code) {
        error = name + ": cannot read the font: " + code.message();
        return false;
    }
    if (size > kMaxFontBytes) {
        error = name + ": the font file is larger than 64 MiB";
        return false;
    }
    auto face = std::make_unique<Face>();
    face->name = name;
    face->kind = file.kind;
    face->scripts = file.scripts;
    // Mapped, not copied: the bundled fonts together are larger than everything else we hold.
    auto mapped = std::make_unique<platform::MappedFile>();
    std::string mapError;
    // The mapped size must equal the size read before, so a file that changed between the two
    // reads is refused.
    if (!mapped->Open(file.path, mapError) || mapped->Size() != size) {
        error = name + ": cannot read the font" + (mapError.empty() ? "" : ": " + mapError);
        return false;
    }
    const char* data = mapped->Data();
    const auto length = static_cast<unsigned>(mapped->Size());
    // The blob owns the mapping: HarfBuzz and FreeType read the same pages.
    face->blob = hb_blob_create(data, length, HB_MEMORY_MODE_READONLY, mapped.release(),
                                [](void* owned) { delete static_cast<platform::MappedFile*>(owned); });
    FT_Face ft = nullptr;
    const FT_Error opened =
        FT_New_Memory_Face(library_, reinterpret_cast<const FT_Byte*>(data), static_cast<FT_Long>(length), 0, &ft);
    if (opened != 0) {
        // From here on the blob owns the mapping, so Release's blob destroy also frees it on every
        // failure path.
        Release(*face);
        error = name + ": not a usable font: " + FreeTypeErrorText(opened);
        return false;
    }
    face->ft = ft;
    if (!FT_IS_SFNT(ft)) {
        const char* format = FT_Get_Font_Format(ft);
        error = name + ": not a TrueType or OpenType font (" + (format != nullptr ? format : "unknown") + ")";
        Release(*face);
        return false;
    }
    // A face without outlines can only draw at fixed sizes, so it needs at least one.
    if (ft->num_glyphs <= 0 || (!FT_IS_SCALABLE(ft) && ft->num_fixed_sizes <= 0)) {
        Release(*face);
        error = name + ": the font has no glyphs";
        return false;
    }
    hb_face_t* shapingFace = hb_face_create(face->blob, 0);
    face->font = hb_font_create(shapingFace);
    // The font holds its own reference to the face, so this one is dropped at once.
    hb_face_destroy(shapingFace);
    // Clamping to at least 1 keeps later scaling by the em from using 0.
    face->unitsPerEm = std::max(1u, hb_face_get_upem(hb_font_get_face(face->font)));
    face->color = FT_HAS_COLOR(ft);
    // Non-scalable faces get their metrics as fractions of the em instead. With 1000 units that
    // gives ascender 950 and descender -250, and a non-positive ascender falls back to 800.
    face->ascender = FT_IS_SCALABLE(ft) ? ft->ascender : static_cast<int>(face->unitsPerEm * 0.95);
    face->descender = FT_IS_SCALABLE(ft) ? ft->descender : -static_cast<int>(face->unitsPerEm * 0.25);
    if (face->ascender <= 0) {
        face->ascender = static_cast<int>(face->unitsPerEm * 0.8);
    }
    fonts_.push_back(std::move(face));
    return true;
}

bool FontSet::Covers(std::size_t font, char32_t codePoint) const {
    hb_codepoint_t glyph = 0;
    // Glyph 0 is .notdef, so a lookup that lands on it still counts as missing.
    return hb_font_get_nominal_glyph(fonts_[font]->font, codePoint, &glyph) && glyph != 0;
}

bool FontSet::CoversAll(std::size_t font, const char32_t* cluster, std::size_t length) const {
    bool any = false;
    for (std::size_t i = 0; i < length; ++i) {
        if (IsDefaultIgnorable(cluster[i])) {
            continue;
        }
        if (!Covers(font, cluster[i])) {
            return false;
        }
        any = true;
    }
    // A cluster of only ignorable code points is covered when the font has its first one; for
    // example, a lone U+200D needs a glyph for U+200D itself. An empty cluster counts as covered.
    return any || length == 0 || Covers(font, cluster[0]);
}

std::optional<std::size_t> FontSet::Choose(const char32_t* cluster, std::size_t length, hb_script_t script, bool emoji,
                                           bool neutral, std::optional<std::size_t> previous) const {
    const auto first = [&](auto&& wanted) -> std::optional<std::size_t> {
        for (std::size_t i = 0; i < fonts_.size(); ++i) {
            if (wanted(*fonts_[i]) && CoversAll(i, cluster, length)) {
                return i;
            }
        }
        return std::nullopt;
    };
    // The order is: the emoji font for emoji clusters, then the run's previous font for neutral
    // ones, then chosen fonts, script fonts listing this script, general fonts, any font allowed
    // for the cluster, and finally any font at all.
    if (emoji) {
        if (auto found = first([](const Face& f) { return f.kind == FontKind::Emoji; })) {
            return found;
        }
    }
    // Spaces and digits stay in the run's font, but not in the emoji font: its space is as wide
    // as an emoji.
    if (neutral && previous && *previous < fonts_.size() && fonts_[*previous]->kind != FontKind::Emoji &&
        CoversAll(*previous, cluster, length)) {
        return previous;
    }
    if (auto found = first([](const Face& f) { return f.kind == FontKind::Chosen; })) {
        return found;
    }
    if (auto found = first([&](const Face& f) {
            return f.kind == FontKind::Script &&
                   std::find(f.scripts.begin(), f.scripts.end(), script) != f.scripts.end();
        })) {
        return found;
    }
    if (auto found = first([](const Face& f) { return f.kind == FontKind::General; })) {
        return found;
    }
    // Here the emoji font is taken only for emoji clusters. The next step drops that limit, so a
    // cluster covered only by the emoji font still gets it rather than nothing.
    if (auto found = first([&](const Face& f) { return f.kind != FontKind::Emoji || emoji; })) {
        return found;
    }
    if (auto found = first([](const Face&) { return true; })) {
        return found;
    }
    // Nothing has all of it: the first font with its base letter draws what it can.
    for (std::size_t i = 0; i < fonts_.size() && length > 0; ++i) {
        if (Covers(i, cluster[0])) {
            return i;
        }
    }
    return std::nullopt;
}

} // namespace pollcompanion
