/*
 * Answers the moving roll's questions by reading machine control afresh on each call; an unset
 * machine-status callback counts as running, an unset test-print callback as no test print.
 */
#include "machine/control/moving_roll_host.h"

#include "machine/control/error_sink.h"
#include "machine/control/machine_control.h"

int32_t MachineRollHost::JobState() {
    return control_.JobState();
}

bool MachineRollHost::IsRemoteMode() {
    return control_.IsRemoteMode();
}

bool MachineRollHost::MachineRunning() {
    const auto& status = control_.peers.machineStatus;
    return !status || status() == ST_RUNNING;
}

bool MachineRollHost::TestPrint() {
    const auto& testPrint = control_.peers.testPrint;
    return testPrint && testPrint();
}

bool MachineRollHost::JobPaused() {
    return control_.panel.pauseReason.load() != 0;
}
