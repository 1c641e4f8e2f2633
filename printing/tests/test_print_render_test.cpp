// Every test print of the dispatch rendered without heads: each channel's lines are dumped as a TIFF
// (read back with libtiff) and pinned by a fingerprint of every line it received. The fingerprints were
// taken once the contact sheet of all prints had been looked over; set KOA_CONTACT_SHEET to a PNG path
// to write the sheet again.
#include <tiffio.h>

#include <cstdio>
#include <cstdlib>

#include "machine/services/tiff_dump.h"
#include "oslayer/ui/image.h"
#include "printing/tests/test_print_fixture.h"

namespace {

// Renders each listed print on one fixed machine and compares a fingerprint per job and channel
// with a pinned value. The table of prints feeds both the parameterised test, which also writes
// each channel as a TIFF and reads it back, and the optional sheet, which draws the first job of
// each print as a small tile. Both go through SetUpMachine and then Render, in that order, because
// the options of a print are written to the parameters that SetUpMachine rebuilds. The recorded
// jobs in the intake are what they inspect.
struct Print {
    // Begins the pinned names and the dump files and becomes the test's name, so it must be unique
    // and hold only letters, digits and underscores.
    const char* key;
    int id;
    int reverse, direction;  // options 460 and 1334
};

void PrintTo(const Print& p, std::ostream* out) {
    *out << p.key;
}

// One id may appear several times with other options, such as 445 with option 460 at 0 and at 1;
// each entry needs its own key and its own fingerprints.
const Print kPrints[] = {
    {"test_draw", 25, 0, 0},      {"feeding_cross", 197, 0, 0},
    {"xt_a", 443, 0, 0},          {"xt_b", 444, 0, 0},
    {"x_align_fwd", 445, 0, 0},   {"x_align_rev", 445, 1, 0},
    {"x_check_fwd", 446, 0, 0},   {"x_fine_0", 447, 0, 0},
    {"x_fine_1", 448, 0, 1},      {"x_encoder", 449, 0, 0},
    {"overlay_fwd", 453, 0, 0},   {"overlay_bidi", 453, 0, 1},
    {"alignment", 454, 0, 0},     {"stack_all", 455, 0, 0},
    {"stack_slant", 456, 0, 0},   {"stack_slant_rev", 456, 1, 0},
    {"slant_all", 457, 0, 0},     {"fine_stack", 458, 0, 0},
    {"y_align", 459, 0, 0},       {"dots_speed", 463, 0, 0},
    {"grid", 464, 0, 0},          {"head_slant", 593, 0, 0},
    {"voltage_30", 595, 0, 0},    {"voltage_20", 596, 0, 0},
    {"all_levels", 1327, 0, 0},   {"bidi_long", 1328, 0, 0},
    {"planar", 1329, 0, 0},       {"advance_bidi", 1330, 0, 0},
    {"full_density", 1331, 0, 0}, {"vertical_lines", 1332, 0, 0},
    {"bidi_test", 1338, 0, 0},    {"bidi_check", 1339, 0, 0},
    {"feeding", 1341, 0, 0},      {"bitmap", 1344, 0, 0},
};

// Fingerprints of the channels' line streams: print key, job, channel.
const std::map<std::string, uint32_t> kPinned = {
    {"advance_bidi/0/0", 0x0C1A1800},
    {"alignment/0/0", 0x8D8E26F0},
    {"alignment/0/1", 0x874735DA},
    {"all_levels/0/0", 0xCDB0D87F},
    {"bidi_check/0/1", 0xE3CDB4CD},
    {"bidi_check/1/1", 0x0538507C},
    {"bidi_check/2/1", 0xF76C1A6E},
    {"bidi_long/0/1", 0x63724515},
    {"bidi_long/1/1", 0x1CCA91E7},
    {"bidi_test/0/1", 0xCAC2C3B7},
    {"bidi_test/1/1", 0xFD9C8099},
    {"bidi_test/2/1", 0x250680A7},
    {"bitmap/0/0", 0x29F6203E},
    {"dots_speed/0/0", 0x0DE647AD},
    {"feeding/0/1", 0x6E1FD548},
    {"feeding_cross/0/1", 0xD3454368},
    {"fine_stack/0/0", 0x98AD17DB},
    {"fine_stack/0/1", 0xBA235CCE},
    {"full_density/0/0", 0xCA59CBE7},
    {"grid/0/0", 0x408B121D},
    {"head_slant/0/0", 0x73235983},
    {"overlay_bidi/0/0", 0xA4F3EB20},
    {"overlay_bidi/0/1", 0xDBC68FC6},
    {"overlay_fwd/0/0", 0xE20DA320},
    {"overlay_fwd/0/1", 0x38B63AC2},
    {"planar/0/0", 0x92C07B36},
    {"slant_all/0/0", 0xC7BB65E0},
    {"slant_all/0/1", 0x4DE07640},
    {"stack_all/0/0", 0x36932BF5},
    {"stack_all/0/1", 0x7A6C097D},
    {"stack_slant/0/0", 0x8D81319D},
    {"stack_slant/0/1", 0xA506ED98},
    {"stack_slant_rev/0/0", 0xA0F9A201},
    {"stack_slant_rev/0/1", 0xF4377398},
    {"test_draw/0/0", 0x53C0D659},
    {"test_draw/0/1", 0x7825A936},
    {"vertical_lines/0/0", 0x3BD4A904},
    {"voltage_20/0/0", 0x1F592DC0},
    {"voltage_30/0/0", 0x1F592DC0},
    {"x_align_fwd/0/0", 0xB8BDC080},
    {"x_align_fwd/0/1", 0xD0CBF5DE},
    {"x_align_rev/0/0", 0xBFBFF060},
    {"x_align_rev/0/1", 0xD4B1FBB1},
    {"x_check_fwd/0/0", 0x424AB00D},
    {"x_check_fwd/0/1", 0x578C29DF},
    {"x_encoder/0/0", 0x0D848744},
    {"x_fine_0/0/0", 0x659368E0},
    {"x_fine_0/0/1", 0x499C6B64},
    {"x_fine_1/0/0", 0x414C3C80},
    {"x_fine_1/0/1", 0xE0175FC8},
    {"xt_a/0/0", 0xB0F6DA84},
    {"xt_a/1/0", 0x9E820B58},
    {"xt_a/2/0", 0x37C954BE},
    {"xt_a/3/0", 0xA59C6D22},
    {"xt_a/4/0", 0x3D6D28C0},
    {"xt_a/5/0", 0x60E860EE},
    {"xt_a/6/0", 0x4CD7F31D},
    {"xt_a/7/0", 0xEC9D8564},
    {"xt_a/8/0", 0x80945993},
    {"xt_b/0/0", 0x5DA7AAC0},
    {"xt_b/1/0", 0x0EF194C5},
    {"xt_b/2/0", 0xF41D6D9C},
    {"xt_b/3/0", 0xB5D265EF},
    {"xt_b/4/0", 0x577FEBF1},
    {"xt_b/5/0", 0x099BE727},
    {"xt_b/6/0", 0xDFEE5254},
    {"xt_b/7/0", 0x1474736B},
    {"xt_b/8/0", 0xE7CBEB61},
    {"y_align/0/0", 0x5D797320},
    {"y_align/0/1", 0xB914E4D1},
};

// A small picture of the first job of a print: every channel in its own colour, the kept lines scaled
// into the tile.
void DrawTile(os::Surface& sheet, int tx, int ty, int tile, const RecordedJob& job) {
    static constexpr uint32_t kColours[8] = {0xFF000000, 0xFF00A0E0, 0xFFE0007A, 0xFFE0C000,
                                             0xFF00A000, 0xFFA05000, 0xFF6000C0, 0xFF808080};
    const int bits = std::max(job.request.bitsPerPixel, 1);
    int rows = 0;
    for (const auto& [c, kept] : job.kept) rows = std::max(rows, static_cast<int>(kept.size()));
    // The longer side sets the scale for both axes, so proportions survive: 1024 pixels by 2048
    // lines in a tile of 160 fills 80 by 160. The 1 avoids a division by zero for an empty job.
    const int64_t extent = std::max({rows, job.lineBytes * 8 / bits, 1});
    for (const auto& [c, kept] : job.kept)
        for (size_t y = 0; y < kept.size(); ++y)
            for (size_t b = 0; b < kept[y].size(); ++b) {
                if (!kept[y][b]) continue;
                for (int k = 0; k < 8 / bits; ++k) {
                    // At 2 bits a byte holds 4 pixels: b = 3 and k = 1 give x = 13.
                    const int x = static_cast<int>(b) * (8 / bits) + k;
                    if (!job.Pixel(c, x, static_cast<int>(y))) continue;
                    // Many source pixels can land on one tile pixel; the last one drawn wins, so a
                    // higher channel covers a lower one.
                    sheet.setPixel(tx + static_cast<int>(x * tile / extent),
                                   ty + static_cast<int>(static_cast<int64_t>(y) * tile / extent),
                                   kColours[c % 8]);
                }
            }
}

class TestPrintRenderTest : public TestPrintTest, public ::testing::WithParamInterface<Print> {
  protected:
    // The machine every print is rendered on: model 0, two colours (the second black), the first
    // selected, level 3, a feed step of 1.5 mm, and a small bitmap "test_draw".
    void SetUpMachine() {
        CreateMachine(0, 2, 1);
        Set("Status.BoardsPower", 1);
        Set("Status.Test.FeedStepMM", 1.5);
        Select({0});
        SetId(1326, 3);
        os::Surface picture(40, 20);
        picture.fill(0xFFFFFFFF);
        for (int y = 2; y < 18; ++y)
            for (int x = 2 + y; x < 10 + y; ++x) picture.setPixel(x, y, 0xFF000000);
        ASSERT_TRUE(os::savePng(picture, "test_draw.png"));
    }
    void Render(const Print& p) {
        intake_.jobs.clear();
        // Both options are written for each print, even when 0, because the sheet renders all
        // prints on one machine and an earlier 1 would remain.
        SetId(460, p.reverse);
        SetId(1334, p.direction);
        Run(p.id);
    }
};

// The kept lines of a channel dumped as a TIFF and read back.
void DumpAndReadBack(const std::string& path, const RecordedJob& job,
                     const std::vector<std::vector<uint8_t>>& kept) {
    std::vector<uint8_t> raster;
    for (const auto& line : kept) {
        raster.insert(raster.end(), line.begin(), line.end());
        // Kept rows without ink are empty, so each is filled with zeros to lineBytes; otherwise
        // later rows would slide up in the raster.
        raster.resize(raster.size() + static_cast<size_t>(job.lineBytes) - line.size());
    }
    TiffDumpRaster r;
    r.bitsPerPixel = job.request.bitsPerPixel;
    r.width = job.lineBytes * 8 / r.bitsPerPixel;
    r.rows = r.ringRows = static_cast<int>(kept.size());
    ASSERT_EQ(DumpTiff(path, raster, r), 0) << path;
    TIFF* tif = TIFFOpen(path.c_str(), "r");
    ASSERT_NE(tif, nullptr) << path;
    uint32_t length = 0, width = 0;
    TIFFGetField(tif, TIFFTAG_IMAGELENGTH, &length);
    TIFFGetField(tif, TIFFTAG_IMAGEWIDTH, &width);
    EXPECT_EQ(length, kept.size()) << path;
    EXPECT_EQ(width, static_cast<uint32_t>(r.width)) << path;
    std::vector<uint8_t> row(static_cast<size_t>(TIFFScanlineSize(tif)));
    // The last kept line is never blank, as rows are kept up to an inked one, so the comparison
    // has ink to find and also shows that the rows before it are in place.
    TIFFReadScanline(tif, row.data(), length - 1, 0);
    EXPECT_TRUE(std::equal(kept.back().begin(), kept.back().end(), row.begin())) << path;
    TIFFClose(tif);
}

TEST_P(TestPrintRenderTest, RendersIntoItsPinnedDumps) {
    const Print& p = GetParam();
    SetUpMachine();
    Render(p);
    ASSERT_FALSE(intake_.jobs.empty());
    std::map<std::string, uint32_t> actual, pinned;
    // The slash ends the key: without it "stack_slant" would also collect the values of
    // "stack_slant_rev".
    for (const auto& [name, crc] : kPinned)
        if (name.rfind(std::string(p.key) + "/", 0) == 0) pinned[name] = crc;
    for (size_t j = 0; j < intake_.jobs.size(); ++j) {
        const RecordedJob& job = intake_.jobs[j];
        EXPECT_TRUE(job.ended);
        // Only channels that received ink have kept lines, so a channel that gains its first ink
        // or loses all of it changes the set of names and fails the comparison as well.
        for (const auto& [c, kept] : job.kept) {
            const std::string suffix = std::to_string(j) + "/" + std::to_string(c);
            actual[std::string(p.key) + "/" + suffix] = job.crc.at(c);
            DumpAndReadBack(
                "Dump/" + std::string(p.key) + "-" + std::to_string(j) + "-" + std::to_string(c) + ".tif",
                job, kept);
        }
    }
    // Printed on failure in the form of the entries of kPinned, so an intended change can be
    // copied over after a look at the sheet.
    std::string table;
    for (const auto& [name, crc] : actual) {
        char line[96];
        std::snprintf(line, sizeof line, "    {\"%s\", 0x%08X},\n", name.c_str(), crc);
        table += line;
    }
    EXPECT_EQ(actual, pinned) << "Fingerprints now:\n" << table;
}

INSTANTIATE_TEST_SUITE_P(Dispatch, TestPrintRenderTest, ::testing::ValuesIn(kPrints),
                         [](const ::testing::TestParamInfo<Print>& info) {
                             // Gives test names that end in the key, such as x_encoder, in place
                             // of a number.
                             return std::string(info.param.key);
                         });

// The contact sheet of every print, for looking them over: written only when KOA_CONTACT_SHEET names
// the PNG to write (KOA_CONTACT_SHEET_TILE: the tile size in pixels, 160 unless set).
class TestPrintSheetTest : public TestPrintRenderTest {};

// Not parameterised although its base is: it loops over the table itself, and GetParam has no
// value here.
TEST_F(TestPrintSheetTest, ContactSheetOfEveryPrint) {
    const char* path = std::getenv("KOA_CONTACT_SHEET");
    if (!path) GTEST_SKIP() << "KOA_CONTACT_SHEET not set";
    SetUpMachine();
    const char* tileText = std::getenv("KOA_CONTACT_SHEET_TILE");
    const int kTile = tileText ? std::clamp(std::atoi(tileText), 32, 2000) : 160;
    constexpr int kColumns = 6;
    // Rounds up so that the last, partly filled row has room: 34 prints in 6 columns give 39 / 6 =
    // 6 rows.
    const int rows = static_cast<int>((std::size(kPrints) + kColumns - 1) / kColumns);
    os::Surface sheet((kTile + 8) * kColumns, (kTile + 8) * rows);
    sheet.fill(0xFFFFFFFF);
    int tile = 0;
    for (const Print& p : kPrints) {
        Render(p);
        ASSERT_FALSE(intake_.jobs.empty()) << p.key;
        // Tiles lie 8 pixels apart: at size 160, tile 7 goes to column 1, row 1, at (168, 168).
        DrawTile(sheet, (tile % kColumns) * (kTile + 8), (tile / kColumns) * (kTile + 8), kTile,
                 intake_.jobs.front());
        ++tile;
    }
    EXPECT_TRUE(os::savePng(sheet, path, false));
}

}  // namespace
