/*
 * Creates the drivers for the machine's boards and ties their inputs, outputs and axes to fields
 * of the shared plotter record, where the cycle callbacks can work on them. A board goes to the
 * plotter through Add; the returned pointer is stored even when null, and a null ends the work on
 * that board. A board's callbacks are registered after its points are bound, and receive raw
 * pointers to MachineCycles or to the ink units owned here, so those objects must outlive the
 * registration. The dryer program is reached over a share instead, which is lent to MachineCycles
 * and withdrawn before it is destroyed.
 */
#include "machine/control/machine_devices.h"

#include <filesystem>
#include <memory>
#include <string>
#include <system_error>
#include <vector>

#include "devices/gfx4/gfx4.h"
#include "devices/ktb/ktb183.h"
#include "devices/ktb/ktb184.h"
#include "devices/ktb/ktb196.h"
#include "devices/ktb/ktb224.h"
#include "devices/m221/schneider_plc.h"
#include "frameworklib/app/zrf_app.h"
#include "frameworklib/log/zrf_log.h"
#include "frameworklib/net/zrf_share.h"
#include "frameworklib/system/processes.h"
#include "machine/control/error_sink.h"
#include "machine/control/machine_control.h"
#include "machine/control/machine_cycles.h"
#include "machine/control/machine_settings.h"
#include "machine/model/plotter.h"
#include "machine/parms/machine_parameters.h"
#include "machine/parms/model_defaults.h"
#include "machine/units/ink_pressure.h"
#include "machine/units/ink_pumps.h"

namespace {

// Ids of the parameters that switch on the two carriage heater units; a parameter of 0 leaves its
// unit out.
constexpr int32_t kCarriageTankHeater1 = 1477;
constexpr int32_t kCarriageTankHeater2 = 1478;
// Dryer kinds as DryerType returns them; DryerUnit sets up nothing for other values.
constexpr int kDryerProgram = 6;
constexpr int kDryerPlc = 7;
constexpr int kChannels = 8;
// Zones of one heater unit; two units cover the ink channels, 2 * 4 = 8.
constexpr int kZones = 4;

// The dryer program, started from the folder of the printer program's installation.
const std::vector<std::string> kDryerCommand = {"../Bren-X/ZR-BDryer64.exe", "-Release2", "-ypos=600",
                                                "-run_once"};
// Chosen by the noCtrl option; it starts one folder level further up and adds -debug_auto.
const std::vector<std::string> kSimulatedDryerCommand = {"../../Bren-X/ZR-BDryer64.exe", "-Release2",
                                                         "-ypos=600", "-run_once", "-debug_auto"};

int AutomatLogSource() {
    // The static registers the source on the first call; later calls reuse its number.
    static const int source = RegisterLogSource(GetLog(), "Automat");
    return source;
}

// Axis settings of a board's motor.
void ConfigureAxis(ZRFaxis& axis, int32_t jog, int32_t homeLow, int32_t homeHigh, int32_t move) {
    constexpr int32_t kAxisTimeoutMs = 20000;
    axis.jogSpeed = jog;
    axis.homeLowSpeed = homeLow;
    axis.homeHighSpeed = homeHigh;
    axis.moveSpeed = move;
    axis.custom[KtbBoard::kAxisTimeout] = kAxisTimeoutMs;
    axis.positionRefreshMs = 1;
}

}  // namespace

// Only keeps the references; boards and units are made by the setup methods. The destructor still
// uses control, so it must outlive this object.
MachineDevices::MachineDevices(MachineControl& control) : control_(control), plotter_(control.Plotter()) {}

MachineDevices::~MachineDevices() {
    // Reaches into control_.Cycles(), so the cycles must still exist when this object is
    // destroyed.
    StopDryerLink();
}

std::string MachineDevices::NodeSpec(int node) const {
    // The parentheses make the node number follow either prefix: node 5 gives "ixxat_can:5" with
    // direct CAN and "tarvo_ktb:1->can0:5" without. Unparenthesized, it would be added to the
    // second prefix alone.
    return (plotter_.directCan != 0 ? "ixxat_can:" : "tarvo_ktb:1->can0:") + std::to_string(node);
}

// Callers release their unique_ptr into this call, so they must go on with the returned pointer,
// not the one they passed, and check it for null.
ZRFdrv* MachineDevices::Add(ZRFdrv* driver) {
    return driver != nullptr ? plotter_.AddDriver(driver) : nullptr;
}

namespace {

// An axis's completion event as a shared event; it lives as long as its board.
std::shared_ptr<os::Event> AxisEvent(ZRFaxis& axis) {
    // The aliasing constructor with an empty owner gives a pointer that is not null but counts no
    // references. Dropping the last copy therefore never deletes the event, which is a member of
    // the axis; equally, holding a copy does not keep the board alive.
    return std::shared_ptr<os::Event>(std::shared_ptr<os::Event>(), &axis.completion);
}

}  // namespace

// ---- Wiper ----

void MachineDevices::SetupWiper() {
    auto board =
        std::make_unique<KTB196>(plotter_.manager(), "Wiper", kWiperNode, NodeSpec(kWiperNode).c_str());
    ZRFdrv* wiper = Add(board.release());
    // Stored before the null check, so a failed setup leaves null here and not a pointer from an
    // earlier setup.
    plotter_.wiperDrv = wiper;
    if (wiper == nullptr) return;
    plotter_.wiperAxisIndex = 0;
    ZRFaxis& axis = wiper->axes[0];
    plotter_.wiperReadyEvent = AxisEvent(axis);
    WiperIo& io = plotter_.wiperIo;
    wiper->BindAxisValue(0, &io.position);
    wiper->BindStatus(0, "RefDone", io.refDone.Ptr());
    wiper->BindStatus(0, "Home", io.home.Ptr());
    wiper->MapDigitalInput(1, io.waterTank.Ptr());
    wiper->RenameIO("D.IN:1", "Water tank");
    wiper->MapDigitalInput(2, io.wasteTank.Ptr());
    wiper->RenameIO("D.IN:2", "Waste tank");
    wiper->MapDigitalOutput(1, io.waterPump.Ptr());
    wiper->RenameIO("D.OUT:1", "Water pump");
    ConfigureAxis(axis, 1000, 100, 200, 1300);
}

// ---- Ink supply ----

void MachineDevices::SetupInkSupply(const char* spec, bool externalAir) {
    // A null spec selects the default address for the node; a given one is used as it stands.
    const std::string place = spec != nullptr ? std::string(spec) : NodeSpec(kInkSupplyNode);
    ZRFdrv* board =
        Add(std::make_unique<KTB184>(plotter_.manager(), "PMU+ISS", kInkSupplyNode, place.c_str()).release());
    plotter_.pmuDrv = board;
    if (board == nullptr) return;
    InkSupplyRecord& ink = plotter_.inkSupply;
    board->MapAnalogOutput(1, ink.meniscusOutput.Ptr());
    ink.meniscusOutput.SetScale(0, 0, 7500, 2360);
    board->SetConfig("AI Threshold", 1, 200);
    // Each threshold is the raw change of its input at the scale it has when the threshold is taken.
    const struct {
        int index;
        ZRFai& input;
        int raw1, value1, raw2, value2;
        double change;
        // When true, the change is converted with the scale from this row; when false, with the
        // scale the input had before this row's scale is applied.
        bool scaleFirst;
    } pressures[] = {{3, ink.auxPressure, 903, 0, 1268, 750, 10, false},
                     {4, ink.positivePressure, 185, 0, 3170, 4700, 50, true},
                     {5, ink.negativePressure, 180, 0, 598, 689, 5, true}};
    const bool debugAuto = ZRFapp::Instance != nullptr && ZRFapp::Instance->debugAuto;
    for (const auto& p : pressures) {
        // In automatic debug mode inputs 4 and 5 stay unmapped, so the board does not overwrite
        // the fixed pressures set below. Input 3 is mapped in both modes.
        if (p.index == 3 || !debugAuto) board->MapAnalogInput(p.index, p.input.Ptr());
        if (!p.scaleFirst) board->SetConfig("AI Threshold", p.index, p.input.ToRaw(p.change));
        p.input.SetScale(p.raw1, p.value1, p.raw2, p.value2);
        if (p.scaleFirst) board->SetConfig("AI Threshold", p.index, p.input.ToRaw(p.change));
    }
    // Stands in for the two unmapped inputs; it comes after the loop so that the values are set
    // under the final scales.
    if (debugAuto) {
        ink.positivePressure.SetValue(4501);
        ink.negativePressure.SetValue(800);
    }
    board->MapDigitalOutput(2, ink.pressureValve.data());
    board->MapDigitalOutput(4, ink.vacuumValve.data());
    board->MapDigitalOutput(3, ink.ventValve.data());
    board->MapDigitalOutput(5, ink.positiveTankLoad.Ptr());
    board->MapDigitalOutput(6, ink.negativeTankLoad.Ptr());
    board->MapDigitalOutput(7, ink.tankCycleActive.Ptr());
    board->MapDigitalInputs(kChannels, 1, 1, ink.inkLow.data());
    board->MapDigitalInput(19, ink.degasserTrap.Ptr());
    // With testPump set, all eight analog outputs, 2 to 9, follow pumpSpeed[0]; otherwise channel
    // k drives output 2 + k, so channel 3 uses output 5. Output 1 is the meniscus output.
    const bool onePump = control_.Options().testPump;
    for (int k = 0; k < kChannels; ++k)
        board->MapAnalogOutput(2 + k, &ink.pumpSpeed[onePump ? 0 : static_cast<size_t>(k)]);

    // The configured number of tanks survives only on a tank-pair model with exactly 8 colours. A
    // tank-pair model with 6 colours still has the parameter overwritten with 0.
    const int model = plotter_.modelId;
    if (!model::kTankPairs.Has(model) || parm::Int(parm::kNumberOfColors) != 8)
        ZRFparm::ById(parm::kNumberOfTanks).SetValue(0);
    ink.pumpBanks = model == model::kMiniVesto ? 2 : 1;
    ink.pmu.SetName("PMU");
    ink.pmu.Enable(true);
    ink.hardwareType = 9;
    ink.externalAir = externalAir ? 1 : 0;
    RegisterInkUnits();
}

void MachineDevices::RegisterInkUnits() {
    // Both ink units are created once and kept, so a repeated setup reuses the objects and their
    // state; Init of the pumps and the two registrations run every time.
    if (!pumps_) pumps_ = std::make_unique<InkPumps>(plotter_);
    pumps_->Init();
    plotter_.AddCycleCallback(InkPumps::Cycle, pumps_.get());
    if (!pressure_) {
        InkPressureControl::Services services;
        // The peer is looked up at each call, so one that is set later takes effect. Until then
        // the machine counts as running.
        services.machineStatus = [this] {
            return control_.peers.machineStatus ? control_.peers.machineStatus() : int32_t{ST_RUNNING};
        };
        services.jobState = [this] { return control_.JobState(); };
        services.addCounter = [this](InkPressureControl::Counter counter, uint32_t amount) {
            if (control_.peers.addInkPressureCounter) control_.peers.addInkPressureCounter(counter, amount);
        };
        // Copied when the unit is created; a later change of the option does not reach an existing
        // unit.
        services.testPmu = control_.Options().testPmu;
        pressure_ = std::make_unique<InkPressureControl>(plotter_, std::move(services));
    }
    plotter_.AddCycleCallback(InkPressureControl::Cycle, pressure_.get());
}

void MachineDevices::SetupInkFillUp() {
    // The services are built only with the unit, so the model, the shared PMU choice and testPmu
    // stay as they were at the first setup, while the lambdas ask control_ afresh at each call.
    if (!fillUp_) {
        InkFillUp::Services services;
        services.setOutput = [this](int id, int value) { control_.SetOutput(id, value); };
        services.getStatus = [this](int id) { return control_.GetStatus(id); };
        services.openChannelValves = [this] { control_.Settings().OpenChannelValves(); };
        // Without a peer to ask, every channel counts as installed.
        services.installed = [this](int channel) {
            return !control_.peers.channelInstalled || control_.peers.channelInstalled(channel);
        };
        const int model = plotter_.modelId;
        services.sharedPmu = IsPmuModel(model);
        services.testPmu = control_.Options().testPmu;
        services.model = model;
        fillUp_ = std::make_unique<InkFillUp>(plotter_, std::move(services));
    }
    plotter_.AddCycleCallback(InkFillUp::Cycle, fillUp_.get());
}

// ---- Carriage board ----

void MachineDevices::SetupCarriage(bool withAxis) {
    auto board = std::make_unique<KTB183>(plotter_.manager(), "Carriage", kCarriageNode,
                                          NodeSpec(kCarriageNode).c_str());
    ZRFdrv* carriage = Add(board.release());
    plotter_.carriageDrv = carriage;
    if (carriage == nullptr) return;
    // The Z axis is axis 0 of the carriage board, not a board of its own. Its driver and
    // completion event are published even when withAxis is false.
    plotter_.zAxisDrv = ZRFauto::RefDriver(carriage);
    plotter_.zAxisIndex = 0;
    ZRFaxis& axis = carriage->axes[0];
    plotter_.zAxis.completion = AxisEvent(axis);

    InkSupplyRecord& ink = plotter_.inkSupply;
    // The two sensors of a channel sit side by side: starting at 1 and 2 with a step of 2, the low
    // sensors take the odd inputs and the maximum sensors the even ones. The third channel uses
    // inputs 5 and 6.
    carriage->MapDigitalInputs(kChannels, 1, 2, ink.secondaryTankLow.data());
    carriage->MapDigitalInputs(kChannels, 2, 2, ink.secondaryTankMax.data());
    // The valves are wired in alternating groups of four: outputs 1-4 and 9-12 are the first
    // valves of channels 1-4 and 5-8, outputs 5-8 and 13-16 their second valves. The + 4 moves to
    // the upper half of each array.
    carriage->MapDigitalOutputs(4, 1, 1, ink.channelValve.data());
    carriage->MapDigitalOutputs(4, 9, 1, ink.channelValve.data() + 4);
    carriage->MapDigitalOutputs(4, 5, 1, ink.channelValve2.data());
    carriage->MapDigitalOutputs(4, 13, 1, ink.channelValve2.data() + 4);
    carriage->MapAnalogInput(1, plotter_.carriageAnalogIn[0].Ptr());
    carriage->MapAnalogInput(2, plotter_.carriageAnalogIn[1].Ptr());
    if (model::kVq4_16Config.Has(plotter_.modelId)) carriage->SetConfig("AI Threshold", 1, 20);
    // Without the axis the board serves only tanks, valves and analog inputs: no position, power
    // or brake binding, no axis speeds and no endurance test callback.
    if (!withAxis) return;

    ZAxisRecord& z = plotter_.zAxis;
    carriage->BindAxisValue(0, &z.position);
    carriage->BindCommand(0, "Power", &z.power);
    carriage->BindCommand(0, "UnlockBrake", &z.UnlockBrake);
    carriage->BindStatus(0, "Halt", &plotter_.haltCommand);
    carriage->BindStatus(0, "Home", z.home.Ptr());
    ConfigureAxis(axis, 600, 50, 1000, 2500);
    plotter_.AddCycleCallback(MachineCycles::ZDurabilityCycle, &control_.Cycles());
}

// ---- Fold sensors and vacuum ----

void MachineDevices::SetupFoldSensors() {
    auto board = std::make_unique<KTB224>(plotter_.manager(), "AFS-IO", kFoldSensorsUnit, kFoldSensorsSpec);
    ZRFdrv* io = Add(board.release());
    plotter_.afsIoDrv = io;
    if (io == nullptr) return;
    MediaFeedBlock& media = plotter_.mediaFeed;
    const struct {
        int index;
        ZRFai& level;
        ZRFdi& latch;
        const char* name;
        const char* latchPoint;
    } folds[] = {{1, media.foldPauseLevel, media.foldPauseLatch, "FoldPause", "A.IN:1-LATCH"},
                 {2, media.foldAbortLevel, media.foldAbortLatch, "FoldAbort", "A.IN:2-LATCH"}};
    for (const auto& fold : folds) {
        io->AddAnalogInput(fold.index, fold.level.Ptr(), fold.name);
        // The latch of analog input 1 is read as digital input 25, that of input 2 as 26; the
        // RenameIO below gives latch and level the same name.
        io->MapDigitalInput(24 + fold.index, fold.latch.Ptr());
        io->RenameIO(fold.latchPoint, fold.name);
        fold.level.SetScale(0, 0, 4095, 65535);
        io->SetConfig("AI Threshold", fold.index, 10);
        fold.level.SetValue(0);
    }
    StaticBarsBlock& bars = plotter_.staticBars;
    io->AddDigitalInput(1, plotter_.wiper.pauseInput.Ptr(), "Pause");
    io->AddDigitalInput(2, bars.vacuumFailure.Ptr(), "Vacuum failure");
    io->AddDigitalInput(3, media.mediaPresent.Ptr(), "Intr. media present");
    io->AddAnalogOutput(1, bars.esbPower.Ptr(), "ESB Power");
    bars.esbPower.SetScale(0, 0, 100, 2047);
    io->AddAnalogOutput(2, bars.vacuumPower.Ptr(), "Vacuum Power");
    io->AddDigitalOutput(2, bars.esbEnable.Ptr(), "ESB Enable");
    io->AddDigitalOutput(3, bars.esbDischargeEnable.Ptr(), "ESB Discharge Enable");
    io->AddDigitalOutput(4, bars.vacuumEnable.Ptr(), "Vacuum Enable");
    plotter_.AddCycleCallback(MachineCycles::FoldLatchCycle, &control_.Cycles());
    // Only the callback depends on the parameter; the points of the bars and the vacuum above are
    // added in either case.
    if (parm::Int(parm::kEnableStaticBars) != 0)
        plotter_.AddCycleCallback(MachineCycles::StaticBarsCycle, &control_.Cycles());
}

// ---- Carriage ink heaters ----

void MachineDevices::SetupInkHeaters() {
    if (!control_.Options().uv) return;
    InkSupplyRecord& ink = plotter_.inkSupply;
    // All eight channels are scaled, including those of a unit that is switched off below. The two
    // scales mirror each other: a raw input of 250 reads as 25.
    for (size_t c = 0; c < kChannels; ++c) {
        for (auto& inputs : ink.heaterInputs) inputs[c].SetScale(0, 0, 1000, 100);
        ink.heaterSetPoints[c].SetScale(0, 0, 100, 1000);
    }
    const struct {
        int32_t enable;
        const char* name;
    } heaters[] = {{kCarriageTankHeater1, "Carriage Ink Heater (1:4)"},
                   {kCarriageTankHeater2, "Carriage Ink Heater (5:8)"}};
    for (size_t h = 0; h < 2; ++h) {
        if (parm::Int(heaters[h].enable) == 0) continue;
        const int unit = kInkHeaterUnits[h];
        // The heaters are addressed on the direct CAN adapter whatever directCan says, hence no
        // NodeSpec here.
        const std::string spec = "ixxat_can:" + std::to_string(unit);
        ZRFdrv* heater =
            Add(std::make_unique<GFX4>(plotter_.manager(), heaters[h].name, unit, spec.c_str()).release());
        plotter_.inkHeaterDrv[h] = heater;
        // A unit that could not be added does not keep the other from being set up.
        if (heater == nullptr) continue;
        for (int zone = 1; zone <= kZones; ++zone) {
            // Zones count from 1, channels from 0: zone 3 of the second unit is channel 1 * 4 + 2
            // = 6.
            const size_t channel = h * kZones + static_cast<size_t>(zone - 1);
            heater->MapAnalogOutput(zone, 0, ink.heaterSetPoints[channel].Ptr());
            heater->MapAnalogInput(zone, 0, ink.heaterInputs[0][channel].Ptr());
        }
    }
}

// ---- Dryer ----

void MachineDevices::DryerUnit() {
    const int kind = modeldefaults::DryerType(plotter_.modelId, parm::Int(parm::kEnableDryer));
    if (kind == kDryerProgram) StartDryerProgram();
    if (kind == kDryerPlc) SetupDryerPlc();
    // Both kinds share one callback. It is registered after the setup, so the link or PLC pointer
    // is already in place at its first run.
    if (kind == kDryerProgram || kind == kDryerPlc)
        plotter_.AddCycleCallback(MachineCycles::DryerCycle, &control_.Cycles());
}

void MachineDevices::StopDryerLink() {
    // Withdrawn first, so that a cycle loading the pointer from here on finds null and not a share
    // that is stopping or gone. The method may be called with no link present.
    control_.Cycles().SetDryerLink(nullptr);
    if (dryerLink_) dryerLink_->Stop();
    dryerLink_.reset();
}

void MachineDevices::StartDryerProgram() {
    // Ends a link left from an earlier start before its unique_ptr is replaced, which would
    // otherwise destroy the share while the cycles still point to it.
    StopDryerLink();
    dryerLink_ = std::make_unique<ZRFshare>();
    DryerLink& dryer = plotter_.dryerLink;
    ZRFshare& link = *dryerLink_;
    link.LinkVar("Power", dryer.power, false);
    for (size_t k = 0; k < dryer.temperatures.size(); ++k) {
        // Shared names count from 1, the arrays from 0: temperatures[0] is "Temp1" and
        // setPoints[0] is "TempSetPoint1".
        link.LinkVar(("Temp" + std::to_string(k + 1)).c_str(), dryer.temperatures[k], false);
        link.LinkVar(("TempSetPoint" + std::to_string(k + 1)).c_str(), dryer.setPoints[k], false);
    }
    link.LinkVar("Ready", dryer.ready, false);
    link.LinkVar("Fault", dryer.fault, false);
    link.LinkVar("FabricPresent", dryer.fabricPresent, false);
    link.LinkVar("MaxDiamReached", dryer.maxDiamReached, false);
    link.LinkCommand("PowerToggle", kDryerPowerToggle, false);
    link.LinkCommand("ShowPanel", kDryerShowPanel, false);
    link.LinkCommand("HidePanel", kDryerHidePanel, false);
    link.LinkCommand("Initialize", kDryerInitialize, false);
    link.LinkCommand("Exit", kDryerExit, false);
    link.StartClient("Dryer", kDryerNode, true, 0);
    // Published last, so the dryer callback does not see a share whose variables and commands are
    // still being linked.
    control_.Cycles().SetDryerLink(dryerLink_.get());

    // The result is only logged; the link stays in place whatever it is.
    const int32_t result =
        RunProcess(control_.Options().noCtrl ? kSimulatedDryerCommand : kDryerCommand, false);
    // The error_code overload does not throw; on failure the logged folder is empty. The folder
    // matters because the command's path is relative.
    std::error_code error;
    const std::string folder = std::filesystem::current_path(error).string();
    LogPrintf(GetLog(), AutomatLogSource(), "ShellCommand KELV-X BDryer64.exe (ret=%d):CurrentPath=%s",
              result, folder.c_str());
}

void MachineDevices::SetupDryerPlc() {
    auto plc = std::make_unique<SchneiderPLC>(plotter_.manager(), "RE-Dodo::Dryer", "modbus:52", "");
    ZRFdrv* dryer = Add(plc.release());
    plotter_.dryerPlc = dryer;
    if (dryer == nullptr) return;
    RequestBlock& requests = plotter_.requests;
    dryer->MapAnalogOutput(0, 1, requests.dryerAnalog[0].Ptr());
    dryer->MapAnalogOutput(0, 2, requests.dryerAnalog[1].Ptr());
    // The PLC's points count from 1, so dryerOutputs[0] to [2] become outputs 1 to 3.
    for (int k = 0; k < 3; ++k)
        dryer->MapDigitalOutput(0, k + 1, requests.dryerOutputs[static_cast<size_t>(k)].Ptr());
}
