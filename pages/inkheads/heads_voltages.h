#pragma once
// The firing voltage offset of every head and, on the models that have them, its four sub-voltage
// offsets, four rows at a time, and the two voltage test prints. Each edit goes to the head's controller.
#include "frameworklib/ui/zrf_page.h"

class UI_PAGE_HeadsVoltages : public ZRFpage {
  public:
    static constexpr int kVisibleRows = 4;

    UI_PAGE_HeadsVoltages();

    void BuildControls(ZRFpage* target) override;
    // The fields can be edited while the machine runs (the sub-voltages from access level 3).
    void OnEnter() override;
    // Builds the page again when the machine status changed.
    void OnUpdate(bool blink) override;
    bool OnEvent(int id, bool async) override;
    // An edited field is sent from the asynchronous executor.
    bool OnCommand(int id, bool async) override;

    // The grid y of visible row i (0 the lowest) with R rows per colour.
    static double RowY(int i, int rows);
    // The models whose heads have four sub-voltages.
    static bool SubVoltages(int model);
    // The first row shown (kept for the program's run).
    static int ScrollPosition();
};

const char* HeadsVoltagesName();
