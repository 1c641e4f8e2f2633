// The conversion rules of the head data, by the design's worked examples.
#include "printing/engine/head_data.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cstdint>
#include <random>
#include <span>

using namespace printjob;

namespace {

struct Job {
    Job(int model, int xres, int yres, int passes, int levelsIndex, int bits, bool dual = false,
        int width = 64, bool secondFamily = false)
        : lists(model) {
        lists.Build({model, dual, secondFamily, 1}, {});
        JobSettings s;
        s.model = model;
        s.printWidth = 100;
        s.dualCmyk = dual;
        JobRequest r;
        r.width = width, r.height = 100, r.xResolution = xres, r.yResolution = yres, r.passes = passes;
        r.levelsIndex = levelsIndex, r.bitsPerPixel = bits;
        int sub = 0;
        ok = SetUpJob(r, s, lists, g, sub);
    }
    printmode::PrintModeLists lists;
    JobGeometry g;
    bool ok = false;
};

// A line of 4-bit pixels (two per byte, first in the high nibble), long enough for the job.
std::vector<uint8_t> Line4(const std::vector<int>& pixels, size_t bytes) {
    std::vector<uint8_t> line(bytes, 0);
    for (size_t x = 0; x < pixels.size(); ++x)
        line[x / 2] |= static_cast<uint8_t>(pixels[x] << (x % 2 ? 0 : 4));
    return line;
}
std::vector<uint8_t> Line2(const std::vector<int>& pixels, size_t bytes) {
    std::vector<uint8_t> line(bytes, 0);
    for (size_t x = 0; x < pixels.size(); ++x)
        line[x / 4] |= static_cast<uint8_t>(pixels[x] << (6 - 2 * (x % 4)));
    return line;
}
int Pixel(const std::vector<uint8_t>& row, size_t x) {
    return (row[x / 4] >> (6 - 2 * (x % 4))) & 3;
}

std::vector<uint8_t> Convert(const Conversion& conv, const std::vector<uint8_t>& line, int p, int table = 0,
                             const std::vector<uint8_t>& mask = {}) {
    std::vector<uint8_t> out(conv.RowBytes(), 0);
    EXPECT_TRUE(conv.ConvertRow(line, mask, p, table, out));
    return out;
}

// The same into a row that begins `offset` bytes past a 64-byte boundary: a row on a boundary is written
// by other stores than one beside it.
std::vector<uint8_t> ConvertAt(const Conversion& conv, const std::vector<uint8_t>& line, int p, size_t offset,
                               int table = 0, const std::vector<uint8_t>& mask = {}) {
    std::vector<uint8_t> room(conv.RowBytes() + 128, 0xA5);
    const auto start = reinterpret_cast<uintptr_t>(room.data());
    const size_t at = (64 - start % 64) % 64 + offset;
    const std::span<uint8_t> row = std::span(room).subspan(at, conv.RowBytes());
    EXPECT_TRUE(conv.ConvertRow(line, mask, p, table, row));
    // Nothing beside the row is written.
    EXPECT_EQ(std::count(room.begin(), room.end(), 0xA5) - std::count(row.begin(), row.end(), 0xA5),
              static_cast<long>(room.size() - row.size()));
    return {row.begin(), row.end()};
}

TEST(HeadData, LevelSplitOfModeCOverTwoPasses) {
    Job job(0, 600, 600, 2, 7, 4);
    ASSERT_TRUE(job.ok);
    const Conversion conv(job.g);
    const size_t bytes = static_cast<size_t>(job.g.bytesPerLine);
    for (const auto& [level, drop] : {std::pair{7, 3}, std::pair{4, 2}}) {
        const auto line = Line4(std::vector<int>(4, level), bytes);
        for (int p = 0; p < 2; ++p)
            for (size_t x = 0; x < 4; ++x)
                EXPECT_EQ(Pixel(Convert(conv, line, p), x), drop) << level << " " << p;
    }
    // A level-1 pixel: columns 0 and 2 print drop 1 in phase 0 only, columns 1 and 3 in phase 1 only.
    for (size_t col = 0; col < 4; ++col) {
        std::vector<int> px(4, 0);
        px[col] = 1;
        const auto line = Line4(px, bytes);
        const int first = col % 2 == 0 ? 1 : 0;
        EXPECT_EQ(Pixel(Convert(conv, line, 0), col), first) << col;
        EXPECT_EQ(Pixel(Convert(conv, line, 1), col), 1 - first) << col;
    }
}

TEST(HeadData, LongLinesConvertPixelByPixelAsTheirRulesSay) {
    // Lines of 1000 pixels with every grey level, those beyond the top level too: the level split of 'C'
    // (its two rows from the design) with a byte of four pixels blank when one of them lies beyond level
    // 7, and the half columns of 'A2'.
    const std::vector<std::vector<int>> c = {{0, 1, 0, 2, 2, 3, 2, 3}, {0, 0, 2, 1, 2, 1, 3, 3}};
    std::mt19937 random(11);
    Job split(0, 600, 600, 2, 7, 4, false, 1000);
    ASSERT_TRUE(split.ok);
    const Conversion conv(split.g);
    ASSERT_GE(conv.RowBytes(), 250u);
    std::vector<int> px(1000);
    for (int& v : px) v = static_cast<int>(random() % 9 ? random() % 8 : 8 + random() % 8);
    const auto line = Line4(px, static_cast<size_t>(split.g.bytesPerLine));
    for (int p = 0; p < 2; ++p) {
        for (const size_t offset : {size_t{0}, size_t{1}, size_t{32}}) {
            const auto row = ConvertAt(conv, line, p, offset);
            for (size_t x = 0; x < px.size(); ++x) {
                const size_t first = x / 4 * 4;
                const bool blank =
                    std::any_of(px.begin() + first, px.begin() + first + 4, [](int v) { return v > 7; });
                const int drop = blank ? 0 : c[(static_cast<size_t>(p) + x) % 2][static_cast<size_t>(px[x])];
                ASSERT_EQ(Pixel(row, x), drop) << "pass " << p << " pixel " << x << " offset " << offset;
            }
        }
    }
    Job half(0, 600, 600, 2, 3, 2, false, 1000);
    ASSERT_TRUE(half.ok);
    ASSERT_EQ(half.g.code, printmode::Code("A2"));
    const Conversion columns(half.g);
    for (int& v : px) v = static_cast<int>(random() % 4);
    const auto line2 = Line2(px, static_cast<size_t>(half.g.bytesPerLine));
    for (int p = 0; p < 2; ++p) {
        const auto row = Convert(columns, line2, p);
        ASSERT_GE(row.size() * 4, px.size() / 2);
        for (size_t k = 0; k < px.size() / 2; ++k)
            ASSERT_EQ(Pixel(row, k), px[2 * k + static_cast<size_t>(p)]) << k;
    }
}

TEST(HeadData, PairRulesConvertPixelByPixelAsTheirRuleSays) {
    // The letter's two-row set r0, r1, from the design. Pair table k prints, in head pixel i of a row,
    // source pixel 2i + k / 2 (tables 2 and 3: the odd columns) by row r[(i + k) mod 2]; nothing where a
    // pixel of the source word (four pixels from a multiple of 4) lies above the top level. Pass phase ph
    // takes table ph ('C2'), ph / 2 ('C4'), the head row's table index + 2 ph ('2QC2') or + 2 (ph / 2)
    // ('2QC4'); the masked ones keep a head pixel in phase ph mod 2 where the lowest bit of its 2-bit mask
    // field is ph mod 2. Rows of 2 to 300 bytes (below one vector step, whole steps and odd ends), rows
    // on and beside a 32-byte boundary, every mask byte value, the vector unit and word by word.
    using TwoRows = std::array<std::vector<int>, 2>;
    const TwoRows c = {{{0, 1, 0, 2, 2, 3, 2, 3}, {0, 0, 2, 1, 2, 1, 3, 3}}};
    const TwoRows v = {{{0, 1, 0, 1, 2, 3}, {0, 0, 2, 2, 2, 3}}};
    struct Case {
        const char* code;
        int model, passes, levelsIndex;
        bool dual, secondFamily;
        const TwoRows& rows;
    };
    const Case cases[] = {{"C2", 0, 4, 7, false, false, c},  {"C4", 0, 8, 7, false, false, c},
                          {"2QC2", 0, 2, 7, true, false, c}, {"2QC4", 0, 4, 7, true, false, c},
                          {"V2", 0, 4, 5, false, true, v},   {"2QV4", 0, 4, 5, true, true, v}};
    std::mt19937 random(5);
    for (const Case& k : cases) {
        for (const int width : {16, 264, 1000, 2400}) {
            Job job(k.model, 600, 600, k.passes, k.levelsIndex, 4, k.dual, width, k.secondFamily);
            ASSERT_TRUE(job.ok) << k.code;
            ASSERT_EQ(job.g.code, printmode::Code(k.code));
            const bool masked = job.g.rule.maskPhases > 0, dual = k.dual;
            const size_t lineBytes = static_cast<size_t>(job.g.bytesPerLine);
            std::vector<int> px(2 * lineBytes);
            for (int& x : px)
                x = static_cast<int>(random() % 8 ? random() % (k.levelsIndex + 1)
                                                  : k.levelsIndex + 1 + random() % 3);
            const auto line = Line4(px, lineBytes);
            std::vector<uint8_t> mask(static_cast<size_t>(job.g.maskLineBytes));
            for (size_t j = 0; j < mask.size(); ++j) mask[j] = static_cast<uint8_t>(j * 37 + 11);
            const auto blank = [&](size_t x) {
                return std::any_of(px.begin() + static_cast<long>(x / 4 * 4),
                                   px.begin() + static_cast<long>(x / 4 * 4 + 4),
                                   [&](int level) { return level > k.levelsIndex; });
            };
            for (const bool vectorUnit : {true, false}) {
                const Conversion conv(job.g, vectorUnit);
                for (int table = 0; table < (dual ? 2 : 1); ++table)
                    for (int ph = 0; ph < job.g.passes / job.g.interlace; ++ph) {
                        const int t = (dual ? table : 0) + (masked ? ph / 2 : ph) * (dual ? 2 : 1);
                        for (const size_t offset : {size_t{0}, size_t{1}, size_t{32}}) {
                            const auto row = ConvertAt(conv, line, ph * job.g.interlace, offset, table, mask);
                            for (size_t i = 0; i < 4 * row.size(); ++i) {
                                const size_t x = 2 * i + static_cast<size_t>(t / 2);
                                const auto& r = k.rows[(i + static_cast<size_t>(t)) % 2];
                                const auto level = static_cast<size_t>(px[x]);
                                int drop = blank(x) || level >= r.size() ? 0 : r[level];
                                if (masked && ((mask[i / 4] >> (6 - 2 * (i % 4))) & 1) != ph % 2) drop = 0;
                                ASSERT_EQ(Pixel(row, i), drop)
                                    << k.code << " width " << width << " phase " << ph << " table " << table
                                    << " pixel " << i << " offset " << offset << " vector " << vectorUnit;
                            }
                        }
                    }
            }
        }
    }
}

TEST(HeadData, HalfColumnsPrintEvenColumnsThenOddOnes) {
    Job job(0, 600, 600, 2, 3, 2);
    ASSERT_TRUE(job.ok);
    ASSERT_EQ(job.g.code, printmode::Code("A2"));
    EXPECT_EQ(job.g.sectionWidth, 32);
    EXPECT_EQ(job.g.sectionXResolution, 300);
    const Conversion conv(job.g);
    std::vector<int> px(64);
    for (size_t x = 0; x < px.size(); ++x) px[x] = static_cast<int>((x * 7 + x / 5) % 4);
    const auto line = Line2(px, static_cast<size_t>(job.g.bytesPerLine));
    const auto even = Convert(conv, line, 0), odd = Convert(conv, line, 1);
    ASSERT_EQ(even.size(), 8u);
    for (size_t k = 0; k < 32; ++k) {
        EXPECT_EQ(Pixel(even, k), px[2 * k]) << k;
        EXPECT_EQ(Pixel(odd, k), px[2 * k + 1]) << k;
    }
}

TEST(HeadData, PassMasksPrintEveryPixelInExactlyOnePass) {
    struct Case {
        int passes, phases;
    };
    for (const Case c : {Case{2, 2}, Case{3, 3}, Case{4, 4}}) {
        Job job(0, 300, 600, c.passes, 3, 2);  // '@2', '@3', '@4'
        ASSERT_TRUE(job.ok) << c.passes;
        const Conversion conv(job.g);
        ASSERT_EQ(conv.MaskPhases(), c.phases);
        std::mt19937 random(c.passes);
        std::vector<int> px(64);
        for (int& v : px) v = 1 + static_cast<int>(random() % 3);
        const auto line = Line2(px, static_cast<size_t>(job.g.bytesPerLine));
        std::vector<uint8_t> mask(static_cast<size_t>(job.g.maskLineBytes));
        for (uint8_t& m : mask) {
            m = 0;
            for (int f = 0; f < 4; ++f)
                m = static_cast<uint8_t>(m << 2 | random() % c.phases);  // fields below phases
        }
        std::vector<int> count(px.size(), 0);
        for (int p = 0; p < c.passes; ++p) {
            const auto row = Convert(conv, line, p, 0, mask);
            for (size_t x = 0; x < px.size(); ++x)
                if (Pixel(row, x)) {
                    EXPECT_EQ(Pixel(row, x), px[x]);
                    ++count[x];
                }
        }
        EXPECT_EQ(count, std::vector<int>(px.size(), 1)) << c.passes << " passes";
    }
}

TEST(HeadData, DualInkSetHeadsShareTheLevelRows) {
    Job job(0, 600, 600, 1, 7, 4, true);  // '2QC'
    ASSERT_TRUE(job.ok);
    const Conversion conv(job.g);
    const auto line = Line4({1, 1, 1, 1}, static_cast<size_t>(job.g.bytesPerLine));
    const auto first = Convert(conv, line, 0, 0), second = Convert(conv, line, 0, 1);
    for (size_t x = 0; x < 4; ++x) EXPECT_EQ(Pixel(first, x) + Pixel(second, x), 1) << x;
    EXPECT_EQ(Pixel(first, 0), 1);
}

TEST(HeadData, ARowThatDoesNotFitIsRefusedUnwritten) {
    Job job(0, 600, 600, 2, 7, 4);
    ASSERT_TRUE(job.ok);
    const Conversion conv(job.g);
    const auto line = Line4(std::vector<int>(64, 7), static_cast<size_t>(job.g.bytesPerLine));
    std::vector<uint8_t> out(conv.RowBytes() - 1, 0);
    EXPECT_FALSE(conv.ConvertRow(line, {}, 0, 0, out));
    EXPECT_EQ(out, std::vector<uint8_t>(out.size(), 0));
    std::vector<uint8_t> shortLine(conv.SourceBytes() - 1, 0x77), room(conv.RowBytes());
    EXPECT_FALSE(conv.ConvertRow(shortLine, {}, 0, 0, room));
}

TEST(HeadData, EveryRuleConvertsWithinItsRow) {
    // Every listed mode of three printers: a row of a full line converts, and its bytes fit the section row.
    for (const int model : {0, 4, 8}) {
        for (const bool dual : {false, true}) {
            printmode::PrintModeLists lists(model);
            lists.Build({model, dual, false, 1}, {});
            for (const size_t i : lists.Listed()) {
                const auto& m = lists.Table()[i];
                JobSettings s;
                s.model = model;
                s.printWidth = 100;
                s.dualCmyk = dual;
                s.headYResolution = model == 8 ? 150 : model == 4 ? 300 : 600;
                s.swatheNozzles = s.activeNozzles = model == 8 ? 664 : model == 4 ? 1328 : 2558;
                JobRequest r;
                r.width = 1000, r.height = 10, r.xResolution = m.xResolution, r.yResolution = m.yResolution;
                r.passes = m.passes, r.levelsIndex = m.levelsIndex, r.hq = m.hq;
                r.bitsPerPixel = m.levelsIndex > 3 ? 4 : 2;
                if (m.IsTestRow()) r.testFlags = kTestJob;
                JobGeometry g;
                int sub = 0;
                ASSERT_TRUE(SetUpJob(r, s, lists, g, sub)) << m.label << " on model " << model;
                const Conversion conv(g);
                EXPECT_LE(conv.RowBytes(), static_cast<size_t>(g.bytesPerNozzleRow) + 3) << m.label;
                std::vector<uint8_t> line(static_cast<size_t>(g.bytesPerLine), 0xFF),
                    mask(static_cast<size_t>(g.maskLineBytes), 0x1B);
                std::vector<uint8_t> out(conv.RowBytes());
                for (int p = 0; p < g.passes; ++p)
                    EXPECT_TRUE(conv.ConvertRow(line, mask, p, 1, out)) << m.label << " pass " << p;
            }
        }
    }
}

}  // namespace
