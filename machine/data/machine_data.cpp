/*
 * Loads the machine's data files into memory, corrects bad values, hands out copies under a lock
 * and writes whole files back. The update methods change memory; the save methods serialise it and
 * replace the file. A file that cannot be read, or an identity or counters block found damaged,
 * sets a flag that makes its save method return false, so the file keeps its content; new print
 * jobs then wait in memory and are merged later. Print jobs have their own mutex, the other
 * members share one. LoadPrintJobs must run before LoadInkUsage, which may rebuild its list from
 * the jobs.
 */
#include "machine/data/machine_data.h"

#include <sys/stat.h>

#include <fmt/format.h>
#include <algorithm>
#include <chrono>
#include <cmath>
#include <string_view>

#include "frameworklib/log/zrf_log.h"
#include "frameworklib/parms/parm_files.h"
#include "frameworklib/system/write_filter.h"
#include "machine/data/ink_names.h"
#include "machine/data/order_number.h"
#include "oslayer/fs/atomic_file.h"
#include "oslayer/time/clock.h"

namespace fs = std::filesystem;
using parmfiles::ReadStatus;

namespace {

constexpr int64_t kTimeLimit = int64_t{1} << 32;  // start times at or above it are not valid
constexpr float kMaxInkToPrint = 100000;          // millilitres of one ink in one job
constexpr int kOldestJobVersion = 2;
constexpr int kNewestOldJobVersion = 4;

bool SameInk(const InkUsageRecord& record, std::string_view name, uint8_t color) {
    return record.name == name && record.color == color;
}

// The record of an ink in the usage list, appended zeroed when there is none.
InkUsageRecord& FindOrAddInk(std::vector<InkUsageRecord>& list, std::string_view name, uint8_t color,
                             bool* added = nullptr) {
    // The reference returned points into the vector, so the next append may invalidate it; callers
    // finish with one ink before they look up another.
    const auto found = std::find_if(list.begin(), list.end(),
                                    [&](const InkUsageRecord& r) { return SameInk(r, name, color); });
    if (added) *added = found == list.end();
    if (found != list.end()) return *found;
    InkUsageRecord& record = list.emplace_back();
    record.name = std::string(name);
    record.color = color;
    return record;
}

// A version-2 ink name: renamed, then completed from the first waveform name that begins with it
// (the old field held 20 characters).
std::string CompleteOldInkName(const std::string& name, std::span<const std::string> waveforms) {
    const std::string renamed = RenamedInk(name).value_or(name);
    // Every string begins with the empty one, so without this check an unused ink slot would take
    // the name of the first waveform.
    if (renamed.empty()) return renamed;
    for (const std::string& waveform : waveforms)
        if (waveform.starts_with(renamed)) return waveform;
    return renamed;
}

// The head's serial as shown, "%04d-%04d"; cut to its field when the serial is too large for it.
std::string ShownSerial(int32_t serial) {
    // Serial 123456 gives "0012-3456", nine characters. From 100000000 on the first part has five
    // digits, and NormaliseHead cuts the text.
    return fmt::format("{:04}-{:04}", serial / 10000, serial % 10000);
}

// The record at the end of a block, read as far as the block reaches (the rest zero).
template <size_t N>
std::array<uint8_t, N> Padded(std::span<const uint8_t> bytes) {
    // The padded block no longer shows the true size, so LoadCounters passes the original size of
    // the identity and counters files to WrongSize.
    std::array<uint8_t, N> block{};
    std::copy_n(bytes.begin(), std::min(bytes.size(), N), block.begin());
    return block;
}

int LogSource() {
    static const int source = RegisterLogSource(GetLog(), "MainApp");
    return source;
}

// A block file of the wrong size: logged; true when it is damaged (then it is kept as it is).
bool WrongSize(const char* name, size_t size, size_t expected) {
    // This only logs and reports; the caller has to set the flag that stops the file from being
    // overwritten.
    if (size == expected) return false;
    LogPrintf(GetLog(), LogSource(), "%s has %zu bytes where %zu were expected: it is kept as it is", name,
              size, expected);
    return true;
}

}  // namespace

// --- Parsing, without files ---

namespace machinedata {

// ConvertOldPrintJobs and ParseOldJobs both take the size from here, so they agree on the number
// of records. Any version but 2 gets the larger size.
size_t OldJobSize(int version) {
    return version == 2 ? oldjobs::kVersion2Size : oldjobs::kVersion34Size;
}

std::vector<PrintJobRecord> ParseOldJobs(std::span<const uint8_t> content, int version,
                                         std::span<const std::string> waveforms) {
    const size_t recordSize = OldJobSize(version);
    std::vector<PrintJobRecord> jobs;
    // The division leaves out a partial record at the end, so first() below has enough bytes: 1300
    // bytes of version 2 give two records of 512, and 276 bytes stay unread.
    for (size_t i = 0; i < content.size() / recordSize; ++i) {
        const auto record = content.subspan(i * recordSize);
        if (version == 2) {
            PrintJobRecord job = oldjobs::ParseVersion2(record.first<oldjobs::kVersion2Size>());
            for (JobInkEntry& ink : job.inks) ink.name = CompleteOldInkName(ink.name, waveforms);
            jobs.push_back(std::move(job));
        } else {
            jobs.push_back(oldjobs::ParseVersion34(record.first<oldjobs::kVersion34Size>(), version));
        }
    }
    return jobs;
}

// The result tells LoadPrintJobs whether the file needs rewriting. A second run over the same list
// finds nothing to change and returns false.
bool CleanUpJobs(std::vector<PrintJobRecord>& jobs) {
    const size_t before = jobs.size();
    std::erase_if(jobs,
                  [](const PrintJobRecord& j) { return j.startTime == 0 || j.startTime >= kTimeLimit; });
    bool changed = jobs.size() != before;
    for (PrintJobRecord& job : jobs) {
        // Testing the status as well keeps a job that is already marked from counting as a change
        // at every load.
        if (job.endTime == 0 && job.status != PrintJobRecord::kStatusInterrupted) {
            job.status = PrintJobRecord::kStatusInterrupted;
            changed = true;
        }
        for (JobInkEntry& ink : job.inks) {
            if (ink.toPrint >= 0 && ink.toPrint <= kMaxInkToPrint) continue;  // NaN fails both
            ink.toPrint = 0;
            changed = true;
        }
    }
    return changed;
}

void NormaliseHead(HeadRecord& head) {
    // The stored text is kept when its dash is at index 4, as in "0012-3456"; otherwise it is
    // rebuilt from the number. The size is tested first so that index 4 exists. The cut leaves one
    // byte of the field for the NUL.
    if (head.serialText.size() < 5 || head.serialText[4] != '-')
        head.serialText = ShownSerial(head.serial).substr(0, HeadRecord::kSerialTextSize - 1);
    head.listed = 0;
    head.inkText = NormaliseHeadInkText(head.inkText, true).substr(0, HeadRecord::kInkTextSize - 1);
    head.inkText2 = NormaliseHeadInkText(head.inkText2, false).substr(0, HeadRecord::kInkTextSize - 1);
}

std::vector<EnvLogDay> EnvLogDays(std::span<const uint8_t> content) {
    constexpr int32_t kDay = 86400, kQuarter = 900;
    std::vector<EnvLogDay> days;
    size_t partial = 0;
    const std::vector<EnvLogSample> samples = ParseRecords<EnvLogSample>(content, &partial);
    if (partial != 0)
        LogPrintf(GetLog(), LogSource(), "%s: a partial sample of %zu bytes at the end is left out",
                  datafiles::kEnvLog, partial);
    for (const EnvLogSample& sample : samples) {
        // A negative time can give a negative remainder below, and so a slot index outside the
        // readings.
        if (sample.time < 0) continue;
        // Time 177300 is day 2 and quarter hour 197, which is slot 197 % 96 = 5. Days without
        // samples are added too, with zero readings. In the loop's assignment the right side is
        // evaluated first (C++17), so empty() and back() still see the list without the new day.
        const int32_t day = sample.time / kDay;
        // Samples decades apart make tens of thousands of days: the list grows as vectors do, in
        // proportion to its size, so that building it stays linear.
        while (days.empty() || days.back().day < day)
            days.emplace_back().day = days.empty() ? day : days.back().day + 1;
        // A sample older than the days already built goes to its own day, or is skipped before the first.
        if (day < days.front().day) continue;
        // The days follow each other without gaps, so the distance from the first day is the
        // index: in a list starting at day 5, day 7 is at index 2. A later sample for the same
        // quarter hour replaces the earlier one.
        EnvLogDay& target = days[static_cast<size_t>(day - days.front().day)];
        target.readings[static_cast<size_t>((sample.time / kQuarter) % EnvLogDay::kSlots)] = {sample.first,
                                                                                              sample.second};
    }
    return days;
}

// Bad values become zero in memory, and the result tells LoadCounters to leave the file alone. The
// power-on time is not checked here; LoadCounters raises a negative one to zero.
bool DropOutOfRangeCounters(MachineCounters& c) {
    bool dropped = false;
    const auto check = [&](auto& value, bool valid, const char* what) {
        if (valid) return;
        // Logged before it is zeroed, because the log line is then the one place that shows the
        // value in use was not the stored one.
        LogPrintf(GetLog(), LogSource(), "%s: %s %s is out of range, not used", datafiles::kCounters, what,
                  fmt::format("{}", value).c_str());
        value = 0;
        dropped = true;
    };
    check(c.powerCycles, c.powerCycles >= 0, "power cycles");
    check(c.carriageScans, c.carriageScans >= 0, "carriage scans");
    check(c.cappingMotions, c.cappingMotions >= 0, "capping motions");
    check(c.scannedLength, std::isfinite(c.scannedLength) && c.scannedLength >= 0, "scanned length");
    check(c.printedMetres, std::isfinite(c.printedMetres) && c.printedMetres >= 0, "printed metres");
    check(c.printedSquareMetres, std::isfinite(c.printedSquareMetres) && c.printedSquareMetres >= 0,
          "printed square metres");
    // Unlike the totals above, the media counter may be negative; only infinities and NaN are
    // refused.
    check(c.meterCounter, std::isfinite(c.meterCounter), "media counter");
    return dropped;
}

}  // namespace machinedata

MachineData::MachineData(os::Clock& clock) : clock_(clock) {}

int64_t MachineData::Now() const {
    return std::chrono::duration_cast<std::chrono::seconds>(clock_.wallNow().time_since_epoch()).count();
}

// There are three outcomes: the bytes, nothing with `unreadable` set, and nothing with it clear.
// Callers may start afresh or write a new file only in the last case, otherwise they would replace
// data that is still there.
std::optional<std::vector<uint8_t>> MachineData::ReadFile(const char* name, bool& unreadable) const {
    std::string content;
    const ReadStatus status = parmfiles::ReadWholeFile(name, content);
    unreadable = status == ReadStatus::kUnreadable;
    if (unreadable) LogPrintf(GetLog(), LogSource(), "cannot read %s, it is kept as it is", name);
    if (status != ReadStatus::kOk) return std::nullopt;
    return std::vector<uint8_t>(content.begin(), content.end());
}

bool MachineData::WriteFile(const char* name, std::span<const uint8_t> bytes) {
    const std::string_view content(reinterpret_cast<const char*>(bytes.data()), bytes.size());
    if (const std::error_code ec = os::replaceFileAtomically(name, content)) {
        LogPrintf(GetLog(), LogSource(), "cannot write %s: %s", name, ec.message().c_str());
        return false;
    }
    // Runs only after the file has been replaced, and its outcome does not change the result: true
    // means that the new content is in place.
    CommitFile(name);  // a failed commit is logged there
    return true;
}

// --- Print jobs ---

void MachineData::ConvertOldPrintJobs(std::span<const std::string> waveforms) {
    if (fs::exists(datafiles::kPrintJobs)) return;
    // The newest layout is tried first, and the first file with a whole record ends the search, so
    // jobs from two old files are not mixed.
    for (int version = kNewestOldJobVersion; version >= kOldestJobVersion; --version) {
        const std::string name = fmt::format("printjobs{}.dat", version);
        bool unreadable = false;
        const auto content = ReadFile(name.c_str(), unreadable);
        if (!content) {
            if (unreadable) return;  // an older one is not taken in its place
            continue;
        }
        const size_t recordSize = machinedata::OldJobSize(version);
        const size_t count = content->size() / recordSize;
        if (count == 0) {
            if (version == 2) return;  // left alone
            // A version 3 or 4 file without one whole record is removed, and the next older
            // version gets its turn.
            fs::remove(name);
            continue;
        }
        if (content->size() % recordSize != 0)
            LogPrintf(GetLog(), LogSource(), "%s: a partial record of %zu bytes at the end is not converted",
                      name.c_str(), content->size() % recordSize);
        const std::vector<PrintJobRecord> jobs = machinedata::ParseOldJobs(*content, version, waveforms);
        // The old file is not deleted after conversion. As long as the new file does not exist,
        // the next load converts again.
        WriteFile(datafiles::kPrintJobs, SerializeRecords<PrintJobRecord>(jobs));
        LogPrintf(GetLog(), LogSource(), "%zu jobs converted from %s", jobs.size(), name.c_str());
        return;
    }
}

void MachineData::LoadPrintJobs(std::span<const std::string> waveforms) {
    // Runs before the lock is taken, as it works on files alone and leaves the job list untouched.
    // It has to come first so that the read below finds the converted file.
    ConvertOldPrintJobs(waveforms);
    {
        const std::lock_guard lock(jobsMutex_);
        const auto content = ReadFile(datafiles::kPrintJobs, jobsUnreadable_);
        size_t partial = 0;
        jobs_ = content ? ParseRecords<PrintJobRecord>(*content, &partial) : std::vector<PrintJobRecord>{};
        jobs_.reserve(jobs_.size() + kJobGrowth);
        if (partial != 0)
            LogPrintf(GetLog(), LogSource(), "%s: a partial record of %zu bytes at the end is dropped",
                      datafiles::kPrintJobs, partial);
        // A partial record alone is no reason to rewrite: it stays until the next save rewrites the list.
        if (machinedata::CleanUpJobs(jobs_) && !jobsUnreadable_) WriteJobFile();
    }
}

// Takes no lock itself: LoadPrintJobs and StorePendingJobs reach it with jobsMutex_ already held.
bool MachineData::WriteJobFile() {
    return WriteFile(datafiles::kPrintJobs, SerializeRecords<PrintJobRecord>(jobs_));
}

// While a caller holds this lock, other threads wait in GetPrintJobs and SavePrintJob. Each call
// with true needs a later call with false from the same thread.
void MachineData::LockPrintJobs(bool lock) {
    if (lock)
        jobsMutex_.lock();
    else
        jobsMutex_.unlock();
}

std::vector<PrintJobRecord> MachineData::GetPrintJobs(bool validOnly) {
    const std::lock_guard lock(jobsMutex_);
    if (!validOnly) return jobs_;
    std::vector<PrintJobRecord> valid;
    std::copy_if(jobs_.begin(), jobs_.end(), std::back_inserter(valid),
                 [](const PrintJobRecord& j) { return j.startTime != 0 && !j.name.starts_with('#'); });
    return valid;
}

// False means either that no record matched, and nothing changed, or that the file could not be
// written. In the second case the record is in memory and goes out with the next successful save.
bool MachineData::SavePrintJob(const PrintJobRecord& record, bool append) {
    const std::lock_guard lock(jobsMutex_);
    if (append) {
        if (jobs_.size() % kJobGrowth == 0) jobs_.reserve(jobs_.size() + kJobGrowth);
        jobs_.push_back(record);
    } else {
        // Only the record of the same job is updated: a record whose start was never stored, or a list
        // that changed since, must not cost another job its record.
        const auto same = std::find_if(jobs_.rbegin(), jobs_.rend(), [&](const PrintJobRecord& j) {
            // The search runs from the back, so among records with the same start and name the one
            // appended last is replaced.
            return j.startTime == record.startTime && j.name == record.name;
        });
        if (same == jobs_.rend()) {
            LogPrintf(GetLog(), LogSource(), "%s: no record of job '%s' to update", datafiles::kPrintJobs,
                      record.name.c_str());
            return false;
        }
        *same = record;
    }
    // The whole list is written: records that could not be stored before (a full disk) go with it.
    return StorePendingJobs();
}

// Expects jobsMutex_ to be held by the caller.
bool MachineData::StorePendingJobs() {
    if (jobsUnreadable_) {
        // The file could not be read at loading: its records come first once it reads again; until
        // then it is kept as it is and the new records wait in memory.
        bool unreadable = false;
        const auto content = ReadFile(datafiles::kPrintJobs, unreadable);
        if (unreadable) return false;
        std::vector<PrintJobRecord> stored =
            content ? ParseRecords<PrintJobRecord>(*content) : std::vector<PrintJobRecord>{};
        machinedata::CleanUpJobs(stored);
        // The stored jobs are older than those collected since loading, so they go in front.
        jobs_.insert(jobs_.begin(), stored.begin(), stored.end());
        // Cleared even if the write below fails: the stored records are in memory now, and another
        // pass would insert them twice.
        jobsUnreadable_ = false;
    }
    return WriteJobFile();
}

// --- Ink usage ---

void MachineData::LoadInkUsage() {
    // The jobs are copied before mutex_ is taken, so this method does not hold both mutexes at
    // once.
    const std::vector<PrintJobRecord> jobs = GetPrintJobs(false);
    const std::lock_guard lock(mutex_);
    const auto content = ReadFile(datafiles::kInkUsage, inkUsageUnreadable_);
    // An unreadable file leaves the list empty and is not rebuilt from the jobs, since writing the
    // result would replace it.
    if (content || inkUsageUnreadable_) {
        size_t partial = 0;
        inkUsage_ =
            content ? ParseRecords<InkUsageRecord>(*content, &partial) : std::vector<InkUsageRecord>{};
        if (partial != 0)
            LogPrintf(GetLog(), LogSource(), "%s: a partial record of %zu bytes at the end is left out",
                      datafiles::kInkUsage, partial);
        return;
    }
    inkUsage_.clear();
    for (const PrintJobRecord& job : jobs) {
        // The count comes from the file and may exceed the eight slots, hence the limit.
        for (size_t i = 0; i < std::min<size_t>(job.inkCount, PrintJobRecord::kInkCount); ++i) {
            const JobInkEntry& ink = job.inks[i];
            InkUsageRecord& record = FindOrAddInk(inkUsage_, ink.name, ink.color);
            record.total += ink.toPrint;
            record.soft += ink.soft;
            record.normal += ink.normal;
            record.strong += ink.strong;
        }
    }
    // Renaming waits until the sums are complete, so the lookups above compare the names as the
    // jobs hold them. Names that begin with '[' are left as they are.
    for (InkUsageRecord& record : inkUsage_)
        if (!record.name.starts_with('[')) record.name = RenamedInk(record.name).value_or(record.name);
    WriteFile(datafiles::kInkUsage, SerializeRecords<InkUsageRecord>(inkUsage_));
}

bool MachineData::SaveInkUsage() {
    const std::lock_guard lock(mutex_);
    if (inkUsageUnreadable_) return false;
    return WriteFile(datafiles::kInkUsage, SerializeRecords<InkUsageRecord>(inkUsage_));
}

std::vector<InkUsageRecord> MachineData::InkUsage() const {
    const std::lock_guard lock(mutex_);
    return inkUsage_;
}

// The change runs with mutex_ held, so it should be short and not call methods that lock it again.
// It reaches the file with the next SaveInkUsage.
void MachineData::UpdateInkUsage(const std::function<void(std::vector<InkUsageRecord>&)>& change) {
    const std::lock_guard lock(mutex_);
    change(inkUsage_);
}

void MachineData::MarkLoadedInks(std::span<const LoadedInk> loaded) {
    const int32_t now = static_cast<int32_t>(Now());
    const std::lock_guard lock(mutex_);
    // All channels are cleared first, so an ink that is no longer loaded ends with 0.
    for (InkUsageRecord& record : inkUsage_) record.channel = 0;
    for (size_t channel = 0; channel < loaded.size(); ++channel) {
        bool added = false;
        // A new ink gets its first-seen time and keeps last-seen at 0; a known ink gets last-seen.
        InkUsageRecord& record = FindOrAddInk(inkUsage_, loaded[channel].name, loaded[channel].color, &added);
        (added ? record.firstSeen : record.lastSeen) = now;
        // Position 0 is channel 1. An ink loaded in two channels has one record, which keeps the
        // higher channel.
        record.channel = static_cast<uint8_t>(channel + 1);
    }
}

// --- Counters and identity ---

void MachineData::LoadCounters() {
    const int64_t now = Now();
    {
        // The lock ends with this block because Info, UpdateInfo and SaveInfo below take it
        // themselves.
        const std::lock_guard lock(mutex_);
        const auto info = ReadFile(datafiles::kInfo, infoUnreadable_);
        info_ = info ? MachineInfo::Parse(Padded<MachineInfo::kSize>(*info)) : MachineInfo{};
        if (info) NormaliseOrderNumber(info_.orderNumber);
        if (info && WrongSize(datafiles::kInfo, info->size(), MachineInfo::kSize)) infoUnreadable_ = true;
        if (info_.installationDate < 0) {
            LogPrintf(GetLog(), LogSource(), "%s: installation date %d is out of range, not used",
                      datafiles::kInfo, info_.installationDate);
            info_.installationDate = 0;
            // The flag also stands for "do not overwrite": the date is zeroed in memory, and
            // without the flag the step below would store today's date over the file.
            infoUnreadable_ = true;
        }
    }
    if (Info().installationDate == 0 && !infoUnreadable_) {
        UpdateInfo([&](MachineInfo& info) { info.installationDate = static_cast<int32_t>(now); });
        SaveInfo();
    }
    const std::lock_guard lock(mutex_);
    counters_ = MachineCounters{};
    if (const auto content = ReadFile(datafiles::kCounters, countersUnreadable_)) {
        counters_ = MachineCounters::Parse(Padded<MachineCounters::kSize>(*content));
        // A damaged block is never overwritten: what it held can still be told from it.
        const bool wrongSize = WrongSize(datafiles::kCounters, content->size(), MachineCounters::kSize);
        // The range check has to stand first: with the operands swapped, a block of the wrong size
        // would skip it and keep its bad values.
        if (machinedata::DropOutOfRangeCounters(counters_) || wrongSize) {
            if (!wrongSize)
                LogPrintf(GetLog(), LogSource(), "%s is damaged: it is kept as it is", datafiles::kCounters);
            countersUnreadable_ = true;
        }
    } else if (!countersUnreadable_) {
        // The legacy file is consulted only when there is no newer one; an unreadable newer file
        // leaves the counters at zero for this run.
        bool legacyUnreadable = false;
        if (const auto legacy = ReadFile(datafiles::kLegacyCounters, legacyUnreadable)) {
            counters_ = MachineCounters::ParseLegacy(Padded<MachineCounters::kLegacySize>(*legacy));
            std::array<uint8_t, MachineCounters::kSize> block{};
            counters_.Serialize(block);
            WriteFile(datafiles::kCounters, block);
        }
    }
    counters_.powerOnTime = std::max(counters_.powerOnTime, 0);
    ++counters_.powerCycles;
    // SaveCounters measures the power-on time from here.
    lastCountersSave_ = now;
    // The file's modification time tells when the counters were last written. It has to be read
    // before the next SaveCounters renews it; without a file the result is 0.
    struct stat st {};
    lastPowerOff_ = ::stat(datafiles::kCounters, &st) == 0 ? st.st_mtime : 0;
}

bool MachineData::SaveCounters() {
    const int64_t now = Now();
    const std::lock_guard lock(mutex_);
    // Adds the seconds since the previous save: with 500 stored, a last save at 1000 and now at
    // 1060, the total becomes 560.
    counters_.powerOnTime = static_cast<int32_t>(counters_.powerOnTime + (now - lastCountersSave_));
    // Moved on even when the file may not be written, so the same seconds are not added again by
    // the next call.
    lastCountersSave_ = now;
    if (countersUnreadable_) return false;
    std::array<uint8_t, MachineCounters::kSize> block{};
    counters_.Serialize(block);
    return WriteFile(datafiles::kCounters, block);
}

bool MachineData::SaveInfo() {
    LogPrintf(GetLog(), LogSource(), "saving info...");
    const std::lock_guard lock(mutex_);
    if (infoUnreadable_) return false;
    std::array<uint8_t, MachineInfo::kSize> block{};
    info_.Serialize(block);
    return WriteFile(datafiles::kInfo, block);
}

MachineCounters MachineData::Counters() const {
    const std::lock_guard lock(mutex_);
    return counters_;
}

void MachineData::UpdateCounters(const std::function<void(MachineCounters&)>& change) {
    const std::lock_guard lock(mutex_);
    change(counters_);
}

MachineInfo MachineData::Info() const {
    const std::lock_guard lock(mutex_);
    return info_;
}

void MachineData::UpdateInfo(const std::function<void(MachineInfo&)>& change) {
    const std::lock_guard lock(mutex_);
    change(info_);
}

int64_t MachineData::LastPowerOff() const {
    const std::lock_guard lock(mutex_);
    return lastPowerOff_;
}

// --- Environment log ---

bool MachineData::SaveEnvLog(int32_t time, uint8_t first, uint8_t second) {
    // The lock covers both the read and the write; otherwise two calls could start from the same
    // content and one sample would be lost.
    const std::lock_guard lock(mutex_);
    bool unreadable = false;
    auto content = ReadFile(datafiles::kEnvLog, unreadable);
    if (unreadable) return false;
    if (!content) content.emplace();
    // A partial sample left by an interrupted write is dropped, so the new one starts on its boundary.
    content->resize(content->size() - content->size() % EnvLogSample::kSize + EnvLogSample::kSize);
    // With 20 bytes in the file, the 4 left over are cut and 8 added, so the new sample fills
    // bytes 16 to 23 of 24.
    EnvLogSample{time, first, second}.Serialize(std::span(*content).last<EnvLogSample::kSize>());
    return WriteFile(datafiles::kEnvLog, *content);
}

// Uses no shared member and so takes no lock. A missing and an unreadable file both give an empty
// list.
std::vector<EnvLogDay> MachineData::LoadEnvLog() const {
    bool unreadable = false;
    const auto content = ReadFile(datafiles::kEnvLog, unreadable);
    if (!content) return {};
    return machinedata::EnvLogDays(*content);
}

// --- Heads ---

void MachineData::LoadHeadsData() {
    const std::lock_guard lock(mutex_);
    const auto content = ReadFile(datafiles::kHeads, headsUnreadable_);
    size_t partial = 0;
    heads_ = content ? ParseRecords<HeadRecord>(*content, &partial) : std::vector<HeadRecord>{};
    if (partial != 0)
        LogPrintf(GetLog(), LogSource(), "%s: a partial record of %zu bytes at the end is left out",
                  datafiles::kHeads, partial);
    for (HeadRecord& head : heads_) machinedata::NormaliseHead(head);
    // The spare records have serial 0, so SaveHeadsData leaves out those that were not filled in.
    heads_.resize(heads_.size() + kSpareHeads);
}

bool MachineData::SaveHeadsData() {
    const std::lock_guard lock(mutex_);
    if (headsUnreadable_) return false;
    std::vector<HeadRecord> saved;
    // Serial 10000 is the lowest one stored; 9999 and below, spare records included, stay in
    // memory only.
    std::copy_if(heads_.begin(), heads_.end(), std::back_inserter(saved),
                 [](const HeadRecord& h) { return h.serial >= HeadRecord::kLowestSavedSerial; });
    return WriteFile(datafiles::kHeads, SerializeRecords<HeadRecord>(saved));
}

std::vector<HeadRecord> MachineData::Heads() const {
    const std::lock_guard lock(mutex_);
    return heads_;
}

// The change gets the whole list, spare records included, and may fill them or resize it while
// mutex_ is held.
void MachineData::UpdateHeads(const std::function<void(std::vector<HeadRecord>&)>& change) {
    const std::lock_guard lock(mutex_);
    change(heads_);
}
