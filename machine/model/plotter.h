#pragma once
// The machine object: the one automation object of the printer and its process image. The device
// handles, the machine-level bits that the configurations bind, the roll and ink-supply records and the
// variables published to peer programs live here, grouped into records; the error filter of every device
// and automation error is its first virtual operation.
//
// Threads: the automation thread reads and writes the bound members every cycle; the machine-control,
// UI and web threads read states and set requests. Every member that crosses threads is an atomic
// written whole; each output has one writer at a time by convention.
#include <array>
#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>

#include "devices/base/io_records.h"
#include "devices/base/zrf_auto.h"
#include "devices/base/zrpid.h"
#include "frameworklib/net/zrf_shvar.h"
#include "frameworklib/parms/zrf_parm.h"
#include "oslayer/sync/waitable.h"

using Byte = std::atomic<uint8_t>;
using Word32 = std::atomic<int32_t>;

// Sets or clears bits of a flags word that several threads write (the machine's warnings word): each
// writer changes only its own bits, with one atomic operation, so that no other writer's bit is lost
// to a read-modify-write in between.
inline void SetFlagBits(std::atomic<uint32_t>& word, uint32_t bits, bool on) {
    if (on)
        word.fetch_or(bits);
    else
        word.fetch_and(~bits);
}
template <size_t N>
using Bytes = std::array<std::atomic<uint8_t>, N>;

// One roll of the machine: winder, unwinder, feeder, the extra jog keys, external winder and unwinder.
struct RollRecord {
    std::atomic<double> speed{0};
    std::shared_ptr<os::Event> modeReached;  // winder: set when the requested automatic modes are reached
    Byte autoMode{0};                        // 0 off, 1 on, 2 re-enter
    std::atomic<double> targetTorque{0};
    std::atomic<float> maxTargetTorque{0};
    Word32 startDiameter{0};
    std::atomic<double> correction{1.0};
    Word32 diameterSamples{0};
    int32_t pulsesPerTurn = 0;  // encoder pulses per roll revolution: 32768 times the gear ratio
    double gearRatio = 0;
    int32_t maxDriveSpeed = 0;
    int32_t maxDiameter = 0;
    int32_t nearEndDiameter = 0;
    ZRFdi dancerSwitch;
    ZRFai dancer;
    std::array<ZRFdi, 3> sensors;
    Byte jogForward{0};
    Byte jogReverse{0};
    Byte mediaFeed{0};
    std::array<ZRFparm, 2> state;   // state values of the roll controls
    ZRFai diameter;                 // estimated diameter in millimetres
    std::atomic<double> kff{0};     // feed-forward factor, estimated from the diameter
    ZRFdrv* externalDrv = nullptr;  // external units only; not released by ReleaseDrivers
};

// The roll selector input of the per-model configurations.
struct SelectorRecord {
    std::array<ZRFai, 2> analog;
    ZRFflag selected;  // starts at 1
};

// The operator keys of the roll units and the wiper block.
struct OperatorWiperBlock {
    static constexpr size_t kButtons = 16;
    Bytes<kButtons> buttons{};  // keypad and panel keys ("Button:2.1" ...) in the configurations' order
    ZRFdi pauseInput;           // "Pause" of the fold-sensor board
    ZRFdo mediaMove;
    Byte WipingRequest{0};
    Byte WiperMoveRequest{0};
    Word32 WiperMoveTarget{0};
    Word32 WiperJogRequest{0};
    Word32 jogSpeed{0};  // the wiper drive's jog speed, set by the per-model configuration
    int32_t startPos = 0, toStartSpeed = 0, endPos = 0, toEndSpeed = 0, downPos = 0, toDownSpeed = 0;
    Byte WiperPositionUnknown{0};
};

// The wiper's own inputs and outputs.
struct WiperIo {
    Word32 position{0};  // the wiper axis's position
    ZRFdi refDone;       // the wiper's "RefDone" status
    ZRFdi home;          // the wiper's "Home" status; on the legacy boards' models their "Wiper down"
    ZRFdi waterTank;     // "Water tank"
    ZRFdi wasteTank;     // "Waste tank"
    ZRFdo waterPump;     // "Water pump"
    ZRFdo motor;         // the wiper motor on a relay of model 8's winder inverter
};

// Variables linked to the dryer program.
struct DryerLink {
    ZRFvar<unsigned char> power;
    ZRFvar<bool> ready, fault, fabricPresent, maxDiamReached;
    std::array<ZRFvar<short>, 4> temperatures;
    std::array<ZRFvar<short>, 4> setPoints;
    ZRFai input;
    ZRFao output;
    ZRFdo heater;  // the relay of model 8's dryer
};

// The published speed values of the media: named at construction, offered to peers by the boot.
struct MediaSpeeds {
    MediaSpeeds() {
        feedingSpeed.Init("MediaFeedingSpeed", false, false);
        feedForward.Init("MediaFeedForward", false, false);
        averageProductionSpeed.Init("AverageProductionSpeed", false, false);
    }
    ZRFvar<float> feedingSpeed;
    ZRFvar<double> feedForward;
    ZRFvar<float> averageProductionSpeed;
};

// The washer unit's values, inputs and outputs.
struct WasherBlock {
    Word32 status{0};  // "Status.Washer"
    Byte pause{0};     // set while printing pauses or ends and in local mode; the washer stops washing
    Word32 timeout{0}, waterFlow{0}, brushSpeed{0}, bladeCleaningFrequency{0};
    std::array<ZRFdi, 5> inputs;  // inputs[0]: washer up
    std::array<ZRFdo, 7> outputs;
    ZRFdi yCoolerOverload;   // "OvrLd_Ycool" of the washer motor's module
    ZRFdo antifoam;          // "Antifoam"
    Word32 antifoamTime{0};  // ms of the next antifoam pulse; 0 when none is asked for
};

// Electrostatic bars and the vacuum plate.
struct StaticBarsBlock {
    Word32 enable{0}, power{0}, discharge{0}, timeout{0};
    ZRFdo esbEnable, esbDischargeEnable, vacuumEnable;
    ZRFao esbPower, vacuumPower;
    ZRFdi vacuumFailure;
};

// The media feed, the pressure roll and the fold sensors.
struct MediaFeedBlock {
    Byte introductionActiveMode{0}, introductionSelectedMode{0}, introductionLed{0}, introductionLastMode{0};
    Byte WasherMoving{0};
    ZRFparm pressureRollRequest;
    Word32 withGrip{0};  // "Motion.EL.WithGrip"
    // rollSyncRequest: the media feed's and the print job's request to lower the roll, cleared by the
    // roll's up/down cycle; moveToStartRequest: the print job's request that the follow mode first bring
    // the roll to its start, cleared by the roll's mode machine.
    Byte rollIndicator{0}, rollUpPending{0}, rollSyncRequest{0}, moveToStartRequest{0};
    ZRFdo vacuumPlate;
    Word32 rollTemperatureSetpoint{0};
    Byte button62{0}, button61{0};  // "Button:6.2" roll forward, "Button:6.1" roll reverse
    ZRFdi rollUpSensor, rollDownSensor, rollCoverOpen, foldLatched;
    ZRFdi mediaPresent;  // "Intr. media present"
    ZRFdi externalStop;
    ZRFdi paperOutOfRange;
    ZRFdi foldAbortLatch;
    ZRFai foldAbortLevel;
    ZRFdi foldPauseLatch;
    ZRFai foldPauseLevel;
    ZRFvar<int> mediaFeeding;  // 0 stopped, 1 forward, -1 reverse; "MediaFeeding"
    Word32 rollTemperature{0};
    ZRFvar<unsigned char> mediaIsMoving;         // "MediaIsMoving"
    std::atomic<double> rollCountsPerMm{0};      // moving-roll motor counts per millimetre of travel
    std::atomic<double> rollMmPerTurnShared{0};  // millimetres of roll surface per motor turn
};

// The ink supply: channels, valves, heaters, pressures and the PMU.
struct InkSupplyRecord {
    static constexpr size_t kChannels = 8;
    Word32 hardwareType{0};
    Byte ChannelPairingMode{0};
    Byte InkSupplyReady{0};
    std::atomic<uint16_t> supplyMask{0};
    std::array<ZRFao, kChannels> heaterSetPoints;
    std::array<std::array<ZRFai, kChannels>, 2> heaterInputs;
    Bytes<kChannels> channelValve{}, channelValve2{}, pressureValve{}, vacuumValve{}, ventValve{};
    Bytes<kChannels> loadingDisabled{}, pumpEnable{}, headsSupply{}, supplyFault{}, supplyWarning{};
    Bytes<kChannels> meniscusSetPoints{};
    // The carriage tanks' level sensors: front tanks 0-7, rear tanks 8-15 (two pump banks).
    Bytes<2 * kChannels> secondaryTankLow{}, secondaryTankMax{};
    Bytes<kChannels> inkLow{}, inkEmpty{};  // the main tank is low; low past the reserve time
    Word32 inkReserveTime{0};               // ms
    Bytes<2 * kChannels> pumpOn{};          // the ink pumps, front bank first
    std::array<std::atomic<uint16_t>, 2 * kChannels> pumpSpeed{};  // raw PWM value of each pump
    Bytes<kChannels> pumpRunning{}, forceLoading{}, supplyValve{};
    Byte pairMode{0};   // channels 1-4 paired with 8-5
    Byte pumpBanks{1};  // 2 with front and rear tanks
    ZRFai positivePressure, negativePressure, auxPressure, meniscusFeedback;
    ZRFao meniscusOutput;
    ZRFdo positiveTankLoad, negativeTankLoad, tankCycleActive;
    ZRFdi degasserTrap;
    Byte pmuFault{0}, externalAir{0}, manualOverride{0};
    std::atomic<uint16_t> fillingMask{0};
    Bytes<16> channelOff{};
    Word32 negativeMin{0}, negativeMax{0}, positiveMin{0}, positiveMax{0};
    // How long the pump took to load the vacuum tank and the pressure tank the last time, in seconds.
    Word32 lastNegativeLoadSeconds{0}, lastPositiveLoadSeconds{0};
    std::array<Word32, kChannels> pressureReadings{};  // per channel, from the legacy ink-supply unit
    Word32 pumpPeriod{0};                              // ms of one ink-pump period
    ZRPID pmu;                                         // named "PMU" by the ink-supply set-up
};

// PMU calibration and its status text.
struct PmuCalibration {
    Byte source{0};  // 0 "NONE", 1 "PARAMETERS", 2 "EEPROM"
    Word32 mbar{0}, raw{0}, zeroRaw{0};
    // The unit's status text, written by its cycle and by the operator's calibration; texts that live as
    // long as the program.
    std::atomic<const char*> statusText{""};
    // Set for the time of the operator's calibration: the unit's cycle then leaves the meniscus set
    // point and the status text to it.
    Byte calibrating{0};
    std::atomic<double> pwmFactor{0};  // "InkSupply.PMU.pwm_factor"
};

// One cover of the safety PLC: kind 1 halts the machine, 2 is the pressure-roll cover.
struct CoverEntry {
    uint8_t active = 0;
    uint8_t kind = 0;
    int32_t unit = 0;  // the safety controller's input number
    Byte* input = nullptr;
    const char* text = "";
    ZRFdelay filter;
};

struct SafetyMessage {
    uint8_t active = 0;
    Byte* input = nullptr;
    const char* text = "";
};

// The safety PLC block of models 12 and 13.
struct SafetyBlock {
    Byte restartEnabled{0}, zudedUdovStatus{0}, zudedUdovTeachRequired{0}, operational{0};
    ZRFdo serviceMode;
    Byte serviceModeHold{0};
    ZRFdo enableWasher;
    ZRFdi serviceButton;
    ZRFdi pauseRequest;
    Byte externalFailure{0};
    std::array<SafetyMessage, 8> safetyMessages{};
    std::array<CoverEntry, 16> coverInputs{};
    // The text of the first open cover of each kind, shown by the main panel.
    std::atomic<const char*> coverHaltText{"<Covers open!>"};
    std::atomic<const char*> coverStopText{"<Pressure roll cover open!>"};
    // Set while machine control builds the devices, read by the pages meanwhile.
    std::atomic<const std::array<const char*, 8>*> unitFailureTexts{nullptr};
};

// An external unit (winders, dryers): its texts, flags and an on/off filter.
struct ExternalDevice {
    static constexpr uint8_t kActive = 0x80;
    static constexpr uint8_t kFailure = 0x40;
    static constexpr uint8_t kFault = 0x20;
    // The unit's emergency; `name` and `failureText` its two buttons. Set while machine control builds
    // the devices, read by the pages meanwhile.
    std::atomic<const char*> emergencyText{""};
    std::atomic<const char*> name{""};
    std::atomic<const char*> failureText{""};
    Byte flags{0};
    ZRFdelay filter;

    // The emergency text that flag bit k selects: 0 the unit's own, 1 and 2 its buttons; null for the
    // bits 3 and 4, which no unit uses.
    const char* EmergencyText(int k) const {
        switch (k) {
            case 0:
                return emergencyText.load();
            case 1:
                return name.load();
            case 2:
                return failureText.load();
            default:
                return nullptr;
        }
    }
};

// The keypad, the safety controller's further points, the carriage traps and the belt heater of
// models 12 and 13.
struct VqkBlock {
    // Keypad keys by their contact ("Button:k.c") and its lamp.
    Byte mediaForwardLamp{0};                   // "Led:1"
    Byte beltSpeedLess{0}, beltSpeedMore{0};    // 9.1, 9.2
    Byte pendulumKey{0}, followKey{0};          // 2.1, 2.2: the moving roll's modes
    Byte unwinderRev{0}, unwinderFwd{0};        // 4.1, 4.2: the unwinder's direction selector
    Byte unwinderJogRev{0}, unwinderJogFwd{0};  // 8.1, 8.2
    Byte unwinderFeed{0};                       // 12.1: feed mode instead of torque mode
    Byte elJogRev{0}, elJogFwd{0};              // 11.1, 11.2: the widener's jog keys
    Byte elCentering{0};                        // 3.1
    Byte centringPermission{0};                 // the widener may centre (the unwinder is in torque mode)
    // The safety controller's version and global emergency, and its further points.
    Byte safetyVersion{0}, globalEmergency{0};
    ZRFdo airBlade, exhauster, vacuumBelt;
    ZRFdi foldSwitch, airBladeEdm, exhausterEdm, vacuumPlateEdm, phasesOk, headsEdm;
    // The input bytes of the safety controller's emergency and cover entries.
    Bytes<8> emergencyInputs{};
    Bytes<16> coverInputs{};
    // The vacuum and degasser traps of the carriage boards (1: clear).
    std::array<ZRFdi, 2> vacuumTraps, degasserTraps;
    // The belt heater.
    ZRFai beltHeaterTemperature;
    ZRFdo beltHeaterFans;
    ZRFdi thermalHeater, thermalPad, thermalFans;
};

// The carriage (X) axis record.
struct XAxisRecord {
    Byte power{0}, secondCommand{0};
    Word32 position{0}, offset{0};
    ZRFdi home, negLimit, posLimit;
    Word32 acceleration{0}, deceleration{0};  // CMD_X_POSITION's defaults, five times these
};

// The belt (Y) axis record.
struct YAxisRecord {
    Byte power{0}, secondCommand{0};
    Word32 position{0};
    double beltGearRatio = 0;
    double beltRollerDiameter = 0;
    int32_t beltMaxSpeed = 0;
    double beltTopSpeed = 0;  // metres per second
    double beltSpeedScale = 0;
};

// The carriage-height (Z) axis record.
struct ZAxisRecord {
    std::shared_ptr<os::Event> completion;  // the Z axis's completion event
    Byte power{0}, UnlockBrake{0};
    Word32 durabilityCycles{0}, durabilityErrors{0};
    // The endurance test, asked for and stopped by the operator: its last position error (counts) and
    // whether one was 50 counts or more.
    Byte durabilityRequest{0};
    Word32 durabilityError{0};
    Byte durabilityFailed{0};
    Word32 position{0};
    ZRFdi home, negLimit, posLimit;
    Word32 positionWindow{0};
};

// The bytes that the legacy motion and ink-supply units bind on the older models.
struct LegacyUnitsImage {
    Byte resetRequest{0};
    Bytes<16> motionRequests{};  // request bytes of the motion unit; output 44 is byte 8
    Bytes<8> motionStatus{};     // statuses 63, 66, 93, 94 are bytes 0-3; status 2 reads byte 4
    Byte inkStatus{0};           // status 2
    Byte LegacyCappingOpenRequest{0};
    ZRFdi CappingClosedInput, CappingOpenInput;
    // The legacy motion board's wiper sensors beside "Wiper down", which is the wiper's home
    // (`WiperIo::home`): at the start of the wipe ("Wiper home", input A), at its end ("Wiper end",
    // input B) and up on models 0 to 2 (the second "Capping up", the position byte).
    ZRFdi wiperInputA, wiperInputB, wiperPosition;
    Byte wiperWaterRequest{0};
    Word32 sEncoder{0};
    Word32 carriageSpeed{0};  // copied by the motion unit's status read
    Bytes<8> cappingPumps{};  // ink-supply unit
    Bytes<8> inkChannels{};
    Byte uvFlag{0};  // read by the ink-supply unit under "-uv"
    // --- The motion board's signals ---
    ZRFdi extractionSensor, extractionStop;
    // "P.Roll button", "Belt fwd.but.", "Belt rev.but.", "Speed -", "Speed +", "Rear pause".
    Bytes<6> buttons{};
    Byte rollDown{0};          // "P.Roll status"
    Byte rePressState{0};      // 1 starts a re-press of the pressure roll
    Byte pressureRollMode{0};  // 0 off, 1 forward-reverse, other: on
    Byte sHomePulse{0};        // set by machine control; cleared by the unit after the pulse
    Byte rearDoor{0}, fold{0}, fabricPresent{0}, externalStop{0};
    Byte washerRaise{0};                     // the legacy washer's raise command
    Byte safetyLine{0}, safetyLineShown{0};  // the safety line's status and its displayed copy
    Byte LegacyCappingEnabled{0};
    Byte cappingUnlock{0};
    Byte cappingAux{0};
    Byte motionErrorPending{0};
};

// The legacy ink-supply board's signals on the older models, channel 0 first.
struct LegacyInkImage {
    static constexpr size_t kChannels = 8;
    Byte running{0};
    Byte resetEncoder{0};
    Bytes<kChannels> inkLow{}, loading{}, inkEmpty{}, secondaryLow{}, secondaryMax{};
    Word32 inkReserveTime{0};  // ms
    Bytes<kChannels> mainTankPressure{};
    Bytes<kChannels> vp{}, vd{}, vn{}, vi{}, vr{}, load{};
    ZRFai temperature, humidity;
    std::array<std::atomic<double>, kChannels> negativePressure{};
    Word32 temperatureRangeMax{0};  // "InkSupply.TempSensorRangeMax"
    Word32 startupCountdown{0};     // set to 12 by the boot, counted down by the supervision
    Byte printingOn{0};
    Byte wiperWater{0};
    Byte auxOutput{0};
    Byte errorPending{0};
    // The UV lamps as the print-job start computes them.
    Byte uvEnabled{0}, uvLeftOn{0}, uvRightOn{0};
    Word32 uvPower{0};                    // percent
    std::array<Word32, 4> uvPositions{};  // left first, left second, right first, right second
};

// Setting values that the machine settings copy for the units that read them.
struct UnitSettings {
    Word32 irPower{0};  // "Settings.Belt.IRpower", percent
    std::array<Word32, 2> heatersTimeout{};
    Word32 fullPower{0};  // 100
    Word32 dryerPower{0}, dryerTemperature{0};
    std::atomic<double> extraction{0};  // "Motion.Belt.KExtraction" with its compensation
    Word32 extractionPower{0};          // 1000 while "Status.Extraction" is 1
    Word32 pressureRollTimeout{0};
    Word32 tempSensorRangeMax{0};  // the legacy ink-supply unit's "InkSupply.TempSensorRangeMax"
};

// Outputs and requests that machine control switches by channel number.
struct RequestBlock {
    ZRFdo headsPower;
    Byte headsReset{0};
    Byte vacuum{0}, widener{0}, extraction{0}, dryer{0}, beltHeater{0}, irLamps{0};
    // The signal-lamp record: the media-feed lamp (3 while the media feeds), then the lamps and the
    // beeper that the legacy motion unit shows; the beeper sounds off time, on time, in milliseconds.
    enum SignalLamp : size_t { kMediaFeedLamp = 0, kYellowLamp = 1, kRedLamp = 2, kBeeperEnable = 3 };
    enum LampTiming : size_t { kBeeperOffTime = 0, kBeeperOnTime = 1 };
    Bytes<4> signalLamp{};
    std::array<Word32, 2> lampTiming{};
    Byte vacuumType{0};
    Byte dustExhausterRun{0};
    Bytes<2> uvLamps{};
    Byte localMode{0};  // read by the print-job control
    std::array<ZRFdi, 2> dryerInputs;
    ZRFdi irLampInput;
    Bytes<5> operatorButtons{};         // bound by the VQ3 configuration
    std::array<ZRFdo, 3> dryerOutputs;  // dryer PLC: belt forward, belt backward, printing
    std::array<ZRFao, 2> dryerAnalog;   // dryer PLC: media feeding and production speeds
};

// The keys, inputs and outputs of models 10, 11 and 14 (the I/O module and the roll drives' points).
struct Vq4Block {
    // Bytes of the I/O module's key record.
    enum IoKey : size_t {
        kWinderFwd,
        kWinderRev,
        kUnwinderFwd,
        kUnwinderRev,
        kMediaFwd,
        kPause,
        kHaltKey,
        kRestoreHalt
    };
    // Bytes of the rear key record.
    enum RearKey : size_t {
        kRearWinderFwd,
        kRearWinderRev,
        kRearUnwinderFwd,
        kRearUnwinderRev,
        kRearMediaFwd,
        kRearPause,
        kFrontWinderFwd,
        kFrontWinderRev
    };
    // Bytes of the diagnostics page's jog buttons.
    enum PageButton : size_t {
        kPageWinderFwd,
        kPageWinderRev,
        kPageUnwinderFwd,
        kPageUnwinderRev,
        kPageFrontFwd,
        kPageFrontRev
    };

    // The halt key (active low) reads released until the I/O module reports it. Only the key record's:
    // the same byte of the rear record is the front winder's forward key.
    Vq4Block() { ioKeys[kHaltKey] = 1; }
    void ClearKeys() {
        for (Bytes<8>* record : {&ioKeys, &rearKeys, &zones})
            for (auto& key : *record) key = 0;
    }

    Bytes<8> ioKeys{};
    Bytes<8> rearKeys{};
    Bytes<8> zones{};          // vacuum zones 1-5
    Bytes<6> pageButtons{};    // held on-screen jog buttons
    uint8_t winderKind = 0;    // 0 standard, 1 big-roll module
    uint8_t unwinderKind = 0;  // 0 standard, 1 big-roll module, 2 dual unwinder
    int32_t vacuumLevels = 3;
    ZRFdo dryerFan, dryerHeater, externalDryer, exhauster, powerOff, irEnable;
    ZRFao irPower;
    ZRFdi phasesOk, feederNotReady, selector;
    std::array<ZRFai, 2> unwinderDiameters;  // the dual unwinder's own diameter sensors
};

struct LegacySetupOptions;
class MachineControl;

class PLOTTER : public ZRFauto {
  public:
    static constexpr int32_t kFoldDetected = 71;
    // The carriage rises this far above its wiping height when a fold is detected.
    static constexpr double kFoldLiftMillimetres = 4.0;
    static constexpr int kRolls = 6;
    enum RollIndex : int { kWinder, kUnwinder, kFeeder, kJogKeys, kExtWinder, kExtUnwinder };

    PLOTTER();
    explicit PLOTTER(ZRFauto::Options options);
    ~PLOTTER() override;

    // The machine's error filter: a fold lifts the carriage; models 12 and 13 decide by their own
    // filter; every other error goes on to the application's sink.
    bool OnError(ErrorRecord* record) override;
    void OnProgress(const char* text) override;
    // The print loop's speed control of the external unwinder and winder: 1 at the first pass, 5 at a media
    // feed, 2 at the end of the passes. Only a unit of type 2 with its drive acts
    // (machine/units/ext_winders.cpp).
    void ExtUnwinderSpeedControl(int mode);
    void ExtWinderSpeedControl(int mode);
    // The whole device tree of the older models (0-7 and 9): the legacy motion and ink-supply units,
    // the axis references, their error texts and the legacy washer (machine/units/legacy_units.cpp).
    void SetupLegacyUnits();
    void SetupLegacyUnits(const LegacySetupOptions& options);
    // The device tree of model 8 (VQ3) with its cycle callbacks (machine/control/model_vq3.cpp).
    void SetupModelVQ3(MachineControl& control);
    // The device tree of models 12 (MiniVesto) and 13 (VQK'20) with their cycle callbacks and error
    // filter (machine/control/model_vqk20.cpp).
    void SetupModelVQK_20(MachineControl& control);
    // The device tree of models 10, 11 and 14 (VQ4'16 family) with its cycle callbacks
    // (machine/control/model_vq4.cpp).
    void SetupModelVQ4_16(MachineControl& control);
    // Drops this object's reference on each device handle, in the machine's order, and clears it.
    void ReleaseDrivers();
    // Makes `drive` the active winder, holding a reference of its own on it (null: none).
    void SetActiveWinder(ZRFdrv* drive);

    // The per-model configuration sets these.
    int8_t modelId = 0;
    std::function<bool(ErrorRecord*)> modelErrorFilter;  // models 12 and 13
    std::function<void(const char*)> progress;           // the start-up progress line

    // --- Process image ---
    Byte haltInput{0};
    Byte haltCommand{0};
    Bytes<2> statusBytes{};
    ZRFdi haltStatus;
    ZRFvar<bool> printingOn;  // "PrintingON"
    Byte directCan{0};
    ZRFvar<unsigned char> wideFlag;  // "Machine is Wide" of the safety controller; never assigned
    std::array<ZRFai, 2> carriageAnalogIn;
    Word32 foldPauseLevel{0}, foldAbortLevel{0}, foldSensibility{0};
    std::array<ZRFdi, 4> foldInputs;  // foldInputs[0]: fold detected
    std::array<RollRecord, kRolls> rolls;
    SelectorRecord selectorRecord;
    OperatorWiperBlock wiper;
    WiperIo wiperIo;
    // Manual reset, signalled; replaced by the wiper axis's completion event when the wiper exists.
    std::shared_ptr<os::Event> wiperReadyEvent = std::make_shared<os::Event>(true, true);
    DryerLink dryerLink;
    MediaSpeeds mediaSpeeds;
    RequestBlock requests;
    UnitSettings unitSettings;
    WasherBlock washer;
    StaticBarsBlock staticBars;
    MediaFeedBlock mediaFeed;
    InkSupplyRecord inkSupply;
    PmuCalibration pmuCalibration;
    SafetyBlock safety;
    std::array<ExternalDevice, 8> externalDevices;
    VqkBlock vqk;
    LegacyUnitsImage legacy;
    LegacyInkImage legacyInk;
    XAxisRecord xAxis;
    YAxisRecord yAxis;
    ZAxisRecord zAxis;
    Word32 movingRollPosition{0};
    Byte movingRollMode{0};      // 2 on models 3, 5 and 6 with a moving roll, else 0
    Byte movingRollSlowFeed{0};  // set by the print loop while it feeds slowly after a pause
    Byte movingRollEnabled{0};   // "Options.EnableMovingRoll" as the initialisation found it
    ZRFdi axisInput;
    Vq4Block vq4;

    // Device handles, null until created.
    ZRFdrv* xAxisDrv = nullptr;
    int32_t xAxisIndex = 0;
    ZRFdrv* yAxisDrv = nullptr;
    int32_t yAxisIndex = 0;
    ZRFdrv* zAxisDrv = nullptr;
    ZRFdrv* carriageDrv = nullptr;
    ZRFdrv* spareDrv = nullptr;
    int32_t zAxisIndex = 0;
    ZRFdrv* pmuDrv = nullptr;
    ZRFdrv* iss2Drv = nullptr;
    ZRFdrv* wiperDrv = nullptr;
    int32_t wiperAxisIndex = 0;
    ZRFdrv* winderDrv = nullptr;
    ZRFdrv* frontWinderDrv = nullptr;
    ZRFdrv* activeWinderDrv = nullptr;  // a second reference to the winder in use, never released alone
    // The unwinder in use: the dual unwinder switches it on the automation thread while pages read it.
    std::atomic<ZRFdrv*> unwinderDrv{nullptr};
    ZRFdrv* unwinderDrvs[2] = {nullptr, nullptr};
    ZRFdrv* feederDrv = nullptr;
    ZRFdrv* legacyMotionDrv = nullptr;
    ZRFdrv* legacyInkDrv = nullptr;
    ZRFdrv* inkHeaterDrv[2] = {nullptr, nullptr};
    ZRFdrv* ioModuleDrv = nullptr;
    ZRFdrv* dryerPlc = nullptr;
    ZRFdrv* extUnwinderPlc = nullptr;
    ZRFdrv* extWinderPlc = nullptr;
    ZRFdrv* washerDrv = nullptr;
    ZRFdrv* movingRollDrv = nullptr;
    int32_t movingRollAxisIndex = 0;
    ZRFdrv* keypadDrv = nullptr;
    ZRFdrv* afsIoDrv = nullptr;
    ZRFdrv* safetyPlcDrv = nullptr;
    ZRFdrv* beltHeaterDrv = nullptr;

  private:
    void LiftCarriageAboveWiping();
};

// The machine object of the process, built on first use.
PLOTTER& thePlotter();
