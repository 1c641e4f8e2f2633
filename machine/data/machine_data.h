#pragma once
// The machine's history and identity in the working folder, as the application object keeps them:
// loading (with the conversion of older files), saving and the in-memory copies. Every file is
// replaced atomically and committed; a file that exists but could not be read is never overwritten.
#include <cstdint>
#include <filesystem>
#include <functional>
#include <mutex>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "machine/data/data_records.h"

namespace os {
class Clock;
}

namespace datafiles {
inline constexpr const char* kPrintJobs = "printjobs5.dat";
inline constexpr const char* kInkUsage = "inkusage.dat";
inline constexpr const char* kCounters = "counters2.dat";
inline constexpr const char* kLegacyCounters = "counters.dat";
inline constexpr const char* kInfo = "info.dat";
inline constexpr const char* kEnvLog = "envlog.dat";
inline constexpr const char* kHeads = "heads.dat";
}  // namespace datafiles

// What the loaders make of a file's bytes, without the file.
namespace machinedata {
// Record size of an older job file (version 2, 3 or 4) and its whole records, converted.
size_t OldJobSize(int version);
std::vector<PrintJobRecord> ParseOldJobs(std::span<const uint8_t> content, int version,
                                         std::span<const std::string> waveforms);
// Drops job records that are not valid and corrects the others; true when anything changed.
bool CleanUpJobs(std::vector<PrintJobRecord>& jobs);
// The shown serial, the loaded flag and the ink texts of a loaded head record.
void NormaliseHead(HeadRecord& head);
// One day record per day from the first sample's day to the last; empty without samples.
std::vector<EnvLogDay> EnvLogDays(std::span<const uint8_t> content);
// Counts that cannot be negative and amounts that must be finite (and, but for the media counter, not
// negative): a value out of its range is logged and not used (0 in its place). True when any was.
bool DropOutOfRangeCounters(MachineCounters& counters);
}  // namespace machinedata

class MachineData {
  public:
    static constexpr size_t kJobGrowth = 128;  // records the job list grows by
    static constexpr size_t kSpareHeads = 65;  // zeroed records behind the loaded heads

    explicit MachineData(os::Clock& clock);

    // --- Print jobs ---
    // Converts an older job file when there is no current one (`waveforms`: the current waveform
    // names, for the ink names of version 2), then loads, cleans up and, when anything was dropped or
    // corrected, rewrites the file.
    void LoadPrintJobs(std::span<const std::string> waveforms = {});
    void LockPrintJobs(bool lock);
    // A copy of all records, or with `validOnly` those with a start time and a name not beginning with '#'.
    std::vector<PrintJobRecord> GetPrintJobs(bool validOnly);
    // Appends the record, or updates the record of the same job (same start time and name), in the
    // list, then writes the whole list. A record that could not be written (a full disk, an unreadable
    // file) stays in the list and is written with the next save. False when nothing was written
    // (no record of that job to update, an unreadable file, a failed write).
    bool SavePrintJob(const PrintJobRecord& record, bool append);

    // --- Ink usage ---
    // Reads "inkusage.dat", or rebuilds it from the job list when it does not exist.
    void LoadInkUsage();
    bool SaveInkUsage();
    std::vector<InkUsageRecord> InkUsage() const;
    void UpdateInkUsage(const std::function<void(std::vector<InkUsageRecord>&)>& change);
    // The inks loaded now, channel by channel: every record's loaded channel is cleared, then each
    // loaded ink's record (appended when new, its first-seen time stamped; else its last-seen time)
    // gets its channel.
    struct LoadedInk {
        std::string name;
        uint8_t color = 0;
    };
    void MarkLoadedInks(std::span<const LoadedInk> loaded);

    // --- Counters and identity ---
    void LoadCounters();
    bool SaveCounters();
    bool SaveInfo();
    MachineCounters Counters() const;
    void UpdateCounters(const std::function<void(MachineCounters&)>& change);
    MachineInfo Info() const;
    void UpdateInfo(const std::function<void(MachineInfo&)>& change);
    // Modification time of "counters2.dat" when the counters were loaded; 0 when it did not exist.
    int64_t LastPowerOff() const;

    // --- Environment log ---
    bool SaveEnvLog(int32_t time, uint8_t first, uint8_t second);
    // One record per day from the first sample's day to the last; empty when there are no samples.
    std::vector<EnvLogDay> LoadEnvLog() const;

    // --- Heads ---
    void LoadHeadsData();
    bool SaveHeadsData();
    std::vector<HeadRecord> Heads() const;
    void UpdateHeads(const std::function<void(std::vector<HeadRecord>&)>& change);

  private:
    int64_t Now() const;
    void ConvertOldPrintJobs(std::span<const std::string> waveforms);
    bool WriteJobFile();
    bool StorePendingJobs();  // under jobsMutex_
    bool WriteFile(const char* name, std::span<const uint8_t> bytes);
    // The file's bytes; none when it does not exist or cannot be read (`unreadable` tells which).
    std::optional<std::vector<uint8_t>> ReadFile(const char* name, bool& unreadable) const;

    os::Clock& clock_;

    std::recursive_mutex jobsMutex_;  // LockPrintJobs holds it across the caller's own calls
    std::vector<PrintJobRecord> jobs_;
    bool jobsUnreadable_ = false;

    mutable std::mutex mutex_;  // everything below
    std::vector<InkUsageRecord> inkUsage_;
    bool inkUsageUnreadable_ = false;
    MachineCounters counters_;
    bool countersUnreadable_ = false;
    int64_t lastCountersSave_ = 0;
    int64_t lastPowerOff_ = 0;
    MachineInfo info_;
    bool infoUnreadable_ = false;
    std::vector<HeadRecord> heads_;
    bool headsUnreadable_ = false;
};
