/*
 * Checks a TrueType font's bytes against what stb_truetype will read from them, and then checks
 * each glyph before it is drawn. CheckFontTables runs a Checker over one face. Directory first
 * confirms that every directory entry lies inside the file, and Find and Require then rely on
 * that. Checker then checks the required tables' lengths, the chosen Unicode character map, the
 * first 'kern' subtable and the pair-kerning parts of 'GPOS', and it fills FontTables only on
 * success. GlyphFits takes that FontTables and walks one glyph's outline and, for composites, its
 * components recursively, tracking the box their points would fill. A failed Checker step leaves a
 * one-line reason.
 */
#include "render/FontTables.h"

#include <algorithm>
#include <cmath>

namespace pollcompanion {

namespace {

using u64 = std::uint64_t;

// Big-endian reads that never leave the data (they read 0 there); callers check ranges first,
// this only keeps a mistake in a check from becoming an over-read of its own.
class Bytes {
public:
    // Bytes holds only a reference, so the vector must outlive it; the Checker and the temporary
    // in GlyphFits both read a vector their caller owns.
    explicit Bytes(const std::vector<unsigned char>& data) : data_(data) {}

    u64 Size() const { return data_.size(); }
    // The length is compared with the room left rather than added to the offset, so the sum cannot
    // overflow: with 100 bytes, Has(90, 20) is false because 20 > 10.
    bool Has(u64 offset, u64 length) const { return offset <= Size() && length <= Size() - offset; }
    std::uint32_t U8(u64 at) const { return Has(at, 1) ? data_[at] : 0; }
    // A read that straddles the end gives 0 as a whole, not half a value.
    std::uint32_t U16(u64 at) const { return Has(at, 2) ? (data_[at] << 8) | data_[at + 1] : 0; }
    std::int32_t S16(u64 at) const { return static_cast<std::int16_t>(U16(at)); }
    // Built from two 16-bit reads, so if only its last two bytes lie past the end, the value keeps
    // its high half and has 0 as its low half.
    std::uint32_t U32(u64 at) const { return (U16(at) << 16) | U16(at + 2); }

private:
    const std::vector<unsigned char>& data_;
};

// A table: [start, end) of the data.
struct Range {
    u64 start = 0;
    u64 end = 0;
    u64 Length() const { return end - start; }
    // Like Bytes::Has, this subtracts instead of adding, and it also fails below start; Length
    // assumes end >= start, which holds after Find because Directory checked that offset plus
    // length fits in the file.
    bool Holds(u64 at, u64 length) const { return at >= start && at <= end && length <= end - at; }
};

std::string Tag(const char* tag) { return std::string("'") + tag + "'"; }

// Each check stops at its first failure and returns false through Fail, so the caller's reason
// string holds the text of the one failure that ended the check.
class Checker {
public:
    Checker(const std::vector<unsigned char>& data, u64 fontStart, std::string& reason)
        : bytes_(data), fontStart_(fontStart), reason_(reason) {}

    bool Check(FontTables& tables);

private:
    bool Fail(const std::string& text) {
        reason_ = text;
        return false;
    }
    bool Directory();
    // The first table with that tag, as stb_truetype finds it (an offset of 0 counts as none).
    bool Find(const char* tag, Range& range) const;
    bool Require(const char* tag, u64 minimumLength, Range& range);
    bool CharacterMap(const Range& cmap);
    bool Format4(const Range& cmap, u64 map);
    bool Kerning(const Range& kern);
    bool Positioning(const Range& gpos);
    bool Spend(u64 amount);

    Bytes bytes_;
    u64 fontStart_;
    std::string& reason_;
    // Positioning spends one unit per lookup and per subtable, plus each format 2 coverage's range
    // count and each format 1 pair-set offset it walks; 1 << 22 is 4,194,304.
    u64 budget_ = 1u << 22; // GPOS records looked at: a table made to take forever is refused
};

// The face header is 12 bytes with numTables at +4, followed by 16-byte records whose offset and
// length (at +8 and +12) are checked as positions in the whole file; 10 tables need 160 bytes
// after the header.
bool Checker::Directory() {
    if (!bytes_.Has(fontStart_, 12)) {
        return Fail("the font header lies outside the file");
    }
    const u64 count = bytes_.U16(fontStart_ + 4);
    if (count == 0) {
        return Fail("the table directory is empty");
    }
    if (!bytes_.Has(fontStart_ + 12, 16 * count)) {
        return Fail("the table directory (" + std::to_string(count) + " tables) runs past the end of the file of " +
                    std::to_string(bytes_.Size()) + " bytes");
    }
    for (u64 i = 0; i < count; ++i) {
        const u64 record = fontStart_ + 12 + 16 * i;
        const u64 offset = bytes_.U32(record + 8);
        const u64 length = bytes_.U32(record + 12);
        if (!bytes_.Has(offset, length)) {
            // Non-printable tag bytes become '?' so the message stays readable.
            std::string tag;
            for (u64 k = 0; k < 4; ++k) {
                const auto c = static_cast<char>(bytes_.U8(record + k));
                tag += c >= 0x20 && c < 0x7F ? c : '?';
            }
            return Fail("table " + Tag(tag.c_str()) + " (offset " + std::to_string(offset) + ", length " +
                        std::to_string(length) + ") runs past the end of the file of " +
                        std::to_string(bytes_.Size()) + " bytes");
        }
    }
    return true;
}

// Relies on Directory having run: the records it reads lie in the file, and start plus length
// cannot pass the file's size. A table found at offset 0 returns false, although its range is
// still filled in.
bool Checker::Find(const char* tag, Range& range) const {
    const u64 count = bytes_.U16(fontStart_ + 4);
    for (u64 i = 0; i < count; ++i) {
        const u64 record = fontStart_ + 12 + 16 * i;
        bool same = true;
        for (u64 k = 0; k < 4; ++k) {
            same = same && bytes_.U8(record + k) == static_cast<unsigned char>(tag[k]);
        }
        if (same) {
            range.start = bytes_.U32(record + 8);
            range.end = range.start + bytes_.U32(record + 12);
            return range.start != 0;
        }
    }
    return false;
}

bool Checker::Require(const char* tag, u64 minimumLength, Range& range) {
    if (!Find(tag, range)) {
        return Fail("it has no " + Tag(tag) + " table");
    }
    if (range.Length() < minimumLength) {
        return Fail("its " + Tag(tag) + " table is too short (" + std::to_string(range.Length()) + " bytes)");
    }
    return true;
}

bool Checker::Check(FontTables& tables) {
    Range cmap, head, hhea, hmtx, maxp, glyf, loca, kern, gpos;
    if (!Directory()) {
        return false;
    }
    // Outlines are looked for first, so a CFF font gets its own reason rather than a missing-table
    // one.
    if (!Find("glyf", glyf)) {
        Range cff;
        return Fail(Find("CFF ", cff) ? "its outlines are CFF; only TrueType ('glyf') outlines are drawn"
                                      : "it has no 'glyf' table");
    }
    // The minimum lengths cover the fixed fields read below: unitsPerEm at 'head' +18,
    // indexToLocFormat at +50, numberOfHMetrics at 'hhea' +34 and numGlyphs at 'maxp' +4. The
    // lengths of 'hmtx' and 'loca' are checked against those counts afterwards.
    if (!Require("cmap", 4, cmap) || !Require("head", 54, head) || !Require("hhea", 36, hhea) ||
        !Require("hmtx", 0, hmtx) || !Require("maxp", 6, maxp) || !Require("loca", 0, loca)) {
        return false;
    }
    const u64 unitsPerEm = bytes_.U16(head.start + 18);
    if (unitsPerEm < 16 || unitsPerEm > 16384) {
        return Fail("its units per em (" + std::to_string(unitsPerEm) + ") lie outside 16 to 16384");
    }
    const std::int32_t locaFormat = bytes_.S16(head.start + 50);
    if (locaFormat != 0 && locaFormat != 1) {
        return Fail("its 'loca' format " + std::to_string(locaFormat) + " is unknown");
    }
    const u64 glyphs = bytes_.U16(maxp.start + 4);
    if (glyphs == 0) {
        return Fail("it has no glyphs");
    }
    const u64 longMetrics = bytes_.U16(hhea.start + 34);
    if (longMetrics == 0) {
        return Fail("its 'hhea' table counts no horizontal metrics");
    }
    // Each of the first longMetrics glyphs has a 4-byte entry and each later glyph a 2-byte one:
    // 100 glyphs with 90 long metrics need 360 + 20 = 380 bytes, and more long metrics than glyphs
    // need only 4 bytes each.
    if (hmtx.Length() < 4 * longMetrics + 2 * (glyphs > longMetrics ? glyphs - longMetrics : 0)) {
        return Fail("its 'hmtx' table is too short for " + std::to_string(glyphs) + " glyphs");
    }
    // loca has one entry more than there are glyphs, because glyph g runs from entry g to entry g
    // + 1; 100 glyphs in the short format need 101 × 2 = 202 bytes.
    const u64 entry = locaFormat == 1 ? 4 : 2;
    if (loca.Length() < entry * (glyphs + 1)) {
        return Fail("its 'loca' table is too short for " + std::to_string(glyphs) + " glyphs");
    }
    // Every entry, the last included, must land inside 'glyf'; a short entry holds half the
    // offset, so 0x1234 means 0x2468. Entries are not checked against each other here; Fits
    // refuses an end that comes before its start.
    for (u64 glyph = 0; glyph <= glyphs; ++glyph) {
        const u64 at = loca.start + entry * glyph;
        const u64 offset = locaFormat == 1 ? bytes_.U32(at) : 2 * u64{bytes_.U16(at)};
        if (offset > glyf.Length()) {
            return Fail("its 'loca' table points past the end of 'glyf' (glyph " + std::to_string(glyph) + ")");
        }
    }
    // The kerning tables are checked only when Find reports them present.
    if (!CharacterMap(cmap)) {
        return false;
    }
    if (Find("kern", kern) && !Kerning(kern)) {
        return false;
    }
    if (Find("GPOS", gpos) && !Positioning(gpos)) {
        return false;
    }
    // The results are written only after every check has passed, so a failed font leaves tables as
    // it was.
    tables.glyf = glyf.start;
    tables.glyfLength = glyf.Length();
    tables.loca = loca.start;
    tables.longLoca = locaFormat == 1;
    tables.numGlyphs = static_cast<std::uint32_t>(glyphs);
    tables.unitsPerEm = static_cast<std::uint32_t>(unitsPerEm);
    return true;
}

bool Checker::CharacterMap(const Range& cmap) {
    const u64 count = bytes_.U16(cmap.start + 2);
    // Encoding records are 8 bytes each (platform, encoding, 32-bit offset) after a 4-byte header;
    // 3 records must fit in 24 bytes from cmap +4.
    if (!cmap.Holds(cmap.start + 4, 8 * count)) {
        return Fail("its 'cmap' table lists more encodings than it holds");
    }
    // The last Unicode encoding listed is the one stb_truetype uses.
    u64 map = 0;
    for (u64 i = 0; i < count; ++i) {
        const u64 record = cmap.start + 4 + 8 * i;
        const std::uint32_t platform = bytes_.U16(record);
        const std::uint32_t encoding = bytes_.U16(record + 2);
        // Platform 0 with any encoding, or Windows (platform 3) with encoding 1 or 10.
        if (platform == 0 || (platform == 3 && (encoding == 1 || encoding == 10))) {
            map = cmap.start + bytes_.U32(record + 4);
        }
    }
    // map is 0 only when no record matched, because cmap.start is never 0 after Find.
    if (map == 0) {
        return Fail("it has no Unicode character map");
    }
    if (!cmap.Holds(map, 2)) {
        return Fail("its Unicode character map lies outside 'cmap'");
    }
    const std::uint32_t format = bytes_.U16(map);
    bool fits = false;
    // Format 0 gives its own length at +2; format 6 has a 10-byte header with entryCount at +8 and
    // 2-byte glyph ids; formats 12 and 13 have a 16-byte header with numGroups at +12 and 12-byte
    // groups. Any other format is refused rather than read.
    switch (format) {
    case 0:
        fits = cmap.Holds(map, 6) && cmap.Holds(map, bytes_.U16(map + 2));
        break;
    case 4:
        return Format4(cmap, map);
    case 6:
        fits = cmap.Holds(map, 10) && cmap.Holds(map, 10 + 2 * u64{bytes_.U16(map + 8)});
        break;
    case 12:
    case 13:
        fits = cmap.Holds(map, 16) && cmap.Holds(map, 16 + 12 * u64{bytes_.U32(map + 12)});
        break;
    default:
        return Fail("its character map format " + std::to_string(format) + " is not supported");
    }
    return fits ? true : Fail("its character map (format " + std::to_string(format) + ") runs past the end of 'cmap'");
}

bool Checker::Format4(const Range& cmap, u64 map) {
    const std::string what = "its character map (format 4) ";
    if (!cmap.Holds(map, 14)) {
        return Fail(what + "runs past the end of 'cmap'");
    }
    // segCountX2 is halved to a segment count. Four 2-byte arrays follow the header (end codes,
    // then start codes, deltas and range offsets), with a 2-byte pad after the end codes, giving
    // 16 + 8 × segments bytes; 4 segments need 48.
    const u64 segments = bytes_.U16(map + 6) >> 1;
    if (segments == 0) {
        return Fail(what + "has no segments");
    }
    if (!cmap.Holds(map, 16 + 8 * segments)) {
        return Fail(what + "runs past the end of 'cmap'");
    }
    // The binary search trusts these three fields: the furthest segment it can reach must exist.
    const u64 searchRange = bytes_.U16(map + 8) >> 1;
    const u64 entrySelector = bytes_.U16(map + 10);
    const u64 rangeShift = bytes_.U16(map + 12) >> 1;
    // The furthest index is rangeShift plus searchRange halved once per entrySelector step, with
    // at most 32 steps. With 8 segments, searchRange 16 and rangeShift 0 (halved to 8 and 0) and
    // entrySelector 3, the sum is 0 + 4 + 2 + 1 = 7, which is below 8, so it passes.
    u64 furthest = rangeShift;
    for (u64 step = 1; step <= std::min<u64>(entrySelector, 32); ++step) {
        furthest += searchRange >> step;
    }
    if (rangeShift >= segments || furthest >= segments) {
        return Fail(what + "has search fields that do not fit its " + std::to_string(segments) + " segments");
    }
    const u64 ends = map + 14;
    const u64 starts = map + 16 + 2 * segments;
    const u64 rangeOffsets = map + 16 + 6 * segments;
    // A nonzero range offset means glyph ids are read from the range-offset entry's address plus
    // rangeOffset plus 2 × (code − first). That address grows with the code, so checking the last
    // code covers the whole segment; a segment whose start lies after its end holds no codes and
    // is skipped.
    for (u64 i = 0; i < segments; ++i) {
        const u64 rangeOffset = bytes_.U16(rangeOffsets + 2 * i);
        const u64 first = bytes_.U16(starts + 2 * i);
        const u64 last = bytes_.U16(ends + 2 * i);
        if (rangeOffset != 0 && first <= last &&
            !cmap.Holds(rangeOffsets + 2 * i + rangeOffset + 2 * (last - first), 2)) {
            return Fail(what + "has glyph ids past the end of 'cmap'");
        }
    }
    return true;
}

bool Checker::Kerning(const Range& kern) {
    // Only the first subtable is read, and only when it is horizontal.
    bool fits = kern.Holds(kern.start, 4);
    if (fits && bytes_.U16(kern.start + 2) >= 1) {
        fits = kern.Holds(kern.start, 10);
        if (fits && bytes_.U16(kern.start + 8) == 1) {
            fits = kern.Holds(kern.start, 12) && kern.Holds(kern.start, 18 + 6 * u64{bytes_.U16(kern.start + 10)});
        }
    }
    return fits ? true : Fail("its 'kern' table is too short for its pairs");
}

bool Checker::Spend(u64 amount) {
    // A request larger than what is left fails without spending, so the budget never wraps below
    // zero.
    if (amount > budget_) {
        return Fail("its 'GPOS' table is too large to check");
    }
    budget_ -= amount;
    return true;
}

// Mirrors what stb_truetype reads for pair kerning (lookup type 2, formats 1 and 2), offsets
// being relative to the table they sit in and bounded by 'GPOS'.
bool Checker::Positioning(const Range& gpos) {
    const auto broken = [&] { return Fail("its 'GPOS' table points past its end"); };
    if (!gpos.Holds(gpos.start, 4)) {
        return broken();
    }
    // Only version 1.0 is checked; any other version is accepted without being read.
    if (bytes_.U16(gpos.start) != 1 || bytes_.U16(gpos.start + 2) != 0) {
        return true; // another version: not read
    }
    if (!gpos.Holds(gpos.start, 10)) {
        return broken();
    }
    // The LookupList offset at +8 is counted from the start of 'GPOS'; the list holds a count
    // followed by 2-byte offsets counted from the list.
    const u64 list = gpos.start + bytes_.U16(gpos.start + 8);
    if (!gpos.Holds(list, 2) || !gpos.Holds(list + 2, 2 * u64{bytes_.U16(list)})) {
        return broken();
    }
    const u64 lookups = bytes_.U16(list);
    for (u64 i = 0; i < lookups; ++i) {
        const u64 lookup = list + bytes_.U16(list + 2 + 2 * i);
        if (!Spend(1)) {
            return false;
        }
        if (!gpos.Holds(lookup, 6)) {
            return broken();
        }
        // Only pair adjustment lookups (type 2) are followed; their subtable offsets are counted
        // from the lookup.
        if (bytes_.U16(lookup) != 2) {
            continue;
        }
        const u64 subtables = bytes_.U16(lookup + 4);
        if (!gpos.Holds(lookup + 6, 2 * subtables)) {
            return broken();
        }
        for (u64 j = 0; j < subtables; ++j) {
            const u64 table = lookup + bytes_.U16(lookup + 6 + 2 * j);
            if (!Spend(1)) {
                return false;
            }
            if (!gpos.Holds(table, 4)) {
                return broken();
            }
            // The largest coverage index a glyph can get; none: the subtable is skipped.
            const u64 coverage = table + bytes_.U16(table + 2);
            if (!gpos.Holds(coverage, 4)) {
                return broken();
            }
            const u64 coverageFormat = bytes_.U16(coverage);
            const u64 coverageCount = bytes_.U16(coverage + 2);
            std::int64_t largestIndex = -1;
            if (coverageFormat == 1) {
                if (!gpos.Holds(coverage + 4, 2 * coverageCount)) {
                    return broken();
                }
                largestIndex = static_cast<std::int64_t>(coverageCount) - 1;
            } else if (coverageFormat == 2) {
                if (!gpos.Holds(coverage + 4, 6 * coverageCount)) {
                    return broken();
                }
                if (!Spend(coverageCount)) {
                    return false;
                }
                // In a format 2 range the entry at +4 is the coverage index of the range's first
                // glyph, so a range 10..14 starting at index 3 reaches 3 + 4 = 7. A range whose
                // last glyph comes before its first adds nothing.
                for (u64 k = 0; k < coverageCount; ++k) {
                    const u64 range = coverage + 4 + 6 * k;
                    const u64 first = bytes_.U16(range);
                    const u64 last = bytes_.U16(range + 2);
                    if (last >= first) {
                        largestIndex = std::max<std::int64_t>(
                            largestIndex, static_cast<std::int64_t>(bytes_.U16(range + 4) + last - first));
                    }
                }
            }
            if (largestIndex < 0) {
                continue;
            }
            const u64 format = bytes_.U16(table);
            if (format != 1 && format != 2) {
                continue;
            }
            if (!gpos.Holds(table, 8)) {
                return broken();
            }
            // valueFormat1 must be 4 and valueFormat2 must be 0, so each pair value is a single
            // 2-byte field; the sizes checked below depend on that.
            if (bytes_.U16(table + 4) != 4 || bytes_.U16(table + 6) != 0) {
                continue; // value formats it does not read
            }
            if (format == 1) {
                // The pair set's offset is read before its index is compared with the count.
                const u64 sets = bytes_.U16(table + 8);
                // Every index the coverage can give has its pair-set offset checked, including
                // indices at or past pairSetCount; a largest index of 7 means eight offsets from
                // +10. The count and 4-byte records of a pair set are checked only for indices
                // below pairSetCount.
                const u64 reachable = static_cast<u64>(largestIndex) + 1;
                if (!gpos.Holds(table, 10) || !gpos.Holds(table + 10, 2 * reachable)) {
                    return broken();
                }
                if (!Spend(reachable)) {
                    return false;
                }
                for (u64 index = 0; index < reachable; ++index) {
                    const u64 set = table + bytes_.U16(table + 10 + 2 * index);
                    if (!gpos.Holds(set, 2) || (index < sets && !gpos.Holds(set + 2, 4 * u64{bytes_.U16(set)}))) {
                        return broken();
                    }
                }
            } else {
                if (!gpos.Holds(table, 16)) {
                    return broken();
                }
                // Both class definitions, at +8 and +10, are checked. Format 1 holds startGlyph,
                // glyphCount and 2-byte classes; format 2 holds a range count and 6-byte ranges.
                // Any other format passes unchecked.
                for (u64 at : {table + 8, table + 10}) {
                    const u64 classes = table + bytes_.U16(at);
                    if (!gpos.Holds(classes, 2)) {
                        return broken();
                    }
                    const u64 classFormat = bytes_.U16(classes);
                    if ((classFormat == 1 &&
                         (!gpos.Holds(classes, 6) || !gpos.Holds(classes + 6, 2 * u64{bytes_.U16(classes + 4)}))) ||
                        (classFormat == 2 &&
                         (!gpos.Holds(classes, 4) || !gpos.Holds(classes + 4, 6 * u64{bytes_.U16(classes + 2)})))) {
                        return broken();
                    }
                }
                // One 2-byte value per pair of classes: 3 first classes and 5 second classes need
                // 30 bytes from +16.
                const u64 records = u64{bytes_.U16(table + 12)} * bytes_.U16(table + 14);
                if (!gpos.Holds(table + 16, 2 * records)) {
                    return broken();
                }
            }
        }
    }
    return true;
}

// The limits below bound how deep composites nest, how many components one glyph's whole tree may
// have, and how many ems its box may span.
constexpr int kMaxCompositeDepth = 8;
constexpr int kMaxComponents = 1024;
constexpr std::int64_t kMaxGlyphEms = 8;

// The extent of a glyph's points, as the rasteriser will hold them (16-bit coordinates).
struct PointBox {
    bool empty = true;
    int minX = 0, maxX = 0, minY = 0, maxY = 0;
    void Add(int x, int y) {
        if (empty) {
            minX = maxX = x;
            minY = maxY = y;
            empty = false;
            return;
        }
        minX = std::min(minX, x);
        maxX = std::max(maxX, x);
        minY = std::min(minY, y);
        maxY = std::max(maxY, y);
    }
};

// The coordinates of a simple glyph's points, accumulated as the rasteriser does (wrapping to 16
// bits), into box. pos is at the first coordinate byte.
void SimplePoints(const Bytes& bytes, u64 pos, const std::vector<unsigned char>& flags, PointBox& box) {
    std::vector<std::int16_t> xs(flags.size());
    std::int32_t value = 0;
    for (std::size_t i = 0; i < flags.size(); ++i) {
        const unsigned char flag = flags[i];
        if (flag & 2) {
            const std::int32_t delta = bytes.U8(pos++);
            value += (flag & 16) ? delta : -delta;
        } else if (!(flag & 16)) {
            value += bytes.S16(pos);
            pos += 2;
        }
        xs[i] = static_cast<std::int16_t>(static_cast<std::uint16_t>(value));
    }
    value = 0;
    for (std::size_t i = 0; i < flags.size(); ++i) {
        const unsigned char flag = flags[i];
        if (flag & 4) {
            const std::int32_t delta = bytes.U8(pos++);
            value += (flag & 32) ? delta : -delta;
        } else if (!(flag & 32)) {
            value += bytes.S16(pos);
            pos += 2;
        }
        box.Add(xs[i], static_cast<std::int16_t>(static_cast<std::uint16_t>(value)));
    }
}

// Whether a component's points, moved by its transform the way the rasteriser computes it (in
// float, then converted to 16 bits), all stay in the 16-bit range: a conversion out of range is
// undefined. The transform is linear, so the corners of the component's box decide. The moved
// corners go into box.
bool TransformFits(const float m[6], const PointBox& component, PointBox& box) {
    if (component.empty) {
        return true;
    }
    // The moved point is scaled again by each axis' length: with a scale of 1.5, x = 20000 becomes
    // 1.5 × 1.5 × 20000 = 45000, which is out of range.
    const float scaleX = std::sqrt(m[0] * m[0] + m[1] * m[1]);
    const float scaleY = std::sqrt(m[2] * m[2] + m[3] * m[3]);
    const int xs[2] = {component.minX, component.maxX};
    const int ys[2] = {component.minY, component.maxY};
    for (const int x : xs) {
        for (const int y : ys) {
            const float fx = scaleX * (m[0] * static_cast<float>(x) + m[2] * static_cast<float>(y) + m[4]);
            const float fy = scaleY * (m[1] * static_cast<float>(x) + m[3] * static_cast<float>(y) + m[5]);
            // The range test is negated so that NaN fails as well.
            if (!(fx > -32768.0f && fx < 32767.0f && fy > -32768.0f && fy < 32767.0f)) {
                return false;
            }
            box.Add(static_cast<int>(fx), static_cast<int>(fy));
        }
    }
    return true;
}

// Returns whether glyph can be drawn, adding its points, or its components' moved corners, into
// box. depth counts nesting and components is shared by the whole tree, so a composite that names
// itself stops at 8 levels or at 1024 components.
bool Fits(const Bytes& bytes, const FontTables& tables, int glyph, int depth, int& components, PointBox& box) {
    if (glyph < 0 || static_cast<std::uint32_t>(glyph) >= tables.numGlyphs) {
        return false;
    }
    const u64 index = static_cast<u64>(glyph);
    const u64 start = tables.longLoca ? bytes.U32(tables.loca + 4 * index) : 2 * u64{bytes.U16(tables.loca + 2 * index)};
    const u64 end = tables.longLoca ? bytes.U32(tables.loca + 4 * index + 4)
                                    : 2 * u64{bytes.U16(tables.loca + 2 * index + 2)};
    if (start == end) {
        return true; // no outline
    }
    // The 10-byte glyph header holds the contour count and xMin, yMin, xMax, yMax.
    if (end < start || end - start < 10 || end > tables.glyfLength) {
        return false;
    }
    const Range outline{tables.glyf + start, tables.glyf + end};
    const u64 at = outline.start;
    // The bitmap is as large as the box says: a box of many ems would ask for gigabytes.
    const std::int64_t limit = kMaxGlyphEms * tables.unitsPerEm;
    // With 1000 units per em, a box more than 8000 units wide or tall is refused; the limit is
    // only tested when max exceeds min.
    if (bytes.S16(at + 6) - bytes.S16(at + 2) > limit || bytes.S16(at + 8) - bytes.S16(at + 4) > limit) {
        return false;
    }
    const std::int32_t contours = bytes.S16(at);
    if (contours > 0) {
        const u64 count = static_cast<u64>(contours);
        // The end points and the 2-byte instruction length after them must fit in the outline.
        if (!outline.Holds(at + 10, 2 * count + 2)) {
            return false;
        }
        std::int64_t previous = -1;
        std::int64_t lastStart = 0;
        for (u64 k = 0; k < count; ++k) {
            const std::int64_t endPoint = bytes.U16(at + 10 + 2 * k);
            // End points must rise strictly; when the loop ends, lastStart is the first point of
            // the last contour.
            if (endPoint <= previous) {
                return false;
            }
            lastStart = previous + 1;
            previous = endPoint;
        }
        const u64 points = static_cast<u64>(previous) + 1;
        // Skips the instructions, whose length follows the end points.
        u64 pos = at + 10 + 2 * count + 2 + bytes.U16(at + 10 + 2 * count);
        std::vector<unsigned char> flags;
        flags.reserve(points);
        while (flags.size() < points) {
            if (!outline.Holds(pos, 1)) {
                return false;
            }
            const auto flag = static_cast<unsigned char>(bytes.U8(pos++));
            flags.push_back(flag);
            // Flag bit 8 repeats the flag as many more times as the next byte says, but never past
            // the point count.
            if (flag & 8) {
                if (!outline.Holds(pos, 1)) {
                    return false;
                }
                for (u64 repeat = bytes.U8(pos++); repeat > 0 && flags.size() < points; --repeat) {
                    flags.push_back(flag);
                }
            }
        }
        // Counts the coordinate bytes these flags call for: one for a short value, none for a
        // repeated one, and two otherwise.
        u64 coordinates = 0;
        for (unsigned char flag : flags) {
            coordinates += (flag & 2) ? 1 : (flag & 16) ? 0 : 2;
            coordinates += (flag & 4) ? 1 : (flag & 32) ? 0 : 2;
        }
        if (!outline.Holds(pos, coordinates)) {
            return false;
        }
        SimplePoints(bytes, pos, flags, box);
        // A contour that starts off the curve makes the rasteriser look at the point after it,
        // which for the very last point lies outside its array.
        return !(static_cast<u64>(lastStart) == points - 1 && !(flags.back() & 1));
    }
    if (contours < 0) {
        if (depth >= kMaxCompositeDepth) {
            return false;
        }
        u64 pos = at + 10;
        for (bool more = true; more;) {
            // components counts every component met anywhere in the tree, nested ones included.
            if (++components > kMaxComponents || !outline.Holds(pos, 4)) {
                return false;
            }
            const std::uint32_t flags = bytes.U16(pos);
            const int component = static_cast<int>(bytes.U16(pos + 2));
            // Without x/y offsets (matching points) the rasteriser stops on an assertion.
            if (!(flags & 2)) {
                return false;
            }
            // A component record has 4 bytes of flags and glyph index, arguments of 4 bytes (bit
            // 1) or 2 bytes, then a scale of 2 bytes (bit 8), 4 bytes (bit 0x40) or 8 bytes (bit
            // 0x80).
            const u64 next = pos + 4 + ((flags & 1) ? 4 : 2) + ((flags & 8) ? 2 : (flags & 0x40) ? 4 : (flags & 0x80) ? 8 : 0);
            if (next > outline.end) {
                return false;
            }
            // The component's transform, read as the rasteriser reads it.
            float m[6] = {1, 0, 0, 1, 0, 0};
            u64 at = pos + 4;
            if (flags & 1) {
                m[4] = static_cast<float>(bytes.S16(at));
                m[5] = static_cast<float>(bytes.S16(at + 2));
                at += 4;
            } else {
                m[4] = static_cast<float>(static_cast<std::int8_t>(bytes.U8(at)));
                m[5] = static_cast<float>(static_cast<std::int8_t>(bytes.U8(at + 1)));
                at += 2;
            }
            // F2Dot14 values run from about -2 to 2; 0x4000 reads as 1.0.
            const auto f2dot14 = [&](u64 where) { return static_cast<float>(bytes.S16(where)) / 16384.0f; };
            if (flags & 8) {
                m[0] = m[3] = f2dot14(at);
            } else if (flags & 0x40) {
                m[0] = f2dot14(at);
                m[3] = f2dot14(at + 2);
            } else if (flags & 0x80) {
                m[0] = f2dot14(at);
                m[1] = f2dot14(at + 2);
                m[2] = f2dot14(at + 4);
                m[3] = f2dot14(at + 6);
            }
            pos = next;
            PointBox inner;
            // Each component's box starts empty, and only its moved corners reach the caller's
            // box.
            if (!Fits(bytes, tables, component, depth + 1, components, inner) || !TransformFits(m, inner, box)) {
                return false;
            }
            // Bit 0x20 says another component follows.
            more = (flags & 0x20) != 0;
        }
    }
    return true;
}

} // namespace

bool CheckFontTables(const std::vector<unsigned char>& data, std::uint64_t fontStart, FontTables& tables,
                     std::string& reason) {
    // reason is emptied first, so it stays empty on success.
    reason.clear();
    return Checker(data, fontStart, reason).Check(tables);
}

bool GlyphFits(const std::vector<unsigned char>& data, const FontTables& tables, int glyph) {
    // Each call starts a new component count and box; the box is used only inside the checks and
    // is then dropped.
    int components = 0;
    PointBox box;
    return Fits(Bytes(data), tables, glyph, 0, components, box);
}

} // namespace pollcompanion
