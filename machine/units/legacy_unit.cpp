/*
 * Drives a fieldbus unit through process images of 64-bit words registered with its device, and
 * updates the firmware of its board. Bit, byte and word accessors work on those images in place,
 * and the reset handshake is built from them plus numbered timers that the caller polls.
 * LegacyRecord carries longer data as a byte buffer moved by one SDO transfer. A firmware update
 * runs in a fixed order: find a file, disconnect the bus, check the S-records, then run an
 * external flasher whose output bytes become progress and whose exit code decides about another
 * attempt.
 */
#include "machine/units/legacy_unit.h"

#include <fcntl.h>
#include <poll.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <optional>
#include <sstream>

#include "devices/base/perf_counter.h"
#include "devices/base/zrf_auto.h"
#include "fieldbus/access/acc_dev.h"
#include "fieldbus/access/acc_manager.h"
#include "frameworklib/app/utilities.h"
#include "oslayer/fs/whole_file.h"
#include "oslayer/process/spawn.h"

// The position in this table is the flasher's exit code, so the order must not change:
// kPipeFailure (4) and the retried range 15 to 18 refer to the same positions.
const char* const FlasherResultText[kFlasherResults] = {
    "Update done!",
    "Board not found",
    "Can't open file",
    "File corrupted",
    "Pipe Setup Phase error",
    "VCI_PrepareBoard failed",
    "VCI_InitCan failed",
    "VCI_ConfigQueue_Tx failed",
    "VCI_ConfigQueue_Rx failed",
    "VCI_StartCan failed",
    "VCI_ReadQueObj failed",
    "CAN Reset SDO failed (Send Phase)",
    "CAN Reset SDO failed (Receive Phase)",
    "CAN Reset SDO failed (Check Phase)",
    "CAN Set Rx Filter failed",
    "CAN Recv timeout",
    "CAN Recv error",
    "CAN Send error",
    "Echo/Checksum error",
};

namespace {

constexpr uint8_t kNodeOptions = 0x08 | kNodeGuarding;
constexpr int kPipeFailure = 4;
constexpr int kFirstRetriedCode = 15;  // "CAN Recv timeout" to "Echo/Checksum error": worth another attempt
constexpr int kLastRetriedCode = 18;
constexpr int kFlasherAttempts = 3;
// Time a reset request waits before the reset bit is raised; kAcknowledgeMs then limits how long
// the error flag may stay set.
constexpr int kPulseDelayMs = 1600;
constexpr int kAcknowledgeMs = 1000;

// A file descriptor closed at the end of its scope.
class Fd {
  public:
    Fd() = default;
    explicit Fd(int fd) : fd_(fd) {}
    ~Fd() { Close(); }
    Fd(const Fd&) = delete;
    Fd& operator=(const Fd&) = delete;
    int get() const { return fd_; }
    void Close() {
        if (fd_ >= 0) ::close(fd_);
        // Forgetting the number makes a second Close harmless; otherwise the destructor could
        // close a descriptor that has since been reused.
        fd_ = -1;
    }
    void Reset(int fd) {
        Close();
        fd_ = fd;
    }

  private:
    int fd_ = -1;
};

// Both ends of a pipe, neither inherited by a child unless handed to it.
bool MakePipe(Fd& readEnd, Fd& writeEnd) {
    int fds[2];
    // On failure neither Fd has been touched, so the caller can simply return.
    if (::pipe2(fds, O_CLOEXEC) != 0) return false;
    readEnd.Reset(fds[0]);
    writeEnd.Reset(fds[1]);
    return true;
}

std::string DefaultFlasherProgram() {
    std::error_code ec;
    const std::filesystem::path self = std::filesystem::read_symlink("/proc/self/exe", ec);
    // Without a readable link the bare name is used, and finding the program is left to the
    // process start.
    if (ec) return "TarvoFlash";
    return (self.parent_path() / "TarvoFlash").string();
}

}  // namespace

// ---- S-record check ----

namespace {

// Reads the S-record text character by character; any read failure, end of file included, ends it.
class SRecordScanner {
  public:
    explicit SRecordScanner(std::istream& in) : in_(in) {}
    std::optional<char> Char() {
        // Kept as int until the end-of-file test, because a 0xFF byte narrowed to char could look
        // like eof.
        const int c = in_.get();
        if (c == std::char_traits<char>::eof()) return std::nullopt;
        return static_cast<char>(c);
    }
    std::optional<int> Byte() {
        // Declarators are evaluated from left to right, so the high digit is read first: "3F"
        // gives 3 * 16 + 15 = 63.
        const auto high = Digit(), low = Digit();
        if (!high || !low) return std::nullopt;
        return *high * 16 + *low;
    }
    // CR LF, or a lone LF; the end of the text after the last record.
    bool LineEnd(bool last) {
        const auto c = Char();
        if (!c) return last;
        if (*c == '\n') return true;
        return *c == '\r' && Char() == '\n';
    }

  private:
    std::optional<int> Digit() {
        const auto c = Char();
        if (!c) return std::nullopt;
        if (*c >= '0' && *c <= '9') return *c - '0';
        if (*c >= 'A' && *c <= 'F') return *c - 'A' + 10;
        if (*c >= 'a' && *c <= 'f') return *c - 'a' + 10;
        return std::nullopt;
    }

    std::istream& in_;
};

}  // namespace

// Accepts the text if its records run without a gap up to a closing record of type 7, 8 or 9. On
// failure, why (which may be null) is pointed at a static text; on success it is left alone.
bool CheckSRecordStream(std::istream& stream, const char** why) {
    SRecordScanner in(stream);
    const auto fail = [&](const char* what) {
        if (why != nullptr) *why = what;
        return false;
    };
    for (;;) {
        const auto s = in.Char();
        const auto type = s == 'S' ? in.Char() : std::nullopt;
        if (!type || *type < '0' || *type > '9') return fail("Invalid format");
        const auto count = in.Byte();
        // The count covers the data bytes and the checksum byte, so zero is impossible and the
        // loop below reads one byte fewer than the count.
        if (!count || *count < 1) return fail("Invalid format");
        int sum = *count;
        for (int k = 0; k < *count - 1; ++k) {
            const auto b = in.Byte();
            if (!b) return fail("Invalid format");
            sum += *b;
        }
        const auto checksum = in.Byte();
        if (!checksum) return fail("Invalid format");
        // The checksum is the ones' complement of the low byte of the sum over count and data. For
        // "S9030000FC" the sum is 3 + 0 + 0 = 3, and ~3 & 0xFF is 0xFC.
        if (*checksum != (~sum & 0xFF)) return fail("Wrong checksum");
        const bool last = *type >= '7';
        if (!in.LineEnd(last)) return fail("Invalid format");
        // Reading stops here, so text after the closing record's line is not examined.
        if (last) return true;
    }
}

// ---- Records ----

LegacyRecord::LegacyRecord(ACC_DEV* device, uint16_t index, uint8_t sdoLength, size_t recordLength,
                           const char* layout, bool write)
    : bytes(recordLength, 0), write_(write) {
    // Without a device there is no SDO; Transfer then reports failure, while Get and Put still
    // work on the zeroed buffer.
    if (device == nullptr) return;
    // The record length is passed on as a single byte, so a record must not exceed 255 bytes.
    sdo_ = write ? device->NewSdoWrite(index, 0, sdoLength, bytes.data(), static_cast<uint8_t>(recordLength))
                 : device->NewSdoRead(index, 0, sdoLength, bytes.data(), static_cast<uint8_t>(recordLength));
    if (sdo_) sdo_->SetLayout(layout);
}

LegacyRecord::~LegacyRecord() = default;

bool LegacyRecord::Transfer() {
    if (!sdo_) return false;
    return write_ ? sdo_->Write(bytes.data()) : sdo_->Read(bytes.data());
}

// Reads a little-endian value and sign-extends widths 1 and 2: the bytes FE FF give -2 at width 2.
// A range that runs past the buffer yields 0, which looks the same as a stored zero.
int32_t LegacyRecord::Get(size_t offset, size_t width) const {
    if (offset + width > bytes.size()) return 0;
    uint32_t value = 0;
    for (size_t i = 0; i < width; ++i) value |= uint32_t{bytes[offset + i]} << (8 * i);
    if (width == 2) return static_cast<int16_t>(value);
    if (width == 1) return static_cast<int8_t>(value);
    return static_cast<int32_t>(value);
}

// Stores the value low byte first, so 300 at width 2 becomes 2C 01. The result tells whether a
// byte changed; false also covers a range outside the buffer, where nothing is written. The data
// stays local until Transfer.
bool LegacyRecord::Put(size_t offset, size_t width, int32_t value) {
    if (offset + width > bytes.size()) return false;
    bool changed = false;
    for (size_t i = 0; i < width; ++i) {
        const auto b = static_cast<uint8_t>(static_cast<uint32_t>(value) >> (8 * i));
        changed = changed || bytes[offset + i] != b;
        bytes[offset + i] = b;
    }
    return changed;
}

// ---- The unit ----

LegacyUnit::LegacyUnit(PLOTTER& plotter, ACC_MANAGER& manager, const char* driverName, int node,
                       const char* spec)
    : plotter_(plotter), manager_(manager) {
    SetName(driverName ? driverName : "");
    unitId = node;
    // The legacy boards' line settings.
    manager.ixxatBaud = 1;
    // These settings belong to the manager, not to this unit's device, and are in place before the
    // device is created.
    manager.guardTime = 1000;
    manager.lifeTimeFactor = 4;
    device = manager.CreateDevice(name.c_str(), spec ? spec : "", this);
    // The unit then exists without a device, and IsConnected reports false.
    if (device == nullptr) return;
    device->nodeFlags |= kNodeOptions;
    // The device receives the addresses of the array elements, so the images have to stay where
    // they are while it uses them.
    for (auto& pdo : rx_) device->AddRxPDO(&pdo, 0, 0);
    for (auto& pdo : tx_) device->AddTxPDO(&pdo, 0);
}

LegacyUnit::~LegacyUnit() = default;

bool LegacyUnit::GetRxBit(int bit) const {
    if (bit < 0 || bit >= kBits) return false;
    // Bit 70, for example, is bit 6 of word 1. The range test comes first because a negative index
    // would also break the division and the shift.
    return (rx_[static_cast<size_t>(bit / 64)] >> (bit % 64)) & 1;
}

uint8_t LegacyUnit::GetRxByte(int index) const {
    if (index < 0 || index >= 8 * kPdos) return 0;
    return static_cast<uint8_t>(rx_[static_cast<size_t>(index / 8)] >> (8 * (index % 8)));
}

uint16_t LegacyUnit::GetRxWord16(int index) const {
    if (index < 0 || index >= 4 * kPdos) return 0;
    return static_cast<uint16_t>(rx_[static_cast<size_t>(index / 4)] >> (16 * (index % 4)));
}

int32_t LegacyUnit::GetRxWord32(int index) const {
    if (index < 0 || index >= 2 * kPdos) return 0;
    return static_cast<int32_t>(
        static_cast<uint32_t>(rx_[static_cast<size_t>(index / 2)] >> (32 * (index % 2))));
}

void LegacyUnit::SetTxBit(int bit, bool value) {
    if (bit < 0 || bit >= kBits) return;
    uint64_t& word = tx_[static_cast<size_t>(bit / 64)];
    const uint64_t mask = uint64_t{1} << (bit % 64);
    word = value ? word | mask : word & ~mask;
}

bool LegacyUnit::GetTxBit(int bit) const {
    if (bit < 0 || bit >= kBits) return false;
    return (tx_[static_cast<size_t>(bit / 64)] >> (bit % 64)) & 1;
}

void LegacyUnit::SetTxByte(int index, uint8_t value) {
    if (index < 0 || index >= 8 * kPdos) return;
    uint64_t& word = tx_[static_cast<size_t>(index / 8)];
    const int shift = 8 * (index % 8);
    word = (word & ~(uint64_t{0xFF} << shift)) | uint64_t{value} << shift;
}

void LegacyUnit::SetTxWord32(int index, int32_t value) {
    if (index < 0 || index >= 2 * kPdos) return;
    uint64_t& word = tx_[static_cast<size_t>(index / 2)];
    const int shift = 32 * (index % 2);
    // The cast to uint32_t keeps a negative value from sign-extending into the neighbouring half:
    // -1 at index 0 sets the low 32 bits and leaves the high ones alone.
    word = (word & ~(uint64_t{0xFFFFFFFF} << shift)) | uint64_t{static_cast<uint32_t>(value)} << shift;
}

bool LegacyUnit::IsConnected() const {
    return device != nullptr && device->connected;
}

// ---- Timers ----

int64_t LegacyUnit::NowMs() const {
    return dev::CountsToMs(dev::PerfCounter());
}

// A polled one-shot timer: the first call starts the slot and returns false, and a later call
// returns true once more than ms have passed. That also stops the slot, so the next call starts a
// new period. An invalid slot never elapses.
bool LegacyUnit::LegacyTimerElapsed(int64_t ms, int slot) {
    if (slot < 0 || slot >= kTimerSlots) return false;
    Timer& t = timers_[static_cast<size_t>(slot)];
    const int64_t now = NowMs();
    if (!t.running) {
        t = {now, true};
        return false;
    }
    if (now - t.startMs > ms) {
        t.running = false;
        return true;
    }
    return false;
}

void LegacyUnit::LegacyTimerReset(int slot) {
    if (slot >= 0 && slot < kTimerSlots) timers_[static_cast<size_t>(slot)].running = false;
}

void LegacyUnit::ResetAllTimers() {
    for (Timer& t : timers_) t.running = false;
}

// ---- Errors and progress ----

void LegacyUnit::RaiseKeptFieldbusError() {
    // A local copy of the kept error, so the text pointer passed on stays valid during the call.
    const AccError kept = manager_.LastError();
    RaiseError(kept.code, kept.value1, kept.value2, 0, kept.text.empty() ? nullptr : kept.text.c_str());
}

void LegacyUnit::RaiseSystemError(int32_t code) {
    // Goes through the automation when one is attached, otherwise through the unit itself.
    if (automation_ != nullptr)
        automation_->RaiseError(code, 0, 0, 0, nullptr);
    else
        RaiseError(code, 0, 0, 0, nullptr);
}

void LegacyUnit::ShowProgress(const char* text) {
    if (automation_ != nullptr) automation_->ShowProgress(text);
}

// One step of the error reset, to be called repeatedly while a request is pending. State 20 means
// the reset bit is raised; any other state is still waiting out the delay. Both ways out of state
// 20 drop the bit, return to state 10 and clear pending, so whoever waits on pending is released
// after a timeout too.
void LegacyUnit::ResetHandshake(std::atomic<uint8_t>& pending, int& state, int waitSlot, int ackSlot) {
    if (state != 20) {
        if (LegacyTimerElapsed(kPulseDelayMs, waitSlot)) {
            SetTxBit(kLegacyResetErrorBit, true);
            state = 20;
            // An earlier handshake may have left this slot running, since a cleared error flag
            // ends it without stopping the timer. A stale start time would make the acknowledge
            // period expire at once.
            LegacyTimerReset(ackSlot);
        }
        return;
    }
    if (!GetRxBit(kLegacyErrorFlagBit)) {
        SetTxBit(kLegacyResetErrorBit, false);
        state = 10;
        pending = 0;
    } else if (LegacyTimerElapsed(kAcknowledgeMs, ackSlot)) {
        SetTxBit(kLegacyResetErrorBit, false);
        SetError(kErrorUnit, 100, 1, 0);
        state = 10;
        pending = 0;
    }
}

// Waits at most about sleepMs * sleeps, so 10 and 50 give 500 ms, and returns false when that runs
// out. True means that the flag is zero or that WaitingEnds cut the wait short, so it does not
// prove the flag was cleared.
bool LegacyUnit::WaitCleared(const std::atomic<uint8_t>& flag, int sleepMs, int sleeps) const {
    os::Clock& clock = waitClock_ != nullptr ? *waitClock_ : dev::PerfClock();
    const auto step = std::chrono::milliseconds(sleepMs);
    const auto end = clock.now() + step * sleeps;
    while (flag != 0 && !WaitingEnds()) {
        if (clock.now() >= end) return false;
        clock.sleepFor(step);
    }
    return true;
}

void LegacyUnit::SetVersionText(int version) {
    char text[32];
    // The last two digits are the minor version, padded with a zero: 305 becomes "V3.05".
    std::snprintf(text, sizeof text, "KTB801 V%d.%02d", version / 100, version % 100);
    SetVersion(text);
}

// ---- Firmware ----

bool LegacyUnit::CheckSRecordFile(const char* path) {
    // Read without blocking: a pipe in the firmware file's place is no firmware.
    const os::WholeFile file = os::readWholeFile(path ? path : "");
    if (file.status != os::FileRead::kOk) return false;
    std::istringstream in(file.content);
    const char* why = nullptr;
    if (CheckSRecordStream(in, &why)) return true;
    if (logFlags != 0) Log("SREC(%s) %s", path, why);
    return false;
}

// Runs the flasher once and returns its exit code. Failing to create the pipes or to start the
// child gives kPipeFailure, which lies outside the retried range and so ends the update.
int LegacyUnit::RunFlasher(const char* text, int node, const char* path, bool first) {
    manager_.WaitReconnectDelay();
    Fd outRead, outWrite, inRead, inWrite;
    if (!MakePipe(outRead, outWrite) || !MakePipe(inRead, inWrite)) return kPipeFailure;
    std::vector<std::string> argv{flasher_.program.empty() ? DefaultFlasherProgram() : flasher_.program};
    // UpdateFirmware sets first for its first attempt, so retries run without this option.
    if (first) argv.emplace_back("-reset");
    argv.push_back("-node=" + std::to_string(node));
    argv.emplace_back(path ? path : "");
    std::error_code error;
    std::optional<os::ChildProcess> child =
        os::ChildProcess::start(argv, error, {}, os::ChildStdio{inRead.get(), outWrite.get()});
    // While this process kept a writing end open, the read in FollowFlasher would never see the
    // end of the output.
    outWrite.Close();  // the child holds the only writing end now
    if (!child) return kPipeFailure;
    const int code = FollowFlasher(*child, outRead.get(), text);
    os::Clock& clock = flasher_.clock != nullptr ? *flasher_.clock : os::Clock::system();
    // Gives a pause after each finished run, before a possible next attempt or the return to the
    // caller.
    clock.sleepFor(flasher_.pause);
    return code;
}

// Counts the flasher's progress bytes until it closes its output and maps its end. A flasher that runs
// past the limit is ended and counts as a receive time-out.
int LegacyUnit::FollowFlasher(os::ChildProcess& child, int readFd, const char* text) {
    const auto deadline = std::chrono::steady_clock::now() + flasher_.limit;
    int steps = 0;
    bool ended = false;
    while (!ended) {
        if (std::chrono::steady_clock::now() >= deadline) {
            child.kill();
            return kFirstRetriedCode;
        }
        pollfd p{readFd, POLLIN, 0};
        // The short timeout brings the loop back to the deadline test even when the flasher stays
        // silent.
        const int ready = ::poll(&p, 1, 200);
        if (ready < 0 && errno != EINTR) break;
        if (ready <= 0) continue;
        char byte;
        const ssize_t n = ::read(readFd, &byte, 1);
        if (n < 0 && errno == EINTR) continue;
        // Zero means the writing end was closed; a read error is treated the same way, and the
        // exit code then decides.
        ended = n <= 0;
        if (ended) break;
        char line[160];
        // The value of the byte is ignored and each one counts as one percent: the 37th byte shows
        // "37%".
        std::snprintf(line, sizeof line, "%s %d%%", text ? text : "", ++steps);
        ShowProgress(line);
    }
    // Closed output does not mean the process has exited, so it gets five more seconds; after that
    // it is killed and reported as a receive timeout, which allows a retry.
    const std::optional<int> code = child.wait(std::chrono::milliseconds(5000));
    if (!code) {
        child.kill();
        return kFirstRetriedCode;
    }
    if (*code == 0) {
        ShowProgress("Update done: reconnecting...");
    } else if (logFlags != 0 && *code >= 0 && *code < kFlasherResults) {
        Log("TarvoFlash %s", FlasherResultText[*code]);
    }
    return *code;
}

// Returns kNoUpdate if no file is found or its number equals the board's version. Any other number
// is installed, a lower one included. From the disconnect on, every return leaves reconnecting to
// the caller.
int LegacyUnit::UpdateFirmware(int boardVersion, const char* progressText) {
    std::string path;
    const int32_t number = FindLatestUpdate(prefix_, "mhx", &path);
    if (number == 0 || number == boardVersion) return kNoUpdate;
    manager_.Disconnect();
    if (!CheckSRecordFile(path.c_str())) return kStartupInvalidFirmware;
    for (int attempt = 1; attempt <= kFlasherAttempts; ++attempt) {
        const int code = RunFlasher(progressText, unitId, path.c_str(), attempt == 1);
        if (code == 0) return kStartupRestart;
        // Codes 15 to 18 are worth another run, up to three in all; a code such as 3, "File
        // corrupted", would only repeat itself.
        if (code < kFirstRetriedCode || code > kLastRetriedCode) break;
    }
    return kStartupUpgradeFailed;
}
