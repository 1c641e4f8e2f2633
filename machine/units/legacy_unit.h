#pragma once
// LegacyUnit: what the two legacy controller boards of the older printers share. Each board sits on
// one CANopen node of the PC's CAN interface and exchanges four PDOs each way, read and written here
// bit by bit and word by word; its records go by SDO with their fields big-endian; its errors come as
// an error flag and a code that a "Reset error" pulse acknowledges; its firmware is brought to the
// newest file of the updates folders by the flasher program, started as a child process.
//
// Image addressing: bit n is bit n mod 64 of PDO n div 64, counted from the least significant bit of
// the PDO's 8 bytes read as one little-endian 64-bit value; byte k is byte k mod 8 of PDO k div 8; a
// 16-bit word k is bytes 2 (k mod 4) of PDO k div 4; a 32-bit word k is bytes 4 (k mod 2) of PDO k div 2.
//
// Threads: the image, the timers and the handshakes belong to the automation thread; the start-up and
// the firmware update run on the thread that connects the fieldbus. The request flags that hand work
// from machine control's threads to the cycle are atomics, each set by one side and cleared by the other.
#include <array>
#include <atomic>
#include <chrono>
#include <cstdint>
#include <istream>
#include <memory>
#include <string>
#include <vector>

#include "devices/base/zrf_drv.h"
#include "oslayer/time/clock.h"

class ACC_MANAGER;
class ACC_SDO;
class PLOTTER;
class ZRFauto;
namespace os {
class ChildProcess;
}

// How the firmware update reaches the flasher program.
struct FlasherSettings {
    std::string program;                     // empty: "TarvoFlash" beside the running program
    std::chrono::milliseconds pause{15000};  // after every run of the flasher
    std::chrono::minutes limit{10};          // a flasher still running after this is ended
    os::Clock* clock = nullptr;              // null: the system clock
};

// The texts of the flasher's exit codes 0-18.
inline constexpr int kFlasherResults = 19;
extern const char* const FlasherResultText[kFlasherResults];

// True when every record of the S-record text up to the first S7, S8 or S9 record is well formed and
// has a correct checksum; lines end with CR LF or LF. Otherwise false, with "Invalid format" or "Wrong
// checksum" in `why`. A text that ends early or holds a character that is not a hexadecimal digit where
// one belongs fails; nothing is read past the end record.
bool CheckSRecordStream(std::istream& in, const char** why = nullptr);

// A record of the board read or written by SDO: the board's bytes are turned around by the layout.
class LegacyRecord {
  public:
    LegacyRecord(ACC_DEV* device, uint16_t index, uint8_t sdoLength, size_t recordLength, const char* layout,
                 bool write);
    ~LegacyRecord();
    LegacyRecord(const LegacyRecord&) = delete;
    LegacyRecord& operator=(const LegacyRecord&) = delete;

    bool Transfer();  // read into or write from bytes
    std::vector<uint8_t> bytes;

    // Little-endian fields of the record as the program holds them.
    int32_t Get(size_t offset, size_t width) const;
    // Stores a value cut to the field's width; true when the field changed.
    bool Put(size_t offset, size_t width, int32_t value);

  private:
    std::unique_ptr<ACC_SDO> sdo_;
    bool write_;
};

class LegacyUnit : public ZRFdrv {
  public:
    static constexpr int kPdos = 4;
    static constexpr int kTimerSlots = 35;
    static constexpr int kBits = 64 * kPdos;

    // Start-up results.
    static constexpr int kStartupRestart = 1;
    static constexpr int kStartupInvalidFirmware = 4;
    static constexpr int kStartupUpgradeFailed = 6;
    static constexpr int kStartupDeviceInit = 7;
    static constexpr int kNoUpdate = -1;

    // The board's status and parameter records: their objects and their lengths on the SDO.
    static constexpr uint16_t kStatusObject = 0x2510;
    static constexpr uint16_t kParamsObject = 0x2500;
    static constexpr uint8_t kStatusSdoLength = 40;
    static constexpr uint8_t kParamsSdoLength = 100;
    // The first value of the manager's last error when a parameter record's transfer failed and may
    // be tried again.
    static constexpr int32_t kSdoRetriedValue = 4;
    static constexpr int32_t kErrParamsTransfer = 414;  // the parameters could not be written
    static constexpr int32_t kErrorUnit = 500;          // the board's own errors

    LegacyUnit(PLOTTER& plotter, ACC_MANAGER& manager, const char* name, int node, const char* spec);
    ~LegacyUnit() override;

    // The automation object that shows progress and takes system errors (414); without it they go to
    // the unit.
    void SetAutomation(ZRFauto* automation) { automation_ = automation; }
    void SetFlasher(FlasherSettings settings) { flasher_ = std::move(settings); }
    // The clock of the waiting operations' sleeps (null: the devices' performance clock).
    void SetWaitClock(os::Clock* clock) { waitClock_ = clock; }
    const std::string& FirmwarePrefix() const { return prefix_; }

    // --- Process image ---
    bool GetRxBit(int bit) const;
    uint8_t GetRxByte(int index) const;
    uint16_t GetRxWord16(int index) const;
    int32_t GetRxWord32(int index) const;
    void SetTxBit(int bit, bool value);
    void SetTxByte(int index, uint8_t value);
    void SetTxWord32(int index, int32_t value);
    bool GetTxBit(int bit) const;
    bool IsConnected() const;

    // --- Software timers ---
    // A stopped slot starts and answers false; a running slot answers true (and stops) once more than
    // `ms` milliseconds have passed since its start.
    bool LegacyTimerElapsed(int64_t ms, int slot);
    void LegacyTimerReset(int slot);
    void ResetAllTimers();

    // --- Firmware ---
    // True when every record up to the first S7, S8 or S9 record has a correct checksum. A file that ends
    // early or holds a character that is not a hexadecimal digit where one belongs fails.
    bool CheckSRecordFile(const char* path);
    // Runs the flasher for the node and answers its exit code, or 4 when it cannot be started.
    int RunFlasher(const char* text, int node, const char* path, bool first);
    // The update decision of the start-up: kNoUpdate, or the start-up result 1, 4 or 6.
    int UpdateFirmware(int boardVersion, const char* progressText);

  protected:
    // Raises the fieldbus error the manager keeps on the unit (its code and first two values).
    void RaiseKeptFieldbusError();
    // A system error of the automation object (the unit's own when there is none).
    void RaiseSystemError(int32_t code);
    void ShowProgress(const char* text);
    // The reset handshake after a board error: pulses "Reset error" 1600 ms after the error, waits up to
    // 1000 ms for the board to drop its error flag, then clears `pending`. The state is 10 or 20.
    void ResetHandshake(std::atomic<uint8_t>& pending, int& state, int waitSlot, int ackSlot);
    void SetVersionText(int version);
    // Waits in sleeps of `sleepMs`, at most `sleeps` of them on the wait clock, until the flag is clear.
    bool WaitCleared(const std::atomic<uint8_t>& flag, int sleepMs, int sleeps) const;
    virtual bool WaitingEnds() const { return device == nullptr; }

    PLOTTER& plotter_;
    ACC_MANAGER& manager_;
    ZRFauto* automation_ = nullptr;
    std::string prefix_;
    std::array<uint64_t, kPdos> rx_{};
    std::array<uint64_t, kPdos> tx_{};

  private:
    struct Timer {
        int64_t startMs = 0;
        bool running = false;
    };
    int64_t NowMs() const;
    int FollowFlasher(os::ChildProcess& child, int readFd, const char* text);

    std::array<Timer, kTimerSlots> timers_{};
    FlasherSettings flasher_;
    os::Clock* waitClock_ = nullptr;
};

// Bit numbers of the "Reset error" command and the "Error flag" status of both boards.
inline constexpr int kLegacyResetErrorBit = 16;
inline constexpr int kLegacyErrorFlagBit = 30;
