#pragma once
// One heads-cleaning cycle: the carriage to the capping station, ink pushed through the selected
// channels by the recipe of the chosen kind, the capping opened, the heads wiped group by group, and a
// background thread that restores the ink pressure and reopens the channel inlets one by one as their
// heads are wiped. A cycle that succeeds is recorded as an event.
//
// Threads: the cycle runs on its caller's thread and blocks for its whole length; callers serialise
// through the command layer and the panel. The pressure-restore thread runs beside it and shares only
// the channels' done flags, the abort flag and the phase (atomics). A failed cycle tells the thread to
// stop; the next cycle, and the destructor, join it (it ends within one poll of being told).
#include <array>
#include <atomic>
#include <chrono>
#include <cstdint>
#include <mutex>
#include <string>
#include <thread>

#include "devices/base/zrf_phase.h"
#include "machine/control/command_executor.h"
#include "machine/events/event_log_entry.h"
#include "oslayer/sync/waitable.h"

// What the cleaning cycle drives and reads of the machine. The application wires machine control, the
// head link and the event log behind it; tests put a recording fake in its place.
class CleaningMachine {
  public:
    virtual ~CleaningMachine() = default;
    virtual int Model() = 0;
    virtual bool ControlDisabled() = 0;
    // CTRL_Command (with kCommandWait in the id to wait, 30 s) and CTRL_WaitCommand.
    virtual int Command(int command, const CommandArgs& args) = 0;
    virtual int WaitCommand(int id, int seconds) = 0;
    // CTRL_Delay (panel messages pumped), and a plain sleep; both on the machine's clock.
    virtual void Delay(int milliseconds) = 0;
    virtual void Sleep(int milliseconds) = 0;
    virtual void SetOutput(int channel, int value) = 0;
    virtual int64_t Status(int id) = 0;
    virtual void UpdateEncoders() = 0;
    virtual int32_t XEncoder() = 0;
    virtual int32_t ZEncoder() = 0;
    // The ink tank pressure (analog input, hundredths of a millibar).
    virtual int32_t TankPressure() = 0;
    // The carriage acceleration and deceleration of the motion settings.
    virtual int32_t CarriageAcceleration() = 0;
    virtual int32_t CarriageDeceleration() = 0;
    virtual bool ChannelEnabled(int channel) = 0;
    virtual bool SingleValveSupply() = 0;
    virtual bool PmuTestMode() = 0;
    virtual void SetCleaningActive(bool active) = 0;
    // The Z drive keeps its power while the capping is open (models 8, 10 to 14).
    virtual void SetZKeepPowered(bool on) = 0;
    virtual void ApplyChannelSettings() = 0;
    virtual int32_t JobState() = 0;
    virtual bool HeadsParkedByOperator() = 0;
    virtual void SuspendPrinting(int flag) = 0;
    // One more cleaning of `kind` for the channels of `selected` (bit c), in the current job's record
    // and the ink-usage list.
    virtual void CountCleaning(int kind, uint8_t selected) = 0;
    virtual int AppendEvent(EventLogEntry& entry) = 0;
    virtual int64_t Now() = 0;  // seconds since 1970
    virtual void RaiseError(int32_t code) = 0;
};

class HeadsCleaning {
  public:
    static constexpr int kChannels = 8;
    enum Kind : int { kSoft = 0, kNormal = 1, kStrong = 2 };
    enum Phase : int { kIdle = 0, kAtmospheric = 1, kNegative = 2, kOpenInlet = 3, kDone = 4, kError = 5 };
    static constexpr uint8_t kEventCode = 140;  // + kind
    static constexpr int32_t kRestoreTimeoutError = 78;
    static constexpr int kRestoreWaitMs = 300000;
    static constexpr int kZRiseLimitMs = 30000;

    explicit HeadsCleaning(CleaningMachine& machine);
    ~HeadsCleaning();
    HeadsCleaning(const HeadsCleaning&) = delete;
    HeadsCleaning& operator=(const HeadsCleaning&) = delete;

    // One cycle (kind 0 to 2) on the channels chosen for cleaning, or on those of `selected` (bit c):
    // 0 when it failed or did not run, 1 when it ran (its event recorded).
    int Execute(int kind);
    int Execute(int kind, uint8_t selected);

    int PhaseState() const { return phase_; }
    bool ChannelDone(int channel) const { return done_[static_cast<size_t>(channel)].load(); }
    // The event texts of a cycle.
    static std::string EventDescription(int kind);
    static std::string EventNotes(uint8_t selected);

  private:
    // One valve setting: the values of the groups 115, 99, 107, 123, 131, 139, 45.
    using Setting = std::array<int, 7>;
    struct Step {
        Setting setting;
        int milliseconds;
        bool byColour;
    };

    uint8_t Selection() const;
    int Colours() const;
    void SetChannelOutputs(uint8_t mask, const Setting& setting);
    bool Prepare();
    void RunRecipe(int kind);
    void PulseByColour(const Step& step);
    bool Uncap();
    bool ShakeCarriage();
    void RestoreBeforeWiping();
    bool Wipe();
    bool WipeGroup(int group, int32_t position, int32_t speed, int32_t acc, int32_t dec);
    bool WaitZRise(int32_t target);
    bool Finish();
    void OpenInlets();
    void CloseValves();
    void StartRestore(Phase phase);
    int StopRestore(bool failed);
    void JoinRestore();
    int RestorePressure(Phase phase);
    // Sleeps on the machine's clock in slices; false when the restore was told to stop.
    bool RestoreSleep(int milliseconds);
    bool WaitWhile(bool (HeadsCleaning::*condition)() const, bool* aborted);
    bool TankBelowAtmosphere() const;
    bool TankAboveMeniscus() const;
    int Load2Tank() const;

    CleaningMachine& machine_;
    int controlSource_ = 0;
    ZRFphase phase_;
    int32_t savedX_ = 0;
    uint8_t selected_ = 0;
    std::array<std::atomic<bool>, kChannels> done_{};
    std::atomic<bool> abort_{false};
    os::Event restoreDone_{true, true};
    std::atomic<int> restoreExit_{0};
    std::thread restore_;
};
