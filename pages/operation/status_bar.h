#pragma once
// The status and unit bar, a sub page of the local, the remote and the test print page: the top line
// (clock, environment or print buffer, and the media counter), the speed limit, the ink drops and the
// fabric-end and fold icons above the bar, and the unit bar along the bottom: one wide switch for each
// optional unit of the machine, each with its small setting and state buttons. The switches and their
// setting buttons are bound to their parameters or are the main panel's commands; the page keeps their
// texts, colours and states current and opens the washer options of models 12 and 13.
#include <cstdint>
#include <string>
#include <vector>

#include "frameworklib/ui/zrf_page.h"
#include "machine/parms/machine_parameters.h"
#include "printer/printer.h"

class ZRFpanel;
class ZRFwidget;

class UI_PAGE_StatusAndControls : public ZRFpage {
  public:
    // Dryer kinds of the machine's configuration: 2 built in with a temperature setting, 6 a separate
    // dryer program, 0 and 7 none, others a dryer with a power setting.
    static constexpr int kDryerNone = 0, kDryerBuiltIn = 2, kDryerProgram = 6, kDryerAbsent = 7;
    static constexpr int kWasherOptions = 67;
    static constexpr int kFirstInkDrop = 111;
    // The unit switches that the main panel's routes name: each is its parameter's control.
    static constexpr int kVacuum = parm::kStatusVacuum, kWidener = parm::kStatusWidener,
                         kBeltHeater = parm::kStatusBeltHeater;
    static constexpr int kDryerTemperature = 62, kMediaCounter = 93, kDryerProgramPower = 1716;

    // One unit's place on the bar, in pixels: left edge, width and right edge.
    struct Slot {
        int left = 0, width = 0, right = 0;
    };
    // The places of `units` units on a panel `width` pixels wide: pitch (W − 6) / n, first left edge
    // (W + 2 − pitch · n) / 2, each pitch − 2 wide.
    static std::vector<Slot> UnitSlots(int units, int width);
    // The main switches' ids of the machine's units, in bar order.
    static std::vector<int> UnitIds(const printer::PrinterView& printer);

    // How a temperature against its set point is written: below set point − 2 blue, above set point
    // + 10 red, else black; whole degrees (tenths divided by 10, truncated).
    enum class Tone { kNeutral, kCold, kHot };
    static Tone HeaterTone(int32_t tenths, int setPoint);
    // The environment icons' pictures: temperature up to 22 °C blue, from 28 °C red; humidity below
    // 50 % orange.
    static const char* TemperatureIcon(int degrees);
    static const char* HumidityIcon(int percent);

    UI_PAGE_StatusAndControls();
    void BuildControls(ZRFpage* target) override;
    // Glue-application mode switches the pressure roll off and takes the washer down; the speed limit's
    // text; the job marks on the switches that a job keeps.
    // Each ink slot's drop in its ink's colour (none for a slot without ink).
    void OnEnter() override;
    void OnUpdate(bool blink) override;
    // The washer options in their floating window; the dryer program's panel, shown over the pages
    // with a close button.
    bool OnEvent(int id, bool async) override;

    // The work of the bar's controls, which the main panel's route table hands here while the bar is
    // shown (UI thread).
    // The setting buttons: a list under the button (powers, extraction compensation, water flow, the
    // widener's tension, the pressure roll's mode or speed and heater, the vacuum plate's power); the
    // choice is set and the motion settings applied, and where the list's values are whole percents the
    // button shows the value. True for the ids of those buttons.
    static bool ChoosesSetting(int id);
    static void ChooseSetting(ZRFpanel& panel, int id);
    // The unit switches (vacuum, widener, extraction, dryer, belt heater, IR lamps): the output each
    // writes; 0 for another id. The switch has toggled its parameter: the output follows it (the vacuum
    // only while a job runs or the media feeds: it holds moving media; the widener by the state the
    // machine reports), and the belt heater of models 12 and 13 gets its set point.
    static int SwitchOutput(int id);
    static void SwitchUnit(ZRFpanel& panel, int id);
    // The built-in dryer's temperature on the keyboard.
    static void EditDryerTemperature(ZRFpanel& panel);
    // "<Reset counter ?>"; Yes sets the media counter to 0.
    static void AskMediaCounterReset(ZRFpanel& panel);
    // The dryer program's power control after a press, which asked the program to switch its power.
    static void ShowDryerPower(ZRFpanel& panel);
    // The power control as the dryer program's power shows: on, green and held to switch off; or off.
    static void ShowDryerPowerState(ZRFwidget& control, bool on);

  private:
    void AddTopRows(ZRFpage& into, const printer::PrinterView& printer);
    void AddUnitBar(ZRFpage& into, const printer::PrinterView& printer);
    void ShowInkDrops(const printer::PrinterView& printer);
    void ShowSettings(const printer::PrinterView& printer);
    void ShowHeaters(const printer::PrinterView& printer, const printer::Readings& readings);
    void ShowDryerProgram(const printer::Readings& readings);
    void ShowInfoPane(const printer::Readings& readings, bool blink);
    void ShowFabricIcons(const printer::PrinterView& printer);

    uint32_t blinks_ = 0;  // for the life of the program
    int shownTemperature_ = -1000, shownHumidity_ = -1000;
};

// The name the page is registered under ("StatusAndControls").
const char* StatusAndControlsName();
