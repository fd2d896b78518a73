// Damaged font files (FontSet.cpp, FontTables.cpp): refused with a reason before the rasteriser
// reads them, or, when only a glyph is damaged, that glyph is left to the next font. Run under
// AddressSanitizer, any read outside the file fails these tests.
#include "render/FontSet.h"
#include "render/TextPainter.h"

#include "PollTestSupport.h"

#include <gtest/gtest.h>

#include <cstring>

using namespace pollcompanion;

namespace {

using Bytes = std::vector<unsigned char>;

Bytes ReadFont(const std::filesystem::path& file) {
    const std::string text = ReadTextFile(file);
    return Bytes(text.begin(), text.end());
}

void WriteFont(const std::filesystem::path& file, const Bytes& bytes) {
    WriteTextFile(file, std::string(bytes.begin(), bytes.end()));
}

std::uint32_t Get16(const Bytes& b, std::size_t at) { return (b[at] << 8) | b[at + 1]; }
std::uint32_t Get32(const Bytes& b, std::size_t at) { return (Get16(b, at) << 16) | Get16(b, at + 2); }
void Put16(Bytes& b, std::size_t at, std::uint32_t value) {
    b[at] = static_cast<unsigned char>(value >> 8);
    b[at + 1] = static_cast<unsigned char>(value);
}
void Put32(Bytes& b, std::size_t at, std::uint32_t value) {
    Put16(b, at, value >> 16);
    Put16(b, at + 2, value & 0xFFFF);
}

// The directory record of a table, and where the table starts.
std::size_t Record(const Bytes& b, const char* tag) {
    for (std::size_t i = 0; i < Get16(b, 4); ++i) {
        if (std::memcmp(b.data() + 12 + 16 * i, tag, 4) == 0) {
            return 12 + 16 * i;
        }
    }
    ADD_FAILURE() << "the test font has no " << tag;
    return 0;
}
std::size_t Table(const Bytes& b, const char* tag) { return Get32(b, Record(b, tag) + 8); }

// Where a glyph's outline starts (the bundled font has 32-bit loca offsets).
std::size_t Outline(const Bytes& b, int glyph) { return Table(b, "glyf") + Get32(b, Table(b, "loca") + 4 * glyph); }

// Writes a 16-bit value (format 4) or a 32-bit one (format 12) at that place of every
// character map of that format.
void DamageCharacterMaps(Bytes& b, std::uint32_t format, std::size_t at, std::uint32_t value) {
    const std::size_t cmap = Table(b, "cmap");
    for (std::size_t i = 0; i < Get16(b, cmap + 2); ++i) {
        const std::size_t map = cmap + Get32(b, cmap + 4 + 8 * i + 4);
        if (Get16(b, map) == format) {
            format == 4 ? Put16(b, map + at, value) : Put32(b, map + at, value);
        }
    }
}

// The first 64 bytes of a TrueType file that claims 65535 tables.
Bytes CraftedFont() {
    Bytes b(64, 0);
    Put32(b, 0, 0x00010000);
    Put16(b, 4, 0xFFFF);
    return b;
}

class CompanionFontFile : public testing::Test {
protected:
    std::filesystem::path Write(const std::string& name, const Bytes& bytes) {
        const auto file = tree.Root() / name;
        WriteFont(file, bytes);
        return file;
    }

    ScratchTree tree;
    Bytes good = ReadFont(BundledFont());
};

struct DamagedFontCase {
    const char* name;
    void (*damage)(Bytes&);
    const char* reason;
};

void PrintTo(const DamagedFontCase& c, std::ostream* os) { *os << c.name; }

class CompanionDamagedFont : public CompanionFontFile, public testing::WithParamInterface<DamagedFontCase> {};

TEST_P(CompanionDamagedFont, IsRefusedWithItsNameAndTheReason) {
    Bytes bytes = good;
    GetParam().damage(bytes);
    const auto file = Write("damaged.ttf", bytes);
    FontSet fonts;
    std::string error;
    EXPECT_FALSE(fonts.Add(file, error));
    EXPECT_EQ(fonts.Count(), 0u);
    EXPECT_NE(error.find(file.u8string()), std::string::npos) << error;
    EXPECT_NE(error.find(GetParam().reason), std::string::npos) << error;
}

INSTANTIATE_TEST_SUITE_P(
    Table, CompanionDamagedFont,
    testing::Values(
        DamagedFontCase{"Crafted64Bytes", [](Bytes& b) { b = CraftedFont(); },
                        "the table directory (65535 tables) runs past the end of the file of 64 bytes"},
        // Cut inside the directory, inside the tables it needs, and by one byte.
        DamagedFontCase{"CutInTheDirectory", [](Bytes& b) { b.resize(300); }, "runs past the end of the file"},
        DamagedFontCase{"CutAfterTheDirectory", [](Bytes& b) { b.resize(400); }, "runs past the end of the file"},
        DamagedFontCase{"CutInCmap", [](Bytes& b) { b.resize(Table(b, "cmap") + 100); },
                        "runs past the end of the file"},
        DamagedFontCase{"CutInGlyf", [](Bytes& b) { b.resize(Table(b, "glyf") + 1000); },
                        "runs past the end of the file"},
        DamagedFontCase{"CutInHead", [](Bytes& b) { b.resize(Table(b, "head") + 20); },
                        "runs past the end of the file"},
        DamagedFontCase{"OneByteShort", [](Bytes& b) { b.pop_back(); }, "runs past the end of the file"},
        // Inside the file, but pointing out of it or out of their own tables.
        DamagedFontCase{"TableOffsetBeyondTheFile", [](Bytes& b) { Put32(b, Record(b, "hmtx") + 8, 0xFFFFFFF0u); },
                        "table 'hmtx' (offset 4294967280"},
        DamagedFontCase{"GlyfMissing", [](Bytes& b) { std::memcpy(b.data() + Record(b, "glyf"), "glyX", 4); },
                        "no 'glyf' table"},
        DamagedFontCase{"CffOutlines", [](Bytes& b) { std::memcpy(b.data() + Record(b, "glyf"), "CFF ", 4); },
                        "only TrueType ('glyf') outlines"},
        DamagedFontCase{"HheaMissing", [](Bytes& b) { std::memcpy(b.data() + Record(b, "hhea"), "hheX", 4); },
                        "no 'hhea' table"},
        DamagedFontCase{"HeadTooShort", [](Bytes& b) { Put32(b, Record(b, "head") + 12, 40); },
                        "'head' table is too short"},
        DamagedFontCase{"UnitsPerEmOne", [](Bytes& b) { Put16(b, Table(b, "head") + 18, 1); }, "units per em (1)"},
        DamagedFontCase{"UnknownLocaFormat", [](Bytes& b) { Put16(b, Table(b, "head") + 50, 7); },
                        "'loca' format 7 is unknown"},
        DamagedFontCase{"NoLongMetrics", [](Bytes& b) { Put16(b, Table(b, "hhea") + 34, 0); },
                        "counts no horizontal metrics"},
        DamagedFontCase{"MoreGlyphsThanMetrics", [](Bytes& b) { Put16(b, Table(b, "maxp") + 4, 0xFFFF); },
                        "'hmtx' table is too short for 65535 glyphs"},
        DamagedFontCase{"LocaPastGlyf", [](Bytes& b) { Put32(b, Table(b, "loca") + 4 * 36, 0x7FFFFFF0u); },
                        "'loca' table points past the end of 'glyf' (glyph 36)"},
        DamagedFontCase{"CmapEncodingsPastItsEnd", [](Bytes& b) { Put16(b, Table(b, "cmap") + 2, 0xFFFF); },
                        "'cmap' table lists more encodings than it holds"},
        DamagedFontCase{"CmapSubtableOutside",
                        [](Bytes& b) {
                            const std::size_t cmap = Table(b, "cmap");
                            for (std::size_t i = 0; i < Get16(b, cmap + 2); ++i) {
                                Put32(b, cmap + 4 + 8 * i + 4, 0x00FFFFFFu);
                            }
                        },
                        "Unicode character map lies outside 'cmap'"},
        DamagedFontCase{"CmapGroupsPastItsEnd",
                        [](Bytes& b) { DamageCharacterMaps(b, 12, 12, 0x0FFFFFFFu); },
                        "character map (format 12) runs past the end of 'cmap'"},
        DamagedFontCase{"CmapSearchFieldsTooLarge",
                        [](Bytes& b) {
                            // Its format-4 map is only used without the format-12 one.
                            const std::size_t cmap = Table(b, "cmap");
                            for (std::size_t i = 0; i < Get16(b, cmap + 2); ++i) {
                                if (Get16(b, cmap + Get32(b, cmap + 4 + 8 * i + 4)) == 12) {
                                    Put16(b, cmap + 4 + 8 * i, 1); // a Macintosh encoding: not read
                                }
                            }
                            DamageCharacterMaps(b, 4, 12, 0xFFFE); // rangeShift
                        },
                        "search fields that do not fit"},
        DamagedFontCase{"KernPairsPastItsEnd", [](Bytes& b) { Put16(b, Table(b, "kern") + 10, 0xFFFF); },
                        "'kern' table is too short for its pairs"},
        DamagedFontCase{"GposLookupListOutside", [](Bytes& b) { Put16(b, Table(b, "GPOS") + 8, 0xFFFF); },
                        "'GPOS' table points past its end"}),
    [](const testing::TestParamInfo<DamagedFontCase>& info) { return std::string(info.param.name); });

// A font damaged in one glyph still loads: that glyph is left to the next font, and drawing
// with the damaged font alone reads nothing outside it.
struct DamagedGlyphCase {
    const char* name;
    char32_t codePoint;
    int glyph; // its glyph in the bundled font
    void (*damage)(Bytes&, std::size_t outline);
};

void PrintTo(const DamagedGlyphCase& c, std::ostream* os) { *os << c.name; }

class CompanionDamagedGlyph : public CompanionFontFile, public testing::WithParamInterface<DamagedGlyphCase> {};

TEST_P(CompanionDamagedGlyph, IsLeftToTheNextFont) {
    const DamagedGlyphCase& c = GetParam();
    FontSet reference;
    std::string error;
    ASSERT_TRUE(reference.Add(BundledFont(), error)) << error;
    ASSERT_EQ(reference.Find(c.codePoint).glyph, c.glyph) << "the bundled font changed";

    Bytes bytes = good;
    c.damage(bytes, Outline(bytes, c.glyph));
    const auto file = Write("glyph.ttf", bytes);
    FontSet fonts;
    ASSERT_TRUE(fonts.Add(file, error)) << error;
    ASSERT_TRUE(fonts.Add(BundledFont(), error)) << error;
    EXPECT_EQ(fonts.Find(c.codePoint).font, 1u);
    EXPECT_EQ(fonts.Find(U'x').font, 0u); // the rest of the font is used

    FontSet alone;
    ASSERT_TRUE(alone.Add(file, error)) << error;
    EXPECT_FALSE(alone.Drawable({0, c.glyph}));
    Image image;
    image.Resize(200, 80);
    TextPainter painter(alone);
    painter.Draw(image, {c.codePoint, U'x', c.codePoint}, 10, 60, 48.0f, 0xFFFFFFFFu);
    EXPECT_GT(CountInked(image, 0, 0, 200, 80), 0); // the x
}

INSTANTIATE_TEST_SUITE_P(
    Table, CompanionDamagedGlyph,
    testing::Values(
        // 'A' is a simple outline, 'Á' made of 'A' and the accent.
        DamagedGlyphCase{"PointsPastTheOutline", U'A', 36,
                         [](Bytes& b, std::size_t at) { Put16(b, at + 10 + 2 * (Get16(b, at) - 1), 0xFFFE); }},
        DamagedGlyphCase{"InstructionsPastTheOutline", U'A', 36,
                         [](Bytes& b, std::size_t at) { Put16(b, at + 10 + 2 * Get16(b, at), 0xFFFF); }},
        DamagedGlyphCase{"BoxOfManyEms", U'A', 36,
                         [](Bytes& b, std::size_t at) {
                             Put16(b, at + 2, 0x8000);
                             Put16(b, at + 6, 0x7FFF);
                         }},
        DamagedGlyphCase{"ComponentIsItself", U'\u00C1', 131, [](Bytes& b, std::size_t at) { Put16(b, at + 12, 131); }},
        DamagedGlyphCase{"ComponentByMatchingPoints", U'\u00C1', 131,
                         [](Bytes& b, std::size_t at) { Put16(b, at + 10, Get16(b, at + 10) & ~2u); }},
        DamagedGlyphCase{"ComponentOutOfRange", U'\u00C1', 131,
                         [](Bytes& b, std::size_t at) { Put16(b, at + 12, 0xFFFF); }},
        // The accent moved 32,768 units left: its points (left of its origin) leave the rasteriser's 16-bit range.
        DamagedGlyphCase{"ComponentMovedPastSixteenBits", U'\u00C1', 131,
                         [](Bytes& b, std::size_t at) { Put16(b, at + 20, 0x8000); }},
        // A two-by-two transform scaling by almost 2 in both directions, on the accent moved far.
        DamagedGlyphCase{"ComponentScaledPastSixteenBits", U'\u00C1', 131,
                         [](Bytes& b, std::size_t at) {
                             Put16(b, at + 16, 0x1087); // words, x/y offsets, round, two by two
                             Put16(b, at + 20, 0x4000);
                             Put16(b, at + 22, 0x0100);
                         }}),
    [](const testing::TestParamInfo<DamagedGlyphCase>& info) { return std::string(info.param.name); });

TEST_F(CompanionFontFile, TheFontsTheCompanionShipsWithPassTheChecks) {
    FontSet fonts;
    std::string error;
    EXPECT_TRUE(fonts.Add(BundledFont(), error)) << error;
    if (const auto cjk = CjkFont()) {
        EXPECT_TRUE(fonts.Add(*cjk, error)) << error;
    }
    for (char32_t c : std::u32string(U"Poll: 0123456789 (%) Total votes")) {
        EXPECT_NE(fonts.Find(c).glyph, 0) << static_cast<std::uint32_t>(c);
    }
}

} // namespace
