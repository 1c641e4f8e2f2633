// Arbitrary bytes as every machine data file and event file at once, read as their loaders read them
// (without the files, so that a run costs no disk writes): the job file of each version with its
// clean-up, the ink usage, the counters and identity blocks with their range checks, the environment
// log's days, the installed heads, the event codes and the event history. Nothing may crash or read
// outside the bytes, and every record written from what was read reads back as the same record.
#include <algorithm>
#include <array>
#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <vector>

#include "machine/data/machine_data.h"
#include "machine/data/order_number.h"
#include "machine/events/event_log.h"

namespace {

// Written, read back and written again: the same bytes, or the record did not survive its own layout.
template <typename Record>
void ExpectStable(const Record& record) {
    std::array<uint8_t, Record::kSize> first{}, second{};
    record.Serialize(first);
    Record::Parse(first).Serialize(second);
    if (first != second) __builtin_trap();
}

template <size_t N>
std::array<uint8_t, N> Padded(std::span<const uint8_t> bytes) {
    std::array<uint8_t, N> block{};
    std::copy_n(bytes.begin(), std::min(bytes.size(), N), block.begin());
    return block;
}

void Jobs(std::span<const uint8_t> bytes) {
    static const std::string waveforms[] = {"Not set", "[R] Huntsman Novacron XKS 600"};
    std::vector<PrintJobRecord> jobs = ParseRecords<PrintJobRecord>(bytes);
    machinedata::CleanUpJobs(jobs);
    for (int version = 2; version <= 4; ++version) {
        std::vector<PrintJobRecord> old = machinedata::ParseOldJobs(bytes, version, waveforms);
        machinedata::CleanUpJobs(old);
        jobs.insert(jobs.end(), old.begin(), old.end());
    }
    for (const PrintJobRecord& job : jobs) {
        // What the clean-up leaves: only records with a start, unfinished ones marked interrupted.
        if (job.startTime == 0 || (job.endTime == 0 && job.status != PrintJobRecord::kStatusInterrupted))
            __builtin_trap();
        ExpectStable(job);
    }
}

void Blocks(std::span<const uint8_t> bytes) {
    MachineCounters counters = MachineCounters::Parse(Padded<MachineCounters::kSize>(bytes));
    machinedata::DropOutOfRangeCounters(counters);
    if (counters.powerCycles < 0 || !(counters.printedMetres >= 0)) __builtin_trap();
    std::array<uint8_t, MachineCounters::kSize> block{};
    counters.Serialize(block);
    MachineCounters::ParseLegacy(Padded<MachineCounters::kLegacySize>(bytes)).Serialize(block);

    MachineInfo info = MachineInfo::Parse(Padded<MachineInfo::kSize>(bytes));
    NormaliseOrderNumber(info.orderNumber);
    ExpectStable(info);
}

void History(std::span<const uint8_t> bytes) {
    for (const InkUsageRecord& ink : ParseRecords<InkUsageRecord>(bytes)) ExpectStable(ink);
    for (HeadRecord head : ParseRecords<HeadRecord>(bytes)) {
        machinedata::NormaliseHead(head);
        ExpectStable(head);
    }
    const std::vector<EnvLogDay> days = machinedata::EnvLogDays(bytes);
    for (size_t i = 1; i < days.size(); ++i)
        if (days[i].day != days[i - 1].day + 1) __builtin_trap();
    for (const EventLogEntry& entry : ParseRecords<EventLogEntry>(bytes))
        if (EventLogEntry::Parse(entry.Pack()).Pack() != entry.Pack()) __builtin_trap();
    EventLog::CodeTable table{};
    ParseEventCodes(EventLog::kCodesFile, bytes, table);
    for (const EventCode& code : table) ExpectStable(code);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const std::span<const uint8_t> bytes(data, size);
    Jobs(bytes);
    Blocks(bytes);
    History(bytes);
    return 0;
}
