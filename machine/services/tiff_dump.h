#pragma once
// Swathe rasters written as uncompressed TIFF files for diagnosis ("Dump/Source-Swathe%03d-%d.%d.tif").
#include <cstdint>
#include <span>
#include <string>

struct TiffDumpRaster {
    int width = 0;         // pixels of one plane
    int rows = 0;          // rows to write from the buffer
    int bitsPerPixel = 0;  // 1, 2, 4 or 8
    int ringRows = 0;      // rows the ring buffer holds
    int phase = 0;         // two planes: 0 = each pixel first, 1 = each pixel second
    int planes = 1;        // 1 or 2; 3 or more write nothing
    int firstRow = 0;      // one plane: the ring row of the first row
    int rowRepeat = 1;     // each row is followed by rowRepeat - 1 zero rows
    int trailingRows = 0;  // zero rows at the end
};

// Writes the raster to `path` (the folder "Dump" is created first). The buffer holds ringRows rows of
// planes × width × bitsPerPixel / 8 bytes (one plane) or half of that (two planes). 0 when the file was
// written or nothing was to be written (three planes or more); -1 when the raster does not fit the
// buffer or the file could not be written (logged).
int DumpTiff(const std::string& path, std::span<const uint8_t> buffer, const TiffDumpRaster& raster);
