#include "render/BundledFonts.h"

namespace pollcompanion {

std::vector<FontFile> BundledFonts(const std::filesystem::path& folder) {
    // The general face first: its metrics set the line, and it draws every script it has that
    // no face below is made for.
    return {
        {folder / "DejaVuSans.ttf", FontKind::General, {}},
        {folder / "NotoSansArabic-Regular.ttf", FontKind::Script, {HB_SCRIPT_ARABIC}},
        {folder / "NotoSansHebrew-Regular.ttf", FontKind::Script, {HB_SCRIPT_HEBREW}},
        {folder / "NotoSansDevanagari-Regular.ttf", FontKind::Script, {HB_SCRIPT_DEVANAGARI}},
        {folder / "NotoSansThai-Regular.ttf", FontKind::Script, {HB_SCRIPT_THAI}},
        {folder / "wqy-microhei.ttc",
         FontKind::Script,
         {HB_SCRIPT_HAN, HB_SCRIPT_HIRAGANA, HB_SCRIPT_KATAKANA, HB_SCRIPT_HANGUL, HB_SCRIPT_BOPOMOFO}},
        {folder / "NotoColorEmoji.ttf", FontKind::Emoji, {}},
    };
}

} // namespace pollcompanion
