#pragma once
// Tuning the media transport and the belt washer while printing.
//
// "FeedCompAndWasher", a sub page of the remote and the test print page: the media feed compensation
// with its − and + buttons and, on the machines with a washer, the anti-foam timing and shot (the main
// panel's); a changed compensation or timing is saved to the current media profile.
//
// "WasherOptions", shown in a floating window from the unit bar of models 12 and 13: the washer's water
// flow, brush speed and blade cleaning interval, each chosen from a list of its own, a blade cleaning
// now, and the belt's air blade.
#include "frameworklib/ui/zrf_page.h"
#include "machine/parms/machine_parameters.h"

class ZRFpanel;

class UI_PAGE_FeedCompAndWasher : public ZRFpage {
  public:
    UI_PAGE_FeedCompAndWasher();
    void BuildControls(ZRFpage* target) override;
    // The anti-foam shot only while the washer is up.
    void OnUpdate(bool blink) override;
    // The anti-foam duration or interval changed: logged and saved to the current media profile.
    bool OnEvent(int id, bool async) override;

    static constexpr int kCompensation = 195, kCompensationMore = 108, kCompensationLess = 109;
    static constexpr double kCompensationStep = 1.0;
    // The compensation's + (108) or − (109), which the main panel's route table hands here while the
    // page is shown: the compensation raised or lowered by one step within its range, its field shown
    // again, the pages updated and the current media profile saved.
    static void StepCompensation(ZRFpanel& panel, int id);
};

class UI_PAGE_WasherOptions : public ZRFpage {
  public:
    // The lists' ids (their parameters), the Clean now button and the air blade's parameter.
    static constexpr int kWaterFlowList = parm::kWasherWaterFlowIndex;
    static constexpr int kBrushSpeedList = parm::kWasherBrushSpeedIndex;
    static constexpr int kBladeCleaningList = parm::kBladeCleaningIndex;
    static constexpr int kCleanNow = 77;
    static constexpr int kAirBlade = 79;

    UI_PAGE_WasherOptions();
    void BuildControls(ZRFpage* target) override;
    // A list's entry chosen: its setting takes the entry's value (peers notified). Clean now: the
    // blade is cleaned at the next chance.
    bool OnEvent(int id, bool async) override;

    // The values of the lists' entries: water flow and brush speed "10 %" … "100 %" (index 0 … 9),
    // blade cleaning "<Never>", "<Every 50 meters>" … "<Every 300 meters>" (index 0 … 6).
    static int PercentOf(int index);
    static int MetresOf(int index);
    // The floating window's height on the machine: 1.25, +1 on models 12 and 13, +1.75 with the
    // moving blade, +1 with the air blade.
    static double FloatingHeight(int model);
};

// The names the pages are registered under.
const char* FeedCompAndWasherName();
const char* WasherOptionsName();
