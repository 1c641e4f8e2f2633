/*
 * Shows one controller's published terms and recorded history in a HUD window, and writes the same
 * kind of values for the browser page. Open binds the controller and allocates two surfaces of the
 * trace size. DrawHeader paints the grid into background_ and hands the sampling period to the
 * controller; DrawContent copies the grid to work_, plots the history over it and copies the
 * result onto the canvas. Mouse and button input changes the view state and asks for a repaint, so
 * a new period reaches the controller through DrawHeader.
 */
#include "devices/monitors/pid_monitor.h"

#include <algorithm>

#include "devices/base/perf_counter.h"
#include "devices/base/zrpid.h"
#include "devices/monitors/auto_monitor.h"
#include "devices/monitors/monitor_text.h"
#include "frameworklib/http/zrf_httpresource.h"
#include "frameworklib/ui/hud_draw.h"

namespace {

// The order must match RowValues. Rows 1 to 8 are also the traces: row r belongs to trace r - 1 in
// TraceValue, kTraceColours and traces_.
constexpr const char* kRowLabels[] = {
    "SET:", "IN:", "FFREF:", "ERR:", "OUT:", "P:", "I:", "D:", "FF:", "Kp:", "Ki:", "Kd:", "Kff:"};
constexpr uint32_t kTraceColours[] = {hud::Rgb(170, 130, 74), hud::Rgb(255, 128, 0), hud::Rgb(255, 0, 0),
                                      hud::Rgb(0, 0, 255),    hud::Rgb(0, 255, 0),   hud::Rgb(255, 255, 0),
                                      hud::Rgb(255, 0, 255),  hud::Rgb(0, 255, 255)};
constexpr uint32_t kTraceOff = hud::Rgb(55, 55, 55);
// The position of a button is its bit in DrawHeader and its index in OnButton: 2 to 5 follow
// kZooms, 6 to 11 follow kPeriods.
const std::vector<std::string> kButtons = {"LOG",  "RUN",  "x1",    "x2",    "x4",    "x8",
                                           "10ms", "50ms", "100ms", "200ms", "500ms", "1s"};

// The trace number is not checked here; the caller keeps it in 0 to kTraces - 1.
double TraceValue(const ZRPID::Sample& s, int trace) {
    const double values[] = {s.scaledInput,  s.scaledFeedForward, s.error,      s.output,
                             s.proportional, s.integral,          s.derivative, s.feedForward};
    return values[trace];
}

// The setpoint is loaded apart from the published terms, so the two need not belong to the same
// controller step.
std::array<double, 13> RowValues(const ZRPID& pid) {
    const ZRPID::Shown p = pid.Published();
    return {pid.scaledSetpoint.load(),
            p.terms.scaledInput,
            p.terms.scaledFeedForward,
            p.terms.error,
            p.terms.output,
            p.terms.proportional,
            p.terms.integral,
            p.terms.derivative,
            p.terms.feedForward,
            p.kp,
            p.ki,
            p.kd,
            p.kf};
}

// Turns performance counts into milliseconds; a count equal to kPerfFrequency gives 1000.
double LoopMs(const ZRPID::Shown& p) {
    return static_cast<double>(p.countsSinceLastStep) * 1000.0 / static_cast<double>(dev::kPerfFrequency);
}

}  // namespace

// A row outside the pool is clamped to the nearest end, so -1 yields the same window as 0.
ZRFpidMonitor& PidMonitorPool(int row) {
    static std::array<ZRFpidMonitor, kPidMonitorCount> pool;
    return pool.at(size_t(std::clamp(row, 0, kPidMonitorCount - 1)));
}

void ZRFpidMonitor::Open(int x, int y, ZRPID* controller) {
    // An open window is closed whichever controller is passed; showing another one takes a second
    // call.
    if (IsOpen()) {
        Close();
        return;
    }
    // Tested after the open check, so a call with null can still close the window.
    if (controller == nullptr) return;
    controller_ = controller;
    background_ = os::Surface(kTraceWidth, kTraceHeight);
    work_ = os::Surface(kTraceWidth, kTraceHeight);
    SetTitleAlignment(0);
    HUDwnd::Open(x, y, 520, 207, monitor::Format("%s PID Monitor", controller->Name().c_str()).c_str());
    SetTimer(std::chrono::milliseconds(100));
}

void ZRFpidMonitor::Close() {
    background_ = os::Surface();
    work_ = os::Surface();
    HUDwnd::Close();
}

// The zoom is the value that reaches the upper edge. At zoom 25, s is 728: a value of 25 gives 91
// - 91 = 0, -25 gives 182, and 0 lies in the middle at 91.
int ZRFpidMonitor::TraceY(double value) const {
    const double s = double(kTraceHeight) * 100.0 / zoom_;
    return static_cast<int>(kTraceHeight / 2 - s * value / 200.0);
}

void ZRFpidMonitor::PaintBackground(ZRFdc& dc) {
    hud::FillRect(background_, background_.bounds(), hud::Rgb(100, 100, 100));
    ZRFdc trace(&background_);
    trace.setFont(SmallFont());
    trace.setTextColor(hud::Rgb(192, 192, 192));
    const int s = kTraceHeight * 100 / zoom_;
    // Here p grows downwards, hence the label -p. At zoom 25, p = -10 gives y = 91 - 36 = 55 with
    // the label 10; steps beyond the zoom fall outside the surface.
    for (int p = -100; p <= 100; p += 10) {
        const int y = kTraceHeight / 2 + p * s / 200;
        hud::Line(background_, 0, y, kTraceWidth, y, hud::Rgb(128, 128, 128));
        os::Rect label{0, y - 5, 16, 10};
        trace.DrawText(std::to_string(-p), -1, label, os::kTextLeft | os::kTextSingleLine);
    }
    (void)dc;
}

void ZRFpidMonitor::DrawHeader(ZRFdc& dc) {
    // Bit k marks button k. Running at zoom 25 and 100 ms sets bits 1, 4 and 8, which is 0x112.
    uint32_t active = running_ ? 1u << 1 : 0;
    for (size_t k = 0; k < std::size(kZooms); ++k) active |= zoom_ == kZooms[k] ? 1u << (2 + k) : 0;
    for (size_t k = 0; k < std::size(kPeriods); ++k) active |= period_ == kPeriods[k] ? 1u << (6 + k) : 0;
    DrawButtons(dc, kButtons, active);
    for (int row = 0; row < static_cast<int>(std::size(kRowLabels)); ++row) {
        DrawCell(dc, {20, HudRowY(row), 35, kRowHeight}, kRowLabels[row], os::kTextLeft);
        if (row >= 1 && row <= kTraces)
            hud::FillRect(Canvas(), {5, 22 + kRowHeight * row, 10, 10},
                          TraceOn(row) ? kTraceColours[row - 1] : kTraceOff);
    }
    PaintBackground(dc);
    // Stopping passes 0 instead of changing period_, so the chosen period is still there when RUN
    // is switched on again.
    if (controller_) controller_->historyPeriodMs = running_ ? period_ : 0;
}

void ZRFpidMonitor::DrawContent(ZRFdc& dc) {
    if (controller_ == nullptr) return;
    const ZRPID& pid = *controller_;
    const auto values = RowValues(pid);
    for (int row = 0; row < static_cast<int>(values.size()); ++row) {
        // Rows 0 to 8 are percentages; the gains from row 9 on carry no unit and get more
        // decimals.
        const std::string text = row <= 8 ? monitor::Format("     %.3lf %%", values[size_t(row)])
                                          : monitor::Format("     %.5f", values[size_t(row)]);
        DrawCell(dc, {55, HudRowY(row), 75, kRowHeight}, text, os::kTextRight);
    }
    // Starting each frame from a copy of the grid removes the previous traces without painting the
    // grid again.
    work_ = background_;
    // Read once, so count and first agree even if the controller records further samples
    // meanwhile. With kHistory + 5 recorded, first is 5 and the newest kHistory samples are drawn.
    const int recorded = pid.samplesRecorded;
    const int count = std::min(recorded, ZRPID::kHistory);
    const int first = recorded - count;
    for (int i = 0; i < count; ++i) {
        if (pid.SecondMark(first + i))
            hud::Line(work_, i + 20, 0, i + 20, kTraceHeight, hud::Rgb(160, 160, 160));
    }
    for (int trace = 0; trace < kTraces; ++trace) {
        if (!traces_[size_t(trace)]) continue;
        // Each segment joins a sample to the one before it, so a single sample draws nothing.
        // Sample i lies at x = i + 20, which keeps the traces clear of the 16 pixel wide scale
        // labels.
        for (int i = 1; i < count; ++i) {
            const int y0 = TraceY(TraceValue(pid.HistorySample(first + i - 1), trace));
            const int y1 = TraceY(TraceValue(pid.HistorySample(first + i), trace));
            hud::Line(work_, i + 19, y0, i + 20, y1, kTraceColours[trace]);
        }
    }
    // The window's size bounds both loops as well, so a window smaller than the trace area gets no
    // pixels outside it.
    for (int y = 0; y < kTraceHeight && kTraceY + y < Height(); ++y) {
        for (int x = 0; x < kTraceWidth && kTraceX + x < Width(); ++x)
            Canvas().setPixel(kTraceX + x, kTraceY + y, work_.pixel(x, y));
    }
}

void ZRFpidMonitor::OnInput(int, int x, int y) {
    // Only the left strip with the colour squares switches traces; the setpoint row and the gain
    // rows have no trace and are left out below.
    if (x >= 50 || y < kFirstRowY) return;
    const int row = (y - kFirstRowY) / kRowHeight;
    if (row < 1 || row > kTraces) return;
    traces_[size_t(row - 1)] = !traces_[size_t(row - 1)];
    Repaint();
}

void ZRFpidMonitor::OnButton(int index) {
    if (index == 1) running_ = !running_;
    if (index >= 2 && index <= 5) zoom_ = kZooms[index - 2];
    if (index >= 6 && index <= 11) period_ = kPeriods[index - 6];
    if (index >= 1) Repaint();
}

// The value cells stay empty here. Their ids l0 to l10 follow the label order and must keep the
// numbers of the keys in WriteJson: Kff is l9 and key 9.
void ZRFpidMonitor::WriteHtml(ZRFhttpresource& reply) {
    constexpr const char* kLabels[] = {"Set point:",    "IN %:", "Error:", "OUT %:", "Prop.:",  "Integr.:",
                                       "Feed forward:", "Kp:",   "Ki:",    "Kff:",   "Loop ms:"};
    reply.Printf("<table><tbody>\r\n");
    int n = 0;
    for (const char* label : kLabels)
        reply.Printf("<tr><td style='width:150px;'>%s</td><td style='width:120px;' id='l%d'></td></tr>\r\n",
                     label, n++);
    reply.Printf("</tbody></table>\r\n");
}

void ZRFpidMonitor::WriteJson(ZRFhttpresource& reply, int index) {
    // Leaving before the pair writer exists means the reply gets no document at all, unlike a bad
    // index, which still ends an empty one.
    if (!ZRFautoMonitor::LoopRunning()) return;
    monitor::JsonPairs pairs(reply);
    const auto pids = PidList();
    if (index >= 0 && index < static_cast<int>(pids.size())) {
        const ZRPID::Shown p = pids[size_t(index)]->Published();
        // This is the setpoint in the controller's own unit, whereas the window shows the scaled
        // one.
        pairs.Add("0", monitor::Format("   %.3f", pids[size_t(index)]->setpoint.load()));
        pairs.Add("1", monitor::Format("   %.1f%%", p.terms.scaledInput));
        pairs.Add("2", monitor::Format("   %.3f", p.terms.error));
        pairs.Add("3", monitor::Format("   %.0f%%", p.terms.output));
        pairs.Add("4", monitor::Format("   %.3f", p.terms.proportional));
        pairs.Add("5", monitor::Format("   %.3f", p.terms.integral));
        pairs.Add("6", monitor::Format("   %.3f", p.terms.feedForward));
        pairs.Add("7", monitor::Format("   %.3f", p.kp));
        pairs.Add("8", monitor::Format("   %.3f", p.ki));
        pairs.Add("9", monitor::Format("   %.3f", p.kf));
        pairs.Add("10", monitor::Format("   %.2lf ms", LoopMs(p)));
    }
    pairs.End();
}
