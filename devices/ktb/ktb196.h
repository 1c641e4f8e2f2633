#pragma once
// KTB196, the driver of the motor controller board: one axis with a home switch and a brake, three
// digital inputs and two outputs. The board searches its home switch by itself; the driver sets its
// brake and direction options, loads its position counter on request ("Encoder"), and with an encoder
// round-up makes every move forward and brings the counter back into one turn afterwards.
//
// Threads: as KtbMotorBoard. SetConfig "Encoder" blocks the calling thread (never the automation
// thread) until the automation thread has carried out the handshake, at most the axis's time-out.
#include <atomic>
#include <cstdint>
#include <memory>
#include <string>

#include "devices/ktb/ktb_motor.h"

class KTB196 : public KtbMotorBoard {
  public:
    enum State : int {
        IDLE,
        HOME_INIT,
        HOME_WAIT_SDO,
        HOME_WAIT_POWER,
        HOME_WAIT_EXEC,
        HOME_WAIT_END,
        HOME_END,
        JOG_INIT,
        JOG_START,
        JOG_WAIT_ENABLE,
        JOG_WAIT_EXEC,
        JOG_WAIT_RELEASE,
        JOG_WAIT_END,
        JOG_END,
        MOVE_INIT,
        MOVE_WAIT_POWER,
        MOVE_START,
        MOVE_WAIT,
        MOVE_END,
        MOVE_RESET_ENCODER,
    };
    static constexpr uint16_t kBrakePresent = 0x0008;
    static constexpr uint16_t kReverseDirection = 0x4000;
    static constexpr int kBrakeOverrideBit = 13;
    static constexpr int32_t kEncoderSettleMs = 200;

    static const KtbClass kClass;

    static std::unique_ptr<KTB196> Create(const char* name, int unit, const char* spec);
    KTB196(ACC_MANAGER& manager, const char* name, int unit, const char* spec);

    using KtbMotorBoard::MapDigitalInput;
    using KtbMotorBoard::MapDigitalOutput;

    // "PowerTimeout", "EncoderRoundUp", "ReverseDirection", "InvertHomeSwitch", "Brake",
    // "BrakeOverride": stored, 1. "Encoder" (value): loads the board's position counter and waits
    // for it; 1 when the board took it within the axis's time-out, else 0 (the request stays pending).
    int SetConfigValues(const char* key, std::span<const int32_t> values) override;
    // "ErrorMessage" and "WarningMessage": empty; always false.
    bool QueryText(const char* key, std::string& text, int axis) override;
    // Inputs: the second received PDO's bits; outputs: the second sent PDO's bits.
    void ProcessInputs() override;
    void Execute() override;
    int Startup() override;

    bool EncoderRequestPending() const { return encoderRequest_; }

  private:
    void HomeSequence() override;
    void EndActions(AxisFlag flag) override;
    void AdjustMoveTarget() override;
    void MoveEnd() override;
    void FinishMove();
    void SetEncoderStep();
    void AcknowledgeErrors();
    void LogCommandChanges();
    bool SetEncoder(int32_t value);
    void WriteHomeSpeeds();

    int32_t roundUp_ = 0;
    int32_t reverseDirection_ = 0;
    bool invertHomeSwitch_ = false;
    bool brake_ = false;
    std::atomic<bool> brakeOverride_{false};
    std::atomic<int32_t> encoderValue_{0};
    std::atomic<bool> encoderRequest_{false};
    int32_t homeHighSpeed_ = -1;  // the values last written to subs 12 and 13
    int32_t homeLowSpeed_ = -1;
    uint16_t loggedCommands_ = 0;
};
