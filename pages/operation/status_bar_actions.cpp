// The unit bar's work: its switches write their units' outputs, its setting buttons choose powers,
// tensions, speeds and set points from a list hanging from the button (a list closed without a choice
// changes nothing), and the media counter is reset. The main panel's route table hands these presses
// here while the bar is shown.
#include <cstdio>
#include <string>
#include <utility>
#include <vector>

#include "frameworklib/parms/zrf_parm.h"
#include "frameworklib/ui/zrf_panel.h"
#include "frameworklib/ui/zrf_popup.h"
#include "machine/model/io_ids.h"
#include "machine/model/machine_states.h"
#include "machine/model/model_sets.h"
#include "machine/parms/machine_parameters.h"
#include "pages/kit/controls.h"
#include "pages/operation/status_bar.h"

namespace {

constexpr int kListRowHeight = 35;
constexpr int kDeciDegree = 10;

// A list of `count` values from `first` in steps of `step`, each shown in `format`.
struct Scale {
    int first, step, count;
    const char* format;

    int ValueOf(int choice) const { return first + (choice - 1) * step; }
    std::vector<std::string> Items() const {
        std::vector<std::string> items;
        for (int i = 0; i < count; ++i) {
            char item[32];
            const int v = first + i * step;
            // The signed list shows its middle as " 0%".
            std::snprintf(item, sizeof item, v == 0 && format[1] == '+' ? " %d%%" : format, v);
            items.emplace_back(item);
        }
        return items;
    }
};

constexpr Scale kPercent{0, 10, 11, "%d%%"};
constexpr Scale kFlow{10, 10, 10, "%d%%"};
constexpr Scale kCompensation{-8, 1, 17, "%+d%%"};
constexpr Scale kHeaterDegrees{40, 10, 5, "%d\xC2\xB0"};

// The settings chosen from a list of values: the value goes to the parameter and, where a format is
// given, to the control's text.
struct ValueList {
    int id;
    const char* parameter;
    const Scale& scale;
    const char* text;  // null: the text stays
};
constexpr ValueList kValueLists[] = {
    {44, "Status.ElectrostaticBars.Power", kPercent, "%d%%"},
    {57, "Settings.Belt.ExtractionCompensation", kCompensation, nullptr},
    {60, "Settings.Belt.DryerPower", kPercent, "%d%%"},
    {71, "Settings.Washer.WaterFlow", kFlow, "%d%%"},
    {87, "Settings.Belt.IRpower", kPercent, "%d%%"},
};
// The belt heater: in degrees on the models whose heater takes a set point, else in percent.
constexpr ValueList kHeaterPercent{65, "Settings.Belt.HeaterPower", kPercent, "%d%%"};
constexpr ValueList kHeaterSetPoint{65, "Settings.Belt.HeaterPower", kHeaterDegrees, nullptr};

constexpr int kGrip = 47, kRollMode = 51, kRollHeater = 52, kVacuumPower = 84;
constexpr int kVacuumPowerParameter = 83;
constexpr int kDryerTemperatureParameter = 61;  // "Settings.Belt.DryerTemperature"
constexpr int kTensions[] = {5, 7, 10, 15, 20, 30, 40, 50, 60, 80, 100};
constexpr int kRollStopped = 0, kRollPendulum = 1, kRollAutomatic = 2;

// The unit switches: the output each writes and the parameter its control toggled.
struct UnitSwitch {
    int id;
    int output;
};
constexpr UnitSwitch kSwitches[] = {
    {parm::kStatusVacuum, output::kVacuum},         {parm::kStatusWidener, output::kWidener},
    {parm::kStatusExtraction, output::kExtraction}, {parm::kStatusDryer, output::kDryer},
    {parm::kStatusBeltHeater, output::kBeltHeater}, {parm::kStatusIrLamps, output::kIrLamps},
};

bool Vqk20(const printer::PrinterView& printer) {
    return model::kVqk20Config.Has(printer.Model());
}

// The popup under control `id`: the chosen item from 1, 0 when closed without a choice.
int Choose(ZRFpanel& panel, int id, const char* title, const std::vector<std::string>& items) {
    std::vector<const char*> list;
    for (const std::string& item : items) list.push_back(item.c_str());
    list.push_back(nullptr);
    return ZRFpopup::ShowModal(*panel.Widget(id), title, list.data(), nullptr, kListRowHeight);
}

void ChooseGrip(ZRFpanel& panel, printer::Printer& printer) {
    if (printer.RemoteMode()) return;
    std::vector<std::string> items{"Speed"};
    for (const int t : kTensions) items.push_back("Tension " + std::to_string(t) + "%");
    const int choice = Choose(panel, kGrip, "", items);
    if (choice <= 0) return;
    ZRFparm::Find("Motion.EL.WithGrip").SetValue(choice - 1);
    if (choice > 1) ZRFparm::Find("Motion.EL.TensionSetpoint").SetValue(kTensions[choice - 2]);
    printer.ApplyMotionSettings();
    panel.UpdatePages(false);
}

void ChooseRollMode(ZRFpanel& panel, printer::Printer& printer) {
    ZRFparm& speed = ZRFparm::Find("Motion.PressureRoll.PendulumSpeed");
    if (Vqk20(printer)) {
        // The roll's speed, while it swings.
        if (printer.Measured().pressureRollMode != kRollPendulum) return;
        const int choice = Choose(panel, kRollMode, "<Roll speed>", kFlow.Items());
        if (choice <= 0) return;
        speed.SetValue(kFlow.ValueOf(choice));
        printer.ApplyMotionSettings();
        panel.UpdatePages(false);
        return;
    }
    const std::vector<std::string> items{"<Stopped>",
                                         "<Forward/Reverse> 25%",
                                         "<Forward/Reverse> 50%",
                                         "<Forward/Reverse> 75%",
                                         "<Forward/Reverse> 100%",
                                         "<Automatic>"};
    const int choice = Choose(panel, kRollMode, "<Pressure roll mode>", items);
    if (choice <= 0) return;
    if (choice == 1) {
        printer.SetPressureRollMode(kRollStopped);
    } else if (choice < static_cast<int>(items.size())) {
        speed.SetValue((choice - 1) * 25);
        printer.SetPressureRollMode(kRollPendulum);
    } else {
        printer.SetPressureRollMode(kRollAutomatic);
    }
    printer.ApplyMotionSettings();
    panel.UpdatePages(false);
}

void ChooseRollHeater(ZRFpanel& panel, printer::Printer& printer) {
    ZRFparm& setPoint = ZRFparm::Find("Status.PressureRollTemperatureSetpoint");
    if (!Vqk20(printer)) {
        // A switch: the heater on or off.
        setPoint.SetValue(setPoint.IsZero() ? 1 : 0);
        panel.UpdatePages(false);
        return;
    }
    const std::vector<std::string> items{"OFF",        "40\xC2\xB0", "45\xC2\xB0",
                                         "50\xC2\xB0", "55\xC2\xB0", "60\xC2\xB0"};
    const int choice = Choose(panel, kRollHeater, "", items);
    if (choice <= 0) return;
    const int degrees = choice == 1 ? 0 : 40 + (choice - 2) * 5;
    setPoint.SetValue(degrees);
    printer.SetHeater(printer::Heater::PressureRoll, degrees * kDeciDegree, degrees > 0);
}

void ChooseVacuumPower(ZRFpanel& panel, printer::Printer& printer) {
    const int steps = printer.Measured().vacuumPlateSteps;
    if (steps <= 0) return;
    std::vector<std::string> items;
    for (int i = 0; i < steps; ++i) items.push_back(std::to_string((i + 1) * 100 / steps) + "%");
    const int choice = Choose(panel, kVacuumPower, "", items);
    if (choice <= 0) return;
    ZRFparm::ById(kVacuumPowerParameter).SetValue(choice - 1);
    printer.ApplyMotionSettings();
    kit::ShowPage(nullptr);
}

void ChooseValue(ZRFpanel& panel, printer::Printer& printer, const ValueList& list) {
    const int choice = Choose(panel, list.id, "", list.scale.Items());
    if (choice <= 0) return;
    const int value = list.scale.ValueOf(choice);
    ZRFparm::Find(list.parameter).SetValue(value);
    printer.ApplyMotionSettings();
    if (&list == &kHeaterSetPoint) printer.SetHeater(printer::Heater::Belt, value * kDeciDegree, true);
    if (list.text != nullptr) panel.Widget(list.id)->SetText(list.text, value);
}

}  // namespace

bool UI_PAGE_StatusAndControls::ChoosesSetting(int id) {
    for (const ValueList& list : kValueLists)
        if (list.id == id) return true;
    return id == kHeaterPercent.id || id == kGrip || id == kRollMode || id == kRollHeater ||
           id == kVacuumPower;
}

void UI_PAGE_StatusAndControls::ChooseSetting(ZRFpanel& panel, int id) {
    printer::Printer* printer = printer::Current();
    if (printer == nullptr) return;
    switch (id) {
        case kGrip:
            ChooseGrip(panel, *printer);
            return;
        case kRollMode:
            ChooseRollMode(panel, *printer);
            return;
        case kRollHeater:
            ChooseRollHeater(panel, *printer);
            return;
        case kVacuumPower:
            ChooseVacuumPower(panel, *printer);
            return;
        default:
            break;
    }
    if (id == kHeaterPercent.id) {
        ChooseValue(panel, *printer, Vqk20(*printer) ? kHeaterSetPoint : kHeaterPercent);
        return;
    }
    for (const ValueList& list : kValueLists)
        if (list.id == id) ChooseValue(panel, *printer, list);
}

int UI_PAGE_StatusAndControls::SwitchOutput(int id) {
    for (const UnitSwitch& s : kSwitches)
        if (s.id == id) return s.output;
    return 0;
}

void UI_PAGE_StatusAndControls::SwitchUnit(ZRFpanel& panel, int id) {
    printer::Printer* printer = printer::Current();
    const int output = SwitchOutput(id);
    if (printer == nullptr || output == 0) return;
    ZRFparm& state = ZRFparm::ById(id);
    switch (id) {
        case kVacuum: {
            // The vacuum holds the media while it moves: at once during a job or a feed, else with them.
            const bool moving =
                printer->JobState() != JOB_IDLE || printer->Status(status::kMediaFeeding) != 0;
            if (moving) printer->SetOutput(output, static_cast<int>(state.Value()));
            break;
        }
        case kWidener: {
            // The widener's switch turns the unit over from what the machine reports, and shows that.
            const int on = printer->Status(status::kWidener) == 0 ? 1 : 0;
            printer->SetOutput(output, on);
            state.SetValue(on);
            panel.Widget(id)->UpdateFromParameter();
            break;
        }
        default:
            printer->SetOutput(output, static_cast<int>(state.Value()));
            if (id == kBeltHeater && Vqk20(*printer))
                printer->SetHeater(
                    printer::Heater::Belt,
                    static_cast<int32_t>(ZRFparm::Find("Settings.Belt.HeaterPower").Value()) * kDeciDegree,
                    true);
            break;
    }
    panel.UpdatePages(false);
}

void UI_PAGE_StatusAndControls::EditDryerTemperature(ZRFpanel& panel) {
    panel.EditParameter("<Heater temperature>", &ZRFparm::ById(kDryerTemperatureParameter), false);
    panel.UpdatePages(false);
}

void UI_PAGE_StatusAndControls::AskMediaCounterReset(ZRFpanel& panel) {
    printer::Printer* printer = printer::Current();
    if (printer == nullptr || !kit::AskYesNo(panel, "<Reset counter ?>")) return;
    printer->ResetMediaCounter();
    panel.UpdatePages(false);
}

void UI_PAGE_StatusAndControls::ShowDryerPower(ZRFpanel& panel) {
    const printer::Printer* printer = printer::Current();
    if (printer == nullptr) return;
    // The press went to the dryer program as its power toggle: the control shows the state it asked for
    // until the program reports its power and the update shows that.
    ShowDryerPowerState(*panel.Widget(kDryerProgramPower), !printer->Measured().dryerPower);
}
