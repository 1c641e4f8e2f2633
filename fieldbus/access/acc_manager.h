#pragma once
// The fieldbus manager: creates the access devices from their device spec strings, files them
// by gateway, CAN line and node, connects them in one pass before the automation loop starts, and runs
// the two fieldbus steps of every automation cycle, ReceivePDOs first and SendPDOs last. It keeps the
// first fieldbus error; errors that mean the IXXAT bus is lost disconnect everything.
//
// device spec strings ("ixxat_can:12", "tarvo_ktb:1->can1:16", "modbus:52", "virtual_can:") select
// the kind of device; each kind other than the virtual one brings its factory (SetDeviceFactory) and
// its bus connection (SetBusSide).
#include <array>
#include <atomic>
#include <chrono>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "fieldbus/access/acc_dev.h"
#include "fieldbus/access/driver_services.h"
#include "oslayer/sync/waitable.h"
#include "oslayer/time/clock.h"

// Where a device spec string puts a device.
struct AccAddress {
    int16_t type = kAccVirtual;
    uint8_t gateway = 0;
    uint8_t line = 0;
    uint8_t node = 0;
};

// The device's kind and place, or nothing with the reason in `error`. Node, line and gateway numbers are
// checked against the device table.
std::optional<AccAddress> ParseDeviceSpecString(std::string_view specString, std::string* error);

// The connection of one kind of device to its bus (IXXAT board, gateways, Modbus links).
class AccBusSide {
  public:
    virtual ~AccBusSide() = default;
    // The kind's part of Connect: reaches, configures and starts its nodes and sets their `connected`.
    virtual bool Connect() = 0;
    // Disconnect, after every device's PrepareDisconnect (IXXAT: stop and reset the nodes).
    virtual void Close() {}
    // Disconnect, after every device's DeleteNode (IXXAT: release the board; gateways and Modbus: close
    // their connections and end their threads).
    virtual void Release() {}
    // The end of every SendPDOs (gateways: one write of the cycle's PDO records). No allocation, no
    // blocking lock.
    virtual void Flush() {}
};

// The first fieldbus error kept.
struct AccError {
    int32_t code = 0;  // 0: none
    int32_t value1 = 0;
    int32_t value2 = 0;
    int32_t value3 = 0;
    std::string text;
};

class ACC_MANAGER {
  public:
    static constexpr int kMaxDevices = 64;
    static constexpr int kRows = 33;  // 0 IXXAT and Modbus, 1-31 gateways, 32 virtual
    static constexpr int kPositions = 198;
    static constexpr int kNodesPerLine = 64;  // a device's table position is line * 64 + node
    static constexpr int kVirtualRow = 32;
    static constexpr int kMaxGateway = 31;
    static constexpr std::chrono::seconds kReconnectDelay{3};

    using DeviceFactory = std::unique_ptr<ACC_DEV> (*)(ACC_MANAGER& manager, const AccAddress& address);

    struct Options {
        os::Clock* clock = nullptr;  // null: the system clock
    };

    ACC_MANAGER();
    explicit ACC_MANAGER(Options options);
    ~ACC_MANAGER();
    ACC_MANAGER(const ACC_MANAGER&) = delete;
    ACC_MANAGER& operator=(const ACC_MANAGER&) = delete;

    // The device for `driver` named `name`; null (and a log line) when the spec string is malformed,
    // its place is taken, the kind is not available or 64 devices exist.
    ACC_DEV* CreateDevice(const char* name, const char* specString, AccDriver* driver);
    // Connect and Disconnect are serialised: a bus-loss error that a receiving thread raises while another
    // thread connects or disconnects is carried out by that thread when it is done (a connect then answers
    // false).
    bool Connect(AccProgressFn progress);
    void Disconnect();
    // Destroys the devices of the bus kinds. Virtual devices are only dropped from the list: drivers keep
    // pointing to them, and the manager keeps them alive until it ends.
    void DeleteDevices();
    // True when no error is kept.
    bool ReceivePDOs();
    // The AND of the connected devices' send results.
    bool SendPDOs();
    bool RequestAllPDOs();
    // Keeps the error unless one is kept already (the first wins) and answers the kept code. Codes 419
    // to 425 with disconnect flag 1 (the IXXAT side) disconnect everything.
    int RaiseError(int disconnectFlag, int32_t code, int32_t value1, int32_t value2, int32_t value3,
                   const char* text);
    // Clears the kept error, except 419, 420, 421 and 427 (false), which stay until the next Connect.
    bool ResetError();
    AccError LastError() const;
    int32_t LastErrorCode() const { return lastErrorCode_.load(std::memory_order_acquire); }

    void ClearSdoStatistics() {
        for (std::atomic<uint32_t>& value : sdoStatistics) value.store(0, std::memory_order_relaxed);
    }
    // Waits until 3 s have passed since the last Disconnect.
    void WaitReconnectDelay();
    void SetGatewayName(int gateway, const char* name);
    const std::string& GatewayName(int gateway) const { return gatewayNames.at(gateway); }

    // The device at a place of the table; null when none is there or the place is outside the table.
    ACC_DEV* Lookup(int gateway, int line, int node) const;
    // Hands "<Initializing %s>..." with the device name to the progress display of Connect.
    void ShowProgress(const char* deviceName) const;
    // Whether the program runs with "-debug_auto" (taken from the application when devices are created).
    bool DebugAuto() const { return debugAuto_; }
    void SetDebugAuto(bool debugAuto) { debugAuto_ = debugAuto; }
    int LogSource();
    os::Clock& clock() const { return clock_; }

    // Hooks of the device kinds.
    void SetDeviceFactory(int16_t type, DeviceFactory factory);
    void SetBusSide(int16_t type, std::unique_ptr<AccBusSide> side);

    // --- Fields ---
    uint16_t typeMask = 0;  // OR of the types of all created devices
    std::array<ACC_DEV*, kMaxDevices> devices{};
    int32_t deviceCount = 0;
    os::Event receiveEvent{false, false};  // auto-reset; signalled by every receiver
    int32_t ixxatBaud = 0;                 // 1 125, 2 250, 4 1000, otherwise 500 kbit/s
    int32_t gatewayBaud = 0;               // Connect sets 3 when 0
    int32_t guardTime = 0;                 // ms; Connect sets 500 when 0
    int32_t lifeTimeFactor = 0;            // Connect sets 4 when 0
    bool keepBoardOpen = false;
    // Per cycle: SDO reads, their ticks, bytes read; SDO writes, their ticks, bytes written. Counted by
    // every thread that makes SDO transfers (the loop's drivers, the initialisation, the pages).
    std::array<std::atomic<uint32_t>, 6> sdoStatistics{};
    std::atomic<uint32_t> pdoReceived{0};
    std::atomic<uint32_t> pdoSent{0};
    uint32_t sendTicks = 0;
    int32_t gatewayInitAttempts = 5;
    std::array<std::string, kRows> gatewayNames;
    std::atomic<int64_t> lastDisconnect{0};  // wall-clock seconds

  private:
    ACC_DEV*& CellOf(const AccAddress& address);
    std::unique_ptr<ACC_DEV> MakeDevice(const AccAddress& address);
    AccBusSide* Side(int16_t type) const;
    void WaitSinceLastDisconnect();
    bool ConnectLocked();
    void DisconnectLocked();
    // Disconnect for a bus-loss error: at once, or by the thread that holds the link when one does.
    void DisconnectForError();
    int64_t WallSeconds() const;

    os::Clock& clock_;
    std::array<std::array<ACC_DEV*, kPositions>, kRows> deviceTable_{};
    std::array<std::unique_ptr<ACC_DEV>, kMaxDevices> owned_{};
    std::vector<std::unique_ptr<ACC_DEV>> droppedVirtual_;  // virtual devices DeleteDevices dropped
    std::recursive_mutex linkMutex_;                        // held by Connect and Disconnect
    std::atomic<bool> disconnectPending_{false};
    std::array<DeviceFactory, 5> factories_{};
    std::array<std::unique_ptr<AccBusSide>, 5> sides_{};
    AccProgressFn progress_;
    bool debugAuto_ = false;
    int logSource_ = -1;

    mutable std::mutex errorMutex_;  // guards lastError_'s values and text
    AccError lastError_;
    std::atomic<int32_t> lastErrorCode_{0};
};

// The one fieldbus manager of the program (never destroyed).
ACC_MANAGER& AccManager();
