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

class MachineData {
  public:
    static constexpr size_t kJobGrowth = 128;  // records the job list grows by
    static constexpr size_t kSpareHeads = 65;  // zeroed records behind the loaded heads
    static constexpr size_t kEnvDayGrowth = 32;

    explicit MachineData(os::Clock& clock);

    // --- Print jobs ---
    // Converts an older job file when there is no current one (`waveforms`: the current waveform
    // names, for the ink names of version 2), then loads, cleans up and, when anything was dropped or
    // corrected, rewrites the file.
    void LoadPrintJobs(std::span<const std::string> waveforms = {});
    void LockPrintJobs(bool lock);
    // A copy of all records, or with `validOnly` those with a start time and a name not beginning with '#'.
    std::vector<PrintJobRecord> GetPrintJobs(bool validOnly);
    // Appends the record, or overwrites the last one, in the list and in the file. False when nothing
    // was changed on disk (no record to overwrite, an unreadable file, a failed write).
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
