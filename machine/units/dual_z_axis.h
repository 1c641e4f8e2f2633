#pragma once
// DualZaxis, the carriage-height axis of the models that lift the carriage with two servo motors: the
// unit is one field device whose axis 0 callers jog, move and home; it gives each command to both motors
// (MKT drives), completes it when both have, and checks every cycle that the two absolute encoders
// (MSA501) on the two sides stay within the allowed distance of each other. Axes 1-4 mirror motor 1,
// motor 2, encoder 1 and encoder 2. The unit has no bus device: its four sub-devices, added to the
// automation object before it, are stepped before it in every cycle.
//
// Threads: Jog, Move, Home and the text commands run on the caller's thread (Home sleeps there between
// its steps while the automation loop goes on); Execute on the automation thread. A command publishes
// its wait list by setting the wait-pending flag last (release); the cycle reads the list only once it
// sees the flag (acquire).
#include <array>
#include <atomic>
#include <chrono>
#include <cstdint>
#include <memory>
#include <string>

#include "devices/base/zrf_drv.h"
#include "oslayer/time/clock.h"

class ACC_MANAGER;
class MKT;
class MSA501;
class ZRFauto;

class DualZaxis : public ZRFdrv {
  public:
    static constexpr int32_t kErrDriver = 500;
    static constexpr int32_t kSubMismatch = 1;
    static constexpr int32_t kDefaultMaxDelta = 80;
    static constexpr int32_t kJogRefreshMs = 10;
    static constexpr int32_t kIdleRefreshMs = 250;
    static constexpr int32_t kStopOffset = 8;
    static constexpr const char* kMaxDeltaParameter = "Motion.CarriageHeight.MaxEncodersDelta";

    // Where the sub-devices are: the fieldbus manager (null: the program's) and the
    // device addresses of motor n and encoder n (empty: "tarvo_ktb:1->can<n-1>:1" and ":5"); the clock
    // Home sleeps on (null: the system clock).
    struct Options {
        ACC_MANAGER* manager = nullptr;
        std::array<std::string, 2> motorSpecs;
        std::array<std::string, 2> encoderSpecs;
        os::Clock* clock = nullptr;
    };

    DualZaxis(const char* name, int unit, ZRFauto& automation);
    DualZaxis(const char* name, int unit, ZRFauto& automation, Options options);
    ~DualZaxis() override;

    using ZRFdrv::Home;
    using ZRFdrv::Jog;
    using ZRFdrv::Move;
    using ZRFdrv::SetConfig;

    // The unit's text commands ("HomePosition", "Initialize", "M1_MoveToM2" ...); always 0.
    int SetConfig(const char* key, int32_t value1, int32_t value2) override;
    // "ErrorMessage" and "WarningMessage": axes 1-4 ask their sub-device; other axes the mismatch or the
    // first sub-device that is not Ready.
    bool QueryText(const char* key, std::string& text, int axis) override;
    // Resets the sub-devices that are not Ready; true.
    bool ResetFault(int axis) override;
    int Jog(int axis, bool on, int32_t direction, int32_t speed, int32_t acceleration,
            int32_t deceleration) override;
    bool Move(int axis, int32_t mode, int32_t position, int32_t speed, int32_t acceleration,
              int32_t deceleration, int32_t extra) override;
    // Blocks its caller about 1.8 s on the unit's clock.
    int Home(int axis, int32_t lowSpeed, int32_t highSpeed) override;
    void Execute() override;
    int Startup() override { return 0; }

    MKT& Motor(int n) const { return *motors_.at(n - 1); }
    MSA501& Encoder(int n) const { return *encoders_.at(n - 1); }
    bool Mismatch() const { return mismatch_.load() != 0; }
    bool SyncCheck() const { return syncCheck_.load(); }
    bool WaitPending() const { return waitPending_.load(std::memory_order_acquire); }

  private:
    ZRFdrv& MotorDrv(int n) const;
    ZRFdrv& EncoderDrv(int n) const;
    int32_t EncoderPosition(int n) const;
    // The common start of a command: the wait list emptied and the unit's completion event reset.
    void BeginCommand();
    void AddWait(int motor);
    void SetMotorRefresh(int32_t ms);
    void HomeMotor(int motor, int32_t position);
    void PresetEncoder(int encoder, int32_t position);
    void MoveMotorToOther(int axis, int other);
    void CheckSync();
    void MirrorAxes();
    void CompleteWait();

    std::array<std::unique_ptr<MKT>, 2> motors_;
    std::array<std::unique_ptr<MSA501>, 2> encoders_;
    std::array<ZRFdrv*, 4> resetOrder_{};
    std::array<std::atomic<os::Event*>, 2> waitList_{};
    std::atomic<int> waitCount_{0};
    std::atomic<bool> waitPending_{false};
    int lastMismatch_ = 0;
    std::atomic<int> mismatch_{0};
    bool lastBusy_ = false;
    std::atomic<bool> syncCheck_{true};
    os::Clock& clock_;
};
