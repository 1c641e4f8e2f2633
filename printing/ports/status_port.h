#pragma once
// The status port's replies: a one-byte request answered with a u16 length and a fixed-layout record
// (request 3, the parameters backup, with a u32 size), and the companion unit's status record that the
// control port pushes.
#include <array>
#include <cstdint>
#include <span>
#include <string>
#include <vector>

#include "machine/data/data_records.h"
#include "printing/engine/print_modes.h"

namespace ripports {

// What the status records tell of the machine.
class StatusSource {
  public:
    virtual ~StatusSource() = default;
    virtual int32_t MachineStatus() = 0;
    virtual bool IsRemoteMode() = 0;
    virtual int32_t JobState() = 0;
    virtual int32_t PrintedSwathes() = 0;
    virtual int32_t TotalSwathes() = 0;
    virtual float MetresPrinted() = 0;
    // Of an ink colour (0-7): whether heads print it, and its ink status (0 ink end, 1 low, 2 present).
    virtual bool ColourInstalled(int colour) = 0;
    virtual int InkStatus(int colour) = 0;
    virtual std::string MachineName() = 0;
    virtual std::string ModelName() = 0;
    virtual MachineInfo Identity() = 0;
    // The last four bytes of the data port adapter's MAC address.
    virtual uint32_t SystemId() = 0;
    // A freshly built parameters backup, as its file; empty when there is none.
    virtual std::vector<uint8_t> ParametersBackup() = 0;
    // The listed print modes, in table order.
    virtual std::vector<printmode::PrintMode> ListedModes() = 0;
};

inline constexpr size_t kMachineStatusSize = 52;
inline constexpr size_t kInksSize = 514;
inline constexpr size_t kPrinterInfoSize = 152;
inline constexpr size_t kModeEntrySize = 52;
inline constexpr size_t kConfigurationSize = 256;
inline constexpr const char* kProgramVersion = "7.78.4";

// The whole reply to a request byte, length or size first.
std::vector<uint8_t> BuildStatusReply(uint8_t request, StatusSource& source);

// The records, as the replies carry them.
std::array<uint8_t, kMachineStatusSize> MachineStatusRecord(StatusSource& source);
std::array<uint8_t, kInksSize> InksRecord();
std::array<uint8_t, kPrinterInfoSize> PrinterInfoRecord(StatusSource& source);
std::vector<uint8_t> PrintModesRecord(std::span<const printmode::PrintMode> listed);
// The configuration record; with `utcNow` (seconds since 1970) the companion unit's record with the
// system time at 132.
std::array<uint8_t, kConfigurationSize> ConfigurationRecord(int32_t machineStatus,
                                                            const int64_t* utcNow = nullptr);

// A Windows SYSTEMTIME (16 bytes, eight u16: year, month, day of week, day, hour, minute, second,
// milliseconds).
struct SystemTime {
    uint16_t year = 0, month = 0, dayOfWeek = 0, day = 0, hour = 0, minute = 0, second = 0, milliseconds = 0;
    static constexpr size_t kSize = 16;
    static SystemTime FromUnix(int64_t seconds, int milliseconds = 0);
    static SystemTime Parse(std::span<const uint8_t, kSize> bytes);
    void Serialize(std::span<uint8_t, kSize> out) const;
};

}  // namespace ripports
