#pragma once
// Where every error of the printer ends: the machine's reaction, the abort of a running job, the event
// history, and the answer whether the main panel shows the record. Beside it, the machine status that
// tells the other subsystems whether the printer boots, needs initialisation, runs or stands.
//
// Threads: the sink runs on whichever thread raised the error and takes no lock of its own; the event
// history and the log serialise their own writes.
#include <atomic>
#include <cstdint>
#include <memory>

#include "frameworklib/app/error_registry.h"
#include "machine/events/event_log_entry.h"
#include "machine/model/machine_states.h"
#include "oslayer/sync/waitable.h"

// Flag of a record that only switches the machine to local mode.
inline constexpr int32_t kFilteredErrorFlag = 0x40;
// The code of a unit's own errors (their sub-codes are the unit's), and the unit of the legacy motion
// board's errors.
inline constexpr int32_t kUnitErrorCode = 500;
inline constexpr int32_t kLegacyMotionUnit = 103;
// The code of the carriage unit's errors.
inline constexpr int32_t kCarriageUnitError = 64;

// What the sink reaches of the rest of the system.
class ErrorSinkServices {
  public:
    virtual ~ErrorSinkServices() = default;
    // Parameter 215 (glue application mode): the legacy motion unit's error 500/58 is expected then.
    virtual bool GlueApplicationMode() = 0;
    virtual void PostPanelCommand(uint64_t code, int64_t argument) = 0;
    virtual void EnterLocalMode() = 0;                        // without waiting
    virtual void HandleError(const ErrorRecord& record) = 0;  // sets the error event before it returns
    virtual void RequestAbort(int32_t code, int32_t sub1, int32_t sub2) = 0;
    virtual void AppendEvent(const EventLogEntry& entry) = 0;
};

// The sink: true when the record goes on to the main panel.
bool SinkError(ErrorSinkServices& services, const ErrorRecord& record);
// The history entry of an error: code 200, "Error: " and the code text, the message without brackets.
EventLogEntry ErrorEventEntry(const ErrorRecord& record);

// The machine status with the semaphore that wakes the companion unit's connection at each change.
class MachineStatus {
  public:
    static constexpr int32_t kSemaphoreMaximum = 100;

    int32_t Get() const { return status_.load(std::memory_order_acquire); }
    // Stores the status; with a semaphore, releases it by one and answers the release result
    // (0 when it is full), else answers the status.
    int32_t Set(int32_t status);
    // Stores the status only while it is still `expected` (a semaphore is released as by Set); false
    // when another status was stored meanwhile.
    bool Replace(int32_t expected, int32_t status);
    // Made by the start of the network ports when the companion unit is enabled.
    std::shared_ptr<os::Semaphore> CreateSemaphore();
    // Forgets the semaphore (the companion unit switched off); a connection waiting on it keeps it.
    void ClearSemaphore() { std::atomic_store(&semaphore_, std::shared_ptr<os::Semaphore>()); }
    std::shared_ptr<os::Semaphore> Semaphore() const { return std::atomic_load(&semaphore_); }

  private:
    // With a semaphore, releases it by one and answers the release result, else answers `status`.
    int32_t ReleaseSemaphore(int32_t status) const;

    std::atomic<int32_t> status_{ST_BOOTING};
    std::shared_ptr<os::Semaphore> semaphore_;
};
