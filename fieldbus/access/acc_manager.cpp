/*
 * Creates, owns and cycles the fieldbus devices and keeps the first error. A spec string is parsed
 * into an address, a factory builds the device, and the device goes into an owning list and into a
 * table where the receivers look it up by number. Creating a device adds its type to typeMask,
 * which selects the bus sides that Connect brings up, so devices come first. linkMutex_ serialises
 * connect and disconnect, and errorMutex_ guards the error. An error raised while the link is busy
 * leaves disconnectPending_, which Connect acts on before it returns.
 */
#include "fieldbus/access/acc_manager.h"

#include <cstdio>
#include <cstring>

#include "fieldbus/access/fieldbus_errors.h"
#include "frameworklib/app/zrf_app.h"
#include "frameworklib/log/zrf_log.h"

namespace {

// The kinds of device in the order CreateDevice looks for their markers.
struct DeviceKind {
    const char* marker;
    // For the kinds with a bus side this value is both an index into the factory and side arrays
    // and a bit tested in typeMask, so a new kind needs its own bit and must fit the arrays.
    int16_t type;
};
constexpr DeviceKind kKinds[] = {{"ixxat_can:", kAccIxxat},
                                 {"tarvo_ktb:", kAccGateway},
                                 {"modbus:", kAccModbus},
                                 {"virtual_can:", kAccVirtual}};

constexpr int kMaxCanNode = 127;

// Kinds whose received PDOs are routed to their device through the device table.
bool Routed(int16_t type) {
    return type == kAccIxxat || type == kAccGateway;
}
constexpr int kNodesPerLine = ACC_MANAGER::kNodesPerLine;

// The decimal number at the start of `text` (digits only, at most 5 of them), or nothing.
std::optional<int> LeadingNumber(std::string_view text, size_t* used = nullptr) {
    // Five digits cannot overflow an int. A sixth makes the number invalid instead of being cut
    // off: "12can0:" gives 12 with two characters used, "123456" gives nothing.
    size_t digits = 0;
    int value = 0;
    while (digits < text.size() && digits < 5 && text[digits] >= '0' && text[digits] <= '9') {
        value = value * 10 + (text[digits] - '0');
        ++digits;
    }
    if (digits == 0 || (digits < text.size() && text[digits] >= '0' && text[digits] <= '9'))
        return std::nullopt;
    if (used) *used = digits;
    return value;
}

// A whole-text number within [low, high].
std::optional<int> WholeNumber(std::string_view text, int low, int high) {
    size_t used = 0;
    const auto value = LeadingNumber(text, &used);
    // Every character has to belong to the number, so "12x" is refused: two characters used out of
    // three.
    if (!value || used != text.size() || *value < low || *value > high) return std::nullopt;
    return value;
}

// Lets a parser step store its reason and return "no address" in one statement; a null error
// pointer just drops the reason.
std::optional<AccAddress> Refuse(std::string* error, const char* reason) {
    if (error) *error = reason;
    return std::nullopt;
}

std::optional<AccAddress> ParseGateway(std::string_view rest, std::string* error) {
    size_t used = 0;
    const auto gateway = LeadingNumber(rest, &used);
    if (!gateway || *gateway < 1 || *gateway > ACC_MANAGER::kMaxGateway) {
        return Refuse(error, "gateway number not within 1 to 31");
    }
    // The line is the last of the markers found, checked in this order.
    static constexpr std::pair<const char*, uint8_t> kLines[] = {{"can0:", 0}, {"can1:", 1}, {"can3:", 3}};
    std::optional<std::pair<size_t, uint8_t>> line;
    for (const auto& [marker, number] : kLines) {
        const size_t at = rest.find(marker, used);
        if (at != std::string_view::npos) line = {{at + std::strlen(marker), number}};
    }
    if (!line) return Refuse(error, "no CAN line can0:, can1: or can3:");
    // A position is line * kNodesPerLine + node, so the node may run neither into the next line
    // nor past the end of the row. CellOf indexes without a check and relies on this limit.
    const int lastNode =
        std::min(kNodesPerLine - 1, ACC_MANAGER::kPositions - 1 - line->second * kNodesPerLine);
    const auto node = WholeNumber(rest.substr(line->first), 1, lastNode);
    if (!node) return Refuse(error, "node number outside the gateway line's table");
    return AccAddress{kAccGateway, static_cast<uint8_t>(*gateway), line->second, static_cast<uint8_t>(*node)};
}

}  // namespace

// Tries the markers in the order of kKinds and decides at the first one found. "ixxat_can:5" gives
// node 5; "ixxat_can:0" is refused, as 0 addresses all nodes in CANopen, whereas "modbus:0" is
// accepted.
std::optional<AccAddress> ParseDeviceSpecString(std::string_view specString, std::string* error) {
    for (const DeviceKind& kind : kKinds) {
        const size_t at = specString.find(kind.marker);
        if (at == std::string_view::npos) continue;
        // The virtual marker may stand anywhere in the text, and what surrounds it is ignored; the
        // other kinds must begin the string.
        if (kind.type == kAccVirtual) return AccAddress{kAccVirtual, 0, 0, 0};
        if (at != 0) return Refuse(error, "device kind not at the start");
        const std::string_view rest = specString.substr(std::strlen(kind.marker));
        if (kind.type == kAccGateway) return ParseGateway(rest, error);
        const int last = kind.type == kAccIxxat ? kMaxCanNode : ACC_MANAGER::kPositions - 1;
        const auto node = WholeNumber(rest, kind.type == kAccIxxat ? 1 : 0, last);
        if (!node) return Refuse(error, "node number outside the device table");
        return AccAddress{kind.type, 0, 0, static_cast<uint8_t>(*node)};
    }
    return Refuse(error, "unknown device kind");
}

// ---- ACC_MANAGER ----

ACC_MANAGER::ACC_MANAGER() : ACC_MANAGER(Options{}) {}

ACC_MANAGER::ACC_MANAGER(Options options) : clock_(options.clock ? *options.clock : os::Clock::system()) {
    for (int g = 0; g < kRows; ++g) gatewayNames[g] = "KTB204[" + std::to_string(g) + "]";
}

ACC_MANAGER::~ACC_MANAGER() = default;

int ACC_MANAGER::LogSource() {
    // Registered at first use; a negative number means not yet registered.
    if (logSource_ < 0) logSource_ = RegisterLogSource(GetLog(), "FieldBus");
    return logSource_;
}

void ACC_MANAGER::SetDeviceFactory(int16_t type, DeviceFactory factory) {
    // The virtual kind is built in and cannot be replaced. Types outside the array are ignored
    // without a message, here and in SetBusSide.
    if (type > kAccVirtual && type < static_cast<int16_t>(factories_.size())) factories_[type] = factory;
}

void ACC_MANAGER::SetBusSide(int16_t type, std::unique_ptr<AccBusSide> side) {
    if (type > kAccVirtual && type < static_cast<int16_t>(sides_.size())) sides_[type] = std::move(side);
}

AccBusSide* ACC_MANAGER::Side(int16_t type) const {
    return sides_[type].get();
}

// Returns a reference so that callers can also fill or clear the cell. All virtual devices share
// one cell, and the address must come from the parser, as nothing is checked here.
ACC_DEV*& ACC_MANAGER::CellOf(const AccAddress& a) {
    if (a.type == kAccVirtual) return deviceTable_[kVirtualRow][0];
    return deviceTable_[a.gateway][a.line * kNodesPerLine + a.node];
}

// Unlike CellOf, this takes numbers that arrive from the bus, so anything outside the table yields
// null instead of an access.
ACC_DEV* ACC_MANAGER::Lookup(int gateway, int line, int node) const {
    const int position = line * kNodesPerLine + node;
    if (gateway < 0 || gateway >= kRows || line < 0 || node < 0 || position >= kPositions) return nullptr;
    return deviceTable_[gateway][position];
}

std::unique_ptr<ACC_DEV> ACC_MANAGER::MakeDevice(const AccAddress& address) {
    if (address.type == kAccVirtual) return std::make_unique<ACC_DEV_VIRTUAL>(*this);
    const DeviceFactory factory = factories_[address.type];
    return factory ? factory(*this, address) : nullptr;
}

// Gathers the first reason for refusal, logs it and returns null. The manager's tables and
// counters are changed only after the device exists, so a refusal leaves them as they were.
ACC_DEV* ACC_MANAGER::CreateDevice(const char* name, const char* specString, AccDriver* driver) {
    const char* deviceName = name ? name : "";
    std::string error;
    const auto address = ParseDeviceSpecString(specString ? specString : "", &error);
    const char* refusal = nullptr;
    if (!address) {
        // Points into the local string, which must stay unchanged until the log line below is
        // written.
        refusal = error.c_str();
    } else if (deviceCount >= kMaxDevices) {
        refusal = "64 devices exist already";
    } else if (Routed(address->type) && CellOf(*address) != nullptr && Routed(CellOf(*address)->type)) {
        // Only two routed devices compete for a place. If Modbus 5 exists and IXXAT node 5 is
        // created, the IXXAT node takes the cell and the Modbus device lives on in the device
        // list.
        refusal = "place taken by another device";
    }
    std::unique_ptr<ACC_DEV> device = refusal ? nullptr : MakeDevice(*address);
    if (!refusal && !device) refusal = "kind of device not available";
    if (refusal) {
        LogPrintf(GetLog(), LogSource(), "CreateDevice %s '%s' refused: %s", deviceName,
                  specString ? specString : "", refusal);
        return nullptr;
    }
    if (ZRFapp::Instance != nullptr) debugAuto_ = ZRFapp::Instance->debugAuto;
    device->type = address->type;
    device->gateway = address->gateway;
    device->line = address->line;
    device->node = address->node;
    device->name = std::string(deviceName).substr(0, kAccNameLength);
    device->driver = driver;
    // In automatic debug mode devices are created offline, and the bus side leaves them out of its
    // connect.
    device->online = !debugAuto_;
    typeMask |= static_cast<uint16_t>(address->type);
    // The receivers of the IXXAT board and the gateways find their devices in the table; a Modbus device
    // shares row 0 with the IXXAT nodes but is never looked up, so it never displaces one.
    if (address->type != kAccModbus || CellOf(*address) == nullptr) CellOf(*address) = device.get();
    devices[deviceCount] = device.get();
    // Both arrays use the same index; DeleteDevices relies on that when it frees a device.
    owned_[deviceCount] = std::move(device);
    return devices[deviceCount++];
}

int64_t ACC_MANAGER::WallSeconds() const {
    return std::chrono::duration_cast<std::chrono::seconds>(clock_.wallNow().time_since_epoch()).count();
}

// Polls every 100 ms until kReconnectDelay has passed since the time DisconnectLocked noted,
// compared in whole seconds of the wall clock.
void ACC_MANAGER::WaitSinceLastDisconnect() {
    while (WallSeconds() - lastDisconnect < kReconnectDelay.count())
        clock_.sleepFor(std::chrono::milliseconds(100));
}

void ACC_MANAGER::WaitReconnectDelay() {
    WaitSinceLastDisconnect();
}

bool ACC_MANAGER::Connect(AccProgressFn progress) {
    // With no bus kind in use there is nothing to connect, and an error kept from before stays as
    // it is.
    if (typeMask == 0) return true;
    std::lock_guard link(linkMutex_);
    LogSource();
    progress_ = std::move(progress);
    {
        // The old error has to go before the sides connect, because RaiseError keeps only the
        // first one and would drop any new failure. This also clears the errors that ResetError
        // refuses to clear.
        std::lock_guard lock(errorMutex_);
        lastError_ = AccError{};
        lastErrorCode_.store(0, std::memory_order_release);
    }
    // Drops a request left over from before this connect; from here on, the flag means that the
    // line failed while connecting.
    disconnectPending_ = false;
    const bool connected = ConnectLocked();
    // A node lost while the connect ran: the line goes down now, and the connect did not succeed.
    if (disconnectPending_.exchange(false)) {
        // linkMutex_ is still held, so the locked variant is called directly.
        DisconnectLocked();
        return false;
    }
    return connected;
}

bool ACC_MANAGER::ConnectLocked() {
    WaitSinceLastDisconnect();
    // Zero counts as "not set" and gets a default before the sides read these values.
    if (guardTime == 0) guardTime = 500;
    if (lifeTimeFactor == 0) lifeTimeFactor = 4;
    if (gatewayBaud == 0) gatewayBaud = 3;
    for (int16_t type : {kAccIxxat, kAccGateway, kAccModbus}) {
        if (!(typeMask & type)) continue;
        AccBusSide* side = Side(type);
        // The first side that fails ends the connect; sides already up stay up until a disconnect.
        if (side && !side->Connect()) return false;
    }
    // Asks for every receive PDO once, so that inputs which are sent only on change have a first
    // value.
    RequestAllPDOs();
    return true;
}

void ACC_MANAGER::ShowProgress(const char* deviceName) const {
    if (!progress_) return;
    char text[96];
    std::snprintf(text, sizeof text, "<Initializing %s>...", deviceName);
    progress_(text);
}

void ACC_MANAGER::Disconnect() {
    std::lock_guard link(linkMutex_);
    DisconnectLocked();
}

// Never waits for the link: the caller may be a library callback, and a connect running on another
// thread can take long. If the link is busy, only the flag is left for Connect to find.
void ACC_MANAGER::DisconnectForError() {
    std::unique_lock link(linkMutex_, std::try_to_lock);
    if (!link.owns_lock()) {
        disconnectPending_ = true;
        return;
    }
    DisconnectLocked();
}

// The order matters: devices prepare while the line is up, the IXXAT nodes are stopped, the nodes
// are deleted while the library still has its board, and only then do the sides release. The time
// noted last starts the reconnect delay.
void ACC_MANAGER::DisconnectLocked() {
    for (int i = 0; i < deviceCount; ++i) devices[i]->PrepareDisconnect();
    if (AccBusSide* ixxat = Side(kAccIxxat)) ixxat->Close();
    for (int i = 0; i < deviceCount; ++i) devices[i]->DeleteNode();
    for (int16_t type : {kAccIxxat, kAccGateway, kAccModbus}) {
        if (AccBusSide* side = Side(type)) side->Release();
    }
    lastDisconnect = WallSeconds();
}

// Takes no lock and does not disconnect, so no connect, cycle or callback may be using the devices
// at this time.
void ACC_MANAGER::DeleteDevices() {
    for (int i = 0; i < deviceCount; ++i) {
        ACC_DEV* device = devices[i];
        const AccAddress address{device->type, device->gateway, device->line, device->node};
        // The cell may belong to another device, for example an IXXAT node that shares the number
        // of a Modbus device, and must then stay.
        if (CellOf(address) == device) CellOf(address) = nullptr;
        devices[i] = nullptr;
        // Virtual devices are kept alive instead of destroyed, so pointers to them remain valid;
        // pointers to the other kinds do not.
        if (device->type == kAccVirtual)
            droppedVirtual_.push_back(std::move(owned_[i]));
        else
            owned_[i].reset();
    }
    typeMask = 0;
    deviceCount = 0;
}

bool ACC_MANAGER::ReceivePDOs() {
    bool waiting = false;
    // ReceiveCycle stands on the left of the || so that it runs for every device; the other way
    // round, the first device with waiting values would keep the later ones from being served.
    for (int i = 0; i < deviceCount; ++i) waiting = devices[i]->ReceiveCycle(debugAuto_) || waiting;
    // Values left for the next cycle wake it at once: after a stall of the automation thread the backlog
    // drains in back-to-back cycles instead of one value per PDO and timer period, while the receivers
    // keep filling the ring at their own rate.
    if (waiting) receiveEvent.set();
    // Tells whether an error is held, not whether anything was received; the atomic copy spares
    // the cycle the error mutex.
    return lastErrorCode_.load(std::memory_order_acquire) == 0;
}

bool ACC_MANAGER::SendPDOs() {
    const auto start = clock_.now();
    sendTicks = 0;
    bool result = true;
    for (int i = 0; i < deviceCount; ++i) {
        ACC_DEV* device = devices[i];
        if (device->connected.load(std::memory_order_relaxed)) {
            // The call comes before result for the same reason: after one failure the remaining
            // devices must still send.
            result = device->SendTxPDOs() && result;
        } else {
            device->ForEachChangedTxPDO([](int, uint64_t) {});  // tracks the outputs without sending them
        }
    }
    for (const auto& side : sides_) {
        // Sides are flushed once, after all devices have handed over their values.
        if (side) side->Flush();
    }
    sendTicks = static_cast<uint32_t>((clock_.now() - start).count());
    return result;
}

bool ACC_MANAGER::RequestAllPDOs() {
    for (int i = 0; i < deviceCount; ++i) {
        for (int n = 1; n <= devices[i]->rxCount; ++n) devices[i]->RequestPDO(n);
    }
    return true;
}

// Returns the code that is held afterwards. While an error is kept, later ones are dropped
// whatever their kind, and their callers get the first code back.
int ACC_MANAGER::RaiseError(int disconnectFlag, int32_t code, int32_t value1, int32_t value2, int32_t value3,
                            const char* text) {
    {
        std::lock_guard lock(errorMutex_);
        if (lastError_.code != 0) return lastError_.code;
        lastError_ = AccError{code, value1, value2, value3, text ? text : ""};
        lastErrorCode_.store(code, std::memory_order_release);
    }
    // Runs outside the lock above: a disconnect can raise errors of its own, which would lock
    // errorMutex_ a second time on the same thread.
    if (code >= kErrNodeguard && code <= kErrInternalQueueOverrun && disconnectFlag == 1)
        DisconnectForError();
    return code;
}

bool ACC_MANAGER::ResetError() {
    std::lock_guard lock(errorMutex_);
    // These four mean that the line or a node is gone, so they stay until the next Connect clears
    // them. Others are cleared here, and the result is also true when no error was held.
    switch (lastError_.code) {
        case kErrNodeguard:
        case kErrHeartbeat:
        case kErrDataLink:
        case kErrGatewayLost:
            return false;
        default:
            lastError_ = AccError{};
            lastErrorCode_.store(0, std::memory_order_release);
            return true;
    }
}

AccError ACC_MANAGER::LastError() const {
    std::lock_guard lock(errorMutex_);
    return lastError_;
}

void ACC_MANAGER::SetGatewayName(int gateway, const char* name) {
    // A null name or a number outside the table leaves the old name in place; longer names are cut
    // to 39 characters.
    if (gateway < 0 || gateway >= kRows || name == nullptr) return;
    gatewayNames[gateway] = std::string(name).substr(0, 39);
}

ACC_MANAGER& AccManager() {
    // Never destroyed: the program ends through the process exit, and the device kinds' own registries
    // may be gone before it at a normal exit.
    static ACC_MANAGER* manager = new ACC_MANAGER;
    return *manager;
}
