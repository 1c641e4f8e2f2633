/*
 * Builds the drivers of the older printer models and gives the error codes of both boards their
 * texts. The set-up without arguments turns two command-line switches into options; the overload
 * then creates the motion, ink-supply and washer drivers, adds them to the plotter and stores the
 * pointers and axis indexes by which they are reached. The washer driver has no board of its own:
 * it writes a shared request byte, lets a time pass and then sets the washer input to match, one
 * step per automation cycle.
 */
#include "machine/units/legacy_units.h"

#include <initializer_list>

#include "fieldbus/access/acc_manager.h"
#include "frameworklib/app/zrf_app.h"
#include "machine/control/machine_cycles.h"
#include "machine/model/model_sets.h"
#include "machine/model/plotter.h"
#include "machine/units/legacy_ink_supply.h"
#include "machine/units/legacy_motion.h"

namespace {

// One row of the error tables: sub1 and sub2 are the two sub-codes and flags goes to the
// registration unchanged. The per-axis table leaves sub2 at 0, and its loop does not pass it on.
struct UnitText {
    int32_t sub1;
    int32_t sub2;
    const char* text;
    int32_t flags;
};

// The motion board's own codes as sub-code 1 of its unit error 500.
const UnitText kMotionTexts[] = {
    {2, 0, "<MISOMOSI failure>", 32},
    {2, 99, "<MISOMOSI error>", 32},
    {3, 0, "<X homing not executed>", 50},
    {4, 0, "<Y homing not executed>", 50},
    {5, 0, "<X positioning start timeout>", 0},
    {6, 0, "<Y positioning start timeout>", 0},
    {7, 0, "<X home start timeout>", 0},
    {8, 0, "<Forward Y jog start timeout>", 0},
    {9, 0, "<Reverse Y jog start timeout>", 0},
    {10, 0, "<Forward X jog start timeout>", 0},
    {11, 0, "<Reverse X jog start timeout>", 0},
    {12, 0, "<X command timeout>", 0},
    {13, 0, "<Closing capping timeout>", 0},
    {14, 0, "<Opening capping timeout>", 0},
    {15, 0, "<Forward X jog while capping engaged>", 0},
    {16, 0, "<Reverse X jog while capping engaged>", 0},
    {17, 0, "<X home while capping engaged>", 0},
    {18, 0, "<X positioning while capping engaged>", 0},
    {19, 0, "<Z home start timeout>", 0},
    {20, 0, "<Z command timeout>", 0},
    {21, 0, "<Z positioning start timeout>", 0},
    {22, 0, "<Z homing not executed>", 2},
    {23, 0, "<Forward Z jog start timeout>", 32},
    {24, 0, "<Reverse Z jog start timeout>", 32},
    {25, 0, "<Forward Z jog end timeout>", 32},
    {26, 0, "<Reverse Z jog end timeout>", 32},
    {27, 0, "<Forward X jog end timeout>", 32},
    {28, 0, "<Reverse X jog end timeout>", 32},
    {29, 0, "<Capping engaged while moving>", 0},
    {30, 0, "<Emergency pressed>", 0},
    {31, 0, "<Thermal switch>", 0},
    {32, 0, "<Rear cover open while moving belt>", 32},
    {34, 0, "<Wiper does not rise up>", 0},
    {35, 0, "<Wiper does not move>", 0},
    {36, 0, "<Wiper does not return>", 0},
    {37, 0, "<Wiper does not go down>", 0},
    {38, 0, "<Fold detected while moving carriage>", 32},
    {39, 0, "<Cover opened while moving carriage>", 32},
    {40, 0, "<Moving roll homimg failure>", 32},
    {41, 0, "<Moving roll command exec failed>", 32},
    {42, 0, "<Moving roll move forward failure>", 32},
    {43, 0, "<Moving roll move backward failure>", 32},
    {44, 0, "<Carriage Z axis drive failure>", 32},
    {45, 0, "<Belt drive failure>", 32},
    {46, 0, "<Moving roll driver failure>", 32},
    {47, 0, "<Washer thermal switch>", 16},
    {48, 0, "<Widener thermal switch>", 16},
    {49, 0, "<Exauster thermal switch>", 48},
    {50, 0, "<Unwinder driver failure>", 16},
    {51, 0, "<Centering left limit>", 8},
    {52, 0, "<Centering right limit>", 8},
    {53, 0, "<Centering failure>", 96},
    {54, 0, "<Wiper home timeout>", 16},
    {55, 0, "<Wiper end timeout>", 16},
    {56, 0, "<Wiper down timeout>", 16},
    {57, 0, "<Wiper failure>", 16},
    {58, 0, "<Pressure roll release timeout>", 16},
    {59, 0, "<Moving roll homing not executed>", 16},
    {84, 0, "<Pressure roll overtemperature>", 16},
    {85, 0, "<Extraction roll timeout reached>", 96},
    {86, 0, "<Command handshake timeout>", 96},
    {87, 0, "<X drive failure>", 0},
    {88, 0, "<Z axis out of position>", 0},
    {89, 0, "<Z axis out of position>", 0},
    {90, 0, "<Cover opened while moving Z>", 32},
    {91, 0, "<Wiper failure or too fast>", 0},
    {92, 0, "<Wiper sensors mismatch>", 0},
    {213, 0, "<Belt protection alarm>", 32},
    {214, 0, "<Belt introduction alarm>", 32},
    {100, 1, "<Acknowledge timeout>|<Reset Error bit>", 128},
    {100, 2, "<Acknowledge timeout>|<Encoder not ready>", 128},
    {100, 3, "<Acknowledge timeout>|<Encoder ready steady on>", 128},
};

// The per-axis codes 100 k + n of the board (k = 1-4), on any axis of the unit.
const UnitText kMotionAxisCodes[] = {
    {3, 0, "<Motion unit>|$a S ramp failure", 0},
    {4, 0, "<Motion unit>|$a L ramp failure", 0},
    {6, 0, "<Motion unit>|$a timeout", 0},
    {9, 0, "<Motion unit>|$a <communication failure>", 0},
    {10, 0, "<Motion unit>|$a <encoder failure>", 0},
};

// After the texts of sub-codes 2 and 3.
const UnitText kInkTexts[] = {
    {49, 0, "<Ink Supply unit>|<Degasser fault>", 96},
    {50, 0, "<Ink Supply unit>|<Degasser timeout>", 96},
    {59, 0, "<Ink Supply unit>|CAN aux initialization error", 32},
    {68, 0, "<Ink Supply unit>|CAN aux reinit phase 1 failed", 32},
    {69, 0, "<Ink Supply unit>|CAN aux reinit phase 2 failed", 32},
    {70, 0, "<Ink Supply unit>|CAN aux reinit phase 3 failed", 32},
    {71, 0, "<Ink Supply unit>|CAN aux reinit phase 4 failed", 32},
    {72, 0, "UV Lamps|Left lamp failure", 32},
    {73, 0, "UV Lamps|Right lamp failure", 32},
    {74, 0, "UV Lamps|Carriage halted with lamps ON", 32},
    {100, 1, "<Ink Supply unit>|Acknowledge timeout|Reset Error bit", 128},
};

}  // namespace

// Registers the general text on code 500 alone first, then the texts of the sub-codes, so a code
// without a row of its own still has the general entry.
void RegisterLegacyMotionErrors(ZRFdrv& motion) {
    motion.RegisterError(LegacyUnit::kErrorUnit, "<Motion unit>|<Error> $e", 0);
    // The rows of kMotionTexts carry no unit prefix because it is put in front here; the per-axis
    // rows contain theirs already.
    for (const UnitText& t : kMotionTexts)
        motion.RegisterError(LegacyUnit::kErrorUnit, t.sub1, t.sub2, std::string("<Motion unit>|") + t.text,
                             t.flags);
    // Five rows in four blocks of 100 give 20 sub-codes: k = 2 with the row of 6 registers 206,
    // the timeout. Codes 213 and 214 of kMotionTexts lie in the same block, so a per-axis row
    // numbered 13 or 14 would collide with them.
    for (int k = 1; k <= 4; ++k)
        for (const UnitText& t : kMotionAxisCodes)
            motion.RegisterAxisError(kAnyAxis, LegacyUnit::kErrorUnit, 100 * k + t.sub1, t.text, t.flags);
    // 511, 513 and 514 are error codes beside 500, not sub-codes of it, so their sub-code counts
    // from 1 again.
    motion.RegisterAxisError(kAnyAxis, 514, "<Motion unit>|$a <parameters not set>", 0);
    motion.RegisterAxisError(kAnyAxis, 514, 1, "<Motion unit>|$a <invalid parameter>", 0);
    motion.RegisterAxisError(kAnyAxis, 513, 1, "<Motion unit>|$a <software min limit reached>", 32);
    motion.RegisterAxisError(kAnyAxis, 513, 2, "<Motion unit>|$a <software max limit reached>", 32);
    motion.RegisterAxisError(kAnyAxis, 511, 2, "<Motion unit>|$a <driver failure>", 32);
}

// The model changes a single text, that of sub-code 3; the other registrations are the same for
// every model.
void RegisterLegacyInkSupplyErrors(ZRFdrv& ink, int modelId) {
    ink.RegisterError(LegacyUnit::kErrorUnit, "<InkSupply unit>|<Error> $e", 0);
    ink.RegisterError(LegacyUnit::kErrorUnit, 2, 0, "<Ink Supply unit>|MISOMOSI failure", 32);
    const bool venturi = model::kVenturiInkSupply.Has(modelId);
    ink.RegisterError(LegacyUnit::kErrorUnit, 3, 0,
                      venturi ? "<Ink Supply unit>|<Air pressure low or Venturi failure>"
                              : "<Ink Supply unit>|<Primary tank max level reached>",
                      32);
    for (const UnitText& t : kInkTexts)
        ink.RegisterError(LegacyUnit::kErrorUnit, t.sub1, t.sub2, t.text, t.flags);
    // The second sub-code is the tank or board number from 1 to 8, so the three texts give 24
    // registrations; the pair 31, 5 belongs to secondary tank 5.
    for (int tank = 1; tank <= 8; ++tank) {
        ink.RegisterError(LegacyUnit::kErrorUnit, 31, tank,
                          "<InkSupply unit>|<Secondary tank> $2|<max level reached>", 32);
        ink.RegisterError(LegacyUnit::kErrorUnit, 51, tank,
                          "<InkSupply unit>|<Secondary tank> $2|<ink loading failure>", 32);
        ink.RegisterError(LegacyUnit::kErrorUnit, 60, tank,
                          "<InkSupply unit>|CAN aux error|Board $2 mismatch", 32);
    }
}

// ---- The washer ----

Legacy_WasherUnit::Legacy_WasherUnit(PLOTTER& plotter, const char* driverName, int unit)
    : plotter_(plotter), raise_("Washer raise", {"IDLE", "WAIT", "DONE", "ERROR"}) {
    SetName(driverName ? driverName : "");
    unitId = unit;
    // Request and input both start at 0. The first raise therefore finds them different and waits
    // its full time instead of ending at the equality test in Execute.
    plotter.legacy.washerRaise = 0;
    plotter.washer.inputs[0].value = 0;
}

Legacy_WasherUnit::~Legacy_WasherUnit() = default;

// The washer has no feedback of its own: a command ends after its time, and the washer-raised input
// follows the command.
void Legacy_WasherUnit::Execute() {
    // The move flag stays set through the whole sequence, and without it the phase does not
    // advance. A command takes at least three calls: one to start, one or more to wait and one to
    // finish.
    if (!Flag(0, kFlagMove)) return;
    std::atomic<uint8_t>& raise = plotter_.legacy.washerRaise;
    ZRFdi& raised = plotter_.washer.inputs[0];
    switch (static_cast<int>(raise_)) {
        case kIdle:
            // The target is read once, at the start; the wait and the finish work from the stored
            // request.
            raise = axes[0].moveTarget != 0 ? 1 : 0;
            waitMs_ = raise ? kRaiseMs : kLowerMs;
            timer_.Start(true);
            raise_ = kWait;
            break;
        case kWait:
            // The second condition ends a command that changes nothing: a raise when the input is
            // already 1 is done at the next call instead of after 3500 ms.
            if (timer_.ElapsedMs() >= waitMs_ || raised.value == raise) raise_ = kDone;
            break;
        default:
            // The input takes over the request only now, so its readers do not see the washer as
            // raised while it is still moving.
            raised.value = raise.load();
            axes[0].completion.set();
            raise_ = kIdle;
            // The flag is cleared after the completion is set and the phase is back at idle, so
            // the next move starts from a clean state.
            SetFlag(0, kFlagMove, 0);
            break;
    }
}

// ---- The device tree ----

void PLOTTER::SetupLegacyUnits() {
    // Without an application object both switches stay false and both boards are set up. The
    // manager, the cycles and the clocks stay null here, so no cycle callbacks are added on this
    // path.
    LegacySetupOptions options;
    if (ZRFapp::Instance != nullptr) {
        options.noMotion = ZRFapp::Instance->CommandLineContains("-no_motion");
        options.noInkSupply = ZRFapp::Instance->CommandLineContains("-no_inksupply");
    }
    SetupLegacyUnits(options);
}

void PLOTTER::SetupLegacyUnits(const LegacySetupOptions& options) {
    ACC_MANAGER& manager = options.manager != nullptr ? *options.manager : AccManager();
    legacy.safetyLine = 1;
    legacy.safetyLineShown = 1;
    // Both boards get their automation object, flasher settings and wait clock before AddDriver,
    // so a driver is already configured when it enters the plotter's list.
    const auto prepare = [&](LegacyUnit& unit) {
        unit.SetAutomation(this);
        unit.SetFlasher(options.flasher);
        unit.SetWaitClock(options.waitClock);
        AddDriver(&unit);
    };
    // The boards' line and the loop's settings.
    overrunThreshold = 100;
    cycleSetting = 1;
    // Without the motion board the axis references and indexes below are not touched and keep what
    // they held before.
    if (!options.noMotion) {
        const char* variant = model::kLegacyMotion3.Has(modelId) ? "Motion3" : "Motion";
        auto* motion = new Legacy_Motion_PLC(*this, manager, variant, "Motion", Legacy_Motion_PLC::kNode,
                                             "ixxat_can:103");
        prepare(*motion);
        legacyMotionDrv = motion;
        // The three axes share one motion driver and are told apart by index alone. The moving
        // roll has the same index 2 as Z, and the wiper has 3.
        xAxisDrv = RefDriver(motion);
        xAxisIndex = 0;
        yAxisDrv = RefDriver(motion);
        yAxisIndex = 1;
        zAxisDrv = RefDriver(motion);
        zAxisIndex = 2;
        movingRollAxisIndex = 2;
        wiperAxisIndex = 3;
        // Uses xAxisIndex, so it must come after the assignment above; models in the set get 0,
        // the others 1.
        motion->SetConfig("CheckDriverFault", xAxisIndex, model::kNoXDriverFaultCheck.Has(modelId) ? 0 : 1);
        RegisterLegacyMotionErrors(*motion);
        if (options.cycles != nullptr) AddCycleCallback(MachineCycles::MediaDetectCycle, options.cycles);
    }
    if (!options.noInkSupply) {
        const char* variant = modelId == model::kVqkEvo ? "InkSupply3" : "InkSupply";
        auto* ink = new Legacy_InkSupply_PLC(*this, manager, variant, "InkSupply",
                                             Legacy_InkSupply_PLC::kNode, "ixxat_can:104");
        prepare(*ink);
        legacyInkDrv = ink;
        RegisterLegacyInkSupplyErrors(*ink, modelId);
    }
    // The washer depends on the model alone, so the two switches do not suppress it.
    if (model::kLegacyWasher.Has(modelId)) {
        auto* washer = new Legacy_WasherUnit(*this, "Washer", 0);
        AddDriver(washer);
        washerDrv = washer;
        if (options.cycles != nullptr) AddCycleCallback(MachineCycles::WasherBeltCycle, options.cycles);
    }
}
