#pragma once
// The one entry point of machine commands. Each command has a completion event; signalled means idle.
// A command whose event is reset (or whose slot holds no event) is refused as in progress, never
// queued. Starting runs the command's action, which arms drives and units; the units end the work on
// other threads and set the event. A caller may wait for completion in one-second slices, during which
// the error event ends every wait.
//
// Threads: any thread may start and wait for commands. Testing a command's event and starting its
// action is one step: while one thread starts a command, another thread's start of any command on the
// same event is refused; the starting thread itself may start the inner commands of its action. The events
// are owned jointly by the executor and whoever else holds them (drivers, winder managers), so releasing a
// driver never leaves a dangling slot.
#include <array>
#include <chrono>
#include <cstdint>
#include <functional>
#include <initializer_list>
#include <memory>
#include <mutex>
#include <optional>
#include <span>
#include <string>
#include <thread>
#include <vector>

#include "oslayer/sync/waitable.h"
#include "oslayer/time/clock.h"

enum CTRL_CommandId : int {
    CMD_ERROR,
    CMD_MEDIA_FEED,
    CMD_X_HOME,
    CMD_X_JOG,
    CMD_X_POSITION,
    CMD_Y_HOME,
    CMD_Y_POSITION,
    CMD_Z_HOME,
    CMD_Z_JOG,
    CMD_Z_POSITION,
    CMD_SET_CAPPING,
    CMD_WASHER,
    CMD_WIPING,
    CMD_WIPER_HOME,
    CMD_WIPER_JOG,
    CMD_WIPER_MOVETO,
    CMD_U_JOG,
    CMD_U_MOVE,
    CMD_W_JOG,
    CMD_W_MOVE,
    CMD_UW_SETOPMODE,
    CMD_UW_FIND_DIAMETERS,
};

inline constexpr int kCommandCount = 22;
inline constexpr int kCommandIdMask = 0xFFF;
inline constexpr int kCommandWait = 0x4000;  // command word bit: wait for completion
inline constexpr int kDefaultCommandTimeout = 30;

// The log source "Control" of machine control.
int ControlLogSource();
// Name of a command id; null for an id outside the table.
const char* CommandName(int id);

// What an action may change about the start it is part of.
struct CommandStart {
    int waited;  // the command whose event the caller waits for
    int timeoutSeconds = kDefaultCommandTimeout;
    bool forceWait = false;  // wait even without kCommandWait
};

// The arguments that follow the command word. A missing argument reads as 0.
class CommandArgs {
  public:
    CommandArgs(std::initializer_list<int32_t> values) : values_(values) {}
    int32_t operator[](size_t index) const { return index < values_.size() ? values_[index] : 0; }
    size_t size() const { return values_.size(); }

  private:
    std::vector<int32_t> values_;
};

// The codes of the error that set the error event (all 0: an error event without a record, such as the
// emergency stop's).
struct PendingErrorCodes {
    int32_t code = 0, sub1 = 0, sub2 = 0;
    std::string codeText;  // as the error's box and log line show it ("#5,U3,91"); empty when not known
};

class CommandExecutor {
  public:
    using Action = std::function<void(CommandStart&, const CommandArgs&)>;
    // One slice of a wait on {error event, command event}: the index of the signalled one or
    // os::kWaitTimeout.
    using SliceWait = std::function<int(os::Waitable& error, os::Waitable& command)>;
    static constexpr std::chrono::milliseconds kSlice{1000};
    static constexpr std::chrono::milliseconds kDelayStep{100};

    explicit CommandExecutor(os::Clock& clock = os::Clock::system());
    CommandExecutor(const CommandExecutor&) = delete;
    CommandExecutor& operator=(const CommandExecutor&) = delete;

    // --- Wiring, done once by the start-up of machine control ---
    // The error event (not signalled) and the own events of the media feed, the capping, the winder
    // mode and the diameter search (signalled), each only where the slot is still empty.
    void CreateOwnEvents();
    // Binds a device's event to a command slot; a null event empties the slot.
    void BindEvent(int id, std::shared_ptr<os::Event> event);
    std::shared_ptr<os::Event> Event(int id) const;
    void SetAction(int id, Action action);
    // Called after every wait, on every outcome.
    void SetAfterCommand(std::function<void(int id)> after) { after_ = std::move(after); }
    // True when a wait for the command ends at once as done (a unit switched off or absent).
    void SetWaitSkip(std::function<bool(int id)> skip) { waitSkip_ = std::move(skip); }
    // Looks at the main panel's message queue between slices and delay steps.
    void SetMessagePeek(std::function<void()> peek) { peek_ = std::move(peek); }
    void SetSliceWait(SliceWait wait) { sliceWait_ = std::move(wait); }
    // Machine control switched off: every command and wait answers 1 at once.
    void SetDisabled(bool disabled) { disabled_ = disabled; }
    bool Disabled() const { return disabled_; }
    os::Clock& Clock() const { return clock_; }

    // --- Commands ---
    // Low 12 bits the id, kCommandWait to wait. 1 when disabled; 0 when refused or not waiting;
    // else the result of the wait.
    int Command(int command, const CommandArgs& args = {});
    // 1 done, 0 error or time-out; seconds <= 0 never times out.
    int WaitCommand(int id, int seconds);
    // Sleeps milliseconds / 100 steps of 100 milliseconds, at least one, peeking after each. On the
    // automation thread nothing waits: a wait there answers 0 at once and a delay does not sleep.
    void Delay(int milliseconds);
    // The operator's acknowledgement (or a reaction that lets the machine go on): the error event is
    // reset and no error is pending any more.
    void ResetErrorEvent();
    // The error reaction's signal that ends every waiting command, with the codes of the error that
    // caused it. Until the event is reset, no command that is waited for can succeed.
    void SetErrorEvent(PendingErrorCodes error = {});
    // The error the machine waits on (the error event is set), with its codes; none when the event is
    // not set.
    std::optional<PendingErrorCodes> PendingError() const;

  private:
    // Holds the start of every command on one event; empty when another thread holds it.
    class StartGuard;
    struct Starting {
        const os::Event* event;
        std::thread::id thread;
        int depth;
    };
    bool ClaimStart(const os::Event* event);
    void ReleaseStart(const os::Event* event);
    int WaitLoop(int id, os::Event& error, os::Event& command, int seconds);
    void Finish(int id, os::Event& command, const char* outcome);
    void Peek() const;

    os::Clock& clock_;
    mutable std::mutex mutex_;  // guards the slots and the set of starting events
    std::array<std::shared_ptr<os::Event>, kCommandCount> slots_{};
    std::array<Action, kCommandCount> actions_{};
    std::vector<Starting> starting_;
    std::function<void(int)> after_;
    std::function<bool(int)> waitSkip_;
    std::function<void()> peek_;
    SliceWait sliceWait_;
    bool disabled_ = false;
    PendingErrorCodes pending_;  // guarded by mutex_; meaningful while the error event is set
};

// The machine's executor, built on first use and kept to the process end.
CommandExecutor& CTRL_Executor();
int CTRL_Command(int command, const CommandArgs& args = {});
int CTRL_WaitCommand(int command, int seconds);
void CTRL_Delay(int milliseconds);
void CTRL_ResetErrorEvent();
