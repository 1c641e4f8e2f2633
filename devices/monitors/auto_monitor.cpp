/*
 * Turns the loop statistics, controllers, devices and gateways into one flat list of rows, which
 * the window draws in columns and uses again to find what a press has hit. The list is built
 * afresh for each drawing pass and each press, so the position of a row and its code are the only
 * links between the screen and the objects. The web table and its pair document walk the same
 * sources on their own, without the gateways, and must number their cells alike. Values are shown
 * only while the loop runs.
 */
#include "devices/monitors/auto_monitor.h"

#include <algorithm>

#include "devices/base/perf_counter.h"
#include "devices/base/zrf_auto.h"
#include "devices/base/zrpid.h"
#include "devices/monitors/device_monitor.h"
#include "devices/monitors/fb_monitor.h"
#include "devices/monitors/gateway_monitor.h"
#include "devices/monitors/monitor_text.h"
#include "devices/monitors/pid_monitor.h"
#include "fieldbus/access/acc_dev.h"
#include "fieldbus/gateway/ktb204.h"
#include "fieldbus/gateway/ktb_fb.h"
#include "frameworklib/http/zrf_httpresource.h"

namespace {

// The order is shared with StatisticsValues, with the two reset codes in BuildRows and with the
// web ids 0 to 5. Moving a label means changing all of them.
constexpr const char* kStatisticsLabels[] = {
    "Slow Counter Threshold:", "Slow Cycles Counter:",    "Fast Cycles Counter:",
    "Average Cycle Time:",     "Max Average Cycle Time:", "Max Absolute Cycle Time:"};
constexpr const char* kPidTitle =
    "------------------------------- PID monitor -------------------------------";
constexpr const char* kPdoTitle =
    "------------------------------ PDO/SDO monitor ( Tx / Rx ) ------------------------------";

double CountsToMs(int64_t counts) {
    // Converted to double before the division, so fractions of a millisecond survive. At a
    // frequency of 10,000,000 counts per second, 25,000 counts give 2.5 ms.
    return static_cast<double>(counts) * 1000.0 / static_cast<double>(dev::kPerfFrequency);
}

// The drivers that have an access device, with their index in the driver table.
std::vector<std::pair<int, ZRFdrv*>> DevicesShown(const ZRFauto& automation) {
    // The index is kept beside the driver because the per-driver counters and the row codes go by
    // the place in the driver table. If only drivers 0 and 3 have a device, the second row shown
    // must still read counter 3.
    std::vector<std::pair<int, ZRFdrv*>> shown;
    for (int i = 0; i < automation.DriverCount(); ++i) {
        ZRFdrv* driver = automation.GetDriver(i);
        if (driver != nullptr && driver->device != nullptr) shown.emplace_back(i, driver);
    }
    return shown;
}

// The statistics values, in the order of their labels; the window pads the first three to 20 places.
std::vector<std::string> StatisticsValues(const AutomationStatistics& s, int32_t threshold, bool padded) {
    // Copied into plain integers first, so that both forms of the text get the same reading and a
    // type that fits %d.
    const int32_t overruns = s.overruns, overrunShare = s.overrunShare;
    const int32_t wakes = s.eventWakes, wakeShare = s.eventWakeShare;
    // The padding choice reaches only the first three values. The last three are 20 places wide
    // either way, which is why WriteJson formats those itself.
    return {padded ? monitor::Format("%20d ms", threshold) : monitor::Format("%d ms", threshold),
            padded ? monitor::Format("%20d (%d%%)", overruns, overrunShare)
                   : monitor::Format("%d (%d%%)", overruns, overrunShare),
            padded ? monitor::Format("%20d (%d%%)", wakes, wakeShare)
                   : monitor::Format("%d (%d%%)", wakes, wakeShare),
            monitor::Format("%20.2f ms", static_cast<double>(s.averagePeriod.load())),
            monitor::Format("%20.2f ms", static_cast<double>(s.largestAverage.load())),
            monitor::Format("%20.2lf ms", CountsToMs(s.longestDuration.load()))};
}

int DriverCount(const std::array<std::atomic<uint32_t>, AutomationStatistics::kDrivers>& counts, int index) {
    // The counter arrays have a fixed size while the driver table may be longer; a driver past the
    // end shows 0 and is not read out of bounds.
    return index < AutomationStatistics::kDrivers ? static_cast<int>(counts[size_t(index)].load()) : 0;
}

}  // namespace

ZRFautoMonitor& AutoMonitor() {
    // Created on the first call and shared by all callers afterwards.
    static ZRFautoMonitor monitor;
    return monitor;
}

bool ZRFautoMonitor::LoopRunning() {
    // The null test comes first, so this can be asked before the automation object exists.
    // WriteJson relies on a true result to use the object without a test of its own.
    return ZRFauto::Instance != nullptr && ZRFauto::Instance->run.load();
}

// The place of a row in this list is also its place on the screen: DrawHeader and DrawContent turn
// it into column and row, and OnInput turns it back. Rows keep their labels when the loop stops
// and lose only their values, so the layout does not jump.
std::vector<ZRFautoMonitor::Row> ZRFautoMonitor::BuildRows() {
    std::vector<Row> rows;
    const bool running = LoopRunning();
    ZRFauto* automation = ZRFauto::Instance;
    // Without an automation object there is still one empty text for each of the six labels.
    const auto values = automation
                            ? StatisticsValues(automation->statistics, automation->overrunThreshold, true)
                            : std::vector<std::string>(6);
    for (size_t k = 0; k < std::size(kStatisticsLabels); ++k) {
        // Index 4 is the largest average and index 5 the largest absolute time, the two values
        // that a press sets back to zero.
        const int code = k == 4 ? kResetAverage : k == 5 ? kResetAbsolute : kNone;
        rows.push_back({Row::Item, kStatisticsLabels[k], running ? values[k] : "", code});
    }
    // A default row is a spacer. It draws nothing but takes up a place, so it counts in the press
    // arithmetic and in the window size.
    rows.push_back({});
    const auto pids = PidList();
    if (!pids.empty()) {
        rows.push_back({Row::Title, kPidTitle, "", kNone});
        // The code carries the position in PidList, and OpenFromRow looks the controller up in a
        // new call of it. Positions have to stay below 0x100, where the device codes begin.
        for (size_t i = 0; i < pids.size(); ++i) {
            rows.push_back({Row::Item, pids[i]->Name() + " PID:",
                            running ? monitor::Format("   %.2lf ms",
                                                      CountsToMs(pids[i]->Published().countsSinceLastStep))
                                    : "",
                            kPid + int(i)});
        }
        rows.push_back({});
    }
    rows.push_back({Row::Title, kPdoTitle, "", kNone});
    // The counters, devices and gateways all need the automation object, so the list ends with
    // this title when there is none.
    if (automation == nullptr) return rows;
    const AutomationStatistics& s = automation->statistics;
    rows.push_back({Row::Item, "Total SDO:",
                    running ? monitor::Format("%20d / %d", static_cast<int>(s.sdoWritesInInterval.load()),
                                              static_cast<int>(s.sdoReadsInInterval.load()))
                            : "",
                    kNone});
    rows.push_back({Row::Item, "Total PDO:",
                    running ? monitor::Format("%20d / %d", static_cast<int>(s.pdoSentInInterval.load()),
                                              static_cast<int>(s.pdoReceivedInInterval.load()))
                            : "",
                    kNone});
    // Here the code carries the driver table index and not the position among the shown devices,
    // because OpenFromRow hands it to GetDriver.
    for (const auto& [index, driver] : DevicesShown(*automation)) {
        rows.push_back({Row::Item, driver->device->name + ":",
                        running ? monitor::Format("%20d / %d", DriverCount(s.pdoSentPerDriver, index),
                                                  DriverCount(s.pdoReceivedPerDriver, index))
                                : "",
                        kDevice + index});
    }
    // The position g in this list goes into the block codes, so it counts connected gateways and
    // can differ from the gateway number in the title.
    const auto gateways = ConnectedGateways();
    for (size_t g = 0; g < gateways.size(); ++g) {
        const KTB204& gateway = *gateways[g];
        // Taken once for each gateway, so that its loop time and both CAN rows come from the same
        // reading.
        const GatewayStatus status = StatusOf(gateway);
        rows.push_back({});
        rows.push_back(
            {Row::Title,
             monitor::Format("------------------------------ KTB204[%d] (%s) ------------------------------",
                             gateway.gatewayNumber, GatewayAddress(gateway).c_str()),
             "", kNone});
        rows.push_back({Row::Item, "Loop time ( Current / Max ):",
                        running ? monitor::Format("%20d / %d us", status.loopTime, status.maxLoopTime) : "",
                        kNone});
        for (int line = 0; line < 2; ++line) {
            const GatewayStatus::Line& can = status.can[size_t(line)];
            rows.push_back(
                {Row::Item, line == 0 ? "CAN0 ( Avg / Max / Peak ):" : "CAN1 ( Avg / Max / Peak ):",
                 running ? monitor::Format("%20d / %d / %d %%", can.average, can.maxAverage, can.maxInstant)
                         : "",
                 kNone});
        }
        const auto& blocks = gateway.FunctionBlocks();
        // Block 3 of the second gateway gets 0x10000 + 1 × 0x100 + 3 = 0x10103. A block number of
        // 0x100 or more would run into the codes of the next gateway.
        for (size_t j = 0; j < blocks.size(); ++j)
            rows.push_back(
                {Row::Item, blocks[j]->name + ":", "", kBlock + int(g) * kBlocksPerGateway + int(j)});
    }
    return rows;
}

void ZRFautoMonitor::SizeToRows(size_t rows) {
    // Noted before the window changes, so that the next DrawContent finds the count it expects and
    // does not resize again.
    shownRows_ = rows;
    const int count = static_cast<int>(rows);
    // 40 rows give 40 / 37 + 1 = 2 columns, 500 pixels wide. The height follows the fullest
    // column, which is 37 rows at most.
    const int columns = count / kRowsPerColumn + 1;
    const int height = std::min(count, kRowsPerColumn) * kRowHeight + 25;
    if (IsOpen()) {
        Resize(columns * kColumnWidth, height);
    } else {
        HUDwnd::Open(-10, 10, columns * kColumnWidth, height, title_.c_str());
    }
}

void ZRFautoMonitor::Open() {
    // The same call opens and closes the window, so a caller that wants it open must ask IsOpen
    // first.
    if (IsOpen()) {
        Close();
        return;
    }
    SizeToRows(BuildRows().size());
    SetTimer(std::chrono::milliseconds(500));
}

void ZRFautoMonitor::SetTitle(const char* format, const char* text) {
    // The text is the only argument, so the format may hold one %s and nothing else. A null format
    // shows the text as it is, and a null text counts as empty. The result is kept because
    // SizeToRows needs it when the window is opened later.
    title_ = monitor::Format(format ? format : "%s", text ? text : "");
    HUDwnd::SetTitle(title_);
    if (IsOpen()) Repaint();
}

// Draws the titles and labels only; the values are left to DrawContent. Row 40 of the list lands
// in column 1, row 3.
void ZRFautoMonitor::DrawHeader(ZRFdc& dc) {
    const auto rows = BuildRows();
    for (size_t n = 0; n < rows.size(); ++n) {
        const int column = int(n) / kRowsPerColumn, row = int(n) % kRowsPerColumn;
        const Row& r = rows[n];
        if (r.kind == Row::Title) {
            DrawColumnCell(dc, column, row, kColumnWidth, CellPart::Whole, r.label, os::kTextCenter);
        } else if (r.kind == Row::Item) {
            DrawColumnCell(dc, column, row, kColumnWidth, CellPart::Label, r.label, os::kTextLeft);
        }
    }
}

void ZRFautoMonitor::DrawContent(ZRFdc& dc) {
    const auto rows = BuildRows();
    // A controller, device or gateway has come or gone since the window was sized. Values drawn
    // now could land beside the labels of other rows, so this pass only resizes and leaves the
    // drawing to a later one.
    if (rows.size() != shownRows_) {
        SizeToRows(rows.size());
        return;
    }
    if (!LoopRunning()) return;
    for (size_t n = 0; n < rows.size(); ++n) {
        if (rows[n].kind != Row::Item) continue;
        DrawColumnCell(dc, int(n) / kRowsPerColumn, int(n) % kRowsPerColumn, kColumnWidth, CellPart::Value,
                       rows[n].value, os::kTextRight);
    }
}

void ZRFautoMonitor::OnInput(int, int x, int y) {
    // Tested before the division, which rounds towards zero: a press just above the first row
    // would otherwise count as row 0.
    if (y < kFirstRowY) return;
    // The reverse of the drawing arithmetic. A press at x = 260 in the third row gives 1 × 37 + 2
    // = 39.
    const int n = (x / kColumnWidth) * kRowsPerColumn + (y - kFirstRowY) / kRowHeight;
    const auto rows = BuildRows();
    // The last column is rarely full, so a press below its last row can give a number past the end
    // of the list.
    if (n < 0 || n >= static_cast<int>(rows.size())) return;
    OpenFromRow(n, rows[size_t(n)].code);
}

// The two arguments do different work: the code says which object to show, while the row number
// picks the window from the pool and its place on the screen. A row therefore reopens or closes
// its own window when it is pressed again.
void ZRFautoMonitor::OpenFromRow(int n, int code) {
    ZRFauto* automation = ZRFauto::Instance;
    if (automation == nullptr) return;
    if (code == kResetAverage) automation->statistics.largestAverage = 0;
    if (code == kResetAbsolute) automation->statistics.longestDuration = 0;
    const auto pids = PidList();
    const int pidCount = static_cast<int>(pids.size());
    // The ranges are told apart by size alone. The reset codes and kNone lie below kPid and match
    // none of the three branches.
    if (code >= kBlock) {
        const auto gateways = ConnectedGateways();
        // Undoes the code built in BuildRows: 0x10103 leaves 0x103, which gives gateway 1 and
        // block 3.
        const size_t g = size_t((code - kBlock) / kBlocksPerGateway),
                     j = size_t((code - kBlock) % kBlocksPerGateway);
        // The gateways are listed again here and may have changed since the row was built, so both
        // positions are checked. Rows beyond the size of the pool open nothing.
        if (n < kFunctionBlockMonitorCount && g < gateways.size() && j < gateways[g]->FunctionBlocks().size())
            FunctionBlockMonitorPool(n).Open((5 * n - 25) * 4, (5 * n - 25) * 4,
                                             gateways[g]->FunctionBlocks()[j]);
    } else if (code >= kPid && code < kDevice) {
        const int i = code - kPid;
        // The first controller stands in row 8, which puts its window at (5 × 8 - 25) × 4 = 60;
        // each further row moves it by 20 in both directions.
        if (n < kPidMonitorCount && i < pidCount)
            PidMonitorPool(n).Open((5 * n - 25) * 4, (5 * n - 25) * 4, pids[size_t(i)]);
    } else if (code >= kDevice && code < kBlock) {
        // Taking the controllers out keeps the cascade in place however many there are. With 2 of
        // them the first device is in row 14, with 5 in row 17, and both give 100.
        const int at = (5 * n - 5 * pidCount - 35) * 4;
        // Without the test on n, the pool would clamp the row and several devices would share its
        // last window. A driver that has gone is null here, and the device monitor then does not
        // open.
        if (n < kDeviceMonitorCount) DeviceMonitorPool(n).Open(at, at, automation->GetDriver(code - kDevice));
    }
    if (code == kResetAverage || code == kResetAbsolute) Refresh();
}

// Writes the cells with the ids that WriteJson later sends values for. The running number n counts
// spacers and titles too, and every change to it has to be matched by the sums there.
void ZRFautoMonitor::WriteHtml(ZRFhttpresource& reply) {
    constexpr const char* kItem =
        "<tr><td style='width:150px;'>%s</td><td style='width:90px;' id='l%d'></td></tr>\r\n";
    constexpr const char* kSpacer = "<tr><td colspan=2>&nbsp;</td></tr>\r\n";
    reply.Printf("<table><tbody>\r\n");
    int n = 0;
    for (const char* label : kStatisticsLabels) reply.Printf(kItem, label, n++);
    const auto pids = PidList();
    if (!pids.empty()) {
        reply.Printf("%s", kSpacer);
        reply.Printf(
            "<tr><td class='title' colspan=2>-------------------------- PID monitor "
            "-----------------------------</td></tr>\r\n");
        // One for the spacer and one for the title, so the first controller has id 8.
        n += 2;
        for (const ZRPID* pid : pids) {
            // Controller names are escaped because they go into markup; the fixed labels need no
            // escaping.
            reply.Printf(
                "<tr><td style='width:150px;'>%s:</td><td style='width:90px;' id='l%d'></td></tr>\r\n",
                EscapeMarkup(pid->Name(), ApostropheEntity::Numeric, false).c_str(), n);
            const ZRPID::Shown shown = pid->Published();
            // The detail rows append 01 and 02 to the number of their controller, as in l801 and
            // l802 for the first. They don't advance n, so the next controller is 9.
            reply.Printf(
                "<tr><td id='l%d01' style='width:150px;' colspan=2>Kp=%.3f Ki=%.3f Kff=%.3f</td></tr>\r\n", n,
                shown.kp, shown.ki, shown.kf);
            reply.Printf("<tr><td id='l%d02' style='width:150px;' colspan=2>Err=%.3f Int.=%.3f</td></tr>\r\n",
                         n, shown.terms.error, shown.terms.integral);
            n += 1;
        }
    }
    reply.Printf("%s", kSpacer);
    reply.Printf(
        "<tr><td class='title' colspan=2>---------------- PDO/SDO monitor ( Tx / Rx ) "
        "---------------------</td></tr>\r\n");
    n += 2;
    reply.Printf(kItem, "Total SDO:", n++);
    reply.Printf(kItem, "Total PDO:", n++);
    // Device rows need only the object and not a running loop, so the table can be loaded before
    // the start and filled later.
    if (ZRFauto* automation = ZRFauto::Instance) {
        for (const auto& entry : DevicesShown(*automation)) {
            reply.Printf(
                "<tr><td style='width:150px;'>%s:</td><td style='width:90px;' id='l%d'></td></tr>\r\n",
                EscapeMarkup(entry.second->device->name, ApostropheEntity::Numeric, false).c_str(), n++);
        }
    }
    reply.Printf("</tbody></table>\r\n");
}

void ZRFautoMonitor::WriteJson(ZRFhttpresource& reply) {
    // Nothing at all is written while the loop stands still, not even an empty document.
    if (!LoopRunning()) return;
    ZRFauto& automation = *ZRFauto::Instance;
    const AutomationStatistics& s = automation.statistics;
    monitor::JsonPairs pairs(reply);
    const auto values = StatisticsValues(s, automation.overrunThreshold, false);
    pairs.Add("0", values[0]);
    pairs.Add("1", values[1]);
    pairs.Add("2", values[2]);
    // The last three statistics are formatted again with a short indent, because StatisticsValues
    // gives them the wide form of the window.
    pairs.Add("3", monitor::Format("   %.2f ms", static_cast<double>(s.averagePeriod.load())));
    pairs.Add("4", monitor::Format("   %.2f ms", static_cast<double>(s.largestAverage.load())));
    pairs.Add("5", monitor::Format("   %.2lf ms", CountsToMs(s.longestDuration.load())));
    const auto pids = PidList();
    for (size_t i = 0; i < pids.size(); ++i) {
        const ZRPID::Shown pid = pids[i]->Published();
        // Six statistics, a spacer and a title come before the first controller, as in WriteHtml.
        const std::string id = std::to_string(8 + i);
        pairs.Add(id, monitor::Format("   %.2lf ms", CountsToMs(pid.countsSinceLastStep)));
        pairs.Add(id + "01", monitor::Format("Err:%.3f Out:%.0f%%", pid.terms.error, pid.terms.output));
        pairs.Add(id + "02", monitor::Format("Prop:%.3f Int:%.3f FF:%.3f", pid.terms.proportional,
                                             pid.terms.integral, pid.terms.feedForward));
    }
    // The number reached before the spacer and title of the PDO block. With 3 controllers it is 11
    // and the SDO total gets 13; with none it is 6 and the total gets 8, because the PID block
    // then has no spacer or title.
    const int b = pids.empty() ? 6 : 8 + static_cast<int>(pids.size());
    pairs.Add(std::to_string(b + 2),
              monitor::Format("     %d / %d", static_cast<int>(s.sdoWritesInInterval.load()),
                              static_cast<int>(s.sdoReadsInInterval.load())));
    pairs.Add(std::to_string(b + 3),
              monitor::Format("     %d / %d", static_cast<int>(s.pdoSentInInterval.load()),
                              static_cast<int>(s.pdoReceivedInInterval.load())));
    int next = b + 4;
    for (const auto& [index, driver] : DevicesShown(automation)) {
        (void)driver;
        // Two numberings run side by side: the id goes up by one for each shown device, while the
        // counter is read by driver table index.
        pairs.Add(std::to_string(next++),
                  monitor::Format("     %d / %d", DriverCount(s.pdoSentPerDriver, index),
                                  DriverCount(s.pdoReceivedPerDriver, index)));
    }
    // One id past the last device, with an empty value; WriteHtml makes no cell for it.
    pairs.Add(std::to_string(next), "");
    pairs.End();
}
