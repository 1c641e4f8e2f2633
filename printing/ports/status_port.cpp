/*
 * Answers the status port's one-byte requests with binary records. BuildStatusReply picks the
 * record by the request's number; the record functions read the machine through StatusSource and
 * the settings through ZRFparm, and put numbers and texts at fixed offsets of a zeroed buffer,
 * which then goes out behind its length. Clients find the fields by these offsets, so moving one
 * changes the protocol. SystemTime turns Unix time into the 16-byte form that the configuration
 * record carries.
 */
#include "printing/ports/status_port.h"

#include <algorithm>
#include <cstring>
#include <ctime>

#include <fmt/format.h>

#include "frameworklib/log/zrf_log.h"
#include "frameworklib/parms/zrf_parm.h"
#include "oslayer/net/le_bytes.h"
#include "printing/engine/print_engine.h"
#include "printing/ports/port_stream.h"

namespace ripports {

namespace {

constexpr int kColours = 8;
constexpr int kColourNames = 25;
constexpr size_t kInkEntrySize = 64;
constexpr size_t kTextField = 32;

// The last field of each record ends at its size.
static_assert(48 + sizeof(int32_t) == kMachineStatusSize);
static_assert(2 + kColours * kInkEntrySize == kInksSize);
static_assert(148 + sizeof(uint32_t) == kPrinterInfoSize);
static_assert(50 + 1 < kModeEntrySize);
static_assert(132 + SystemTime::kSize <= kConfigurationSize);
static_assert(8 * sizeof(uint16_t) == SystemTime::kSize);

// A text into a field of `size` bytes: cut to leave room for the terminator; the rest stays 0.
void PutText(std::span<uint8_t> out, size_t offset, size_t size, std::string_view text) {
    // A 32-byte field takes 31 characters. The terminator is not written but is the 0 already in
    // the zeroed record. `size` must be at least 1, and the field must lie inside `out`.
    const size_t n = std::min(text.size(), size - 1);
    std::memcpy(out.data() + offset, text.data(), n);
}

std::string ParmText(const char* name) {
    char text[ZRFparm::kTextSize] = {};
    ZRFparm::Find(name).FormatForFile(text);
    return text;
}

int ParmInt(const char* name) {
    return static_cast<int>(ZRFparm::Find(name).Value());
}

// The clamp keeps InksRecord inside its array: the eighth entry starts at 2 + 7 * 64 = 450 and
// ends at 514, the record's size.
int ColourCount() {
    return std::clamp(ParmInt("HeadsLayout.NumberOfColors"), 0, kColours);
}

bool DualCmyk() {
    return ParmInt("InkSet.EnableDualCMYKmode") == 1;
}

struct StatusLine {
    uint8_t code;
    const char* text;
};

// The machine's status decides first; the job state and the remote mode count just while it is
// ST_RUNNING.
StatusLine StatusLineOf(int32_t machineStatus, int32_t jobState, bool remote) {
    switch (machineStatus) {
        case ST_BOOTING:
            return {0, "Booting... Please wait..."};
        case ST_INIT_REQUIRED:
            return {1, "Printer initialization required!"};
        case ST_INITIALIZING:
            return {2, "Initializing... Please wait..."};
        case ST_RUNNING:
            break;
        case ST_EMERGENCY:
            return {3, "Emergency button engaged!"};
        case ST_MAINTENANCE:
            return {4, "Printer in maintenance mode!"};
        case ST_FIRST_SETUP:
            return {5, "First setup not terminated!"};
        default:
            // 7, and a status that has no line of its own.
            return {6, "Printer error condition!"};
    }
    // Aborting is tested before the mode, so code 11 is given in local mode too. Any other job
    // reads as paused while the printer is local.
    if (jobState == JOB_IDLE) return remote ? StatusLine{8, ""} : StatusLine{7, "Printer in local mode..."};
    if (jobState == JOB_ABORTING) return {11, "Aborting job... Please Wait..."};
    return remote ? StatusLine{9, "Printing..."} : StatusLine{10, "Paused..."};
}

const char* PrinterStateText(int32_t machineStatus, int32_t jobState) {
    switch (machineStatus) {
        case ST_BOOTING:
        case ST_INIT_REQUIRED:
        case ST_INITIALIZING:
            return "Booting...";
        case ST_RUNNING:
            // Any job state but idle reads as printing here, an aborting job included.
            return jobState == JOB_IDLE ? "Idle." : "Printing...";
        case ST_EMERGENCY:
            return "Emergency!";
        case ST_MAINTENANCE:
            return "Maintenance";
        case ST_ERROR:
            return "Error";
        // Leaves the field empty, for ST_FIRST_SETUP among others.
        default:
            return "";
    }
}

uint8_t InkFigure(int status) {
    switch (status) {
        case 0:
            return 0;
        case 1:
            return 10;
        default:
            return 100;
    }
}

// The count leaves out its own two bytes: the 52-byte machine status goes out as 54 bytes, with 52
// in front. A payload may have at most 65535 bytes, the most the count can hold.
std::vector<uint8_t> WithLength(std::span<const uint8_t> payload) {
    std::vector<uint8_t> reply(2 + payload.size());
    os::le::put<uint16_t>(reply, 0, static_cast<uint16_t>(payload.size()));
    std::copy(payload.begin(), payload.end(), reply.begin() + 2);
    return reply;
}

// The length takes four bytes here, not the two of WithLength, so a client must know from its
// request how wide the length is.
std::vector<uint8_t> BackupReply(StatusSource& source) {
    const std::vector<uint8_t> backup = source.ParametersBackup();
    LogPrintf(GetLog(), LogSource(), "Parameters backup (size=%d)", static_cast<int>(backup.size()));
    std::vector<uint8_t> reply(4 + backup.size());
    os::le::put<uint32_t>(reply, 0, static_cast<uint32_t>(backup.size()));
    std::copy(backup.begin(), backup.end(), reply.begin() + 4);
    return reply;
}

}  // namespace

std::array<uint8_t, kMachineStatusSize> MachineStatusRecord(StatusSource& source) {
    std::array<uint8_t, kMachineStatusSize> out{};
    const int32_t jobState = source.JobState();
    const StatusLine line = StatusLineOf(source.MachineStatus(), jobState, source.IsRemoteMode());
    out[0] = line.code;
    PutText(out, 1, 38, line.text);
    // Progress is given for a printing or paused job: 3 of 8 swathes make 300 / 8 = 37. A total of
    // 0 gives 0 instead of a division by zero, and the clamp stops at 100.
    if (line.code == 9 || line.code == 10) {
        const int64_t total = source.TotalSwathes();
        const int64_t printed = source.PrintedSwathes();
        out[39] = total > 0 ? static_cast<uint8_t>(std::clamp<int64_t>(printed * 100 / total, 0, 100)) : 0;
    }
    for (int c = 0; c < kColours; ++c)
        out[40 + static_cast<size_t>(c)] = source.ColourInstalled(c) ? InkFigure(source.InkStatus(c)) : 0;
    // In thousandths of a metre: 12.5 becomes 12500. The clamp must come before the cast, since
    // converting a double that int32_t cannot hold is undefined.
    const double metres =
        std::clamp(static_cast<double>(source.MetresPrinted()) * 1000, -2147483648.0, 2147483647.0);
    os::le::put<int32_t>(out, 48, static_cast<int32_t>(metres));
    return out;
}

std::array<uint8_t, kInksSize> InksRecord() {
    std::array<uint8_t, kInksSize> out{};
    // Fills entry i. `inkColour` counts from 0 but the parameter names from 1, so 2 reads
    // InkSet.Color3.InkWaveform. A code outside 0 to 24 is sent as 1.
    const auto entry = [&](int i, int code, int inkColour) {
        const size_t at = 2 + kInkEntrySize * static_cast<size_t>(i);
        out[at] = static_cast<uint8_t>(code >= 0 && code < kColourNames ? code : 1);
        const std::string ink = ParmText(fmt::format("InkSet.Color{}.InkWaveform", inkColour + 1).c_str());
        PutText(out, at + 1, kInkEntrySize - 1, ink);
    };
    // In this mode HeadsLayout.NumberOfColors is not consulted: the record has four entries, each
    // with the text of Color1, and the space of the other four stays 0.
    if (DualCmyk()) {
        out[0] = 4;
        out[1] = 1;
        static constexpr int kDualCodes[] = {8, 11, 6, 1};  // cyan, magenta, yellow, black
        for (int i = 0; i < 4; ++i) entry(i, kDualCodes[i], 0);
        return out;
    }
    const int colours = ColourCount();
    out[0] = static_cast<uint8_t>(colours);
    for (int c = 0; c < colours; ++c)
        entry(c, ParmInt(fmt::format("InkSet.Color{}.ColorIndex", c + 1).c_str()), c);
    return out;
}

std::array<uint8_t, kPrinterInfoSize> PrinterInfoRecord(StatusSource& source) {
    std::array<uint8_t, kPrinterInfoSize> out{};
    const std::string name = source.MachineName();
    PutText(out, 0, kTextField, name.empty() ? "Unnamed" : name);
    PutText(out, 32, kTextField, source.ModelName());
    PutText(out, 64, kTextField, PrinterStateText(source.MachineStatus(), source.JobState()));
    const MachineInfo info = source.Identity();
    PutText(out, 96, 16, info.manufacturingId);
    PutText(out, 112, 16, kProgramVersion);
    PutText(out, 128, 16, info.orderNumber);
    os::le::put<int32_t>(out, 144, info.installationDate);
    os::le::put<uint32_t>(out, 148, source.SystemId());
    return out;
}

std::vector<uint8_t> PrintModesRecord(std::span<const printmode::PrintMode> listed) {
    std::vector<uint8_t> out(listed.size() * kModeEntrySize, 0);
    // Stops at the first test row, though the size counts the whole list: with five modes and the
    // third a test row, entries 0 and 1 are filled and the other three stay 0.
    for (size_t i = 0; i < listed.size() && !listed[i].IsTestRow(); ++i) {
        const printmode::PrintMode& m = listed[i];
        const std::span<uint8_t> e = std::span(out).subspan(i * kModeEntrySize, kModeEntrySize);
        e[0] = static_cast<uint8_t>(m.name[0]);
        PutText(e, 1, 39, m.label);
        os::le::put<uint16_t>(e, 40, m.xResolution);
        os::le::put<uint16_t>(e, 42, m.yResolution);
        e[44] = m.levelsIndex;
        e[45] = m.passes;
        e[46] = m.hq;
        e[47] = m.maxDirection;
        e[48] = m.name[0] == 'A' ? 7 : m.name[0] == 'B' ? 15 : 0;
        e[49] = m.figure;
        e[50] = m.speed;
    }
    return out;
}

std::array<uint8_t, kConfigurationSize> ConfigurationRecord(int32_t machineStatus, const int64_t* utcNow) {
    std::array<uint8_t, kConfigurationSize> out{};
    PutText(out, 0, kTextField, ParmText("Settings.Network.Address"));
    PutText(out, 32, kTextField, ParmText("Settings.Network.SubNetMask"));
    PutText(out, 64, kTextField, ParmText("Settings.LanguageString"));
    PutText(out, 96, kTextField, ParmText("Settings.Skin"));
    out[128] = static_cast<uint8_t>(machineStatus);
    out[129] = static_cast<uint8_t>(ParmInt("InkSet.EnableDualCMYKmode"));
    // Clamped before it is narrowed: 70000 is sent as 65535, where the cast alone would give 4464.
    os::le::put<uint16_t>(
        out, 130, static_cast<uint16_t>(std::clamp(ParmInt("Motion.Carriage.PrintingWidth"), 0, 65535)));
    // Without a time these 16 bytes stay 0. Offset and length are template arguments because
    // Serialize takes a span of fixed size.
    if (utcNow) SystemTime::FromUnix(*utcNow).Serialize(std::span(out).subspan<132, SystemTime::kSize>());
    return out;
}

std::vector<uint8_t> BuildStatusReply(uint8_t request, StatusSource& source) {
    switch (request) {
        case 1:
            return WithLength(MachineStatusRecord(source));
        case 2:
            return WithLength(InksRecord());
        case 3:
            return BackupReply(source);
        case 4:
            return WithLength(PrinterInfoRecord(source));
        case 5:
            return WithLength(PrintModesRecord(source.ListedModes()));
        case 6: {
            static constexpr uint8_t kHello[] = {'U', 'O', 'Y'};
            return WithLength(kHello);
        }
        case 7:
            return WithLength(ConfigurationRecord(source.MachineStatus()));
        default:
            // An unknown request still gets a reply, a length of 0, so the client is not left
            // waiting and the connection goes on.
            return WithLength({});
    }
}

// Gives UTC. gmtime_r fills the caller's own tm, which matters as status connections run on
// parallel threads. Time 0 gives year 1970, month 1, day of week 4 (Thursday), day 1, as tm_year
// counts from 1900 and tm_mon from 0.
SystemTime SystemTime::FromUnix(int64_t seconds, int milliseconds) {
    const time_t t = static_cast<time_t>(seconds);
    std::tm tm{};
    gmtime_r(&t, &tm);
    SystemTime s;
    s.year = static_cast<uint16_t>(tm.tm_year + 1900);
    s.month = static_cast<uint16_t>(tm.tm_mon + 1);
    s.dayOfWeek = static_cast<uint16_t>(tm.tm_wday);
    s.day = static_cast<uint16_t>(tm.tm_mday);
    s.hour = static_cast<uint16_t>(tm.tm_hour);
    s.minute = static_cast<uint16_t>(tm.tm_min);
    s.second = static_cast<uint16_t>(tm.tm_sec);
    s.milliseconds = static_cast<uint16_t>(milliseconds);
    return s;
}

// The braces fill the members in the order they are declared, which must match the order Serialize
// writes: the day of the week stands before the day.
SystemTime SystemTime::Parse(std::span<const uint8_t, kSize> b) {
    const auto at = [&](size_t i) { return os::le::get<uint16_t>(b, 2 * i); };
    return {at(0), at(1), at(2), at(3), at(4), at(5), at(6), at(7)};
}

void SystemTime::Serialize(std::span<uint8_t, kSize> out) const {
    const uint16_t fields[] = {year, month, dayOfWeek, day, hour, minute, second, milliseconds};
    for (size_t i = 0; i < 8; ++i) os::le::put<uint16_t>(out, 2 * i, fields[i]);
}

}  // namespace ripports
