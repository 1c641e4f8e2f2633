#pragma once
// What the main panel and its dialogs reach of the program that shows them: machine control and its
// status, the print engine, test prints, the event log and the parameter catalogue. The program's
// composition root provides it and gives it to the panel it makes (KfwPanel's constructor).
#include <atomic>
#include <cstdint>
#include <string_view>

class EventLog;
class HeadLink;
class MachineControl;
class MachineStatus;
class ParameterCatalogue;
class PrintEngine;
struct EventLogEntry;
struct MachineModel;
namespace printer {
class Printer;
}  // namespace printer

// The event dialogs of the main panel, by the number their callers give.
namespace event_dialog {
enum : int {
    kPauseReason = 20,
    kRemoteTimeOut = 33,
    kStartJob = 34,
    kEndJob = 35,
    kPowerOff = 36,
    kMediaCode = 37,
    kInkLow = 38,
    kInkEnd = 39,
};
}  // namespace event_dialog

class PanelHost {
  public:
    virtual MachineControl& Control() = 0;
    // The machine status; each change wakes the companion unit's connection when it runs.
    virtual MachineStatus& Status() = 0;
    virtual int32_t SetStatus(int32_t status) = 0;
    // The print engine's job state (JobStateValue).
    virtual std::atomic<int32_t>& JobState() = 0;
    virtual MachineModel& Model() = 0;
    // The printer as the pages see it.
    virtual printer::Printer& Printer() = 0;
    // Null before the print engine, the head link or the catalogue exist.
    virtual PrintEngine* Engine() = 0;
    virtual HeadLink* Heads() = 0;
    virtual ParameterCatalogue* Catalogue() = 0;

    // A test print's drawing runs (the shell starts one: shell::Services::RunTestDraw).
    virtual bool TestPrintRunning() = 0;
    // One heads-cleaning cycle of kind 0 (soft), 1 (normal) or 2 (strong) on the channels (bit c for
    // channel c); 0 when it failed or did not run.
    virtual int CleanHeads(int kind, uint8_t channels) = 0;

    // The event log, an event appended to its history (the record's index or -1; `time` 0: now), and
    // an event dialog's record (`channel` for the ink dialogs, an ink channel 0-7).
    virtual EventLog& GetEventLog() = 0;
    virtual int AppendEvent(EventLogEntry& entry, int32_t time) = 0;
    virtual int AddEvent(int code, std::string_view description, std::string_view notes) = 0;
    virtual void RecordEvent(int dialog, int channel = 0) = 0;

  protected:
    ~PanelHost() = default;
};
