/*
 * Drives CANopen nodes through the one XatCop instance. ACC_DEV_XAT carries the traffic of a
 * single node, while IxxatSide brings the line up and down and empties the library's queues. A
 * connect goes from library to board, interface, callbacks, nodes and supervision objects, and
 * ends with a start addressed to node 0. Both classes meet in the manager's devices: ConfigureNode
 * sets connected, which the SDO calls test, and DeliverEvent sets bootedUp or clears connected
 * from the library's thread. Failures go to ACC_MANAGER::RaiseError, which keeps the first one and
 * may take the line down.
 */
#include "fieldbus/access/acc_dev_xat.h"

#include <array>
#include <filesystem>

#include "fieldbus/access/fieldbus_errors.h"
#include "fieldbus/access/xat_coplib.h"
#include "fieldbus/access/xat_firmware.h"
#include "frameworklib/app/zrf_app.h"
#include "frameworklib/log/zrf_log.h"
#include "frameworklib/system/versions.h"

namespace {

using namespace std::chrono_literals;

// RaiseError disconnects only when this flag is 1 and the code also lies in its disconnecting
// range; with other codes the flag has no effect and the error is merely kept.
constexpr int kDisconnectFlag = 1;  // errors of the IXXAT side: 419 to 425 disconnect the bus

// Board selection of library version 4, and the number of tries of versions 5 and 6.
constexpr uintptr_t kBoardCodeV4 = 0x01020700;
constexpr int kBoardTries = 30;
constexpr auto kBoardTryInterval = 1s;

constexpr uint8_t kMasterNode = 127;
// About four of these fit into the 1000 ms window given to the nodes (1000 / 244), so one late
// heartbeat does not make a node report the master as lost.
constexpr uint16_t kMasterHeartbeatMs = 244;
constexpr uint16_t kSdoTimeoutMs = 400;
constexpr uint16_t kCommTimeoutMs = 1000;
constexpr uint16_t kConsumerTimeMs = 1000;                 // the master's supervision of a heartbeat node
// Must stay below kConsumerTimeMs, or the master would take a running node for lost; 500 against
// 1000 leaves one period of margin.
constexpr uint16_t kProducerTimeMs = 500;                  // the heartbeat a node is told to produce
constexpr uint32_t kMasterHeartbeatConsumer = 0x007F03E8;  // the node watches node 127 every 1000 ms
constexpr auto kBootUpPoll = 10ms;
constexpr auto kBootUpWait = 1000ms;
constexpr int kBusyRetries = 3;
constexpr auto kBusyRetryInterval = 3ms;

constexpr uint8_t kReceivePdo = 0;   // kind of a PDO the master receives (direction code 0xFE00)
constexpr uint8_t kTransmitPdo = 1;  // one it transmits (0xFE01)
constexpr uint8_t kModeGuarding = 0;
constexpr uint8_t kModeHeartbeat = 1;

// Kinds and node states of the library's events.
constexpr uint8_t kEventNodeState = 1;
constexpr uint8_t kEventDataLink = 2;
constexpr uint8_t kEventTxPdo = 3;
constexpr uint8_t kEventRxPdo = 4;
constexpr uint8_t kEventQueueOverrun = 5;
constexpr uint8_t kNodeGuardLost = 1;
constexpr uint8_t kNodeBootUp = 2;
constexpr uint8_t kNodeHeartbeatLost = 3;

// The library's callbacks are static and receive no object, so this pointer is their only way to
// the side. It is atomic because they run on another thread than the connect.
std::atomic<IxxatSide*> gActive{nullptr};

// Turns the manager's baud selector into the library's index. Selectors other than 1, 2 and 4,
// zero included, fall back to 500 kbit/s.
uint8_t BitRateIndex(int32_t selector) {
    switch (selector) {
        case 1:
            return 4;  // 125 kbit/s
        case 2:
            return 3;  // 250 kbit/s
        case 4:
            return 0;  // 1000 kbit/s
        default:
            return 2;  // 500 kbit/s
    }
}

// Byte 0 is the least significant, so the loop starts at byte 7 and shifts upwards: 34 12 followed
// by six zeros gives 0x1234. SendTxPDOs splits its values in the same order.
uint64_t LittleEndian(const uint8_t data[8]) {
    uint64_t value = 0;
    for (int i = 7; i >= 0; --i) value = value << 8 | data[i];
    return value;
}

bool IsOnlineIxxat(const ACC_DEV* device) {
    return device != nullptr && device->type == kAccIxxat && device->online;
}

// The address goes unused because CreateDevice fills in type, gateway, line and node after the
// factory returns.
std::unique_ptr<ACC_DEV> MakeIxxatDevice(ACC_MANAGER& manager, const AccAddress&) {
    return std::make_unique<ACC_DEV_XAT>(manager);
}

}  // namespace

// ---- ACC_DEV_XAT ----

void ACC_DEV_XAT::Raise(int32_t code, int32_t value1) {
    manager().RaiseError(kDisconnectFlag, code, value1, node, 0, nullptr);
}

// Runs the write inside ForEachChangedTxPDO's callback, once per changed value. A failed PDO does
// not end the walk, but it makes the whole call return false.
bool ACC_DEV_XAT::SendTxPDOs() {
    XatCop& cop = XatCop::Instance();
    bool ok = true;
    ForEachChangedTxPDO([&](int n, uint64_t value) {
        uint8_t data[8];
        for (int i = 0; i < 8; ++i) data[i] = static_cast<uint8_t>(value >> (8 * i));
        // The device's PDO tables count from 0 and the library from 1, as in CreatePdos, so the
        // two must shift by one together.
        const auto pdo = static_cast<uint8_t>(n + 1);
        int result = cop.WritePdo(node, pdo, data);
        // Only version 6 retries. A queue that stays busy costs four writes and three sleeps of 3
        // ms, so one PDO can hold the calling thread for about 9 ms before its error is raised.
        for (int retry = 0; result == kCopBusy && cop.version() == 6 && retry < kBusyRetries; ++retry) {
            manager().clock().sleepFor(kBusyRetryInterval);
            result = cop.WritePdo(node, pdo, data);
        }
        if (result != 0) {
            Raise(kErrPdoWrite, result);
            ok = false;
        }
    });
    return ok;
}

void ACC_DEV_XAT::StartNode() {
    XatCop::Instance().StartNode(node);
}

void ACC_DEV_XAT::EnterPreOperational() {
    XatCop::Instance().EnterPreOperational(node);
}

// Clearing connected makes a second call do nothing, and stops SendPDOs from sending to this node.
// DisconnectLocked calls this before the board is released, as the library still has to act on the
// node.
bool ACC_DEV_XAT::DeleteNode() {
    if (online && connected) {
        XatCop::Instance().DeleteNode(node);
        connected = false;
    }
    return true;
}

bool ACC_DEV_XAT::SendSDO(uint16_t index, uint8_t subindex, uint32_t length, const void* data) {
    // An offline device reports success without touching the bus, so a driver's start-up can run
    // through without hardware. The same test comes first in ReadSDO.
    if (!online) return true;
    if (!connected) {
        Raise(kErrNodeNotConnected, 0);
        return false;
    }
    const int result = XatCop::Instance().WriteSdo(node, index, subindex, length, data);
    if (result == 0) return true;
    LogPrintf(GetLog(), manager().LogSource(), "SendSDO: node=%d id=0x%X subid=%d failed", node, index,
              subindex);
    Raise(kErrSdoWrite, result);
    return false;
}

// Returns the number of bytes read, or 0 on failure. With raiseOnFailure false a failed transfer
// is logged but not raised; a node that is not connected is raised either way.
int ACC_DEV_XAT::ReadSDO(uint16_t index, uint8_t subindex, uint32_t length, void* buffer,
                         bool raiseOnFailure) {
    // Offline the result is 1 and the buffer stays as the caller left it, so callers should preset
    // it if they use the content.
    if (!online) return 1;
    if (!connected) {
        Raise(kErrNodeNotConnected, 0);
        return 0;
    }
    // Goes in as the size of the buffer and comes back as the size read, which is why the address
    // of a local copy is passed.
    uint32_t read = length;
    const int result = XatCop::Instance().ReadSdo(node, index, subindex, &read, buffer);
    if (result == 0) return static_cast<int>(read);
    LogPrintf(GetLog(), manager().LogSource(), "ReadSDO: node=%d id=0x%X subid=%d failed", node, index,
              subindex);
    if (raiseOnFailure) Raise(kErrSdoRead, result);
    return 0;
}

bool ACC_DEV_XAT::RequestPDO(int pdo) {
    // Numbers outside 1 to kAccMaxPdos are skipped without an error; the check also keeps the
    // narrowing to uint8_t from turning a larger number into a valid one.
    if (pdo >= 1 && pdo <= kAccMaxPdos) XatCop::Instance().RequestPdo(node, static_cast<uint8_t>(pdo));
    return true;
}

int ACC_DEV_XAT::UpdateFirmware(const char* file) {
    if (file == nullptr) return kFirmwareResetRefused;
    NodeFirmwareUpdate update;
    update.node = node;
    update.deviceName = name;
    update.clock = &manager().clock();
    update.logSource = manager().LogSource();
    // The progress display belongs to the side's options, not to the device. Without an active
    // side the update runs with no progress function set.
    if (const IxxatSide* side = IxxatSide::Active()) update.progress = side->options().showProgress;
    return UpdateNodeFirmware(file, update);
}

// ---- IxxatSide: connect, close, release ----

IxxatSide::IxxatSide(ACC_MANAGER& manager, IxxatOptions options)
    : manager_(manager), options_(std::move(options)) {
    // The newest side takes over the callbacks at construction, even while an older one still
    // exists.
    gActive = this;
}

IxxatSide::~IxxatSide() {
    // Set before the board goes, so that an event read failing because of the release is passed
    // over by QueueReadEnded instead of raised.
    stopping_ = true;
    XatCop& cop = XatCop::Instance();
    cop.ReleaseBoard();
    IxxatSide* self = this;
    // Clears the pointer only if it still names this side. When SetBusSide replaces a side, the
    // new one is constructed before the old one is destroyed, and a plain store of null would cut
    // the new one off from its callbacks.
    gActive.compare_exchange_strong(self, nullptr);
    cop.Exit();
}

IxxatSide* IxxatSide::Active() {
    return gActive.load(std::memory_order_acquire);
}

// Returns false so that a failing step can raise its error and leave in one statement.
bool IxxatSide::Fail(int32_t code, int32_t value1, int32_t value2) {
    manager_.RaiseError(kDisconnectFlag, code, value1, value2, 0, nullptr);
    return false;
}

// An option that is set wins over the command line, even when it is set to false. Without an
// application object the answer is false.
bool IxxatSide::Flag(const std::optional<bool>& option, const char* commandLineOption) const {
    if (option) return *option;
    return ZRFapp::Instance != nullptr && ZRFapp::Instance->CommandLineContains(commandLineOption);
}

// Runs the stages in order and stops at the first that fails. Nothing is undone here: the board
// stays open until a disconnect releases it, and a later connect finds it open in OpenBoard.
bool IxxatSide::Connect() {
    XatCop& cop = XatCop::Instance();
    const std::string program = options_.programPath.empty() ? ZRFapp::ModulePath() : options_.programPath;
    if (program.empty()) {
        LogPrintf(GetLog(), cop.LogSource(), "coplib: program file name unknown");
        return Fail(kErrInitFailure, -1);
    }
    cop.Initialize(CopVersionForProgram(program));
    if (!cop.initialized()) return Fail(kErrInitFailure, -1);
    if (std::string version; GetFileVersion(cop.libraryName(), version) && ZRFapp::Instance != nullptr)
        ZRFapp::Instance->AddVersion("CANopen Library", version);
    // Undoes the mark left by an earlier Close, after which event read errors count again.
    stopping_ = false;
    gActive = this;
    noGuarding_ = Flag(options_.noGuarding, "-no_guarding");

    // The master produces its heartbeat when any device of the machine asks for heartbeat supervision.
    bool anyHeartbeat = false;
    // Has to be known before OpenInterface, because the master's heartbeat time is an argument of
    // the interface's initialisation.
    for (int i = 0; i < manager_.deviceCount; ++i)
        anyHeartbeat |= (manager_.devices[i]->nodeFlags & kNodeHeartbeat) != 0;
    if (!OpenBoard() || !OpenInterface(anyHeartbeat)) return false;
    if (cop.SetSdoTimeout(kSdoTimeoutMs) != 0) return Fail(kErrSdoTimeout, 0);
    cop.DefineCallbacks(OnPdo, OnEmergency, OnEvent, OnSync);
    cop.SetCommTimeout(kCommTimeoutMs);

    // Two passes: supervision objects are written only after every node has been configured and
    // its driver started, and no node is started before both passes are through.
    for (int i = 0; i < manager_.deviceCount; ++i) {
        if (IsOnlineIxxat(manager_.devices[i]) && !ConfigureNode(*manager_.devices[i])) return false;
    }
    for (int i = 0; i < manager_.deviceCount; ++i) {
        if (IsOnlineIxxat(manager_.devices[i])) WriteSupervision(*manager_.devices[i]);
    }
    // Node 0 addresses all nodes at once in CANopen network management, so a single call starts
    // the line.
    if (const int result = cop.StartNode(0); result != 0) return Fail(kErrStartNode, result);
    return true;
}

bool IxxatSide::OpenBoard() {
    XatCop& cop = XatCop::Instance();
    // A board left open by an earlier connect is used again, without another selection.
    if (cop.boardOpen()) return true;
    std::array<uint8_t, 16> selection{};
    selection.fill(Flag(options_.boardDialog, "-IXXAT_BOARD_DIALOG") ? 0xFF : 0x00);
    const bool v4 = cop.version() == 4;
    // Version 4 takes the board code itself as the argument, the later versions the address of the
    // 16-byte selection. The array is local, so it must outlive the InitBoard calls below.
    const uintptr_t select = v4 ? kBoardCodeV4 : reinterpret_cast<uintptr_t>(selection.data());
    const int tries = v4 ? 1 : kBoardTries;
    int result = -1;
    // The wait comes before each try but the first, so 30 tries hold the connect for 29 s plus the
    // time of the calls. The error carries the result of the last try.
    for (int attempt = 0; attempt < tries; ++attempt) {
        if (attempt > 0) manager_.clock().sleepFor(kBoardTryInterval);
        result = cop.InitBoard(select);
        if (result == 0) return true;
    }
    return Fail(kErrInitFailure, result);
}

bool IxxatSide::OpenInterface(bool anyHeartbeat) {
    XatCop& cop = XatCop::Instance();
    const bool v4 = cop.version() == 4;
    CoplibInterfaceArgs interface {};
    interface.value1 = 0;
    interface.bitRate = BitRateIndex(manager_.ixxatBaud);
    interface.value3 = v4 ? 0 : kMasterNode;
    // The master sends a heartbeat only if supervision is on and some device asked for it; version
    // 4 gets neither node number nor heartbeat.
    interface.value4 = (v4 || noGuarding_ || !anyHeartbeat) ? 0 : kMasterHeartbeatMs;
    interface.value5 = 0;
    if (const int result = cop.InitInterface(interface); result != 0) return Fail(kErrInitInterface, result);
    return true;
}

// Prepares one node in a fixed order: supervision mode, PDOs, optional reset, search, driver
// start-up. A failure in any of these ends the whole connect.
bool IxxatSide::ConfigureNode(ACC_DEV& device) {
    XatCop& cop = XatCop::Instance();
    const uint8_t node = device.node;
    int result = 0;
    // The no-guarding switch overrides the device's flags and adds the node with zero times. If a
    // device has both flags, heartbeat wins over guarding, and WriteSupervision makes the same
    // choice.
    if (noGuarding_) {
        result = cop.AddNode(node, kModeGuarding, 0, 0);
    } else if (device.nodeFlags & kNodeHeartbeat) {
        result = cop.AddNode(node, kModeHeartbeat, kConsumerTimeMs, 0);
    } else if (device.nodeFlags & kNodeGuarding) {
        result = cop.AddNode(node, kModeGuarding, static_cast<uint16_t>(manager_.guardTime),
                             static_cast<uint8_t>(manager_.lifeTimeFactor));
    }
    if (result != 0) return Fail(kErrAddNode, result, node);
    if (!CreatePdos(device)) return false;
    if (device.nodeFlags & kNodeResetAtConnect) WaitBootUp(device);
    // This search, not the boot-up wait, decides whether the node is present.
    if (const int search = cop.SearchNode(node); search != 0) return Fail(kErrNodeNotFound, search, node);
    // Must come before StartUp: SendSDO and ReadSDO refuse a device that is not connected, and the
    // driver's start-up may use them.
    device.connected = true;
    manager_.ShowProgress(device.name.c_str());
    if (device.driver != nullptr) {
        if (const int startup = device.driver->StartUp(); startup != 0) {
            device.ReportStartupResult(startup);
            return false;
        }
    }
    return true;
}

bool IxxatSide::CreatePdos(ACC_DEV& device) {
    XatCop& cop = XatCop::Instance();
    const uint8_t node = device.node;
    for (int n = 0; n < device.rxCount; ++n) {
        // The table holds the base identifier without the node: a base of 0x180 and node 5 give
        // 0x185.
        const auto cobId = static_cast<uint16_t>(node + device.rx[n].cobId);
        if (cop.CreatePdo(node, static_cast<uint8_t>(n + 1), kReceivePdo, 8, cobId) != 0)
            return Fail(kErrCreateRxPdo, 1, node);
    }
    for (int n = 0; n < device.txCount; ++n) {
        const auto cobId = static_cast<uint16_t>(node + device.tx[n].cobId);
        if (cop.CreatePdo(node, static_cast<uint8_t>(n + 1), kTransmitPdo, 8, cobId) != 0)
            return Fail(kErrCreateTxPdo, 1, node);
    }
    return true;
}

// Waits up to 1 s, polling every 10 ms. Running out of time is no error here, as ConfigureNode
// searches for the node next.
void IxxatSide::WaitBootUp(ACC_DEV& device) {
    // Cleared before the reset is sent. The library's thread sets it in DeliverEvent, and clearing
    // it afterwards could wipe out a boot-up that came quickly and cost the full wait.
    device.bootedUp = false;
    XatCop::Instance().ResetComm(device.node);
    os::Clock& clock = manager_.clock();
    const auto deadline = clock.now() + kBootUpWait;
    while (!device.bootedUp && clock.now() < deadline) clock.sleepFor(kBootUpPoll);
}

// Writes the standard CANopen objects by which the node does its share of the supervision. A
// failed write raises its own error code, but the remaining writes and the connect go on.
void IxxatSide::WriteSupervision(ACC_DEV& device) {
    XatCop& cop = XatCop::Instance();
    const uint8_t node = device.node;
    const auto write = [&](uint16_t index, uint8_t sub, uint32_t length, uint32_t value, int32_t error) {
        uint8_t data[4];
        // Lowest byte first, so the transfer length simply cuts off the upper bytes: 500 is
        // 0x01F4, and with length 2 the node gets F4 01.
        for (int i = 0; i < 4; ++i) data[i] = static_cast<uint8_t>(value >> (8 * i));
        if (const int result = cop.WriteSdo(node, index, sub, length, data); result != 0)
            return Fail(error, result, node);
        return true;
    };
    if (device.nodeFlags & kNodeHeartbeat) {
        // Masking keeps the watched node (0x7F, which is 127) and sets the time to 0, giving
        // 0x007F0000; in CANopen a time of 0 switches the check off. The producer time below is
        // zeroed likewise.
        const uint32_t consumer =
            noGuarding_ ? kMasterHeartbeatConsumer & 0xFFFF0000u : kMasterHeartbeatConsumer;
        write(0x1017, 0, 2, noGuarding_ ? 0 : kProducerTimeMs, kErrProducerHeartbeat);
        write(0x1016, 1, 4, consumer, kErrConsumerHeartbeat);
    } else if (device.nodeFlags & kNodeGuarding) {
        // The node waits for guard time times life time factor: with the manager's defaults 500 ms
        // * 4 = 2000 ms. Zeros switch guarding off in a node that was set up with it before.
        const auto guardTime = static_cast<uint32_t>(noGuarding_ ? 0 : manager_.guardTime);
        const auto lifeTimeFactor = static_cast<uint32_t>(noGuarding_ ? 0 : manager_.lifeTimeFactor);
        write(0x100C, 0, 2, guardTime, kErrGuardRefresh);
        write(0x100D, 0, 1, lifeTimeFactor, kErrGuardRetry);
    }
}

void IxxatSide::Close() {
    XatCop& cop = XatCop::Instance();
    if (!(manager_.typeMask & kAccIxxat) || !cop.boardOpen()) return;
    // Set before the nodes are stopped, so that the event queue's failures during the shutdown are
    // not raised; it is set even when the board is to stay open.
    stopping_ = true;
    if (manager_.keepBoardOpen) return;
    cop.StopNode(0);
    cop.ResetNode(0);
}

void IxxatSide::Release() {
    if (manager_.typeMask & kAccIxxat) XatCop::Instance().ReleaseBoard();
}

// ---- Callbacks on the library's thread ----

ACC_DEV* IxxatSide::Device(uint8_t node) const {
    // Lookup checks the range of the number. The type test is needed because Modbus devices share
    // row 0 and must not receive CAN data.
    ACC_DEV* device = manager_.Lookup(0, 0, node);
    return device != nullptr && device->type == kAccIxxat ? device : nullptr;
}

void IxxatSide::DeliverPdo(uint8_t node, uint8_t pdo, const uint8_t data[8]) {
    ACC_DEV* device = Device(node);
    if (device == nullptr || pdo < 1 || pdo > device->rxCount) return;
    const uint64_t value = LittleEndian(data);
    const int n = pdo - 1;
    // A value that StoreRxPdo turns down is not logged either.
    if (!device->StoreRxPdo(n, value)) return;
    ACC_PDO& entry = device->rx[n];
    // Logs changes only; otherwise a node sending the same value cyclically would fill the log.
    if (device->debug.logRxPdo && value != entry.lastLogged) {
        LogPrintf(GetLog(), static_cast<int>(device->debug.logSource), "RxPDO%d=0x%016llX", pdo,
                  static_cast<unsigned long long>(value));
        entry.lastLogged = value;
    }
}

void IxxatSide::DeliverEmergency(uint8_t node, uint16_t code, uint8_t errorRegister, const uint8_t data[5]) {
    ACC_DEV* device = Device(node);
    if (device == nullptr) return;
    // Code 0 means in CANopen that the error is gone: it is not logged, but it is stored so that
    // the device learns of it.
    if (code != 0) {
        LogPrintf(GetLog(), static_cast<int>(device->debug.logSource),
                  "EMCY: value=0x%04X, register=%d, err_data=%02X,%02X,%02X,%02X,%02X", code, errorRegister,
                  data[0], data[1], data[2], data[3], data[4]);
    }
    device->StoreEmergency(code, errorRegister, std::span(data, 5));
}

// For a node state, a is the node and b the state; states other than the three known ones are
// ignored. The remaining kinds only raise their error with a and b as its values.
void IxxatSide::DeliverEvent(uint8_t kind, uint8_t a, uint8_t b) {
    switch (kind) {
        case kEventNodeState: {
            ACC_DEV* device = Device(a);
            if (device == nullptr) return;
            if (b == kNodeBootUp) {
                device->bootedUp = true;
            } else if (b == kNodeGuardLost || b == kNodeHeartbeatLost) {
                // Before the error: the disconnect it brings, and any connect after that, come later.
                device->connected = false;
                // The box names the node that fell silent, as the gateway's own report does.
                const std::string node =
                    "|Node:" + std::to_string(a) + (device->name.empty() ? "" : " " + device->name);
                manager_.RaiseError(kDisconnectFlag, b == kNodeGuardLost ? kErrNodeguard : kErrHeartbeat, 0,
                                    a, 0, node.c_str());
            }
            return;
        }
        case kEventDataLink:
            Fail(kErrDataLink, b, a);
            return;
        case kEventTxPdo:
            Fail(kErrTxPdoEvent, b, a);
            return;
        case kEventRxPdo:
            Fail(kErrRxPdoEvent, b, a);
            return;
        case kEventQueueOverrun:
            // Here a comes first, unlike in the cases above, where b is the first value of the
            // error.
            Fail(kErrQueueOverrun, a, b);
            return;
        default:
            return;
    }
}

void IxxatSide::QueueReadEnded(int32_t error, int result) {
    // An empty queue is the normal end of the read loops, not a failure.
    if (result == kCopQueueEmpty) return;
    // A read on a board released under the running callback keeps nothing: the library's callbacks
    // end with their board. While the side closes, the event queue's failure is passed over as well.
    if (!XatCop::Instance().boardOpen() || (error == kErrEventRead && stopping())) return;
    Fail(error, result);
}

void IxxatSide::OnPdo() {
    XatCop::CallbackScope scope;
    IxxatSide* side = Active();
    uint8_t node = 0, pdo = 0;
    uint8_t data[8] = {};
    int result;
    // One call may stand for several entries, so the queue is read until the library returns
    // something other than 0. Entries are taken out even without a side, and are then dropped.
    while ((result = XatCop::Instance().ReadPdo(&node, &pdo, data)) == 0) {
        if (side != nullptr) side->DeliverPdo(node, pdo, data);
    }
    if (side != nullptr) side->QueueReadEnded(kErrPdoRead, result);
}

void IxxatSide::OnEmergency() {
    XatCop::CallbackScope scope;
    IxxatSide* side = Active();
    uint8_t node = 0, errorRegister = 0;
    uint16_t code = 0;
    uint8_t data[5] = {};
    int result;
    while ((result = XatCop::Instance().GetEmergency(&node, &code, &errorRegister, data)) == 0) {
        if (side != nullptr) side->DeliverEmergency(node, code, errorRegister, data);
    }
    if (side != nullptr) side->QueueReadEnded(kErrEmcyRead, result);
}

void IxxatSide::OnEvent() {
    XatCop::CallbackScope scope;
    IxxatSide* side = Active();
    uint8_t kind = 0, a = 0, b = 0;
    int result;
    while ((result = XatCop::Instance().GetEvent(&kind, &a, &b)) == 0) {
        if (side != nullptr) side->DeliverEvent(kind, a, b);
    }
    if (side != nullptr) side->QueueReadEnded(kErrEventRead, result);
}

void IxxatSide::OnSync() {
    XatCop::CallbackScope scope;
    IxxatSide* side = Active();
    int result;
    // Syncs carry no data for the devices; the loop only empties the queue, and the result that
    // ends it is judged like the others.
    while ((result = XatCop::Instance().CheckSync()) == 0) {
    }
    if (side != nullptr) side->QueueReadEnded(kErrSyncRead, result);
}

// The manager takes ownership of the side. Constructing it already makes it the active one, but
// the library is not loaded or the board opened before Connect.
void InstallIxxatAccess(ACC_MANAGER& manager, IxxatOptions options) {
    manager.SetDeviceFactory(kAccIxxat, MakeIxxatDevice);
    manager.SetBusSide(kAccIxxat, std::make_unique<IxxatSide>(manager, std::move(options)));
}
