/*
 * Builds the device tree of a VQ4 machine and then runs its keys, vacuum zones, dryer, lamps and
 * external feeder in the automation cycle. PLOTTER::SetupModelVQ4_16 gathers the options into one
 * Vq4Build and hands it to the Setup functions, which create the drives and the I/O module and tie
 * their points to bytes and values held in the plotter. The Vq4Cycles callbacks meet the hardware
 * through those same fields: inputs arrive there, and outputs are written there, while larger
 * actions go out as posted commands. The winder and unwinder kinds must be set before any Setup
 * function reads them, and the active winder can be chosen only after both winder motors have been
 * built.
 */
#include "machine/control/model_vq4.h"

#include <algorithm>
#include <array>
#include <memory>
#include <string>

#include "devices/ktb/ktb112.h"
#include "devices/lxm32/lxm32.h"
#include "fieldbus/access/acc_manager.h"
#include "fieldbus/gateway/acc_dev_ktb.h"
#include "frameworklib/app/zrf_app.h"
#include "machine/control/error_sink.h"
#include "machine/control/machine_control.h"
#include "machine/control/machine_devices.h"
#include "machine/control/machine_lifecycle.h"
#include "machine/control/winder_managers.h"
#include "machine/model/io_ids.h"
#include "machine/model/machine_model.h"
#include "machine/model/plotter.h"
#include "machine/parms/machine_parameters.h"
#include "machine/units/axis_motions.h"

namespace {

constexpr int kIoNode = 1, kXNode = 11, kYNode = 12, kUnwinderNode = 14, kWinderNode = 15, kFrontNode = 16;
constexpr int32_t kXRamp = 26000;
constexpr int32_t kRollSpeedLimit = 2000;
constexpr int32_t kWinderCurrent = 3700;
constexpr double kFeederGear = 30;
constexpr double kBeltGear = 115;
constexpr int32_t kBeltReferenceSpeed = 3000;

// Any value other than 0 counts as enabled, so an option with several modes also passes this test.
bool Enabled(const char* name) {
    return parm::Value(name) != 0;
}

// The build of one machine: its options, read once.
struct Vq4Build {
    PLOTTER& plotter;
    MachineControl& control;
    bool usb2can;
    bool wide;
    int builtin;  // "Options.BuiltinWinderUnwinder"

    // Address on the main line: node 12 becomes "tarvo_ktb:1->can0:12", or "ixxat_can:12" with the
    // direct adapter.
    std::string Spec(int node) const {
        return (usb2can ? "ixxat_can:" : "tarvo_ktb:1->can0:") + std::to_string(node);
    }
    // Pays no heed to usb2can: a drive addressed this way goes through the gateway even when the
    // main line uses the direct adapter.
    static std::string Can1(int node) { return "tarvo_ktb:1->can1:" + std::to_string(node); }
    // "ixxat_can:" with "-usb2can", else the gateway's second line.
    std::string Can1OrDirect(int node) const {
        return usb2can ? "ixxat_can:" + std::to_string(node) : Can1(node);
    }

    LXM32* Lexium(const char* name, int node, const std::string& spec, lxm32::ModelKind kind,
                  const char* options = "") const {
        // release() gives up ownership in the call to AddDriver, so callers hold only a plain
        // pointer and must not delete it.
        auto drive = std::make_unique<LXM32>(plotter.manager(), name, node, spec.c_str(), kind, options);
        return static_cast<LXM32*>(plotter.AddDriver(drive.release()));
    }
};

// The index is used twice, for the mapping and inside the "D.IN:" address that is renamed. Both
// must name the same point, or the label ends up on another input.
void Input(ZRFdrv& drive, int index, std::atomic<uint8_t>* variable, const char* name) {
    drive.MapDigitalInput(0, index, variable);
    drive.RenameIO(("D.IN:" + std::to_string(index)).c_str(), name);
}

// Speed limits, jog ramps, encoder scaling and the halt of a roll drive.
void RollAxis(PLOTTER& plotter, ZRFdrv& drive, int32_t acceleration, int32_t refreshMs) {
    // The rolls halt on haltInput, the byte SetupIoModule maps to the "Emergency" point, and so
    // does the belt. The X axis is bound to haltCommand instead.
    drive.BindCommand(0, "Halt", &plotter.haltInput);
    drive.SetConfig("EncoderScaling", 1, 32768);
    ZRFaxis& a = drive.axes[0];
    a.jogSpeed = 300;
    axis_motions::SetJogRamp(a, {acceleration, 3000});
    // The limit is symmetric because a roll turns both ways. SetupModelVQ4_16 later copies the
    // maximum from this slot into the roll's maxDriveSpeed, so it has to be set by then.
    a.custom[kLxmMaxSpeed] = kRollSpeedLimit;
    a.custom[kLxmMinSpeed] = -kRollSpeedLimit;
    a.positionRefreshMs = refreshMs;
}

// A diameter sensor: raw 0 reads 2 P + 74 millimetres, raw P * 10000 / 650 reads 74.
void DiameterScale(ZRFai& input, int32_t distance) {
    // The reading falls as the raw value rises. With a distance of 650, raw 0 reads 1374 mm and
    // raw 10000 reads 74 mm. The product is formed before the integer division, so a distance of
    // 100 still gives a usable raw end of 1538.
    input.SetScale(0, 2 * distance + 74, distance * 10000 / 650, 74);
}

// A dancer of a roll drive: raw range 0..10000, raw 0 at 100 % and `zeroAt` at 0 %.
void DriveDancer(ZRFai& input, int zeroAt) {
    // The percentage falls as the raw value rises: with zeroAt 9500, raw 4750 reads 50 %.
    input.SetRawRange(0, 10000);
    input.SetScale(0, 100, zeroAt, 0);
}

void SetupX(const Vq4Build& b) {
    LXM32* x = b.Lexium("Xaxis", kXNode, b.Spec(kXNode), lxm32::kLXM32M, "EnableAnticipation");
    PLOTTER& p = b.plotter;
    p.xAxisDrv = x;
    p.xAxisIndex = 0;
    x->SetConfigText("ConfigFile", "DeviceConfigs/VQ4'16-X-02.ccr");
    x->SetConfigText("MotorConfigFile", "DeviceConfigs/VQ4'16-X-01.cfm");
    x->SetConfig("EncoderScaling", 10000, 56692913);
    x->SetConfig("PowerTimeout", 1500, 0);
    x->BindAxisValue(0, &p.xAxis.position);
    x->BindCommand(0, "Power", &p.xAxis.power);
    x->BindCommand(0, "Halt", &p.haltCommand);
    x->BindStatus(0, "Home", p.xAxis.home.Ptr());
    x->BindStatus(0, "NegLimit", p.xAxis.negLimit.Ptr());
    x->BindStatus(0, "PosLimit", p.xAxis.posLimit.Ptr());
    x->RenameIO("D.IN:1", "Home");
    x->RenameIO("D.IN:5", "Halt");
    ZRFaxis& a = x->axes[0];
    axis_motions::SetJogRamp(a, {2400, 9600});
    axis_motions::SetHoming(a, 100, 800, {1800, 6000});
    axis_motions::SetMoveRamp(a, {24000, 24000});
    a.positionRefreshMs = 250;
    a.keepPowered = 1;  // a print job's first move comes long after the last one
    // These ramps belong to the plotter's X axis record and are separate from the 24000 move ramp
    // set on the drive's own axis above.
    p.xAxis.acceleration = kXRamp;
    p.xAxis.deceleration = kXRamp;
}

void SetupY(const Vq4Build& b) {
    LXM32* y = b.Lexium("Yaxis", kYNode, b.Spec(kYNode), lxm32::kLXM32i, "EnableAnticipation");
    PLOTTER& p = b.plotter;
    p.yAxisDrv = y;
    p.yAxisIndex = 0;
    y->SetConfigText("ConfigFile",
                     b.wide ? "DeviceConfigs/VQ4'16-YW-03.ccr" : "DeviceConfigs/VQ4'16-Y-02.ccr");
    y->SetConfig("EncoderScaling", 1, 32768);
    y->SetConfig("AllowAbsolutePositioningWithoutHome", 0, 0);
    y->BindAxisValue(0, &p.yAxis.position);
    y->BindCommand(0, "Power", &p.yAxis.power);
    y->BindCommand(0, "Halt", &p.haltInput);
    ZRFaxis& a = y->axes[0];
    axis_motions::SetJogRamp(a, {1800, 8000});
    axis_motions::SetMoveRamp(a, {9000, 9000});
    // Both belt limits are shares of the same range parameter, multiplied before the integer
    // division. A range of 3000 gives a minimum of 300 and, with a jog percentage of 50, a maximum
    // of 1500. The cast drops any fraction of the percentage. Unlike on the rolls, the minimum is
    // a positive speed, not the negated maximum.
    const int32_t range = parm::Int(parm::kBeltMaxSpeedRange);
    a.custom[kLxmMinSpeed] = range * 10 / 100;
    a.custom[kLxmMaxSpeed] =
        range * static_cast<int32_t>(parm::Value("Motion.Belt.MaxJogSpeedPercent")) / 100;
    a.keepPowered = 1;
    a.positionRefreshMs = 10;
    a.keepPowered = 1;
}

// The motor-dependent configuration files of a standard roll drive.
void MotorFiles(LXM32& drive, const char* bmi1002, const char* bmi0703) {
    // Stores one file for each of three motor names; the choice between them is not made here. The
    // two BMI1002 variants share a file.
    drive.SetConfigText("ConfigFile:BMI1002P16A", bmi1002);
    drive.SetConfigText("ConfigFile:BMI1002P32A", bmi1002);
    drive.SetConfigText("ConfigFile:BMI0703P16A", bmi0703);
}

// Builds one of three layouts by unwinderKind: 2 is a pair of drives, 1 the big roll, anything
// else the standard unwinder. In each case unwinderDrv ends up pointing at a drive. The first two
// have diameter sensors, while the standard one gets pulsesPerTurn instead.
void SetupUnwinders(const Vq4Build& b) {
    PLOTTER& p = b.plotter;
    RollRecord& roll = p.rolls[PLOTTER::kUnwinder];
    Vq4Block& io = p.vq4;
    if (p.vq4.unwinderKind == 2) {
        const struct {
            const char* name;
            int node;
            const char* file;
            const char* distance;
        } dual[2] = {
            {"Unwinder 1000", 14, "DeviceConfigs/VQ4'16-UB-01.ccr", "Motion.Unwinder1000.DiamSensDistance"},
            {"Unwinder 500", 15, "DeviceConfigs/VQ4'16-WB-01.ccr", "Motion.Unwinder500.DiamSensDistance"}};
        // The index k ties a drive to its node, its file, its distance parameter and its slot in
        // unwinderDiameters, so the table order must match the meaning of those slots.
        for (size_t k = 0; k < 2; ++k) {
            LXM32* u = b.Lexium(dual[k].name, dual[k].node, Vq4Build::Can1(dual[k].node), lxm32::kLXM32M);
            p.unwinderDrvs[k] = u;
            u->SetConfigText("ConfigFile", dual[k].file);
            RollAxis(p, *u, 500, 100);
            u->AddAnalogInput(12, io.unwinderDiameters[k].Ptr(), "Diameter");
            DiameterScale(io.unwinderDiameters[k], static_cast<int32_t>(parm::Value(dual[k].distance)));
        }
        // The shared points are split between the two drives: the only dancer, the selector and
        // the media and pause keys hang on the first, the jog keys on the second.
        LXM32& first = *static_cast<LXM32*>(p.unwinderDrvs[0]);
        first.AddAnalogInput(11, roll.dancer.Ptr(), "Dancer");
        DriveDancer(roll.dancer, 9500);
        first.AddDigitalInput(10, io.selector.Ptr(), "Selector");
        first.AddDigitalInput(12, &io.rearKeys[Vq4Block::kRearMediaFwd], "Rear Media fwd");
        first.AddDigitalInput(13, &io.rearKeys[Vq4Block::kRearPause], "Rear Pause");
        ZRFdrv& second = *p.unwinderDrvs[1];
        second.AddDigitalInput(10, &io.rearKeys[Vq4Block::kRearUnwinderFwd], "Jog forward");
        second.AddDigitalInput(11, &io.rearKeys[Vq4Block::kRearUnwinderRev], "Jog reverse");
        // The setup starts with the second drive, "Unwinder 500", without looking at the selector,
        // which is only mapped at this point.
        p.unwinderDrv = p.unwinderDrvs[1];
        roll.gearRatio = 45;
        return;
    }
    LXM32* u = nullptr;
    if (p.vq4.unwinderKind == 1) {
        u = b.Lexium("Unwinder", kUnwinderNode, Vq4Build::Can1(kUnwinderNode), lxm32::kLXM32M);
        u->SetConfigText("ConfigFile", "DeviceConfigs/VQ4'16-UB-01.ccr");
        RollAxis(p, *u, 500, 100);
        Input(*u, 10, &io.rearKeys[Vq4Block::kRearUnwinderFwd], "Jog forward");
        Input(*u, 11, &io.rearKeys[Vq4Block::kRearUnwinderRev], "Jog reverse");
        u->MapAnalogInput(0, 12, roll.diameter.Ptr());
        u->RenameIO("A.IN:12", "Diameter");
        DiameterScale(roll.diameter,
                      static_cast<int32_t>(parm::Value("Motion.UnwinderBigRoll.DiamSensDistance")));
        u->AddAnalogInput(11, roll.dancer.Ptr(), "Dancer");
        DriveDancer(roll.dancer, 9500);
        roll.gearRatio = 45;
    } else {
        u = b.Lexium("Unwinder", kUnwinderNode, b.Spec(kUnwinderNode), lxm32::kLXM32i);
        if (b.wide)
            MotorFiles(*u, "DeviceConfigs/VQ4'16-UW-03.ccr", "DeviceConfigs/VQ4'16-UW70-01.ccr");
        else
            MotorFiles(*u, "DeviceConfigs/VQ4'16-U-01.ccr", "DeviceConfigs/VQ4'16-UW70-01.ccr");
        RollAxis(p, *u, 500, 10);
        roll.gearRatio = b.wide ? 45 : 40;
        // The same 32768 as in EncoderScaling, multiplied by the gear ratio: 40 gives 1310720 and,
        // on the wide machine, 45 gives 1474560. A change of gear ratio must therefore come before
        // this line.
        roll.pulsesPerTurn = static_cast<int32_t>(32768 * roll.gearRatio);
    }
    p.unwinderDrv = u;
}

// Builds the big-roll winder for winderKind 1, with diameter sensor and dancer on the drive
// itself, and otherwise the standard winder, whose dancer SetupIoModule connects. Both end in
// winderDrv with the same current limit.
void SetupWinder(const Vq4Build& b) {
    PLOTTER& p = b.plotter;
    RollRecord& roll = p.rolls[PLOTTER::kWinder];
    Vq4Block& io = p.vq4;
    LXM32* w = nullptr;
    if (p.vq4.winderKind == 1) {
        w = b.Lexium("Winder", kWinderNode, b.Can1OrDirect(kWinderNode), lxm32::kLXM32M);
        w->SetConfigText("ConfigFile", "DeviceConfigs/VQ4'16-WB-01.ccr");
        RollAxis(p, *w, 2500, 1000);
        Input(*w, 10, &io.rearKeys[Vq4Block::kRearWinderFwd], "Jog forward");
        Input(*w, 11, &io.rearKeys[Vq4Block::kRearWinderRev], "Jog reverse");
        w->MapAnalogInput(0, 12, roll.diameter.Ptr());
        w->RenameIO("A.IN:12", "Diameter");
        DiameterScale(roll.diameter,
                      static_cast<int32_t>(parm::Value("Motion.WinderBigRoll.DiamSensDistance")));
        w->MapAnalogInput(0, 11, roll.dancer.Ptr());
        w->RenameIO("A.IN:11", "Dancer");
        DriveDancer(roll.dancer, 9200);
        roll.gearRatio = 45;
        // The big roll has a fixed limit, whereas the standard winder takes its maximum diameter
        // from a parameter.
        roll.maxDiameter = 505;
    } else {
        w = b.Lexium("Winder", kWinderNode, b.Spec(kWinderNode), lxm32::kLXM32i);
        if (b.wide)
            MotorFiles(*w, "DeviceConfigs/VQ4'16-WW2-03.ccr", "DeviceConfigs/VQ4'16-WW-03.ccr");
        else
            MotorFiles(*w, "DeviceConfigs/VQ4'16-W2-03.ccr", "DeviceConfigs/VQ4'16-W-03.ccr");
        RollAxis(p, *w, 2500, 10);
        // The external feeder exists only with the standard winder, as its ready signal comes in
        // on that drive's input 1. The signal is inverted: 1 means not ready.
        if (Enabled("Options.ExternalFeeder")) {
            Input(*w, 1, io.feederNotReady.Ptr(), "Feeder !Ready");
            p.AddCycleCallback(Vq4Cycles::ExternalFeederCycle, &b.control.Vq4());
        }
        roll.gearRatio = 30;
        // Equal to 32768 * 30, that is 983040, so it has to change together with the gear ratio
        // above.
        roll.pulsesPerTurn = 0xF0000;
        roll.maxDiameter = static_cast<int32_t>(parm::Value("Motion.Winder.MaxAllowedDiameter"));
    }
    // Set after the branches so that it holds for both kinds of winder. The unwinders are given no
    // such limit in their setup.
    w->axes[0].custom[kLxmCurrentLimit] = kWinderCurrent;
    p.winderDrv = w;
}

// Builds the second winder motor and only stores it in frontWinderDrv. SetupModelVQ4_16 decides
// afterwards whether it becomes the active winder.
void SetupFrontWinder(const Vq4Build& b) {
    PLOTTER& p = b.plotter;
    LXM32* f = b.Lexium("FrontWinder", kFrontNode, b.Can1OrDirect(kFrontNode), lxm32::kLXM32i);
    f->SetConfigText("ConfigFile",
                     b.wide ? "DeviceConfigs/VQ4'16-WW-02.ccr" : "DeviceConfigs/VQ4'16-W-02.ccr");
    RollAxis(p, *f, 2500, 10);
    f->axes[0].custom[kLxmCurrentLimit] = kWinderCurrent;
    // Reverse is on the lower input here, the opposite order to the jog keys of the rear drives.
    Input(*f, 1, &p.vq4.rearKeys[Vq4Block::kFrontWinderRev], "Jog reverse");
    Input(*f, 2, &p.vq4.rearKeys[Vq4Block::kFrontWinderFwd], "Jog forward");
    p.frontWinderDrv = f;
}

void SetupFeeder(const Vq4Build& b) {
    PLOTTER& p = b.plotter;
    LXM32* f = b.Lexium("Feeder", kFrontNode, b.Can1OrDirect(kFrontNode), lxm32::kLXM32M);
    f->SetConfigText("ConfigFile", "DeviceConfigs/VQ4'16-FB-01.ccr");
    RollAxis(p, *f, 2500, 1000);
    const double range = parm::Int(parm::kBeltMaxSpeedRange);
    // Scales the belt's jog speed by the ratio of the two gears. With a jog speed of 50 % and a
    // range of 3000, 1500 * 30 / 115 gives 391 after truncation. It replaces the 300 that RollAxis
    // sets, so it must stay after that call.
    f->axes[0].jogSpeed =
        static_cast<int32_t>(parm::Value("Motion.Belt.JogSpeed") * range / 100 * kFeederGear / kBeltGear);
    Vq4Block& io = p.vq4;
    Input(*f, 12, &io.rearKeys[Vq4Block::kRearMediaFwd], "Media fwd");
    // Output 16 of the I/O module's third block is mapped to the same byte, so both lamps show the
    // same state.
    f->MapDigitalOutput(0, 10, &p.requests.signalLamp[0]);
    f->RenameIO("D.OUT:10", "Media fwd");
    Input(*f, 13, &io.rearKeys[Vq4Block::kRearPause], "Pause button");
    RollRecord& roll = p.rolls[PLOTTER::kFeeder];
    f->MapAnalogInput(0, 11, roll.dancer.Ptr());
    f->RenameIO("A.IN:11", "Dancer");
    DriveDancer(roll.dancer, 9200);
    p.feederDrv = f;
}

// ---- The I/O module ----

void Point(KTB112& io, bool output, int module, int point, std::atomic<uint8_t>* variable, const char* name) {
    // The address must have the form "D.OUT:3:5", built from the same module and point as the
    // mapping below, for the name to land on the right point.
    const std::string address =
        std::string(output ? "D.OUT:" : "D.IN:") + std::to_string(module) + ":" + std::to_string(point);
    if (output)
        io.MapDigitalOutput(module, point, variable);
    else
        io.MapDigitalInput(module, point, variable);
    io.RenameIO(address.c_str(), name);
}

// The analog inputs sit on module 2, which is why the number is fixed in both the mapping and the
// address.
void AnalogIn(KTB112& io, int point, ZRFai& input, const char* name) {
    io.MapAnalogInput(2, point, input.Ptr());
    io.RenameIO(("A.IN:2:" + std::to_string(point)).c_str(), name);
}

// A dancer sensor on the I/O module: 100..0 % over the whole raw range, or 0..500 with the raw range
// from the type's range parameters (in the sensor's units).
void ModuleDancer(ZRFai& input, bool percent, int32_t rangeMin, int32_t rangeMax) {
    if (percent) {
        input.SetScale(0, 100, 0xFFFF, 0);
        return;
    }
    // The scale has to be set before ToRaw is used, because the range ends are converted through
    // it. With 0..500 over 65535 counts, a minimum of 100 becomes raw 13107 and a maximum of 400
    // becomes 52428.
    input.SetScale(0, 0, 0xFFFF, 500);
    // Range ends beyond the sensor's reach read as its ends; a minimum above the maximum leaves no
    // span (the whole input range counts then).
    const int low = std::clamp(input.ToRaw(rangeMin), 0, 0xFFFF);
    // Using low as the lower bound keeps the range from turning round: a minimum of 400 with a
    // maximum of 100 gives 52428 for both ends.
    const int high = std::clamp(input.ToRaw(rangeMax), low, 0xFFFF);
    input.SetRawRange(low, high);
}

// Creates the module, ties its points to the plotter's fields, scales the dancers and registers
// the four callbacks that work on those points. Without the module these callbacks do not run, and
// that includes the media keys on the roll drives and the halt keys, which are handled in
// MediaMove.
void SetupIoModule(const Vq4Build& b) {
    PLOTTER& p = b.plotter;
    // The wide machine has a fourth block, which carries the outputs of vacuum zones 4 and 5.
    const char* modules = b.wide ? "1:106,2:131,3:105,4:105" : "1:106,2:131,3:105";
    auto board =
        std::make_unique<KTB112>(p.manager(), "IO Module", kIoNode, b.Spec(kIoNode).c_str(), modules);
    auto* io = static_cast<KTB112*>(p.AddDriver(board.release()));
    p.ioModuleDrv = io;
    Vq4Block& v = p.vq4;
    auto& keys = v.ioKeys;
    RequestBlock& r = p.requests;
    const struct {
        int point;
        std::atomic<uint8_t>* variable;
        const char* name;
    } inputs[] = {{1, &keys[Vq4Block::kMediaFwd], "Media fwd"},
                  {2, &keys[Vq4Block::kPause], "Pause button"},
                  {3, &keys[Vq4Block::kUnwinderFwd], "Unwinder Fwd"},
                  {4, &keys[Vq4Block::kUnwinderRev], "Unwinder Rev"},
                  {5, &keys[Vq4Block::kWinderFwd], "Winder Fwd"},
                  {6, &keys[Vq4Block::kWinderRev], "Winder Rev"},
                  {7, &keys[Vq4Block::kRestoreHalt], "Restore Halt"},
                  {8, &keys[Vq4Block::kHaltKey], "Halt Key"},
                  {9, r.dryerInputs[0].Ptr(), "Tsw dryer fan"},
                  {10, r.dryerInputs[1].Ptr(), "Tsw dryer heat"},
                  {14, &p.haltInput, "Emergency"},
                  {15, v.phasesOk.Ptr(), "Phases OK"},
                  {16, r.irLampInput.Ptr(), "IR lamps OK"}};
    for (const auto& in : inputs) Point(*io, false, 1, in.point, in.variable, in.name);
    // This point only gets a name; it is tied to no variable, so the callbacks do not react to it.
    io->RenameIO("D.IN:1:11", "Tsw exaust");
    const bool unwinderModule = v.unwinderKind != 0, bigRoll = b.builtin == 1;
    // A dancer is read here only if its roll drive does not bring its own. The big roll brings
    // both, while the dual unwinder brings only the unwinder's, so the winder's is still connected
    // in that case.
    if (b.builtin == 0) AnalogIn(*io, 1, p.rolls[PLOTTER::kUnwinder].dancer, "Unwinder sens");
    if (!bigRoll) AnalogIn(*io, 2, p.rolls[PLOTTER::kWinder].dancer, "Winder sens");
    io->MapAnalogOutput(2, 1, v.irPower.Ptr());
    io->RenameIO("A.OUT:2:1", "IR power");
    // 0..100 % is spread over the full 16-bit output, so 50 % is about half of 65535.
    v.irPower.SetScale(0, 0, 100, 0xFFFF);
    const int zones = b.wide ? 5 : 3;
    static constexpr const char* kLeft[] = {"Vacuum 1sx", "Vacuum 2sx", "Vacuum 3sx", "Vacuum 4sx",
                                            "Vacuum 5sx"};
    static constexpr const char* kRight[] = {"Vacuum 1dx", "Vacuum 2dx", "Vacuum 3dx", "Vacuum 4dx",
                                             "Vacuum 5dx"};
    for (int z = 0; z < zones; ++z) {
        // Zones 1-3 are on block 3 and zones 4-5 on block 4, numbered from 1 again: z = 3 gives
        // block 4, points 1 and 9. Block 3 thus uses points 1-3 and 9-11 for vacuum, and the
        // output table below must keep clear of them.
        const int module = z < 3 ? 3 : 4;
        const int left = z < 3 ? z + 1 : z - 2;
        // Left and right outputs share one byte, so the two sides of a zone switch together.
        Point(*io, true, module, left, &v.zones[static_cast<size_t>(z)], kLeft[z]);
        Point(*io, true, module, left + 8, &v.zones[static_cast<size_t>(z)], kRight[z]);
    }
    const struct {
        int point;
        std::atomic<uint8_t>* variable;
        const char* name;
    } outputs[] = {{5, r.headsPower.Ptr(), "Heads power"},
                   {6, v.irEnable.Ptr(), "IR enable"},
                   {7, v.exhauster.Ptr(), "Exauster"},
                   {12, v.powerOff.Ptr(), "Power off"},
                   {13, v.dryerFan.Ptr(), "Dryer fan"},
                   {14, v.dryerHeater.Ptr(), "Dryer heater"},
                   {15, v.externalDryer.Ptr(), "External dryer"},
                   {16, &r.signalLamp[0], "Media fwd"}};
    for (const auto& out : outputs) Point(*io, true, 3, out.point, out.variable, out.name);

    ZRFai& unwinder = p.rolls[PLOTTER::kUnwinder].dancer;
    ZRFai& winder = p.rolls[PLOTTER::kWinder].dancer;
    // Only a standard unwinder has its dancer on the module. For the other kinds SetupUnwinders
    // sets the scale, and this call would apply the wrong one.
    if (!unwinderModule && !bigRoll) {
        io->SetConfig("AI Inhibit Time", 2, 1, 0);
        ModuleDancer(unwinder, parm::Int(parm::kUnwinderType) == 1, parm::Int(parm::kUnwinderRangeMin),
                     parm::Int(parm::kUnwinderRangeMax));
    }
    if (!bigRoll) {
        const bool percent = parm::Int(parm::kWinderType) == 1;
        io->SetConfig("A Refresh", 2, percent ? 2 : 4, 0);
        io->SetConfig("AI Filter", 2, percent ? 4 : 16, 0);
        ModuleDancer(winder, percent, parm::Int(parm::kWinderRangeMin), parm::Int(parm::kWinderRangeMax));
    }
    io->SetConfig("AI Threshold", 2, 1, unwinder.ToRaw(0.1));
    io->SetConfig("AI Threshold", 2, 2, winder.ToRaw(0.1));
    Vq4Cycles& cycles = b.control.Vq4();
    p.AddCycleCallback(Vq4Cycles::DryerIrCycle, &cycles);
    p.AddCycleCallback(Vq4Cycles::MediaMoveCycle, &cycles);
    p.AddCycleCallback(Vq4Cycles::VacuumZonesCycle, &cycles);
    p.AddCycleCallback(Vq4Cycles::PhasesCheckCycle, &cycles);
}

// Both texts use number 444, which works because builtin has a single value and so at most one is
// registered. Other values leave the number unregistered.
void RegisterModuleErrors(int builtin) {
    if (ZRFapp::Instance == nullptr || (builtin != 1 && builtin != 2)) return;
    const char* text = builtin == 1 ? "<Big roll module not found!>|<Is it switched on?>"
                                    : "<Dual unwinder module not found!>|<Is it switched on?>";
    ZRFapp::Instance->errors.RegisterError(444, 1, 2, text, 0);
}

}  // namespace

// Runs in a fixed order: options and kinds first, then the devices, then the values derived from
// the finished drives, and the winder master callback after them. A disabled device leaves its
// drive pointer unset, so later steps test for null.
void PLOTTER::SetupModelVQ4_16(MachineControl& control) {
    // The values are matched to the fields by position, so a new field in Vq4Build must be added
    // at the same place here.
    Vq4Build b{
        *this, control, ZRFapp::Instance != nullptr && ZRFapp::Instance->CommandLineContains("-usb2can"),
        MachineModel::IsWide(parm::Int(parm::kPrintingWidth)), parm::Int(parm::kBuiltinWinderUnwinder)};
    manager().SetGatewayName(1, "Plotter");
    directCan = b.usb2can ? 1 : 0;
    vq4.ClearKeys();
    RegisterModuleErrors(b.builtin);
    // An option value of 1 makes both rolls big-roll units, 2 gives the dual unwinder with a
    // standard winder, and anything else gives two standard rolls. SetupIoModule, SetupUnwinders
    // and SetupWinder all read these kinds and must come later.
    vq4.winderKind = b.builtin == 1 ? 1 : 0;
    vq4.unwinderKind = static_cast<uint8_t>(b.builtin == 1 || b.builtin == 2 ? b.builtin : 0);
    overrunThreshold = b.usb2can ? 0 : 25;
    // VacuumZones picks its table by this number: 5 selects the wide one, any other value the
    // narrow one.
    vq4.vacuumLevels = b.wide ? 5 : 3;
    MachineDevices& devices = control.Devices();
    if (Enabled("Devices.Enable.PMU_ISS_KTB184")) devices.SetupInkSupply(nullptr, false);
    if (Enabled("Devices.Enable.Carriage_KTB183")) devices.SetupCarriage(true);
    if (Enabled("Devices.Enable.Wiper")) {
        devices.SetupWiper();
        wiper.jogSpeed = 1000;
    }
    if (Enabled("Devices.Enable.IOmodule")) SetupIoModule(b);
    if (Enabled("Devices.Enable.Xaxis")) SetupX(b);
    if (Enabled("Devices.Enable.Yaxis")) SetupY(b);
    if (parm::Int(parm::kEnableUnwinder) != 0) SetupUnwinders(b);
    if (parm::Int(parm::kEnableWinder) != 0) SetupWinder(b);
    if (Enabled("Devices.Enable.FrontWinder")) SetupFrontWinder(b);
    // The stored choice of 2 counts only if the front winder was really built; otherwise the
    // normal winder is used, which may be null when it is disabled. Both winder setups must have
    // run before this.
    SetActiveWinder(parm::Value("NVram.WinderActiveMotor") == 2 && frontWinderDrv != nullptr ? frontWinderDrv
                                                                                             : winderDrv);
    if (parm::Int(parm::kEnableFeeder) != 0) SetupFeeder(b);
    // Takes the speed limit back from the drive that was actually built. For the dual unwinder
    // that is the second drive, since unwinderDrv points there.
    for (RollIndex r : {kUnwinder, kWinder}) {
        ZRFdrv* drive = r == kUnwinder ? unwinderDrv.load() : winderDrv;
        if (drive != nullptr) rolls[r].maxDriveSpeed = drive->axes[0].custom[kLxmMaxSpeed];
    }
    yAxis.beltMaxSpeed = kBeltReferenceSpeed;
    yAxis.beltGearRatio = kBeltGear;
    yAxis.beltRollerDiameter = b.wide ? 215.0 : 125.0;
    // Prepared once the drives and belt values are in place, and before the callback that works on
    // the same object is registered.
    control.Winders().Prepare();
    AddCycleCallback(Vq4Winders::WinderMasterCycle, &control.Winders());
    // With no KTB gateway object for this manager there is no line to configure, and the step is
    // skipped.
    if (KtbGateways* gateways = KtbGateways::Of(manager())) {
        std::array<uint8_t, KtbGateways::kLineConfigSize> line{};
        // Entries beyond the eight listed nodes stay at 255. kLineConfigSize must be at least
        // eight, or the copy would run past the array.
        line.fill(255);
        const uint8_t nodes[] = {10, 9, 0, 11, 8, 12, 14, 15};
        std::copy(std::begin(nodes), std::end(nodes), line.begin());
        gateways->SetGatewayLineConfig(1, 0, line);
    }
}

// ---- The callbacks ----

Vq4Cycles::Vq4Cycles(MachineControl& control) : control_(control), plotter_(control.Plotter()) {}

// With no status source connected the machine counts as running, so the key logic can work without
// a host.
int32_t Vq4Cycles::MachineStatus() const {
    return control_.peers.machineStatus ? control_.peers.machineStatus() : ST_RUNNING;
}

// MemberCycle turns a member function into a callback of the form AddCycleCallback takes; the
// Vq4Cycles object must be passed as its argument at registration.
const CycleCallback Vq4Cycles::VacuumZonesCycle = MemberCycle<&Vq4Cycles::VacuumZones>;
const CycleCallback Vq4Cycles::MediaMoveCycle = MemberCycle<&Vq4Cycles::MediaMove>;
const CycleCallback Vq4Cycles::PhasesCheckCycle = MemberCycle<&Vq4Cycles::PhasesCheck>;
const CycleCallback Vq4Cycles::DryerIrCycle = MemberCycle<&Vq4Cycles::DryerIr>;
const CycleCallback Vq4Cycles::ExternalFeederCycle = MemberCycle<&Vq4Cycles::ExternalFeeder>;

// Both options are read in each cycle, so a changed setting takes effect without rebuilding the
// device tree.
void Vq4Cycles::DryerIr() {
    if (parm::Value("Options.EnableDryer") != 0) Dryer();
    if (parm::Value("Options.EnableIRlamps") != 0) Infrared();
}

// ---- Vacuum zones ----

void Vq4Cycles::VacuumZones() {
    // Rows of zones 1-5 by power level; the narrow machine has three zones, the wide one five.
    static constexpr std::array<uint8_t, 4> kNarrow = {0b000, 0b100, 0b110, 0b111};
    static constexpr std::array<uint8_t, 6> kWide = {0b00000, 0b10000, 0b10100, 0b11100, 0b11110, 0b11111};
    const bool wide = plotter_.vq4.vacuumLevels == 5;
    const int rows = wide ? static_cast<int>(kWide.size()) : static_cast<int>(kNarrow.size());
    const int power = static_cast<int>(parm::Value("Settings.VacuumPlate.Power"));
    // Row 0 is "all off" and is used whenever the vacuum is not requested. With it requested,
    // power 0 selects row 1 and power 2 row 3. Values past the table end use the last row, so the
    // narrow machine reaches full vacuum at power 2 and the wide one at 4.
    const int index = std::clamp((power + 1) * (plotter_.requests.vacuum != 0 ? 1 : 0), 0, rows - 1);
    // The zone bytes are written only when the row changes, so anything else that writes them
    // stays in force until then.
    if (index == zoneIndex_) return;
    zoneIndex_ = index;
    const int zones = wide ? 5 : 3;
    const uint8_t row = wide ? kWide[static_cast<size_t>(index)] : kNarrow[static_cast<size_t>(index)];
    // The leftmost bit of a row is zone 1. In the wide row 0b10100, z = 0 shifts by 4 and z = 2
    // shifts by 2, and both read 1, so zones 1 and 3 are on.
    for (int z = 0; z < zones; ++z) plotter_.vq4.zones[static_cast<size_t>(z)] = (row >> (zones - 1 - z)) & 1;
}

// ---- Media move keys ----

void Vq4Cycles::MediaMove() {
    // The roll jog keys get a second meaning while media is feeding: they trim the belt's jog
    // speed. The media key drives its own phases, and the pause key both stops a feed and posts
    // the pause command.
    const auto& keys = plotter_.vq4.ioKeys;
    const auto& rear = plotter_.vq4.rearKeys;
    const bool feeding = control_.GetStatus(status::kMediaFeeding) != 0;
    ZRFdrv* belt = plotter_.yAxisDrv;
    if (feeding && belt != nullptr) {
        const bool forward = keys[Vq4Block::kUnwinderFwd] || keys[Vq4Block::kWinderFwd] ||
                             rear[Vq4Block::kRearUnwinderFwd] || rear[Vq4Block::kRearWinderFwd];
        const bool reverse = keys[Vq4Block::kUnwinderRev] || keys[Vq4Block::kWinderRev] ||
                             rear[Vq4Block::kRearUnwinderRev] || rear[Vq4Block::kRearWinderRev];
        // Forward and reverse pressed together cancel out, just like no key at all: the request is
        // 0, otherwise 1 or -1.
        const int32_t request = forward == reverse ? 0 : (forward ? 1 : -1);
        // The drive is told only when the request changes, not in each cycle while a key is held.
        if (request != jogRequest_) {
            jogRequest_ = request;
            belt->SetConfig("AdjustJogSpeed", plotter_.yAxisIndex, request);
        }
    } else {
        jogRequest_ = 0;
    }
    const bool pause = keys[Vq4Block::kPause] || rear[Vq4Block::kRearPause];
    // In remote mode the media key is ignored and its phase stands still, but pause and halt keys
    // keep working.
    if (!control_.IsRemoteMode()) {
        const bool key = keys[Vq4Block::kMediaFwd] || rear[Vq4Block::kRearMediaFwd];
        MediaMovePhaseStep(key, pause);
    }
    // Only the change from released to pressed posts the command, so a held key pauses once. The
    // old state must be stored after this test.
    if (pause && !pauseBefore_) ZRFapp::PostCommand(panel_code::kPause, 1);
    pauseBefore_ = pause;
    HaltKeys();
}

// One key serves three purposes: a short press feeds forward, a press longer than kLongPressMs
// feeds in reverse, and a press during a feed stops it. The phase moves at most one step per call.
void Vq4Cycles::MediaMovePhaseStep(bool key, bool pause) {
    const bool feeding = control_.GetStatus(status::kMediaFeeding) != 0;
    switch (mediaMove_) {
        case kMoveIdle: {
            const int32_t status = MachineStatus();
            // A press is accepted only once booting is over and not in the halt state. The key's
            // level is tested, so one already held when that becomes true starts the sequence.
            if (status > ST_BOOTING && status != ST_HALT_STATUS && key) {
                log_("START");
                // A feed started elsewhere is taken over here. The key is normally still down in
                // the next cycle, so kMoving then sees it and posts the stop: one press ends a
                // foreign feed.
                if (feeding) {
                    mediaMove_ = kMoving;
                } else {
                    mediaTimer_.Clear();
                    mediaMove_ = kPressed;
                }
            }
            break;
        }
        case kPressed:
            // Forward is posted on release, because only then is it certain that the press was not
            // a long one.
            if (!key) {
                ZRFapp::PostCommand(panel_code::kMediaFeedForward, 1);
                mediaMove_ = kMoving;
            } else if (mediaTimer_.Expired(kLongPressMs)) {
                ZRFapp::PostCommand(panel_code::kMediaFeedReverse, 1);
                mediaMove_ = kWaitRelease;
            }
            break;
        case kWaitRelease:
            // Waits for the release after a long press; otherwise kMoving would take the same
            // press as a stop and end the reverse feed at once.
            if (!key) mediaMove_ = kMoving;
            break;
        case kMoving:
            if (key || pause) {
                ZRFapp::PostCommand(panel_code::kMediaFeedStop, 0);
                mediaMove_ = kStop;
            } else if (!feeding) {
                // Also taken if the feeding status has not risen yet after the command was posted.
                // A later press is still handled properly, since idle finds the feed running and
                // goes back to kMoving.
                mediaMove_ = kMoveIdle;
            }
            break;
        case kStop:
            // Both keys must be released first, so the press that stopped the feed cannot start a
            // new one.
            if (!key && !pause) mediaMove_ = kMoveIdle;
            break;
        default:
            mediaMove_ = kMoveIdle;
            break;
    }
}

// Called from MediaMove in each cycle. It acts only with the option on and with a status above
// ST_INIT_REQUIRED.
void Vq4Cycles::HaltKeys() {
    if (parm::Value("Options.EnableTUVAltRestore") == 0) return;
    const int32_t status = MachineStatus();
    if (status <= ST_INIT_REQUIRED) return;
    const auto& keys = plotter_.vq4.ioKeys;
    const auto& host = control_.Lifecycle().host;
    // The halt key is read inverted: 0 requests the halt and 1 is its rest state. The status test
    // keeps a held key from setting the state again in each cycle.
    if (keys[Vq4Block::kHaltKey] == 0 && status != ST_HALT_STATUS) {
        if (host.setStatus) host.setStatus(ST_HALT_STATUS);
        log_("Kfw.SetStatus ST_HALT_STATUS");
    } else if (control_.GetStatus(status::kEmergency) == 0 && keys[Vq4Block::kRestoreHalt] != 0 &&
               status == ST_HALT_STATUS) {
        // Leaving the halt takes the restore key, a cleared emergency status and the halt state
        // itself.
        if (host.setStatus) host.setStatus(ST_RUNNING);
        log_("Kfw.SetStatus ST_RUNNING");
    }
}

// ---- Phases ----

void Vq4Cycles::PhasesCheck() {
    // The latch lets a missing phase raise its error once; a phase that comes and goes later does
    // not repeat it.
    if (phasesReported_ || plotter_.vq4.phasesOk) return;
    phasesReported_ = true;
    if (ZRFapp::Instance != nullptr) ZRFapp::Instance->RaiseError(kErrPhases);
}

// ---- Dryer and infrared lamps ----

void Vq4Cycles::Dryer() {
    Vq4Block& v = plotter_.vq4;
    const bool fanSwitch = plotter_.requests.dryerInputs[0], heatSwitch = plotter_.requests.dryerInputs[1];
    if (ZRFapp::Instance != nullptr) {
        // Raised when a switch comes on, not while it stays on, so a lasting overheat does not
        // raise the error in each cycle.
        if (fanSwitch && !fanSwitchBefore_) ZRFapp::Instance->RaiseError(kErrDryer, kSubFanSwitch);
        if (heatSwitch && !heatSwitchBefore_) ZRFapp::Instance->RaiseError(kErrDryer, kSubHeatSwitch);
    }
    fanSwitchBefore_ = fanSwitch;
    heatSwitchBefore_ = heatSwitch;
    if (fanSwitch || heatSwitch) {
        // The latch outlasts the switch: heating stays blocked until the request is withdrawn or
        // DryerHeaterTimeout sees the belt moving. As long as a switch is on, it is cleared again
        // in each cycle.
        enableLatch_ = false;
        v.dryerHeater = false;
    }
    if (plotter_.requests.dryer != 0) {
        const int64_t power = std::clamp<int64_t>(plotter_.unitSettings.dryerPower, 0, 100);
        // 0 % keeps the heater off and 100 % on: no one-cycle pulse at the end of a period.
        if (v.dryerHeater) {
            // The heater is pulsed within a period of 100 steps: at 30 % it is on for 30 *
            // kDryerPeriodStepMs and off for 70. The timer is not cleared here, so the alternation
            // relies on Expired starting a new interval when it returns true.
            if (power < 100 && pulse_.Expired(power * kDryerPeriodStepMs)) v.dryerHeater = false;
        } else if (pulse_.Expired((100 - power) * kDryerPeriodStepMs) && enableLatch_ && power > 0) {
            v.dryerHeater = true;
            v.dryerFan = true;
        }
        // The external dryer ignores the power setting and the thermal switches; only the request
        // and the standstill timeout switch it.
        v.externalDryer = externalLatch_;
    } else {
        // Withdrawing the request sets both latches again, so a new request starts afresh after an
        // overheat or a timeout.
        enableLatch_ = true;
        v.dryerHeater = false;
        externalLatch_ = true;
        v.externalDryer = false;
    }
    // Must run after the request is handled, so that it can take back a heater switched on in this
    // cycle, and before the fan step, which depends on the heater's final state.
    DryerHeaterTimeout();
    // The timer is restarted while the heater is on, so the fan runs on for kFanRunOnMs after the
    // last heating pulse and carries away the remaining heat.
    if (v.dryerHeater) {
        v.dryerFan = true;
        fanRunOn_.Clear();
    } else if (v.dryerFan && fanRunOn_.Expired(kFanRunOnMs)) {
        v.dryerFan = false;
    }
}

void Vq4Cycles::DryerHeaterTimeout() {
    auto* belt = dynamic_cast<LXM32*>(plotter_.yAxisDrv);
    // A moving belt restarts the time and sets both latches again. The same happens when the Y
    // drive is absent or is no LXM32, so no timeout applies then.
    if (belt == nullptr || !belt->MotionEnded()) {
        heaters_.Clear();
        enableLatch_ = externalLatch_ = true;
        return;
    }
    const int64_t timeout = plotter_.unitSettings.heatersTimeout[0];
    // The setting is in seconds and 0 turns the timeout off: 300 switches the heaters off after
    // 300000 ms of standstill. The cleared latches keep them off in the following cycles.
    if (timeout != 0 && heaters_.Expired(timeout * 1000)) {
        enableLatch_ = externalLatch_ = false;
        plotter_.vq4.dryerHeater = false;
        plotter_.vq4.externalDryer = false;
    }
}

void Vq4Cycles::Infrared() {
    Vq4Block& v = plotter_.vq4;
    // The lamp input is judged only while the lamps are enabled, and has to be missing for
    // kIrFaultRepeatMs before the error is raised. A good input in between restarts the time.
    if (v.irEnable && !plotter_.requests.irLampInput) {
        if (irFault_.Expired(kIrFaultRepeatMs) && ZRFapp::Instance != nullptr)
            ZRFapp::Instance->RaiseError(kErrIrLamps, 1);
    } else {
        irFault_.Clear();
    }
    if (plotter_.printingOn.Get() && plotter_.requests.irLamps != 0) {
        v.irPower.SetValue(plotter_.unitSettings.irPower);
        v.irEnable = true;
        irRunOn_.Clear();
    } else {
        v.irPower.SetValue(0);
        // The power drops to 0 at once, but the enable stays on for kIrRunOnMs, so a short break
        // in printing does not switch the lamps off completely.
        if (v.irEnable && irRunOn_.Expired(kIrRunOnMs)) v.irEnable = false;
    }
}

// ---- External feeder ----

void Vq4Cycles::ExternalFeeder() {
    // The feeder's vacuum is switched through the dryer's heater and fan outputs. When it comes on
    // while the winder's direction is not yet learned, the page's winder reverse button is held in
    // software until the direction is known or the time runs out.
    Vq4Block& v = plotter_.vq4;
    const bool vacuum = parm::Int(parm::kFeederVacuum) != 0;
    auto& reverse = v.pageButtons[Vq4Block::kPageWinderRev];
    const bool unlearned = (control_.machineFlags & kFlagWinderDirection) != 0;
    // dryerFan still holds the previous cycle's value here, which makes this a test for the vacuum
    // just coming on. The outputs must therefore be written after this block.
    if (vacuum && !v.dryerFan && unlearned && !feederWatch_) {
        reverse = 1;
        feederWatch_ = true;
        feederTimer_.Clear();
    }
    v.dryerHeater = vacuum;
    v.dryerFan = vacuum;
    if (feederWatch_) {
        // The direction flag has cleared, so the direction is known and the simulated button is
        // released.
        if (!unlearned) {
            reverse = 0;
            feederWatch_ = false;
        } else if (feederTimer_.Expired(kFeederWatchMs)) {
            reverse = 0;
            feederWatch_ = false;
            // When the direction is not learned in time, the vacuum parameter is cleared as well,
            // so the next cycle switches both outputs off, and any feed is stopped.
            parm::Set(parm::kFeederVacuum, 0);
            ZRFapp::PostCommand(panel_code::kMediaFeedStop, 0);
        }
    }
    // The flag follows the input in each cycle. The atomic bit operations change this bit alone
    // and leave the other machine flags as they are.
    if (v.feederNotReady)
        control_.machineFlags.fetch_or(kFlagFeederNotReady);
    else
        control_.machineFlags.fetch_and(~kFlagFeederNotReady);
}
