#pragma once
// The moving pressure roll of the two-carriage and the single-carriage textile machines. A servo roll
// rides on the media: during the media introduction it swings between its two limits (pendulum mode) or
// follows the belt and returns against it (follow mode); a pneumatic axis lowers it onto the media and a
// heater keeps it warm. With the widener the unit also drives the edge-and-tension unit ("E+L"). The
// speed loops run in the gateway as function blocks; the unit's cycle only selects their inputs and
// corrects their values.
//
// The unit owns four devices (the roll motor, the roll control board and, with the widener, the E+L
// motor and board), added to the automation like any driver.
//
// Threads: built before the automation starts; Execute and the sequences run on the automation thread.
// The keypad bytes, the requests of the print job and the parameters are written by other threads and
// read here whole.
#include <array>
#include <atomic>
#include <cstdint>
#include <memory>
#include <string>

#include "devices/base/io_records.h"
#include "devices/base/zrf_drv.h"
#include "devices/base/zrf_phase.h"
#include "fieldbus/gateway/ktb_fb.h"
#include "machine/units/moving_roll_return.h"
#include "machine/units/moving_roll_supervision.h"
#include "machine/units/moving_roll_updown.h"

class PLOTTER;
class LXM32;
class KTB231;
class KTB224;
class ACC_MANAGER;

// What the unit needs of machine control.
class MovingRollHost {
  public:
    virtual ~MovingRollHost() = default;
    virtual int32_t JobState() = 0;
    virtual bool IsRemoteMode() = 0;
    virtual bool MachineRunning() = 0;  // the machine status is ST_RUNNING
    virtual bool JobPaused() = 0;       // the current job is paused
    virtual bool TestPrint() = 0;       // a test print runs: the selvedge opener stays off
};

class MovingRoll : public ZRFdrv, private RollUpDownHost, private RollSupervisionHost {
  public:
    enum Mode : int {
        STOPPED,
        ENTER_PENDULUM_MODE,
        PENDULUM_MODE,
        EXIT_PENDULUM_MODE,
        ENTER_FOLLOW_MODE,
        FM_MOVE_TO_START,
        FM_WAIT_MOVE_TO_START,
        FM_BEGIN,
        FOLLOW_MODE,
        FM_LIMIT_REACHED_MIN,
        FM_LIMIT_REACHED_MAX,
        FM_EXITING_LIMITS,
        FM_SOFT_STOP
    };
    static constexpr int32_t kErrorCode = 500;
    // The pressure roll lowered for a job without its down sensor covered (raised by machine control).
    static constexpr int32_t kSubDownSensor = 9, kDownSensorDetail = 99;
    static constexpr int kWidenerWithEl = 2;  // "Options.EnableWidener"
    static constexpr double kRollMmPerTurn = 13.74687;
    static constexpr double kElMmPerTurn = 22.56710722828668;
    static constexpr int32_t kRollCountsPerTurn = 2000;
    static constexpr int32_t kNoClamp = static_cast<int32_t>(0x80000000u);

    struct Options {
        ACC_MANAGER* manager = nullptr;  // null: the program's
        bool debugAuto = false;          // "-debug_auto": the SSR thermal switch is held at 1
        int widener = -1;                // -1: "Options.EnableWidener"
    };

    // Builds the devices, names their points, registers the error texts and sets up the gateway blocks
    // (the blocks only when the machine has a belt drive, the E+L devices and blocks only with the
    // widener). The devices are added to `plotter`'s automation.
    MovingRoll(const char* name, int unit, PLOTTER& plotter, MovingRollHost& host, Options options);
    ~MovingRoll() override;

    // "EncoderScaling" to the roll motor; "SetPoint", "Run" to the roll control; "ComputeReturnSpeed"
    // (the job's media speed in mm/s) sets the return speed. Answers 0.
    int SetConfig(const char* key, int32_t value1, int32_t value2) override;
    bool QueryText(const char* key, std::string& text, int axis) override;
    // The monitors' values. "CompSpeedParms": the motor's speed and position, the follow selector's index
    // and constant, compSpeed, and as a sixth value the last return correction. "ELdata": the E+L
    // tension and PID result, and as a third value the return speed per hour. False for other keys or
    // fewer values.
    bool QueryValues(const char* key, int32_t* values, int count);
    bool ResetFault(int axis) override;
    int Jog(int axis, bool on, int32_t direction, int32_t speed, int32_t acceleration,
            int32_t deceleration) override;
    bool Move(int axis, int32_t mode, int32_t position, int32_t speed, int32_t acceleration,
              int32_t deceleration, int32_t extra) override;
    int Home(int axis, int32_t lowSpeed, int32_t highSpeed) override;
    void Execute() override;
    int Startup() override { return 0; }
    using ZRFdrv::Jog;
    using ZRFdrv::Move;

    // The roll's own jog through the follow selector's constant.
    void JogWithSelector(bool on, int32_t direction, int32_t speed, int32_t acceleration,
                         int32_t deceleration);
    // Follow the belt (true) or drive the roll by `compSpeed` (false).
    void SelectFollow(bool follow);
    // The E+L selector's input for the widener's state: 0 off, 1 from the belt, 4 through the PID.
    int32_t ElSelectInput() const;
    // Stores the sub-code and raises code 500 with it.
    void RaiseUnitError(int32_t sub) override;

    // --- Devices (owned here, also in the automation's table) ---
    LXM32& RollMotor() const { return *rollMotor_; }
    KTB231& RollControl() const { return *rollControl_; }
    LXM32* ElMotor() const { return elMotor_.get(); }
    KTB224* ElControl() const { return elControl_.get(); }

    // --- State ---
    ZRFphase modePhase;
    KTB_FB_COMPUTE compute;
    KTB_FB_DELTA followDelta;
    KTB_FB_SELECTOR followSelect;
    KTB_FB_DELTA elDelta;
    KTB_FB_SELECTOR elSelect;
    KTB_FB_PID elPid;
    KTB_FB_DELTA spareDelta;
    std::atomic<int32_t> warningCode{0};
    std::atomic<uint8_t> motorPower{0};  // the roll motor's "Power" command
    std::atomic<uint8_t> ssrReady{0}, ssrThermalSwitch{0}, widenerThermalSwitch{0}, selvedgeThermalSwitch{0};
    std::atomic<uint8_t> selvedgeOpener{0};  // "SelvEdgeOpener"
    std::atomic<uint8_t> elReady{0};         // "EL Ready"
    std::atomic<uint8_t> elCentering{0};     // "el_CenteringUnitEn"
    std::atomic<uint16_t> elTension{0};      // "tension"
    RollUpDown upDown;                       // "Roll down" is its output
    moving_roll::ReturnSpeed returnControl;  // returnSpeed, lastPosition, the latches
    RollSupervision supervision;             // unitError
    std::atomic<int32_t> compSpeed{0};
    std::atomic<int32_t> rollSurfaceSpeed{0}, beltSpeedPerMinute{0}, speedDifference{0};
    std::atomic<int32_t> elTensionScaled{0}, followSelected{0}, elPidResult{0}, returnSpeedPerHour{0};
    // The first five "CompSpeedParms" and the two "ELdata" values as each cycle leaves them, for
    // readers on other threads (the monitor graph).
    std::array<std::atomic<int32_t>, 5> compSpeedParms{};
    std::array<std::atomic<int32_t>, 2> elData{};
    double beltToRoll = 0;
    uint8_t pendulumRising = 0;

    int32_t UnitError() const { return supervision.unitError.load(); }
    double ReturnSpeed() const { return returnControl.returnSpeed.load(); }

  private:
    // Parameter indexes of the delta and PID blocks.
    enum DeltaParameter : int { kValue1Mul, kValue1Div, kValue2Mul, kValue2Div, kResultMul, kResultDiv };
    enum PidParameter : int {
        kPidSetPointIsInt,
        kPidMinI,
        kPidMaxI,
        kPidValueMul,
        kPidValueDiv,
        kPidFfwdMul,
        kPidFfwdDiv,
        kPidResultMul,
        kPidResultDiv,
        kPidUpdateTimer
    };

    void SetupDevices(bool withEl);
    void SetupBlocks(bool withEl);
    void CopyLimits();
    void ComputeReturnSpeed(double metresPerSecond);

    // The steps of the cycle.
    void SelectIntroduction();
    // The roll control and E+L boards are running, so their inputs are read: false while an online board
    // has not connected yet (its inputs still read 0).
    bool BoardsUp() const;
    void Supervise();
    void MirrorMotor();
    void LogChanges();
    void ElAndSelvedge();
    void WatchRollUp();
    void AfterModes();
    void PublishMonitorValues();
    bool BeltMoving() const;
    void ReturnSpeedControl();

    // The mode machine and its states (moving_roll_modes.cpp).
    void Modes();
    void Stopped();
    void EnterPendulum();
    void Pendulum();
    void EnterFollow();
    void MoveToStart();
    void WaitMoveToStart();
    void Begin();
    void Follow();
    void LimitMax();
    void LimitMin();
    void ExitingLimits();
    void SoftStop();
    // Raises `sub` and goes to the soft stop.
    void TimeOutToSoftStop(int32_t sub);
    bool ModeLeft() const;
    bool AtHomeOrBelow() const;
    // Follow when the return speed is reached: the delta's lower clamp by compSpeed.
    void ClampByCompSpeed();

    // Selector, delta and PID values.
    void SetFollowIndex(int32_t index);
    void SetFollowConstant(int32_t value);
    void SetElIndex(int32_t index);
    void SetLowerClamp(int32_t value);
    void SetRollRamp(int32_t acceleration, int32_t deceleration);
    int32_t SoftDeceleration() const;
    int32_t ElReturnConstant() const;
    void UpdatePidValues();

    // RollUpDownHost, RollSupervisionHost.
    int32_t JobState() override { return host_.JobState(); }
    bool IsRemoteMode() override { return host_.IsRemoteMode(); }
    bool BeltJogging() override;
    void StopHeater() override;

    int32_t Position() const;
    int32_t MotorSpeed() const;
    int32_t BeltSpeed() const;
    ZRFdrv* Belt() const;
    static bool Key(const std::atomic<uint8_t>& key);

    PLOTTER& plotter_;
    MovingRollHost& host_;
    ACC_MANAGER& manager_;
    const bool debugAuto_;
    std::unique_ptr<LXM32> rollMotor_;
    std::unique_ptr<KTB231> rollControl_;
    std::unique_ptr<LXM32> elMotor_;
    std::unique_ptr<KTB224> elControl_;
    std::atomic<uint16_t> rollTemperature_{0};
    PerfTimer modeTimer_{}, followTimer_{}, stopTimer_{}, upTimer_{};
    int32_t loggedRequest_ = -1;
    uint8_t loggedActive_ = 0xFF, loggedSelected_ = 0xFF;
};

// Creates the moving roll "MovingRoll" (unit 20712) of the two-carriage and single-carriage models, adds
// it to the machine as `movingRollDrv` (axis 0) and binds its position to the machine's moving-roll
// position. The unit lives until the machine releases its drivers.
MovingRoll* SetupMovingRoll(PLOTTER& plotter, MovingRollHost& host);
