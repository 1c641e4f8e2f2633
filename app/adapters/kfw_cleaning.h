#pragma once
// The heads cleaning as the program wires it: machine control's commands, outputs and readings, the
// head link's suspension of printing, the current job's and the ink-usage list's cleaning counts and
// the event log.
#include <array>
#include <atomic>
#include <cstdint>

#include "machine/control/heads_cleaning.h"

class EventLog;
class MachineControl;
class MachineData;

// Cleanings of the current job per ink channel and kind; zeroed when a job starts.
class JobCleanings {
  public:
    void Reset();
    void Add(int channel, int kind);
    uint8_t Count(int channel, int kind) const;

  private:
    std::array<std::array<std::atomic<uint8_t>, 3>, 8> counts_{};
};

class KfwCleaningMachine : public CleaningMachine {
  public:
    KfwCleaningMachine(MachineControl& control, MachineData& data, EventLog& events, JobCleanings& job)
        : control_(control), data_(data), events_(events), job_(job) {}

    int Model() override;
    bool ControlDisabled() override;
    int Command(int command, const CommandArgs& args) override;
    int WaitCommand(int id, int seconds) override;
    void Delay(int milliseconds) override;
    void Sleep(int milliseconds) override;
    void SetOutput(int channel, int value) override;
    int64_t Status(int id) override;
    void UpdateEncoders() override;
    int32_t XEncoder() override;
    int32_t ZEncoder() override;
    int32_t TankPressure() override;
    int32_t CarriageAcceleration() override;
    int32_t CarriageDeceleration() override;
    bool ChannelEnabled(int channel) override;
    bool SingleValveSupply() override;
    bool PmuTestMode() override;
    void SetCleaningActive(bool active) override { cleaningActive_.store(active); }
    // No drive of the machines built so far switches its power off at rest.
    void SetZKeepPowered(bool) override {}
    void ApplyChannelSettings() override;
    int32_t JobState() override;
    bool HeadsParkedByOperator() override;
    void SuspendPrinting(int flag) override;
    void CountCleaning(int kind, uint8_t selected) override;
    int AppendEvent(EventLogEntry& entry) override;
    int64_t Now() override;
    void RaiseError(int32_t code) override;

    bool CleaningActive() const { return cleaningActive_.load(); }

  private:
    MachineControl& control_;
    MachineData& data_;
    EventLog& events_;
    JobCleanings& job_;
    std::atomic<bool> cleaningActive_{false};
};
