#include "machine/control/machine_control.h"

#include "frameworklib/log/zrf_log.h"

MachineControl::MachineControl(CommandExecutor& executor, const std::atomic<int32_t>& jobState)
    : executor_(executor), jobState_(jobState) {}

int MachineControl::EnterRemoteMode() {
    LogPrintf(GetLog(), ControlLogSource(), "CTRL_EnterRemoteMode");
    machineFlags.fetch_and(~kFlagMediaEnd);
    foldReported = false;
    if (jobState_ != kJobIdle) executor_.Command(kCommandWait + CMD_UW_SETOPMODE, {1});
    remoteModeEvent_.set();
    remote_ = true;
    return 0;
}

int MachineControl::EnterLocalMode(bool wait) {
    LogPrintf(GetLog(), ControlLogSource(), "CTRL_EnterLocalMode");
    remoteModeEvent_.reset();
    remote_ = false;
    if (wait && jobState_ == kJobPrinting) {
        LogPrintf(GetLog(), ControlLogSource(), "CTRL_EnterLocalMode - Waiting.......");
        executor_.WaitCommand(CMD_X_POSITION, kLocalWaitSeconds);
        executor_.WaitCommand(CMD_Y_POSITION, kLocalWaitSeconds);
        executor_.Command(kCommandWait + CMD_UW_SETOPMODE, {0});
    }
    return 0;
}

void MachineControl::HandleError(const ErrorRecord*) {
    executor_.SetErrorEvent();
}
