#pragma once
// LXM32, the driver of a Lexium 32 servo drive on CANopen (CiA 402 drive profile): one axis, a process
// image of four received and four transmitted PDOs, start-up with the transfer of the drive's parameter
// dictionaries (stored in the drive's EEPROM, followed by a warm start), power management, drive faults
// and warnings, and the four motion sequences (home, jog or jog to position, move, torque) that Execute
// steps once per automation cycle (lxm32_sequences.cpp).
//
// Threads: ProcessInputs, Execute and the sequences run on the automation thread; Startup on the thread
// that connects the fieldbus (it blocks on SDO transfers and polls); SetConfig and QueryText on the
// caller's. Callers only arm requests in the axis record; the two "MoveToLast..." keys block their
// caller until the move ends and must not be used on the automation thread.
#include <array>
#include <atomic>
#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <string>

#include "devices/base/io_records.h"
#include "devices/base/zrf_drv.h"
#include "devices/base/zrf_phase.h"
#include "devices/lxm32/lxm32_tables.h"

class ACC_MANAGER;

// The driver values of axis 0 (ZRFaxis::custom) this driver uses.
enum Lxm32Value : int { kLxmMinSpeed = 0, kLxmMaxSpeed = 1, kLxmCurrentLimit = 2, kLxmTimeout = 3 };

class LXM32 : public ZRFdrv {
  public:
    // Sequence states, in the order of the state list.
    enum State : int {
        IDLE,
        HOME_INIT,
        HOME_WAIT_POWER,
        HOME_WAIT_OPMODE,
        HOME_WAIT_START,
        HOME_WAIT_END,
        HOME_END,
        JOG_INIT,
        JOG_WAIT_POWER,
        JOG_WAIT_OPMODE,
        JOG_WAIT_START,
        JOG_WAIT_RELEASE,
        JOG_WAIT_END,
        JOG_END,
        JOG_HALT_ACK,
        JOG_HALT_WAIT,
        MOVE_INIT,
        MOVE_WAIT_POWER,
        MOVE_START,
        MOVE_START_ACK,
        MOVE_CHECK_NOT_TARGET,
        MOVE_WAIT,
        MOVE_END,
        MOVE_HALT_ACK,
        MOVE_HALT_WAIT,
        MOVE_QUICKSTOP_ACK,
        MOVE_QUICKSTOP_WAIT,
        TORQUE_INIT,
        TORQUE_WAIT_POWER,
        TORQUE_WAIT_OPMODE,
        TORQUE_WAIT_START,
        TORQUE_WAIT_RELEASE,
        TORQUE_WAIT_END,
        TORQUE_END,
        TORQUE_HALT_ACK,
        TORQUE_HALT_WAIT
    };
    static constexpr const char* kStateList =
        "IDLE,HOME_INIT,HOME_WAIT_POWER,HOME_WAIT_OPMODE,HOME_WAIT_START,HOME_WAIT_END,HOME_END,JOG_INIT,"
        "JOG_WAIT_POWER,JOG_WAIT_OPMODE,JOG_WAIT_START,JOG_WAIT_RELEASE,JOG_WAIT_END,JOG_END,JOG_HALT_ACK,"
        "JOG_HALT_WAIT,MOVE_INIT,MOVE_WAIT_POWER,MOVE_START,MOVE_START_ACK,MOVE_CHECK_NOT_TARGET,MOVE_WAIT,"
        "MOVE_END,MOVE_HALT_ACK,MOVE_HALT_WAIT,MOVE_QUICKSTOP_ACK,MOVE_QUICKSTOP_WAIT,TORQUE_INIT,"
        "TORQUE_WAIT_POWER,TORQUE_WAIT_OPMODE,TORQUE_WAIT_START,TORQUE_WAIT_RELEASE,TORQUE_WAIT_END,"
        "TORQUE_END,TORQUE_HALT_ACK,TORQUE_HALT_WAIT";

    // Errors of the driver (texts of the axis errors).
    static constexpr int32_t kErrDrive = 500;
    static constexpr int32_t kErrJogStart = 501;
    static constexpr int32_t kErrHoming = 502;
    static constexpr int32_t kErrMoveStart = 503;
    static constexpr int32_t kErrJogEnd = 504;
    static constexpr int32_t kErrHomeTimeout = 505;
    static constexpr int32_t kErrMoveTimeout = 506;
    static constexpr int32_t kErrNotHomed = 508;
    static constexpr int32_t kErrOutsideLimits = 509;
    static constexpr int32_t kErrHalted = 510;
    static constexpr int32_t kErrSafeTorqueOff = 515;

    // Start-up results besides those of LoadConfigFile.
    static constexpr int kStartupRestarted = 1;
    static constexpr int kStartupNoAnswer = 7;  // the drive did not answer or finish a command in time

    // The time a command of the drive (parameter save, motor data transfer) may take.
    static constexpr int64_t kCommandWaitMs = 10'000;
    static constexpr int64_t kCommandPollMs = 100;
    // Bounds of the waits for the drive's halt and quick-stop acknowledgements.
    static constexpr int64_t kAcknowledgeWaitMs = 5'000;

    static std::unique_ptr<LXM32> CreateLXM32i(const char* name, int unit, const char* spec,
                                               const char* options);
    static std::unique_ptr<LXM32> CreateLXM32M(const char* name, int unit, const char* spec,
                                               const char* options);
    static std::unique_ptr<LXM32> CreateLXM32A(const char* name, int unit, const char* spec,
                                               const char* options);
    // The manager of the devices; the factories use the program's.
    LXM32(ACC_MANAGER& manager, const char* name, int unit, const char* spec, lxm32::ModelKind kind,
          const char* options);
    ~LXM32() override;

    using ZRFdrv::IsJogging;
    using ZRFdrv::MapAnalogInput;
    using ZRFdrv::MapAnalogOutput;
    using ZRFdrv::MapDigitalInput;
    using ZRFdrv::MapDigitalOutput;
    using ZRFdrv::SetConfig;

    int SetConfig(const char* key, int32_t value1, int32_t value2) override;
    // The keys with a third value ("ForwardPositionRegister", "ReversePositionRegister") and text values.
    int SetConfig(const char* key, int32_t value1, int32_t value2, int32_t value3);
    int SetConfigText(const char* key, const char* text);
    int SetConfig64(const char* key, int64_t value);
    bool QueryText(const char* key, std::string& text, int axis) override;
    // QueryText's number: the resolution, range, jerk or 1/0 of the text keys.
    int64_t QueryValue(const char* key, std::string* text, double* resolution = nullptr);
    bool ResetFault(int axis) override;
    void MapDigitalInput(int module, int index, std::atomic<uint8_t>* variable) override;
    void MapDigitalOutput(int module, int index, std::atomic<uint8_t>* variable) override;
    void MapAnalogInput(int module, int index, std::atomic<uint16_t>* variable) override;
    void MapAnalogOutput(int module, int index, std::atomic<uint16_t>* variable) override;
    bool IsJogging(int axis) override;
    void ProcessInputs() override;
    void Execute() override;
    int Startup() override;

    // --- Read-outs for monitors and tests ---
    lxm32::ModelKind Kind() const { return kind_; }
    int SequenceState() const { return phase_; }
    const std::string& MotorTypeText() const { return motorType_; }
    uint16_t StatusWord() const { return RxU16(0, 0); }
    uint16_t ControlWord() const { return TxU16(3, 0); }
    int32_t LastEndPosition() const { return lastEndPosition_; }
    // Status-word bits 14 (motion ended) and 12, as the last cycle saw them.
    bool MotionEnded() const { return motionEnded_; }
    bool Bit12() const { return bit12_; }

  private:
    // --- Process image ---
    uint16_t RxU16(int pdo, int byte) const;
    int32_t RxI32(int pdo, int byte) const;
    uint16_t TxU16(int pdo, int byte) const;
    int32_t TxI32(int pdo, int byte) const;
    void SetTx16(int pdo, int byte, uint16_t value);
    void SetTx32(int pdo, int byte, int32_t value);
    void SetRx32(int pdo, int byte, int32_t value);
    uint16_t Status() const { return StatusWord(); }
    bool StatusBit(int bit) const { return (Status() >> bit) & 1; }
    bool Powered() const { return (Status() & 0x7) == 0x7; }
    int8_t OpModeDisplay() const { return static_cast<int8_t>(rx_[1] & 0xFF); }
    int32_t Pdo1Position() const { return RxI32(0, 4); }
    int32_t Pdo3Position() const { return RxI32(2, 0); }
    int32_t Pdo3Velocity() const { return RxI32(2, 4); }
    void SetControl(uint16_t value) { SetTx16(3, 0, value); }
    void OrControl(uint16_t bits) { SetControl(ControlWord() | bits); }
    void AndControl(uint16_t mask) { SetControl(ControlWord() & mask); }
    void SetTargetVelocity(int32_t v) { SetTx32(3, 4, v); }
    int32_t TargetVelocity() const { return TxI32(3, 4); }
    void SetTargetTorque(int16_t t) { SetTx16(3, 2, static_cast<uint16_t>(t)); }
    void SetTargetPosition(int32_t p) { SetTx32(1, 0, p); }
    int32_t TargetPosition() const { return TxI32(1, 0); }
    void SetProfileVelocity(int32_t v) { SetTx32(1, 4, v); }
    void SetRegisterSelectors(uint16_t forward, uint16_t reverse);

    // --- Construction and start-up ---
    void AddProcessImage();
    void AddMonitorLists();
    void RegisterDriveErrors();
    bool ReadIdentity();
    bool ConfigureProcessData();
    int SendDictionaries();
    std::string DriveDictionaryName();
    std::string FileDictionaryName() const;
    int SendMotorDictionary();
    bool WriteDictionaryName(const std::string& name);
    // Writes the command value and polls the object every 100 ms until it reads 0 (bounded).
    bool RunDriveCommand(uint16_t index, uint8_t subindex, uint32_t length, int32_t value);
    bool SetPositionScaling();
    bool ReadDriveLimits();
    bool ReadInputFunctions();
    int Fail(const char* what);
    int32_t ReadInt(uint16_t index, uint8_t subindex, uint32_t length, bool* ok);

    // --- Cycle ---
    void LogChanges();
    void ApplyRefreshPeriod();
    void ResendPdo(int pdo);
    void RunSequence();
    void IdleStep();
    void ReportDriveError(const char* context);
    void SetOperationMode(int8_t mode);
    void UpdateCurrentLimit();
    // Sends acceleration and deceleration; by SDO a changed value is logged at `logAbove` with the texts.
    void UpdateAcceleration(int32_t acceleration, int32_t deceleration, int logAbove, const char* accText,
                            const char* decText);
    void AdjustJogSpeed(int32_t step);
    void ApplyJogStep();
    bool Halt() const;
    bool Level(int level) const { return logFlags >= level; }

    // --- Sequences (lxm32_sequences.cpp) ---
    void HomeSequence();
    void JogSequence();
    void MoveSequence(bool jogToPosition);
    void TorqueSequence();
    void EndHome();
    void EndJog();
    void EndMove(bool jogToPosition);
    void EndTorque();
    void CompleteUnlessPending();
    bool PrepareMove();
    void PrepareJogToPosition();
    void ArmAnticipation(bool relative, int32_t target, int32_t distance);
    void MoveWaitStep(bool jogToPosition);
    void CheckAnticipation();
    void JogReleaseStep();
    void TorqueReleaseStep();
    void RaiseHalt(State next, const char* text);
    // The waits after a halt; true when the sequence ends (halted, or the drive never answered).
    bool HaltAcknowledgeStep(State next);
    bool HaltWaitStep();
    bool HaltTimedOut();
    bool QuickStopTimedOut();
    // Speed within the axis's minimum and maximum (a maximum of 0 sets none).
    int32_t ClampSpeed(int32_t speed) const;
    int32_t Signed(int32_t magnitude, uint8_t direction) const;
    void WritePositionRegister(uint16_t index, int32_t value, int32_t& last);
    int32_t AxisTimeoutMs();

    // --- Configuration keys ---
    void MoveToLastPositionIfWithinRange(int32_t range, int32_t speed);
    void MoveToLastRequestedPosition(int32_t range, int32_t speed);

    ZRFaxis& axis() { return axes[0]; }
    const ZRFaxis& axis() const { return axes[0]; }

    struct PositionRegister {
        uint32_t enable = 0;
        int32_t value1 = 0, value2 = 0;
        int32_t last1 = 0, last2 = 0;
    };

    std::array<uint64_t, 4> rx_{};
    std::array<uint64_t, 4> tx_{};
    int32_t jogSpeed_ = 0;
    std::atomic<int32_t> jogStep_{0};
    std::atomic<bool> jogStepPending_{false};  // "AdjustJogSpeed" given; applied by the next Execute
    // ResetFault wrote the control word by SDO: the next cycle sends the image's control word again.
    std::atomic<bool> controlWritten_{false};
    int32_t torqueWorking_ = 0;
    std::atomic<bool> homePositionRequest_{false};
    std::atomic<int32_t> homePosition_{0};
    uint16_t regMask_ = 0;
    std::atomic<bool> allowAbsoluteWithoutHome_{false};
    lxm32::ModelKind kind_;
    std::string configFile_;
    std::string motorConfigFile_;
    std::string dictionaryName_;
    std::atomic<uint32_t> powerTimeoutMs_{500};
    uint16_t currentLimitSent_ = 0;
    uint16_t motorMaxCurrent_ = 0;
    std::atomic<int32_t> scaleNumerator_{1};
    std::atomic<int32_t> scaleDenominator_{131072};
    int32_t accelerationSent_ = 0, decelerationSent_ = 0;
    std::atomic<uint32_t> jerk_{0};
    std::atomic<bool> jerkGiven_{false};
    int32_t torqueSlopeSent_ = 0;
    int64_t millimetersPerRound_ = 0;
    uint32_t standstillWindow_ = 0;
    uint32_t refreshApplied_ = 0;
    PositionRegister forward_, reverse_;
    bool iomAnalogOut_ = false;
    std::atomic<int32_t> iomInhibitMs_{10};
    bool anticipation_ = false;
    bool accelerationByPdo_ = true;
    bool positionFromPdo1_ = false;
    uint32_t referenceMask_ = 0, positiveMask_ = 0, negativeMask_ = 0, function4Mask_ = 0;
    std::atomic<uint32_t> driveErrorCode_{0};
    // The status word as the automation cycle last read it, for the readers on other threads.
    std::atomic<uint16_t> shownStatus_{0};
    mutable std::mutex textMutex_;  // the error text: written by the cycle, read by QueryText
    std::string driveErrorText_;
    // The latest positions of received PDO 3 and 1, for the keys that run on the caller's thread.
    std::atomic<int32_t> latestPosition_{0}, latestPdo1Position_{0};
    bool powerOffPending_ = false;
    uint8_t savedHomingMethod_ = 0;
    std::atomic<int32_t> lastEndPosition_{0};
    int32_t jogStopSpeed_ = 0;
    std::atomic<int32_t> lastRequested_{0};
    std::atomic<bool> lastRequestedValid_{false};
    uint16_t logStatus_ = 0xFFFF, logControl_ = 0xFFFF, logRegister_ = 0xFFFF;
    int32_t logCurrent_ = -1, logMode_ = -1;
    int32_t lastOutOfWindow_ = 0;
    int64_t acknowledgeStart_ = 0;
    bool motionEnded_ = false, bit12_ = false;
    ZRFphase phase_;
    // The running sequence is a jog's or a jog to position's (the automation thread's only).
    bool jogRunning_ = false;
    PerfTimer sequenceTimer_, powerOffTimer_, jogAdjustTimer_;
    std::string motorType_;
    std::map<std::string, std::string> motorConfigs_;
};

// Whether a drive's axis 0 has ended its motion: a Lexium's motion-ended status bit, another driver's
// idle axis; no drive counts as ended.
bool Lxm32MotionEnded(ZRFdrv* drive);
// Whether a drive's axis 0 reports speed zero: a Lexium's status bit 12, another driver's zero actual
// speed; no drive counts as standing.
bool Lxm32SpeedZero(ZRFdrv* drive);
