#pragma once
// The cleaning page: the colours to clean by hand and the soft cleaning, cleaning and strong purge of
// them; the automatic cleaning during printing (its kind, interval and colours); the washer, anti-foam,
// capping pumps, maintenance position, print start, test draw and jog controls. The page keeps the colour
// selections consistent and enables its buttons; the cleanings and the machine's other actions are the
// main panel's commands, to which the page passes their ids.
//
// A colour can be chosen while its channel has an ink, takes ink, is not low and the waste tank is not
// full; a selection whose channel can no longer be chosen is cleared at once, never kept out of sight.
#include <cstdint>

#include "frameworklib/ui/zrf_page.h"
#include "machine/parms/machine_parameters.h"
#include "printer/printer.h"

class UI_PAGE_Cleaning : public ZRFpage {
  public:
    static constexpr int kChannels = 8;
    // The parameters (and the controls bound to them) of the page.
    static constexpr int kManualColours = 131;  // + channel: chosen for the next cleaning by hand
    static constexpr int kAutoColours = 141;    // + channel: cleaned by the automatic cleaning
    static constexpr int kAutoType = 139;       // 0 disabled, 1 soft cleaning, 2 cleaning, 3 recirculation
    static constexpr int kAutoFrequency = 140;  // metres of media between two automatic cleanings
    static constexpr int kEvery = 1628, kMetres = 1629;
    static constexpr int kStrongPurge = 128, kCleaning = 129, kSoftCleaning = 130;
    static constexpr int kTestDraw = 25, kWasher = parm::kStatusWasher, kAntiFoam = 68,
                         kCappingPumps = parm::kCappingPumps;
    static constexpr int kMaintenance = 149, kBack = 151;

    UI_PAGE_Cleaning();
    void BuildControls(ZRFpage* target) override;
    void OnEnter() override;
    void OnUpdate(bool blink) override;
    bool OnEvent(int id, bool async) override;

    // A channel can be chosen for the cleaning by hand.
    static bool Selectable(const printer::PrinterView& printer, int channel);
    // The cleaning buttons take presses: no stop input, fold, full waste tank or aborting job, and the ink
    // supply is up.
    static bool CleaningAllowed(const printer::PrinterView& printer);
    // Test draw takes presses: no job, the machine runs, no stop input, no feeding, the boards are powered
    // and the ink supply is up.
    static bool TestDrawAllowed(const printer::PrinterView& printer);

  private:
    // Models 10, 11 and 14 with four tanks feed channel 7 − c from the tank of channel c.
    static bool MirroredTanks(int model);
    void Refresh(const printer::PrinterView& printer);
};
