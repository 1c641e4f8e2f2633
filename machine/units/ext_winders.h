#pragma once
// The external unwinder and winder managers. An external unit of type 2 is the machine's own roll unit
// (a Lexium drive behind a gateway, a dancer and a diameter sensor): the manager jogs its roll in speed
// mode, learns the roll direction from the dancer while the operator jogs it with the unit's buttons,
// and then holds the dancer at its set point in automatic mode with two PID controllers (one while the
// media moves outside printing, one while printing). Type 3 units receive the media speed over
// Modbus-TCP (the link cycle); types 1 and 3 report their safety state (the status cycle).
//
// The unwinder and the winder are twins; a Side names the few places where they differ.
//
// Threads: every cycle function runs on the automation thread. Buttons, the auto-mode flag and the
// parameters are written by other threads and read here whole. SpeedControl runs on the print-loop thread;
// it alone uses the print controller, and the speed and ramp it shares with the cycle are atomics.
#include <atomic>
#include <cstdint>

#include "devices/base/io_records.h"
#include "devices/base/zrf_phase.h"
#include "devices/base/zrpid.h"

class ZRFdrv;
struct RollRecord;
struct ExternalDevice;
class PLOTTER;

// What the managers need of machine control.
class ExtWinderHost {
  public:
    virtual ~ExtWinderHost() = default;
    virtual int32_t JobState() = 0;
    virtual bool FabricPresent() = 0;
    // The fabric-present input as the current job's start recorded it.
    virtual bool FabricAtStart() = 0;
    virtual bool IsRemoteMode() = 0;
    virtual void EnterLocalMode() = 0;
    virtual std::atomic<uint32_t>& MachineFlags() = 0;
    // Notification to the main panel.
    virtual void PostNotification(int32_t code) = 0;
    virtual void RaiseError(int32_t code, int32_t sub1) = 0;
    // The event of the roll-mode command: both managers have reached (or given up) automatic mode.
    virtual void SignalAutoModeDone() = 0;
};

namespace extwind {

inline constexpr int32_t kTypeNone = 0, kTypeUnmanaged = 1, kTypeOwn = 2, kTypeLinked = 3;

// machineFlags bits.
inline constexpr uint32_t kUnwinderNotReady = 0x80, kUnwinderFailure = 0x20, kMediaEnd = 0x10;
inline constexpr uint32_t kWinderNotReady = 0x400, kWinderFailure = 0x200, kWinderDiameterHigh = 0x800;

inline constexpr int32_t kNotification = 105;

// Drive speed (rpm) and ramp for a linear media speed in mm/s on the roll's current diameter (mm).
// A roll with no diameter (0 or below, or not a number) gives no speed and no ramp: false.
bool ComputeRollRpm(double speedMmPerSecond, const RollRecord& roll, int32_t& speedRpm, int32_t& ramp);

// Media speed in percent of the belt's top speed; 0 when the top speed is 0.
double PercentOfTopSpeed(double speed, double topSpeed);

}  // namespace extwind

class ExtWinderManager {
  public:
    enum State : int {
        IDLE,
        RUN,
        SEARCH_T0,
        WAIT_RELEASE,
        WAIT_END,
        WAIT_END_2,
        ENTER_AUTO,
        WAIT_AUTO,
        AUTO,
        WAIT_TORQUE,
    };

    // Everything that differs between the unwinder and the winder.
    struct Side {
        bool winder = false;
        const char* phaseName = "";
        const char* jogName = "";
        const char* printName = "";
        const char* directionParameter = "";
        const char* torqueTimeoutParameter = "";
        const char* gainPrefix = "";  // "Motion.ExtUnwinder." ...
        int rollIndex = 0;
        int deviceIndex = 0;
        uint32_t notReadyBit = 0, failureBit = 0;
        int32_t limitError = 0;
        int32_t setPoint = 0;
    };
    static const Side kUnwinder;
    static const Side kWinder;

    explicit ExtWinderManager(const Side& side = kUnwinder);

    // Names the phase and the controllers and sets the dancer set point (set-up).
    void Setup(const Side& side);
    // One cycle of the type-2 manager.
    void Cycle(PLOTTER& plotter, ExtWinderHost& host);
    // The print-job motion's call: 1 first pass, 5 media feed, 2 end of job. Nothing without the unit's
    // own drive (types other than 2).
    void SpeedControl(PLOTTER& plotter, int mode);

    const Side& side() const { return *side_; }
    int StateNow() const { return phase; }
    int32_t SetPoint() const { return setPoint; }

    ZRFphase phase;
    ZRPID jogPid;
    ZRPID printPid;
    PerfTimer periodTimer, enterAutoTimer, torqueTimer;
    std::atomic<uint8_t> autoReached{0};
    uint8_t stopLatch = 0, maxLatch = 0, minLatch = 0;
    double startDancer = 0;
    // The roll's drive speed and ramp: set by the cycle and by the print loop's speed control.
    std::atomic<int32_t> speed{0};
    std::atomic<int32_t> ramp{0};
    int32_t directionSign = 0;
    int32_t setPoint = 0;

  private:
    struct Inputs;
    void UpdateFlags(PLOTTER& plotter, ExtWinderHost& host, Inputs& in);
    void Limits(PLOTTER& plotter, ExtWinderHost& host, Inputs& in);
    void MediaEnd(PLOTTER& plotter, ExtWinderHost& host, Inputs& in);
    void Step(PLOTTER& plotter, ExtWinderHost& host, Inputs& in);
    void Auto(PLOTTER& plotter, ExtWinderHost& host, Inputs& in);
    void EnterAuto(PLOTTER& plotter, ExtWinderHost& host, Inputs& in);
    void WaitAuto(PLOTTER& plotter, ExtWinderHost& host, Inputs& in);
    void Hold(ZRFdrv& drive) const;
    bool SpeedFor(double mmPerSecond, const RollRecord& roll);
    int32_t Direction() const;
    void SetDirection(int32_t value) const;

    const Side* side_ = &kUnwinder;
};

// The two managers of the process.
ExtWinderManager& ExtUnwinderManager();
ExtWinderManager& ExtWinderManagerObject();

// Cycle functions of the external units (the automation's cycle callbacks).
void ExtStatusCycle(PLOTTER& plotter, ExtWinderHost& host, bool winder);
// Type 3: the media speeds and the belt direction to the link outputs.
void ExtLinkCycle(PLOTTER& plotter, ExtWinderHost& host);
// Signals the roll-mode event once both managers of type 2 have reached automatic mode.
void ExtAutoModeDoneCycle(ExtWinderHost& host, int32_t unwinderType, int32_t winderType);

// The external units of a device-tree build: what the set-up creates and the context of their cycle
// callbacks. Lives as long as the machine's automation runs.
struct ExtUnits {
    ExtUnits(PLOTTER& plotterRef, ExtWinderHost& hostRef) : plotter(plotterRef), host(hostRef) {}

    PLOTTER& plotter;
    ExtWinderHost& host;
    int32_t unwinderType = extwind::kTypeUnmanaged;
    int32_t winderType = extwind::kTypeNone;
    std::atomic<uint8_t> centerFault{0};  // "Center fault" of either type-2 unit
};

// Creates the unwinder (winder) of the type in "Options.ExternalUnwinderType" ("Options.ExternalWinderType")
// and registers its cycle callbacks on the machine object: 0 nothing, 1 the status cycle, 2 the drive,
// its points and the manager, 3 the Modbus PLC link. Other values: nothing.
void SetupExtUnwinder(ExtUnits& units);
void SetupExtWinder(ExtUnits& units);
