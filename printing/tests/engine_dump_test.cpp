// The engine's dump options: source and destination rasters of a swathe as TIFF files, read back with
// libtiff.
#include <tiffio.h>

#include <algorithm>
#include <fstream>
#include <memory>

#include "printing/tests/print_engine_fixture.h"

namespace {

struct Tiff {
    explicit Tiff(const char* path) : tif(TIFFOpen(path, "r")) {}
    ~Tiff() {
        if (tif) TIFFClose(tif);
    }
    uint32_t Field(ttag_t tag) const {
        uint32_t value = 0;
        TIFFGetField(tif, tag, &value);
        return value;
    }
    uint16_t Field16(ttag_t tag) const {
        uint16_t value = 0;
        TIFFGetField(tif, tag, &value);
        return value;
    }
    std::vector<uint8_t> Row(uint32_t r) const {
        std::vector<uint8_t> row(static_cast<size_t>(TIFFScanlineSize(tif)));
        TIFFReadScanline(tif, row.data(), r, 0);
        return row;
    }
    TIFF* tif;
};

TEST_F(PrintEngineTest, SwathesAndTheirSourcesAreDumpedAsTiff) {
    CreateCatalogue(0, 2);
    PrintEngineOptions o;
    o.clock = &clock_;
    o.workers = 2;
    o.dumpSource = 1;  // head row 2 (counted from 0)
    o.dumpSwathe = 1;  // head row 2 ("-dump_swathe=2")
    PrintEngine engine(host_, o);
    PrintJobInfo job;
    job.request = {64, 300, 600, 600, 2, 0, 0, 0, 7, {0, 1, 2, 3}, 4};
    ASSERT_TRUE(engine.StartPrintJob(job));
    std::vector<uint8_t> first(40, 0);
    for (int y = 0; y < 300; ++y) {
        auto line = engine.GetLineBuffer(1);
        for (size_t x = 0; x < 32; ++x) line[x] = static_cast<uint8_t>((y + x) % 8 << 4 | (x + 3) % 8);
        if (y == 0) std::copy_n(line.begin(), first.size(), first.begin());
        engine.SubmitLine();
    }
    ASSERT_TRUE(engine.EndPrintJob());

    // Swathe 1 of head row 2 starts at the job's first line (after 1279 blank lines of preload).
    Tiff source("Dump/Source-Swathe001-1.1.tif");
    ASSERT_TRUE(source.tif);
    EXPECT_EQ(source.Field(TIFFTAG_IMAGEWIDTH), 128u);  // the line with its 64 spare pixels
    EXPECT_EQ(source.Field(TIFFTAG_IMAGELENGTH), 2558u);
    EXPECT_EQ(source.Field16(TIFFTAG_BITSPERSAMPLE), 4);
    const auto row0 = source.Row(0);
    EXPECT_TRUE(std::equal(first.begin(), first.end(), row0.begin()));
    EXPECT_FALSE(std::ifstream("Dump/Source-Swathe001-0.1.tif").good());  // only the chosen head row

    Tiff dest("Dump/Dest-Swathe001-1.1.tif");
    ASSERT_TRUE(dest.tif);
    EXPECT_EQ(dest.Field(TIFFTAG_IMAGEWIDTH), 64u);
    EXPECT_EQ(dest.Field16(TIFFTAG_BITSPERSAMPLE), 2);
    EXPECT_EQ(dest.Field(TIFFTAG_IMAGELENGTH), 2558u + 2 * 1279);  // the feeds of passes 0 and 1 below
    const auto& section = host_.sent.at({1, 1, 0});
    for (uint32_t r = 0; r < 2558; r += 97) {
        const auto row = dest.Row(r);
        ASSERT_EQ(row.size(), 16u);
        EXPECT_TRUE(std::equal(row.begin(), row.end(), section.begin() + r * 16)) << r;
    }
    EXPECT_FALSE(std::ifstream("Dump/Dest-Swathe001-0.1.tif").good());
}

}  // namespace
