#pragma once
// The function-block monitor: the inputs, parameters and outputs of one function block of a gateway
// with their current values; while it is open the gateway streams the block's values.
#include <string>
#include <vector>

#include "frameworklib/ui/hud_monitors.h"
#include "frameworklib/ui/hud_wnd.h"

class KTB_FB;

class ZRFfbMonitor : public HUDwnd {
  public:
    static constexpr int kWidth = 180;
    static constexpr int kStreamRate = 5;

    using HUDwnd::HUDwnd;
    // Opens the window for the block (streaming on), or closes it when it is open. Nothing without a
    // block.
    void Open(int x, int y, KTB_FB* block);
    void Close() override;
    void DrawHeader(ZRFdc& dc) override;
    void DrawContent(ZRFdc& dc) override;

  private:
    // A shown value: its label and where its value comes from.
    struct Row {
        enum Source { Spacer, Input, Parameter, Output } source = Spacer;
        std::string label;
        int slot = 0, half = 0, index = 0;
    };
    std::vector<Row> BuildRows() const;
    int64_t ValueOf(const Row& row) const;

    KTB_FB* block_ = nullptr;
};

// Pool entry `row` of the function-block monitors (row in 0 … 63).
ZRFfbMonitor& FunctionBlockMonitorPool(int row);
