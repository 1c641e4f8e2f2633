#pragma once
// The environment history: the room temperature and humidity of one day, sampled every quarter hour,
// as two curves over coloured grids, temperature above and humidity below; a scroll bar moves between
// days. The day list is kept for the program's run and loaded again at the first drawing in a later
// quarter hour, which selects the newest day again.
#include <cstdint>
#include <vector>

#include "frameworklib/ui/zrf_page.h"
#include "machine/data/data_records.h"
#include "oslayer/ui/surface.h"

class ZRFdc;

class UI_PAGE_Info_EnvHistory : public ZRFpage {
  public:
    static constexpr int kDate = 1628;
    static constexpr int kScrollBar = 156;

    // One graph: where its time axis starts, its scale and the value at the axis.
    struct Graph {
        int originX, originY;
        int pixelsPerUnit;
        int axisValue;
        int Y(int value) const { return originY - (value - axisValue) * pixelsPerUnit; }
    };
    static constexpr Graph kTemperature{180, 280, 9, 15};
    static constexpr Graph kHumidity{180, 520, 5, 30};
    static constexpr int kSlotPixels = 6;       // a quarter hour
    static constexpr int kLowestHumidity = 30;  // a humidity below it (not 0) is drawn at it

    UI_PAGE_Info_EnvHistory();

    void Draw(ZRFwnd* window) override;
    void BuildControls(ZRFpage* target) override;
    void OnEnter() override;
    void OnUpdate(bool blink) override;
    bool OnEvent(int id, bool async) override;

    // The grid of a graph on a surface: bands, lines, hours and value labels, axes.
    static void DrawTemperatureGrid(ZRFdc& dc);
    static void DrawHumidityGrid(ZRFdc& dc);
    // The curve of one reading of a day (0 temperature, 1 humidity): each sample joined to the one before,
    // a slot without a sample breaking the curve, the first sample after a break a dot.
    static void DrawCurve(os::Surface& surface, const EnvLogDay& day, int reading);

    // The day list as loaded, and the selected day; -1 without a list.
    static const std::vector<EnvLogDay>& Days();
    static int SelectedDay();

  private:
    ZRFwnd* drawnInto_ = nullptr;
};
