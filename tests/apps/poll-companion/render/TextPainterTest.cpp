// The text stack with the fonts the companion ships: what FriBidi, HarfBuzz and FreeType make of
// each script (glyph ids, clusters, directions), and pixels where only pixels show it. No
// golden images: a font update may move a glyph, not the facts checked here.
#include "render/FontSet.h"
#include "render/TextPainter.h"

#include "PollTestSupport.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>

using namespace pollcompanion;

namespace {

class CompanionText : public testing::Test {
protected:
    void SetUp() override {
        for (const auto& file : AllBundledFonts()) {
            std::string error;
            ASSERT_TRUE(fonts.Add(file, error)) << error;
        }
    }

    // The bundled font of that file name.
    std::size_t FontNamed(const std::string& file) const {
        for (std::size_t i = 0; i < fonts.Count(); ++i) {
            if (fonts.Name(i).find(file) != std::string::npos) {
                return i;
            }
        }
        ADD_FAILURE() << "no bundled font " << file;
        return 0;
    }

    std::vector<std::uint32_t> Glyphs(const std::string& text) {
        std::vector<std::uint32_t> ids;
        for (const auto& glyph : painter.Shape(text, 32.0f).glyphs) {
            ids.push_back(glyph.glyph);
        }
        return ids;
    }

    FontSet fonts;
    TextPainter painter{fonts};
};

TEST_F(CompanionText, ArabicLettersJoinAndReadRightToLeft) {
    const std::string word = "\xd8\xb3\xd9\x84\xd8\xa7\xd9\x85"; // سلام
    const ShapedText& shaped = painter.Shape(word, 32.0f);
    EXPECT_TRUE(shaped.rightToLeft);
    ASSERT_FALSE(shaped.glyphs.empty());
    std::vector<std::uint32_t> isolated;
    for (const char* letter : {"\xd8\xb3", "\xd9\x84", "\xd8\xa7", "\xd9\x85"}) {
        const auto one = Glyphs(letter);
        isolated.insert(isolated.end(), one.begin(), one.end());
    }
    std::vector<std::uint32_t> joined = Glyphs(word);
    std::reverse(joined.begin(), joined.end()); // visual order: the first letter is drawn rightmost
    EXPECT_NE(joined, isolated) << "the word is drawn as its isolated letters";
    for (const auto& glyph : shaped.glyphs) {
        EXPECT_EQ(glyph.font, FontNamed("NotoSansArabic"));
        EXPECT_TRUE(glyph.rightToLeft);
        EXPECT_NE(glyph.glyph, 0u);
    }
    // The first letter's cluster (byte 0) is the rightmost glyph.
    EXPECT_EQ(shaped.glyphs.back().cluster, 0u);
}

TEST_F(CompanionText, DevanagariFormsItsConjunct) {
    const std::string ksha = "\xe0\xa4\x95\xe0\xa5\x8d\xe0\xa4\xb7"; // क्ष: ka, virama, ssa
    const ShapedText& shaped = painter.Shape(ksha, 32.0f);
    ASSERT_FALSE(shaped.glyphs.empty());
    EXPECT_LT(shaped.glyphs.size(), 3u) << "ka, virama and ssa drawn apart";
    for (const auto& glyph : shaped.glyphs) {
        EXPECT_EQ(glyph.font, FontNamed("NotoSansDevanagari"));
        EXPECT_NE(glyph.glyph, 0u);
    }
    EXPECT_EQ(shaped.clusterStarts.size(), 1u);
}

TEST_F(CompanionText, ThaiMarksStackOnTheirLetter) {
    const std::string thi = "\xe0\xb8\x97\xe0\xb8\xb5\xe0\xb9\x88"; // ที่: tho thahan, sara ii, mai ek
    const ShapedText& shaped = painter.Shape(thi, 32.0f);
    ASSERT_EQ(shaped.glyphs.size(), 3u);
    const ShapedGlyph& base = shaped.glyphs[0];
    EXPECT_GT(base.advance, 0.0f);
    for (std::size_t i = 1; i < 3; ++i) {
        EXPECT_EQ(shaped.glyphs[i].font, FontNamed("NotoSansThai"));
        EXPECT_NEAR(shaped.glyphs[i].advance, 0.0f, 0.01f) << "a mark that moves the pen";
        EXPECT_GE(shaped.glyphs[i].x, base.x - 32.0f * 0.5f);
        EXPECT_LE(shaped.glyphs[i].x, base.x + base.advance);
    }
    EXPECT_NEAR(shaped.width, base.advance, 0.01f);
}

TEST_F(CompanionText, HebrewWithANumberKeepsTheNumberLeftToRight) {
    const std::string text = "\xd7\xa9\xd7\x90\xd7\x9c\xd7\x94 12"; // שאלה 12
    const ShapedText& shaped = painter.Shape(text, 32.0f);
    EXPECT_TRUE(shaped.rightToLeft);
    const auto at = [&](std::uint32_t cluster) {
        for (const auto& glyph : shaped.glyphs) {
            if (glyph.cluster == cluster) {
                return glyph.x;
            }
        }
        ADD_FAILURE() << "no glyph for byte " << cluster;
        return 0.0f;
    };
    const std::uint32_t firstLetter = 0;
    const auto one = static_cast<std::uint32_t>(text.find('1'));
    const auto two = static_cast<std::uint32_t>(text.find('2'));
    const std::uint32_t lastLetter = 6;
    EXPECT_LT(at(one), at(two)) << "the digits read left to right";
    EXPECT_LT(at(two), at(lastLetter)) << "the number stands left of the word";
    EXPECT_LT(at(lastLetter), at(firstLetter)) << "the letters read right to left";
}

TEST_F(CompanionText, CjkAndKoreanComeFromTheCjkFont) {
    for (const std::string text : {"\xe4\xb8\xad\xe6\x96\x87", "\xe3\x81\xb2\xe3\x82\x89\xe3\x81\x8c\xe3\x81\xaa",
                                   "\xed\x95\x9c\xea\xb5\xad\xec\x96\xb4"}) { // 中文, ひらがな, 한국어
        const ShapedText& shaped = painter.Shape(text, 32.0f);
        ASSERT_FALSE(shaped.glyphs.empty()) << text;
        for (const auto& glyph : shaped.glyphs) {
            EXPECT_EQ(glyph.font, FontNamed("wqy-microhei")) << text;
            EXPECT_NE(glyph.glyph, 0u) << text;
        }
    }
}

TEST_F(CompanionText, CombiningAccentsSitOnTheirLetter) {
    // A letter no font has precomposed with this accent: the mark is its own glyph, placed over
    // the letter, without an advance of its own, and one cluster with it.
    const std::string text = "q\xcc\x81"; // q + combining acute
    const ShapedText& shaped = painter.Shape(text, 32.0f);
    ASSERT_EQ(shaped.glyphs.size(), 2u);
    EXPECT_EQ(shaped.clusterStarts.size(), 1u);
    EXPECT_NEAR(shaped.glyphs[1].advance, 0.0f, 0.01f);
    EXPECT_LE(shaped.glyphs[1].x, shaped.glyphs[0].x + shaped.glyphs[0].advance);
    // A decomposed é is drawn as the font's precomposed one.
    EXPECT_EQ(Glyphs("e\xcc\x81"), Glyphs("\xc3\xa9"));
}

TEST_F(CompanionText, EmojiAreOneColourGlyphEach) {
    struct EmojiCase {
        const char* name;
        std::string text;
        bool bright; // drawn in strong hues (the others: dark brown, or black on white)
    };
    const EmojiCase cases[] = {
        {"pizza", "\xf0\x9f\x8d\x95", true},
        {"family (ZWJ)", "\xf0\x9f\x91\xa8\xe2\x80\x8d\xf0\x9f\x91\xa9\xe2\x80\x8d\xf0\x9f\x91\xa7", false},
        {"flag of France", "\xf0\x9f\x87\xab\xf0\x9f\x87\xb7", true},
        {"heart with emoji style", "\xe2\x9d\xa4\xef\xb8\x8f", true},
        {"thumbs up, dark skin", "\xf0\x9f\x91\x8d\xf0\x9f\x8f\xbf", false},
    };
    for (const auto& c : cases) {
        const ShapedText& shaped = painter.Shape(c.text, 32.0f);
        ASSERT_EQ(shaped.glyphs.size(), 1u) << c.name;
        EXPECT_EQ(shaped.glyphs[0].font, FontNamed("NotoColorEmoji")) << c.name;
        EXPECT_NE(shaped.glyphs[0].glyph, 0u) << c.name;
        EXPECT_EQ(shaped.clusterStarts.size(), 1u) << c.name;

        // Drawn in white, it keeps its own colours (bright ones carry hue); and it is scaled to
        // the text, not drawn at the font's 109 px.
        Image image;
        image.Resize(96, 64);
        painter.Draw(image, c.text, 8, 48, 32.0f, 0xFFFFFFFFu);
        int coloured = 0;
        int unlikeText = 0;
        int left = 96, right = -1;
        for (int y = 0; y < 64; ++y) {
            for (int x = 0; x < 96; ++x) {
                const std::uint32_t p = image.Pixel(x, y);
                const int r = (p >> 16) & 0xFF, g = (p >> 8) & 0xFF, b = p & 0xFF;
                if ((p >> 24) > 200 && std::max({r, g, b}) - std::min({r, g, b}) > 60) {
                    ++coloured;
                }
                if ((p >> 24) > 200 && std::min({r, g, b}) < 160) {
                    ++unlikeText;
                }
                if ((p >> 24) != 0) {
                    left = std::min(left, x);
                    right = std::max(right, x);
                }
            }
        }
        EXPECT_GT(unlikeText, 40) << c.name << ": drawn in the text's colour";
        if (c.bright) {
            EXPECT_GT(coloured, 40) << c.name << ": drawn without hue";
        }

        EXPECT_LE(right - left + 1, 48) << c.name << ": not scaled to the text";
        EXPECT_GE(right - left + 1, 20) << c.name;
    }
}

TEST_F(CompanionText, EmojiAreScaledSmoothly) {
    // Area filtering leaves in-between alpha at the edge of a shrunk bitmap; nearest-neighbour
    // scaling would leave only the strike's own (almost all 0 or 255).
    Image image;
    image.Resize(64, 48);
    painter.Draw(image, "\xf0\x9f\x94\xb4", 4, 36, 24.0f, 0xFFFFFFFFu); // 🔴, a disc
    int partial = 0;
    for (int y = 0; y < 48; ++y) {
        for (int x = 0; x < 64; ++x) {
            const std::uint32_t a = image.Pixel(x, y) >> 24;
            partial += a > 20 && a < 235;
        }
    }
    EXPECT_GT(partial, 12);
}

TEST_F(CompanionText, AnEllipsisCutsOnlyBetweenWholeCharacters) {
    const std::string label = "Family \xf0\x9f\x91\xa8\xe2\x80\x8d\xf0\x9f\x91\xa9\xe2\x80\x8d\xf0\x9f\x91\xa7"
                              "\xf0\x9f\x87\xab\xf0\x9f\x87\xb7 n\xcc\x83o\xcc\x88 \xe0\xa4\x95\xe0\xa5\x8d\xe0\xa4\xb7"
                              "\xe0\xa4\xbf \xd8\xb3\xd9\x84\xd8\xa7\xd9\x85";
    const ShapedText whole = painter.Shape(label, 24.0f);
    const std::string ellipsis = "\xe2\x80\xa6";
    for (int width = 0; width <= static_cast<int>(whole.width) + 2; width += 3) {
        const std::string fitted = painter.Fit(label, 24.0f, width);
        if (fitted.empty()) {
            continue;
        }
        EXPECT_LE(painter.Measure(fitted, 24.0f), width);
        if (fitted == whole.text) {
            continue;
        }
        ASSERT_GE(fitted.size(), ellipsis.size());
        ASSERT_EQ(fitted.substr(fitted.size() - ellipsis.size()), ellipsis) << width;
        std::string kept = fitted.substr(0, fitted.size() - ellipsis.size());
        // No blank before the ellipsis: "Mario…", not "Mario …".
        EXPECT_TRUE(kept.empty() || kept.back() != ' ') << "a blank before the ellipsis at width " << width << ": " << fitted;
        // What is kept ends where a character of the label ends (blanks before the cut go).
        const std::size_t end = kept.size();
        const bool atBoundary = std::any_of(whole.clusterStarts.begin(), whole.clusterStarts.end(), [&](std::size_t start) {
            return start >= end && whole.text.substr(end, start - end).find_first_not_of(' ') == std::string::npos;
        });
        EXPECT_TRUE(atBoundary) << "cut inside a character at width " << width << ": " << fitted;
        EXPECT_EQ(whole.text.compare(0, end, kept), 0);
        for (const auto& glyph : painter.Shape(fitted, 24.0f).glyphs) {
            EXPECT_NE(glyph.glyph, 0u) << fitted;
        }
    }
}

TEST_F(CompanionText, ACharacterNoFontHasIsABoxAndReportedOnce) {
    const std::string text = "A\xf4\x8f\xbf\xbd" "B"; // U+10FFFD, private use
    const ShapedText& shaped = painter.Shape(text, 32.0f);
    ASSERT_EQ(shaped.glyphs.size(), 3u);
    EXPECT_EQ(shaped.glyphs[1].glyph, 0u);
    EXPECT_EQ(painter.TakeMissing(), std::vector<char32_t>{0x10FFFD});
    painter.Shape(text + " again", 32.0f);
    EXPECT_TRUE(painter.TakeMissing().empty());

    Image image;
    image.Resize(120, 48);
    painter.Draw(image, text, 4, 40, 32.0f, 0xFFFFFFFFu);
    const int boxLeft = 4 + static_cast<int>(shaped.glyphs[1].x);
    EXPECT_GT(CountInked(image, boxLeft, 8, static_cast<int>(shaped.glyphs[1].advance), 34), 20);
}

TEST_F(CompanionText, LatinStaysInTheGeneralFont) {
    const ShapedText& shaped = painter.Shape("Pizza 42% (ok)", 32.0f);
    for (const auto& glyph : shaped.glyphs) {
        EXPECT_EQ(glyph.font, FontNamed("DejaVuSans"));
        EXPECT_NE(glyph.glyph, 0u);
    }
    EXPECT_FALSE(shaped.rightToLeft);
    // The space after an emoji is a text space, not the emoji font's (as wide as an emoji).
    const ShapedText& label = painter.Shape("\xf0\x9f\x8d\x95 Pizza", 32.0f);
    ASSERT_EQ(label.glyphs.size(), 7u);
    EXPECT_EQ(label.glyphs[0].font, FontNamed("NotoColorEmoji"));
    EXPECT_EQ(label.glyphs[1].font, FontNamed("DejaVuSans"));
}

TEST_F(CompanionText, ControlCharactersAndBadBytesDrawNothingHarmful) {
    const std::string text = std::string("a\x01\x1b[31m\t\xff\xfe", 9) + "\xe2\x80\xae" "bc"; // with a right-to-left override
    Image image;
    image.Resize(200, 40);
    painter.Draw(image, text, 0, 30, 20.0f, 0xFFFFFFFFu);
    const ShapedText& shaped = painter.Shape(text, 20.0f);
    EXPECT_EQ(shaped.text.find('\x01'), std::string::npos);
    EXPECT_EQ(shaped.text.find('\x1b'), std::string::npos);
    EXPECT_NE(shaped.text.find("\xef\xbf\xbd"), std::string::npos) << "a bad byte is a replacement character";
}

// Font files: FreeType decides what is a font, and says why it is not.
TEST(CompanionFontFile, WhatIsNoFontIsRefusedWithFreeTypesReason) {
    ScratchTree tree;
    const std::string good = ReadTextFile(BundledFont());
    struct FileCase {
        const char* name;
        std::string bytes;
        const char* reason;
    };
    std::string crafted(64, '\0'); // a TrueType header that claims 65535 tables
    crafted[1] = 1;
    crafted[4] = crafted[5] = '\xff';
    const FileCase cases[] = {
        {"text.ttf", std::string(4096, 'x'), "unknown file format"},
        {"empty.ttf", "", "the file is empty"},
        {"tables.ttf", crafted, ""},
        {"half.ttf", good.substr(0, good.size() / 2), ""},
        {"head.ttf", good.substr(0, 2000), ""},
    };
    for (const auto& c : cases) {
        const auto file = tree.Root() / c.name;
        WriteTextFile(file, c.bytes);
        FontSet fonts;
        std::string error;
        const bool added = fonts.Add(file, error);
        if (!added) {
            EXPECT_NE(error.find(c.name), std::string::npos) << error;
            EXPECT_NE(error.find(c.reason), std::string::npos) << error;

        }
        // Whatever was taken draws without reading outside the file (AddressSanitizer watches).
        TextPainter painter(fonts);
        Image image;
        image.Resize(160, 40);
        painter.Draw(image, "Poll \xc3\x81 42% \xe4\xb8\xad", 2, 30, 24.0f, 0xFFFFFFFFu);
    }
    FontSet fonts;
    std::string error;
    EXPECT_FALSE(fonts.Add(tree.Root() / "missing.ttf", error));
    EXPECT_NE(error.find("missing.ttf"), std::string::npos) << error;
}

TEST(CompanionFontFile, ACffFontDrawsItsText) {
    const auto cff = CffFont();
    if (!cff) {
        GTEST_SKIP() << "no CFF font on this machine (Debian's fonts-lobstertwo)";
    }
    FontSet fonts;
    std::string error;
    ASSERT_TRUE(fonts.Add(*cff, error)) << error;
    TextPainter painter(fonts);
    const ShapedText& shaped = painter.Shape("Poll", 32.0f);
    ASSERT_EQ(shaped.glyphs.size(), 4u);
    for (const auto& glyph : shaped.glyphs) {
        EXPECT_NE(glyph.glyph, 0u);
    }
    Image image;
    image.Resize(120, 48);
    painter.Draw(image, "Poll", 4, 38, 32.0f, 0xFFFFFFFFu);
    EXPECT_GT(CountInked(image, 0, 0, 120, 48), 150);
}

} // namespace

namespace {

// A paragraph is ordered whole, then broken into lines: an Arabic question's second line reads from
// the right even when it starts with Latin words.
TEST_F(CompanionText, EveryWrappedLineTakesTheParagraphsDirection) {
    const std::string first = "\xd9\x85\xd8\xa7\xd8\xb0\xd8\xa7 \xd9\x86\xd8\xaa\xd8\xb9\xd9\x84\xd9\x85 \xd8\xa7\xd9\x84\xd8\xb9\xd8\xa7\xd9\x85\xd8\x9f"; // ماذا نتعلم العام؟
    const std::string second = "Rust \xd8\xa3\xd9\x85 Go \xd8\xa3\xd9\x85 Zig"; // Rust أم Go أم Zig
    const std::string title = first + " " + second;
    const int width = painter.Measure(first, 24.0f) + 2; // the first line holds the Arabic words only
    const std::vector<std::string> lines = painter.Wrap(title, 24.0f, width, 3);
    ASSERT_GE(lines.size(), 2u);
    const ShapedText& line = painter.Shape(lines[1], 24.0f);
    ASSERT_EQ(line.text.rfind("Rust", 0), 0u) << "the second line starts with Rust: " << line.text;
    EXPECT_TRUE(line.rightToLeft);
    const auto xOf = [&](const std::string& word) {
        const auto at = static_cast<std::uint32_t>(line.text.find(word));
        for (const auto& glyph : line.glyphs) {
            if (glyph.cluster == at) {
                return glyph.x;
            }
        }
        return -1.0f;
    };
    EXPECT_GT(xOf("Rust"), xOf("Go")) << "read from the right, Rust comes first: at the right";
    EXPECT_GT(xOf("Go"), xOf("Zig"));
    // Its picture: the same line drawn alone, left to right, puts Rust at the left instead.
    const ShapedText& alone = painter.Shape(second, 24.0f);
    EXPECT_FALSE(alone.rightToLeft);
    // A left-to-right paragraph keeps its lines left to right, marks or not.
    const std::vector<std::string> latin = painter.Wrap("Rust or Go or " + first, 24.0f, painter.Measure("Rust or Go or", 24.0f) + 2, 3);
    ASSERT_GE(latin.size(), 2u);
    EXPECT_FALSE(painter.Shape(latin[1], 24.0f).rightToLeft);
    EXPECT_EQ(painter.Measure(latin[1], 24.0f), painter.Measure(first, 24.0f)) << "the mark draws nothing";
}

} // namespace
