#pragma once
// The phase monitor: every state machine of the phase list with its current state, in columns of
// 250 pixels, and a LOG switch per phase that traces its changes. The same data as a web table and a
// pair document for the browser page.
#include "frameworklib/ui/hud_wnd.h"

class ZRFhttpresource;

class ZRFphaseMonitor : public HUDwnd {
  public:
    static constexpr int kColumnWidth = 250;

    using HUDwnd::HUDwnd;
    // Opens the window at (10, 10), or closes it when it is open.
    void Open();
    void DrawHeader(ZRFdc& dc) override;
    void DrawContent(ZRFdc& dc) override;
    void OnInput(int keyFlags, int x, int y) override;

    int Rows() const { return rows_; }
    int Columns() const { return columns_; }

    static void WriteHtml(ZRFhttpresource& reply);
    static void WriteJson(ZRFhttpresource& reply);
    static void ToggleLog(int index);

  private:
    // Rows per column and columns for `count` phases on the screen.
    void Layout(int count);

    int rows_ = 0, columns_ = 1, shownCount_ = 0;
};

// The phase monitor of the program.
ZRFphaseMonitor& PhaseMonitor();
