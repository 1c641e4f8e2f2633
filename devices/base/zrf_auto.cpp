/*
 * Keeps the tables of drivers and cycle callbacks, brings the fieldbus and the loop thread up and
 * down, and offers blocking axis commands, error delivery and status queries on top. Drivers are
 * added before the start, which loads the debug flags, connects, and only then starts the thread.
 * The tables are atomics filled so that a reader never finds a half-written entry. Stopping goes
 * the other way: the thread ends before the fieldbus is disconnected and its devices are deleted.
 */
#include "devices/base/zrf_auto.h"

#include <pthread.h>
#include <sched.h>

#include <algorithm>
#include <cstdio>

#include "devices/base/device_log.h"
#include "devices/base/perf_counter.h"
#include "devices/monitors/monitors.h"
#include "fieldbus/access/acc_manager.h"
#include "frameworklib/app/error_query.h"
#include "frameworklib/app/zrf_app.h"
#include "frameworklib/log/zrf_log.h"
#include "frameworklib/system/write_filter.h"
#include "oslayer/fs/atomic_file.h"
#include "oslayer/fs/whole_file.h"
#include "oslayer/ui/message_queue.h"

// The object constructed last; its destructor clears the pointer only if it still refers to that
// object.
ZRFauto* ZRFauto::Instance = nullptr;

namespace {

using namespace std::chrono_literals;

constexpr auto kStartPause = 500ms;
constexpr int32_t kRestartRequired = 400;

// Runs the calling thread at the loop's real-time priority when the process may; says once when not.
void RaiseLoopPriority(int logSource) {
    sched_param param{};
    param.sched_priority = ZRFauto::kRealTimePriority;
    if (pthread_setschedparam(pthread_self(), SCHED_FIFO, &param) == 0) return;
    static std::atomic<bool> said{false};
    if (!said.exchange(true))
        LogPrintf(GetLog(), logSource, "Automation loop: real-time priority not permitted, normal priority");
}

}  // namespace

// ---- DebugFlags ----

void DebugFlags::Load(const char* path) {
    bytes.fill(0);
    unreadable = false;
    // Read without blocking: a pipe in the file's place must not hold the start.
    const os::WholeFile file = os::readWholeFile(path);
    // An unreadable file differs from a missing one: both give the default flags below, but this
    // one also blocks Save.
    if (file.status == os::FileRead::kUnreadable) {
        LogPrintf(GetLog(), 0, "cannot read %s: %s; it is kept as it is", path, file.error.message().c_str());
        unreadable = true;
    }
    if (file.status != os::FileRead::kOk) {
        // The bytes were just cleared, so each becomes 0x02, the same default ApplyDebugFlags uses
        // for a device outside the table.
        for (uint8_t& b : bytes) b = static_cast<uint8_t>((b & 0xFA) | 0x02);
        return;
    }
    // A short file leaves the rest 0; bytes beyond the table are not read.
    std::copy_n(file.content.begin(), std::min(file.content.size(), bytes.size()), bytes.begin());
}

bool DebugFlags::Save(const char* path) const {
    // Saving now would replace contents that were never read with defaults. The block lasts until
    // a later Load succeeds or finds no file.
    if (unreadable) return false;
    const std::string_view content(reinterpret_cast<const char*>(bytes.data()), bytes.size());
    // A result that tests true is an error here, so the commit runs only after a successful
    // replacement.
    if (os::replaceFileAtomically(path, content)) return false;
    return CommitReplacedFile(path);
}

uint8_t* DebugFlags::At(int line, int node) {
    if (line < 0 || line >= kLines || node < 0 || node >= kNodes) return nullptr;
    // One row of kNodes bytes per line; the range check above keeps a bad node from landing in the
    // next row.
    return &bytes[static_cast<size_t>(line * kNodes + node)];
}

// ---- ZRFauto ----

ZRFauto::ZRFauto() : ZRFauto(Options{}) {}

ZRFauto::ZRFauto(Options options)
    : clock_(options.clock ? *options.clock : dev::PerfClock()),
      manager_(options.manager ? *options.manager : AccManager()),
      realTimePriority_(options.realTimePriority) {
    logSource = dev::AutomationLogSource();
    Instance = this;
    InstallMonitors();
}

ZRFauto::~ZRFauto() {
    // Destroying a std::thread that is still joinable would terminate the process.
    if (loopThread_.joinable()) {
        run = false;
        loopThread_.join();
    }
    if (Instance == this) Instance = nullptr;
}

// True lets DeliverError go on; a false answer ends the delivery before the application sees the
// record.
bool ZRFauto::OnError(ErrorRecord*) {
    return true;
}

void ZRFauto::OnProgress(const char*) {}

// ---- Tables ----

ZRFdrv* ZRFauto::AddDriver(ZRFdrv* driver) {
    if (driver == nullptr) return nullptr;
    const int count = DriverCount();
    // The last slot of the table is never filled. A refused driver is returned just like an added
    // one, so only the log shows the refusal.
    if (count >= kDriverSlots - 1) {
        LogPrintf(GetLog(), logSource, "AddDriver %s refused: the table holds %d drivers",
                  driver->name.c_str(), count);
        return driver;
    }
    driver->logSource = static_cast<uint8_t>(RegisterLogSource(GetLog(), driver->name.c_str()));
    if (driver->device != nullptr) driver->device->debug.logSource = driver->logSource;
    // The pointer is stored before the count, so a thread that sees the new count finds the driver
    // in place. Call this from one thread at a time: two callers could read the same count and
    // take the same slot.
    drivers_[count].store(driver, std::memory_order_release);
    driverCount_.store(count + 1, std::memory_order_release);
    return driver;
}

ZRFdrv* ZRFauto::RefDriver(ZRFdrv* driver) {
    if (driver != nullptr) driver->referenceCount.fetch_add(1);
    return driver;
}

void ZRFauto::ReleaseDriver(ZRFdrv** slot) {
    if (slot == nullptr || *slot == nullptr) return;
    ZRFdrv* driver = *slot;
    *slot = nullptr;
    // fetch_sub returns the count before the subtraction, so 1 means this was the last reference.
    // The caller's slot is already null by then and cannot be released twice.
    if (driver->referenceCount.fetch_sub(1) == 1) delete driver;
}

int ZRFauto::CallbackCount() const {
    int count = 0;
    for (const CallbackSlot& slot : callbacks_)
        if (slot.function.load(std::memory_order_acquire) != nullptr) ++count;
    return count;
}

ZRFdrv* ZRFauto::GetDriver(int index) const {
    if (index < 0 || index >= DriverCount()) return nullptr;
    return drivers_[index].load(std::memory_order_acquire);
}

void ZRFauto::AddCycleCallback(CycleCallback function, void* argument) {
    if (function == nullptr) return;
    for (CallbackSlot& slot : callbacks_) {
        // Slots fill from the front and are emptied only all together, so the first free one marks
        // the end and any duplicate has been met before it.
        const CycleCallback present = slot.function.load(std::memory_order_acquire);
        if (present == nullptr) {
            // The argument goes in first: whoever sees the function through its release store also
            // sees the argument that belongs to it.
            slot.argument.store(argument, std::memory_order_relaxed);
            slot.function.store(function, std::memory_order_release);
            return;
        }
        // The same pair is registered once; the same function with another argument gets a slot of
        // its own.
        if (present == function && slot.argument.load(std::memory_order_relaxed) == argument) return;
    }
    LogPrintf(GetLog(), logSource, "AddCycleCallback refused: all %d slots are taken", kCallbackSlots);
}

// Unloads the drivers in the order they were added, then empties both tables. The pointers are
// dropped without touching the reference counts, so holders of a reference must still release it.
void ZRFauto::UnloadDrivers() {
    const int count = DriverCount();
    for (int k = 0; k < count; ++k) {
        ZRFdrv* driver = drivers_[k].load(std::memory_order_acquire);
        if (driver == nullptr)
            LogPrintf(GetLog(), logSource, "Internal error: drvs[%d]->unload = NULL", k);
        else
            driver->Unload();
    }
    for (CallbackSlot& slot : callbacks_) {
        slot.function.store(nullptr, std::memory_order_release);
        slot.argument.store(nullptr, std::memory_order_relaxed);
    }
    // The count falls first, so GetDriver turns indexes away before the pointers disappear.
    driverCount_.store(0, std::memory_order_release);
    for (auto& slot : drivers_) slot.store(nullptr, std::memory_order_release);
}

// ---- Start and stop ----

void ZRFauto::ApplyDebugFlags() {
    const int count = std::min(DriverCount(), AutomationStatistics::kDrivers);
    for (int k = 0; k < count; ++k) {
        ZRFdrv* driver = drivers_[k].load(std::memory_order_acquire);
        if (driver == nullptr || driver->device == nullptr) continue;
        const uint8_t* flags = debugFlags.At(driver->device->line, driver->device->node);
        // A device outside the table keeps the default of a missing file: log flag bit 1, no PDO logging.
        const uint8_t byte = flags ? *flags : 0x02;
        // One byte serves two owners: the driver takes the kDriverBits part, its device the two
        // PDO logging bits. SaveDebugFlags puts them together again.
        driver->logFlags = byte & DebugFlags::kDriverBits;
        driver->device->debug.logRxPdo = (byte & DebugFlags::kRxPdoLog) != 0;
        driver->device->debug.logTxPdo = (byte & DebugFlags::kTxPdoLog) != 0;
    }
}

bool ZRFauto::SaveDebugFlags() {
    const int count = std::min(DriverCount(), AutomationStatistics::kDrivers);
    for (int k = 0; k < count; ++k) {
        ZRFdrv* driver = drivers_[k].load(std::memory_order_acquire);
        if (driver == nullptr || driver->device == nullptr) continue;
        uint8_t* flags = debugFlags.At(driver->device->line, driver->device->node);
        if (flags == nullptr) continue;  // a device outside the table has no byte to keep
        // Clears only the bits rewritten below; the other bits of the byte keep what the file
        // held.
        uint8_t byte =
            *flags &
            static_cast<uint8_t>(~(DebugFlags::kDriverBits | DebugFlags::kRxPdoLog | DebugFlags::kTxPdoLog));
        byte |= driver->logFlags & DebugFlags::kDriverBits;
        if (driver->device->debug.logRxPdo) byte |= DebugFlags::kRxPdoLog;
        if (driver->device->debug.logTxPdo) byte |= DebugFlags::kTxPdoLog;
        *flags = byte;
    }
    if (debugFlags.Save(kDebugFlagsFile)) return true;
    LogPrintf(GetLog(), logSource, "SaveDebugFlags: %s could not be written", kDebugFlagsFile);
    return false;
}

// Tries at most kConnectTries times, and again only when the manager asks for a restart; any other
// error ends the attempts at once. On failure the driver and callback tables are empty, so they
// must be filled again before another start.
bool ZRFauto::ConnectFieldbus() {
    for (int attempt = 1;; ++attempt) {
        if (manager_.Connect([this](const char* text) { ShowProgress(text); })) return true;
        // Copied before RaiseError, which resets the manager's error.
        const AccError kept = manager_.LastError();
        if (kept.code == kRestartRequired && attempt < kConnectTries) {
            LogPrintf(GetLog(), logSource, "Acc.Connect: restart required...");
            continue;
        }
        RaiseError(kept.code, kept.value1, kept.value2, kept.value3, kept.text.c_str());
        // Drivers point to their devices, so they are unloaded before the devices are deleted.
        UnloadDrivers();
        manager_.Disconnect();
        manager_.DeleteDevices();
        return false;
    }
}

void ZRFauto::StartLoopThread() {
    clock_.sleepFor(kStartPause);
    LogPrintf(GetLog(), logSource, "Starting automation loop");
    loopFailed_ = false;
    // Set before the thread exists; set afterwards, it could overwrite the false of a stop.
    run = true;
    loopThread_ = std::thread([this] {
        if (realTimePriority_) RaiseLoopPriority(logSource);
        AutomationLoop();
    });
}

// Returns false if the loop already runs or the fieldbus does not connect. True does not prove
// that a loop runs: with noAuto neither the connection nor the thread is started.
bool ZRFauto::StartAutomation() {
    logSource = dev::AutomationLogSource();
    if (Running()) {
        LogPrintf(GetLog(), logSource, "StartAutomation: the loop runs already");
        return false;
    }
    debugFlags.Load(kDebugFlagsFile);
    ApplyDebugFlags();
    ZRFapp* const app = ZRFapp::Instance;
    if (app != nullptr) RegisterAutomationErrors(app->errors);
    const bool noAuto = app != nullptr && app->noAuto;
    const bool debugAuto = app != nullptr && app->debugAuto;
    if (!noAuto) {
        // debugAuto runs the loop without connecting the fieldbus.
        if (!debugAuto && !ConnectFieldbus()) return false;
        StartLoopThread();
    }
    // Comes after the connection, and is skipped for all drivers when there is no application to
    // take the versions.
    for (int k = 0; k < DriverCount(); ++k) {
        const ZRFdrv* driver = drivers_[k].load(std::memory_order_acquire);
        if (driver == nullptr || app == nullptr) continue;
        if (const std::string version = driver->Version(); !version.empty())
            app->AddVersion(driver->name, version);
    }
    return true;
}

void ZRFauto::StopAutomation() {
    // Without a loop thread nothing happens, so a second call does no harm.
    if (!loopThread_.joinable()) return;
    run = false;
    // The loop must have ended before the devices it works on are deleted. Do not call this from
    // the loop thread, which cannot join itself.
    loopThread_.join();
    loopThread_ = std::thread();
    manager_.Disconnect();
    manager_.DeleteDevices();
}

// ---- Errors ----

bool ZRFauto::DeliverError(const RegisteredError& query) {
    // The record passes three gates: an application must exist, OnError must agree, and the
    // application must accept it. Only then does ownership move to the main panel's queue; on an
    // earlier return the unique_ptr frees it.
    ZRFapp* const app = ZRFapp::Instance;
    if (app == nullptr) {
        LogPrintf(GetLog(), 0, "Error %d not reported: no application", query.code);
        return false;
    }
    std::unique_ptr<ErrorRecord> record = app->errors.MakeErrorRecord(query, false);
    if (Instance != nullptr && !Instance->OnError(record.get())) return false;
    if (!app->SetError(record.get())) return false;
    return PostErrorRecord(std::move(record), os::ui::mainPanelQueue());
}

bool ZRFauto::RaiseError(int32_t code, int32_t sub1, int32_t sub2, int32_t sub3, const char* text) {
    // The result tells whether the manager's error was reset, not whether the report was
    // delivered.
    const bool cleared = manager_.ResetError();
    DeliverError(ErrorQuery(kSystemUnit, {}, kNoAxis, {}, code, sub1, sub2, sub3, text ? text : ""));
    return cleared;
}

// ---- Waiting for axes ----

int ZRFauto::WaitAxis(int timeoutMs, std::span<const AxisRef> items, bool waitAll) {
    std::array<ZRFaxis*, kMaxWaitItems> axes{};
    std::array<os::Waitable*, kMaxWaitItems> events{};
    size_t count = 0;
    for (const AxisRef& item : items) {
        if (item.axis() == nullptr) break;
        if (count == axes.size()) {
            LogPrintf(GetLog(), logSource, "WaitAxis: items beyond %d left out", kMaxWaitItems);
            break;
        }
        axes[count] = item.axis();
        events[count] = &item.axis()->completion;
        ++count;
    }
    // A negative time waits without limit.
    const os::Timeout timeout =
        timeoutMs < 0 ? os::kInfinite : os::Timeout(std::chrono::milliseconds(timeoutMs));
    const std::span<os::Waitable* const> list(events.data(), count);
    // With no axis to wait for, this counts as a timeout at once, even if the time is unlimited.
    const int result = count == 0 ? os::kWaitTimeout
                       : waitAll  ? os::waitAll(list, timeout)
                                  : os::waitAny(list, timeout);
    // Every listed axis is checked, not just the one that completed, and an error outranks both
    // success and timeout.
    for (size_t k = 0; k < count; ++k) {
        if (axes[k]->errorCode != 0) return -1;
    }
    return result == os::kWaitTimeout ? 0 : 1;
}

int ZRFauto::HomeAndWait(int timeoutMs, ZRFdrv* driver, int axis, int32_t lowSpeed, int32_t highSpeed) {
    if (driver == nullptr) return -2;
    driver->Home(axis, lowSpeed, highSpeed);
    // 2 means that the command was given without waiting. Otherwise the result is that of
    // WaitAxis, with -2 reserved for a missing driver.
    return timeoutMs == 0 ? 2 : WaitAxis(timeoutMs, {driver->Axis(axis)});
}

int ZRFauto::JogAndWait(int timeoutMs, ZRFdrv* driver, int axis, bool on, int32_t direction, int32_t speed,
                        int32_t acceleration, int32_t deceleration) {
    if (driver == nullptr) return -2;
    driver->Jog(axis, on, direction, speed, acceleration, deceleration);
    // Same results as HomeAndWait: 2 without waiting, else 1, 0 or -1.
    return timeoutMs == 0 ? 2 : WaitAxis(timeoutMs, {driver->Axis(axis)});
}

int ZRFauto::MoveAndWait(int timeoutMs, ZRFdrv* driver, int axis, int32_t mode, int32_t position,
                         int32_t speed, int32_t acceleration, int32_t deceleration, int32_t extra) {
    if (driver == nullptr) return -2;
    driver->Move(axis, mode, position, speed, acceleration, deceleration, extra);
    return timeoutMs == 0 ? 2 : WaitAxis(timeoutMs, {driver->Axis(axis)});
}

int ZRFauto::MoveAndWait(ZRFdrv* driver, int32_t mode, int32_t position, int32_t speed, int32_t acceleration,
                         int32_t deceleration, int32_t extra) {
    // The time of 0 makes this form return right after the command, for axis 0.
    return MoveAndWait(0, driver, 0, mode, position, speed, acceleration, deceleration, extra);
}

// ---- Status of drivers ----

std::string ZRFauto::DriverStatusText(ZRFdrv* driver, int axis, int* state) {
    // The first match wins: offline -1, error -3, warning -2, ready 1, not ready 0. An axis that
    // is ready but has a warning therefore reports -2.
    int result = 1;
    std::string text;
    ZRFaxis* a = driver ? driver->Axis(axis) : nullptr;
    if (a == nullptr) {
        result = -1;
        text = "Offline";
    } else if (std::string message; driver->QueryText("ErrorMessage", message, axis)) {
        result = -3;
        text = "Error: " + message;
    } else if (driver->QueryText("WarningMessage", message, axis)) {
        result = -2;
        text = "Warning: " + message;
    } else if (a->status[kStReady]) {
        text = "Ready";
    } else {
        result = 0;
        text = "Not ready!";
    }
    if (state) *state = result;
    // Only shortens the text, to the length limit of the axis; the state is already settled.
    text.resize(std::min(text.size(), ZRFaxis::kStatusTextLength));
    if (a != nullptr) a->SetStatusText(text);
    return text;
}

uint32_t ZRFauto::ReadyMask(std::span<const ReadyItem> items) {
    uint32_t mask = 0;
    for (size_t k = 0; k < items.size() && k < 32; ++k) {
        // The end mark stops the list, while a null driver just leaves its bit 0 and keeps its
        // place. Ready, null, ready gives binary 101, which is 5. Items beyond 32 have no bit.
        if (items[k].driver == kReadyListEnd) break;
        const ZRFaxis* a = items[k].driver ? items[k].driver->Axis(items[k].axis) : nullptr;
        if (a != nullptr && a->status[kStReady]) mask |= 1u << k;
    }
    return mask;
}

uint32_t ZRFauto::ReadyMask(std::span<ZRFdrv* const> drivers) {
    uint32_t mask = 0;
    for (size_t k = 0; k < drivers.size() && k < 32; ++k) {
        // This form looks at axis 0 of each driver and has no end mark; a null entry leaves its
        // bit 0.
        if (drivers[k] != nullptr && drivers[k]->axes[0].status[kStReady]) mask |= 1u << k;
    }
    return mask;
}

std::string ZRFauto::ErrorMessage(ZRFdrv* driver) {
    std::string text;
    // A query that answers false may have written to the text, so it is emptied; an empty result
    // stands for no error or no driver.
    if (driver != nullptr && !driver->QueryText("ErrorMessage", text, 0)) text.clear();
    return text;
}

std::string ZRFauto::WarningMessage(ZRFdrv* driver) {
    std::string text;
    // Emptied for the same reason as in ErrorMessage; only axis 0 is asked.
    if (driver != nullptr && !driver->QueryText("WarningMessage", text, 0)) text.clear();
    return text;
}
