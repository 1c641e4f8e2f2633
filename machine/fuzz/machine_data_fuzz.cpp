// Arbitrary bytes as every machine data file and event file at once, loaded by the application's
// loaders: the first byte picks which older job file they also stand for, and whether the event codes
// come from the current or the legacy file. Nothing may crash or read outside a file.
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <string>

#include "machine/data/machine_data.h"
#include "machine/events/event_log.h"
#include "oslayer/time/clock.h"

namespace {

void Write(const char* name, const uint8_t* data, size_t size) {
    std::ofstream(name, std::ios::binary | std::ios::trunc)
        .write(reinterpret_cast<const char*>(data), static_cast<std::streamsize>(size));
}

// A private working folder for the run, since the loaders use the working folder.
struct Folder {
    Folder() {
        const auto path =
            std::filesystem::temp_directory_path() / ("machine_data_fuzz_" + std::to_string(getpid()));
        std::filesystem::create_directories(path);
        std::filesystem::current_path(path);
    }
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    static Folder folder;
    for (const auto& entry : std::filesystem::directory_iterator("."))
        std::filesystem::remove_all(entry.path());
    const int oldVersion = size > 0 ? 2 + data[0] % 4 : 5;  // 5: the current file
    const std::string jobs = "printjobs" + std::to_string(oldVersion) + ".dat";
    for (const char* name :
         {datafiles::kInfo, datafiles::kEnvLog, datafiles::kHeads, datafiles::kLegacyCounters})
        Write(name, data, size);
    Write(jobs.c_str(), data, size);
    if (oldVersion != 5) Write(datafiles::kInkUsage, data, size);
    os::TestClock clock;
    MachineData machine(clock);
    const std::string waveforms[] = {"Not set", "[R] Huntsman Novacron XKS 600"};
    machine.LoadPrintJobs(waveforms);
    machine.LoadInkUsage();
    machine.LoadCounters();
    machine.LoadHeadsData();
    machine.LoadEnvLog();
    machine.SaveHeadsData();

    Write(EventLog::kHistoryFile, data, size);
    Write(size > 0 && data[0] & 0x10 ? EventLog::kLegacyCodesFile : EventLog::kCodesFile, data, size);
    EventLog events(clock);
    events.Load();
    events.Read();
    events.Add(3, "Pulizia teste", "");
    return 0;
}
