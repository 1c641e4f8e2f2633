#pragma once
// The KTB boards, the machine's own CAN boards: what their drivers share. A board driver names its
// class's entry of the family table (the name of its firmware files, its module-kind code, the prefix
// its device name must begin with, its PDOs and its firmware-update rule); the family builds the
// access device and the process image from it, checks the board's identity and updates its firmware
// at start-up, and keeps the I/O configuration keys that the I/O boards share.
//
// The process image is one 8-byte field per PDO, the received PDOs first; bit n of a PDO is bit n mod 8
// of its byte n div 8, multi-byte fields are little-endian.
//
// Threads: the image belongs to the automation thread (and to Startup, which runs before the loop
// takes the board); SetConfig runs on the thread that builds the device tree, before the loop starts.
#include <array>
#include <atomic>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>

#include "devices/base/zrf_drv.h"

class ACC_MANAGER;

// Results of a board's start-up.
enum KtbStartupResult : int {
    kKtbStarted = 0,
    kKtbUpdateStarted = 1,  // the firmware is being updated: the fieldbus connection starts over
    kKtbConfigMissing = 2,
    kKtbConfigWriteFailed = 5,
    kKtbDeviceMismatch = 8,
};

// When a board's firmware is updated from a file (current version c, file version f).
enum class KtbUpdateRule {
    Ktb183,       // c >= 104, c != 9999 and c < f
    Different,    // c != f and c != 999
    Newer,        // c < f
    NewerNot999,  // c < f and c != 999
    Never,
};
bool KtbUpdateWanted(KtbUpdateRule rule, int32_t current, int32_t file);

// The decimal value of a board's four version characters ("0105" = 105); reading stops at the first
// character that is not a digit.
int32_t KtbVersionNumber(std::string_view characters);

// A receive PDO of a board class: its COB-ID base and its option (kRxDirect or 0).
struct KtbRxPdo {
    uint16_t cobId;
    uint8_t flags;
};

// A board class's entry in the family table.
struct KtbClass {
    const char* accessName;  // the access device's name: the prefix of the board's firmware files
    int moduleKind;          // first byte of the per-module table; -1 leaves the table as it is
    const char* prefix;      // the five characters 0x1008 must begin with; null: 0x1008 is not read
    std::span<const KtbRxPdo> rx;
    std::span<const uint16_t> tx;
    KtbUpdateRule updateRule;
};

// The I/O configuration keys of the I/O boards: "D Refresh", "A Refresh", "DI Filter", "AI Filter",
// "AI Threshold" (channel, value), "AI Inhibit Time", "DI Inhibit Time", "DO Keep Last On Error"
// (output), "DO Set Value On Error" (output, value). Every output starts to be set to 0 on error.
struct KtbIoConfig {
    static constexpr int kThresholdChannels = 4;
    static constexpr int kErrorOutputs = 16;  // bits of the error words
    // Bits of `set`: the keys that were given.
    static constexpr uint32_t kSetErrorMode = 0x1, kSetErrorValue = 0x2, kSetThreshold = 0x4;

    uint8_t dRefresh = 10;
    uint8_t aRefresh = 10;
    uint8_t diFilter = 5;
    uint8_t aiFilter = 8;
    std::array<int32_t, kThresholdChannels> aiThreshold{};  // channels 1-4
    uint16_t aiInhibitTime = 0;
    uint16_t diInhibitTime = 0;
    uint16_t doErrorMode = 0xFFFF;
    uint16_t doErrorValue = 0;
    uint32_t set = 0;
};

class KtbBoard : public ZRFdrv {
  public:
    // The axis value that holds the axis's time-out in milliseconds, as the motion drivers keep it.
    static constexpr int kAxisTimeout = 3;
    static constexpr int kMaxPdos = 8;
    static constexpr size_t kDeviceNameLength = 17;

    ~KtbBoard() override = default;

    using ZRFdrv::SetConfig;
    // The keys with two values; SetConfigValues with both.
    int SetConfig(const char* key, int32_t value1, int32_t value2) override;
    // A key with its values, as many as the key takes (values left out are 0); keys are compared
    // without regard to case. The family answers 1 for every key.
    int SetConfigValues(const char* key, std::span<const int32_t> values) override;
    // The keys with a text ("ConfigFile"); 1.
    virtual int SetConfigText(const char* key, const char* text);

    const KtbClass& Class() const { return class_; }
    // The firmware version number read at the last start-up.
    int32_t Firmware() const { return firmware_; }
    uint64_t RxPdo(int n) const { return image_[n]; }
    uint64_t TxPdo(int n) const { return image_[class_.rx.size() + n]; }

  protected:
    KtbBoard(ACC_MANAGER& manager, const KtbClass& boardClass, const char* name, int unit, const char* spec);

    // Hands the I/O description to the driver and its access device.
    void DescribeImage(const IOPoint* table, size_t size);
    // The steps every board's start-up begins with: the identity check, the version and the firmware
    // update. kKtbStarted when the board-specific configuration may follow, else the result to return.
    int StartFamily();
    // Reads a CiA 301 text object (zero-filled, cut at `length`); empty when the read fails.
    std::string ReadText(uint16_t index, uint32_t length);
    // Boards that read more before the version (KTB184: the hardware version) override it.
    virtual void ReadIdentity() {}
    // Boards whose firmware is updated only in some variants (KTB238) override it.
    virtual bool MayUpdate() const { return true; }
    // The version text of the four version characters (cut at a zero): "<access name> V<characters>".
    virtual std::string VersionText(std::string_view characters) const;

    // --- The image ---
    uint64_t& Rx(int n) { return image_[n]; }
    uint64_t& Tx(int n) { return image_[class_.rx.size() + n]; }
    uint8_t* RxBytes(int n) { return reinterpret_cast<uint8_t*>(&Rx(n)); }
    uint8_t* TxBytes(int n) { return reinterpret_cast<uint8_t*>(&Tx(n)); }
    bool RxBit(int n, int bit) const { return (image_[n] >> bit) & 1; }
    bool TxBit(int n, int bit) const { return (TxPdo(n) >> bit) & 1; }
    void SetTxBit(int n, int bit, bool on);
    // An unsigned field of `width` bits from bit `first`.
    uint32_t RxField(int n, int first, int width) const;
    uint32_t TxField(int n, int first, int width) const;
    void SetTxField(int n, int first, int width, uint32_t value);

    // Mapping entries of point `index` (from 1) of a PDO: bit index-1, or 16-bit word index-1; an index
    // outside the PDO is refused with a log line.
    void MapRxBit(int pdo, int index, std::atomic<uint8_t>* variable);
    void MapTxBit(int pdo, int index, std::atomic<uint8_t>* variable);
    void MapRxWord(int pdo, int index, std::atomic<uint16_t>* variable);
    void MapTxWord(int pdo, int index, std::atomic<uint16_t>* variable);

    // --- The I/O configuration keys ---
    // Takes the key into `config` when it is one of them (true); an output or channel outside its range
    // is refused with a log line (true: the key was one of them; `refused`, when given, is set).
    // `thresholdChannels` is the number of channels "AI Threshold" may name.
    bool TakeIoKey(KtbIoConfig& config, const char* key, std::span<const int32_t> values,
                   int thresholdChannels, bool* refused = nullptr);

    // A value of a key's list; 0 when the caller left it out.
    static int32_t Value(std::span<const int32_t> values, size_t k) {
        return k < values.size() ? values[k] : 0;
    }

    bool Logs(int level) const { return logFlags > level; }

  private:
    bool StartUpdate();

    const KtbClass& class_;
    std::array<uint64_t, 2 * kMaxPdos> image_{};
    std::atomic<int32_t> firmware_{0};  // read by the keys that reach the board on other threads
};
