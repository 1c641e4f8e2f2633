/*
 * Starts machine commands, waits for their end and carries the error signal that breaks those
 * waits. Command claims the command's event, tests it for idle, runs the action and lets go of the
 * claim; only then does it wait, in slices on the error event and the command event together. The
 * mutex covers the slots, the actions, the claims and the pending error codes, and is released
 * before an action runs or an event is waited on. The callbacks and the disabled flag are read
 * without it, so the callbacks are to be set before other threads start commands.
 */
#include "machine/control/command_executor.h"

#include <algorithm>

#include "devices/base/zrf_auto.h"
#include "frameworklib/log/zrf_log.h"

namespace {

// Looked up by id, so the order must follow CTRL_CommandId: a name put in the wrong place
// mislabels the log lines.
constexpr std::array<const char*, kCommandCount> kNames = {
    "CMD_ERROR",        "CMD_MEDIA_FEED",
    "CMD_X_HOME",       "CMD_X_JOG",
    "CMD_X_POSITION",   "CMD_Y_HOME",
    "CMD_Y_POSITION",   "CMD_Z_HOME",
    "CMD_Z_JOG",        "CMD_Z_POSITION",
    "CMD_SET_CAPPING",  "CMD_WASHER",
    "CMD_WIPING",       "CMD_WIPER_HOME",
    "CMD_WIPER_JOG",    "CMD_WIPER_MOVETO",
    "CMD_U_JOG",        "CMD_U_MOVE",
    "CMD_W_JOG",        "CMD_W_MOVE",
    "CMD_UW_SETOPMODE", "CMD_UW_FIND_DIAMETERS",
};

constexpr std::array<int, 4> kOwnSignalledEvents = {CMD_MEDIA_FEED, CMD_SET_CAPPING, CMD_UW_SETOPMODE,
                                                    CMD_UW_FIND_DIAMETERS};

bool ValidId(int id) {
    return id >= 0 && id < kCommandCount;
}

// WaitLoop reads the answer by position: 0 is the error event, 1 the command event. A replacement
// given to SetSliceWait must keep that order.
int DefaultSliceWait(os::Waitable& error, os::Waitable& command) {
    return os::waitAny({&error, &command}, CommandExecutor::kSlice);
}

}  // namespace

int ControlLogSource() {
    static const int source = RegisterLogSource(GetLog(), "Control");
    return source;
}

const char* CommandName(int id) {
    return ValidId(id) ? kNames[static_cast<size_t>(id)] : nullptr;
}

class CommandExecutor::StartGuard {
  public:
    StartGuard(CommandExecutor& executor, const os::Event* event)
        : executor_(executor), event_(event), held_(executor.ClaimStart(event)) {}
    ~StartGuard() {
        if (held_) executor_.ReleaseStart(event_);
    }
    StartGuard(const StartGuard&) = delete;
    StartGuard& operator=(const StartGuard&) = delete;
    bool Held() const { return held_; }

  private:
    CommandExecutor& executor_;
    const os::Event* event_;
    const bool held_;
};

CommandExecutor::CommandExecutor(os::Clock& clock) : clock_(clock), sliceWait_(DefaultSliceWait) {}

void CommandExecutor::CreateOwnEvents() {
    std::lock_guard lock(mutex_);
    if (!slots_[CMD_ERROR]) slots_[CMD_ERROR] = std::make_shared<os::Event>(true, false);
    for (int id : kOwnSignalledEvents) {
        auto& slot = slots_[static_cast<size_t>(id)];
        if (!slot) slot = std::make_shared<os::Event>(true, true);
    }
}

void CommandExecutor::BindEvent(int id, std::shared_ptr<os::Event> event) {
    if (!ValidId(id)) return;
    std::lock_guard lock(mutex_);
    slots_[static_cast<size_t>(id)] = std::move(event);
}

std::shared_ptr<os::Event> CommandExecutor::Event(int id) const {
    if (!ValidId(id)) return nullptr;
    std::lock_guard lock(mutex_);
    // The caller gets a share of the event, so an event it waits on stays alive even when the slot
    // is rebound meanwhile.
    return slots_[static_cast<size_t>(id)];
}

void CommandExecutor::SetAction(int id, Action action) {
    if (!ValidId(id)) return;
    std::lock_guard lock(mutex_);
    actions_[static_cast<size_t>(id)] = std::move(action);
}

// The claim is keyed by event, not by id, so two commands bound to one event exclude each other
// across threads. An inner start on the same thread raises the depth to 2, and the claim goes only
// after both releases.
bool CommandExecutor::ClaimStart(const os::Event* event) {
    std::lock_guard lock(mutex_);
    const auto held = std::find_if(starting_.begin(), starting_.end(),
                                   [event](const Starting& s) { return s.event == event; });
    if (held == starting_.end()) {
        starting_.push_back({event, std::this_thread::get_id(), 1});
        return true;
    }
    if (held->thread != std::this_thread::get_id()) return false;
    ++held->depth;
    return true;
}

void CommandExecutor::ReleaseStart(const os::Event* event) {
    std::lock_guard lock(mutex_);
    const auto held = std::find_if(starting_.begin(), starting_.end(),
                                   [event](const Starting& s) { return s.event == event; });
    if (held != starting_.end() && --held->depth == 0) starting_.erase(held);
}

int CommandExecutor::Command(int command, const CommandArgs& args) {
    if (disabled_) return 1;
    const int id = command & kCommandIdMask;
    // An id outside the table has no event: it is refused like an empty slot.
    const char* name = ValidId(id) ? CommandName(id) : "?";
    const std::shared_ptr<os::Event> event = Event(id);
    CommandStart start{id};
    {
        StartGuard guard(*this, event.get());
        // The claim comes before the look at the event: otherwise two threads could both see it
        // idle before either action resets it.
        if (!event || !guard.Held() || !event->isSet()) {
            LogPrintf(GetLog(), ControlLogSource(), "Rejecting %s already in progress!", name);
            return 0;
        }
        LogPrintf(GetLog(), ControlLogSource(), "Executing %s", name);
        Action action;
        {
            // The action is copied and then run outside the lock, because it may start inner
            // commands, which take this non-recursive mutex again.
            std::lock_guard lock(mutex_);
            action = actions_[static_cast<size_t>(id)];
        }
        if (action) action(start, args);
    }
    // The claim is already released here, so a long wait blocks no other thread's start. For
    // 0x400A the id is 10 (CMD_SET_CAPPING) and the wait bit is set; the action may have changed
    // both the awaited command and the time-out.
    const bool wait = (command & kCommandWait) != 0 || start.forceWait;
    return wait ? WaitCommand(start.waited, start.timeoutSeconds) : 0;
}

int CommandExecutor::WaitCommand(int id, int seconds) {
    if (disabled_) {
        clock_.sleepFor(kDelayStep);
        return 1;
    }
    if (waitSkip_ && waitSkip_(id)) return 1;
    // The automation thread ends the commands; waiting there would wait for itself.
    if (ZRFauto::InCycle()) return 0;
    const std::shared_ptr<os::Event> error = Event(CMD_ERROR);
    const std::shared_ptr<os::Event> event = Event(id);
    const char* name = ValidId(id) ? CommandName(id) : "?";
    LogPrintf(GetLog(), ControlLogSource(), "Wait pending %s", name);
    if (!error || !event) {
        // Nothing can ever signal an empty slot: the wait would only run into its time-out.
        LogPrintf(GetLog(), ControlLogSource(), "Wait pending %s = ERROR", name);
        if (after_) after_(id);
        return 0;
    }
    return WaitLoop(id, *error, *event, seconds);
}

int CommandExecutor::WaitLoop(int id, os::Event& error, os::Event& command, int seconds) {
    int slices = 0;
    for (;;) {
        const int which = sliceWait_(error, command);
        if (which == 0) {
            Finish(id, command, "ERROR");
            return 0;
        }
        if (which == 1) {
            if (after_) after_(id);
            LogPrintf(GetLog(), ControlLogSource(), "Wait pending %s = DONE", CommandName(id));
            return 1;
        }
        if (which != os::kWaitTimeout) continue;
        // Only timed-out slices count: 30 seconds end at the 30th. The first comparison is with 1,
        // so a bound of 0 or less is never met.
        if (++slices == seconds) {
            Finish(id, command, "TIMEOUT");
            return 0;
        }
        Peek();
    }
}

void CommandExecutor::Finish(int id, os::Event& command, const char* outcome) {
    LogPrintf(GetLog(), ControlLogSource(), "Wait pending %s = %s", CommandName(id), outcome);
    // Setting the event makes the command startable again; without it, later starts would be
    // refused as in progress until something else set it.
    command.set();
    if (after_) after_(id);
}

void CommandExecutor::Delay(int milliseconds) {
    if (ZRFauto::InCycle()) return;
    // Rounded down to whole steps: 250 gives 2 steps (200 ms), 50 still gives 1 (100 ms).
    const int steps = std::max(1, milliseconds / static_cast<int>(kDelayStep.count()));
    for (int k = 0; k < steps; ++k) {
        clock_.sleepFor(kDelayStep);
        Peek();
    }
}

void CommandExecutor::Peek() const {
    if (peek_) peek_();
}

void CommandExecutor::ResetErrorEvent() {
    if (auto error = Event(CMD_ERROR)) error->reset();
}

void CommandExecutor::SetErrorEvent(PendingErrorCodes error) {
    {
        // The codes go in before the event is set, so a reader that finds it set finds them too.
        // The lock must end first, since Event takes the same mutex.
        std::lock_guard lock(mutex_);
        pending_ = error;
    }
    if (auto event = Event(CMD_ERROR)) event->set();
}

std::optional<PendingErrorCodes> CommandExecutor::PendingError() const {
    const std::shared_ptr<os::Event> event = Event(CMD_ERROR);
    if (!event || !event->isSet()) return std::nullopt;
    std::lock_guard lock(mutex_);
    return pending_;
}

CommandExecutor& CTRL_Executor() {
    static CommandExecutor executor;
    return executor;
}

int CTRL_Command(int command, const CommandArgs& args) {
    return CTRL_Executor().Command(command, args);
}
int CTRL_WaitCommand(int command, int seconds) {
    return CTRL_Executor().WaitCommand(command, seconds);
}
void CTRL_Delay(int milliseconds) {
    CTRL_Executor().Delay(milliseconds);
}
void CTRL_ResetErrorEvent() {
    CTRL_Executor().ResetErrorEvent();
}
