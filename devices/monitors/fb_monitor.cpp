/*
 * Lists the named values of one function block and reads them afresh on each content pass.
 * BuildRows turns the block's tables into an ordered row list, and ValueOf fetches the number
 * behind one row. The header and content passes each build that list anew, so a row's index gives
 * the same screen position in both. Opening starts the block's value stream and sets a 100 ms
 * timer; closing stops the stream.
 */
#include "devices/monitors/fb_monitor.h"

#include <algorithm>
#include <array>

#include "devices/monitors/monitor_text.h"
#include "fieldbus/gateway/ktb_fb.h"

ZRFfbMonitor& FunctionBlockMonitorPool(int row) {
    static std::array<ZRFfbMonitor, kFunctionBlockMonitorCount> pool;
    return pool.at(size_t(std::clamp(row, 0, kFunctionBlockMonitorCount - 1)));
}

std::vector<ZRFfbMonitor::Row> ZRFfbMonitor::BuildRows() const {
    std::vector<Row> rows;
    if (block_ == nullptr) return rows;
    // One table value packs two 32-bit halves with names of their own; a half whose name is null
    // or empty gets no row.
    const auto halves = [&rows](const KtbFbValue& value, Row::Source source) {
        const char* names[2] = {value.low, value.high};
        for (int half = 0; half < 2; ++half) {
            if (names[half] && names[half][0] != '\0')
                rows.push_back({source, std::string(names[half]) + ":", value.slot, half, 0});
        }
    };
    for (const KtbFbValue& value : block_->valueTable)
        if (value.cls == 0) halves(value, Row::Input);
    rows.push_back({});
    // The row keeps the parameter's own index k, so when parameter 1 has no name the row after
    // parameter 0 still reads parameter 2.
    for (int k = 0; k < block_->parameterCount && size_t(k) < block_->parameterNames.size(); ++k) {
        const char* name = block_->parameterNames[size_t(k)];
        if (name && name[0] != '\0') rows.push_back({Row::Parameter, std::string(name) + ":", 0, 0, k});
    }
    rows.push_back({});
    for (const KtbFbValue& value : block_->valueTable)
        if (value.cls == 1) halves(value, Row::Output);
    return rows;
}

int64_t ZRFfbMonitor::ValueOf(const Row& row) const {
    const auto half = [&row](uint64_t value) {
        // The cut to 32 bits comes before the sign is applied, so 0xFFFFFFFF00000005 reads as 5 in
        // its low half and -1 in its high half.
        return static_cast<int32_t>(static_cast<uint32_t>(row.half == 0 ? value : value >> 32));
    };
    const bool validSlot = row.slot >= 1 && row.slot <= KTB_FB::kSlots;
    switch (row.source) {
        case Row::Input:
            return validSlot ? half(block_->Input(row.slot)) : 0;
        case Row::Output:
            return validSlot ? half(block_->Output(row.slot)) : 0;
        case Row::Parameter:
            return row.index < KTB_FB::kMaxParameters
                       ? static_cast<int32_t>(block_->parameters[size_t(row.index)])
                       : 0;
        default:
            return 0;
    }
}

void ZRFfbMonitor::Open(int x, int y, KTB_FB* block) {
    if (IsOpen()) {
        Close();
        return;
    }
    if (block == nullptr) return;
    block_ = block;
    const int rows = static_cast<int>(BuildRows().size());
    block_->SetMonitoring(kStreamRate);
    HUDwnd::Open(x, y, kWidth, rows * kRowHeight + 25, block->name.c_str());
    SetTimer(std::chrono::milliseconds(100));
}

void ZRFfbMonitor::Close() {
    // This test must come before the base class closes the window; a window that is not open
    // leaves the block's streaming alone.
    if (IsOpen() && block_) block_->SetMonitoring(0);
    HUDwnd::Close();
}

void ZRFfbMonitor::DrawHeader(ZRFdc& dc) {
    const auto rows = BuildRows();
    for (size_t n = 0; n < rows.size(); ++n) {
        if (rows[n].source != Row::Spacer)
            DrawCell(dc, {5, HudRowY(int(n)), 90, kRowHeight}, rows[n].label, os::kTextLeft);
    }
}

void ZRFfbMonitor::DrawContent(ZRFdc& dc) {
    if (block_ == nullptr) return;
    block_->Refresh();
    const auto rows = BuildRows();
    for (size_t n = 0; n < rows.size(); ++n) {
        if (rows[n].source == Row::Spacer) continue;
        DrawCell(dc, {95, HudRowY(int(n)), 80, kRowHeight},
                 monitor::Format("%22d", static_cast<int>(ValueOf(rows[n]))), os::kTextRight);
    }
}
