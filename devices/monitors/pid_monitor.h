#pragma once
// The PID monitor: the terms and gains of one controller and a trace of its recorded history, with
// buttons for running, zoom and the controller's sampling period. The same terms as a web table and a
// pair document for the browser page.
#include <array>

#include "frameworklib/ui/hud_monitors.h"
#include "frameworklib/ui/hud_wnd.h"

class ZRFhttpresource;
class ZRPID;

class ZRFpidMonitor : public HUDwnd {
  public:
    static constexpr int kTraceWidth = 370, kTraceHeight = 182;
    static constexpr int kTraceX = 140, kTraceY = 20;
    static constexpr int kTraces = 8;
    static constexpr int kPeriods[] = {10, 50, 100, 200, 500, 1000};
    static constexpr int kZooms[] = {100, 50, 25, 12};

    using HUDwnd::HUDwnd;
    // Opens the window for the controller, or closes it when it is open. Nothing without a controller.
    void Open(int x, int y, ZRPID* controller);
    void Close() override;
    void DrawHeader(ZRFdc& dc) override;
    void DrawContent(ZRFdc& dc) override;
    void OnInput(int keyFlags, int x, int y) override;
    void OnButton(int index) override;

    bool Running() const { return running_; }
    int Zoom() const { return zoom_; }
    int Period() const { return period_; }
    bool TraceOn(int row) const { return row >= 1 && row <= kTraces && traces_[size_t(row - 1)]; }
    const os::Surface& TraceBackground() const { return background_; }

    static void WriteHtml(ZRFhttpresource& reply);
    // Only while the automation loop runs; an index outside the list leaves the pair array empty.
    static void WriteJson(ZRFhttpresource& reply, int index);

  private:
    int TraceY(double value) const;
    void PaintBackground(ZRFdc& dc);

    ZRPID* controller_ = nullptr;
    bool running_ = true;
    int zoom_ = 25;
    int period_ = 100;
    std::array<bool, kTraces> traces_{false, false, true, true, false, false, false, false};
    os::Surface background_, work_;
};

// Pool entry `row` of the PID monitors (row in 0 … 31).
ZRFpidMonitor& PidMonitorPool(int row);
