// The unit rows of the motion diagnostics page: wiper, washer, capping, pressure roll, the winder group
// and the signal lamps, with their events and their part of the update.
#include <chrono>
#include <cstdio>
#include <string>

#include "frameworklib/log/zrf_log.h"
#include "frameworklib/parms/zrf_parm.h"
#include "frameworklib/ui/zrf_panel.h"
#include "machine/model/io_ids.h"
#include "machine/model/model_sets.h"
#include "machine/parms/machine_parameters.h"
#include "pages/kit/controls.h"
#include "pages/service/diagnostics_page.h"
#include "pages/service/diagnostics_rows.h"

using diagnostics::Button;
using namespace diagnostics;
using printer::Drive;
using printer::DriveService;

namespace {

// Five cells of 0.75. The legacy capping row and the driven pressure roll row put their LEDs at
// column 5, which is the same distance, so a change to one number needs the other.
constexpr double kUnitHeaderWidth = 3.75;
constexpr double kWasherWidth = 8.45 * diagnostics::kCell;
// Passed for LEDs that no machine status drives. The washer unit's LEDs use it, and UpdateUnits
// sets them from the drive service's inputs instead.
constexpr int kNoStatus = -1;

// These numbers tie a control, its event and often a parameter together: UnitEvent reads
// parm::Int(id) for toggles and fields, and BuildWiper looks up a parameter by kWiperMoveTo.
// Renumbering an entry therefore breaks more than the event switch.
enum Id : int {
    kRollJogForward = 14,
    kRollJogReverse = 15,
    kWinderReset = 1381,
    kWinderEnable = 1382,
    kWinderForward = 1383,
    kWinderReverse = 1384,
    kUnwinderReset = 1386,
    kUnwinderEnable = 1387,
    kUnwinderForward = 1388,
    kUnwinderReverse = 1389,
    kFeederReset = 1391,
    kFeederEnable = 1392,
    kFeederForward = 1393,
    kFeederReverse = 1394,
    kFrontReset = 1396,
    kFrontEnable = 1397,
    kFrontForward = 1398,
    kFrontReverse = 1399,
    kRollPosition = 1400,
    kRollHome = 1402,
    kMovingRollHome = 1403,
    kCappingLock = 1406,
    kCappingClose = 1407,
    kCappingOpen = 1408,
    // Takes its number from the machine parameter rather than from this list. UnitEvent has no
    // case for it and returns false.
    kCappingKeepOpen = parm::kCappingKeptOpen,
    kCappingWater = 1410,
    kWiperPosition = 1413,
    kWiperHome = 1421,
    kWiperMoveTo = 1422,
    kWiperDown = 1423,
    kWiperJog = 1424,
    kWiping = 1425,
    kWiperSpeed = 1426,
    kWasherWater1 = 1428,
    kWasherWater2 = 1429,
    kWasherReset = 1430,
    kWasherBrushes = 1432,
    kWasherRaise = 1433,
    kWasherBladeUp = 1434,
    kWasherBladeRotate = 1435,
    kWasherLedBladeUp = 1436,
    kWasherLedRotUp = 1437,
    kWasherLedRotDown = 1438,
    kWasherAntifoam = 1439,
    kWasherLedIn = 1440,
    kWasherLedUp = 1441,
    kBeep = 1442,
    kRedLamp = 1443,
    kYellowLamp = 1444,
};

constexpr int kBeepOffTimeMs = 10000;

// Washer I/O names.
constexpr const char* kInPosition = "In position";
// Read as an input, whereas "Washer move up" is the output that requests the move. The Raise
// button toggles the output but shows the input, so it reflects where the washer is and not what
// was asked.
constexpr const char* kWasherUp = "Washer up";
constexpr const char* kMoveUp = "Washer move up";
// Used here as the name of an output. UpdateUnits also reads an input spelled the same way, for
// the LED; the two are told apart by calling WasherOutput or WasherInput.
constexpr const char* kBladeUp = "Blade up";
constexpr const char* kBladeRot = "Blade rot";
constexpr const char* kWater1 = "Water 1";
constexpr const char* kWater2 = "Water 2";
constexpr const char* kAntifoam = "Antifoam";

// The wiper's destinations: models 3, 5 and 6 have the end as well.
constexpr const char* kWiperWithEnd[] = {"Down", "Start", "End", nullptr};
// UnitEvent casts the parameter's value, 0 to 2, straight to printer::WiperPlace, so the order of
// these captions must stay in step with that enum. The null pointer ends the list.
constexpr const char* kWiperWithoutEnd[] = {"Down", "Start", nullptr};

// One roll row of the winder group.
struct RollRow {
    const char* title;
    Drive drive;
    // A row shows either the first three or the last one: enable and both jog keys when the drive
    // is ready, reset when it is not.
    Button enable, reverse, forward, reset;
    // Decides whether the model gets this row. It runs each time the rows are built, so the
    // entries that read a parameter take its value at that moment, although the table itself is
    // constant.
    bool (*built)(int model);
};

// The order here is the order of the rows on the page. UnitEvent walks the same table to find the
// drive behind a reset or enable button, so a new roll gets both from its entry; its jog keys need
// a line in kRollKeys or a case of their own.
constexpr RollRow kRolls[] = {
    {"Unwinder",
     Drive::Unwinder,
     {kUnwinderEnable, "ID_DEBUG_UNWINDER_ENABLE", "Enable", kGreen2},
     {kUnwinderReverse, "ID_DEBUG_UNWINDER_JOG_REV", "Jog rev", kMomentary2},
     {kUnwinderForward, "ID_DEBUG_UNWINDER_JOG_FWD", "Jog fwd", kMomentary2},
     {kUnwinderReset, "ID_DEBUG_UNWINDER_DRIVE_RESET", "Reset", kButton2},
     [](int m) { return model::kLate.Has(m); }},
    {"Winder",
     Drive::Winder,
     {kWinderEnable, "ID_DEBUG_WINDER_ENABLE", "Enable", kGreen2},
     {kWinderReverse, "ID_DEBUG_WINDER_JOG_REV", "Jog rev", kMomentary2},
     {kWinderForward, "ID_DEBUG_WINDER_JOG_FWD", "Jog fwd", kMomentary2},
     {kWinderReset, "ID_DEBUG_WINDER_DRIVE_RESET", "Reset", kButton2},
     [](int m) { return model::kVq4_16Config.Has(m); }},
    {"Media feeder",
     Drive::MediaFeeder,
     {kFeederEnable, "ID_DEBUG_FEEDER_ENABLE", "Enable", kGreen2},
     {kFeederReverse, "ID_DEBUG_FEEDER_JOG_REV", "Jog rev", 0x900400},
     {kFeederForward, "ID_DEBUG_FEEDER_JOG_FWD", "Jog fwd", 0x900400},
     {kFeederReset, "ID_DEBUG_FEEDER_DRIVE_RESET", "Reset", kButton2},
     [](int m) { return model::kVq4_16Config.Has(m) && parm::Int(parm::kBuiltinWinderUnwinder) == 1; }},
    {"Front winder",
     Drive::FrontWinder,
     {kFrontEnable, "ID_DEBUG_FRONTWINDER_ENABLE", "Enable", kGreen2},
     {kFrontReverse, "ID_DEBUG_FRONTWINDER_JOG_REV", "Jog rev", kMomentary2},
     {kFrontForward, "ID_DEBUG_FRONTWINDER_JOG_FWD", "Jog fwd", kMomentary2},
     {kFrontReset, "ID_DEBUG_FRONTWINDER_DRIVE_RESET", "Reset", kButton2},
     [](int m) { return model::kVq4_16Config.Has(m) && parm::Int("Devices.Enable.FrontWinder") != 0; }},
};

// The roll jog keys that machine control's roll cycle reads.
struct RollKey {
    int id;
    printer::RollJog key;
};
// The media feeder's two keys are absent on purpose of the table: UnitEvent jogs that drive
// directly, while the keys listed here are just passed on as held or released.
constexpr RollKey kRollKeys[] = {
    {kWinderForward, printer::RollJog::WinderForward},
    {kWinderReverse, printer::RollJog::WinderReverse},
    {kUnwinderForward, printer::RollJog::UnwinderForward},
    {kUnwinderReverse, printer::RollJog::UnwinderReverse},
    {kFrontForward, printer::RollJog::FrontWinderForward},
    {kFrontReverse, printer::RollJog::FrontWinderReverse},
};

// A move or homing of the pressure roll that did not end in time; the drive service stopped it.
void LogTimeOut(const char* what) {
    // Being static, the source is registered once, on the first timeout, and reused for later
    // messages.
    static const int source = RegisterLogSource(GetLog(), "MainApp");
    // The limit is logged in whole seconds: 120000 ms appears as 120 s.
    LogPrintf(GetLog(), source, "Pressure roll %s not done in %d s: stopped", what,
              UI_PAGE_Diagnostics::kMoveTimeoutMs / 1000);
}

std::string Number(int64_t value) {
    return std::to_string(value);
}

}  // namespace

// Every builder that applies to the model starts a new row through the shared Row, which advances
// its counter and y. The order of these calls is thus the order on the page, and a builder that
// returns early leaves no gap.
void UI_PAGE_Diagnostics::BuildUnits(Row& row, DriveService* drives) {
    BuildWiper(row);
    BuildWasher(row, drives);
    BuildCapping(row);
    BuildPressureRoll(row);
    BuildWinders(row);
    BuildSignals(row);
}

// With a wiper drive, the row gets a status header, position, homing and moves. Without one it
// gets a plain frame: the kVq3 model has Down and Jog, other non-legacy models have Move To and
// Jog, and legacy models have neither. The cycle button is common to all.
void UI_PAGE_Diagnostics::BuildWiper(Row& row) {
    const int m = row.model;
    const Button jog{kWiperJog, "ID_DEBUG_WIPER_JOG", "Jog", kMomentary2};
    const Button moveTo{kWiperMoveTo, "ID_DEBUG_WIPER_MOVETO", "Move To", kButton2};
    if (HasWiperDrive(m)) {
        DriveService* drives = printer::Current() != nullptr ? printer::Current()->Drives() : nullptr;
        row.Driven(drives, Drive::Wiper, "Wiper", 4.5);
        row.Add({kWiperPosition, "ID_DEBUG_WIPER_ENCODER", "Position", kValueField});
        row.Add({kWiperHome, "ID_DEBUG_WIPER_HOME", "Home", kBlue2});
        // Registers the button itself as an LED, so the update lights Home from the homed status
        // without a separate lamp.
        AddLed(kWiperHome, status::kWiperHomed);
        row.Add(moveTo);
        row.Add(jog);
    } else {
        row.Frame("Wiper", 4.5);
        if (m == model::kVq3) {
            row.Add({kWiperDown, "ID_DEBUG_WIPER_DOWN", "Down", kButton2});
            row.Add(jog);
        } else if (!IsLegacyModel(m)) {
            // The parameter's options are set before the button that uses it is added, because the
            // list of destinations depends on the model.
            ZRFparm::ById(kWiperMoveTo).options =
                model::kLegacyMotion3.Has(m) ? kWiperWithEnd : kWiperWithoutEnd;
            row.Add(moveTo);
            row.Add(jog);
        }
    }
    row.Add({kWiping, "ID_DEBUG_WIPING", "Cycle", kButton2});
    if (model::kLegacyMotion3.Has(m))
        row.Add({kWiperSpeed, "ID_DEBUG_CHECK_WIPER_SPEED", "Check speed", kGreen2, 1.125});
    // Column 6 matches the 4.5 wide header, six cells of 0.75. Three places are shared: Up and
    // Down exclude each other at offset 0, but Start and Water low both use 14, and End and Waste
    // full both use 28, so a model in both sets of a pair would get two LEDs on one spot.
    constexpr double k = 6;
    if (IsLegacyModel(m))
        row.AddLed(*this, 1418, "ID_LED_WIPER_UP", "Up", kRedLed, k, 0, status::kWiperPosition);
    if (!IsLegacyModel(m))
        row.AddLed(*this, 1417, "ID_LED_WIPER_DOWN", "Down", kGreenLed, k, 0, status::kWiperHome);
    if (model::kLegacyWiper.Has(m))
        row.AddLed(*this, 1415, "ID_LED_WIPER_START", "Start", kYellowLed, k, 14, status::kWiperInputA);
    if (model::kLegacyMotion3.Has(m))
        row.AddLed(*this, 1416, "ID_LED_WIPER_END", "End", kYellowLed, k, 28, status::kWiperInputB);
    if (model::kWiperWaterTank.Has(m))
        row.AddLed(*this, 1419, "ID_LED_WATER_TANK_LOW", "Water low", kYellowLed, k, 14,
                   status::kWiperWaterEmpty);
    if (model::kWasteTankInput.Has(m))
        row.AddLed(*this, 1420, "ID_LED_WASTE_TANK_FULL", "Waste full", kRedLed, k, 28,
                   status::kWasteTankFull);
}

void UI_PAGE_Diagnostics::BuildWasher(Row& row, DriveService* drives) {
    const int m = row.model;
    if (!model::kWasher.Has(m)) return;
    // These two models have a washer driven through the drive service, with status, movement and
    // input LEDs. Other washer models get a plain frame with the two water buttons and the pump.
    const bool unit = m == model::kMiniVesto || m == model::kVqk20;
    if (unit) {
        row.Driven(drives, Drive::Washer, "Washer", kWasherWidth);
        // The watch starts from the values the row was built with, so that a later difference
        // counts as a change. If the service or the drive is absent, the watch is not armed here.
        if (drives != nullptr && drives->Present(Drive::Washer)) {
            watchWasher_ = true;
            washerWatch_.Reset({drives->Axis(Drive::Washer, 0).ready, drives->WasherInput(kInPosition)});
        }
        // Normally Raise and Reset replace each other according to readiness; the page editor asks
        // for both so that each can be seen.
        const bool all = kit::EditorShowsAll();
        if (row.ready || all) row.Add({kWasherRaise, "ID_DEBUG_WASHER_TOGGLE", "Raise", kBlue4});
        if (!row.ready || all) row.Add({kWasherReset, "ID_DEBUG_WASHER_DRIVE_RESET", "Reset", kButton2});
        row.Add({kWasherBrushes, "ID_DEBUG_WASHER_BRUSHES", "Brushes", 0x200401});
        if (m == model::kMiniVesto) {
            row.Add({kWasherBladeUp, "ID_DEBUG_WASHER_BLADE_RAISE", "BladeUP", kBlue4});
            row.Add({kWasherBladeRotate, "ID_DEBUG_WASHER_BLADE_ROTATE", "BladeRT", kBlue4});
        }
    } else {
        row.Frame("Washer", kWasherWidth);
    }
    row.Add({kWasherWater1, "ID_DEBUG_WASHER_WATER1", "Water1", kGreen2});
    row.Add({kWasherWater2, "ID_DEBUG_WASHER_WATER2", "Water2", kGreen2});
    row.Add({kWasherAntifoam, "ID_WASHER_DEBUG_ANTIFOAM", "Pump", kGreen2});
    if (!unit) return;
    // Columns in cells: x0 = 8.45, and 0.2 cells left of it (0.15 grid units).
    constexpr double k0 = 8.45, kLeft = 8.45 - 0.15 / diagnostics::kCell;
    if (m == model::kMiniVesto) {
        // The LEDs below stand in pairs under one caption: in "Rot. up/down" and "Washer in/up"
        // the left LED is the first word and the right one, with an empty caption, the second.
        row.AddLed(*this, kWasherLedBladeUp, "ID_DEBUG_WASHER_BLADE_UP", "Blade up", kGreenLed, k0, 0,
                   kNoStatus);
        row.AddLed(*this, kWasherLedRotUp, "ID_DEBUG_WASHER_BLADE_ROT_UP", "Rot. up/down", kGreenLed, kLeft,
                   14, kNoStatus);
        row.AddLed(*this, kWasherLedRotDown, "ID_DEBUG_WASHER_BLADE_ROT_DOWN", "", kGreenLed, k0, 14,
                   kNoStatus);
    }
    row.AddLed(*this, kWasherLedIn, "ID_DEBUG_WASHER_IN", "Washer in/up", kGreenLed, kLeft, 28, kNoStatus);
    row.AddLed(*this, kWasherLedUp, "ID_DEBUG_WASHER_UP", "", kGreenLed, k0, 28, kNoStatus);
}

void UI_PAGE_Diagnostics::BuildCapping(Row& row) {
    const int m = row.model;
    row.Frame("Capping", kUnitHeaderWidth);
    if (!IsLegacyModel(m)) row.Add({kCappingWater, "ID_DEBUG_CAPPING_WATER", "Water", kGreen2});
    row.Add({kCappingOpen, "ID_DEBUG_CAPPING_DOWN", "Open", kGreen2});
    // The Open and Close buttons double as lamps for the last capping state, in addition to
    // sending the command.
    AddLed(kCappingOpen, status::kCappingOpenLast);
    row.Add({kCappingClose, "ID_DEBUG_CAPPING_UP", "Close", kGreen2});
    AddLed(kCappingClose, status::kCappingClosedLast);
    row.Add({kCappingKeepOpen, "ID_KEEPCAPPINGOPEN", "Disable", kRed2});
    // The rest is for legacy models: the lock button and two lamps for the capping's end
    // positions.
    if (!IsLegacyModel(m)) return;
    row.Add({kCappingLock, "ID_DEBUG_CAPPING_LOCK", "Unlock", kRed2});
    row.AddLed(*this, 1411, "ID_LED_CAPPING_UP", "up", kYellowLed, 5, 0, status::kCappingClosed);
    row.AddLed(*this, 1412, "ID_LED_CAPPING_DOWN", "Down", kGreenLed, 5, 28, status::kCappingOpen);
}

void UI_PAGE_Diagnostics::BuildPressureRoll(Row& row) {
    const int m = row.model;
    DriveService* drives = printer::Current() != nullptr ? printer::Current()->Drives() : nullptr;
    if (m == model::kMiniVesto || m == model::kVqk20) {
        row.Driven(drives, Drive::PressureRoll, "Pressure roll", kUnitHeaderWidth);
        row.Add({kRollPosition, "ID_DEBUG_S_ENCODER", "Position", kValueField});
        // Homing and jogging appear when the status code is 1. The "-no_ctrl" option forces that
        // code, so the buttons can also be laid out without a ready drive.
        if (row.code == 1) {
            row.Add({kRollHome, "ID_DEBUG_S_HOME", "Home", kBlue2});
            AddLed(kRollHome, status::kPressureRollHomed);
            row.Add({kRollJogReverse, "ID_KEYPAD_MOVING_ROLL_JOG_REV", "Jog rev", kMomentary2});
            row.Add({kRollJogForward, "ID_KEYPAD_MOVING_ROLL_JOG_FWD", "Jog fwd", kMomentary2});
        }
        row.AddLed(*this, 1401, "ID_LED_S_HOME", "Home", kYellowLed, 5, 0, status::kPressureRollFault);
        row.AddLed(*this, 1404, "ID_LED_PRESSURE_ROLL_UP", "Up sw", kGreenLed, 5, 14, status::kRollUp);
        row.AddLed(*this, 1405, "ID_LED_PRESSURE_ROLL_DOWN", "Down sw", kGreenLed, 5, 28, status::kRollDown);
        return;
    }
    // Of the remaining models, a row is built for those before VQ4 that also have the moving roll
    // option enabled.
    if (!model::kBeforeVq4.Has(m) || !parm::Enabled(parm::kMovingRollOption)) return;
    row.Driven(drives, Drive::MovingRoll, "Pressure roll", kUnitHeaderWidth);
    if (model::kLegacyMotion3.Has(m)) row.Add({kRollPosition, "ID_DEBUG_S_ENCODER", "", kValueField});
    row.Add({kMovingRollHome, "ID_DEBUG_RESET_MOVING_PRESSURE_ROLL", "Home", kButton2});
}

void UI_PAGE_Diagnostics::BuildWinders(Row& row) {
    DriveService* drives = printer::Current() != nullptr ? printer::Current()->Drives() : nullptr;
    // For example, a model in kVq4_16Config but not in kLate, with the built-in winder parameter
    // at 1 and the front winder at 0, gets two rows: Winder, then Media feeder.
    for (const RollRow& roll : kRolls) {
        if (!roll.built(row.model)) continue;
        row.Driven(drives, roll.drive, roll.title, kUnitHeaderWidth);
        if (row.ready) {
            row.Add(roll.enable);
            row.Add(roll.reverse);
            row.Add(roll.forward);
        } else {
            row.Add(roll.reset);
        }
    }
}

void UI_PAGE_Diagnostics::BuildSignals(Row& row) {
    if (!model::kBeforeVq4.Has(row.model)) return;
    // 2.25 is the width of three 0.75 cells. The buttons start at x 1.5, 2.25 and 3.0.
    row.Frame("Signals", 2.25);
    // The three buttons side by side in the frame (one place for all three would leave only the last one
    // to be seen and pressed).
    const double y = row.y, cell = diagnostics::kCell, x = diagnostics::kRowX;
    ZRFpage& into = row.into;
    into.AddControls(1, 0, 0, x, y, cell, cell, nullptr, kMomentary2, kBeep, "ID_BEEP", {"Beep"});
    into.AddControls(1, 0, 0, x + cell, y, cell, cell, nullptr, kRed2, kRedLamp, "ID_REDFLAG", {"Red"});
    into.AddControls(1, 0, 0, x + 2 * cell, y, cell, cell, nullptr, kYellow2, kYellowLamp, "ID_YELLOWFLAG",
                     {"Yellow"});
}

// Returns true when the event belongs to a unit row, even if nothing was done, and false to leave
// it to the caller. Jog keys are matched first, then roll reset and enable, then the rest. Moves
// that wait for the machine are deferred when async is false and carried out when the event
// arrives again on the executor, which keeps the window responsive.
bool UI_PAGE_Diagnostics::UnitEvent(printer::Printer& printer, DriveService& drives, int id, bool async) {
    for (const RollKey& key : kRollKeys) {
        if (key.id != id) continue;
        // Called for press and release alike, so letting go of the key clears the jog request.
        drives.SetRollJog(key.key, Pressed(id));
        return true;
    }
    for (const RollRow& roll : kRolls) {
        if (id != roll.reset.id && id != roll.enable.id) continue;
        // An absent drive still counts as handled, so the event goes no further.
        if (!drives.Present(roll.drive)) return true;
        if (id == roll.reset.id)
            drives.ResetFault(roll.drive);
        else
            drives.Jog(roll.drive, 0, parm::Int(id) != 0, 1, 0);
        return true;
    }
    switch (id) {
        case kFeederForward:
        case kFeederReverse:
            if (drives.Present(Drive::MediaFeeder))
                drives.Jog(Drive::MediaFeeder, 0, Pressed(id), id == kFeederForward ? 1 : 0,
                           DriveService::kKeep);
            return true;
        case kRollPosition:
            if (!async) return Defer(id);
            // The target is the number held by the position field's own parameter. The call blocks
            // for up to 120 s, and a timeout is logged.
            if (drives.MoveAndWait(Drive::PressureRoll, parm::Int(kRollPosition), kMoveTimeoutMs) ==
                DriveService::kTimedOut)
                LogTimeOut("move");
            return true;
        case kRollHome:
            if (!async) return Defer(id);
            if (drives.HomeAndWait(Drive::PressureRoll, kMoveTimeoutMs) == DriveService::kTimedOut)
                LogTimeOut("homing");
            return true;
        case kMovingRollHome:
            drives.HomeMovingRoll();
            return true;
        case kCappingLock:
            // Toggles from the state the machine reports, not from the button: status 0 writes 1,
            // any other value writes 0.
            printer.SetOutput(output::kLegacyRequest8,
                              StatusOf(printer, status::kLegacyRequest8) == 0 ? 1 : 0);
            return true;
        case kCappingClose:
        case kCappingOpen:
            if (!async) return Defer(id);
            printer.MoveCapping(id == kCappingClose ? printer::CappingMove::CloseUnchecked
                                                    : printer::CappingMove::Open);
            kit::ShowPage(nullptr);
            return true;
        case kCappingWater:
            // The toggle's 0 or 1 is written as 0 or 2.
            printer.SetOutput(output::kWiperWater, 2 * parm::Int(kCappingWater));
            return true;
        case kWiperHome:
            if (!async) return Defer(id);
            printer.HomeWiper();
            return true;
        case kWiperMoveTo: {
            if (!async) return Defer(id);
            const int v = parm::Int(kWiperMoveTo);
            // The range check protects the cast: a value outside 0 to 2 moves nothing.
            if (v >= 0 && v <= 2) printer.MoveWiper(static_cast<printer::WiperPlace>(v));
            return true;
        }
        case kWiperDown:
            if (!async) return Defer(id);
            printer.MoveWiper(printer::WiperPlace::Down);
            return true;
        case kWiperJog:
            printer.JogWiperStation(Pressed(id));
            return true;
        case kWiping:
            if (!async) return Defer(id);
            // The encoders are refreshed first because the wipe is given the X reading, which
            // would otherwise be an older one.
            drives.UpdateEncoders();
            printer.Wipe(drives.ReadingOf(printer::Reading::X));
            return true;
        case kWiperSpeed:
            if (!async) return Defer(id);
            CheckWiperSpeed(printer);
            return true;
        case kWasherReset:
            if (drives.Present(Drive::Washer)) drives.ResetFault(Drive::Washer);
            return true;
        case kWasherRaise:
            // UpdateUnits greys the button out by the same input, but the input can change between
            // two updates, so it is tested again at the press.
            if (drives.WasherInput(kInPosition))
                drives.SetWasherOutput(kMoveUp, !drives.WasherOutput(kMoveUp));
            return true;
        case kWasherBladeUp:
            drives.SetWasherOutput(kBladeUp, !drives.WasherOutput(kBladeUp));
            return true;
        case kWasherBladeRotate:
            // The unlock output is set at every press, before the rotation output flips, whichever
            // way the blade is to turn.
            drives.SetWasherOutput("Blade unlock", true);
            drives.SetWasherOutput(kBladeRot, !drives.WasherOutput(kBladeRot));
            return true;
        case kWasherWater1:
        case kWasherWater2:
            // The washer unit's water cycle opens its valves by these toggles itself; the legacy washer's
            // valves follow the toggle at once.
            if (!model::kLegacyWasher.Has(printer.Model())) return false;
            drives.SetWasherOutput(id == kWasherWater1 ? kWater1 : kWater2, parm::Int(id) != 0);
            return true;
        case kWasherAntifoam:
            drives.SetWasherOutput(kAntifoam, parm::Int(id) != 0);
            return true;
        case kBeep:
            // Both times are written before the beeper output, on press and release alike. The
            // last write follows the key: 1 while held, 0 once released.
            printer.SetOutput(output::kBeeperOffTime, kBeepOffTimeMs);
            printer.SetOutput(output::kBeeperOnTime, 0);
            printer.SetOutput(output::kBeeper, Pressed(id) ? 1 : 0);
            return true;
        case kRedLamp:
            printer.SetOutput(output::kLampRed, parm::Int(kRedLamp));
            return true;
        case kYellowLamp:
            printer.SetOutput(output::kLampYellow, parm::Int(kYellowLamp));
            return true;
        default:
            return false;
    }
}

// Runs on the executor and relies on MoveWiper returning when the move has ended. The first move
// merely brings the wiper to a known start and is not timed; the clock covers Start to End.
// Without a main panel there is no clock, so it returns before moving anything.
void UI_PAGE_Diagnostics::CheckWiperSpeed(printer::Printer& printer) {
    ZRFpanel* panel = ZRFpanel::Main();
    if (panel == nullptr) return;
    os::Clock& clock = panel->Clock();
    printer.MoveWiper(printer::WiperPlace::Start);
    const auto start = clock.now();
    printer.MoveWiper(printer::WiperPlace::End);
    const auto took = std::chrono::duration_cast<std::chrono::milliseconds>(clock.now() - start).count();
    // The wiper is taken down before the result is published, so the time appears when the whole
    // check is over.
    printer.MoveWiper(printer::WiperPlace::Down);
    // The executor's result goes to the UI thread, which shows it at its next update.
    wiperSpeedResult_ = static_cast<int64_t>(took);
}

bool UI_PAGE_Diagnostics::WasherChanged(DriveService& drives) {
    if (!watchWasher_) return false;
    // The flags must be the same two, in the same order, as those given to Reset in BuildWasher;
    // otherwise the first comparison would mix readiness with position.
    return washerWatch_.Changed({drives.Axis(Drive::Washer, 0).ready, drives.WasherInput(kInPosition)});
}

void UI_PAGE_Diagnostics::UpdateUnits(const printer::PrinterView& printer, DriveService& drives) {
    const int m = printer.Model();
    // A control that was not built is skipped, so one list serves both washer models although
    // kVqk20 has no blade buttons or blade LEDs.
    const auto set = [this](int id, bool on) {
        if (ZRFwidget* widget = GetWidget(id)) widget->SetValue(on ? 1 : 0);
    };
    if (m == model::kMiniVesto || m == model::kVqk20) {
        set(kWasherRaise, drives.WasherInput(kWasherUp));
        set(kWasherLedBladeUp, drives.WasherInput("Blade up"));
        set(kWasherLedRotUp, drives.WasherInput("Blade rot.up"));
        set(kWasherLedRotDown, drives.WasherInput("Blade rot.down"));
        set(kWasherLedIn, drives.WasherInput(kInPosition));
        set(kWasherLedUp, drives.WasherInput(kWasherUp));
        set(kWasherBladeUp, drives.WasherOutput(kBladeUp));
        set(kWasherBladeRotate, drives.WasherOutput(kBladeRot));
    }
    // Taking the value and putting back -1 is one atomic step, so each result is shown once and
    // one arriving meanwhile is not lost. A run of 1750 ms, the nominal time, shows "Speed: 1.000"
    // with a green LED.
    if (const int64_t took = wiperSpeedResult_.exchange(-1); took >= 0) {
        if (ZRFwidget* widget = GetWidget(kWiperSpeed)) {
            const double speed = WiperSpeed(took);
            char text[40];
            std::snprintf(text, sizeof text, "Speed: %.3f", speed);
            widget->SetTextString(text);
            widget->SetLed(1, WiperSpeedColour(speed), false);
        }
    }
    if (ZRFwidget* widget = GetWidget(kWiperPosition))
        widget->SetTextString(Number(drives.ReadingOf(printer::Reading::Wiper)));
    if (parm::Enabled(parm::kMovingRollOption))
        if (ZRFwidget* widget = GetWidget(kRollPosition))
            widget->SetTextString(Number(drives.ReadingOf(printer::Reading::PressureRoll)));
    // Raising is possible just while the washer reports "In position", the condition the event
    // checks as well.
    if (ZRFwidget* raise = GetWidget(kWasherRaise))
        raise->SetEnabled(drives.WasherInput(kInPosition) ? 1 : 0);
}
