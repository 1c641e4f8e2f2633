// One head's swathe: the ring lines of the swathe converted into the section the sender passes on.
#include <algorithm>
#include <cstdio>
#include <vector>

#include "machine/services/tiff_dump.h"
#include "printing/engine/print_engine.h"
#include "printing/engine/print_processor.h"

namespace {

// Under these rules a head row reads the ring of the channel named in `sourceChannel`; under the
// others it reads the ring of its own index.
bool DualSource(printjob::Rule rule) {
    using printjob::Rule;
    return rule == Rule::kDualHalf || rule == Rule::kDualHalfMask || rule == Rule::kDualSplit ||
           rule == Rule::kDualPair || rule == Rule::kDualPairMask;
}

// Remainder in 0..n-1 for a negative `a` too, where % alone would give a negative slot: -3 with n
// = 10 gives 7. `n` must be above 0.
int64_t Modulo(int64_t a, int64_t n) {
    return (a % n + n) % n;
}

}  // namespace

// Byte offset of a nozzle row in the section, counted in whole 32-bit words. Shifted rows run from
// the end of the section backwards: with 4 nozzles of 16 bytes and no start offset, position 0 is
// at byte 48 and position 3 at 0. Position 4 would fall before the section and gives SIZE_MAX,
// which callers catch by comparing with the section's size.
size_t PrintEngine::RowStart(int position) const {
    const int64_t w = job_.bytesPerNozzleRow / 4;
    if (!job_.shiftedRows) return static_cast<size_t>(position * w * 4);
    const int64_t last = (int64_t{job_.swatheNozzles - 1} * job_.bytesPerNozzleRow + job_.rowStartOffset) / 4;
    const int64_t word = last - position * w;
    return word < 0 ? SIZE_MAX : static_cast<size_t>(word * 4);
}

// Takes a section, converts the swathe into it and hands it to the order only once it is complete.
// After a false return the order holds no section, because the old one is released first.
bool PrintEngine::ComputeHeadData(WorkOrder& order) {
    char name[32];
    std::snprintf(name, sizeof name, "%s%d-%d-%d", kSectionStem, order.head, order.bank, order.swathe);
    order.name = name;
    order.section.reset();
    os::SharedSection::Failure failure;
    // A negative size is clamped to 0, as the cast would turn it into a huge one.
    auto section = sections_.Take(order.head, order.bank, name,
                                  static_cast<size_t>(std::max(job_.sectionSize, 0)), failure);
    if (!section) {
        if (failure.create)
            Log("CreateFileMapping(\"%s\") failed: %d", name, failure.error);
        else
            Log("MapViewOfFile(\"%s\") failed: %d", name, failure.error);
        return false;
    }
    const int c = order.head;
    // A row that does not print still delivers a section, zeroed because it may hold an earlier
    // swathe.
    if (c >= kHeadRows || !rowPrints_[static_cast<size_t>(c)]) {
        ZeroBytes(section->View());
        order.section = std::move(section);
        return true;
    }
    // Filled by reference, so that after a failure it tells the log which row the conversion
    // stopped at.
    int row = 0;
    if (!ConvertSwathe(order, section->View(), row)) {
        LogWriteFault(order, row);
        return false;
    }
    DumpSource(order);
    const int state = host_.HeadLinkState();
    if ((state == 3 || state == 5) && host_.ReducedDrops(c, order.bank)) {
        // Keeps the upper bit of each 2-bit drop code: 3 becomes 2, 1 becomes 0, and 0 and 2 stay.
        for (uint8_t& byte : section->View()) byte &= 0xAA;
        if (order.swathe == 0) Log("Print optimization not available [%d,%d]", c + 1, order.bank + 1);
    }
    // Dumped after the drop reduction, so the file shows the bytes handed on, and before the move,
    // which empties `section`.
    DumpSwathe(order, section->View());
    order.section = std::move(section);
    return true;
}

// Row r comes from ring line `first` + r * interlace, wrapped at the ring's end: with first = -2,
// interlace 4 and 100 ring lines, the slots are 98, 2, 6. Returns false when the source ring does
// not exist, a row starts outside the section or the conversion refuses its buffers.
bool PrintEngine::ConvertSwathe(const WorkOrder& order, std::span<uint8_t> section, int& r) {
    const int c = order.head, b = order.bank, s = order.swathe;
    const int p = s % job_.passes;
    int64_t first = order.firstLine;
    int rows = printjob::BankRows(job_, b) - blankRows_;
    int position = 0;
    // Odd swathes lose `smartOffset` rows at the end of the last bank, even ones at the start of
    // bank 0. There an offset of 8 puts row 0 at position 8 and reads it from `firstLine` + 8.
    if (job_.smart) {
        if (s % 2 == 1 && b == job_.banks - 1) rows -= job_.smartOffset;
        if (s % 2 == 0 && b == 0) {
            rows -= job_.smartOffset;
            position = job_.smartOffset;
            first += job_.smartOffset;
        }
    }
    const size_t source =
        static_cast<size_t>(DualSource(job_.rule.rule) ? job_.sourceChannel[static_cast<size_t>(c)] : c);
    if (source >= rings_.size()) return false;
    const std::span<const uint8_t> ring = rings_[source];
    // Blank lines the intake wrote itself (the preload, the tail, rows a line left out) are not read: their
    // rows stay unwritten and are cleared with the gaps.
    const std::vector<uint8_t>* blank = conversion_->BlankStaysBlank() ? &blankSlots_[source] : nullptr;
    const size_t lineBytes = static_cast<size_t>(job_.bytesPerLine);
    const size_t maskBytes = static_cast<size_t>(job_.maskLineBytes);
    const int table = job_.tableIndex[static_cast<size_t>(c)];
    std::vector<size_t> starts;
    // The subtractions above can take `rows` below 0; then no row is converted and the whole
    // section is cleared.
    starts.reserve(static_cast<size_t>(std::max(rows, 0)));
    for (r = 0; r < rows; ++r) {
        const size_t slot = static_cast<size_t>(Modulo(first + int64_t{r} * job_.interlace, job_.ringLines));
        const auto line = ring.subspan(slot * lineBytes, lineBytes);
        const auto mask = maskRing_.empty()
                              ? std::span<const uint8_t>()
                              : std::span<const uint8_t>(maskRing_).subspan(slot * maskBytes, maskBytes);
        const size_t start = RowStart(position + r);
        // Also catches the SIZE_MAX of a position before the section.
        if (start >= section.size()) return false;
        // Not entered in `starts`, which is what gets the row cleared below.
        if (blank && (*blank)[slot]) continue;
        if (!conversion_->ConvertRow(line, mask, p, table, section.subspan(start))) return false;
        starts.push_back(start);
    }
    ClearUnwritten(starts, conversion_->RowBytes(), section);
    ApplyShading(order, rows, section);
    return true;
}

// A section serves swathe after swathe: what the rows of this one left unwritten (the gaps between them,
// the blank rows) is cleared, so that nothing of an earlier swathe prints.
void PrintEngine::ClearUnwritten(std::vector<size_t>& starts, size_t rowBytes, std::span<uint8_t> section) {
    // Shifted rows were recorded from the highest offset down, while the sweep needs them
    // ascending. With 12-byte rows at 16 and 32 in a 64-byte section it clears 0-15, 28-31 and
    // 44-63.
    std::sort(starts.begin(), starts.end());
    size_t at = 0;
    for (const size_t start : starts) {
        if (start > at) ZeroBytes(section.subspan(at, std::min(start, section.size()) - at));
        // The maximum keeps `at` from moving back, so bytes already passed as written are not
        // cleared.
        at = std::max(at, std::min(start + rowBytes, section.size()));
    }
    ZeroBytes(section.subspan(at));
}

// Thins the k edge rows of a swathe by ANDing masks into the converted bytes. With 100 unshifted
// rows and k = 8, bank 0 gets `complement_` on positions 0-7 and the last bank `fading_` on 92-99.
// Both tables need k rows, each at least as long as the first fading row.
void PrintEngine::ApplyShading(const WorkOrder& order, int rows, std::span<uint8_t> section) const {
    const int k = job_.shadedPassSize;
    // Fewer rows than k would make `rows - k + i` negative.
    if (k <= 0 || fading_.empty() || rows < k) return;
    const int b = order.bank, s = order.swathe, last = job_.banks - 1;
    const size_t words = fading_[0].size();
    const auto apply = [&](int position, const std::vector<uint32_t>& mask) {
        const size_t start = RowStart(position);
        if (start >= section.size()) return;
        const size_t count = std::min(words, (section.size() - start) / 4);
        for (size_t l = 0; l < count; ++l) {
            uint8_t* at = section.data() + start + 4 * l;
            const uint32_t m = mask[l];
            // The mask's low byte goes to the first byte in memory, whatever the host's byte
            // order: 0x000000FF keeps the first byte and clears the next three.
            for (int byte = 0; byte < 4; ++byte) at[byte] &= static_cast<uint8_t>(m >> (8 * byte));
        }
    };
    const int nozzles = job_.swatheNozzles;
    for (int i = 0; i < k; ++i) {
        const size_t row = static_cast<size_t>(i);
        if (!job_.shiftedRows) {
            // The first `passes` swathes keep this edge unmasked.
            if (b == 0 && s >= job_.passes) apply(i, complement_[row]);
            if (b == last) apply(rows - k + i, fading_[row]);
        } else {
            if (b == last) apply(nozzles - rows + i, complement_[row]);
            if (b == 0 && s >= job_.passes) apply(nozzles - k + i, fading_[row]);
        }
    }
}

void PrintEngine::LogWriteFault(const WorkOrder& order, int row) const {
    Log("ComputeHeadData(\"%s\") memory write exception!", order.name.c_str());
    Log("     Kfw.printjob.original_szx=%d", job_.printWidth);
    Log("     Kfw.printjob.source_szx=%d, Kfw.printjob.source_szy=%d", job_.width, job_.height);
    Log("     Kfw.printjob.x_passes=%d, Kfw.printjob.y_passes=%d", job_.passesPerInterlace, job_.interlace);
    Log("     ReceiveBufferSize=%d, headsize=%d, y=%d", job_.ringLines, job_.swatheNozzles, row);
    // A row without a place in the section is logged as -1.
    const size_t start = RowStart(row);
    Log("     Kfw.printjob.swathe.size=%d, p_dest=%lld, dp=%lld, dlen=%d", job_.sectionSize,
        static_cast<long long>(start == SIZE_MAX ? -1 : static_cast<long long>(start)), 0LL,
        static_cast<int>(conversion_->RowBytes()));
}

void PrintEngine::DumpSource(const WorkOrder& order) const {
    const int n = options_.dumpSource;
    // -1 dumps nothing, 0 and up only that head, and any other negative value every head that has
    // a ring.
    if (n == -1 || (n >= 0 && n != order.head) || static_cast<size_t>(order.head) >= rings_.size()) return;
    char path[64];
    std::snprintf(path, sizeof path, "Dump/Source-Swathe%03d-%d.%d.tif", order.swathe, order.head,
                  order.bank + 1);
    TiffDumpRaster raster;
    raster.width = job_.bytesPerLine * 8 / job_.bitsPerPixel;
    raster.rows = job_.swatheNozzles;
    raster.bitsPerPixel = job_.bitsPerPixel;
    raster.ringRows = job_.ringLines;
    // `firstLine` may lie outside the ring, so it is wrapped to a slot, as in the conversion.
    raster.firstRow = static_cast<int>(Modulo(order.firstLine, job_.ringLines));
    DumpTiff(path, rings_[order.head], raster);
}

void PrintEngine::DumpSwathe(const WorkOrder& order, std::span<const uint8_t> section) const {
    // Unlike the source dump, every negative value turns this one off.
    if (options_.dumpSwathe < 0 || options_.dumpSwathe != order.head) return;
    char path[64];
    std::snprintf(path, sizeof path, "Dump/Dest-Swathe%03d-%d.%d.tif", order.swathe, order.head,
                  order.bank + 1);
    const int p = order.swathe % job_.passes;
    TiffDumpRaster raster;
    raster.bitsPerPixel = 2;
    raster.rows = job_.swatheNozzles;
    raster.ringRows = job_.swatheNozzles;
    using printjob::Rule;
    const Rule rule = job_.rule.rule;
    const bool dualHalf = rule == Rule::kDualHalf || rule == Rule::kDualHalfMask;
    // A byte holds four 2-bit pixels, so a nozzle row of 1024 bytes is 4096 pixels wide, or 2048
    // in each of two planes.
    if (job_.rule.halfSection) {
        raster.planes = 2;
        raster.phase = dualHalf ? job_.tableIndex[order.head] : job_.rule.oddColumns[static_cast<size_t>(p)];
        raster.width = job_.bytesPerNozzleRow * 4 / 2;
    } else {
        raster.width = job_.bytesPerNozzleRow * 4;
    }
    // Adds the feeds of swathes 0 up to this one, repeating every `passes`: feeds of 10 and 20 add
    // 40 rows at swathe 2. From swathe 10 on nothing is added.
    if (order.swathe < 10)
        for (int i = 0; i <= order.swathe; ++i)
            raster.trailingRows += job_.feeds[static_cast<size_t>(i % job_.passes)];
    DumpTiff(path, section, raster);
}
