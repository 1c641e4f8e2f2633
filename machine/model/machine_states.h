#pragma once
// The machine's status and the print job's state, which machine control, the print engine, the ports
// and the pages share.
#include <cstdint>

// The machine status (KfwApp::SetStatus); readers take it as a plain integer.
enum MachineStatusValue : int32_t {
    ST_BOOTING = 0,
    ST_INIT_REQUIRED = 1,
    ST_INITIALIZING = 2,
    ST_RUNNING = 3,
    ST_EMERGENCY = 4,
    ST_MAINTENANCE = 5,
    ST_FIRST_SETUP = 6,
    ST_ERROR = 7,
    ST_HALT_STATUS = 10,
};

// The status the RIP ports and the web report: a running machine whose error waits for the operator's
// acknowledgement is in the error status, as nothing moves until then.
constexpr int32_t ReportedStatus(int32_t status, bool errorPending) {
    return status == ST_RUNNING && errorPending ? ST_ERROR : status;
}

// The print job's state: the print engine writes it, machine control, the ports and the pages read it;
// the web's abort writes JOB_ABORTING. Any state but JOB_IDLE is a job in progress.
enum JobState : int32_t {
    JOB_IDLE = 0,
    JOB_STARTING = 1,
    JOB_RECEIVING = 2,
    JOB_RESERVED = 3,  // written by nothing; the local page shows it as ready to print
    JOB_HEATING = 4,
    JOB_PRINTING = 5,
    JOB_ABORTING = 6,
};
