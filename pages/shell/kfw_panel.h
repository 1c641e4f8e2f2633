#pragma once
// The printer's main panel: the framework's panel showing the start-up page once its window exists.
#include "frameworklib/ui/zrf_panel.h"

class KfwPanel : public ZRFpanel {
  public:
    // The geometry of the printer's UI: 800 × 600 in a grid of 8 × 10 cells.
    KfwPanel();

    void OnInit() override;
    void OnEvent(int id, int param, bool async) override;

    // The process exit that the run makes of the UI loop's end code (`simulator`: the program runs as
    // the simulator).
    static int ExitCodeOf(int loopCode, bool simulator);
};
