#pragma once
// The machine's records and media: the job history, ink usage, counters, identity, heads and event
// history, the environment log, the media profiles and the backups.
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "machine/data/data_records.h"
#include "machine/data/media_profile.h"
#include "machine/events/event_log.h"
#include "machine/events/event_log_entry.h"

namespace printer {

// What identifies the machine beyond its data block.
struct Identity {
    std::string modelName;
    std::string modelOptions;  // the model's variant, such as "(WACx4,CAPv1,VALx8)"; may be empty
    uint32_t systemId = 0;     // from the data port's network adapter; 0 when there is none
    int dryerKind = 0;         // the machine's kind of dryer
    // The component versions, "name: version", the program first.
    std::vector<std::string> versions;
};

// The counters the information page clears together.
enum class CounterSet { PowerCycles, PowerOnTime, CappingMotions, CarriageScans, PrintedLength };

// Clears one set of counters: carriage scans with the carriage's travel, the printed length with the
// printed area.
void ClearCounters(MachineCounters& counters, CounterSet set);

// The characters an identity field (manufacturing id, order number) holds.
inline constexpr size_t kIdentityFieldLength = 15;

// The media profiles: the current one's name and values, and the names to choose from ("Default" first).
struct MediaState {
    std::string current;
    media::MediaProfile profile;
    std::vector<std::string> names;
};

class RecordsView {
  public:
    virtual ~RecordsView() = default;

    // Copies of the machine data, each taken under its lock: the print jobs (all, oldest first, or only
    // those with a start time and a name not beginning with '#'), the ink usage, the counters, the
    // machine's identity, the heads history and the event history.
    virtual std::vector<PrintJobRecord> Jobs(bool validOnly) const = 0;
    // The record of the job in progress, or of the last job since the program started; none before the
    // program's first job.
    virtual std::optional<PrintJobRecord> CurrentJob() const = 0;
    virtual std::vector<InkUsageRecord> InkUsage() const = 0;
    virtual MachineCounters Counters() const = 0;
    virtual MachineInfo Info() const = 0;
    virtual std::vector<HeadRecord> HeadsHistory() const = 0;
    virtual std::vector<EventLogEntry> Events() const = 0;
    virtual MediaState Media() const = 0;
    virtual Identity MachineIdentity() const = 0;
    // The event codes the operator dialogs offer.
    virtual EventLog::CodeTable EventCodes() const = 0;
    // The environment log by day, from the first sample's day to the last; empty without samples.
    virtual std::vector<EnvLogDay> EnvironmentDays() const = 0;
    // The room's temperature and humidity readings are plausible (the environment history samples them).
    virtual bool EnvironmentValid() const = 0;
};

class RecordsCommands {
  public:
    virtual ~RecordsCommands() = default;

    // The media profiles. Load: 0, or -1 when the profile has no file or is damaged (then error 202 and
    // the current profile stays). Save: the current values under a name. New: the current values under a
    // new name, made current. Delete: the current profile (never "Default"), then "Default" is loaded.
    // The others: false for a refused name or a failed write.
    virtual int LoadMedia(const std::string& name) = 0;
    virtual bool SaveMedia(const std::string& name) = 0;
    virtual bool NewMedia(const std::string& name) = 0;
    virtual bool DeleteMedia() = 0;
    // Replaces the manufacturing id and the order number of the machine's identity (each cut to the 15
    // characters its field holds) and saves it; false when it could not be saved.
    virtual bool SetMachineInfo(const std::string& manufacturingId, const std::string& orderNumber) = 0;
    // Replaces the installation date of the machine's identity and saves it; false when it could not
    // be saved.
    virtual bool SetInstallationDate(int32_t date) = 0;
    // Clears a set of counters and saves them; false when they could not be saved.
    virtual bool ResetCounters(CounterSet counters) = 0;
    // A backup of the machine's parameters and data files written to the file; false when it was not
    // written whole.
    virtual bool WriteBackup(const std::filesystem::path& file) = 0;
    // Restores everything of a backup file; false when it was refused (a job runs) or failed.
    virtual bool RestoreBackup(const std::filesystem::path& file) = 0;
    // Replaces the event codes and saves them; false when they could not be saved.
    virtual bool SaveEventCodes(const EventLog::CodeTable& codes) = 0;
};

}  // namespace printer
