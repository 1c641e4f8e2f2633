#pragma once
// MKT, the driver of an Axor MKT servo drive on CANopen (CiA 402 drive profile): one axis, three
// received and three transmitted PDOs, the operation mode requested through a PDO, speeds and ramps
// given in revolutions per minute and sent as encoder counts per second, drive alarms from the
// emergency messages, and a homed marker kept in the drive, so that a restart of the program finds the
// axis homed. Execute steps one of the sequences (homing, jog, move, jog to position) once per cycle
// (mkt_sequences.cpp).
//
// Threads: ProcessInputs, Execute and the sequences run on the automation thread, which owns the process
// image; Startup on the thread that connects the fieldbus (it blocks on SDO transfers and the EEPROM
// saves); SetConfig and QueryText on the caller's, where they only arm requests or read guarded texts.
#include <array>
#include <atomic>
#include <chrono>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>

#include "devices/base/io_records.h"
#include "devices/base/zrf_drv.h"
#include "devices/base/zrf_phase.h"

class ACC_MANAGER;

// The driver values of axis 0 (ZRFaxis::custom) this driver uses.
enum MktValue : int { kMktMinSpeed = 0, kMktMaxSpeed = 1, kMktCurrentLimit = 2, kMktTimeout = 3 };

class MKT : public ZRFdrv {
  public:
    enum State : int {
        IDLE,
        JOG_INIT,
        JOG_WAIT_POWER1,
        JOG_WAIT_POWER2,
        JOG_WAIT_OPMODE,
        JOG_WAIT_EXEC,
        JOG_WAIT_RELEASE,
        JOG_WAIT_END,
        JOG_END,
        JOG_HALT_ACK,
        HOME_INIT,
        HOME_WAIT_POWER1,
        HOME_WAIT_POWER2,
        HOME_WAIT_OPMODE,
        HOME_WAIT_EXEC,
        HOME_WAIT_END,
        HOME_END,
        MOVE_INIT,
        MOVE_WAIT_OPMODE,
        MOVE_WAIT_POWER1,
        MOVE_WAIT_POWER2,
        MOVE_START,
        MOVE_START_ACK,
        MOVE_CHECK_NOT_TARGET,
        MOVE_WAIT,
        MOVE_END,
        MOVE_HALT_ACK,
        MOVE_QSTOP_ACK
    };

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

    // Markers the drive keeps in 0x30B1.
    static constexpr uint16_t kHomedMarker = 0x484D;
    static constexpr uint16_t kNodeChangedMarker = 0x5356;
    static constexpr std::chrono::seconds kSaveWait{1};

    static std::unique_ptr<MKT> Create(const char* name, int unit, const char* spec);
    MKT(ACC_MANAGER& manager, const char* name, int unit, const char* spec);
    ~MKT() override;

    using ZRFdrv::IsJogging;
    using ZRFdrv::MapAnalogInput;
    using ZRFdrv::MapAnalogOutput;
    using ZRFdrv::MapDigitalInput;
    using ZRFdrv::MapDigitalOutput;
    using ZRFdrv::SetConfig;

    // The keys of the drive; always 1. "ConfigFile" is given with SetConfigText, "MillimetersPerRound"
    // with SetConfig64.
    int SetConfig(const char* key, int32_t value1, int32_t value2) override;
    int SetConfigText(const char* key, const char* text);
    int SetConfig64(const char* key, int64_t value);
    // "ErrorMessage" and "WarningMessage": the stored text (without its code) and true when a code is
    // stored, else an empty text and false.
    bool QueryText(const char* key, std::string& text, int axis) override;
    // Fault reset by SDO (0x0080, then 0); clears the axis warning code; true.
    bool ResetFault(int axis) override;
    // Drive input n is bit 15 + n of the input word; outputs go to a word no PDO carries.
    void MapDigitalInput(int module, int index, std::atomic<uint8_t>* variable) override;
    void MapDigitalOutput(int module, int index, std::atomic<uint8_t>* variable) override;
    void ProcessInputs() override;
    void Execute() override;
    // 0, or the result of LoadConfigFile when the configuration file could not be sent.
    int Startup() override;

    // --- Read-outs for monitors and tests ---
    int SequenceState() const { return phase_; }
    uint16_t StatusWord() const { return Get16(rx_[0], 4); }
    uint16_t ControlWord() const { return Get16(tx_[2], 4); }
    int8_t RequestedMode() const { return static_cast<int8_t>(tx_[2] >> 48); }
    int32_t TargetVelocity() const { return Get32(tx_[2], 0); }
    int32_t TargetPosition() const { return Get32(tx_[0], 0); }
    int32_t ProfileVelocity() const { return Get32(tx_[0], 4); }
    int32_t Acceleration() const { return Get32(tx_[1], 0); }
    bool Bit12() const { return bit12_; }
    // Encoder counts per second of a speed in revolutions per minute.
    int32_t CountsPerSecond(int32_t rpm) const;

  private:
    // --- Process image ---
    static uint16_t Get16(uint64_t word, int byte) { return static_cast<uint16_t>(word >> (8 * byte)); }
    static int32_t Get32(uint64_t word, int byte) { return static_cast<int32_t>(word >> (8 * byte)); }
    static void Put(uint64_t& word, int byte, int bytes, uint64_t value);
    bool StatusBit(int bit) const { return (StatusWord() >> bit) & 1; }
    bool StatusBits(uint16_t bits) const { return (StatusWord() & bits) == bits; }
    int8_t ModeDisplay() const { return static_cast<int8_t>(rx_[0] >> 48); }
    int32_t Pdo1Position() const { return Get32(rx_[0], 0); }
    int32_t Pdo2Position() const { return Get32(rx_[1], 0); }
    int32_t Pdo2Velocity() const { return Get32(rx_[1], 4); }
    uint32_t InputWord() const { return static_cast<uint32_t>(rx_[2]); }
    void SetControl(uint16_t value) { Put(tx_[2], 4, 2, value); }
    void OrControl(uint16_t bits) { SetControl(ControlWord() | bits); }
    void RequestMode(int8_t mode) { Put(tx_[2], 6, 1, static_cast<uint8_t>(mode)); }
    void SetTargetVelocity(int32_t v) { Put(tx_[2], 0, 4, static_cast<uint32_t>(v)); }
    void SetTargetPosition(int32_t p) { Put(tx_[0], 0, 4, static_cast<uint32_t>(p)); }
    void SetProfileVelocity(int32_t v) { Put(tx_[0], 4, 4, static_cast<uint32_t>(v)); }
    void SetRamps(int32_t accelerationRpm, int32_t decelerationRpm);
    void ResendControl();

    // --- Start-up ---
    void AddProcessImage();
    void RegisterAlarms();
    int32_t ReadInt(uint16_t index, uint8_t subindex, uint32_t length);
    void SaveToEEPROM();
    void ReadIdentity();
    void CheckTermination();
    void ConfigureProcessData();
    void SendStartupDictionary();
    int SendConfigFile();
    std::string FileDictionaryName() const;
    std::string DriveDictionaryName();
    void WriteDictionaryName(const std::string& name);
    void ReadPositionLimits();

    // --- Cycle ---
    void HandleEmergency();
    void ReportDriveError(const char* context, uint32_t code);
    void LogChanges();
    void ApplyRefreshPeriod();
    void ApplyJogStep();
    void RunSequence();
    void IdleStep();
    bool Halt() const;
    bool Level(int level) const { return logFlags >= level; }
    int32_t AxisTimeoutMs() const { return axes[0].custom[kMktTimeout]; }
    int32_t ClampSpeed(int32_t speed) const;
    int32_t Signed(int32_t magnitude) const;

    // --- Sequences (mkt_sequences.cpp) ---
    void HomeSequence();
    void HomeStep();
    void EndHome();
    void JogSequence();
    void JogStep();
    void JogReleaseStep();
    void JogHalt();
    void EndJog();
    void CompleteUnlessPending();
    void MoveSequence(bool jogToPosition);
    void MoveStep(bool jogToPosition);
    void MoveInitStep(bool jogToPosition);
    bool PrepareMove();
    void PrepareJogToPosition();
    void MoveStartAckStep(bool jogToPosition);
    void MoveWaitStep(bool jogToPosition);
    bool UpdateMoveTarget();
    void MoveTargetReached();
    void EndMove(bool jogToPosition);
    // The halt acknowledgement: true when the sequence ends.
    bool HaltAcknowledged();
    uint16_t SetpointBits() const { return immediateSetpoint_ ? 0x0030 : 0x0010; }
    bool RelativeMove() const { return axes[0].moveMode == 1; }

    std::array<uint64_t, 3> rx_{};
    std::array<uint64_t, 3> tx_{};
    std::atomic<int32_t> jogStep_{0};
    std::atomic<bool> jogStepPending_{false};
    std::atomic<bool> homePositionRequest_{false};
    std::atomic<int32_t> homePosition_{0};
    int32_t homeRetries_ = 0;
    std::string configFile_;
    uint32_t positionWindowRead_ = 0;
    std::string dictionaryName_;
    std::atomic<int32_t> powerTimeoutMs_{500};
    uint16_t currentLimit_ = 0;
    std::atomic<int32_t> shaftRevolutions_{1};
    std::atomic<int32_t> countsPerRevolution_{4096};
    int64_t millimetersPerRound_ = 0;
    int32_t refreshApplied_ = 0;
    std::atomic<int32_t> statusInhibitMs_{0};
    std::atomic<int32_t> positionWindow_{0};
    std::atomic<int32_t> positionWindowTime_{50};
    std::atomic<uint32_t> newNode_{0};
    std::atomic<bool> immediateSetpoint_{true};
    std::atomic<uint8_t> homingMethod_{0};
    PerfTimer powerOffTimer_, powerOffPendingTimer_;
    uint8_t savedHomingMethod_ = 0;
    uint32_t homeMask_ = 4, positiveMask_ = 2, negativeMask_ = 1;
    uint16_t lastEmergency_ = 0;
    mutable std::mutex textMutex_;
    std::atomic<uint32_t> errorCode_{0};
    std::string errorText_;
    std::atomic<uint32_t> warningCode_{0};
    std::string warningText_;
    bool powerOffPending_ = false;
    int32_t logMode_ = -1, logControl_ = -1, logCurrent_ = -1, logStatus_ = -1, logRequested_ = -1;
    int32_t jogSpeed_ = 0;  // working speed, revolutions per minute
    int32_t maxSpeedRead_ = 0;
    uint16_t digitalOutputs_ = 0;
    bool bit12_ = false;
    std::atomic<bool> controlWritten_{false};
    ZRFphase phase_;
    // The running sequence is a jog's (written and read by the automation thread only).
    bool jogRunning_ = false;
    PerfTimer sequenceTimer_, jogAdjustTimer_;
};
