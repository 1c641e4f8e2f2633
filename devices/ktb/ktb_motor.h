#pragma once
// What the KTB motor boards (KTB183, KTB196) share: the board's motor object 0x2071 and its "ccr"
// dictionary, the board error texts, the status and command words of the first PDO pair, the caches
// of the values written to the board, the software limits, and the jog and move handshakes. Each board
// runs them as states of its own phase; the home handshake and the start-up are the board's.
//
// Received PDO 1: bit 0 "Execute", 2 "Error bit", 12 "Ref.Done", 13 power missing; byte 2 the board's
// error code, byte 3 the invalid parameter; bytes 4-7 the position ("Encoder"). Sent PDO 1: command
// bits 0-10, bits 16-30 the speed and bit 31 reverse, bytes 4-7 the target position.
//
// Threads: the sequences run on the automation thread; commands are armed from other threads through
// the base's slots; Startup on the fieldbus connect thread before the loop takes the board.
#include <atomic>
#include <cstdint>
#include <string>

#include "devices/base/io_records.h"
#include "devices/base/zrf_phase.h"
#include "devices/ktb/ktb_board.h"

class KtbMotorBoard : public KtbBoard {
  public:
    static constexpr uint16_t kMotorObject = 0x2071;
    static constexpr int32_t kAxisTimeoutMs = 45000;

    // Command bits of sent PDO 1.
    enum Command : int {
        kRelativePos = 0,
        kAbsolutePos = 1,
        kStartJog = 2,
        kStopJog = 3,
        kHome = 4,
        kUnlockBrake = 5,
        kRun = 6,
        kResetError = 7,
        kAbortOp = 8,
        kEncoderRequest = 9,
        kSetEncoder = 10,
    };
    // Status bits of received PDO 1.
    enum Status : int { kExecute = 0, kErrorBit = 2, kRefDone = 12, kPowerMissing = 13 };

    // Axis and board error codes.
    static constexpr int32_t kErrBoard = 500;
    static constexpr int32_t kErrJogNotStarted = 501;
    static constexpr int32_t kErrHomeNotStarted = 502;
    static constexpr int32_t kErrMoveNotStarted = 503;
    static constexpr int32_t kErrJogTimeout = 504;
    static constexpr int32_t kErrHomeTimeout = 505;
    static constexpr int32_t kErrMoveTimeout = 506;
    static constexpr int32_t kErrHomeNotExecuted = 508;
    static constexpr int32_t kErrInvalidParameter = 8;  // board error code

    using KtbBoard::MapDigitalInput;
    using KtbBoard::MapDigitalOutput;
    using KtbBoard::SetConfigText;
    // Inputs: the second received PDO's bits; outputs: the second sent PDO's bits.
    void MapDigitalInput(int, int index, std::atomic<uint8_t>* variable) override {
        MapRxBit(1, index, variable);
    }
    void MapDigitalOutput(int, int index, std::atomic<uint8_t>* variable) override {
        MapTxBit(1, index, variable);
    }
    // "ConfigFile".
    int SetConfigText(const char* key, const char* text) override;

    int Phase() const { return phase_; }
    uint16_t StatusWord() const { return static_cast<uint16_t>(RxPdo(0)); }
    uint16_t CommandWord() const { return static_cast<uint16_t>(TxPdo(0)); }
    uint16_t SpeedWord() const { return static_cast<uint16_t>(TxPdo(0) >> 16); }
    int32_t TargetPosition() const { return static_cast<int32_t>(TxPdo(0) >> 32); }
    int32_t Encoder() const { return static_cast<int32_t>(RxPdo(0) >> 32); }
    uint16_t AxisConfiguration() const { return axisConfig_; }

  protected:
    // The first state numbers of the jog and move handshakes in the board's phase; the states follow
    // in the order INIT, START, WAIT_ENABLE, WAIT_EXEC, WAIT_RELEASE, WAIT_END, END (jog) and INIT,
    // WAIT_POWER, START, WAIT, END (move).
    struct PhaseLayout {
        int jogInit;
        int moveInit;
    };
    enum JogStep : int {
        kJogInit,
        kJogStart,
        kJogWaitEnable,
        kJogWaitExec,
        kJogWaitRelease,
        kJogWaitEnd,
        kJogEnd
    };
    enum MoveStep : int { kMoveInit, kMoveWaitPower, kMoveStart, kMoveWait, kMoveEnd };

    KtbMotorBoard(ACC_MANAGER& manager, const KtbClass& boardClass, const char* name, int unit,
                  const char* spec, PhaseLayout layout, const char* spareName);

    // --- Words of the image ---
    bool Status(int bit) const { return RxBit(0, bit); }
    uint8_t BoardError() const { return static_cast<uint8_t>(RxField(0, 16, 8)); }
    uint8_t ParameterError() const { return static_cast<uint8_t>(RxField(0, 24, 8)); }
    bool CommandBit(int bit) const { return TxBit(0, bit); }
    void SetCommandBit(int bit, bool on) { SetTxBit(0, bit, on); }
    void SetCommandWord(uint16_t word) { SetTxField(0, 0, 16, word); }
    void SetSpeed(int32_t speed, bool reverse);
    void SetSpeedWord(int32_t word) { SetTxField(0, 16, 16, static_cast<uint32_t>(word)); }
    void SetTarget(int32_t position) { SetTxField(0, 32, 32, static_cast<uint32_t>(position)); }

    // --- Sequence helpers ---
    ZRFaxis& Axis0() { return axes[0]; }
    int32_t AxisTimeout() const { return axes[0].custom[kAxisTimeout]; }
    void EnterWithTimer(int state);
    int64_t Elapsed() { return timer_.ElapsedMs(); }
    // Ends the running sequence: the board's end actions, the completion event, IDLE, the flag cleared.
    void End(AxisFlag flag);
    void Fail(AxisFlag flag, int32_t code, int32_t sub);
    // Texts of the sequences: level 2 for the requests and done texts, level 1 for the others.
    void Trace(int level, const char* format, ...) __attribute__((format(printf, 3, 4)));
    virtual void EndActions(AxisFlag flag) = 0;

    // One step of the sequence that owns the phase, or, when it is IDLE, of the one the flags ask for
    // (home, move, jog); false when none runs.
    bool StepSequences();
    virtual void HomeSequence() = 0;
    void JogSequence();
    void MoveSequence();
    // The last home states both boards have, HOME_WAIT_EXEC, HOME_WAIT_END and HOME_END in a row:
    // waiting for the board to begin and to end its homing. False in other states.
    bool HomeLastStates(int waitExec, int32_t timeoutSub);

    // Board-specific parts of the shared handshakes.
    virtual void WriteRamps(int32_t, int32_t) {}
    virtual void AdjustMoveTarget() {}
    virtual void MoveEnd() { End(kFlagMove); }

    // Writes the acceleration and deceleration when they differ from the cached values.
    void WriteCachedRamps(int32_t acceleration, int32_t deceleration);
    // Keeps the board's software limits in step with the axis's (0x2071 subs 17, 18 and bit 7 of 3).
    void FollowSoftwareLimits();
    void WriteAxisConfiguration(uint16_t config);
    bool ReadMotorWord(uint8_t sub, uint16_t& value);
    bool WriteMotor(uint8_t sub, uint32_t length, int32_t value);
    // The status and input words in the debug log (log flags above 3).
    void LogStatusChanges();
    int LoadConfiguration();
    void RegisterBoardErrors();

    ZRFphase phase_;
    PerfTimer timer_;
    std::string configFile_;
    int32_t powerTimeout_ = 0;
    // What was last written to the board.
    uint16_t axisConfig_ = 0x2800;
    int32_t acceleration_ = 0;
    int32_t deceleration_ = 0;
    int32_t lowerLimit_ = 0;
    int32_t upperLimit_ = 0;
    bool limitsEnabled_ = false;

  private:
    void HomeWaitExec(int next);
    void HomeWaitEnd(int next, int32_t timeoutSub);
    void JogStart();
    void JogWaitRelease();
    void MoveInit();
    void MoveWait();
    // True (and the sequence failed) when the board reports an error.
    bool BoardFailed(AxisFlag flag, const char* text);

    const PhaseLayout layout_;
    std::array<DictionaryEntry, 43> dictionary_{};
    uint16_t loggedStatus_ = 0;
    uint16_t loggedInputs_ = 0;
};
