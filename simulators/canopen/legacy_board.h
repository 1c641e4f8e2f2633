#pragma once
// A simulated legacy controller board of the older printers on CANopen: the motion board (carriage,
// belt, carriage height, wiper, capping, lamps) or the ink-supply board, with its firmware bootloader.
//
// In its application the board is a CANopen node (canopen_node.h) guarded by the master. It sends
// four PDOs on 0x180/0x280/0x380/0x480 + node and takes four on 0x200/0x300/0x400/0x500 + node, each
// the 8 bytes of one 64-bit object read as a little-endian value (bit n of the image is bit n mod 64
// of PDO n div 64): objects 0x2001-0x2004 sent, 0x2101-0x2104 received. Its status record is the
// domain 0x2510:0 (40 bytes read), its parameter records go to the domain 0x2500:0 (100 bytes
// written); the board holds every field of both big-endian.
//
// The motion board carries out what its command bits ask, on the host's clock: each home, move, wiper
// command raises its busy bit after `busyDelay` and keeps it for `runTime` from the pass that first
// sends it (a late pass never swallows a whole command); a jog runs while its
// command is held; the encoders follow; the capping, where the board has one, follows its position
// request; an encoder request is answered by the "ready" bit. The ink-supply board reports full main tanks
// and its temperature and humidity. On both, an error raised from the test side sets the error flag and the
// last error code; the "Reset error" command clears it unless it was raised as persistent.
//
// The reset request of the firmware path (legacy 0x4800:0 := 0x28) restarts the board into its
// bootloader (bootloader_node.h). A firmware image it takes brings it back into its application with
// the image's version: the 16-bit big-endian word at address 0 of the image is the version × 100.
#include <array>
#include <chrono>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <vector>

#include "simulators/canopen/bootloader_node.h"
#include "simulators/canopen/canopen_node.h"

namespace sim {

enum class LegacyKind { Motion, InkSupply };

struct LegacyBoardOptions {
    LegacyKind kind = LegacyKind::Motion;
    uint8_t node = 103;
    uint16_t version = 300;    // firmware version × 100
    uint8_t hardwareKind = 0;  // ink-supply board: status byte 23
    std::chrono::milliseconds busyDelay{20};
    std::chrono::milliseconds runTime{100};
    int32_t jogCountsPerMs = 10;
    // The carriage speed the motion board measures on an X move: this many units per unit of the move's
    // speed (the parameter record's forward or, with "X High Speed", reverse speed); 0: the value the test
    // side set stays.
    int32_t carriageSpeedPerUnit = 0;
    // The motion board opens and closes a capping station of its own (the printers that cap the heads
    // with the carriage height have none: there its "Capping down" input is wired on, so that the board
    // lets the carriage move sideways, and the capping request changes nothing).
    bool cappingStation = true;
    BootloaderOptions bootloader;  // its node is the board's
};

// Bits of the board's image (bit n of the four PDOs of each direction).
namespace legacy {
// Motion board, sent.
inline constexpr int kDrivesFault = 2;
inline constexpr int kFrontDoorOpen = 10;
inline constexpr int kEncoderReady = 14;
inline constexpr int kZHoming = 18;
inline constexpr int kZJogging = 19;
inline constexpr int kZMoving = 20;
inline constexpr int kCappingDown = 21;
inline constexpr int kCappingUp = 22;
inline constexpr int kYJogging = 23;
inline constexpr int kXJogging = 24;
inline constexpr int kExecuting = 27;
inline constexpr int kYMoving = 28;
inline constexpr int kXMoving = 29;
inline constexpr int kErrorFlag = 30;
inline constexpr int kZRefDone = 8;
inline constexpr int kXRefDone = 9;
inline constexpr int kCappingUp2 = 39;
inline constexpr int kWiperEndInput = 55;
inline constexpr int kWiperHomeInput = 56;
inline constexpr int kWiperDownInput = 59;
// Motion board, received.
inline constexpr int kZHome = 0;
inline constexpr int kZJogRev = 1;
inline constexpr int kZJogFwd = 2;
inline constexpr int kCappingEnable = 4;
inline constexpr int kCappingPos = 5;
inline constexpr int kXHighSpeed = 6;
inline constexpr int kXJogRev = 14;
inline constexpr int kXJogFwd = 15;
inline constexpr int kResetError = 16;
inline constexpr int kEncoderRequest = 23;
inline constexpr int kYRelMove = 24;
inline constexpr int kYAbsMove = 25;
inline constexpr int kXRelMove = 26;
inline constexpr int kXAbsMove = 27;
inline constexpr int kXHome = 29;
inline constexpr int kYJogRev = 30;
inline constexpr int kYJogFwd = 31;
inline constexpr int kWiperDown = 37;
inline constexpr int kWiperEnd = 38;
inline constexpr int kWiperHome = 39;
inline constexpr int kWiperCycle = 61;
inline constexpr int kZAbsMove = 63;
// Ink-supply board, sent: main tank k (1-8) is not low on bit 25 - k.
inline constexpr int kFirstMainTankBit = 17;
}  // namespace legacy

class LegacyBoard final : public SimNode {
  public:
    static constexpr uint16_t kStatusObject = 0x2510;
    static constexpr uint16_t kParameterObject = 0x2500;
    static constexpr size_t kStatusSdoLength = 40;
    static constexpr size_t kParameterSdoLength = 100;

    explicit LegacyBoard(LegacyBoardOptions options);

    void onPowerOn(NodeIo& io) override;
    void onFrame(const Frame& f, NodeIo& io) override;
    void onTick(NodeIo& io) override;

    // The test side.
    void raiseError(uint16_t code, bool persistent = false);
    void clearError();  // a persistent error goes away
    void setInput(int bit, bool on);
    void setEncoder(int index, int32_t value);  // 0 X, 1 Y, 2 S, 3 Z
    void setCarriageSpeed(int32_t value);
    void setRaw(int byteIndex, uint8_t value);  // one byte of the sent image
    // Every SDO transfer of the object (status or parameter record) is aborted while refused.
    void refuseObject(uint16_t index, bool refused);

    // What the board saw and holds.
    bool sentBit(int bit) const;
    bool receivedBit(int bit) const;
    int32_t encoder(int index) const;
    uint16_t version() const;
    bool inApplication() const;
    int imagesTaken() const;
    int resetPulses() const;
    int parameterWrites(uint8_t record) const;  // by the record number in byte 99 (motion board)
    std::vector<uint8_t> parameters(uint8_t record) const;
    int commandsSeen(int bit) const;  // rising edges of a received bit
    BootloaderNode::Image lastImage() const;

  private:
    struct Operation {
        int busyBit = -1;
        TimePoint begin{}, end{};  // end: set when the busy bit first goes out
        bool shown = false;
        int kind = 0;
        int32_t target = 0;
    };

    void step(NodeIo& io);
    void stepMotion(TimePoint now);
    void stepInk();
    void startOperation(int kind, int busyBit, int32_t target, TimePoint now);
    void finishOperation(const Operation& op);
    void jog(int command, int reverse, int busyBit, int encoderIndex, TimePoint now);
    void followCapping(TimePoint now);
    void takeParameters();
    void publish();
    void comeBackFromBootloader(NodeIo& io);
    void makeNode();
    uint64_t received(int pdo) const;
    int32_t receivedWord32(int index) const;
    void putBit(int bit, bool on);
    void putWord16(int index, uint16_t value);
    void putWord32(int index, int32_t value);
    bool rising(int bit) const;
    void measureCarriageSpeed();      // under the lock
    bool receivedNow(int bit) const;  // under the lock

    const LegacyBoardOptions options_;
    mutable std::mutex mutex_;
    std::unique_ptr<CanopenNode> node_;
    BootloaderNode boot_;
    uint16_t version_;
    int imagesSeen_ = 0;
    std::array<uint64_t, 4> sent_{};
    std::array<uint64_t, 4> received_{}, previous_{};
    std::array<int32_t, 4> encoders_{};
    int32_t carriageSpeed_ = 0;
    uint16_t lastError_ = 0;
    bool persistentError_ = false;
    bool errorFlagDue_ = false;
    Faults faults_;
    int resetPulses_ = 0;
    std::vector<Operation> operations_;
    bool cappingOpen_ = false;
    TimePoint cappingChange_{};
    bool cappingMoving_ = false;
    std::array<std::vector<uint8_t>, 2> parameters_;
    std::array<int, 2> parameterWrites_{};
    std::vector<uint8_t> lastParameterBlock_;
    std::array<int, 256> edges_{};
    std::array<std::optional<TimePoint>, 4> jogSince_{};  // by encoder index
    TimePoint lastTick_{};
    bool ticked_ = false;
};

}  // namespace sim
