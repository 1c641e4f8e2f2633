/*
 * Builds the device tree of two machine models, then supervises it from cycle callbacks and
 * filters its drive errors. PLOTTER::SetupModelVQK_20 picks the model's ModelFiles record and runs
 * the Builder steps for the enabled options; these create drivers, store them in the plotter and
 * bind their inputs and outputs to bytes in the plotter's records. The VqkCycles callbacks meet
 * the hardware mainly through those bytes and raise an error when one stays wrong for too long.
 * Step order matters: the keypad comes before the washer, which adds keys to it, and the carriage
 * before the Z axis, which replaces a driver the carriage step stores. Axis errors pass through
 * OnError, which resets the drive and decides whether the record goes on.
 */
#include "machine/control/model_vqk20.h"

#include <array>
#include <cmath>
#include <cstdlib>
#include <memory>
#include <numbers>
#include <string>

#include "devices/ktb/flexi.h"
#include "devices/ktb/ktb184.h"
#include "devices/ktb/ktb231.h"
#include "devices/ktb/ktb238.h"
#include "devices/ktb/ktb_board.h"
#include "devices/lxm32/lxm32.h"
#include "devices/m200/m200.h"
#include "devices/mkt/mkt.h"
#include "fieldbus/access/acc_manager.h"
#include "fieldbus/gateway/acc_dev_ktb.h"
#include "frameworklib/app/zrf_app.h"
#include "frameworklib/log/zrf_log.h"
#include "frameworklib/parms/zrf_parm.h"
#include "machine/control/machine_control.h"
#include "machine/control/machine_cycles.h"
#include "machine/control/machine_devices.h"
#include "machine/control/machine_lifecycle.h"
#include "machine/model/machine_model.h"
#include "machine/model/model_sets.h"
#include "machine/model/plotter.h"
#include "machine/parms/machine_parameters.h"
#include "machine/units/axis_motions.h"
#include "machine/units/dual_carriage.h"
#include "machine/units/dual_z_axis.h"
#include "machine/units/ext_winders.h"
#include "machine/units/moving_roll.h"
#include "machine/units/washer_unit.h"

namespace {

// A channel of the application's monitor graph, sampled by its timer.
void AddGraphChannel(const char* name, const std::atomic<int32_t>& data, int32_t minimum, int32_t maximum) {
    // The graph receives the address, not the value, so the variable must stay alive as long as
    // the graph samples it. Without an application instance the channel is skipped.
    if (ZRFapp::Instance != nullptr) ZRFapp::Instance->graph.AddChannel(name, &data, minimum, maximum, 0);
}

// The graph's belt and roll channels: the belt's actual speed; the moving roll's speeds, index and
// correction; with the widener through its PID, its tension and PID output.
void AddBeltGraphChannels(PLOTTER& plotter) {
    // Without a belt drive nothing is added, not even the roll's channels. The drivers must
    // already exist here, which is why SetupModelVQK_20 makes this call last.
    if (plotter.yAxisDrv == nullptr) return;
    // The full scale is read after YAxis has stored the belt's reference speed in this parameter,
    // so it is 2250 or 2400 when that step has run.
    AddGraphChannel("Y g/min", plotter.yAxisDrv->axes[0].reserved, 0, parm::Int(parm::kBeltMaxSpeedRange));
    // The cast gives null both when there is no roll driver and when the driver is of another
    // type; either way the roll channels are left out.
    auto* roll = dynamic_cast<MovingRoll*>(plotter.movingRollDrv);
    if (roll == nullptr) return;
    const struct {
        const char* name;
        int32_t maximum;
    } comp[] = {
        {"Cyl g/min", 3000}, {"Cyl enc", 3000}, {"MR index", 2}, {"MR result", 3000}, {"CompSpeed", 500}};
    // The position in comp is the index into compSpeedParms, so reordering the table would put the
    // names on the wrong curves.
    for (size_t k = 0; k < std::size(comp); ++k)
        AddGraphChannel(comp[k].name, roll->compSpeedParms[k], 0, comp[k].maximum);
    if (parm::Int("Options.EnableWidener") != MovingRoll::kWidenerWithEl) return;
    AddGraphChannel("Tens. N", roll->elData[0], 0, 4096);
    AddGraphChannel("ELpid", roll->elData[1], 0, 4096);
}

namespace id {
// Parameter numbers for parm::Enabled, parm::Int and ZRFparm::ById. The options without an entry
// here take their numbers from the parm namespace.
constexpr int32_t kEnableWiper = 1463;
constexpr int32_t kEnableZ = 1467;
constexpr int32_t kEnableWasher = 1472;
constexpr int32_t kEnableMovingRoll = 1473;
constexpr int32_t kEnableKeypad = 1474;
constexpr int32_t kEnableFoldSensors = 1479;
constexpr int32_t kEnableSafetyPlc = 1480;
constexpr int32_t kSafetyPlcVersion = 80;  // "Options.SafetyPLCvers"
constexpr int32_t kEnableBeltHeater = 995;
constexpr int32_t kPressureRoll = 991;
}  // namespace id

constexpr const char* kTrapCheck = "InkSupply.EnableWacuumTrapCheck";
constexpr const char* kJogSpeedPercent = "Motion.Belt.MaxJogSpeedPercent";
constexpr int32_t kFlagsUnitError = 32;
constexpr int kGatewayAttempts = 2;
constexpr int32_t kOverrunMs = 25;
constexpr uint32_t kWarningMask = 0x83;
constexpr double kBeltRollDiameter = 393.0;  // millimetres

// What differs between the two models.
struct ModelFiles {
    const char* xConfig;
    const char* xMotorConfig;
    // One value for both acceleration and deceleration of X moves; XAxis also copies it to the
    // axis record.
    int32_t xRamp;
    const char* yConfig;
    const char* yWideConfig;
    // The belt's reference speed in motor turns per minute, which YAxis writes to the parameter
    // kBeltMaxSpeedRange.
    int32_t beltReference;
    // Motor turns for one turn of the belt's drive roll; it divides in the belt speed scale.
    double beltGear;
    int32_t wiperReverse;
    const char* wiperConfig;
};

// The values are matched to the fields of ModelFiles by position, so a new field has to go in at
// the same place in both records. YAxis also takes the belt figures of this record for the wide
// VQK'20.
constexpr ModelFiles kMiniVestoFiles = {"DeviceConfigs/VQKR8-X-04.ccr",
                                        "DeviceConfigs/VQKR8-X-03.cfm",
                                        15000,
                                        "DeviceConfigs/VQKR8-Y-05.ccr",
                                        "DeviceConfigs/VQKR8-YW-03.ccr",
                                        2250,
                                        63.0,
                                        1,
                                        "DeviceConfigs/VQKR8-Wp-01.ccr"};
constexpr ModelFiles kVqk20Files = {"DeviceConfigs/VQKV4-X-05.ccr",
                                    "DeviceConfigs/VQKV4-X-04.cfm",
                                    20000,
                                    "DeviceConfigs/VQKV4-Y-02.ccr",
                                    "DeviceConfigs/VQKV4-YW-01.ccr",
                                    2400,
                                    119.0,
                                    0,
                                    "DeviceConfigs/VQKV4-Wp-01.ccr"};

bool Wide() {
    return MachineModel::IsWide(parm::Int(parm::kPrintingWidth));
}

// One row of the safety controller's tables.
struct SafetyRow {
    // The controller's input number. It keys the digital input and its message, and for covers it
    // is also the unit and the second sub-code of the error.
    int input;
    uint8_t kind;
    const char* shortName;
    const char* message;
    // The lowest value of the version option at which a cover row is used. SafetyRows tests it for
    // the cover table, not for the emergency table.
    int minimumVersion;
};

constexpr SafetyRow kEmergencyRows[] = {
    {1, 0, "EMCY Panel", "<Emergency from control panel>", 1},
    {2, 0, "EMCY FrontRight", "<Emergency from front right button>", 1},
    {3, 0, "EMCY FrontLeft", "<Emergency from front left button>", 1},
    {4, 0, "EMCY Rope", "<Emergency from internal rope>", 1},
    {5, 0, "EMCY RearLeft", "<Emergency from rear left button>", 1},
    {6, 0, "EMCY RearRight", "<Emergency from rear right button>", 1},
};

// Rows are packed in this order into coverInputs, without gaps for skipped ones. With version 1
// the four restore rows drop out and "Left door" gets index 5; with version 2 it gets index 8.
// Code that needs a particular cover should therefore go by its unit number, not by its index.
constexpr SafetyRow kCoverRows[] = {
    {9, 1, "Lower right", "<Lower right door open>", 1},
    {10, 1, "Upper right", "<Upper right window open>", 1},
    {12, 1, "R.Int.Restore", "<Right side internal restore to press>", 2},
    {11, 1, "Right door", "<Right side door open>", 1},
    {13, 1, "R.Ext.Restore", "<Right side external restore to press>", 2},
    {17, 1, "Lower left", "<Lower left door open>", 1},
    {18, 1, "Upper left", "<Upper left window open>", 1},
    {20, 1, "L.Int.Restore", "<Left side internal restore to press>", 2},
    {19, 1, "Left door", "<Left side door open>", 1},
    {21, 1, "L.Ext.Restore", "<Left side external restore to press>", 2},
    {25, 2, "Rear left", "<Rear left window open>", 1},
    {26, 2, "Rear right", "<Rear right window open>", 1},
    {27, 2, "Rear barrier", "<Rear laser barrier engaged>", 1},
};

// Indexed by external unit number: 2, 4 and 5 are the same numbers that ExternalUnitInputs uses
// for its devices and Safety for its error sub-codes.
constexpr std::array<const char*, 8> kUnitFailureTexts = {"",
                                                          "",
                                                          "<Dryer failure>",
                                                          "<Coating unit failure>",
                                                          "<Unwinder failure>",
                                                          "<Winder failure>",
                                                          "<External unit 6 failure>",
                                                          "<External unit 7 failure>"};

constexpr std::array<uint8_t, 17> kLine0 = {7, 6, 12,  11,  16,  0,   8,   4,  10,
                                            1, 5, 255, 255, 255, 255, 255, 255};
constexpr std::array<uint8_t, 17> kLine1 = {13, 16, 7, 2, 15, 14, 12, 0, 9, 8, 10, 1, 5, 255, 255, 255, 255};

// Spec(1, 2) gives "tarvo_ktb:1->can1:2". Callers pass c_str() of the returned temporary, which is
// gone once the creating statement ends, so a driver must not hold on to that pointer.
std::string Spec(int line, int node) {
    return "tarvo_ktb:1->can" + std::to_string(line) + ":" + std::to_string(node);
}

// An axis's completion event as a shared event; it lives as long as its driver.
std::shared_ptr<os::Event> AxisEvent(ZRFaxis& axis) {
    // The aliasing constructor with an empty owner gives a pointer that counts and deletes
    // nothing. The event is a member of the axis, so a copy kept after the driver's release would
    // dangle.
    return std::shared_ptr<os::Event>(std::shared_ptr<os::Event>(), &axis.completion);
}

template <class Driver, class... Args>
Driver* Create(PLOTTER& plotter, Args&&... args) {
    // The unique_ptr guards the driver until release() hands it to the plotter. From then on the
    // caller holds a plain pointer that it must not delete. The bus manager is passed as the first
    // constructor argument, ahead of the caller's own.
    auto driver = std::make_unique<Driver>(plotter.manager(), std::forward<Args>(args)...);
    return static_cast<Driver*>(plotter.AddDriver(driver.release()));
}

// A signal that presses a keypad contact while it is not 0.
void AddKey(KTB238& keypad, const char* contact, const std::atomic<uint8_t>* variable) {
    // For contact "5.1" the key is "AddInput:5.1". The keypad gets the variable's address, so the
    // variable has to outlive the keypad.
    keypad.SetConfigVariable((std::string("AddInput:") + contact).c_str(), variable);
}

// Line and node go to Spec: the X axis with 0 and 11 becomes "tarvo_ktb:1->can0:11".
LXM32* CreateLexium(PLOTTER& plotter, const char* name, int unit, int line, int node, lxm32::ModelKind kind) {
    return Create<LXM32>(plotter, name, unit, Spec(line, node).c_str(), kind, "EnableAnticipation");
}

// ---- The machine-control host of the external units ----

class ExtHost : public ExtWinderHost {
  public:
    // Holds references only, so the machine control must outlive the host. VqkCycles creates the
    // host from its own control and owns it.
    explicit ExtHost(MachineControl& control) : control_(control), plotter_(control.Plotter()) {}
    int32_t JobState() override { return control_.JobState(); }
    bool FabricPresent() override { return plotter_.mediaFeed.mediaPresent; }
    // The job start keeps no copy of the input: its present value stands for it.
    bool FabricAtStart() override { return plotter_.mediaFeed.mediaPresent; }
    bool IsRemoteMode() override { return control_.IsRemoteMode(); }
    void EnterLocalMode() override { control_.EnterLocalMode(false); }
    std::atomic<uint32_t>& MachineFlags() override { return control_.machineFlags; }
    void PostNotification(int32_t code) override { ZRFapp::PostCommand(static_cast<uint64_t>(code), 0); }
    void RaiseError(int32_t code, int32_t sub1) override { plotter_.RaiseError(code, sub1, 0, 0, nullptr); }
    void SignalAutoModeDone() override {
        // A null event is skipped. The local shared_ptr keeps the event alive during set() even if
        // the executor drops its own reference meanwhile.
        if (const std::shared_ptr<os::Event> done = control_.Executor().Event(CMD_UW_SETOPMODE)) done->set();
    }

  private:
    MachineControl& control_;
    PLOTTER& plotter_;
};

// ---- Set-up steps ----

struct Builder {
    PLOTTER& plotter;
    MachineControl& control;
    VqkCycles& cycles;
    // Refers to one of the two constant records, so the Builder copies nothing and can live just
    // for the duration of the set-up.
    const ModelFiles& files;
    // Must agree with files; SetupModelVQK_20 derives both from the same test of modelId.
    bool miniVesto;

    void Keypad();
    void Carriage();
    void InkSupply();
    void Wiper();
    void XAxis();
    void YAxis();
    void Unwinder();
    void ZAxis();
    void BeltHeater();
    void Washer();
    void Safety();
    void SafetyRows(FLEXI& safety);
    void ExternalUnitInputs(FLEXI& safety);
};

// A key can be wired in four ways here: a code sent on press or change, a byte that follows the
// contact, a lamp driven from a byte, and an outside signal that acts as a press. The lambdas
// below hide the name prefixes of these bindings.
void Builder::Keypad() {
    KTB238* keypad = Create<KTB238>(plotter, "Keypad", 202, Spec(1, 2).c_str());
    plotter.keypadDrv = keypad;
    VqkBlock& k = plotter.vqk;
    const auto name = [&](const char* contact, const char* display) {
        keypad->RenameIO((std::string("Button:") + contact).c_str(), display);
    };
    // SetConfigValues takes an array, so the single code is wrapped in one.
    const auto code = [&](const char* key, int32_t value) {
        const int32_t values[] = {value};
        keypad->SetConfigValues(key, values);
    };
    const auto status = [&](const char* contact, Byte& variable) {
        keypad->BindStatus(0, (std::string("Button:") + contact).c_str(), &variable);
    };
    // The opposite direction to status: here a byte of the machine presses the contact, while
    // status reports the contact to a byte.
    const auto input = [&](const char* contact, const std::atomic<uint8_t>* variable) {
        AddKey(*keypad, contact, variable);
    };
    name("1.1", "Media feed");
    code("OnPress:1.1", 103);
    code("OnLongPress:1.1", 104);
    keypad->BindCommand(0, "Led:1", &k.mediaForwardLamp);
    name("5.1", "Pause");
    code("OnPress:5.1", 9);
    // The wiper's pause input acts on the Pause contact, so it goes the same way as the key and
    // needs no handling of its own.
    input("5.1", &plotter.wiper.pauseInput.value);
    name("9.1", "Belt speed less");
    status("9.1", k.beltSpeedLess);
    name("9.2", "Belt speed more");
    // The key is named without a contact, so one code covers both 9.1 and 9.2; the two bound bytes
    // tell which of them is down. Keys 2 and 4 work the same way.
    code("OnChange:9", 16);
    status("9.2", k.beltSpeedMore);
    name("6.1", "Moving roll rev");
    name("6.2", "Moving roll fwd");
    // The panel's bytes press the same contacts as the keypad, so button61 and button62 below
    // serve both sources. These contacts send no code.
    input("6.1", &control.panel.movingRollReverse);
    input("6.2", &control.panel.movingRollForward);
    status("6.1", plotter.mediaFeed.button61);
    status("6.2", plotter.mediaFeed.button62);
    name("2.1", "Moving roll pendulum");
    name("2.2", "Moving roll auto");
    code("OnChange:2", 53);
    status("2.1", k.pendulumKey);
    status("2.2", k.followKey);
    keypad->BindCommand(0, "Led:2", &plotter.mediaFeed.introductionLed);
    name("10.1", "Pressure roll");
    code("OnPress:10.1", 8);
    keypad->BindCommand(0, "Led:10", &plotter.mediaFeed.rollIndicator);
    name("4.1", "Unwinder Rev");
    name("4.2", "Unwinder Fwd");
    code("OnChange:4", 17);
    status("4.1", k.unwinderRev);
    status("4.2", k.unwinderFwd);
    name("8.1", "Unwinder Jog Rev");
    name("8.2", "Unwinder Jog Fwd");
    // From here to the end the contacts send no code. Their state reaches the machine through the
    // bound bytes alone, which suits keys that act while they are held.
    status("8.1", k.unwinderJogRev);
    status("8.2", k.unwinderJogFwd);
    name("12.1", "Unwinder Feed");
    status("12.1", k.unwinderFeed);
    name("11.1", "EL Jog Rev");
    name("11.2", "EL Jog Fwd");
    status("11.1", k.elJogRev);
    status("11.2", k.elJogFwd);
    name("3.1", "EL CenteringAutoEn");
    status("3.1", k.elCentering);
}

// One model has two carriage boards, the other a single one. Both branches leave the trap inputs
// of boards 0 and 1 defined and set the number of boards before the trap callback is registered.
void Builder::Carriage() {
    VqkBlock& k = plotter.vqk;
    const bool debugAuto = ZRFapp::Instance != nullptr && ZRFapp::Instance->debugAuto;
    if (miniVesto) {
        DualCarriageBoard::Options options;
        options.manager = &plotter.manager();
        for (size_t board = 0; board < 2; ++board) {
            options.vacuumTraps[board] = k.vacuumTraps[board].Ptr();
            options.degasserTraps[board] = k.degasserTraps[board].Ptr();
        }
        options.debugAuto = debugAuto;
        SetupDualCarriage(plotter, options);
        cycles.SetCarriageBoards(2);
    } else {
        control.Devices().SetupCarriage(false);
        // Without a carriage driver the traps of board 0 stay unbound here; the single Z axis
        // binds the same two variables as well.
        if (ZRFdrv* board = plotter.carriageDrv) {
            board->BindStatus(0, "Aux In", k.vacuumTraps[0].Ptr());
            board->BindStatus(0, "Limit H", k.degasserTraps[0].Ptr());
            board->RenameIO("Aux In", "Vacuum trap");
            board->RenameIO("Limit H", "Degasser trap");
        }
        // A trap input of 1 means clear. No second board exists in this branch, so its traps are
        // set to clear once and for all and a reader of both boards sees no fault.
        StoreFlag(k.vacuumTraps[1].value, 1);
        StoreFlag(k.degasserTraps[1].value, 1);
        cycles.SetCarriageBoards(1);
    }
    // The argument must be the VqkCycles object, since the callback calls CarriageTraps on it.
    plotter.AddCycleCallback(VqkCycles::CarriageTrapsCycle, &cycles);
}

void Builder::InkSupply() {
    control.Devices().SetupInkSupply(Spec(1, 9).c_str(), true);
    if (!miniVesto) return;
    KTB184* second = Create<KTB184>(plotter, "ISS2", 208, Spec(1, 8).c_str());
    plotter.iss2Drv = second;
    constexpr size_t kSecondBank = InkSupplyRecord::kChannels;
    // The second board drives the second half of pumpSpeed, from index kChannels on, and its
    // outputs are numbered from 2. Channel 1, for example, goes from pumpSpeed[kChannels + 1] to
    // output 3.
    for (size_t k = 0; k < InkSupplyRecord::kChannels; ++k)
        second->MapAnalogOutput(0, static_cast<int>(k) + 2, &plotter.inkSupply.pumpSpeed[kSecondBank + k]);
}

void Builder::Wiper() {
    control.Devices().SetupWiper();
    ZRFdrv* wiper = plotter.wiperDrv;
    if (wiper == nullptr) return;
    // These settings must follow SetupWiper, because the driver whose values they replace is
    // created there.
    plotter.wiper.jogSpeed = 2000;
    ZRFaxis& axis = wiper->axes[0];
    axis.homeLowSpeed = 200;
    axis.homeHighSpeed = 400;
    axis.custom[KtbBoard::kAxisTimeout] = 20000;
    wiper->SetConfig("ReverseDirection", files.wiperReverse, 0);
    // The text setting goes through KtbBoard; a wiper driver of another type keeps the numeric
    // settings above and gets no file.
    if (auto* board = dynamic_cast<KtbBoard*>(wiper)) board->SetConfigText("ConfigFile", files.wiperConfig);
}

void Builder::XAxis() {
    LXM32* x = CreateLexium(plotter, "Xaxis", 111, 0, 11, lxm32::kLXM32M);
    plotter.xAxisDrv = x;
    XAxisRecord& record = plotter.xAxis;
    x->BindAxisValue(0, &record.position);
    x->BindCommand(0, "Power", &record.power);
    x->BindCommand(0, "Halt", &plotter.haltCommand);
    x->BindStatus(0, "Home", record.home.Ptr());
    x->BindStatus(0, "NegLimit", record.negLimit.Ptr());
    x->BindStatus(0, "PosLimit", record.posLimit.Ptr());
    x->RenameIO("D.IN:1", "Home");
    x->RenameIO("D.IN:5", "Halt");
    x->SetConfigText("ConfigFile", files.xConfig);
    x->SetConfigText("MotorConfigFile", files.xMotorConfig);
    x->SetConfig("PowerTimeout", 1500, 0);
    // The ratio is given as two integers so that its fraction stays exact: 56692913 to 10000 is
    // 5669.2913.
    x->SetConfig("EncoderScaling", 10000, 56692913);
    ZRFaxis& a = x->axes[0];
    axis_motions::SetHoming(a, 100, 800, {1800, 6000});
    axis_motions::SetJogRamp(a, {2400, 9600});
    axis_motions::SetMoveRamp(a, {files.xRamp, files.xRamp});
    a.custom[kLxmTimeout] = 120000;
    a.positionRefreshMs = 250;
    // As on models 10, 11 and 14: a print job's passes wait for their swathes far longer than the power
    // time-out, and an unpowered drive refuses the next pass's move ("Drive Halted").
    a.keepPowered = 1;
    // The record repeats the move ramp set on the axis above; a change to one has to be made to
    // the other.
    record.acceleration = files.xRamp;
    record.deceleration = files.xRamp;
}

void Builder::YAxis() {
    LXM32* y = CreateLexium(plotter, "Yaxis", 112, 0, 12, lxm32::kLXM32A);
    plotter.yAxisDrv = y;
    plotter.yAxisIndex = 0;
    YAxisRecord& record = plotter.yAxis;
    y->BindAxisValue(0, &record.position);
    y->BindCommand(0, "Power", &record.power);
    // The belt's halt follows the roll cover, whereas the X axis takes the plotter's haltCommand.
    y->BindCommand(0, "Halt", plotter.mediaFeed.rollCoverOpen.Ptr());
    y->SetConfigText("ConfigFile", Wide() ? files.yWideConfig : files.yConfig);
    y->SetConfig("EncoderScaling", 1, 32768);
    y->SetConfig("AllowAbsolutePositioningWithoutHome", 0, 0);
    y->RenameIO("D.IN:1", "Halt");
    ZRFaxis& a = y->axes[0];
    axis_motions::SetJogRamp(a, {1800, 8000});
    axis_motions::SetMoveRamp(a, {12000, 12000});
    const int32_t range = parm::Int(parm::kBeltMaxSpeedRange);
    // Integer division: a range of 2250 gives 22, one of 2400 gives 24.
    a.custom[kLxmMinSpeed] = range / 100;
    // The percentage is cut to a whole number first, and the product is formed before the division
    // to lose less: 2250 at 33 percent gives 742, while dividing first would give 726.
    a.custom[kLxmMaxSpeed] = range * static_cast<int32_t>(ZRFparm::Find(kJogSpeedPercent).Value()) / 100;
    a.keepPowered = 1;
    // The belt position is refreshed far more often than that of the other axes, which use 250 or
    // 1000 ms.
    a.positionRefreshMs = 1;
    y->SetModuleOption("Encoder", 5);

    // The belt's gearing: VQK'20 up to 2300 mm has its own drive roll gear.
    const bool ownGear = !miniVesto && !Wide();
    // A wide VQK'20 takes reference and gear from the Mini Vesto record, although its other
    // settings still come from its own. The two values must be chosen together, because the top
    // speed below is built from both.
    const int32_t reference = ownGear ? files.beltReference : kMiniVestoFiles.beltReference;
    const double gear = ownGear ? files.beltGear : kMiniVestoFiles.beltGear;
    ZRFparm::ById(parm::kBeltMaxSpeedRange).SetValue(reference, false);
    record.beltRollerDiameter = kBeltRollDiameter;
    record.beltGearRatio = gear;
    record.beltMaxSpeed = reference;
    // Metres per second for one motor turn per minute: turns are divided by the gear, multiplied
    // by the roll's circumference in metres and divided by 60 seconds. With gear 63 this is about
    // 0.000327, so 2250 turns give a top speed of about 0.735 m/s; with gear 119 and 2400 turns it
    // is about 0.415 m/s.
    record.beltSpeedScale = 1.0 / gear * (kBeltRollDiameter / 1000.0) * std::numbers::pi / 60.0;
    record.beltTopSpeed = reference * record.beltSpeedScale;
}

void Builder::Unwinder() {
    LXM32* u = CreateLexium(plotter, "Unwinder", 214, 1, 14, lxm32::kLXM32i);
    plotter.unwinderDrv = u;
    u->SetConfigText("ConfigFile", "DeviceConfigs/VQKR8BI-UW01.ccr");
    RollRecord& roll = plotter.rolls[PLOTTER::kUnwinder];
    roll.gearRatio = 10;
    // 0x50000 is 327680, the gear ratio of 10 times the 32768 in EncoderScaling below. A change to
    // one of the three has to be carried to the others.
    roll.pulsesPerTurn = 0x50000;
    roll.maxDriveSpeed = 3000;
    // Follows haltInput, which the safety controller's "Global EMCY" status writes, and not the
    // haltCommand that stops the X axis.
    u->BindCommand(0, "Halt", &plotter.haltInput);
    u->AddDigitalInput(1, roll.sensors[0].Ptr(), "LowerSensor");
    u->SetConfig("EncoderScaling", 1, 32768);
    ZRFaxis& a = u->axes[0];
    a.positionRefreshMs = 1000;
    a.jogSpeed = 100;
    axis_motions::SetJogRamp(a, {1600, 3100});
    a.custom[kLxmMaxSpeed] = 3000;
    // The lower limit is negative because the unwinder turns both ways; both limits match
    // maxDriveSpeed.
    a.custom[kLxmMinSpeed] = -3000;
    // The argument here is the VqkUnwinder inside cycles, not cycles itself, because the callback
    // belongs to that class.
    plotter.AddCycleCallback(VqkUnwinder::UnwinderDirectionCycle, &cycles.Unwinder());
    // The curve shows the jog speed set for the drive, not a measured speed.
    AddGraphChannel("UW speed", a.jogSpeed, 0, 3000);
}

void Builder::ZAxis() {
    ZRFdrv* z = nullptr;
    if (miniVesto) {
        // The two models differ only in how the driver is made and tuned. From the replacement of
        // zAxisDrv onwards both kinds are set up alike through the common driver interface.
        auto dual = std::make_unique<DualZaxis>("Z Axis", 13, plotter,
                                                DualZaxis::Options{&plotter.manager(), {}, {}, nullptr});
        z = plotter.AddDriver(dual.release());
    } else {
        MKT* mkt = Create<MKT>(plotter, "Z Axis", 13, Spec(0, 1).c_str());
        mkt->SetConfigText("ConfigFile", "DeviceConfigs/VQKV4-Z-02.ccr");
        ZRFaxis& a = mkt->axes[0];
        a.custom[kMktTimeout] = 20000;
        a.jogSpeed = 200;
        axis_motions::SetJogRamp(a, {500, 500});
        a.moveSpeed = 300;
        axis_motions::SetMoveRamp(a, {500, 500});
        axis_motions::SetHoming(a, 50, 400, {500, 500});
        mkt->SetConfig("EncoderScaling", 1, 125);
        mkt->SetConfig("PositionWindow", 3, 10);
        mkt->SetConfig("PowerTimeout", 5000, 0);
        mkt->SetConfig("HomingMethod", 10, 0);
        VqkBlock& k = plotter.vqk;
        // The same trap variables that Carriage binds to inputs of the same names on its own
        // board.
        mkt->BindStatus(0, "Aux In", k.vacuumTraps[0].Ptr());
        mkt->BindStatus(0, "Limit H", k.degasserTraps[0].Ptr());
        mkt->RenameIO("Aux In", "Vacuum trap");
        mkt->RenameIO("Limit H", "Degasser trap");
        z = mkt;
    }
    // The carriage board's set-up made its board the Z axis; this axis replaces it.
    ZRFauto::ReleaseDriver(&plotter.zAxisDrv);
    // Stored only after the release, which works on the pointer's present content; storing the new
    // driver first would give that one away instead.
    plotter.zAxisDrv = z;
    if (z == nullptr) return;
    plotter.zAxisIndex = 0;
    ZRFaxis& a = z->axes[0];
    a.positionRefreshMs = 250;
    // Travel limits come from the height parameters, in pulses, and are read once here.
    a.lowerLimit = parm::Int(parm::kHeightMinPulses);
    a.upperLimit = parm::Int(parm::kHeightMaxPulses);
    z->BindAxisValue(0, &plotter.zAxis.position);
    z->BindStatus(0, "Home", plotter.zAxis.home.Ptr());
    // Shares the axis's own event without owning it, so the record must not use it after this
    // driver is released.
    plotter.zAxis.completion = AxisEvent(a);
}

void Builder::BeltHeater() {
    KTB231* heater = Create<KTB231>(plotter, "Belt Heater", 115, Spec(0, 15).c_str());
    plotter.beltHeaterDrv = heater;
    VqkBlock& k = plotter.vqk;
    heater->SetConfigText("ConfigFile", "DeviceConfigs/VQKR8-BH-01.ccr");
    heater->SetConfig("OUT Diagnostic", 0, 0);
    heater->MapAnalogInput(0, 1, k.beltHeaterTemperature.Ptr());
    heater->AddDigitalOutput(1, k.beltHeaterFans.Ptr(), "BeltHeater Fans");
    // The three thermal inputs read 1 when all is well; BeltHeater treats a lasting 0 as a fault.
    heater->AddDigitalInput(2, k.thermalHeater.Ptr(), "Thermal Heater");
    heater->AddDigitalInput(3, k.thermalPad.Ptr(), "Thermal Pad");
    heater->AddDigitalInput(4, k.thermalFans.Ptr(), "Thermal Fans");
    plotter.AddCycleCallback(VqkCycles::BeltHeaterCycle, &cycles);
    // Sub-codes 1, 2 and 3 must keep the order heater, pad, fans, because BeltHeater computes them
    // from the position of the input in its own list.
    heater->RegisterError(VqkCycles::kErrBeltHeater, 1, "<Belt Heater Thermal failure>", kFlagsUnitError);
    heater->RegisterError(VqkCycles::kErrBeltHeater, 2, "<Belt Heater Thermal Pad overtemperature>",
                          kFlagsUnitError);
    heater->RegisterError(VqkCycles::kErrBeltHeater, 3, "<Belt Heater Thermal Fans failure>",
                          kFlagsUnitError);
}

void Builder::Washer() {
    WasherUnit::Options options;
    options.manager = &plotter.manager();
    options.cycles = &control.Cycles();
    auto washer = std::make_unique<WasherUnit>("Washer", 10607, plotter, cycles.StatusMirror(), options);
    auto* added = static_cast<WasherUnit*>(plotter.AddDriver(washer.release()));
    plotter.washerDrv = added;
    if (added == nullptr) return;
    added->Motor().AddDigitalInput(3, plotter.washer.yCoolerOverload.Ptr(), "OvrLd_Ycool");
    // The washer's belt keys act as keypad keys.
    if (auto* keypad = dynamic_cast<KTB238*>(plotter.keypadDrv)) {
        // The washer's signals are added to contacts that Keypad has already set up, so they
        // trigger the same codes and status bytes. Without a keypad driver they lead nowhere,
        // which is why the keypad step must run first.
        AddKey(*keypad, "1.1", added->BeltMoveInput());
        AddKey(*keypad, "9.1", added->BeltSpeedLessInput());
        AddKey(*keypad, "9.2", added->BeltSpeedMoreInput());
    }
}

void Builder::Safety() {
    SafetyBlock& block = plotter.safety;
    block.unitFailureTexts = &kUnitFailureTexts;
    FLEXI* safety = Create<FLEXI>(plotter, "SafetyPLC", 116, Spec(0, 16).c_str());
    plotter.safetyPlcDrv = safety;
    VqkBlock& k = plotter.vqk;
    safety->BindStatus(0, "Version", &k.safetyVersion);
    // One status feeds two variables: haltInput, which also stops the unwinder and is read by
    // OnError, and globalEmergency.
    safety->BindStatus(0, "Global EMCY", &plotter.haltInput);
    safety->BindStatus(0, "Global EMCY", &k.globalEmergency);
    safety->BindStatus(0, "Restart Enabled", &block.restartEnabled);
    safety->BindStatus(0, "ZudedUdov Status", &block.zudedUdovStatus);
    safety->BindStatus(0, "ZudedUdov Teach Required", &block.zudedUdovTeachRequired);
    safety->BindStatus(0, "Operational", &block.operational);
    safety->BindStatus(0, "Pause request", block.pauseRequest.Ptr());
    safety->BindCommand(0, "Media feeding", &plotter.mediaFeed.mediaIsMoving.value);
    safety->BindCommand(0, "Machine is Wide", &plotter.wideFlag.value);
    safety->AddDigitalOutput(1, block.serviceMode.Ptr(), "ServiceMode");
    safety->AddDigitalOutput(2, k.airBlade.Ptr(), "AirBlade");
    safety->AddDigitalOutput(3, k.exhauster.Ptr(), "Exauster");
    safety->AddDigitalOutput(4, k.vacuumBelt.Ptr(), "VacuumBelt");
    safety->AddDigitalOutput(5, block.enableWasher.Ptr(), "EnableWasher");
    // The headsPower request switches this output, and the "Heads EDM" input below reports back.
    // Supervision compares the two.
    safety->AddDigitalOutput(6, plotter.requests.headsPower.Ptr(), "Heads power");
    safety->AddDigitalInput(42, k.foldSwitch.Ptr(), "Fold Switch");
    safety->AddDigitalInput(33, k.airBladeEdm.Ptr(), "AirBlade EDM");
    safety->AddDigitalInput(34, k.exhausterEdm.Ptr(), "Exauster EDM");
    safety->AddDigitalInput(35, k.vacuumPlateEdm.Ptr(), "VacuumPlate EDM");
    // In debug mode the phase input is replaced by a fixed 1; otherwise Supervision would report
    // the phases as missing after kPhasesMs.
    if (ZRFapp::Instance != nullptr && ZRFapp::Instance->debugAuto)
        StoreFlag(k.phasesOk.value, 1);
    else
        safety->AddDigitalInput(36, k.phasesOk.Ptr(), "Phases OK");
    safety->AddDigitalInput(38, k.headsEdm.Ptr(), "Heads EDM");
    safety->AddDigitalInput(40, block.serviceButton.Ptr(), "ServiceButton");
    // The sub-codes 4, 5 and 2 are the external unit numbers used in kUnitFailureTexts and
    // ExternalUnitInputs.
    safety->RegisterError(VqkCycles::kErrSafety, 4, "<Unwinder failure>", kFlagsUnitError);
    safety->RegisterError(VqkCycles::kErrSafety, 5, "<Winder failure>", kFlagsUnitError);
    safety->RegisterError(VqkCycles::kErrSafety, 2, "<Dryer failure>", kFlagsUnitError);
    SafetyRows(*safety);
    ExternalUnitInputs(*safety);
    plotter.AddCycleCallback(MachineCycles::CoversCycle, &control.Cycles());
}

// Links three places for each table row used: the entry with its text, the byte that holds the
// input, and the controller's input definition. The entry points at the byte, so the controller's
// update shows in the entry without copying.
void Builder::SafetyRows(FLEXI& safety) {
    SafetyBlock& block = plotter.safety;
    VqkBlock& k = plotter.vqk;
    size_t next = 0;
    for (const SafetyRow& row : kEmergencyRows) {
        SafetyMessage& entry = block.safetyMessages.at(next);
        // The index advances here, after the entry above has used it, so entry and byte share one
        // number. at() throws if the table outgrows either array.
        Byte& input = k.emergencyInputs.at(next++);
        entry.active = 1;
        entry.input = &input;
        entry.text = row.message;
        safety.AddDigitalInput(row.input, &input, row.shortName);
        safety.SetConfig("Input message", row.input, row.message);
    }
    // The version comes from the option, not from the controller's own "Version" status, so it is
    // known before the controller has answered.
    const int version = parm::Int(id::kSafetyPlcVersion);
    next = 0;
    for (const SafetyRow& row : kCoverRows) {
        // Skipped before next advances, so the used entries stay contiguous.
        if (row.minimumVersion > version) continue;
        CoverEntry& entry = block.coverInputs.at(next);
        Byte& input = k.coverInputs.at(next++);
        entry.active = 1;
        entry.kind = row.kind;
        entry.unit = row.input;
        entry.input = &input;
        entry.text = row.message;
        entry.filter.delays.SetFirst(VqkCycles::kCoverDelayMs);
        safety.AddDigitalInput(row.input, &input, row.shortName);
        safety.SetConfig("Input message", row.input, row.message);
        // All covers share sub-code 1; the input number as second sub-code selects the text, so
        // input 9 reports "<Lower right door open>".
        safety.RegisterError(VqkCycles::kErrSafety, 1, row.input, row.message, kFlagsUnitError);
    }
}

void Builder::ExternalUnitInputs(FLEXI& safety) {
    struct Unit {
        // The index into plotter.externalDevices, which has to agree with the number in the status
        // name beside it.
        size_t device;
        const char* status;
        const char* texts[3];
        int32_t onDelay;
    };
    static constexpr Unit kUnits[] = {
        {2,
         "Dev2",
         {"<Emergency from dryer>", "<Dryer left emergency button>", "<Dryer right emergency button>"},
         0},
        {4, "Dev4", {"<Emergency from unwinder>", nullptr, nullptr}, 1000},
        {5, "Dev5", {"<Emergency from winder>", nullptr, nullptr}, 1000},
    };
    for (const Unit& unit : kUnits) {
        ExternalDevice& device = plotter.externalDevices.at(unit.device);
        safety.BindStatus(0, unit.status, &device.flags);
        device.emergencyText = unit.texts[0];
        // For the dryer the fields name and failureText carry the texts of its left and right
        // buttons. A null text leaves the field as it was.
        if (unit.texts[1] != nullptr) device.name = unit.texts[1];
        if (unit.texts[2] != nullptr) device.failureText = unit.texts[2];
        // A delay of 0, as for the dryer, keeps the filter's present setting; the two winders get
        // 1000.
        if (unit.onDelay != 0) device.filter.delays.SetSecond(unit.onDelay);
    }
}

}  // namespace

void PLOTTER::SetupModelVQK_20(MachineControl& control) {
    // Any model other than the Mini Vesto that reaches this function is built as a VQK'20.
    const bool miniVesto = modelId == model::kMiniVesto;
    VqkCycles& cycles = control.Vqk();
    Builder build{*this, control, cycles, miniVesto ? kMiniVestoFiles : kVqk20Files, miniVesto};
    // The filter holds a reference to cycles, so the machine control that owns it has to live as
    // long as the plotter can report errors.
    modelErrorFilter = [&cycles](ErrorRecord* record) { return cycles.OnError(record); };

    ACC_MANAGER& bus = manager();
    bus.gatewayInitAttempts = kGatewayAttempts;
    overrunThreshold = kOverrunMs;
    bus.SetGatewayName(1, "Plotter");
    bus.SetGatewayName(4, "External Unwinder");
    bus.SetGatewayName(5, "External Winder");
    control.Lifecycle().PanelWarningMask = kWarningMask;
    control.Lifecycle().StatusPageWarningMask = kWarningMask;

    if (parm::Enabled(id::kEnableKeypad)) build.Keypad();
    if (parm::Enabled(parm::kEnableCarriage)) build.Carriage();
    if (parm::Enabled(parm::kEnablePmuIss)) build.InkSupply();
    if (parm::Enabled(id::kEnableWiper)) build.Wiper();
    // Set even when the X axis is disabled, so the index is valid regardless of the option.
    xAxisIndex = 0;
    if (parm::Enabled(parm::kEnableX)) build.XAxis();
    if (parm::Enabled(parm::kEnableY)) build.YAxis();
    if (parm::Enabled(parm::kEnableUnwinder)) build.Unwinder();
    if (parm::Enabled(id::kEnableMovingRoll)) SetupMovingRoll(*this, control.RollHost());
    if (parm::Enabled(id::kEnableZ)) build.ZAxis();
    if (parm::Enabled(id::kEnableBeltHeater)) build.BeltHeater();
    if (parm::Enabled(id::kEnableWasher)) build.Washer();
    if (parm::Enabled(id::kEnableFoldSensors)) control.Devices().SetupFoldSensors();
    // Without the safety controller nothing would write phasesOk, so it is set to 1 to keep
    // Supervision from raising a phase error.
    if (parm::Enabled(id::kEnableSafetyPlc))
        build.Safety();
    else
        StoreFlag(vqk.phasesOk.value, 1);
    ExtUnits& units = cycles.NewExtUnits();
    SetupExtUnwinder(units);
    SetupExtWinder(units);
    // These three options are switched on for both models whatever was stored before, with no test
    // of the option or of a driver.
    for (int32_t parameter : {id::kPressureRoll, parm::kMovingRollOption, parm::kMovingRollHeater})
        ZRFparm::ById(parameter).SetValue(1, false);
    // Of() can give null, in which case the line tables are not applied.
    if (auto* gateways = KtbGateways::Of(bus)) {
        gateways->SetGatewayLineConfig(1, 0, kLine0);
        gateways->SetGatewayLineConfig(1, 1, kLine1);
    }
    AddCycleCallback(MachineCycles::MediaSpeedCycle, &control.Cycles());
    AddCycleCallback(MachineCycles::MediaDetectCycle, &control.Cycles());
    AddCycleCallback(VqkCycles::VqkSupervisionCycle, &cycles);
    AddBeltGraphChannels(*this);
}

// ---- The callbacks ----

VqkCycles::VqkCycles(MachineControl& control)
    : control_(control),
      plotter_(control.Plotter()),
      logSource_(RegisterLogSource(GetLog(), "Automat")),
      unwinder_(control),
      extHost_(std::make_unique<ExtHost>(control)) {}

// Defined here because the unique_ptr members need the complete types of what they delete.
VqkCycles::~VqkCycles() = default;

ExtUnits& VqkCycles::NewExtUnits() {
    // A second call destroys the earlier units, so references returned before become invalid. The
    // units keep working with extHost_, which the constructor has already created.
    extUnits_ = std::make_unique<ExtUnits>(plotter_, *extHost_);
    // The types are copied from the parameters at this point and must be in place before
    // SetupExtUnwinder and SetupExtWinder receive the units.
    extUnits_->unwinderType = parm::Int(parm::kExtUnwinderType);
    extUnits_->winderType = parm::Int(parm::kExtWinderType);
    return *extUnits_;
}

// MemberCycle turns a member function into a plain callback, so the argument registered with it
// must be a VqkCycles object.
const CycleCallback VqkCycles::CarriageTrapsCycle = MemberCycle<&VqkCycles::CarriageTraps>;
const CycleCallback VqkCycles::VqkSupervisionCycle = MemberCycle<&VqkCycles::Supervision>;
const CycleCallback VqkCycles::BeltHeaterCycle = MemberCycle<&VqkCycles::BeltHeater>;

void VqkCycles::Raise(int32_t code, int32_t sub1) {
    // Without an application instance the error is dropped.
    if (ZRFapp::Instance != nullptr) ZRFapp::Instance->RaiseError(code, sub1);
}

bool VqkCycles::TrapsClear() const {
    const VqkBlock& k = plotter_.vqk;
    // Looks at the fitted boards only; with a count of 0 the result is true.
    for (size_t board = 0; board < static_cast<size_t>(boards_); ++board)
        if (!k.vacuumTraps[board] || !k.degasserTraps[board]) return false;
    return true;
}

void VqkCycles::CarriageTraps() {
    ZRFparm& check = ZRFparm::Find(kTrapCheck);
    // A check that has been switched off stays off while a trap still reports, and turns itself on
    // again as soon as the traps are clear. It is thus suspended for the present trouble and not
    // for good.
    if (check.Value() == 0) {
        if (TrapsClear()) check.SetValue(1, false);
        return;
    }
    constexpr uint32_t kReported = kFlagDegasserTrap | kFlagVacuumTrap;
    // While either flag is set, no further trap error is raised, so a lasting fault is not
    // repeated every cycle. Both flags fall together once the traps of the fitted boards are
    // clear, which arms the check again.
    if ((control_.machineFlags.load() & kReported) != 0) {
        if (TrapsClear()) control_.machineFlags.fetch_and(~kReported);
        return;
    }
    const VqkBlock& k = plotter_.vqk;
    // The flags were tested before the loop, so faults found in the same cycle are all raised: two
    // boards with a low degasser input give two errors, and the next cycle stops at the flag test.
    for (size_t board = 0; board < static_cast<size_t>(boards_); ++board) {
        if (!k.degasserTraps[board]) {
            plotter_.RaiseError(kErrTraps, kSubDegasserTrap, 0, 0, nullptr);
            // Changed atomically, since machineFlags is shared; ExtHost hands out a reference to
            // the same word. A plain read and write could lose a bit set elsewhere.
            control_.machineFlags.fetch_or(kFlagDegasserTrap);
        }
        if (!k.vacuumTraps[board]) {
            plotter_.RaiseError(kErrTraps, kSubVacuumTrap, 0, 0, nullptr);
            control_.machineFlags.fetch_or(kFlagVacuumTrap);
        }
    }
}

void VqkCycles::Supervision() {
    // Without a status source the machine counts as running.
    status_.Set(control_.peers.machineStatus ? control_.peers.machineStatus() : int32_t{ST_RUNNING});
    const VqkBlock& k = plotter_.vqk;
    // Once raised, the error is not repeated, because nothing in this function clears
    // phasesRaised_; the test also stops the timer from being consulted again.
    if (!phasesRaised_ && phasesTimer_.ElapsedWhile(!k.phasesOk, kPhasesMs)) {
        phasesRaised_ = true;
        Raise(kErrPhases);
    }
    if (plotter_.requests.headsPower) {
        // The feedback is judged only while heads power is requested, and it has kHeadsEdmMs to
        // follow the request.
        if (!headsRaised_ && headsTimer_.ElapsedWhile(!k.headsEdm, kHeadsEdmMs)) {
            headsRaised_ = true;
            Raise(kErrHeadsEdm);
        }
    } else {
        // Clearing both here gives the next switch-on its full waiting time and lets it raise the
        // error anew.
        headsRaised_ = false;
        headsTimer_.Clear();
    }
    ZRFdrv* x = plotter_.xAxisDrv;
    if (x != nullptr && x->IsBusy(0) && k.foldSwitch) {
        // The stop request is repeated in every cycle in which the axis is still busy, but the
        // error is raised once. When the axis has stopped, the latch falls even if the fold switch
        // is still on, so a new move attempt is stopped and reported again.
        x->SetAxisRequest(0);
        if (!foldRaised_) Raise(kErrFoldSwitch, 1);
        foldRaised_ = true;
    } else {
        foldRaised_ = false;
    }
}

void VqkCycles::BeltHeater() {
    ZRFdrv* belt = plotter_.yAxisDrv;
    if (belt != nullptr && (belt->IsJogging(0) || belt->IsMoving(0))) {
        beltActive_ = true;
        // Restarted in every cycle of belt motion, so the idle time counts from the last moment
        // the belt moved.
        beltTimer_.Start(true);
    } else if (beltActive_ && beltTimer_.ElapsedMs() >= kBeltIdleMs) {
        // The stored heater switch is left alone, so after an idle stop heating resumes by itself
        // when the belt moves again.
        beltActive_ = false;
    }
    ZRFparm& status = ZRFparm::ById(parm::kStatusBeltHeater);
    // Heat needs both the operator's switch and a belt that is moving or stopped only recently; a
    // belt standing still would be heated in one spot.
    const bool run = status.Value() != 0 && beltActive_;
    VqkBlock& k = plotter_.vqk;
    if (ZRFdrv* heater = plotter_.beltHeaterDrv) heater->SetConfig("Run", run ? 1 : 0, 0);
    // The fans follow the same condition as the heater, with no run-on of their own.
    k.beltHeaterFans = run;
    // The order must match the sub-codes registered in Builder::BeltHeater.
    const ZRFdi* inputs[] = {&k.thermalHeater, &k.thermalPad, &k.thermalFans};
    for (size_t n = 0; n < 3; ++n) {
        if (!run) {
            // A thermal input that is low while the heater is off does not count, and each run
            // starts with a fresh delay.
            thermalTimers_[n].Clear();
        } else if (thermalTimers_[n].ElapsedWhile(!*inputs[n], kThermalMs)) {
            // The pad, n = 1, raises sub-code 2. The switch is then set to 0, which takes effect
            // in the next cycle because run has already been used above; the heater stays off
            // until the switch is set again.
            Raise(kErrBeltHeater, static_cast<int32_t>(n) + 1);
            status.SetValue(0, false);
        }
    }
}

// ---- The error filter ----

bool VqkCycles::ResetAxisFault(int32_t unit, bool& passAsSystemError) {
    ZRFdrv* drive = nullptr;
    passAsSystemError = false;
    // The unit numbers are those given to the drivers at set-up: 111 and 112 for X and Y, 214 for
    // the unwinder, 13 for the Z axis with 113 and 213 handled alike.
    switch (unit) {
        case 111: {
            // A carriage that moved, or a move of it that this error ends unrun ("Drive Halted" of an
            // unpowered drive): the command's waiter must learn that the carriage did not get there.
            drive = plotter_.xAxisDrv;
            // Evaluated before ResetFault below, which may change what the drive reports. A
            // missing drive leaves the flag false.
            passAsSystemError =
                drive != nullptr &&
                (std::abs(drive->axes[0].reserved.load()) > kXMovingSpeed || drive->IsMoving(0));
            break;
        }
        case 112:
            drive = plotter_.yAxisDrv;
            break;
        case 13:
        case 113:
        case 213:
            drive = plotter_.zAxisDrv;
            // For the Z axis the error is passed on whether or not it was moving.
            passAsSystemError = true;
            break;
        case 20012:
            drive = plotter_.movingRollDrv;
            break;
        case 214:
            drive = plotter_.unwinderDrv;
            break;
        default:
            // An unknown unit resets nothing, and OnError then lets the record through unchanged.
            return false;
    }
    // A known unit without a driver still counts as handled, so the caller treats its error like
    // the others.
    if (drive != nullptr) drive->ResetFault(0);
    return true;
}

// True lets the record go on and false holds it back. Codes other than the two axis faults and the
// washer drawer error pass unchanged.
bool VqkCycles::OnError(ErrorRecord* record) {
    if (record == nullptr) return false;
    if (record->code == kAxisHalted || record->code == kAxisSafeTorqueOff) {
        LogPrintf(GetLog(), logSource_, "VQK_OnError: unit=%d code=%d", record->unit, record->code);
        if (record->unit == 20016) {
            // This unit also belongs to the moving roll: its drive is reset and the error is
            // always held back.
            if (plotter_.movingRollDrv != nullptr) plotter_.movingRollDrv->ResetFault(0);
            return false;
        }
        bool passAsSystemError = false;
        if (ResetAxisFault(record->unit, passAsSystemError)) {
            // A halted belt, for example, ends here: unit 112 is reset and its error held back. A
            // Z axis error goes on to the next step instead.
            if (!passAsSystemError) return false;
            // The drive's own error is rewritten in place as kErrSafety, so what goes on is a
            // system error and not the halt of a single axis.
            if (ZRFapp::Instance != nullptr)
                ZRFapp::Instance->errors.GetErrorInfo(*record, kErrSafety, 0, 0, 0, {});
            return true;
        }
        return true;
    }
    if (record->code == kWasherError && record->unit == kWasherControlUnit &&
        record->sub1 == kWasherDrawerSub)
        return plotter_.haltInput == 0 && plotter_.washer.inputs[4];
    return true;
}
