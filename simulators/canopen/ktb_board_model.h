#pragma once
// A simulated KTB board, the machine's own CAN boards: a CANopen node (canopen_node.h) with the
// identity objects 0x1008 (device name), 0x1009 (hardware version, two characters) and 0x100A
// (software version, four characters), its own objects, and up to four 8-byte PDOs each way: the
// board sends PDO n as the 64-bit object 0x2100 + n and takes received PDO n into 0x2180 + n.
//
// The firmware of a board is updated through its bootloader (bootloader_node.h): the reset request
// hands the board to it, and an image it accepted restarts the board with the version the image's
// header record names (an S0 record whose text ends in the four version digits; an image without one
// leaves the version as it was). Every restart sends one boot-up message.
//
// Boards with behaviour of their own (motion, EEPROM) derive from it and act in its hooks, which run
// with the model's lock held.
#include <chrono>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "simulators/canopen/bootloader_node.h"
#include "simulators/canopen/canopen_node.h"

namespace sim {

inline constexpr uint16_t kKtbSentData = 0x2100;      // + PDO number
inline constexpr uint16_t kKtbReceivedData = 0x2180;  // + PDO number

struct KtbModelSettings {
    uint8_t node = 1;
    std::string deviceName;         // 0x1008
    std::string hardware = "01";    // 0x1009
    std::string software = "0100";  // 0x100A
    int sentPdos = 2;               // PDOs the board transmits: 0x180, 0x280 ... + node
    int receivedPdos = 2;           // PDOs it receives: 0x200, 0x300 ... + node
    // Boards whose PDOs lie elsewhere: the COB-ID base (+ node) of PDO n is entry n-1.
    std::vector<uint16_t> sentCobIds;
    std::vector<uint16_t> receivedCobIds;
    std::string objects;  // description lines ("object ...") of the board's own objects
    std::chrono::milliseconds restartTime{20};
};

// A board's identity and how many PDOs it sends and receives; the rest as a board leaves the factory.
KtbModelSettings ktbBoard(uint8_t node, std::string deviceName, std::string software, int sentPdos = 2,
                          int receivedPdos = 2);

// One description line of a board object ("object 0x2011 8 u8 rw 0").
std::string ktbObjectLine(uint16_t index, int sub, const char* type, const char* access, long long value);

// The settings of the boards the drivers know, as they leave the factory.
KtbModelSettings ktb183Model(uint8_t node, std::string software);
KtbModelSettings ktb196Model(uint8_t node, std::string software);
KtbModelSettings ktb184Model(uint8_t node, std::string software, std::string hardware);
KtbModelSettings ktb224Model(uint8_t node, std::string software);

class KtbBoardModel : public SimNode {
  public:
    // One SDO download the board took.
    struct Download {
        uint16_t index;
        uint8_t subindex;
        uint32_t value;
        bool operator==(const Download&) const = default;
    };

    explicit KtbBoardModel(KtbModelSettings settings);

    void onPowerOn(NodeIo& io) override;
    void onFrame(const Frame& f, NodeIo& io) override;
    void onTick(NodeIo& io) override;

    uint8_t nodeId() const { return settings_.node; }
    std::string software() const;
    bool inBootloader() const;
    int updates() const;        // images accepted
    int boots() const;          // starts of the application
    uint64_t pdosSent() const;  // process data messages sent
    std::optional<std::vector<uint8_t>> value(uint16_t index, uint8_t sub) const;
    std::optional<uint32_t> number(uint16_t index, uint8_t sub) const;
    bool setValue(uint16_t index, uint8_t sub, std::vector<uint8_t> bytes);
    // The process data of the board: what it sends in PDO n, and the last it received in PDO n (from 1).
    void setSent(int n, uint64_t value);
    uint64_t sent(int n) const;
    uint64_t received(int n) const;
    // The SDO downloads of board objects (0x2000 and up), in order.
    std::vector<Download> downloads() const;
    int writes(uint16_t index, uint8_t sub) const;

  protected:
    // After every frame the application took, and at every tick while it runs.
    virtual void afterFrame(const Frame&, NodeIo&) {}
    virtual void step(NodeIo&) {}
    // After a download of a board object, with its new value.
    virtual void afterDownload(uint16_t, uint8_t, NodeIo&) {}
    // After every start of the application (power-on, new firmware).
    virtual void afterBoot() {}

    // For the hooks (the lock is held).
    uint32_t u32(uint16_t index, uint8_t sub) const;
    void put(uint16_t index, uint8_t sub, uint32_t value);
    uint64_t sentLocked(int n) const;
    void setSentLocked(int n, uint64_t value);
    uint64_t receivedLocked(int n) const;
    const std::string& softwareLocked() const { return settings_.software; }
    CanopenNode& app() { return *app_; }

    mutable std::mutex mutex_;

  private:
    class QuietBoot;
    class CountingIo;
    void startApplication(NodeIo& io);
    void noteDownload(const Frame& f, NodeIo& io);

    KtbModelSettings settings_;
    BootloaderNode bootloader_;
    std::unique_ptr<CanopenNode> app_;
    int accepted_ = 0;
    int boots_ = 0;
    uint64_t pdosSent_ = 0;
    std::vector<Download> downloads_;
};

// The version an image names in its header record; nothing when it names none.
std::optional<std::string> imageVersion(const BootloaderNode::Image& image);

}  // namespace sim
