#pragma once
// The test prints page: the settings of a test print (active head rows, print start, width and length,
// the channels printed, print mode, direction, dot size, media feeding) and the buttons that start the
// printer's test patterns, and on models 12 and 13 the dual X encoder check. The test buttons take
// presses only while the heads are ready and no stop input is active; the channel toggles only for the
// channels in use, whose choice is cleared for the others each time the page is entered.
#include <cstdint>

#include "frameworklib/ui/zrf_page.h"
#include "machine/parms/machine_parameters.h"
#include "printer/printer.h"

class UI_PAGE_AdvancedTests : public ZRFpage {
  public:
    static constexpr int kChannels = 8;
    static constexpr int kTestColours = 1309;  // + channel
    static constexpr int kPrintMode = parm::kPrintMode, kFullDensity = 1331, kFeedingCross = 197;
    static constexpr int kBitmap = 1344, kWaveform = 463, kGrid = 464, kDualXCheck = 450;
    static constexpr int kTestDraw = 25, kAllLevels = 1327;

    UI_PAGE_AdvancedTests();
    void BuildControls(ZRFpage* target) override;
    void OnEnter() override;
    void OnUpdate(bool blink) override;
    bool OnEvent(int id, bool async) override;

    // A stop input of either kind is active.
    static bool Stopped(const printer::PrinterView& printer);
    // The test buttons that need the heads ready take presses.
    static bool TestsAllowed(const printer::PrinterView& printer);
    // "Full density" takes presses: the heads are not initialising.
    static bool FullDensityAllowed(const printer::PrinterView& printer);
};
