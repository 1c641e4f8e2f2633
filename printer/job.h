#pragma once
// The print job and the print engine: the job state, the running job, the test prints and the print modes.
#include <cstdint>
#include <string>

namespace printer {

// The print engine's current job; all 0 while there is no engine.
struct EngineState {
    bool present = false;
    int32_t jobFlags = 0;  // non-zero while a locally generated test job runs
    int32_t receivedLines = 0, height = 0;
    int32_t printedSwathes = 0, totalSwathes = 0;
    int32_t bufferFill = 0;              // percent of the receive ring in use
    std::string jobName{}, printMode{};  // of the running job; empty between jobs
    double printWidthMetres = 0;         // the width the running job prints
    float metres = 0;                    // printed of the job by the print loop
    float speed = 0;                     // the production speed, metres per hour
};

// A test print of the print engine: its thread runs; its job waits in local mode.
struct TestPrintState {
    bool running = false;
    bool paused = false;
};

class JobView {
  public:
    virtual ~JobView() = default;

    // The print engine's job state (a JobState value).
    virtual int32_t JobState() const = 0;
    virtual EngineState Engine() const = 0;
    virtual TestPrintState TestPrint() const = 0;
    // The speed class (0 … 3) of the print mode chosen in the mode choice; -1 without one.
    virtual int ChosenSpeedClass() const = 0;
    // The machine's one-line status text (as the status bar shows it); empty without a print engine.
    virtual std::string StatusLine() const = 0;
    // The name of a print mode code; empty for an unknown code or without a print engine.
    virtual std::string PrintModeName(uint32_t code) const = 0;
};

class JobCommands {
  public:
    virtual ~JobCommands() = default;

    // Aborts the running job; nothing when no job runs.
    virtual void RequestAbort() = 0;
    // The print-mode choices again after the chosen mode changed (directions, levels, head rows).
    virtual void RebuildPrintModes() = 0;
    // Ends the test print that ran: local mode, and the page it was started from is shown again.
    virtual void EndTestPrint() = 0;
    // A paused test print goes on: remote mode, the pause forgotten. Nothing in remote mode.
    virtual void ContinueTestPrint() = 0;
    // While a job runs, its automatic cleaning interval is computed again from the cleaning settings.
    virtual void ApplyAutoCleaning() = 0;
};

}  // namespace printer
