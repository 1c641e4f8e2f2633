// The main panel's popups: the power, tension, roll and heater settings chosen from a list hanging
// from the pressed control. A list closed without a choice changes nothing.
#include <cstdio>
#include <string>
#include <utility>
#include <vector>

#include "devices/base/zrf_drv.h"
#include "frameworklib/parms/zrf_parm.h"
#include "frameworklib/ui/zrf_popup.h"
#include "machine/model/model_sets.h"
#include "pages/shell/kfw_app.h"
#include "pages/shell/kfw_panel.h"

namespace {

// Turns a press on a setting control into a modal list and writes the chosen row to a parameter.
// SettingPopup is the entry: it looks the id up among the table-driven value popups, then among
// four handlers with rules of their own, and tells its caller whether the id was one of these.
// Lists from both go through ChooseFromList, whose row numbers count from 1, so each user of a
// choice has to shift it back. Where ApplyMotionSettings is called, the parameters have been set
// first.
constexpr int kRowHeight = 35;
// SetPoint goes to a driver as degrees times ten: 60 degrees is sent as 600.
constexpr int kDeciDegree = 10;

// A list of `count` values from `first` in steps of `step`, each shown in `format`.
struct Scale {
    int first, step, count;
    const char* format;

    // Rows count from 1, so the first gives `first`: for kCompensation choice 9 is -8 + 8 * 1 = 0.
    // Callers must drop choices of 0 or less beforehand, as 0 would give a value below the scale.
    int ValueOf(int choice) const { return first + (choice - 1) * step; }
    std::vector<std::string> Items() const {
        std::vector<std::string> items;
        for (int i = 0; i < count; ++i) {
            char item[32];
            // Row i is choice i + 1 of ValueOf; the two formulas must agree, or the list would
            // show one value and store another.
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
// Runs from -8 to +8. The plus flag signs the positive rows and is also what Items tests to find
// the list with a zero in its middle.
constexpr Scale kCompensation{-8, 1, 17, "%+d%%"};
constexpr Scale kHeaterDegrees{40, 10, 5, "%d\xC2\xB0"};

// The settings chosen from a list of values: the value goes to the parameter and, where a format is
// given, to the control's text.
struct ValuePopup {
    int id;
    const char* parameter;
    // Held by reference, so a scale must outlive its entry; those used here are namespace
    // constants.
    const Scale& scale;
    const char* text;  // null: the text stays
};
constexpr ValuePopup kValuePopups[] = {
    {44, "Status.ElectrostaticBars.Power", kPercent, "%d%%"},
    {57, "Settings.Belt.ExtractionCompensation", kCompensation, nullptr},
    {60, "Settings.Belt.DryerPower", kPercent, "%d%%"},
    {71, "Settings.Washer.WaterFlow", kFlow, "%d%%"},
    {87, "Settings.Belt.IRpower", kPercent, "%d%%"},
};
// The belt heater: in degrees on the models whose heater takes a set point, else in percent.
constexpr ValuePopup kHeaterPercent{65, "Settings.Belt.HeaterPower", kPercent, "%d%%"};
constexpr ValuePopup kHeaterSetPoint{65, "Settings.Belt.HeaterPower", kHeaterDegrees, nullptr};

constexpr int kGripControl = 47, kRollModeControl = 51, kRollHeaterControl = 52, kVacuumControl = 84;
constexpr int kVacuumPowerParameter = 83;
// GripPopup builds its rows from this order and stores the row's position, so inserting a value in
// the middle changes what the later stored numbers stand for.
constexpr int kTensions[] = {5, 7, 10, 15, 20, 30, 40, 50, 60, 80, 100};
constexpr int kRollModeOscillating = 1, kRollModeAutomatic = 2;

KfwApp* App() {
    return static_cast<KfwApp*>(ZRFapp::Instance);
}

// The pointers borrow the text of `items`, which must stay alive and unchanged while the list is
// used. The null at the end marks where the list stops.
std::vector<const char*> Pointers(const std::vector<std::string>& items) {
    std::vector<const char*> list;
    for (const std::string& item : items) list.push_back(item.c_str());
    list.push_back(nullptr);
    return list;
}

}  // namespace

int KfwPanel::ChooseFromList(int id, const char* title, const std::vector<std::string>& items) {
    const std::vector<const char*> list = Pointers(items);
    return ZRFpopup::ShowModal(*Widget(id), title, list.data(), nullptr, kRowHeight);
}

// Returns true when the id has a popup here, even if the list was closed without a choice, and
// false for a foreign id or when there is no app yet.
bool KfwPanel::SettingPopup(int id) {
    KfwApp* app = App();
    if (app == nullptr) return false;
    MachineControl& control = app->Control();
    const bool setPointHeater = model::kVqk20Config.Has(app->Model().id);
    const ValuePopup* popup =
        id == kHeaterPercent.id ? (setPointHeater ? &kHeaterSetPoint : &kHeaterPercent) : nullptr;
    // The scan does not stop at a match: a repeated id would take its last row, and a row with id
    // 65 would override the heater entry picked above.
    for (const ValuePopup& p : kValuePopups)
        if (p.id == id) popup = &p;
    if (popup != nullptr) {
        const int choice = ChooseFromList(id, "", popup->scale.Items());
        if (choice <= 0) return true;
        const int value = popup->scale.ValueOf(choice);
        ZRFparm::Find(popup->parameter).SetValue(value);
        control.ApplyMotionSettings(true);
        // Told apart by address, since both heater entries share their id and parameter. Only the
        // set point entry also drives the heater itself, if one is fitted.
        if (popup == &kHeaterSetPoint) {
            if (ZRFdrv* heater = control.Plotter().beltHeaterDrv)
                heater->SetConfig("SetPoint", value * kDeciDegree, 0);
        }
        if (popup->text != nullptr) Widget(id)->SetText(popup->text, value);
        return true;
    }
    // The popups with rules of their own.
    using Show = void (KfwPanel::*)(KfwApp&);
    static constexpr std::pair<int, Show> kOwnPopups[] = {{kGripControl, &KfwPanel::GripPopup},
                                                          {kRollModeControl, &KfwPanel::RollModePopup},
                                                          {kRollHeaterControl, &KfwPanel::RollHeaterPopup},
                                                          {kVacuumControl, &KfwPanel::VacuumPopup}};
    // Inside this loop `control` is the id from the table and hides the MachineControl of the same
    // name.
    for (const auto& [control, show] : kOwnPopups)
        if (control == id) {
            (this->*show)(*app);
            return true;
        }
    return false;
}

void KfwPanel::GripPopup(KfwApp& app) {
    if (app.Control().IsRemoteMode()) return;
    std::vector<std::string> items{"Speed"};
    for (const int t : kTensions) items.push_back("Tension " + std::to_string(t) + "%");
    const int choice = ChooseFromList(kGripControl, "", items);
    if (choice <= 0) return;
    // "Speed" stores 0 and leaves the tension set point as it was. Choice 5, "Tension 15%", stores
    // 4 and takes kTensions[3], which is 15.
    ZRFparm::Find("Motion.EL.WithGrip").SetValue(choice - 1);
    if (choice > 1) ZRFparm::Find("Motion.EL.TensionSetpoint").SetValue(kTensions[choice - 2]);
    app.Control().ApplyMotionSettings(true);
    UpdatePages(false);
}

void KfwPanel::RollModePopup(KfwApp& app) {
    MachineControl& control = app.Control();
    auto& mode = control.Plotter().movingRollMode;
    ZRFparm& speed = ZRFparm::Find("Motion.PressureRoll.PendulumSpeed");
    // On these models the list sets only the speed and leaves the mode alone; in another mode the
    // press does nothing.
    if (model::kVqk20Config.Has(app.Model().id)) {
        // The roll's speed, while it oscillates.
        if (mode.load() != kRollModeOscillating) return;
        const int choice = ChooseFromList(kRollModeControl, "<Roll speed>", kFlow.Items());
        if (choice <= 0) return;
        speed.SetValue(kFlow.ValueOf(choice));
        control.ApplyMotionSettings(true);
        UpdatePages(false);
        return;
    }
    const std::vector<std::string> items{"<Stopped>",
                                         "<Forward/Reverse> 25%",
                                         "<Forward/Reverse> 50%",
                                         "<Forward/Reverse> 75%",
                                         "<Forward/Reverse> 100%",
                                         "<Automatic>"};
    const int choice = ChooseFromList(kRollModeControl, "<Pressure roll mode>", items);
    if (choice <= 0) return;
    if (choice == 1) {
        mode = 0;
    } else if (choice < static_cast<int>(items.size())) {
        mode = kRollModeOscillating;
        // Choices 2 to 5 give 25, 50, 75 and 100. Stopped and automatic keep the last speed.
        speed.SetValue((choice - 1) * 25);
    } else {
        mode = kRollModeAutomatic;
    }
    control.ApplyMotionSettings(true);
    UpdatePages(false);
}

void KfwPanel::RollHeaterPopup(KfwApp& app) {
    MachineControl& control = app.Control();
    ZRFparm& setPoint = ZRFparm::Find("Status.PressureRollTemperatureSetpoint");
    if (!model::kVqk20Config.Has(app.Model().id)) {
        // A switch: the heater on or off.
        setPoint.SetValue(setPoint.IsZero() ? 1 : 0);
        UpdatePages(false);
        return;
    }
    const std::vector<std::string> items{"OFF",        "40\xC2\xB0", "45\xC2\xB0",
                                         "50\xC2\xB0", "55\xC2\xB0", "60\xC2\xB0"};
    const int choice = ChooseFromList(kRollHeaterControl, "", items);
    if (choice <= 0) return;
    // Choice 1 is off and gives 0; choice 5 gives 40 + 3 * 5 = 55, matching its row.
    const int degrees = choice == 1 ? 0 : 40 + (choice - 2) * 5;
    setPoint.SetValue(degrees);
    if (ZRFdrv* roll = control.Plotter().movingRollDrv) {
        roll->SetConfig("SetPoint", degrees * kDeciDegree, 0);
        // Off sends a set point of 0 and then Run 0; a temperature sends its set point before Run
        // 1.
        roll->SetConfig("Run", degrees > 0 ? 1 : 0, 0);
    }
}

void KfwPanel::VacuumPopup(KfwApp& app) {
    MachineControl& control = app.Control();
    const int steps = control.Plotter().vq4.vacuumLevels;
    if (steps <= 0) return;
    std::vector<std::string> items;
    // Integer division rounds down: three levels show as 33%, 66% and 100%. The parameter gets the
    // level's index from 0, not the percentage.
    for (int i = 0; i < steps; ++i) items.push_back(std::to_string((i + 1) * 100 / steps) + "%");
    const int choice = ChooseFromList(kVacuumControl, "", items);
    if (choice <= 0) return;
    ZRFparm::ById(kVacuumPowerParameter).SetValue(choice - 1);
    control.ApplyMotionSettings(true);
    ShowPage(nullptr);
}
