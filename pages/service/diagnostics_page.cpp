/*
 * Shows the drives' states, positions and inputs on a service page, and lets the operator power,
 * home and move each axis. BuildControls lays out the rows from the model, the options and the
 * drives' present state, and fills leds_, which pairs widgets with status ids. OnUpdate feeds live
 * values into those widgets, or asks for the page anew when the readiness mask or the washer state
 * changes. OnEvent tries the axis handler, then the unit handler, then the base page; moves and
 * homing run only in a second, asynchronous pass. Many widgets exist only on some models, so
 * lookups must allow for null.
 */
#include "pages/service/diagnostics_page.h"

#include <array>
#include <cmath>
#include <cstdio>
#include <string>

#include "frameworklib/app/zrf_app.h"
#include "frameworklib/log/zrf_log.h"
#include "frameworklib/parms/zrf_parm.h"
#include "frameworklib/ui/zrf_panel.h"
#include "frameworklib/ui/zrf_wnd.h"
#include "machine/model/io_ids.h"
#include "machine/model/model_sets.h"
#include "machine/parms/machine_parameters.h"
#include "pages/kit/control_ids.h"
#include "pages/kit/controls.h"
#include "pages/kit/jog_controls.h"
#include "pages/service/diagnostics_rows.h"

using printer::Drive;
using printer::DriveService;

namespace diagnostics {

// Turns a height in grid cells into screen pixels, so that small widgets can be placed inside a
// row. With no panel, or a cell height of zero, it falls back to 60 pixels a cell: y = 6.75 gives
// 405 at origin 0.
int RowTopPixels(double y) {
    const ZRFpanel* panel = ZRFpanel::Main();
    const int cell = panel != nullptr && panel->gridCellHeight > 0 ? panel->gridCellHeight : 60;
    const int origin = panel != nullptr ? panel->originY : 0;
    return static_cast<int>(y * cell) + origin;
}

}  // namespace diagnostics

namespace {

using diagnostics::Button;
using diagnostics::kCell;
using diagnostics::kPixels;
using diagnostics::kRowX;
using namespace diagnostics;

constexpr const char* kName = "Diagnostics";
// The page that the "More..." button of the linked Z row opens.
constexpr const char* kLinkedZName = "AdvancedZdiag";
constexpr int kMenuEntry = 1351;
constexpr double kAxisHeaderWidth = 4.5;
constexpr int kLedColumn = 6;
// The statuses whose change builds the page again.
constexpr std::array<status::Id, 9> kMaskStatuses = {
    status::kXReady,      status::kYReady,           status::kZReady,
    status::kWinderReady, status::kUnwinderReady,    status::kWiperReady,
    status::kFeederReady, status::kFrontWinderReady, status::kPressureRollReady};

// Ids of the axis rows.
enum Id : int {
    // The ids of the three position fields and of kXMoveTo are also passed to parm::Int, which
    // gives the target of the move. Renumbering one of them therefore changes which parameter is
    // read, not just the widget.
    kXPosition = 1353,
    kXLedHome = 1354,
    kXLedMax = 1355,
    kXLedMin = 1356,
    kXReset = 1357,
    kXEnable = 1358,
    kXHome = 1359,
    kXMoveTo = 1360,
    kZPosition = 1361,
    kZLedHome = 1362,
    kZLedMax = 1363,
    kZLedMin = 1364,
    kZReset = 1365,
    kZEnable = 1366,
    kZHome = 1367,
    kZUnlock = 1368,
    kZDurability = 1369,
    // First of three consecutive ids, 1371 to 1373, reached as kZSub1 + k; keep the two after it
    // free.
    kZSub1 = 1371,
    kZMore = 1374,
    kYPosition = 1376,
    kYReset = 1377,
    kYEnable = 1378,
    kYVacuum = 1379,
    kHeadsUp = 183,
    kHeadsDown = 184,
    kExit = 1456,
    // The inputs column numbers its rows upward from here, one id for each row shown, so five rows
    // use 1489 to 1493. Keep as many ids free above it as kInputs has rows.
    kFirstInput = 1489,
};

constexpr int kExitLoopCode = 4;

// The source is registered on the first call only; later calls reuse the stored number.
int LogSource() {
    static const int source = RegisterLogSource(GetLog(), "MainApp");
    return source;
}

// One row of the inputs column.
struct InputRow {
    const char* text;
    int status;
    // Combined by OR into the LED's style when the row is built.
    int colour;
    // Asked on each build whether the row appears. Some of these tests ignore the model and read a
    // configuration option instead.
    bool (*shown)(int model);
};

// Reads the configuration at the time of the call, so a changed option affects the column at the
// next build, not on a page already shown.
int Option(const char* name) {
    return static_cast<int>(ZRFparm::Find(name).Value());
}

bool Model8(int m) {
    return m == model::kVq3;
}
bool Vq4_16Config(int m) {
    return model::kVq4_16Config.Has(m);
}
// Shares its option with BuiltinWinders2, so at most one of the two groups of rows is shown.
bool BuiltinWinders1(int) {
    return Option("Options.BuiltinWinderUnwinder") == 1;
}
bool BuiltinWinders2(int) {
    return Option("Options.BuiltinWinderUnwinder") == 2;
}
bool ExternalUnwinder(int) {
    return Option("Options.ExternalUnwinderType") == 2;
}
bool ExternalWinder(int) {
    return Option("Options.ExternalWinderType") == 2;
}
bool MediaPresentInput(int m) {
    return model::kMediaPresentInput.Has(m);
}
bool LegacyMotion(int m) {
    return IsLegacyModel(m);
}
bool FoldSensors(int m) {
    return model::kFoldSensors.Has(m);
}
bool BeforeVq4(int m) {
    return model::kBeforeVq4.Has(m);
}
bool UpToVq4(int m) {
    return model::kUpToVq4.Has(m);
}
bool UpToVq3(int m) {
    return model::kUpToVq3.Has(m);
}

// The order here is the order on screen, and rows that are not shown leave no gap. Zeros in
// brackets are placeholders that UpdateInputTexts replaces with live readings where it handles the
// row.
constexpr InputRow kInputs[] = {
    {"Unwinder up limit", status::kUnwinderDancer, 2, Model8},
    {"Winder up limit", status::kWinderDancerOff, 2, Model8},
    {"Unwinder sensor  [000.0]", status::kUnwinderSensor, 2, Vq4_16Config},
    {"Unwinder diameter  [000.0]", status::kUnwinderDiameter, 3, BuiltinWinders1},
    {"Winder sensor  [000.0]", status::kWinderSensor, 2, Vq4_16Config},
    {"Winder diameter  [000.0]", status::kWinderDiameter, 3, BuiltinWinders1},
    {"Feeder sensor  [000.0]", status::kFeederSensor, 2, BuiltinWinders1},
    {"Unwinder 500 diam. [000.0]", status::kUnwinder500Diameter, 3, BuiltinWinders2},
    {"Unwinder 1000 diam. [000.0]", status::kUnwinder1000Diameter, 3, BuiltinWinders2},
    {"Unwinder sensor  [000.0]", status::kExternalUnwinderSensor, 2, ExternalUnwinder},
    {"Unwinder diameter  [000.0]", status::kExternalUnwinderDiameter, 3, ExternalUnwinder},
    {"Winder sensor  [000.0]", status::kExternalWinderSensor, 2, ExternalWinder},
    {"Winder diameter  [000.0]", status::kExternalWinderDiameter, 3, ExternalWinder},
    {"Intr. media present", status::kMediaPresent, 1, MediaPresentInput},
    {"Pause fold sensor", status::kFoldPauseLatched, 3, LegacyMotion},
    {"Abort fold sensor", status::kFoldAbortLatched, 2, LegacyMotion},
    {"Pause fold sensor [00000]", status::kFoldPauseLatched, 3, FoldSensors},
    {"Abort fold sensor [00000]", status::kFoldAbortLatched, 2, FoldSensors},
    {"Extraction sensor", status::kLegacyMotionStatus2, 1, BeforeVq4},
    {"Extraction stop", status::kLegacyMotionStatus3, 2, BeforeVq4},
    {"Covers", status::kCoversOpen, 3, UpToVq3},
    {"Rear roll cover", status::kRollCoverOpen, 3, BeforeVq4},
    {"External stop", status::kExternalStop, 2, UpToVq4},
    {"Thermal switch", status::kLegacyMotionStatus0, 2, UpToVq3},
    {"Dryer Fan", status::kDryerInput0, 2, Vq4_16Config},
    {"Dryer Heater", status::kDryerInput1, 2, Vq4_16Config},
    {"IR Lamps ready", status::kIrLampInput, 1, Vq4_16Config},
    {"Pressure roll", status::kPressureRollButton, 4, BeforeVq4},
    {"Belt run", status::kBeltRunButton, 4, UpToVq4},
    {"Belt speed less", status::kBeltSlowerButton, 4, BeforeVq4},
    {"Belt speed more", status::kBeltFasterButton, 4, BeforeVq4},
    {"Pause button", status::kPauseButton, 4, UpToVq4},
};

// The roll sensor texts of the inputs column, by their status ids.
struct RollText {
    // Finds the row's widget through rollLeds_, so it must lie between kFirstRollStatus and
    // kLastRollStatus.
    int status;
    // Must hold either one "%d" or one "lf" conversion: UpdateInputTexts looks for "lf" to decide
    // whether a double or an int is passed, and a mismatch would be undefined behaviour.
    const char* format;
    printer::Analog input;
    // Decides only whether the reading also drives the LED. The 500 and 1000 rows print a decimal
    // through their format but leave the LED to their status.
    bool diameter;  // "%.1lf" with the diameter LED; else a rounded "%d"
};
constexpr RollText kRollTexts[] = {
    {status::kUnwinderSensor, "Unwinder sensor [%d]", printer::Analog::UnwinderDancer, false},
    {status::kUnwinderDiameter, "Unwinder diameter [%.1lf]", printer::Analog::UnwinderDiameter, true},
    {status::kFeederSensor, "Feeder sensor [%d]", printer::Analog::FeederSensor, false},
    {status::kWinderSensor, "Winder sensor [%d]", printer::Analog::WinderDancer, false},
    {status::kWinderDiameter, "Winder diameter [%.1lf]", printer::Analog::WinderDiameter, true},
    {status::kUnwinder500Diameter, "Unwinder 500 diam. [%.1lf]", printer::Analog::UnwinderDiameter2, false},
    {status::kUnwinder1000Diameter, "Unwinder 1000 diam. [%.1lf]", printer::Analog::UnwinderDiameter1, false},
    {status::kExternalUnwinderSensor, "Unwinder sensor [%d%%]", printer::Analog::ExternalUnwinderDancer,
     false},
    {status::kExternalUnwinderDiameter, "Unwinder diameter [%.1lf]",
     printer::Analog::ExternalUnwinderDiameter, true},
    {status::kExternalWinderSensor, "Winder sensor [%d%%]", printer::Analog::ExternalWinderDancer, false},
    {status::kExternalWinderDiameter, "Winder diameter [%.1lf]", printer::Analog::ExternalWinderDiameter,
     true},
};
// rollLeds_ is indexed by status minus kFirstRollStatus. BuildInputs checks both bounds, but
// UpdateInputTexts relies on each entry of kRollTexts lying within them.
constexpr int kFirstRollStatus = status::kWinderSensor, kLastRollStatus = status::kUnwinder1000Diameter;
// A diameter reading below this lights its LED: 49.9 does, 50.0 does not.
constexpr double kSmallDiameter = 50.0;

// The flag must match the conversion in the format. For an int, half is added before the cut, so
// 12.5 prints as 13; text beyond 79 characters is cut off.
std::string Format(const char* format, double value, bool asDouble) {
    char text[80];
    if (asDouble)
        std::snprintf(text, sizeof text, format, value);
    else
        std::snprintf(text, sizeof text, format, static_cast<int>(value + 0.5));
    return text;
}

// A null widget is normal here, since rows and buttons depend on the model and the axis state.
void SetText(ZRFwidget* widget, const std::string& text) {
    if (widget != nullptr) widget->SetTextString(text);
}

std::string Number(int64_t value) {
    return std::to_string(value);
}

// The enable sequence of a drive on a channel pair: off → a on → a and b on → off.
void StepEnable(printer::Printer& printer, int a, int b) {
    // Each press decides from the live statuses, not from a remembered step. If a channel drops
    // out between presses, the next press continues from what the machine really has.
    if (StatusOf(printer, a) == 0) {
        printer.SetOutput(output::kErrorReset, 1);
        printer.SetOutput(a, 1);
    } else if (StatusOf(printer, b) != 0) {
        // Both channels are on, so this press ends the sequence and the next one starts again with
        // the error reset.
        printer.SetOutput(a, 0);
        printer.SetOutput(b, 0);
    } else {
        printer.SetOutput(b, 1);
    }
}

// Any non-zero status counts as on and switches the channel off.
void Toggle(printer::Printer& printer, int channel) {
    printer.SetOutput(channel, StatusOf(printer, channel) == 0 ? 1 : 0);
}

// The jog speed is a percentage of the speed range. Multiplying comes first because dividing first
// would lose the fraction: 25 * 400 / 100 is 100, while 25 / 100 is already 0.
int32_t CarriageSpeed() {
    return parm::Int(parm::kCarriageJogSpeed) * parm::Int(parm::kCarriageMaxSpeedRange) / 100;
}

int32_t BeltSpeed() {
    return parm::Int(parm::kBeltJogSpeed) * parm::Int(parm::kBeltMaxSpeedRange) / 100;
}

}  // namespace

// --- Rows ---

void UI_PAGE_Diagnostics::Row::Next() {
    // The index moves before y is worked out, so Add and AddLed work on the row opened last.
    // Computing y from the index keeps rounding errors from piling up down the page.
    ++index;
    y = diagnostics::kRowTop + diagnostics::kRowStep * index;
}

void UI_PAGE_Diagnostics::Row::Driven(DriveService* drives, Drive drive, const char* title, double width) {
    Next();
    // Without a drive service the heading is still drawn, from a default axis state.
    const printer::AxisState axis = drives != nullptr ? drives->Axis(drive) : printer::AxisState{};
    const std::string caption = std::string(title) + " - " + axis.text;
    // The caption is a local string that ends with this call, hence the Copy variant. The heading
    // is styled by the drive's own code, before the override below.
    into.AddControlsCopy(1, 0, 0, kRowX, y, width, kCell, nullptr, HeaderStyle(axis.code), 0, "",
                         {caption.c_str()});
    // With control switched off the row counts as ready with code 1, whatever the drive reports,
    // so the buttons that depend on readiness are still offered.
    code = controlOff ? 1 : axis.code;
    ready = controlOff || axis.ready;
}

// Opens a row without a drive; code and ready keep the values of the last Driven row.
void UI_PAGE_Diagnostics::Row::Frame(const char* title, double width) {
    Next();
    into.AddControls(1, 0, 0, kRowX, y, width, kCell, nullptr, diagnostics::kFrameStyle, 0, "", {title});
}

// Places the button at the height of the current row, so Driven or Frame must have opened one
// first.
void UI_PAGE_Diagnostics::Row::Add(const Button& button) const {
    into.AddControls(1, 0, 0, -1, y, button.w, kCell, nullptr, button.style, button.id, button.name,
                     {button.caption});
}

void UI_PAGE_Diagnostics::Row::AddLed(UI_PAGE_Diagnostics& page, int id, const char* name,
                                      const char* caption, int32_t style, double k, int offset,
                                      int status) const {
    const double x = kRowX + k * kCell - 0.13;
    // The height is given in pixels, not cells, so that several lamps fit into one row: offsets 0,
    // 14 and 28 stack three of them.
    into.AddControls(1, 0, 0, x, kPixels + diagnostics::RowTopPixels(y) + offset, 0, 0, "[17,17]", style, id,
                     name, {caption});
    // A negative status makes a lamp that the general LED pass leaves alone.
    if (status >= 0) page.AddLed(id, status);
}

// --- The page ---

UI_PAGE_Diagnostics::UI_PAGE_Diagnostics() {
    Register(this, kName);
}

// Only the last digit of the style differs between codes; codes not listed, such as 0 and -1,
// share the default.
int32_t UI_PAGE_Diagnostics::HeaderStyle(int code) {
    switch (code) {
        case -3:
            return 0x10001402;
        case -2:
            return 0x10001403;
        case 1:
            return 0x10001401;
        default:
            return 0x10001400;
    }
}

// Packs the readiness statuses into one number, bit k for entry k, so OnUpdate can spot a change
// with a single comparison. X and Z ready with the rest off gives 1 + 4 = 5.
int UI_PAGE_Diagnostics::StatusMask(const printer::PrinterView& printer) {
    int mask = 0;
    for (size_t k = 0; k < kMaskStatuses.size(); ++k)
        if (StatusOf(printer, kMaskStatuses[k]) != 0) mask |= 1 << k;
    return mask;
}

// Maps the "Move To" choice to a carriage position: 0 to 2 are fixed places, 3 to 10 are wipers 1
// to 8, and anything else gives no destination.
std::optional<int32_t> UI_PAGE_Diagnostics::CarriageDestination(int d) {
    switch (d) {
        case 0:
            return parm::Int("Motion.Carriage.MaintenancePosition");
        case 1:
            return parm::Int("Motion.Carriage.PrintingPosition");
        case 2:
            return parm::Int(parm::kCappingPosition);
        default:
            break;
    }
    constexpr int kWipers = 8;
    if (d < 3 || d > 2 + kWipers) return std::nullopt;
    const double resolution = parm::Value(parm::kCarriageResolution);
    // Converts a head row's offset from millimetres to encoder counts, with the resolution taken
    // per inch and the fraction cut off. An offset of 50.8 at resolution 100 gives 200.
    const auto counts = [resolution](int slot) {
        char key[48];
        std::snprintf(key, sizeof key, "HeadsLayout.Color%dRow1.Offset", slot);
        return static_cast<int32_t>(parm::Value(key) * resolution / 25.4);
    };
    // The wiping position belongs to slot 1, so only the distance between slots is added. Choice 3
    // gives the wiping position itself; choice 5 with it at 1000, slot 1 at 0 counts and slot 3 at
    // 200 gives 1200.
    return parm::Int("Motion.Carriage.WipingPosition") - counts(1) + counts(d - 2);
}

// Gives the time relative to 1750 ms, so a longer time gives a larger value: 1750 gives 1.0 and
// 3500 gives 2.0.
double UI_PAGE_Diagnostics::WiperSpeed(int64_t milliseconds) {
    return static_cast<double>(milliseconds) / 1750.0;
}

// Values from 0.9 to 1.1, both included, give 1. A time of 1400 ms gives 0.8 and so colour 2; 2100
// ms gives 1.2 and colour 4.
int UI_PAGE_Diagnostics::WiperSpeedColour(double speed) {
    if (speed < 0.9) return 2;
    if (speed > 1.1) return 4;
    return 1;
}

void UI_PAGE_Diagnostics::AddLed(int widget, int status) {
    // The last place holds the end mark.
    if (leds_.size() + 1 >= kMaxLeds) {
        LogPrintf(GetLog(), LogSource(), "Diagnostics: LED %d of status %d dropped (table full)", widget,
                  status);
        // The widget itself stays on the page; it just gets no live status.
        return;
    }
    // Both numbers are stored in 16 bits, so widget and status ids must stay below 32768.
    leds_.push_back({static_cast<int16_t>(widget), static_cast<int16_t>(status)});
}

void UI_PAGE_Diagnostics::BuildControls(ZRFpage* target) {
    ZRFpage& into = kit::BuildTarget(*this, target);
    into.AddSubPage("MenuParms", kMenuEntry);
    // Input rows get their ids by position, so an entry kept from the last build could drive the
    // wrong lamp.
    leds_.clear();
    watchWasher_ = false;
    washerWatch_.Reset({});
    // With no printer the page is still built, with model 0 and neither jog controls nor inputs.
    printer::Printer* printer = printer::Current();
    DriveService* drives = printer != nullptr ? printer->Drives() : nullptr;
    const int model = printer != nullptr ? printer->Model() : 0;
    // BuildAxes and BuildUnits share this row, so the units continue below the last axis; swapping
    // the calls would change the layout.
    Row row{.into = into, .model = model, .controlOff = drives != nullptr && drives->ControlOff()};
    BuildAxes(into, row, drives);
    BuildUnits(row, drives);

    into.AddControls(1, 0, 0, 5.5, 6.75, kCell, kCell, "Icon_Heads_up", 0x100400, kHeadsUp, "ID_HEADS_UP",
                     {""});
    const int level = ZRFapp::Instance != nullptr ? ZRFapp::Instance->accounts.CurrentLevel() : 0;
    // Legacy models offer this button at any access level, others only above level 2. Without an
    // application object the level counts as 0.
    if (IsLegacyModel(model) || level > 2)
        into.AddControls(1, 0, 0, 5.5, 9.0, kCell, kCell, "Icon_Heads_down", 0x100400, kHeadsDown,
                         "ID_HEADS_DOWN", {""});
    if (printer != nullptr) kit::AddJogControls(into, *printer, 5.5, 6.75, kCell, false);
    if (printer != nullptr) BuildInputs(into, *printer);
    into.AddControls(1, 0, 0, 7.25, 9.25, kCell, kCell, nullptr, 0x4400400, kExit, "ID_EXIT_TO_SHELL",
                     {"Exit"});
}

void UI_PAGE_Diagnostics::BuildAxes(ZRFpage& into, Row& row, DriveService* drives) {
    const int m = row.model;
    // In the editor the Y row shows Reset and Enable together, though in use the drive's readiness
    // picks one of them.
    const bool all = kit::EditorShowsAll();

    row.Driven(drives, Drive::Feed, "Feeding (Y)", kAxisHeaderWidth);
    row.Add({kYPosition, "ID_DEBUG_Y_ENCODER", "Position", kValueField});
    if (!row.ready || all) row.Add({kYReset, "ID_DEBUG_Y_DRIVE_RESET", "Reset", kButton2});
    if (row.ready || all) row.Add({kYEnable, "ID_DEBUG_Y_ENABLE", "Enable", kGreen2});
    if (model::kVacuumPlate.Has(m)) {
        row.Add({kYVacuum, "ID_DEBUG_VACUUM_PLATE", "Vacuum", 0x401});
        // The button is its own lamp: its id goes into leds_ with the status it switches.
        AddLed(kYVacuum, status::kVacuum);
    }

    row.Driven(drives, Drive::Carriage, "Carriage (X)", kAxisHeaderWidth);
    row.Add({kXPosition, "ID_DEBUG_X_ENCODER", "Position", kValueField});
    if (row.ready) {
        row.Add({kXHome, "ID_DEBUG_X_HOME", "Home", kBlue2});
        AddLed(kXHome, status::kXHomed);
        row.Add({kXEnable, "ID_DEBUG_X_ENABLE", "Enable", kGreen2});
        row.Add({kXMoveTo, "ID_DEBUG_X_MOVETO", "Move To", kButton2});
    } else {
        row.Add({kXReset, "ID_DEBUG_X_DRIVE_RESET", "Reset", kButton2});
    }
    row.AddLed(*this, kXLedHome, "ID_LED_X_HOME", "Home", kYellowLed, kLedColumn, 0, status::kXHome);
    if (!model::kXWithoutLimitSwitches.Has(m)) {
        row.AddLed(*this, kXLedMax, "ID_LED_X_MAX_LIMIT", "Left sw ok", kGreenLed, kLedColumn, 14,
                   status::kXPosLimit);
        row.AddLed(*this, kXLedMin, "ID_LED_X_MIN_LIMIT", "Right sw ok", kGreenLed, kLedColumn, 28,
                   status::kXNegLimit);
    }

    row.Driven(drives, Drive::Height, "Carriage Height (Z)", kAxisHeaderWidth);
    const bool linked = m == model::kMiniVesto;
    const bool unlocking = model::kZBrake.Has(m);
    row.Add({kZPosition, "ID_DEBUG_Z_ENCODER", "Position", kValueField});
    // Z goes by the code rather than by ready, so Reset disappears only at code 1, which is also
    // what control off sets.
    if (row.code != 1) row.Add({kZReset, "ID_DEBUG_Z_DRIVE_RESET", "Reset", kButton2});
    if (linked) {
        if (row.code == 1) row.Add({kZHome, "ID_DEBUG_Z_HOME", "Home", kBlue2});
        // Registered even when the Home button was not added; OnUpdate skips entries whose widget
        // does not exist.
        AddLed(kZHome, status::kZHomed);
        if (row.code != -1) row.Add({kZMore, "ID_DEBUG_Z_ADV_DIAG", "More...", 0x600400});
        const int top = diagnostics::RowTopPixels(row.y);
        static const char* const kSubNames[] = {"ID_DEBUG_Z_ENCODER2", "ID_DEBUG_Z_ENCODER3",
                                                "ID_DEBUG_Z_ENCODER4"};
        // Three small fields, 14 pixels apart, for the positions that UpdateAxes reads from
        // ZUnitPositions.
        for (int k = 0; k < 3; ++k)
            into.AddControls(1, 0, 0, kRowX + 5 * kCell, kPixels + top + 14 * k, kCell, kPixels + 14, nullptr,
                             0x148, kZSub1 + k, kSubNames[k], {""});
        // The linked row ends here: this model gets no Enable, Unlock, Durability or limit lamps
        // for Z.
        return;
    }
    row.Add({kZEnable, "ID_DEBUG_Z_ENABLE", "Enable", kGreen2});
    row.Add({kZHome, "ID_DEBUG_Z_HOME", "Home", kBlue2});
    AddLed(kZHome, status::kZHomed);
    if (unlocking) {
        row.Add({kZUnlock, "ID_DEBUG_Z_UNLOCK", "Unlock", kRed2});
        AddLed(kZUnlock, status::kZBrakeRelease);
        if (row.code == 1) row.Add({kZDurability, "ID_DEBUG_Z_DURABILITY", "Durability", kGreen2});
    }
    row.AddLed(*this, kZLedHome, "ID_LED_Z_HOME", "Home", kYellowLed, kLedColumn, 0, status::kZHome);
    if (model::kZLimitSwitches.Has(m)) {
        row.AddLed(*this, kZLedMax, "ID_LED_Z_MAX_LIMIT", "Up sw", kGreenLed, kLedColumn, 14,
                   status::kZPosLimit);
        row.AddLed(*this, kZLedMin, "ID_LED_Z_MIN_LIMIT", "Down sw", kGreenLed, kLedColumn, 28,
                   status::kZNegLimit);
    }
}

void UI_PAGE_Diagnostics::BuildInputs(ZRFpage& into, const printer::PrinterView& printer) {
    into.AddControls(1, 0, 0, 6.35, 0.5, 1.5, 4.35, nullptr, diagnostics::kFrameStyle, 0, "", {"Inputs"});
    // Zero means that the row is not shown, and UpdateInputTexts relies on that. Clearing comes
    // first because the ids may shift between builds.
    foldAbortLed_ = foldPauseLed_ = 0;
    for (int16_t& led : rollLeds_) led = 0;
    const int model = printer.Model();
    const double x = kPixels + GetScreenWidth() - 35;
    int n = 0;
    for (const InputRow& input : kInputs) {
        if (!input.shown(model)) continue;
        // Counts shown rows, not table rows: the third one shown has n = 2, so id 1491 and a
        // height of 30 + 17 * 2 = 64 pixels.
        const int id = kFirstInput + n;
        into.AddControlsCopy(1, 0, 0, x, kPixels + 30 + 17 * n, 0, 0, "[17,17]", input.colour | 0x1148, id,
                             "ID_LED1+line", {input.text});
        AddLed(id, input.status);
        if (input.status == status::kFoldAbortLatched) foldAbortLed_ = static_cast<int16_t>(id);
        if (input.status == status::kFoldPauseLatched) foldPauseLed_ = static_cast<int16_t>(id);
        if (input.status >= kFirstRollStatus && input.status <= kLastRollStatus)
            rollLeds_[input.status - kFirstRollStatus] = static_cast<int16_t>(id);
        ++n;
    }
}

// Posts the same id to the panel and reports the press as handled. The handler does the slow work
// when the event comes back with async set, so the press itself returns at once.
bool UI_PAGE_Diagnostics::Defer(int id) {
    if (ZRFpanel* panel = ZRFpanel::Main()) panel->PostAsyncEvent(id, true);
    return true;
}

bool UI_PAGE_Diagnostics::Pressed(int id) {
    const ZRFwidget* widget = GetWidget(id);
    return widget != nullptr && widget->pressed;
}

bool UI_PAGE_Diagnostics::OnEvent(int id, bool async) {
    printer::Printer* printer = printer::Current();
    DriveService* drives = printer != nullptr ? printer->Drives() : nullptr;
    // Both handlers take the drive service by reference, so without one the base page gets the
    // event.
    if (drives == nullptr) return ZRFpage::OnEvent(id, async);
    if (AxisEvent(*printer, *drives, id, async)) return true;
    if (UnitEvent(*printer, *drives, id, async)) return true;
    return ZRFpage::OnCommand(id, async);
}

// True means that the id belongs to this handler, not that the move or homing succeeded.
bool UI_PAGE_Diagnostics::AxisEvent(printer::Printer& printer, DriveService& drives, int id, bool async) {
    switch (id) {
        case kXPosition:
            if (!async) return Defer(id);
            printer.MoveCarriage(parm::Int(kXPosition), CarriageSpeed());
            return true;
        case kXReset:
            printer.SetOutput(output::kErrorReset, 1);
            printer.SetOutput(output::kXFaultReset, 1);
            return true;
        case kXEnable:
            StepEnable(printer, output::kXPower, output::kCarriageEnable);
            return true;
        case kXHome:
            if (!async) return Defer(id);
            // Only a successful homing sets the heads encoder. The order matters: wait half a
            // second, refresh the encoders, then take the X reading, which would otherwise predate
            // the refresh.
            if (printer.HomeCarriage()) {
                if (ZRFpanel* panel = ZRFpanel::Main())
                    panel->Clock().sleepUntil(panel->Clock().now() + std::chrono::milliseconds(500));
                drives.UpdateEncoders();
                drives.ResetHeadsEncoder(drives.ReadingOf(printer::Reading::X));
            }
            return true;
        case kXMoveTo: {
            if (!async) return Defer(id);
            const std::optional<int32_t> destination = CarriageDestination(parm::Int(kXMoveTo));
            // An unknown choice moves nothing, but the page is shown anew either way.
            if (destination) printer.MoveCarriage(*destination, CarriageSpeed());
            kit::ShowPage(nullptr);
            return true;
        }
        case kZPosition:
            if (!async) return Defer(id);
            printer.MoveHeight(parm::Int(kZPosition));
            return true;
        case kZReset:
            printer.SetOutput(output::kErrorReset, 1);
            printer.SetOutput(output::kZFaultReset, 1);
            return true;
        case kZEnable:
            // Errors are reset only on the way to power on; switching off needs no reset.
            if (StatusOf(printer, status::kZPower) == 0) printer.SetOutput(output::kErrorReset, 1);
            Toggle(printer, output::kZPower);
            return true;
        case kZHome:
            if (!async) return Defer(id);
            printer.HomeHeight();
            return true;
        case kZUnlock:
            Toggle(printer, output::kZBrakeRelease);
            return true;
        case kZDurability: {
            // The button starts or stops the test according to whether it is running now.
            // UpdateAxes then keeps its text and LED current.
            const bool run = !drives.ZDurability().running;
            drives.RunZDurability(run);
            if (ZRFwidget* widget = GetWidget(kZDurability)) widget->SetValue(run ? 1 : 0);
            return true;
        }
        case kZMore:
            if (printer.Model() == model::kMiniVesto) kit::ShowPage(kLinkedZName);
            return true;
        case kYPosition:
            if (!async) return Defer(id);
            printer.MoveBelt(parm::Int(kYPosition), BeltSpeed());
            return true;
        case kYReset:
            printer.SetOutput(output::kErrorReset, 1);
            printer.SetOutput(output::kYFaultReset, 1);
            return true;
        case kYEnable:
            StepEnable(printer, output::kYPower, output::kBeltEnable);
            return true;
        case kYVacuum:
            Toggle(printer, output::kVacuum);
            return true;
        case kExit:
            if (ZRFpanel* panel = ZRFpanel::Main()) panel->EndModalLoop(kExitLoopCode);
            return true;
        default:
            return false;
    }
}

void UI_PAGE_Diagnostics::OnUpdate(bool /*blink*/) {
    printer::Printer* printer = printer::Current();
    DriveService* drives = printer != nullptr ? printer->Drives() : nullptr;
    if (drives == nullptr) return;
    // Checked on each update, so a change of the glue mode shows or hides the button without a
    // rebuild.
    if (ZRFwidget* up = GetWidget(control::kUp)) up->SetVisible(parm::Int(parm::kGlueMode) == 0);
    const int mask = StatusMask(*printer);
    if (mask != lastMask_) {
        // Stored before the page is asked for, so that one change causes one rebuild. The return
        // leaves the old widgets alone, as the new layout will replace them.
        lastMask_ = mask;
        kit::ShowPage(nullptr);
        return;
    }
    if (WasherChanged(*drives)) {
        kit::ShowPage(nullptr);
        return;
    }
    // This general pass must come before the ones below: UpdateInputTexts sets the LED of the
    // diameter rows from the reading, and this loop would overwrite it.
    for (const Led& led : leds_)
        if (ZRFwidget* widget = GetWidget(led.widget))
            widget->SetValue(static_cast<int>(StatusOf(*printer, led.status)));
    UpdateUnits(*printer, *drives);
    UpdateInputTexts(*printer, *drives);
    UpdateAxes(*printer, *drives);
}

void UI_PAGE_Diagnostics::UpdateInputTexts(const printer::PrinterView& printer, DriveService& drives) {
    const int m = printer.Model();
    if (FoldSensors(m)) {
        char text[64];
        if (foldPauseLed_ != 0) {
            // Pads the level to five digits, so 42 shows as [00042] and the text keeps its width.
            std::snprintf(text, sizeof text, "Pause fold sensor [%05d]",
                          static_cast<int>(StatusOf(printer, status::kFoldPauseLevel)));
            SetText(GetWidget(foldPauseLed_), text);
        }
        if (foldAbortLed_ != 0) {
            std::snprintf(text, sizeof text, "Abort fold sensor [%05d]",
                          static_cast<int>(StatusOf(printer, status::kFoldAbortLevel)));
            SetText(GetWidget(foldAbortLed_), text);
        }
    }
    for (const RollText& roll : kRollTexts) {
        const bool external =
            roll.status >= status::kExternalUnwinderSensor && roll.status <= status::kExternalWinderDiameter;
        // Built-in unit readings are written only on the models of this set, external ones on any
        // model that shows their row.
        if (!external && !Vq4_16Config(m)) continue;
        const int16_t id = rollLeds_[roll.status - kFirstRollStatus];
        ZRFwidget* widget = id != 0 ? GetWidget(id) : nullptr;
        if (widget == nullptr) continue;
        const double value = drives.AnalogValue(roll.input);
        // The format itself decides how the value is passed, not the diameter flag.
        const bool asDouble = std::string(roll.format).find("lf") != std::string::npos;
        widget->SetTextString(Format(roll.format, value, asDouble));
        if (roll.diameter) widget->SetLed(value < kSmallDiameter ? 1 : 0, 2, false);
    }
}

void UI_PAGE_Diagnostics::UpdateAxes(const printer::PrinterView& printer, DriveService& drives) {
    // Mirrors the steps of StepEnable: unlit without power, LED code 3 with power alone, code 1
    // once the second channel is on too.
    if (ZRFwidget* x = GetWidget(kXEnable))
        x->SetLed(static_cast<int>(StatusOf(printer, status::kXPower)),
                  StatusOf(printer, status::kCarriageEnable) != 0 ? 1 : 3, false);
    if (ZRFwidget* y = GetWidget(kYEnable))
        y->SetLed(static_cast<int>(StatusOf(printer, status::kYPower)),
                  StatusOf(printer, status::kBeltEnable) != 0 ? 1 : 3, false);
    // Z has a single power channel, so its LED code does not change.
    if (ZRFwidget* z = GetWidget(kZEnable))
        z->SetLed(static_cast<int>(StatusOf(printer, status::kZPower)), 1, false);
    SetText(GetWidget(kXPosition), Number(drives.ReadingOf(printer::Reading::X)));
    SetText(GetWidget(kYPosition), Number(drives.ReadingOf(printer::Reading::Y)));
    SetText(GetWidget(kZPosition), Number(drives.ReadingOf(printer::Reading::Z)));
    if (printer.Model() == model::kMiniVesto) {
        // When no unit positions are available the three fields keep their last text.
        if (const std::optional<std::array<int32_t, 3>> sub = drives.ZUnitPositions())
            for (int k = 0; k < 3; ++k) SetText(GetWidget(kZSub1 + k), Number((*sub)[size_t(k)]));
    }
    ZRFwidget* durability = GetWidget(kZDurability);
    if (durability == nullptr) return;
    const printer::Durability test = drives.ZDurability();
    if (test.running) {
        char text[40];
        // Cycles padded to four digits, then the signed deviation: 12 cycles and a deviation of 5
        // show as "0012  +5".
        std::snprintf(text, sizeof text, "%04d %+3d", test.cycles, test.deviation);
        durability->SetTextString(text);
        durability->SetLed(1, test.failed ? 2 : 1, false);
    } else {
        // Restores the caption and LED on each update while the test is not running, so a test
        // that ends without a press is covered too.
        durability->SetTextString("Durability");
        durability->SetValue(0);
    }
}

const char* DiagnosticsPageName() {
    return kName;
}
