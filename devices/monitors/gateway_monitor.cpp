/*
 * Shows the status of the connected gateways side by side, one column each. Opening takes a list
 * of the gateways connected at that moment, and this list sets the window's width and the columns
 * that drawing and presses work on until the next opening. Each content pass gathers the status
 * again and pairs values with labels purely by position, so the label table and the value list
 * must keep the same order.
 */
#include "devices/monitors/gateway_monitor.h"

#include <algorithm>

#include "devices/base/zrf_auto.h"
#include "devices/monitors/monitor_text.h"
#include "fieldbus/access/acc_manager.h"
#include "fieldbus/gateway/acc_dev_ktb.h"
#include "fieldbus/gateway/ktb204.h"
#include "frameworklib/ui/hud_draw.h"

namespace {

// An empty string leaves a blank row and takes no value. The index also fixes the screen row,
// which is one further down.
constexpr const char* kLabels[] = {"Temperature:",
                                   "Instant.Loop Time:",
                                   "Max Loop Time:",
                                   "",
                                   "Max PDO sent/cycle:",
                                   "Max PDO recv/cycle:",
                                   "",
                                   "Can0 Average Rate:",
                                   "Can0 Counter High:",
                                   "Can0 Max Average Rate:",
                                   "Can0 Max Instant.Rate:",
                                   "",
                                   "Can1 Average Rate:",
                                   "Can1 Counter High:",
                                   "Can1 Max Average Rate:",
                                   "Can1 Max Instant.Rate:"};
// These are indexes into the label table, so a label inserted above them must move them too, or a
// press acts on the wrong row.
constexpr int kMaxSentRow = 4, kMaxReceivedRow = 5;

// The values of the labels that are not empty, in label order.
std::vector<int32_t> Values(const GatewayStatus& s) {
    // Thirteen values answer the thirteen labels that have text; adding one here needs a label at
    // the same place.
    return {s.temperature,       s.loopTime,       s.maxLoopTime,        s.maxPdoSent,
            s.maxPdoReceived,    s.can[0].average, s.can[0].counterHigh, s.can[0].maxAverage,
            s.can[0].maxInstant, s.can[1].average, s.can[1].counterHigh, s.can[1].maxAverage,
            s.can[1].maxInstant};
}

int32_t Signed(uint32_t value) {
    return static_cast<int32_t>(value);
}

}  // namespace

GatewayStatus StatusOf(const KTB204& gateway) {
    GatewayStatus s;
    const auto& v = gateway.statusValues;
    s.temperature = Signed(v[0]);
    s.loopTime = Signed(v[1]);
    s.maxLoopTime = Signed(v[2]);
    s.maxPdoSent = Signed(gateway.maxRecordsSent);
    s.maxPdoReceived = Signed(gateway.maxRecordsReceived);
    // Values 3 to 6 fill all four figures of CAN0, while CAN1 takes values 7 and 8 and gets its
    // last two from the status words.
    s.can[0] = {Signed(v[3]), Signed(v[4]), Signed(v[5]), Signed(v[6])};
    s.can[1] = {Signed(v[7]), Signed(v[8]), Signed(gateway.statusWord1), Signed(gateway.statusWord2)};
    return s;
}

std::string GatewayAddress(const KTB204& gateway) {
    return monitor::Format("2.1.1.%d", gateway.gatewayNumber);
}

std::vector<KTB204*> ConnectedGateways() {
    std::vector<KTB204*> gateways;
    ZRFauto* automation = ZRFauto::Instance;
    KtbGateways* side = automation ? KtbGateways::Of(automation->manager()) : nullptr;
    if (side == nullptr) return gateways;
    for (int slot = 0; slot < ACC_MANAGER::kRows; ++slot) {
        KTB204* gateway = side->Client(slot);
        if (gateway && gateway->Connected()) gateways.push_back(gateway);
    }
    return gateways;
}

ZRFgatewayMonitor& GatewayMonitor() {
    static ZRFgatewayMonitor monitor;
    return monitor;
}

void ZRFgatewayMonitor::Open() {
    if (IsOpen()) {
        Close();
        return;
    }
    // A gateway that drops its connection later keeps its column, and one that connects later
    // appears only after the window is closed and opened again.
    shown_ = ConnectedGateways();
    // At least one column is kept so that the notice for an empty list has room.
    const int columns = std::max<int>(static_cast<int>(shown_.size()), 1);
    HUDwnd::Open(100, 100, columns * kColumnWidth, kHeight, "KTB204 Monitor");
    SetTimer(std::chrono::milliseconds(250));
}

void ZRFgatewayMonitor::DrawHeader(ZRFdc& dc) {
    if (shown_.empty()) {
        DrawCell(dc, {10, 20, kColumnWidth - 20, kRowHeight}, kNoGateway, os::kTextLeft);
        return;
    }
    for (size_t column = 0; column < shown_.size(); ++column) {
        // x is the right edge of the column: in column 0 it is 200, so the labels start at 10 and
        // the numbers fill 130 to 200.
        const int x = kColumnWidth * int(column + 1);
        DrawCell(dc, {x - 180, 20, 180, kRowHeight}, shown_[column]->name, os::kTextLeft);
        for (size_t k = 0; k < std::size(kLabels); ++k) {
            if (kLabels[k][0] != '\0')
                DrawCell(dc, {x - 190, HudRowY(int(k) + 1), 130, kRowHeight}, kLabels[k], os::kTextLeft);
        }
        if (column > 0) hud::Line(Canvas(), x - kColumnWidth, 22, x - kColumnWidth, Height() - 5, 0xC8C8C8);
    }
}

void ZRFgatewayMonitor::DrawContent(ZRFdc& dc) {
    for (size_t column = 0; column < shown_.size(); ++column) {
        const int x = kColumnWidth * int(column + 1);
        const auto values = Values(StatusOf(*shown_[column]));
        size_t next = 0;
        // `next` moves on only at labels with text, so label 4 takes value 3 because label 3 is
        // empty.
        for (size_t k = 0; k < std::size(kLabels) && next < values.size(); ++k) {
            if (kLabels[k][0] == '\0') continue;
            DrawCell(dc, {x - 70, HudRowY(int(k) + 1), 70, kRowHeight},
                     monitor::Format("%12d", values[next++]), os::kTextRight);
        }
    }
}

void ZRFgatewayMonitor::OnInput(int, int x, int y) {
    // A negative quotient becomes a huge size_t and fails the range test below, as does every
    // press while the list is empty.
    const size_t column = size_t(x / kColumnWidth);
    // The last minus one undoes the row that drawing adds to the label index.
    const int row = (y - kFirstRowY) / kRowHeight - 1;
    if (column >= shown_.size()) return;
    if (row == kMaxSentRow) shown_[column]->maxRecordsSent = 0;
    if (row == kMaxReceivedRow) shown_[column]->maxRecordsReceived = 0;
    Refresh();
}
