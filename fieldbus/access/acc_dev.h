#pragma once
// Access devices: every field-device driver reaches its node through exactly one ACC_DEV. The device
// owns the node's process image (up to 8 received and 8 transmitted PDOs, each bound to an 8-byte
// variable of the driver), the node's last emergency message, and SDO reads and writes with byte-order
// conversion and timing statistics. ACC_DEV_XAT (IXXAT CAN), ACC_DEV_KTB (gateway), ACC_DEV_MODBUS and
// ACC_DEV_VIRTUAL derive from it.
//
// Threads: the process image is used by the automation thread. Received values come from one receiving
// thread per device (the CANopen library's callback thread, a gateway's event thread or a Modbus
// response thread) through StoreRxPdo: a single-producer/single-consumer ring with release/acquire
// indexes, or, for direct entries, whole 64-bit atomic values.
#include <array>
#include <atomic>
#include <cstdint>
#include <memory>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "fieldbus/access/driver_services.h"

class ACC_MANAGER;
class ACC_SDO;

inline constexpr int kAccMaxPdos = 8;
// Slots of a device's receive ring: what a node that sends a PDO every millisecond puts there while the
// automation thread is held up for about a second (an SDO time-out in a cycle, a loaded host).
inline constexpr int32_t kAccRingSize = 1024;
// Values a cycle takes one per PDO: beyond this backlog they are a stall's leftovers, and the cycle takes
// only the newest of each PDO among the older ones. Else a receiver that sends as fast as the loaded
// automation thread cycles keeps the backlog for good, and the next stall fills the ring.
inline constexpr int32_t kAccRingCatchUp = 128;
inline constexpr size_t kAccNameLength = 67;   // characters of ACC_DEV::name
inline constexpr size_t kAccModelLength = 15;  // characters of ACC_DEV::model
inline constexpr size_t kAccSdoBufferSize = 128;

enum AccDeviceType : int16_t { kAccVirtual = 0, kAccIxxat = 1, kAccGateway = 2, kAccModbus = 4 };

// Flags of an RxPDO entry.
inline constexpr uint8_t kRxDirect = 0x01;  // the receiver writes the entry's value instead of the ring
inline constexpr uint8_t kRxMasked = 0x02;  // every cycle the variable becomes (variable & andMask) | orMask

// Node flags set by the driver.
inline constexpr uint8_t kNodeResetAtConnect = 0x04;
inline constexpr uint8_t kNodeGuarding = 0x10;
inline constexpr uint8_t kNodeHeartbeat = 0x20;

// One PDO entry of a device.
struct ACC_PDO {
    uint16_t cobId = 0;  // base; the node number is added when the PDO is created on the bus
    uint8_t flags = 0;   // RxPDO only
    // RxPDO: the entry's own value (direct values; the variable when the driver gives none).
    // TxPDO: the last value sent.
    std::atomic<uint64_t> value{0};
    uint64_t* data = nullptr;  // the driver's variable
    uint64_t andMask = ~uint64_t{0};
    uint64_t orMask = 0;
    std::atomic<uint32_t> stamp{0};  // RxPDO: the manager's received-PDO counter when the value arrived
    uint64_t lastLogged = 0;         // RxPDO: the last value the receiver logged
    // The data as the monitors show it (any thread): RxPDO the variable after the cycle that received
    // it, TxPDO the last value sent; the variable until then.
    std::atomic<uint64_t> shown{0};
};

// One copy of a received value in the receive ring.
struct AccRingSlot {
    uint8_t index = 0;  // 0-based RxPDO index
    uint32_t stamp = 0;
    uint64_t value = 0;
};

// The node's entry in the gateway configuration; for other kinds only `kind` matters.
struct GatewayNodeRecord {
    static constexpr uint8_t kKindGatewayNode = 14;
    static constexpr uint8_t kPdoFree = 0x80;
    static constexpr uint8_t kPdoRegistered = 0x88;
    uint8_t gateway = 0;
    uint8_t kind = 0;
    std::array<uint8_t, 7> pdo{};
    std::array<uint32_t, 7> mapping{};  // mapping parameter per RxPDO, set by the driver
};

struct PdoMonitor {
    int32_t enabled = 0;
    int32_t minimumDeltaUs = 0;
    int32_t mask = 0;
    int32_t shift = 0;
    int32_t low = 0;
    int32_t high = 0;
    int64_t lastMatch = 0;  // performance-counter value of the last matching value
};

// Entry of ConfigurePDOs' communication table, which ends with kind 0.
struct AccPdoCommunication {
    int32_t kind;  // 2: a PDO the node transmits (0x1800 + n - 1); 1: one it receives (0x1400 + n - 1)
    int32_t pdo;   // n, from 1
    int32_t cobOffset;
    int32_t transmissionType;
    int32_t inhibitTime;
    int32_t eventTimer;
};

// Entry of ConfigurePDOs' mapping table, which ends with kind 0.
struct AccPdoMapping {
    uint16_t kind;                    // 2: object 0x1A00 + n - 1; otherwise 0x1600 + n - 1
    uint16_t pdo;                     // n, from 1
    std::array<uint32_t, 8> mapping;  // ended by 0
};

// Entry of SendDictionary's table, which ends with index 0.
struct AccDictionaryEntry {
    uint16_t index;
    uint8_t subindex;
    uint8_t length;
    const void* data;  // null: `value` is written
    int32_t value;
    const char* layout;
};

// Byte layout of SDO data: one digit per field, '1' copies a byte, '2' swaps the two bytes of a 16-bit
// field, '4' reverses the four bytes of a 32-bit field; other characters are skipped. The same rule
// converts in both directions.
size_t LayoutSize(std::string_view layout);
void ConvertByLayout(const uint8_t* from, uint8_t* to, std::string_view layout);

class ACC_DEV {
  public:
    ACC_DEV(ACC_MANAGER& manager, int16_t type);
    virtual ~ACC_DEV();
    ACC_DEV(const ACC_DEV&) = delete;
    ACC_DEV& operator=(const ACC_DEV&) = delete;

    // --- Slots; each kind of device overrides them ---
    virtual bool SendTxPDOs();  // connected devices: send what changed (ForEachChangedTxPDO)
    virtual void StartNode();
    virtual void EnterPreOperational();
    virtual bool PrepareDisconnect();
    virtual bool DeleteNode();
    virtual bool SendSDO(uint16_t index, uint8_t subindex, uint32_t length, const void* data) = 0;
    // The byte count read, 0 on failure.
    virtual int ReadSDO(uint16_t index, uint8_t subindex, uint32_t length, void* buffer,
                        bool raiseOnFailure) = 0;
    virtual bool RequestPDO(int pdo);  // pdo from 1
    virtual int UpdateFirmware(const char* file);

    // --- Process image, set up by the driver ---
    // Appends an RxPDO bound to `data` (null: the entry's own value); cobId 0 takes the default of the
    // position. False when the table is full.
    bool AddRxPDO(uint64_t* data, uint16_t cobId, uint8_t flags);
    // Appends a TxPDO bound to `data` (null: a zeroed variable of the device); its last value differs
    // from the variable, so the first SendPDOs sends it. False when the table is full.
    bool AddTxPDO(uint64_t* data, uint16_t cobId);
    // Writes PDO parameters into the node by SDO; either table may be null. True when every write
    // succeeded.
    bool ConfigurePDOs(const AccPdoCommunication* communication, const AccPdoMapping* mapping);

    // --- SDO access with byte reordering ---
    // The length on success, 0 on failure; the destination changes only on success.
    int ReadObject(uint16_t index, uint8_t subindex, uint32_t length, void* destination, const char* layout);
    bool WriteObject(uint16_t index, uint8_t subindex, uint32_t length, const void* source,
                     const char* layout);
    bool WriteValue(uint16_t index, uint8_t subindex, uint32_t length, int32_t value, const char* layout);
    bool SendDictionary(const AccDictionaryEntry* table);
    // Prepared transfers of at most 128 bytes; null when the length or copy count do not fit.
    std::unique_ptr<ACC_SDO> NewSdoRead(uint16_t index, uint8_t subindex, uint8_t length, void* destination,
                                        uint8_t copyCount);
    std::unique_ptr<ACC_SDO> NewSdoWrite(uint16_t index, uint8_t subindex, uint8_t length, void* source,
                                         uint8_t copyCount);

    // The version of the newest update file "<model>-<version>.mhx"; 0 when there is none.
    int32_t FindUpdateFile(std::string* path) const;
    // Maps the driver's start-up result to an error (see driver_services.h).
    void ReportStartupResult(int code);
    // Keeps a copy of the driver's I/O description table.
    void SetIOList(const void* table, size_t size);
    const std::vector<uint8_t>& IOList() const { return ioList_; }

    // --- Receivers ---
    // Stores the value of RxPDO n (0-based) as the receiving thread got it. False when n is not an
    // RxPDO of the device or the ring is full; a full ring keeps its waiting values, drops this one and
    // raises 425 with value1 = the device's table position (the node, when not given) and value2 = the
    // PDO number (n + 1).
    bool StoreRxPdo(int n, uint64_t value, int32_t tablePosition = -1);
    // Keeps the node's newest emergency message. The register and the data are stored before the code,
    // so a driver that sees a new code reads that message's register and data with it.
    void StoreEmergency(uint16_t code, uint8_t errorRegister, std::span<const uint8_t> data);

    // --- The manager's cycle steps (automation thread; no allocation, no lock) ---
    // True when values are left in the ring for the next cycle (a second value of a PDO). Each variable
    // takes the next of its values; of a backlog beyond kAccRingCatchUp, the older part gives each PDO
    // its newest value there at once.
    bool ReceiveCycle(bool debugAuto);
    // Applies the send rule to every TxPDO: the masked variable, when it differs from the last value, is
    // logged (logTxPdo), kept, counted and handed to send(n, value).
    template <typename Send>
    void ForEachChangedTxPDO(Send&& send);

    ACC_MANAGER& manager() const { return manager_; }
    // The RaiseError disconnect flag of this kind: 1 IXXAT, 2 gateway, 3 Modbus.
    int DisconnectFlag() const;

    // --- Fields ---
    bool online = true;  // false under "-debug_auto": no bus traffic, SDOs succeed without doing anything
    std::atomic<bool> connected{false};
    int16_t type;
    std::string name;
    AccDriver* driver = nullptr;
    std::string model;  // firmware family, prefix of the update files
    uint8_t gateway = 0;
    uint8_t line = 0;
    uint8_t node = 0;
    uint8_t nodeFlags = 0;
    std::atomic<bool> bootedUp{false};
    GatewayNodeRecord gatewayNodeRecord;
    std::atomic<uint16_t> emcyCode{0};
    std::atomic<uint8_t> emcyRegister{0};
    std::array<std::atomic<uint8_t>, 5> emcyData{};
    // Counted after the PDO's value is stored (release): a receive step that begins after a count was
    // read (acquire) takes that value or a newer one.
    std::atomic<uint32_t> rxPdoCount{0};
    std::atomic<uint32_t> txPdoCount{0};
    uint32_t rxReceived = 0;  // bit n: RxPDO n+1 delivered a value this cycle
    uint32_t rxFlagsUnion = 0;
    std::array<AccRingSlot, kAccRingSize> rxRing{};
    std::atomic<int32_t> ringWrite{0};
    std::atomic<int32_t> ringRead{0};
    std::array<ACC_PDO, kAccMaxPdos> rx{};
    std::array<ACC_PDO, kAccMaxPdos> tx{};
    uint8_t rxCount = 0;
    uint8_t txCount = 0;
    struct Debug {
        // Switched from the monitors' threads (the device window, the web page) while the loop reads them.
        std::atomic<bool> logTxPdo{false};
        std::atomic<bool> logRxPdo{false};
        // Flips a switch in one step, whatever other thread flips it too.
        static void Toggle(std::atomic<bool>& flag) {
            bool was = flag.load();
            while (!flag.compare_exchange_weak(was, !was)) {
            }
        }
        uint32_t logSource = 0;
    } debug;
    std::array<PdoMonitor, kAccMaxPdos> pdoMonitors{};

  protected:
    friend class ACC_SDO;
    // SDO statistics of the manager.
    void CountSdoRead(int64_t startTicks, uint32_t bytes);
    void CountSdoWrite(int64_t startTicks, uint32_t bytes);
    int64_t Ticks() const;

  private:
    bool TxChanged(int n, uint64_t& value);
    // The receive step of ReceiveCycle, before the received values are published to the monitors.
    bool ReceiveValues(bool debugAuto);
    void LogNewestRingValues(int32_t write) const;
    // Takes the values older than the last kAccRingCatchUp ones, each PDO its newest; the new read index.
    int32_t CatchUp(int32_t read, int32_t write);
    void Take(const AccRingSlot& slot);  // the slot's value into its variable, for this cycle
    bool WriteSdoValue(uint16_t index, uint8_t subindex, uint32_t length, uint32_t value);
    int ReadSdoValue(uint16_t index, uint8_t subindex, uint32_t length, uint32_t& value);
    bool ConfigureCommunication(const AccPdoCommunication& entry);
    bool ConfigureMapping(const AccPdoMapping& entry);
    bool RefuseLayout(const char* layout, uint32_t length, uint16_t index, uint8_t subindex) const;

    ACC_MANAGER& manager_;
    std::array<uint64_t, kAccMaxPdos> ownTxVariables_{};  // variables of TxPDOs added without one
    std::vector<uint8_t> ioList_;
    bool catchingUp_ = false;  // automation thread: the backlog is beyond kAccRingCatchUp
};

template <typename Send>
void ACC_DEV::ForEachChangedTxPDO(Send&& send) {
    for (int n = 0; n < txCount; ++n) {
        uint64_t value;
        if (TxChanged(n, value)) send(n, value);
    }
}

// The virtual device of drivers without a bus: SDOs succeed without traffic.
class ACC_DEV_VIRTUAL : public ACC_DEV {
  public:
    explicit ACC_DEV_VIRTUAL(ACC_MANAGER& manager) : ACC_DEV(manager, kAccVirtual) {}
    bool SendTxPDOs() override { return true; }
    bool PrepareDisconnect() override { return true; }
    bool DeleteNode() override;
    bool SendSDO(uint16_t, uint8_t, uint32_t, const void*) override { return true; }
    int ReadSDO(uint16_t, uint8_t, uint32_t length, void*, bool) override { return static_cast<int>(length); }
    bool RequestPDO(int) override { return true; }
};

// A prepared SDO transfer of a legacy unit (ACC_DEV::NewSdoRead / NewSdoWrite).
class ACC_SDO {
  public:
    static constexpr uint8_t kRead = 1;
    static constexpr uint8_t kWrite = 2;

    ACC_SDO(ACC_DEV& device, uint32_t index, uint8_t subindex, uint8_t length, uint8_t copyCount,
            uint8_t direction, void* variable);

    // Sets the byte layout; false (and no layout) when it covers more bytes than the length.
    bool SetLayout(const char* text);
    // Reads into `destination`, or the record's variable when null. An offline device answers true
    // without traffic; an online device that is not connected keeps error 426 and answers false.
    bool Read(void* destination = nullptr);
    bool Write(const void* source = nullptr);

    ACC_DEV* device;
    uint32_t index;
    std::string layout;  // empty: none
    uint8_t subindex;
    uint8_t length;
    uint8_t copyCount;
    uint8_t direction;
    std::array<uint8_t, kAccSdoBufferSize> buffer{};
    void* variable;

  private:
    bool Usable();
};
