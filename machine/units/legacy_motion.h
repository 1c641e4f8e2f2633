#pragma once
// Legacy_Motion_PLC, the legacy motion board of the older printers: a self-contained controller of the
// carriage (X), the belt (Y), the carriage height (Z), the wiper, the pressure roll and the machine's
// lamps, buttons and safety inputs, on CANopen node 103. The board homes, jogs and positions by itself;
// the unit turns the axis commands and the machine's signals into its command bits, runs the handshake
// of each command (legacy_motion_sequences.cpp), keeps its two parameter records in step by SDO, reads
// its status record on request and decodes its errors.
//
// Threads: Execute, Startup and Unload run on the automation thread (Startup on the connecting thread
// before the loop runs). ReadStatus, Synchronize and SendParameters run on machine control's threads:
// each sets its request flag and waits, bounded, for the cycle to clear it. The records are guarded by
// a mutex that the cycle holds only while it copies or transfers them.
#include <array>
#include <atomic>
#include <cstdint>
#include <mutex>
#include <optional>
#include <span>

#include "devices/base/io_records.h"
#include "devices/base/zrf_phase.h"
#include "machine/units/legacy_unit.h"

class Legacy_Motion_PLC : public LegacyUnit {
  public:
    static constexpr int kNode = 103;
    static constexpr int kAxisX = 0, kAxisY = 1, kAxisZ = 2, kAxisS = 3, kAxisWiper = 4;
    static constexpr size_t kStatusLength = 20;
    static constexpr size_t kParamsLength = 100;

    Legacy_Motion_PLC(PLOTTER& plotter, ACC_MANAGER& manager, const char* variant, const char* name, int node,
                      const char* spec);
    ~Legacy_Motion_PLC() override;

    using ZRFdrv::SetConfig;
    // "AdjustJogSpeed", "Approach", "MinThreshold", "CheckDriverFault" and "KeepPosition" (with the
    // second value); keys without regard to case; per-axis keys only for axes 0 and 1. Always 1.
    int SetConfig(const char* key, int32_t axis, int32_t value) override;
    int SetConfig(const char* key, int32_t axis, int32_t value, int32_t second);
    // Axis, value and (for "KeepPosition") the second value.
    int SetConfigValues(const char* key, std::span<const int32_t> values) override;
    // "ErrorMessage" and "WarningMessage": empty, false; "EncoderRange" and "AccDecRamp" as QueryValue.
    bool QueryText(const char* key, std::string& text, int axis) override;
    // "EncoderRange": 0x7FFFFFFF; "AccDecRamp" with n, a, b, s in args: the ramp sum; other keys 0.
    int64_t QueryValue(const char* key, const int32_t* args = nullptr) const;
    static int32_t AccDecRampSum(int32_t n, int32_t a, int32_t b, int32_t s);

    bool ReadStatus() override;
    bool Synchronize() override;
    bool SendParameters() override;
    void Execute() override;
    void Unload() override;
    int Startup() override;

    bool Motion3() const { return motion3_; }
    int32_t AdjustJogSpeed() const { return adjustJogSpeed_; }
    // Copies of the records, for monitors and tests.
    std::array<uint8_t, kStatusLength> StatusRecord() const;
    std::array<uint8_t, kParamsLength> ParamsRecord(int record) const;
    int HandshakeState() const { return handshakeState_; }

    // The request flags between the waiting operations and the cycle.
    std::atomic<uint8_t> params1Request{0}, params2Request{0}, statusRequest{0}, encoderRequest{0};

  private:
    struct PerAxis {
        std::atomic<int32_t> approach{0}, minThreshold{0}, keepPositionValue{0}, keepPositionMode{0},
            checkDriverFault{0};
    };

    // The cycle's steps.
    void CopyInputs();
    void RunSequences();
    void WriteOutputs();
    void ServeSdoRequests();
    void HandleBoardErrors();
    void DecodeBoardError(int code);
    bool TransmitParams(int record);
    // Copies the parameter sources into the records; answers which record changed.
    std::pair<bool, bool> UpdateParameterRecords();
    bool Unloaded() const { return device == nullptr || unloaded_; }
    bool WaitingEnds() const override { return Unloaded(); }

    // The sequences (legacy_motion_sequences.cpp).
    void ReadEncoderStep();
    void CopyEncoders();
    void ButtonsStep();
    void PressureRollStep();
    void WasherSignals();
    void WiperStep();
    void WiperCycleStep();
    void WiperMoveStep();
    void LampsStep();
    void CappingStep();
    void XGroup();
    void YGroup();
    void ZGroup();
    void XHomeStep();
    void XMoveStep();
    void YMoveStep();
    void ZHomeStep();
    void ZMoveStep();
    struct JogBits {
        int axis, forward, reverse, busy, slot;
        bool checksReleaseFlag;  // WAIT BEGIN looks at the jog flag
        bool checksError;        // WAIT RELEASE looks at the error flag
        bool timeoutToIdle;      // the time-outs go straight to IDLE
        int32_t beginTimeoutCode;
        const char* logFormat;
    };
    void JogStep(ZRFphase& phase, const JogBits& bits);
    void EndCommand(int axis, AxisFlag flag);
    void EndCommandAt(ZRFphase& phase, int axis, AxisFlag flag);
    bool BoardErrorWithoutWarning() const;
    void RaiseAxis(int axis, int32_t code, int32_t sub1 = 0, int32_t sub2 = 0);

    bool motion3_;
    std::atomic<int32_t> adjustJogSpeed_{0};
    std::array<PerAxis, 2> perAxis_{};
    std::atomic<bool> unloaded_{false};

    mutable std::mutex recordsMutex_;
    LegacyRecord status_;
    LegacyRecord params1_;
    LegacyRecord params2_;
    int retries_ = 0;
    std::optional<int64_t> lastFailureMs_;
    std::atomic<int64_t> lastStatusReadMs_{-1000};
    bool errorEpisode_ = false;
    int handshakeState_ = 10;

    // Sequence state.
    ZRFphase xHome_, xJog_, xMove_, yJog_, yMove_, zHome_, zJog_, zMove_, readEncoder_;
    int wiperCycleState_ = 10;
    int wiperMoveState_ = 10;
    bool xBackward_ = false;
    int32_t lastYReading_ = 0;
    std::array<uint8_t, 6> lastButtons_{};
    PerfTimer rePressTimer_;
    bool beeperOn_ = false;
};
