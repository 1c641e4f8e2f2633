#pragma once
// A generic CANopen node built from a description (node_description.h): NMT state machine with
// boot-up, SDO server (expedited and segmented, with the CiA 301 abort codes), heartbeat producer or
// node-guarding responder (guarding is answered only while the producer heartbeat time is 0), PDOs
// by their communication and mapping objects, which a master may change by SDO (a mapping is changed
// while its count is 0 and checked when the count is set), emergency messages, and injectable faults.
#include <cstdint>
#include <mutex>
#include <optional>
#include <vector>

#include "simulators/canopen/node_description.h"
#include "simulators/canopen/node_host.h"

namespace sim {

enum class NmtState : uint8_t { BootUp = 0, Stopped = 4, Operational = 5, PreOperational = 127 };

// SDO abort codes (CiA 301) the node answers with.
namespace abort {
inline constexpr uint32_t kToggle = 0x05030000;
inline constexpr uint32_t kTimeout = 0x05040000;
inline constexpr uint32_t kCommand = 0x05040001;
inline constexpr uint32_t kUnsupported = 0x06010000;  // a mapping entry written while the mapping is in use
inline constexpr uint32_t kWriteOnly = 0x06010001;    // read of a write-only object
inline constexpr uint32_t kReadOnly = 0x06010002;     // write to a read-only object
inline constexpr uint32_t kNoObject = 0x06020000;
inline constexpr uint32_t kCannotMap = 0x06040041;  // the object cannot be mapped into the PDO
inline constexpr uint32_t kPdoTooLong = 0x06040042;
inline constexpr uint32_t kLength = 0x06070010;
inline constexpr uint32_t kTooLong = 0x06070012;
inline constexpr uint32_t kNoSubIndex = 0x06090011;
inline constexpr uint32_t kValueTooHigh = 0x06090031;
}  // namespace abort

class CanopenNode final : public SimNode {
  public:
    explicit CanopenNode(NodeDescription description);

    void onPowerOn(NodeIo& io) override;
    void onFrame(const Frame& f, NodeIo& io) override;
    void onTick(NodeIo& io) override;

    uint8_t nodeId() const { return initial_.node; }
    NmtState state() const;
    int bootCount() const;
    std::optional<std::vector<uint8_t>> value(uint16_t index, uint8_t sub) const;
    // Sets a value from the application side (a sensor, a status word); a mapped object makes its
    // PDO go out when the node is operational.
    bool setValue(uint16_t index, uint8_t sub, std::vector<uint8_t> bytes);
    // A value read as a little-endian number (its first eight bytes), with its size in bytes; nothing
    // when the object does not exist. Reads without copying the value, as a device model does each tick.
    struct Number {
        uint64_t value = 0;
        size_t size = 0;
    };
    std::optional<Number> number(uint16_t index, uint8_t sub) const;
    // Sets a value from a number in the object's own size (its low bytes; bytes past the eighth are
    // zero); false when the object does not exist.
    bool setNumber(uint16_t index, uint8_t sub, uint64_t value);
    // Sends transmit PDO `number` as it is now (the event timer of a device model); false while the node
    // is not operational or the PDO is not valid.
    bool sendTpdoNow(uint16_t number, NodeIo& io);
    // Queues an emergency message (sent at the next tick) and sets the error register.
    void emitEmergency(uint16_t code, uint8_t errorRegister, std::vector<uint8_t> data = {});
    void setFaults(const Faults& faults);
    Faults faults() const;

  private:
    struct Segmented {
        bool active = false;
        bool upload = false;
        ObjectKey key{};
        std::vector<uint8_t> data;
        size_t offset = 0;
        std::optional<uint32_t> size;
        bool toggle = false;
    };

    uint16_t cobSdoRx() const { return static_cast<uint16_t>(0x600 + initial_.node); }
    void boot(NodeIo& io, bool resetApplication);
    void onNmt(const Frame& f, NodeIo& io);
    void onSdo(const Frame& f, NodeIo& io);
    void onGuard(NodeIo& io);
    // The PDO as its objects define it now; nothing while it is not valid.
    std::optional<PdoMapping> livePdo(bool transmit, uint16_t number) const;
    uint32_t numberAt(ObjectKey key) const;
    std::optional<uint32_t> checkPdoValue(ObjectKey key, const std::vector<uint8_t>& bytes) const;
    std::optional<uint32_t> checkMappingEntry(bool transmit, uint32_t entry) const;
    void onRpdo(const PdoMapping& m, const Frame& f);
    void sdoReply(std::array<uint8_t, 8> data, NodeIo& io);
    void sdoAbort(ObjectKey key, uint32_t code, NodeIo& io);
    void initiateDownload(const Frame& f, ObjectKey key, NodeIo& io);
    void downloadSegment(const Frame& f, NodeIo& io);
    void initiateUpload(ObjectKey key, NodeIo& io);
    void uploadSegment(const Frame& f, NodeIo& io);
    uint32_t missingCode(ObjectKey key) const;
    std::optional<uint32_t> checkWrite(ObjectKey key, size_t size) const;
    void store(ObjectKey key, std::vector<uint8_t> bytes);
    void markChanged(ObjectKey key);  // a mapped object makes its transmit PDOs go out
    void sendTpdo(const PdoMapping& m, NodeIo& io);
    void sendChangedTpdos(NodeIo& io);
    uint16_t heartbeatMs() const;

    const NodeDescription initial_;
    mutable std::mutex mutex_;
    std::map<ObjectKey, ObjectEntry> objects_;
    Faults faults_;
    NmtState state_ = NmtState::BootUp;
    int bootCount_ = 0;
    bool guardToggle_ = false;
    Segmented sdo_;
    Outbox outbox_;
    TimePoint nextHeartbeat_{};
    TimePoint nextBusError_{};
    std::vector<Frame> pendingEmcy_;
    std::vector<uint16_t> tpdoNumbers_, rpdoNumbers_;  // the PDOs the dictionary has
    std::vector<bool> tpdoDirty_;
};

}  // namespace sim
