/*
 * Builds and refreshes the machine's status page: a top line of information, a row of icons with
 * the ink drops, and a bar with a switch and small setting controls for the units the machine has.
 * BuildControls lays the page out from the model, the parameters and the readings: UnitIds picks
 * the units, UnitSlots divides the panel's width among them and AddUnit fills each slot. OnEnter
 * sets the ink pictures, the glue mode's consequences and the job's switch styles; OnUpdate then
 * writes settings and readings into the controls, found by id. Building and updating test the
 * options separately, so a changed condition may have to change in both. The blink count and the
 * last shown environment values carry over between updates.
 */
#include "pages/operation/status_bar.h"

#include <ctime>

#include "frameworklib/parms/zrf_parm.h"
#include "frameworklib/ui/zrf_panel.h"
#include "machine/model/io_ids.h"
#include "machine/model/machine_states.h"
#include "machine/model/model_sets.h"
#include "machine/parms/machine_parameters.h"
#include "machine/parms/model_defaults.h"
#include "pages/kit/controls.h"
#include "pages/kit/ink_drops.h"
#include "pages/kit/warning_line.h"
#include "pages/operation/feed_washer_pages.h"
#include "pages/shell/shell_services.h"
#include "printer/views/ink_columns.h"

namespace {

// Both the registration in the constructor and StatusAndControlsName() use this one string, so a
// lookup by that function finds the page.
constexpr const char* kName = "StatusAndControls";

// The unit bar's row and heights (grid units).
constexpr double kBarY = 8.7, kSwitchH = 1.3, kSmallH = 0.65;
// Widths in pixels, unlike the row and heights above, which are in grid units; kit::Pixels
// converts them when a place is made.
constexpr int kSettingW = 65, kIconW = 44;

// The switches and setting buttons.
using Bar = UI_PAGE_StatusAndControls;
// These numbers are the control ids by which GetWidget finds a control again after the build, so
// they have to stay distinct within the page. Several switches use a parameter's id from parm:: as
// their own.
constexpr int kVacuum = Bar::kVacuum, kVacuumPlate = 84;
constexpr int kWidener = Bar::kWidener, kWidenerGrip = 47;
constexpr int kStaticBars = parm::kStaticBarsEnable, kStaticBarsPower = 44,
              kDischarge = parm::kStaticBarsDischarge;
constexpr int kPressureRoll = panel_code::kPressureRoll, kRollMode = 51, kRollHeater = 52, kSelvedges = 48;
constexpr int kExtraction = parm::kStatusExtraction, kExtractionCompensation = 57;
constexpr int kWasher = parm::kStatusWasher, kWaterFlow = 71;
constexpr int kDryer = parm::kStatusDryer, kDryerPower = 60, kDryerTemperature = Bar::kDryerTemperature;
// The four zones take consecutive ids from kDryerZone1, 1717 to 1720; AddDryerProgram and
// ShowDryerProgram both count up from it, so the three ids after it must stay free.
constexpr int kDryerPanel = 240, kDryerProgramPower = Bar::kDryerProgramPower, kDryerZone1 = 1717;
// Closes the dryer program's panel; the main panel takes its press.
constexpr PageElement kClosePanelRow = kit::Row(panel_code::kCloseRemotePanel, "ID_CLOSE_REMOTE_PANEL", 0,
                                                {kit::Pixels(750), kit::Pixels(80)}, "Tab_Close");
constexpr int kIrLamps = parm::kStatusIrLamps, kIrPower = 87;
constexpr int kBeltHeater = Bar::kBeltHeater, kBeltHeaterPower = 65;
constexpr int kFeeder = parm::kFeederVacuum;
// The top line and the icon row.
constexpr int kInfoPane = 217, kEnvTemperatureIcon = 99, kEnvTemperature = 100, kEnvHumidityIcon = 101,
              kEnvHumidity = 102, kMediaCounter = Bar::kMediaCounter, kSpeedLimit = 98, kFabricEnd = 96,
              kFold = 97;
// Parameter 215: glue-application mode.
constexpr uint32_t kGlueWarning = warnings::Bit(13);
// Set on the switches that a job keeps as they are.
constexpr uint32_t kJobKeeps = kStyleHoldToSwitchOff;
// The values of "Settings.LeftInfoPane"; with any other value, 0 included, no pane is built and
// ShowInfoPane writes none.
constexpr int kInfoClock = 1, kInfoEnvironment = 2, kInfoBuffer = 3;

// Style of a unit's main switch. AddUnit uses it by default and adds kStyleThreeState for the
// extraction.
constexpr uint32_t kSwitch = UI_ALTERNATE_SKIN | kKindButton | UI_FONT_MEDIUM | kit::kGreen;
// Style of a setting that shows its value as centred text; kIcon below is for controls that show a
// picture, and kSmallIcon adds tiny centred text, as for the pendulum speed on the roll's mode
// button.
constexpr uint32_t kSetting =
    kStyleLinkPrevious | UI_ALTERNATE_SKIN | kKindButton | UI_CENTER | UI_FONT_MEDIUM;
constexpr uint32_t kIcon = kStyleLinkPrevious | UI_ALTERNATE_SKIN | kKindButton;
constexpr uint32_t kSmallIcon = kIcon | UI_CENTER | UI_FONT_TINY;

// True for any value other than zero. Where 2 means something else than 1, as in
// "Options.EnableWidener", the code compares through IntOf instead.
bool Option(const char* name) {
    return !ZRFparm::Find(name).IsZero();
}

int IntOf(const char* name) {
    return static_cast<int>(ZRFparm::Find(name).Value());
}

// Read afresh on each call, so a change of the parameter takes effect at the next update without
// the page being built again.
bool GlueMode() {
    return !ZRFparm::ById(parm::kGlueMode).IsZero();
}

bool Vqk20(const printer::PrinterView& printer) {
    return model::kVqk20Config.Has(printer.Model());
}

// Every model has the vacuum or the washer.
bool HasVacuum(int model) {
    // The exact opposite of the test UnitIds makes for the washer, so the bar gets one of the two
    // and not both.
    return !model::kWasher.Has(model);
}

// The kind follows from the model together with the enable parameter, not from the parameter
// alone. UnitIds, AddUnit and OnUpdate all decide by this function, which keeps the built controls
// and the updated ones in step.
int DryerKind(const printer::PrinterView& printer) {
    return modeldefaults::DryerType(printer.Model(), parm::Int(parm::kEnableDryer));
}

bool HasDryer(const printer::PrinterView& printer) {
    const int kind = DryerKind(printer);
    // Two different kinds stand for no dryer on the bar, so both have to be excluded.
    return kind != UI_PAGE_StatusAndControls::kDryerNone && kind != UI_PAGE_StatusAndControls::kDryerAbsent;
}

// A small control at `fromRight` pixels left of the slot's right edge.
kit::Place Beside(const UI_PAGE_StatusAndControls::Slot& slot, int fromRight, int width) {
    // The height is half the switch's, so the control covers only the upper half and leaves the
    // lower half of the switch free. For a slot ending at pixel 135, fromRight 65 and width 65
    // give pixels 70 to 135.
    return {kit::Pixels(slot.right - fromRight), kBarY, kit::Pixels(width), kSmallH};
}

void AddSetting(ZRFpage& into, const UI_PAGE_StatusAndControls::Slot& slot, int id, const char* name) {
    kit::AddRow(into, kit::Row(id, name, kSetting, Beside(slot, kSettingW, kSettingW)));
}

// The format must take exactly one int; a percent sign to be shown is written as "%%", so "%d%%"
// with 80 shows "80%".
void SetText(ZRFpage& page, int id, const char* format, int value) {
    page.GetWidget(id)->SetText(format, value);
}

// The neutral case writes black explicitly, because a control coloured blue or red by an earlier
// update has to be set back.
void SetTone(ZRFwidget* widget, UI_PAGE_StatusAndControls::Tone tone) {
    switch (tone) {
        case UI_PAGE_StatusAndControls::Tone::kCold:
            widget->SetTextColor(0, 0, 255);
            break;
        case UI_PAGE_StatusAndControls::Tone::kHot:
            widget->SetTextColor(255, 0, 0);
            break;
        case UI_PAGE_StatusAndControls::Tone::kNeutral:
            widget->SetTextColor(0, 0, 0);
            break;
    }
}

// The pressure roll's small buttons: models 12 and 13 its heater, mode and selvedges; the others the
// moving roll's heater and mode.
void AddPressureRollIcons(ZRFpage& into, const printer::PrinterView& printer,
                          const UI_PAGE_StatusAndControls::Slot& slot) {
    // Offsets add up from the slot's right edge: the heater takes the last 44 pixels, the mode the
    // 44 before it, and the selvedges start at 153, which is 44 + 44 + 65.
    if (Vqk20(printer)) {
        kit::AddRow(into,
                    kit::Row(kRollHeater, "ID_PRESSURE_ROLL_HEATER", kSetting, Beside(slot, kIconW, kIconW)));
        kit::AddRow(into, kit::Row(kRollMode, "ID_PRESSURE_ROLL_MODE", kSmallIcon,
                                   Beside(slot, 2 * kIconW, kIconW), "Icon_Roll_Loop"));
        if (Option("Status.WidenerSelvedgesPresent"))
            kit::AddRow(into, kit::Row(kSelvedges, "ID_STATIC_BAR_EL_SELVEDGES", kSetting | kit::kGreen,
                                       Beside(slot, 153, kSettingW), "icon_selvedge5"));
        // The options of the moving roll below are not consulted for the layout of these models.
        return;
    }
    // Counts the pixels already used from the right, so the mode button moves into the heater's
    // place when there is no heater: it sits at 88 with a heater and at 44 without.
    int fromRight = kIconW;
    if (Option("Options.MovingRollHeater")) {
        kit::AddRow(into, kit::Row(kRollHeater, "ID_PRESSURE_ROLL_HEATER", kIcon | kStyleNoTint,
                                   Beside(slot, fromRight, kIconW), "Icon_Warm"));
        fromRight += kIconW;
    }
    // Some models have the moving roll but no choice of mode; they get no button even with the
    // option set.
    if (Option("Options.EnableMovingRoll") && !model::kMovingRollWithoutModes.Has(printer.Model()))
        kit::AddRow(into, kit::Row(kRollMode, "ID_PRESSURE_ROLL_MODE", kSmallIcon,
                                   Beside(slot, fromRight, kIconW), "Icon_Roll_Loop"));
}

// The separate dryer program's power and its four zones' temperatures.
void AddDryerProgram(ZRFpage& into, const UI_PAGE_StatusAndControls::Slot& slot) {
    constexpr uint32_t kZone = kIcon | UI_FONT_SMALL;
    // The slot is split by width into 46, 27 and 27 percent, with a pixel of overlap so that
    // integer division leaves no gaps. With 130 pixels the power button covers 0 to 59, the left
    // zones 58 to 95 and the right zones 94 to 130, the slot's edge.
    const int d = slot.width;
    kit::AddRow(
        into,
        kit::Row(kDryerProgramPower, "ID_DRYER_POWER_CONTROL", kIcon | UI_FONT_TINY | kit::kGreen,
                 {kit::Pixels(slot.left), kBarY, kit::Pixels(d * 46 / 100), 0.67}, "Icon_Dryer[30, 30]"));
    const double left = kit::Pixels(slot.left + d * 46 / 100 - 1),
                 right = kit::Pixels(slot.left + d * 73 / 100);
    const double leftW = kit::Pixels(d * 27 / 100 + 2), rightW = kit::Pixels(d * 27 / 100 + 1);
    kit::AddRow(into, kit::Row(kDryerZone1, "ID_DRYER_TEMPERATURE_1", kZone, {left, kBarY, leftW, 0.67}));
    kit::AddRow(into,
                kit::Row(kDryerZone1 + 1, "ID_DRYER_TEMPERATURE_2", kZone, {right, kBarY, rightW, 0.67}));
    // The lower pair starts at 9.35 and ends at 10.0, where the full-height switches end too (8.7
    // + 1.3).
    kit::AddRow(into,
                kit::Row(kDryerZone1 + 2, "ID_DRYER_TEMPERATURE_3", kZone, {left, 9.35, leftW, kSmallH}));
    kit::AddRow(into,
                kit::Row(kDryerZone1 + 3, "ID_DRYER_TEMPERATURE_4", kZone, {right, 9.35, rightW, kSmallH}));
}

// One unit's switch and its small controls.
void AddUnit(ZRFpage& into, const printer::PrinterView& printer, int id,
             const UI_PAGE_StatusAndControls::Slot& s) {
    // The switch fills the whole slot and its small controls lie on top of it, so in each case the
    // switch is added first and the kStyleLinkPrevious controls after it.
    const kit::Place place{kit::Pixels(s.left), kBarY, kit::Pixels(s.width), kSwitchH};
    const auto add = [&](const char* name, const char* caption, uint32_t style = kSwitch) {
        kit::AddRow(into, kit::Row(id, name, style, place, nullptr, caption));
    };
    switch (id) {
        case kVacuum:
            add("ID_VACUUM", "<Vacuum>");
            // The number of steps is the divisor when ShowSettings turns the setting into percent,
            // so without steps there is no button.
            if (printer.Measured().vacuumPlateSteps > 0 && model::kVq4_16Config.Has(printer.Model()))
                AddSetting(into, s, kVacuumPlate, "ID_VACUUM_PLATE_POWER_BUTTON");
            break;
        case kWidener:
            add("ID_WIDENER", "<Widener>");
            // Only the value 2 brings the grip control; ShowSettings and OnEnter test for the same
            // value.
            if (IntOf("Options.EnableWidener") == 2)
                AddSetting(into, s, kWidenerGrip, "ID_STATIC_BAR_WIDENER_GRIP");
            break;
        case kStaticBars:
            add("ID_STATIC_BARS", "<Static bars>");
            AddSetting(into, s, kStaticBarsPower, "ID_STATIC_BARS_POWER_BUTTON");
            // Starts at 109 = 65 + 44, directly left of the power setting.
            if (Option("Options.StaticDischargeBar"))
                kit::AddRow(into, kit::Row(kDischarge, "ID_STATIC_BARS_DISCHARGE", kIcon | kStyleThreeState,
                                           Beside(s, 109, kIconW), "Icon_Discharge"));
            break;
        case kPressureRoll:
            add("ID_PRESSURE_ROLL", "<Pressure roll>");
            AddPressureRollIcons(into, printer, s);
            break;
        case kExtraction:
            add("ID_EXTRACTION", "<Extraction>", kSwitch | kStyleThreeState);
            AddSetting(into, s, kExtractionCompensation, "ID_EXTRACTION_COMPENSATION_BUTTON");
            break;
        case kWasher:
            add("ID_WASHER", "<Washer>");
            // These models open a floating page of washer options, handled in OnEvent; the others
            // show the water flow on a setting button.
            if (Vqk20(printer))
                kit::AddRow(into, kit::Row(UI_PAGE_StatusAndControls::kWasherOptions, "ID_WASHER_OPTIONS",
                                           kSetting, Beside(s, kIconW, kIconW), "Icon_Options"));
            else
                AddSetting(into, s, kWaterFlow, "ID_WASHER_WATER_FLOW_BUTTON");
            break;
        case kDryerPanel:
            // Has its own style, without the green of the switches: OnEvent takes the press to
            // show the dryer program's panel, and ShowDryerProgram puts the warning picture on it.
            kit::AddRow(into, kit::Row(id, "ID_BRENX_SHOW_PANEL",
                                       UI_ICON_RIGHT | UI_ALTERNATE_SKIN | kKindButton | UI_FONT_MEDIUM,
                                       place, "", "<Dryer>"));
            AddDryerProgram(into, s);
            break;
        case kDryer:
            add("ID_DRYER", "<Dryer>");
            // The built-in dryer is set by temperature, the other kinds that reach this case by
            // power in percent. Only one of the two buttons is built, though ShowSettings writes
            // to both ids.
            if (DryerKind(printer) == UI_PAGE_StatusAndControls::kDryerBuiltIn)
                AddSetting(into, s, kDryerTemperature, "ID_DRYER_TEMPERATURE_BUTTON");
            else
                AddSetting(into, s, kDryerPower, "ID_DRYER_POWER_BUTTON");
            break;
        case kIrLamps:
            add("ID_IR_MODULE", "<IR Lamps>");
            AddSetting(into, s, kIrPower, "ID_IR_POWER_BUTTON");
            break;
        case kBeltHeater:
            add("ID_BELT_HEATER", "<Heater>");
            if (Vqk20(printer)) AddSetting(into, s, kBeltHeaterPower, "ID_BELT_HEATER_POWER_BUTTON");
            break;
        case kFeeder:
            add("ID_EXTERNAL_FEEDER", "<Feeder>");
            break;
        // An id without a case adds nothing, yet its slot is still counted, so it would leave a
        // gap in the bar.
        default:
            break;
    }
}

bool FabricIcons(const printer::PrinterView& printer) {
    // The test is shared by AddTopRows, which builds the icons, and ShowFabricIcons, which blinks
    // them.
    return model::kWasher.Has(printer.Model());
}

std::string Clock() {
    const std::time_t now = std::time(nullptr);
    std::tm local{};
    localtime_r(&now, &local);
    // The format gives 14 characters, so 16 bytes hold the text and its terminator. A longer
    // format needs a larger buffer, as strftime does not write a usable string when the space is
    // too small.
    char text[16];
    std::strftime(text, sizeof text, "%d/%m %H:%M.%S", &local);
    return text;
}

}  // namespace

// Divides the width into equal slots with 2 pixels between neighbours and centres the row. For 6
// units on 800 pixels the pitch is 794 / 6 = 132 and the first slot starts at (802 - 792) / 2 = 5;
// the slots are 130 wide, the first from 5 to 135, the next from 137, the last ending at 795.
std::vector<UI_PAGE_StatusAndControls::Slot> UI_PAGE_StatusAndControls::UnitSlots(int units, int width) {
    std::vector<Slot> slots;
    // Guards the division below; a machine without units gets an empty bar.
    if (units <= 0) return slots;
    const int pitch = (width - 6) / units;
    const int first = (width + 2 - pitch * units) / 2;
    for (int k = 0; k < units; ++k) {
        const int left = first + k * pitch;
        slots.push_back({left, pitch - 2, left + pitch - 2});
    }
    return slots;
}

// The order of the calls is the order of the units from left to right, as AddUnitBar pairs the ids
// with the slots by index.
std::vector<int> UI_PAGE_StatusAndControls::UnitIds(const printer::PrinterView& printer) {
    const int model = printer.Model();
    std::vector<int> ids;
    const auto unit = [&ids](bool present, int id) {
        if (present) ids.push_back(id);
    };
    unit(HasVacuum(model), kVacuum);
    unit(IntOf("Options.EnableWidener") != 0, kWidener);
    unit(Option("Options.EnableStaticBars"), kStaticBars);
    unit(Option("Options.PressureRoll"), kPressureRoll);
    unit(Option("Options.EnableExtraction"), kExtraction);
    unit(model::kWasher.Has(model), kWasher);
    // One dryer slot at most: the separate dryer program gets the panel button with its zones, any
    // other dryer the plain switch.
    unit(HasDryer(printer), DryerKind(printer) == kDryerProgram ? kDryerPanel : kDryer);
    unit(Option("Options.EnableIRlamps"), kIrLamps);
    unit(Option("Options.EnableBeltHeater"), kBeltHeater);
    unit(Option("Options.ExternalFeeder"), kFeeder);
    return ids;
}

// Compares whole degrees, the tenths being cut off, within an uneven band: cold more than 2 below
// the set point, hot more than 10 above it. For a set point of 60, 579 tenths give 57 and cold,
// 580 to 709 are neutral, and 710 gives 71 and hot.
UI_PAGE_StatusAndControls::Tone UI_PAGE_StatusAndControls::HeaterTone(int32_t tenths, int setPoint) {
    const int32_t degrees = tenths / 10;
    if (degrees < setPoint - 2) return Tone::kCold;
    if (degrees > setPoint + 10) return Tone::kHot;
    return Tone::kNeutral;
}

// The part after "#" is the picture's tint. Both limits belong to the tinted ranges: 22 is still
// low and 28 already high, so 23 to 27 keep the plain icon.
const char* UI_PAGE_StatusAndControls::TemperatureIcon(int degrees) {
    if (degrees <= 22) return "Icon_Temperature[36,36]#000000FF";
    if (degrees >= 28) return "Icon_Temperature[36,36]#00FF0000";
    return "Icon_Temperature[36,36]#00000000";
}

const char* UI_PAGE_StatusAndControls::HumidityIcon(int percent) {
    // 50 percent itself still counts as enough humidity and keeps the plain icon.
    return percent >= 50 ? "Icon_Humidity[36,36]#00000000" : "Icon_Humidity[36,36]#00FF8000";
}

UI_PAGE_StatusAndControls::UI_PAGE_StatusAndControls() {
    Register(this, kName);
}

void UI_PAGE_StatusAndControls::BuildControls(ZRFpage* target) {
    // All rows go into the page kit::BuildTarget returns, not directly into this one.
    ZRFpage& into = kit::BuildTarget(*this, target);
    const printer::Printer* printer = printer::Current();
    // Without a printer there is no model to lay out for, so the page stays without these
    // controls.
    if (printer == nullptr) return;
    AddTopRows(into, *printer);
    AddUnitBar(into, *printer);
}

void UI_PAGE_StatusAndControls::AddTopRows(ZRFpage& into, const printer::PrinterView& printer) {
    // The row to close the dryer program's panel is there only if that panel was shown when the
    // page was built.
    if (const shell::Services* shell = shell::Current(); shell != nullptr && shell->DryerPanelShown())
        kit::AddRow(into, kClosePanelRow);
    // Held as a reference because the environment branch below may write the parameter back.
    ZRFparm& pane = ZRFparm::Find("Settings.LeftInfoPane");
    const int paneKind = static_cast<int>(pane.Value());
    // Clock and print buffer share one text control; ShowInfoPane decides by the same setting
    // which of them it writes.
    if (paneKind == kInfoClock || paneKind == kInfoBuffer)
        kit::AddRow(into, kit::Row(kInfoPane, "ID_LEFT_INFO_PANE", UI_LEFT | UI_FONT_BIG, {2, 0, 3, 1}));
    if (paneKind == kInfoEnvironment && printer.Measured().environmentPresent) {
        constexpr uint32_t kText = UI_LEFT | UI_FONT_HUGE;
        kit::AddRow(into, kit::Row(kEnvTemperatureIcon, "ID_ENV_T_ICON", 0, {2, 0.2},
                                   "Icon_Temperature[36,36]#00000000"));
        kit::AddRow(into, kit::Row(kEnvTemperature, "ID_ENV_T_TEXT", kText, {2.4, 0, 1, 1}));
        kit::AddRow(into, kit::Row(kEnvHumidityIcon, "ID_ENV_H_ICON", 0, {3.5, 0.2},
                                   "Icon_Humidity[36,36]#00000000"));
        kit::AddRow(into, kit::Row(kEnvHumidity, "ID_ENV_H_TEXT", kText, {3.9, 0, 1, 1}));
    } else if (paneKind == kInfoEnvironment) {
        // Without readings later builds show no pane.
        pane.SetValue(0);
    }
    if (IntOf("Settings.ShowMediaCounter") == 1)
        kit::AddRow(into, kit::Row(kMediaCounter, "ID_MEDIA_COUNTER", UI_RIGHT | UI_FONT_HUGE, {5, 0, 2, 1},
                                   nullptr, "0.0 m"));
    // A limit of 100 percent is no restriction and shows no icon. The number itself is written in
    // OnEnter.
    if (IntOf("Settings.Carriage.SpeedLimit") != 100)
        kit::AddRow(into, kit::Row(kSpeedLimit, "ID_SPEED_LIMIT_MSG", UI_LEFT | UI_FONT_MEDIUM, {0.1, 7},
                                   "Icon_Speed"));
    // One row describes all the drops: ids count up from kFirstInkDrop and each drop stands 0.75
    // further right, so the third is at 1 + 2 * 0.75 = 2.5.
    if (const int colours = views::InkColumnCount(); colours > 0) {
        PageElement drops = kit::Row(kFirstInkDrop, "ID_INK1", UI_TOPLEFT, {1, 7}, "Icon_InkDrop");
        drops.count = static_cast<uint8_t>(colours);
        drops.stepX = 0.75;
        kit::AddRow(into, drops);
    }
    // Both icons share one place; ShowFabricIcons makes sure that they are not visible together.
    if (FabricIcons(printer)) {
        kit::AddRow(into, kit::Row(kFabricEnd, "ID_FABRIC_END", 0, {7.1, 7}, "Icon_FabricEnd"));
        kit::AddRow(into, kit::Row(kFold, "ID_FABRIC_DROP", 0, {7.1, 7}, "Icon_FabricDrop"));
    }
}

void UI_PAGE_StatusAndControls::AddUnitBar(ZRFpage& into, const printer::PrinterView& printer) {
    const ZRFpanel* panel = ZRFpanel::Main();
    // 800 pixels is the width assumed while there is no main panel.
    const int width = panel != nullptr ? panel->designWidth : 800;
    const std::vector<int> ids = UnitIds(printer);
    // Made from the number of ids, so both lists have the same length and the index below is valid
    // for both.
    const std::vector<Slot> slots = UnitSlots(static_cast<int>(ids.size()), width);
    for (size_t k = 0; k < ids.size(); ++k) AddUnit(into, printer, ids[k], slots[k]);
}

void UI_PAGE_StatusAndControls::OnEnter() {
    printer::Printer* printer = printer::Current();
    if (printer == nullptr) return;
    // The ink pictures are set on entering only; later updates change at most the drops' texts.
    ShowInkDrops(*printer);
    // Gluing excludes the pressure roll and the washer: both are switched off in the parameters
    // and the washer is moved to 0. ShowSettings and ShowHeaters then keep the two switches
    // disabled for as long as the mode lasts.
    if (GlueMode()) {
        ZRFparm::ById(parm::kPressureRollCheck) = 0;
        ZRFparm::Find("Status.Washer").SetValue(0);
        printer->MoveWasher(0);
    }
    SetText(*this, kSpeedLimit, "%d%%", IntOf("Settings.Carriage.SpeedLimit"));
    // During a job these switches get the hold-to-switch-off style, otherwise it is taken away
    // again. The second argument is the mask, so the other style bits stay untouched. The state is
    // read here on entering, not in OnUpdate.
    const bool job = printer->JobState() != JOB_IDLE;
    for (const int id : {kWasher, kPressureRoll, kStaticBars})
        GetWidget(id)->SetStyleBits(job ? kJobKeeps : 0, kJobKeeps);
    // The widener and the selvedges follow the same rule, but only where the equipment for it is
    // reported.
    if (IntOf("Options.EnableWidener") == 2)
        GetWidget(kWidener)->SetStyleBits(job ? kJobKeeps : 0, kJobKeeps);
    if (Option("Status.WidenerSelvedgesPresent"))
        GetWidget(kSelvedges)->SetStyleBits(job ? kJobKeeps : 0, kJobKeeps);
}

void UI_PAGE_StatusAndControls::ShowInkDrops(const printer::PrinterView& printer) {
    // The channel's index is also the drop's offset from kFirstInkDrop, so the order of the
    // channels decides which drop shows which ink.
    const std::array<printer::InkChannel, printer::kInkChannels> channels = printer.InkChannels();
    for (size_t slot = 0; slot < channels.size(); ++slot) {
        ZRFwidget* drop = GetWidget(kFirstInkDrop + static_cast<int>(slot));
        if (drop == ZRFwnd::EmptyWidget()) continue;  // beyond the layout's colours
        const printer::InkChannel& ink = channels[slot];
        // A channel not in use gets an empty picture, which also removes one set earlier.
        drop->SetImage(ink.inUse ? kit::InkDropPicture(ink.colour).c_str() : "", false);
    }
}

void UI_PAGE_StatusAndControls::OnUpdate(bool blink) {
    // Counted before the printer is looked up, so the phase goes on while there is none.
    // ShowFabricIcons uses only whether the count is odd.
    if (blink) ++blinks_;
    printer::Printer* printer = printer::Current();
    if (printer == nullptr) return;
    // Passes the mode's state at each update, so the warning is withdrawn as well as raised here.
    printer->SetWarning(kGlueWarning, GlueMode());
    // One set of readings serves the heaters, the dryer program, the info pane and the ink
    // temperatures, so they show values of the same moment.
    const printer::Readings readings = printer->Measured();
    ShowSettings(*printer);
    ShowHeaters(*printer, readings);
    if (DryerKind(*printer) == kDryerProgram) ShowDryerProgram(readings);
    ShowInfoPane(readings, blink);
    ShowFabricIcons(*printer);
    // With UV inks the drops also carry the temperatures, matched to the drops by index.
    if (printer->Options().uv)
        for (size_t j = 0; j < readings.inkTemperatures.size(); ++j)
            GetWidget(kFirstInkDrop + static_cast<int>(j))->SetText("%.1lf°", readings.inkTemperatures[j]);
}

void UI_PAGE_StatusAndControls::ShowSettings(const printer::PrinterView& printer) {
    SetText(*this, kIrPower, "%d%%", IntOf("Settings.Belt.IRpower"));
    SetText(*this, kDryerPower, "%d%%", IntOf("Settings.Belt.DryerPower"));
    SetText(*this, kDryerTemperature, "%d°", IntOf("Settings.Belt.DryerTemperature"));
    const bool job = printer.JobState() != JOB_IDLE;
    if (model::kWasher.Has(printer.Model())) {
        // A job holds the washer only if it is on and switching it off while printing is not
        // allowed; a washer that is off can still be switched on during a job.
        const bool keptByJob =
            job && Option("Status.Washer") && !Option("Options.AllowDisableWasherWhilePrinting");
        GetWidget(kWasher)->SetEnabled(!GlueMode() && !keptByJob ? 1 : 0);
        SetText(*this, kWaterFlow, "%d%%", IntOf("Settings.Washer.WaterFlow"));
    }
    // The setting counts from 0 and the last step is 100 percent: with 4 steps, 0 shows 25% and 3
    // shows 100%. Multiplying before dividing matters, as the integer division would otherwise
    // lose the fraction. The test for steps also prevents a division by zero.
    if (const int steps = printer.Measured().vacuumPlateSteps; steps > 0)
        SetText(*this, kVacuumPlate, "%d%%", (IntOf("Settings.VacuumPlate.Power") + 1) * 100 / steps);
    if (Option("Options.EnableStaticBars"))
        SetText(*this, kStaticBarsPower, "%d%%", IntOf("Status.ElectrostaticBars.Power"));
    // The plus in the format shows the sign of positive values too, as this is a correction up or
    // down: 5 appears as "+5%".
    if (Option("Options.EnableExtraction"))
        SetText(*this, kExtractionCompensation, "%+d%%", IntOf("Settings.Belt.ExtractionCompensation"));
    if (IntOf("Options.EnableWidener") == 2) {
        ZRFwidget* grip = GetWidget(kWidenerGrip);
        const bool withGrip = Option("Motion.EL.WithGrip");
        // The button shows either the tension or the no-grip picture; both picture and text are
        // written each time so that nothing of the other state remains.
        grip->SetImage(withGrip ? "" : "Icon_No_Grip", false);
        if (withGrip)
            grip->SetText("%d%%", IntOf("Motion.EL.TensionSetpoint"));
        else
            grip->SetTextString("");
    }
}

void UI_PAGE_StatusAndControls::ShowHeaters(const printer::PrinterView& printer,
                                            const printer::Readings& readings) {
    const int setPoint = IntOf("Status.PressureRollTemperatureSetpoint");
    ZRFwidget* heater = GetWidget(kRollHeater);
    // On these models the heater button shows the set point, coloured by the measured temperature,
    // or the cold icon at set point 0. The switch's own caption carries the measured value, given
    // in tenths: 583 shows 58.3.
    if (Vqk20(printer)) {
        heater->SetImage(setPoint != 0 ? "" : "Icon_Cold", false);
        if (setPoint != 0) {
            heater->SetText(" %d°", setPoint);
            SetTone(heater, HeaterTone(readings.pressureRollTemperature, setPoint));
        } else {
            heater->SetTextString("");
        }
        GetWidget(kPressureRoll)
            ->SetText("%s %.1lf°", "<Pressure roll>", readings.pressureRollTemperature / 10.0);
        const int beltSetPoint = IntOf("Settings.Belt.HeaterPower");
        GetWidget(kBeltHeater)->SetText("%s %.1lf°", "<Heater>", readings.beltHeaterTemperature / 10.0);
        SetText(*this, kBeltHeaterPower, "%d°", beltSetPoint);
        SetTone(GetWidget(kBeltHeaterPower), HeaterTone(readings.beltHeaterTemperature, beltSetPoint));
    } else if (Option("Options.MovingRollHeater")) {
        heater->SetImage(setPoint != 0 ? "Icon_Warm" : "Icon_Cold", false);
    }
    if (Option("Options.EnableMovingRoll")) {
        static constexpr const char* kModes[] = {"Icon_Roll_Stop", "Icon_Roll_Pendulum", "Icon_Roll_Auto"};
        const int mode = readings.pressureRollMode;
        ZRFwidget* roll = GetWidget(kRollMode);
        // A mode outside 0 to 2 would read past the table, so the last picture is kept.
        if (mode >= 0 && mode < 3) roll->SetImage(kModes[mode], false);
        // Only the pendulum has a speed to show; the other modes clear the text left from it.
        if (mode == 1)
            roll->SetText("%d %%", IntOf("Motion.PressureRoll.PendulumSpeed"));
        else
            roll->SetTextString("");
    }
    // The readings name the warnings that block the roll as a bit mask; a single one of them
    // active is enough to disable the switch.
    const bool rollFree = (printer.CurrentWarnings().word & readings.pressureRollWarnings) == 0;
    GetWidget(kPressureRoll)->SetEnabled(Option("Options.PressureRoll") && !GlueMode() && rollFree ? 1 : 0);
    if (IntOf("Options.EnableDryer") == 2) {
        GetWidget(kDryer)->SetText("<Dryer>: %.1lf°", readings.dryerTemperature);
        // This reading is in degrees, not tenths. The tolerance of 0.8 keeps the colour from
        // changing at small dips: with a set point of 60, 59.1 is cold and 59.5 is neutral.
        const bool cold = readings.dryerTemperature < IntOf("Settings.Belt.DryerTemperature") - 0.8;
        SetTone(GetWidget(kDryerTemperature), cold ? Tone::kCold : Tone::kNeutral);
    }
}

// Refreshes the dryer program's controls from one set of readings; OnUpdate calls it only for the
// kind of dryer whose bar slot has them.
void UI_PAGE_StatusAndControls::ShowDryerProgram(const printer::Readings& readings) {
    GetWidget(kDryerPanel)->SetImage(readings.dryerFault ? "Icon_Warning" : "", false);
    for (size_t k = 0; k < printer::Readings::kZones; ++k) {
        ZRFwidget* zone = GetWidget(kDryerZone1 + static_cast<int>(k));
        // The zones' readings are in tenths and the set points in whole degrees, so the reading is
        // cut down first: 1195 becomes 119 and is cold against a set point of 120.
        const int32_t degrees = readings.dryerZoneTemperatures[k] / 10;
        // The zones only display; disabling them keeps them from taking presses.
        zone->SetEnabled(0);
        // A reading of 0 stands for no value and clears the text.
        if (readings.dryerZoneTemperatures[k] != 0)
            zone->SetText("%3d°", degrees);
        else
            zone->SetTextString("");
        SetTone(zone, degrees < readings.dryerZoneSetPoints[k] ? Tone::kCold : Tone::kNeutral);
    }
    // Visibility goes by rows: the first zone's reading decides for the upper pair, the third's
    // for the lower pair. A fault hides all four, leaving the warning on the panel button.
    const bool shown = !readings.dryerFault;
    GetWidget(kDryerZone1)->SetVisible(shown && readings.dryerZoneTemperatures[0] != 0);
    GetWidget(kDryerZone1 + 1)->SetVisible(shown && readings.dryerZoneTemperatures[0] != 0);
    GetWidget(kDryerZone1 + 2)->SetVisible(shown && readings.dryerZoneTemperatures[2] != 0);
    GetWidget(kDryerZone1 + 3)->SetVisible(shown && readings.dryerZoneTemperatures[2] != 0);
    ShowDryerPowerState(*GetWidget(kDryerProgramPower), readings.dryerPower);
}

void UI_PAGE_StatusAndControls::ShowDryerPowerState(ZRFwidget& control, bool on) {
    // Only a dryer that is on needs the hold to switch off. The mask covers the hold bit and the
    // LED bits, so switching off clears the hold again.
    control.SetStyleBits(on ? kJobKeeps | kit::kGreen : kit::kGreen, kJobKeeps | kStyleLedMask);
    control.SetLed(on ? 1 : 0, kit::kGreen, false);
}

void UI_PAGE_StatusAndControls::ShowInfoPane(const printer::Readings& readings, bool blink) {
    switch (IntOf("Settings.LeftInfoPane")) {
        case kInfoClock:
            GetWidget(kInfoPane)->SetTextString(Clock());
            break;
        case kInfoEnvironment:
            // On a blink update with unchanged readings nothing is rewritten. Updates without
            // blink write in any case, which also fills controls built anew. The break leaves only
            // the switch, so the media counter below is still updated.
            if (blink && readings.environmentTemperature == shownTemperature_ &&
                readings.environmentHumidity == shownHumidity_)
                break;
            SetText(*this, kEnvTemperature, "%d°", readings.environmentTemperature);
            SetText(*this, kEnvHumidity, "%d%%", readings.environmentHumidity);
            GetWidget(kEnvTemperatureIcon)->SetImage(TemperatureIcon(readings.environmentTemperature), false);
            GetWidget(kEnvHumidityIcon)->SetImage(HumidityIcon(readings.environmentHumidity), false);
            shownTemperature_ = readings.environmentTemperature;
            shownHumidity_ = readings.environmentHumidity;
            break;
        case kInfoBuffer:
            GetWidget(kInfoPane)->SetText("Buffer: %d%%", readings.printBuffer);
            break;
        default:
            break;
    }
    if (IntOf("Settings.ShowMediaCounter") == 1)
        GetWidget(kMediaCounter)->SetText("%.1f m", readings.mediaCounter);
}

void UI_PAGE_StatusAndControls::ShowFabricIcons(const printer::PrinterView& printer) {
    ZRFpanel* panel = ZRFpanel::Main();
    if (!FabricIcons(printer) || panel == nullptr) return;
    const bool odd = blinks_ % 2 != 0;
    const bool fold = (printer.CurrentWarnings().word & warnings::kFold) != 0;
    // Missing media counts only during a job, and a fold takes precedence, as both icons occupy
    // the same place.
    const bool fabricEnd =
        printer.JobState() != JOB_IDLE && printer.Status(status::kMediaPresent) == 0 && !fold;
    // An icon is visible on odd blink counts and hidden on even ones; when its condition ends, the
    // next call hides it whatever the phase.
    panel->SetWidgetsVisible(fabricEnd && odd, {kFabricEnd});
    panel->SetWidgetsVisible(fold && odd, {kFold});
}

bool UI_PAGE_StatusAndControls::OnEvent(int id, bool async) {
    if (id == kDryerPanel) {
        // The switch's press also tells the dryer program to show its panel.
        if (shell::Services* shell = shell::Current()) {
            // The panel is asked for before the page is shown again, because AddTopRows adds the
            // close row according to DryerPanelShown().
            shell->ShowDryerPanel(true);
            kit::ShowPage(nullptr);
        }
        return true;
    }
    // Only the two buttons with an action of their own are handled here; every other id, the unit
    // switches included, goes to the base class.
    if (id != kWasherOptions) return ZRFpage::OnEvent(id, async);
    const printer::Printer* printer = printer::Current();
    ZRFpanel* panel = ZRFpanel::Main();
    if (printer == nullptr || panel == nullptr) return true;
    const ZRFpage* options = ZRFpage::Find(WasherOptionsName());
    // The height depends on the model, the width comes from the registered page; if that page is
    // not found, 0 is passed as the width.
    panel->ShowFloatingPage(WasherOptionsName(), options != nullptr ? options->floatingWidth : 0,
                            UI_PAGE_WasherOptions::FloatingHeight(printer->Model()));
    return true;
}

const char* StatusAndControlsName() {
    return kName;
}
