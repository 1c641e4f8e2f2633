/*
 * Turns a raster held in a ring buffer into a one-strip, little-endian TIFF. DumpTiff has Valid
 * compare the geometry with the buffer first, because the row loops index the buffer without
 * checks of their own. It then writes the block built by Header and streams the rows in order,
 * unrolling the ring for one plane or widening each byte through the compile-time tables in
 * kExpand for two. The length and byte count in the header have to agree with the rows written
 * after it, so a change to the loops needs the same change there.
 */
#include "machine/services/tiff_dump.h"

#include <algorithm>
#include <array>
#include <filesystem>
#include <fstream>
#include <vector>

#include "frameworklib/log/zrf_log.h"
#include "frameworklib/net/byte_order.h"

namespace {

// The directory starts at offset 10: 2 bytes of entry count, 10 entries of 12 bytes and a 4-byte
// next-directory offset, so 10 + 2 + 120 + 4 = 136, where the pixel data begins. Another entry
// would move this by 12.
constexpr size_t kHeaderSize = 136;
constexpr uint16_t kShort = 3, kLong = 4;

// Two bytes of eight 2-bit pixels from one byte of four: each pixel, then a zero pixel (phase 0), or a
// zero pixel, then the pixel (phase 1); the pixels keep their order, most significant bits first.
using ExpandTable = std::array<std::array<uint8_t, 2>, 256>;
constexpr ExpandTable MakeExpandTable(int phase) {
    ExpandTable table{};
    for (int b = 0; b < 256; ++b) {
        for (int p = 0; p < 4; ++p) {
            const int pixel = (b >> (6 - 2 * p)) & 3;
            const int slot = 2 * p + phase;  // 0..7 in the two output bytes
            // For b = 0xE4 the pixels are 3, 2, 1, 0. Phase 0 puts them in slots 0, 2, 4, 6 and
            // gives 0xC8, 0x40; phase 1 puts them in slots 1, 3, 5, 7 and gives 0x32, 0x10.
            table[b][slot / 4] = static_cast<uint8_t>(table[b][slot / 4] | pixel << (6 - 2 * (slot % 4)));
        }
    }
    return table;
}
constexpr std::array<ExpandTable, 2> kExpand{MakeExpandTable(0), MakeExpandTable(1)};

std::array<uint8_t, kHeaderSize> Header(uint32_t width, uint32_t length, uint16_t bits, uint32_t rowBytes) {
    std::array<uint8_t, kHeaderSize> h{};
    h[0] = 'I', h[1] = 'I';
    net::putLe<uint16_t>(&h[2], 42);
    net::putLe<uint32_t>(&h[4], 10);
    struct Entry {
        uint16_t tag, type;
        uint32_t value;
    };
    // TIFF wants the entries in ascending tag order. The whole image is one strip, so the rows per
    // strip equal the length.
    const Entry entries[] = {{254, kLong, 0},           {256, kLong, width},
                             {257, kLong, length},      {258, kShort, bits},
                             {259, kShort, 1},          {262, kShort, 0},
                             {273, kLong, kHeaderSize}, {277, kShort, 1},
                             {278, kLong, length},      {279, kLong, length * rowBytes}};
    net::putLe<uint16_t>(&h[10], std::size(entries));
    size_t at = 12;
    for (const Entry& e : entries) {
        net::putLe<uint16_t>(&h[at], e.tag);
        net::putLe<uint16_t>(&h[at + 2], e.type);
        net::putLe<uint32_t>(&h[at + 4], 1);
        // A 16-bit value fills the first two bytes of the 4-byte value field; the other two stay
        // zero from the initialisation.
        if (e.type == kShort)
            net::putLe<uint16_t>(&h[at + 8], static_cast<uint16_t>(e.value));
        else
            net::putLe<uint32_t>(&h[at + 8], e.value);
        at += 12;
    }
    return h;  // the next-IFD offset at 132 stays 0
}

bool Valid(const TiffDumpRaster& r, size_t bufferSize) {
    if (r.width <= 0 || r.rows < 0 || r.ringRows <= 0 || r.rowRepeat < 1 || r.trailingRows < 0 ||
        r.firstRow < 0)
        return false;
    if (r.bitsPerPixel != 1 && r.bitsPerPixel != 2 && r.bitsPerPixel != 4 && r.bitsPerPixel != 8)
        return false;
    if (r.planes == 2 && (r.bitsPerPixel != 2 || (r.phase != 0 && r.phase != 1))) return false;
    const uint64_t planeBytes = static_cast<uint64_t>(r.width) * r.bitsPerPixel / 8;
    const uint64_t rowBytes = planeBytes * static_cast<uint64_t>(r.planes);
    // With two planes the buffer holds one plane's bytes per row, and the expansion doubles them:
    // 8 pixels of 2 bits are 2 bytes in the buffer and 4 in the file.
    const uint64_t bufferRow = r.planes == 2 ? rowBytes / 2 : rowBytes;
    const uint64_t total =
        static_cast<uint64_t>(r.trailingRows) + static_cast<uint64_t>(r.rows) * r.rowRepeat;
    // A width that gives less than one whole byte is refused. The upper limit is there because the
    // strip's byte count is a 32-bit field.
    return planeBytes > 0 && bufferRow * static_cast<uint64_t>(r.ringRows) <= bufferSize &&
           total * rowBytes <= UINT32_MAX;
}

}  // namespace

int DumpTiff(const std::string& path, std::span<const uint8_t> buffer, const TiffDumpRaster& r) {
    static const int logSource = RegisterLogSource(GetLog(), "MainApp");
    // Tested before the validation, so such a raster returns 0 whatever its other fields hold.
    if (r.planes >= 3) return 0;
    if (r.planes < 1 || !Valid(r, buffer.size())) {
        LogPrintf(GetLog(), logSource, "%s: raster does not fit its buffer", path.c_str());
        return -1;
    }
    std::error_code ec;
    // The error code is not looked at here: without the folder the stream fails to open, and the
    // check at the end reports it.
    std::filesystem::create_directories("Dump", ec);
    const size_t rowBytes =
        static_cast<size_t>(r.planes) * (static_cast<size_t>(r.width) * r.bitsPerPixel / 8);
    const auto length =
        static_cast<uint32_t>(static_cast<uint64_t>(r.trailingRows) +
                              static_cast<uint64_t>(r.rows) * static_cast<uint64_t>(r.rowRepeat));
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    const auto header = Header(static_cast<uint32_t>(r.width * r.planes), length,
                               static_cast<uint16_t>(r.bitsPerPixel), static_cast<uint32_t>(rowBytes));
    out.write(reinterpret_cast<const char*>(header.data()), header.size());
    const std::vector<char> zeros(rowBytes, 0);
    std::vector<uint8_t> row(rowBytes);
    for (int i = 0; i < r.rows && out; ++i) {
        if (r.planes == 1) {
            // With firstRow 6 and ringRows 8, row 3 comes from ring row 9 % 8 = 1. The sum is made
            // in 64 bits so that it cannot overflow.
            const size_t ring = static_cast<size_t>((static_cast<int64_t>(r.firstRow) + i) % r.ringRows);
            std::copy_n(buffer.begin() + static_cast<ptrdiff_t>(ring * rowBytes), rowBytes, row.begin());
        } else {
            const size_t half = rowBytes / 2;
            // Two planes start at ring row 0; firstRow plays no part here.
            const uint8_t* source = buffer.data() + static_cast<size_t>(i % r.ringRows) * half;
            for (size_t b = 0; b < half; ++b) {
                row[2 * b] = kExpand[static_cast<size_t>(r.phase)][source[b]][0];
                row[2 * b + 1] = kExpand[static_cast<size_t>(r.phase)][source[b]][1];
            }
        }
        out.write(reinterpret_cast<const char*>(row.data()), static_cast<std::streamsize>(rowBytes));
        for (int z = 1; z < r.rowRepeat; ++z) out.write(zeros.data(), static_cast<std::streamsize>(rowBytes));
    }
    for (int z = 0; z < r.trailingRows && out; ++z)
        out.write(zeros.data(), static_cast<std::streamsize>(rowBytes));
    // Closing flushes the last buffered bytes, so a failure at that point still shows in the
    // stream state tested next.
    out.close();
    if (!out) {
        LogPrintf(GetLog(), logSource, "%s: cannot write the dump", path.c_str());
        return -1;
    }
    return 0;
}
