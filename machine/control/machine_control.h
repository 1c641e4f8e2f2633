#pragma once
// The machine control state that the error reaction and the mode changes share: remote and local
// mode with the event the print-job control waits on, the job-request count, the machine's
// status-flag word, and the reaction to errors that ends every waiting command.
//
// Threads: mode changes and error reactions run on the caller's thread; the flag word and the remote
// flag are atomics written whole.
#include <atomic>
#include <cstdint>

#include "frameworklib/app/error_registry.h"
#include "machine/control/command_executor.h"
#include "oslayer/sync/waitable.h"

// Print-job states of the print engine that machine control tests.
enum JobStateValue : int32_t { kJobIdle = 0, kJobPrinting = 5, kJobAborting = 6 };

class MachineControl {
  public:
    static constexpr uint32_t kFlagMediaEnd = 0x10;
    static constexpr int32_t kJobRequestMaximum = 1000;
    static constexpr int kLocalWaitSeconds = 30;

    // `jobState` is the print engine's job state, read on every mode change.
    MachineControl(CommandExecutor& executor, const std::atomic<int32_t>& jobState);

    bool IsRemoteMode() const { return remote_.load(std::memory_order_acquire); }
    int EnterRemoteMode();
    // With `wait` and a job printing, first waits for the carriage and the belt and stops the winders.
    int EnterLocalMode(bool wait);
    // The machine's reaction to an error (null: the emergency); always ends with the error event set.
    void HandleError(const ErrorRecord* record);

    os::Event& RemoteModeEvent() { return remoteModeEvent_; }
    os::Semaphore& JobRequestSemaphore() { return jobRequests_; }
    std::atomic<uint32_t> machineFlags{0};
    // Set by remote mode; read and cleared by the timed-events supervision.
    std::atomic<bool> foldReported{false};

  private:
    CommandExecutor& executor_;
    const std::atomic<int32_t>& jobState_;
    std::atomic<bool> remote_{false};
    os::Event remoteModeEvent_{true, false};
    os::Semaphore jobRequests_{0, kJobRequestMaximum};
};
