/*
 * Shows the process data of one driver as live fields and lets the user hold single fields at a
 * chosen value. The driver's I/O list is the map: Walk follows it on each drawing pass, cuts every
 * field out of its 64-bit PDO and notes in cells_ where on the screen it was drawn. A press is
 * resolved through those notes, so a field can be pressed only after it has been drawn once.
 * Forcing works on the masks of the PDO, and the state of the buttons is read back from the driver
 * and its device.
 */
#include "devices/monitors/device_monitor.h"

#include <algorithm>
#include <atomic>
#include <charconv>

#include "devices/base/zrf_auto.h"
#include "devices/base/zrf_drv.h"
#include "devices/monitors/monitor_text.h"
#include "fieldbus/access/acc_dev.h"
#include "frameworklib/ui/hud_draw.h"

namespace {

constexpr int kGroup = 100;
// Eight receive and eight transmit PDOs, numbered 0 to 15 throughout this code with the receive
// ones first. The codes between and around these ranges are taken as field widths.
constexpr int kFirstRx = 101, kLastRx = 108, kFirstTx = 111, kLastTx = 118;
constexpr uint32_t kForcedColour = hud::Rgb(0, 0, 1);
// The position of a caption is both its bit in DrawHeader and its index in OnButton, so the three
// have to change together.
const std::vector<std::string> kButtons = {"LOG", "1", "2", "3", "4", "5", "TX", "RX", "DICT"};

bool IsPdoCode(int32_t code) {
    return (code >= kFirstRx && code <= kLastRx) || (code >= kFirstTx && code <= kLastTx);
}

int PdoIndexOf(int32_t code) {
    // Expects a code that IsPdoCode accepts: 101 gives 0, 108 gives 7, 111 gives 8 and 118 gives
    // 15.
    return code <= kLastRx ? code - kFirstRx : code - kFirstTx + 8;
}

// The width of a field code in bits; 0 when the code is no field.
int FieldWidth(int32_t code) {
    if (code == 0 || code == kGroup || IsPdoCode(code)) return 0;
    // Widened before the sign change, because the smallest 32-bit number has no positive
    // counterpart in 32 bits.
    const int64_t width = code < 0 ? -int64_t{code} : int64_t{code};
    return width <= 64 ? static_cast<int>(width) : 0;
}

uint64_t FieldMask(int width, int offset) {
    // A width of 8 at offset 16 gives 0xFF0000. Both 64 limits are needed because shifting a
    // 64-bit value by 64 is undefined. Bits that would pass the top are dropped.
    if (width <= 0 || offset >= 64) return 0;
    const uint64_t bits = width >= 64 ? ~uint64_t{0} : (uint64_t{1} << width) - 1;
    return bits << offset;
}

uint64_t ReadVariable(uint64_t* data) {
    // Reads the eight bytes as one unit, so a value being written elsewhere is not seen half old
    // and half new. Relaxed order is enough for a display that depends on no other data.
    return std::atomic_ref<uint64_t>(*data).load(std::memory_order_relaxed);
}

void WriteVariable(uint64_t* data, uint64_t value) {
    std::atomic_ref<uint64_t>(*data).store(value, std::memory_order_relaxed);
}

std::string FieldText(int32_t code, uint64_t value, int width, int offset) {
    // A single bit shows its place in the PDO and not its value; the value appears as the lamp
    // that Walk draws beside it.
    if (width == 1) return monitor::Format("bit %d", offset);
    // The field arrives without its sign, so it is cut to its width and reinterpreted: 0xFFFFFFFF
    // prints as -1. Only the codes -32, -16 and -8 are treated this way.
    if (code == -32)
        return monitor::Format("         %d", static_cast<int32_t>(static_cast<uint32_t>(value)));
    if (code == -16)
        return monitor::Format("         %d", static_cast<int16_t>(static_cast<uint16_t>(value)));
    if (code == -8) return monitor::Format("         %d", static_cast<int8_t>(static_cast<uint8_t>(value)));
    return monitor::Format("         %lld", static_cast<long long>(value));
}

// Visits the entries of an I/O list up to its zero entry with the column and row of their cell: a group,
// and the first entry, begin a new column (at most `columns`); each named entry takes a row. The number of
// columns used.
template <typename Visit>
int ForEachCell(const std::vector<ZRFdrv::IOEntry>& list, int columns, Visit visit) {
    // Minus one means that no column has begun, so a list that does not open with a group still
    // gets its first column.
    int column = -1, row = 0;
    for (const auto& entry : list) {
        if (entry.code == 0) break;
        if (entry.code == kGroup || column < 0) {
            // Ends the whole walk and not just this entry, which keeps the column in range for the
            // arrays that the visitors index.
            if (column + 1 >= columns) break;
            ++column;
            row = 0;
        }
        // Unnamed entries are visited too, though they take no row, because Walk has to count
        // their bits.
        visit(entry, column, row);
        if (entry.named) ++row;
    }
    return column + 1;
}

}  // namespace

uint32_t ZRFdrvMonitor::Cell::Pack() const {
    // Bit 0 is the force mark, bits 1-4 the PDO, 5-12 the width and 13-20 the offset. A forced
    // 16-bit field at offset 32 of PDO 2 gives 0x40205. A word of zero has width 0, which stands
    // for a cell without a field.
    return (forced ? 1u : 0u) | (uint32_t(pdo & 0xF) << 1) | (uint32_t(width & 0xFF) << 5) |
           (uint32_t(offset & 0xFF) << 13);
}

ZRFdrvMonitor::Cell ZRFdrvMonitor::Cell::Unpack(uint32_t word) {
    return {(word & 1u) != 0, int((word >> 1) & 0xF), int((word >> 5) & 0xFF), int((word >> 13) & 0xFF)};
}

ZRFdrvMonitor& DeviceMonitorPool(int row) {
    static std::array<ZRFdrvMonitor, kDeviceMonitorCount> pool;
    // Rows outside the pool get its first or last window and do not throw.
    return pool.at(size_t(std::clamp(row, 0, kDeviceMonitorCount - 1)));
}

ZRFdrvMonitor::~ZRFdrvMonitor() = default;

void ZRFdrvMonitor::Open(int x, int y, ZRFdrv* driver) {
    if (IsOpen()) {
        Close();
        return;
    }
    if (driver == nullptr || driver->device == nullptr) return;
    const auto& list = driver->GetIOList(nullptr, nullptr);
    if (list.empty()) return;
    mostRows_ = 0;
    // This first walk only measures: it finds the number of columns and the lowest named row,
    // capped at what the cell arrays can hold.
    columns_ = ForEachCell(list, kColumns, [&](const ZRFdrv::IOEntry& entry, int, int row) {
        if (entry.named) mostRows_ = std::max(mostRows_, std::min(row + 1, kRows));
    });
    driver_ = driver;
    // The windows are reused for other drivers, so the notes of the last one must go before the
    // first drawing. With the last values at zero, any field that is not zero counts as changed on
    // the first pass.
    for (auto& c : cells_) c.fill(0);
    pdoFade_.fill(kFadeStart);
    for (auto& f : fieldFade_) f.fill(kFadeStart);
    lastPdo_.fill(0);
    for (auto& v : lastField_) v.fill(0);
    SetTitleAlignment(0);
    HUDwnd::Open(x, y, columns_ * kColumnWidth, mostRows_ * kRowHeight + 25, driver->device->name.c_str());
    SetTimer(std::chrono::milliseconds(100));
}

void ZRFdrvMonitor::Close() {
    // The box holds a reference to this monitor and writes through it, so it goes before the
    // window does.
    editBox_.reset();
    HUDwnd::Close();
}

ACC_PDO* ZRFdrvMonitor::Pdo(int index) const {
    ACC_DEV* device = driver_ ? driver_->device : nullptr;
    if (device == nullptr || index < 0 || index >= 16) return nullptr;
    // Null is returned only for a missing device or an index outside 0 to 15.
    return index < 8 ? &device->rx[size_t(index)] : &device->tx[size_t(index - 8)];
}

uint64_t ZRFdrvMonitor::PdoData(int index) const {
    ACC_PDO* pdo = Pdo(index);
    if (pdo == nullptr) return 0;
    // A PDO linked to a program variable is read there; otherwise its own stored value is shown.
    return pdo->data ? ReadVariable(pdo->data) : pdo->value.load(std::memory_order_relaxed);
}

void ZRFdrvMonitor::DrawHeader(ZRFdc& dc) {
    uint32_t active = 0;
    const int level = driver_ ? driver_->LogLevel() : 0;
    if (level != 0) active |= 1u;
    // LOG lights at any level other than 0, together with the button of the level itself: level 3
    // gives bits 0 and 3.
    if (level >= 1 && level <= 5) active |= 1u << level;
    ACC_DEV* device = driver_ ? driver_->device : nullptr;
    if (device && device->debug.logTxPdo) active |= 1u << 6;
    if (device && device->debug.logRxPdo) active |= 1u << 7;
    if (dumping_) active |= 1u << 8;
    DrawButtons(dc, kButtons, active);
}

// The level is both the brightness and the memory of the fade, so the caller has to keep it
// between passes. A change sets it to 255, each pass takes off one, and at kFadeStart drawing
// stops until the next change or full repaint.
void ZRFdrvMonitor::DrawFaded(ZRFdc& dc, const os::Rect& rect, const std::string& text, uint8_t& level,
                              bool changed, bool forced, unsigned format) {
    if (changed) level = 255;
    if (level > kFadeStart || FullRepaint()) {
        const uint32_t grey = hud::Rgb(level, level, level);
        SetTextColours(dc, forced ? kForcedColour : grey, 0x808080);
        DrawCell(dc, rect, text, format);
    }
    // Settles one below kFadeStart and stays there, so the level can't run down to zero and wrap
    // round.
    level = level > kFadeStart ? uint8_t(level - 1) : uint8_t(kFadeStart - 1);
}

void ZRFdrvMonitor::Walk(ZRFdc& dc) {
    if (driver_ == nullptr) return;
    const auto& list = driver_->GetIOList(nullptr, nullptr);
    // The offset is the bit position within the current PDO. Fields that come before any PDO code
    // are skipped, as there is nothing to read them from.
    int pdo = -1, offset = 0;
    ForEachCell(list, kColumns, [&](const ZRFdrv::IOEntry& entry, int column, int row) {
        const int g = 5 + column * kColumnWidth;
        const int y = HudRowY(row);
        if (entry.code == kGroup) {
            // Group names don't change, so they are drawn only when the whole window is.
            if (FullRepaint()) {
                SetCellColours(dc);
                DrawCell(dc, {g, y, 150, kRowHeight}, entry.name, os::kTextLeft);
            }
        } else if (IsPdoCode(entry.code)) {
            pdo = PdoIndexOf(entry.code);
            offset = 0;
            const uint64_t data = PdoData(pdo);
            const bool changed = data != lastPdo_[size_t(pdo)];
            // Updated even when the PDO has no name or no room, so the comparison is always with
            // the previous pass.
            lastPdo_[size_t(pdo)] = data;
            const std::string text = monitor::Format(pdo < 8 ? "RX%d: 0x%016llX " : "TX%d: 0x%016llX ",
                                                     pdo % 8 + 1, static_cast<unsigned long long>(data));
            if (entry.named && row < kRows)
                DrawFaded(dc, {g, y, 150, kRowHeight}, text, pdoFade_[size_t(pdo)], changed, false,
                          os::kTextLeft);
        } else {
            const int width = FieldWidth(entry.code);
            // The row limit also protects the arrays below, which have kRows places in each
            // column.
            if (entry.named && pdo >= 0 && width > 0 && offset < 64 && row < kRows) {
                // Read back first and then overwritten field by field, so that the force mark set
                // by a press survives the next pass.
                Cell cell = CellAt(column, row);
                cell.pdo = pdo;
                cell.width = width;
                cell.offset = offset;
                cells_[size_t(column)][size_t(row)] = cell.Pack();
                // In the MKT status PDO the operation mode follows 32 + 16 bits, so it is cut out
                // with a mask over bits 48 to 55 and moved down by 48.
                const uint64_t value = (PdoData(pdo) & FieldMask(width, offset)) >> offset;
                uint64_t& last = lastField_[size_t(column)][size_t(row)];
                const bool changed = value != last;
                last = value;
                uint8_t& fade = fieldFade_[size_t(column)][size_t(row)];
                // Has to be tested before DrawFaded, which changes the fade. The label is thereby
                // redrawn in the same passes as its value.
                if (FullRepaint() || changed || fade > kFadeStart) {
                    SetTextColours(dc, cell.forced ? kForcedColour : 0xFFFFFF, 0x808080);
                    DrawCell(dc, {g, y, 90, kRowHeight}, entry.name, os::kTextRight);
                }
                const std::string text = FieldText(entry.code, value, width, offset);
                // Called on every pass, even when nothing is drawn, because it also counts the
                // fade down.
                DrawFaded(dc, {g + 90, y, 60, kRowHeight}, text, fade, changed, cell.forced, os::kTextRight);
                if (width == 1)
                    hud::FillEllipse(Canvas(), {g + 95, y + 3, 9, 9}, value ? 0xFFFFFF : 0x808080, 0xC8C8C8);
            }
            // Stands outside the test above, so unnamed and hidden fields move the offset too.
            // Otherwise all later fields of the PDO would be read from the wrong bits.
            offset += width;
        }
    });
    SetCellColours(dc);
}

void ZRFdrvMonitor::DrawContent(ZRFdc& dc) {
    Walk(dc);
}

void ZRFdrvMonitor::UpdateOverrideFlag() {
    ACC_DEV* device = driver_->device;
    bool any = false;
    // All bits set means that nothing is forced. The flag is shared by the 16 PDOs, so releasing
    // one field may clear it only when no other is still held.
    for (int k = 0; k < 16; ++k) any = any || Pdo(k)->andMask != ~uint64_t{0};
    if (any) {
        device->rxFlagsUnion |= kRxMasked;
    } else {
        device->rxFlagsUnion &= ~uint32_t{kRxMasked};
    }
}

void ZRFdrvMonitor::ToggleForce(const Cell& cell, int column, int row) {
    ACC_PDO* pdo = Pdo(cell.pdo);
    const uint64_t m = FieldMask(cell.width, cell.offset);
    Cell updated = cell;
    if (!cell.forced) {
        // The field is taken out of andMask and its present value put into orMask, so it holds
        // what it showed at the moment of the press.
        pdo->andMask &= ~m;
        pdo->orMask = (pdo->orMask & ~m) | (PdoData(cell.pdo) & m);
    } else {
        // Gives the bits back and clears the held value, leaving other forced fields of the same
        // PDO as they were.
        pdo->andMask |= m;
        pdo->orMask &= ~m;
    }
    updated.forced = !cell.forced;
    cells_[size_t(column)][size_t(row)] = updated.Pack();
    // Comes last, as it reads the masks changed above.
    UpdateOverrideFlag();
}

// Ctrl with a press forces or releases a field. A plain press acts only on a forced one: it flips
// a single bit at once and opens an edit box for anything wider.
void ZRFdrvMonitor::OnInput(int keyFlags, int x, int y) {
    if (driver_ == nullptr || driver_->device == nullptr || y < kFirstRowY) return;
    const int column = x / kColumnWidth, row = (y - kFirstRowY) / kRowHeight;
    if (column < 0 || column >= kColumns || row < 0 || row >= kRows) return;
    const Cell cell = CellAt(column, row);
    if (cell.width == 0) return;
    if (keyFlags & kCtrlKey) {
        ToggleForce(cell, column, row);
        Repaint();
        return;
    }
    if (!cell.forced) return;
    if (cell.width == 1) {
        const uint64_t m = FieldMask(1, cell.offset);
        ACC_PDO* pdo = Pdo(cell.pdo);
        pdo->orMask ^= m;
        // For a receive PDO linked to a variable, the bit is flipped there as well as in the mask.
        if (cell.pdo < 8 && pdo->data) WriteVariable(pdo->data, ReadVariable(pdo->data) ^ m);
        Repaint();
        return;
    }
    // Assigning here also ends a box still open on another field, and its text is dropped.
    editBox_ = std::make_unique<ZRFdrvMonitorEditBox>(
        *this, column, row, os::Rect{column * kColumnWidth + 100, HudRowY(row), 56, kRowHeight});
}

void ZRFdrvMonitor::WriteField(int column, int row, int64_t value) {
    if (driver_ == nullptr || column < 0 || column >= kColumns || row < 0 || row >= kRows) return;
    const Cell cell = CellAt(column, row);
    ACC_PDO* pdo = Pdo(cell.pdo);
    if (cell.width == 0 || pdo == nullptr) return;
    const uint64_t m = FieldMask(cell.width, cell.offset);
    // The mask cuts off what does not fit: -1 in a 16-bit field at offset 32 becomes
    // 0xFFFF00000000, and 300 in an 8-bit field becomes 44.
    const uint64_t bits = (static_cast<uint64_t>(value) << cell.offset) & m;
    // A receive value goes into the linked variable, and without one nothing is stored; a transmit
    // value goes into the held bits of orMask.
    if (cell.pdo < 8) {
        if (pdo->data) WriteVariable(pdo->data, (ReadVariable(pdo->data) & ~m) | bits);
    } else {
        pdo->orMask = (pdo->orMask & ~m) | bits;
    }
    Repaint();
}

void ZRFdrvMonitorEditBox::Enter() {
    int64_t value = 0;
    const char* begin = text_.data();
    const auto [end, error] = std::from_chars(begin, begin + text_.size(), value);
    // The whole text must be a decimal number. An empty text, 12a, +5 and a number too large for
    // 64 bits all count as 0, and that 0 is written.
    if (error != std::errc() || end != begin + text_.size()) value = 0;
    // Taken into locals because the reset below destroys this object; no member may be used after
    // it.
    ZRFdrvMonitor& monitor = monitor_;
    const int column = column_, row = row_;
    monitor.WriteField(column, row, value);
    monitor.editBox_.reset();  // ends this box
}

void ZRFdrvMonitor::OnButton(int index) {
    if (driver_ == nullptr || driver_->device == nullptr) return;
    ACC_DEV& device = *driver_->device;
    if (index >= 0 && index <= 5) {
        // Buttons 0 to 5 are the levels themselves, so LOG sets level 0 and puts out all six
        // lights.
        driver_->SetLogLevel(index);
    } else if (index == 6) {
        ACC_DEV::Debug::Toggle(device.debug.logTxPdo);
    } else if (index == 7) {
        ACC_DEV::Debug::Toggle(device.debug.logRxPdo);
    } else if (index == 8) {
        // Set before the dump and cleared after it, so a header drawn in the meantime shows DICT
        // as active.
        dumping_ = true;
        Repaint();
        driver_->DumpDictionary();
        dumping_ = false;
    } else {
        return;
    }
    // Reached after every valid button, so the saved flags follow each change; an unknown index
    // has returned before.
    if (ZRFauto::Instance) ZRFauto::Instance->SaveDebugFlags();
    Repaint();
}
