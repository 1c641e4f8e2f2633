/*
 * Decides what an error does to the machine and keeps the machine status that other threads read.
 * SinkError tries its special cases first and returns at the one that fits; an ordinary error goes
 * through log, reaction, abort and history in that order. A status change is stored first and then
 * releases the semaphore, so a woken waiter reads the new status or a later one.
 */
#include "machine/control/error_sink.h"

#include "frameworklib/app/languages.h"
#include "frameworklib/log/zrf_log.h"
#include "machine/control/command_executor.h"
#include "machine/model/io_ids.h"

namespace {

constexpr int32_t kExpectedGlueSub = 58;
constexpr int32_t kFrameworkErrorCode = 905;
constexpr int32_t kFrameworkErrorSub = 2;

int MainAppLog() {
    static const int source = RegisterLogSource(GetLog(), "MainApp");
    return source;
}

}  // namespace

EventLogEntry ErrorEventEntry(const ErrorRecord& record) {
    EventLogEntry entry;
    entry.code = EventLogEntry::kCodeError;
    entry.description = "Error: " + record.codeText;
    entry.notes = LanguageTable::StripBrackets(record.message());
    return entry;
}

bool SinkError(ErrorSinkServices& services, const ErrorRecord& record) {
    if (record.unit == kLegacyMotionUnit && record.code == kUnitErrorCode &&
        record.sub1 == kExpectedGlueSub && services.GlueApplicationMode())
        return false;
    // A framework error is never shown: the panel closes the remote panel instead.
    if (record.code == kFrameworkErrorCode && record.sub1 == kFrameworkErrorSub) {
        services.PostPanelCommand(panel_code::kCloseRemotePanel, 0);
        return false;
    }
    // Filtered errors leave here without the reaction, the abort or a history entry, yet still go
    // on to the panel.
    if ((record.flags & kFilteredErrorFlag) != 0) {
        services.EnterLocalMode();
        LogPrintf(GetLog(), MainAppLog(), "EnterLocalMode due to filtered error %s", record.codeText.c_str());
        return true;
    }
    LogPrintf(GetLog(), ControlLogSource(), "SetError: %s = %s", record.codeText.c_str(),
              record.message().c_str());
    services.HandleError(record);
    services.RequestAbort(record.code, record.sub1, record.sub2);
    services.AppendEvent(ErrorEventEntry(record));
    return true;
}

int32_t MachineStatus::Set(int32_t status) {
    status_.store(status, std::memory_order_release);
    return ReleaseSemaphore(status);
}

bool MachineStatus::Replace(int32_t expected, int32_t status) {
    // On a mismatch nothing is stored and the semaphore stays untouched, so no waiter wakes for a
    // change that did not happen.
    if (!status_.compare_exchange_strong(expected, status, std::memory_order_acq_rel)) return false;
    ReleaseSemaphore(status);
    return true;
}

int32_t MachineStatus::ReleaseSemaphore(int32_t status) const {
    // The local share keeps the semaphore alive if ClearSemaphore runs meanwhile.
    const std::shared_ptr<os::Semaphore> semaphore = Semaphore();
    if (!semaphore) return status;
    return semaphore->release(1) ? 1 : 0;
}

std::shared_ptr<os::Semaphore> MachineStatus::CreateSemaphore() {
    auto semaphore = std::make_shared<os::Semaphore>(0, kSemaphoreMaximum);
    std::atomic_store(&semaphore_, semaphore);
    return semaphore;
}
