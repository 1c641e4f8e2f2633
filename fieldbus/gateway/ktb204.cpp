/*
 * Client of one KTB204 gateway board over two TCP connections: one for commands and their replies,
 * one for streamed event frames and outgoing PDOs. Initialise connects, updates firmware,
 * configures the nodes, starts their drivers and downloads the blocks on the caller's thread;
 * StartThreads then adds the event reader and, if wanted, the heartbeat writer. commandLock_
 * covers a command with its reply, writeLock_ only a write or a change of the command socket, and
 * commandLock_ is taken first where both are needed. Event handlers store into devices and blocks
 * and may send commands themselves.
 */
#include "fieldbus/gateway/ktb204.h"

#include <pthread.h>
#include <sched.h>

#include <algorithm>
#include <cerrno>
#include <cstdarg>
#include <cstdio>

#include "fieldbus/access/acc_manager.h"
#include "fieldbus/access/fieldbus_errors.h"
#include "fieldbus/gateway/acc_dev_ktb.h"
#include "fieldbus/gateway/ktb_fb.h"
#include "frameworklib/app/utilities.h"
#include "frameworklib/app/zrf_app.h"
#include "frameworklib/log/zrf_log.h"
#include "oslayer/net/arp.h"
#include "oslayer/net/le_bytes.h"
#include "oslayer/net/socket_error.h"

using namespace std::chrono_literals;

namespace {

constexpr int kDisconnectFlag = 2;  // gateway errors never disconnect the bus by themselves
constexpr std::chrono::seconds kResetWait{15};
constexpr std::chrono::seconds kUpdatedWait{10};
constexpr std::chrono::seconds kScanWait{3};
constexpr std::chrono::seconds kFirmwareTimeout{15};
constexpr std::chrono::seconds kStatusWindow{30};
constexpr std::chrono::milliseconds kStatusInitPause{500};
// Pause between tries to reach the command port; kConnectAttempt bounds each single try.
constexpr std::chrono::milliseconds kConnectPace{100};
constexpr std::chrono::milliseconds kConnectAttempt{1000};
constexpr std::chrono::milliseconds kArpPause{500};
constexpr int kArpTries = 5;
constexpr int kFirmwareAttempts = 2;
constexpr uint32_t kVersionNeverUpdated = 9999;
constexpr int32_t kSendArpFailed = 1168;

enum GatewayError : int32_t {
    kErrCpuConnection = 441,
    kErrCpuCommand = 443,
    kErrNoDevices = 444,
    kErrNodeNotReady = 445,
    kErrUnexpectedPreoperational = 446,
    kErrNodeGeneral = 447,
    kErrEthernet = 453,
    kErrPower = 454,
    kErrUnknownGateway = 459,
};

// Sub-codes of 427 (the connection is lost) besides the event codes 91, 94 and 95.
constexpr int32_t kLostHeartbeatWrite = 101;
constexpr int32_t kLostHeartbeatRead = 102;

// The Windows socket error number the log texts name.
int32_t SocketError(const os::net::IoResult& r) {
    switch (r.status) {
        case os::net::IoStatus::Ok:
            return 0;
        case os::net::IoStatus::Timeout:
            return os::net::kWsaTimedOut;
        case os::net::IoStatus::Closed:
            return os::net::kWsaConnectionReset;
        case os::net::IoStatus::Error:
            break;
    }
    return os::net::wsaErrorFromErrno(r.error);
}

int64_t Milliseconds(os::Clock::Steady::duration d) {
    return std::chrono::duration_cast<std::chrono::milliseconds>(d).count();
}

// Zero or a negative number gives no value, so the read gets no timeout instead of one that has
// already run out.
std::optional<std::chrono::milliseconds> TimeoutOf(int64_t ms) {
    return ms > 0 ? std::optional(std::chrono::milliseconds(ms)) : std::nullopt;
}

// Runs the calling thread at time-critical priority when the process may; says once when it may not.
void RaiseThreadPriority(int logSource) {
    sched_param p{};
    p.sched_priority = sched_get_priority_max(SCHED_FIFO);
    if (pthread_setschedparam(pthread_self(), SCHED_FIFO, &p) == 0) return;
    // Shared by the event threads of all gateways; exchange lets just one of several racing
    // threads write the text.
    static std::atomic<bool> said{false};
    if (!said.exchange(true))
        LogPrintf(GetLog(), logSource,
                  "Callback Thread: time-critical priority not permitted, normal priority");
}

}  // namespace

// clock_ refers to the clock that CompleteSettings put into settings_, so settings_ has to be
// declared before clock_ in the class.
KTB204::KTB204(ACC_MANAGER& manager, int gatewayNumber, std::string displayName, const KtbSettings& settings)
    : name(std::move(displayName)),
      gatewayNumber(gatewayNumber),
      manager_(manager),
      settings_(CompleteSettings(settings, manager.clock())),
      clock_(*settings_.clock),
      logSource_(RegisterLogSource(GetLog(), ("KTB204[" + std::to_string(gatewayNumber) + "]").c_str())) {
    RegisterErrorTexts();
}

// Ends the threads first: destroying a std::thread that is still joinable would terminate the
// process.
KTB204::~KTB204() {
    CloseSockets();
}

void KTB204::Log(const char* format, ...) const {
    va_list args;
    va_start(args, format);
    LogVPrintf(GetLog(), logSource_, format, args);
    va_end(args);
}

void KTB204::Progress(const char* format, ...) const {
    if (!settings_.progress) return;
    // Longer texts are cut to 159 characters and the closing zero.
    char text[160];
    va_list args;
    va_start(args, format);
    std::vsnprintf(text, sizeof text, format, args);
    va_end(args);
    settings_.progress(text);
}

void KTB204::RegisterErrorTexts() const {
    // Without an application object there is no registry, and errors are raised without these
    // texts.
    if (ZRFapp::Instance == nullptr) return;
    ErrorRegistry& r = ZRFapp::Instance->errors;
    const std::string prefix = "FieldBus (" + name + ")|";
    const int32_t g = gatewayNumber;
    struct Text {
        int32_t code, sub2, sub3;
        const char* text;
        int32_t flags;
    };
    static constexpr Text kTexts[] = {
        {kErrCpuConnection, -1, -1, "<CPU connection failed>", 18},
        {kErrCpuCommand, -1, -1, "<CPU command failed>|<Can't get detailed error info>", 18},
        {kErrNoDevices, 1, -1, "<CAN:0 no devices found>", 18},
        {kErrNoDevices, 2, -1, "<CAN:1 no devices found>", 18},
        {kErrNodeNotReady, -1, -1, "<Node not ready>|CAN:$2 Node:$3", 1042},
        {kErrUnexpectedPreoperational, -1, -1, "<Unexpected preoperational>|CAN:$2 Node:$3", 18},
        {kErrNodeGeneral, -1, -1, "<Node general failure>|CAN:$2 Node:$3", 18},
        {kErrEthernet, -1, -1, "<Ethernet failure>", 18},
        {kErrPower, -1, -1, "<Power failure>", 18},
        {kErrUnknownGateway, -1, -1, "<Unknown KTB204 error>", 18},
        {kErrGatewayLost, 94, 1, "<Connection lost>|<CAN:0 error>", 144},
        {kErrGatewayLost, 94, 2, "<Connection lost>|<CAN:1 error>", 144},
        {kErrGatewayLost, 95, -1, "<Connection lost>|<Master heartbeat lost>", 144},
        {kErrGatewayLost, 91, -1, "<Connection lost>|<Unhandled exception>", 144},
        {kErrGatewayLost, kLostHeartbeatWrite, -1, "<Connection lost>|<Heartbeat write failed>", 144},
        {kErrGatewayLost, kLostHeartbeatRead, -1, "<Connection lost>|<Heartbeat read failed>", 144},
        {kErrNodeguard, -1, -1, "<Nodeguard failure>|CAN:$2 Node:$3", 0},
        {kErrHeartbeat, -1, -1, "<Heartbeat failure>|CAN:$2 Node:$3", 0},
    };
    for (const Text& t : kTexts) {
        const std::string text = prefix + t.text;
        // A negative sub-code means that the text holds for every value there, so the row is
        // registered with fewer keys. The rows for 94 have both: 94 with 1 names CAN:0, 94 with 2
        // names CAN:1, matching the values OnLcanState raises.
        if (t.sub2 < 0)
            r.RegisterError(t.code, g, text, t.flags);
        else if (t.sub3 < 0)
            r.RegisterError(t.code, g, t.sub2, text, t.flags);
        else
            r.RegisterError(t.code, g, t.sub2, t.sub3, text, t.flags);
    }
}

int KTB204::Raise(int32_t code, int32_t value1, int32_t value2, int32_t value3, const char* text) {
    return manager_.RaiseError(kDisconnectFlag, code, value1, value2, value3, text);
}

// Fills only what the caller left unset, so running it again on completed settings changes
// nothing. Both KtbGateways and KTB204 call it, which lets a client be built directly from partial
// settings.
KtbSettings CompleteSettings(KtbSettings s, os::Clock& clock) {
    if (!s.clock) s.clock = &clock;
    if (!s.endpoint)
        s.endpoint = [](int gateway, uint16_t port) {
            // The gateway number becomes the last part of the board's host address.
            return os::net::mapEndpoint("2.1.1." + std::to_string(gateway), port);
        };
    if (!s.commandLineHas)
        s.commandLineHas = [](std::string_view option) {
            return ZRFapp::Instance != nullptr && ZRFapp::Instance->CommandLineContains(option);
        };
    if (!s.findUpdate)
        s.findUpdate = [](std::string_view prefix, std::string* path) {
            return FindLatestUpdate(prefix, "mhx", path);
        };
    if (!s.neighbourKnown)
        s.neighbourKnown = [](const std::string& address) {
            // Loopback hosts count as known, since they never get an entry in the neighbour table.
            return address.rfind("127.", 0) == 0 || os::net::lookupNeighbour(address).has_value();
        };
    return s;
}

os::net::Endpoint KTB204::EndpointOf(uint16_t port) const {
    return settings_.endpoint(gatewayNumber, port);
}

// A line and node from the wire name a device only within the line's own part of the device table:
// a node beyond it would reach a device of the next line.
ACC_DEV* KTB204::DeviceFromWire(const char* record, int line, int node) const {
    const bool knownLine = line == 0 || line == 1 || line == 3;
    const int position = line * ACC_MANAGER::kNodesPerLine + node;
    if (!knownLine || node >= ACC_MANAGER::kNodesPerLine || position >= ACC_MANAGER::kPositions) {
        Log("Callback: %s for line %d node %d dropped: no such node", record, line, node);
        return nullptr;
    }
    return manager_.Lookup(gatewayNumber, line, node);
}

ACC_DEV_KTB* KTB204::FindDevice(int line, int node) const {
    for (ACC_DEV_KTB* d : devices_)
        if (d->line == line && d->node == node) return d;
    return nullptr;
}

// Carries its own leading space and is empty for an unknown device, so it can follow a message
// directly.
std::string KTB204::DeviceText(int line, int node) const {
    const ACC_DEV_KTB* d = FindDevice(line, node);
    return d ? " (" + d->name + ")" : std::string();
}

// ---- Commands ----

bool KTB204::Exchange(const ktb::Frame64& request, ktb::Frame64& reply, const char* label) {
    const uint32_t code = ktb::CommandCode(request);
    std::lock_guard lock(commandLock_);
    CatchUp(code);
    // Bytes nobody asked for would be taken for this command's reply.
    if (commandSocket_.valid() && commandSocket_.discardPending() > 0)
        Log("cmd code=%d: late reply dropped", code);
    if (!WriteCommand(request).ok()) {
        Log("cmd code=%d (%s) write failed!", code, label);
        return false;
    }
    const auto r = commandSocket_.readExact(reply, clock_, TimeoutOf(commandTimeoutMs_.load()));
    if (r.ok()) return true;
    if (r.status == os::net::IoStatus::Timeout) {
        // With 20 of 64 bytes received, 44 are still owed, and CatchUp reads just those before the
        // next command.
        owedReplyBytes_ = reply.size() - r.transferred;  // the rest may still come
        Log("Read timeout");
    } else {
        Log("Read error code: %d", SocketError(r));
    }
    Log("cmd code=%d (%s) read failed!", code, label);
    return false;
}

// After a command whose reply did not come in time, the connection is out of step: the rest of that
// reply may still arrive, and would be read as the reply of the next command. Before the next command
// goes out, the late reply is awaited for a bounded time and dropped; when it does not come, the
// command connection is made anew.
void KTB204::CatchUp(uint32_t code) {
    if (owedReplyBytes_ == 0 || !commandSocket_.valid()) return;
    Log("cmd code=%d: waiting for the late reply of the command before", code);
    std::array<uint8_t, ktb::kCommandSize> late;
    const auto r = commandSocket_.readExact(std::span(late).first(owedReplyBytes_), clock_, kLateReplyWait);
    // Cleared in both outcomes: either the bytes have now been read, or the connection they
    // belonged to is replaced below.
    owedReplyBytes_ = 0;
    if (r.ok()) {
        Log("cmd code=%d: late reply dropped", code);
        return;
    }
    Log("cmd code=%d: no late reply, command connection made anew", code);
    const os::net::Endpoint ep = EndpointOf(ktb::kCommandPort);
    {
        // Only the close and the later exchange of the socket hold writeLock_; the connect between
        // them can take up to a second and runs without it.
        std::lock_guard writing(writeLock_);
        commandSocket_.close();
    }
    os::net::TcpStream fresh = os::net::TcpStream::connect(ep.host, ep.port, kConnectAttempt);
    if (fresh.valid()) {
        fresh.setNoDelay();
        fresh.setSendTimeout(std::chrono::milliseconds(commandTimeoutMs_.load()));
    }
    std::lock_guard writing(writeLock_);
    // After a failed connect this stores an invalid stream, and the write that follows reports
    // Closed, so the command fails at once instead of waiting for a reply.
    commandSocket_ = std::move(fresh);
}

// Commands and heartbeats both go out through here; writeLock_ keeps each frame whole on the
// shared connection.
os::net::IoResult KTB204::WriteCommand(std::span<const uint8_t> frame) {
    std::lock_guard writing(writeLock_);
    if (!commandSocket_.valid()) return {os::net::IoStatus::Closed, 0};
    return commandSocket_.writeAll(frame);
}

// Sends a command and judges its reply. A missing reply just fails; a reply that reports an error
// is logged and looked into by AnalyseError, which raises the matching fieldbus error.
bool KTB204::Command(const ktb::Frame64& request, ktb::Frame64& reply) {
    const uint32_t code = ktb::CommandCode(request);
    const char* commandName = ktb::CommandName(code);
    char label[16];
    if (!commandName) std::snprintf(label, sizeof label, "CODE %u", code);
    const char* shown = commandName ? commandName : label;
    // Names that begin with # stay out of the trace.
    if (traceLevel > 2 && shown[0] != '#') Log("%s", shown);
    if (!Exchange(request, reply, shown)) return false;
    if (ktb::ReplyOk(reply)) return true;
    LogCommandFailure(request);
    // AnalyseError sends these two commands itself; without the exception a refused status query
    // would call it again without end.
    if (code != ktb::KTB_LCAN_GET_STATUS && code != ktb::KTB_LCAN_GET_ERROR_DETAILS) AnalyseError();
    return false;
}

void KTB204::LogCommandFailure(const ktb::Frame64& request) const {
    const uint32_t code = ktb::CommandCode(request);
    if (code == ktb::KTB_WRITE_SDO || code == ktb::KTB_READ_SDO) {
        // The + 1 leaves out the first character of the name. Line, node, index and subindex are
        // read back from bytes 4, 5, 6 to 7 and 8 of the request.
        Log("%s can_id=%d node_id=%d COB=%X:%02X error!", ktb::CommandName(code) + 1, request[4], request[5],
            os::le::get<uint16_t>(request, 6), request[8]);
    } else if (code > ktb::kLastNamedCommand) {
        // Such codes may have no name, and a null pointer must not reach %s.
        Log("CODE %u error!", code);
    } else {
        Log("%s error!", ktb::CommandName(code));
    }
}

void KTB204::AnalyseError() {
    ktb::Frame64 reply{};
    if (!Command(ktb::MakeCommand(ktb::KTB_LCAN_GET_STATUS), reply)) {
        Raise(kErrCpuCommand, gatewayNumber, 0, 0);
        return;
    }
    const ktb::LineStatus status = ktb::ParseLineStatus(reply);
    int line;
    if (status.line0 & ktb::kLineErrorBit)
        line = 0;
    else if (status.line1 & ktb::kLineErrorBit)
        line = 1;
    else
        return;
    if (!Command(ktb::ErrorDetailsRequest(static_cast<uint8_t>(line)), reply)) {
        Raise(kErrCpuCommand, gatewayNumber, line + 1, 0);
        return;
    }
    const ktb::ErrorDetails details = ktb::ParseErrorDetails(reply);
    if (details.word8 & 0x04) {
        Raise(kErrNoDevices, gatewayNumber, line + 1, 0);
    } else if (details.word8 & 0x400) {
        Raise(kErrNodeNotReady, gatewayNumber, line, details.node, DeviceText(line, details.node).c_str());
    } else {
        Raise(kErrUnknownGateway, 0, 0, 0);
    }
}

// Returns 0 when the command failed, otherwise what CopySdoData reports. The buffer must have room
// for length bytes.
int KTB204::ReadSDO(uint8_t line, uint8_t node, uint16_t index, uint8_t subindex, uint8_t length,
                    void* data) {
    ktb::Frame64 reply{};
    if (!Command(ktb::ReadSdoRequest(line, node, index, subindex, length), reply)) return 0;
    return ktb::CopySdoData(reply, {static_cast<uint8_t*>(data), length});
}

bool KTB204::WriteSDO(uint8_t line, uint8_t node, uint16_t index, uint8_t subindex, uint8_t length,
                      const void* data) {
    const auto request =
        ktb::WriteSdoRequest(line, node, index, subindex, {static_cast<const uint8_t*>(data), length});
    if (!request) {
        Log("KTB_WRITE_SDO can_id=%d node_id=%d COB=%X:%02X: %d bytes do not fit", line, node, index,
            subindex, length);
        // Nothing has been sent and no error raised at this point; ACC_DEV_KTB::SendSDO raises one
        // for the false result.
        return false;
    }
    ktb::Frame64 reply{};
    return Command(*request, reply);
}

int KTB204::AddMappedInput(uint8_t line, uint8_t node, uint8_t kind, uint8_t pdo, uint8_t size,
                           uint32_t parameter, bool enable) {
    // Identifies an input by line, node, and kind and PDO packed into one byte: kind 1 with PDO 2
    // gives 0x12. Only the low four bits of the PDO number count.
    const std::array<uint8_t, 4> entry{0, line, node, static_cast<uint8_t>(kind << 4 | (pdo & 0xF))};
    auto it = std::find(mappedInputs_.begin(), mappedInputs_.end(), entry);
    const bool added = it == mappedInputs_.end();
    if (added) mappedInputs_.push_back(entry);
    // Entry numbers are one-based places in the list. A known input keeps its number and is sent
    // again with the new size, parameter and enable flag, so 0 is free to mean failure.
    const int number =
        added ? static_cast<int>(mappedInputs_.size()) : static_cast<int>(it - mappedInputs_.begin()) + 1;
    ktb::Frame64 reply{};
    const ktb::MappedInput m{static_cast<uint8_t>(number),   enable, line, node, pdo, kind, size, parameter,
                             line == ktb::kFunctionBlockLine};
    if (Command(ktb::MappedInputRequest(m), reply)) return number;
    // The new entry is the last one, so taking it off again keeps the numbering without gaps.
    if (added) mappedInputs_.pop_back();
    return 0;
}

bool KTB204::SetMappedInput(int entry, uint8_t pdo, uint8_t size, uint32_t parameter, bool enable) {
    // Takes the number AddMappedInput returned, so 0, its failure value, is refused here.
    if (entry < 1 || entry > static_cast<int>(mappedInputs_.size())) return false;
    auto& e = mappedInputs_[entry - 1];
    const uint8_t kind = e[3] >> 4;
    // Line, node and kind stay as they were added; only the PDO part changes, so 0x12 with PDO 5
    // becomes 0x15.
    e[3] = static_cast<uint8_t>(kind << 4 | (pdo & 0xF));
    const ktb::MappedInput m{static_cast<uint8_t>(entry),    enable, e[1], e[2], pdo, kind, size, parameter,
                             e[1] == ktb::kFunctionBlockLine};
    ktb::Frame64 reply{};
    return Command(ktb::MappedInputRequest(m), reply);
}

bool KTB204::MapPdoToPdo(uint32_t source, uint32_t destination) {
    ktb::Frame64 reply{};
    return Command(ktb::PdoToPdoMapRequest(source, destination), reply);
}

// Leaves the client without connections or threads, whatever the board replied, and returns only
// after the 15-second wait. Callers must connect anew.
void KTB204::ResetBoard() {
    ktb::Frame64 reply{};
    Exchange(ktb::ResetBoardRequest(), reply, ktb::CommandName(ktb::KTB_RESET_BOARD));
    CloseSockets();
    Log("Disconnect");
    clock_.sleepFor(kResetWait);
}

// Ends both threads (the heartbeat with its last frame) and closes both connections.
void KTB204::CloseSockets() {
    // Comes first, while the socket is still open, so the heartbeat's last frame can go out.
    StopHeartbeat();
    {
        std::lock_guard writing(writeLock_);
        // Shutdown wakes a thread blocked in a read but keeps the socket object usable. It must
        // not wait for commandLock_, which a command awaiting its reply still holds.
        commandSocket_.shutdown();
    }
    eventSocket_.shutdown();
    // A thread cannot join itself, so a call that comes from an event handler skips the join.
    if (eventThread_.joinable() && eventThread_.get_id() != std::this_thread::get_id()) eventThread_.join();
    // With both locks held no command or heartbeat is using the command socket, and it can be
    // closed.
    std::lock_guard lock(commandLock_);
    std::lock_guard writing(writeLock_);
    commandSocket_.close();
    eventSocket_.close();
    // Bytes owed on the old connection never arrive on a new one; a count left here would make the
    // next command wait for them.
    owedReplyBytes_ = 0;
}

// ---- Process data ----

void KTB204::AppendPdo(const ktb::PdoRecord& record) {
    if (pdoBufferUsed_ + ktb::kPdoRecordSize > pdoBuffer_.size()) FlushPdos();
    ktb::EncodePdoRecord(record, std::span(pdoBuffer_).subspan(pdoBufferUsed_).first<ktb::kPdoRecordSize>());
    pdoBufferUsed_ += ktb::kPdoRecordSize;
}

void KTB204::FlushPdos() {
    if (pdoBufferUsed_ == 0) return;
    maxRecordsSent = std::max(maxRecordsSent, static_cast<uint32_t>(pdoBufferUsed_ / ktb::kPdoRecordSize));
    if (eventSocket_.valid()) eventSocket_.writeAll(std::span(pdoBuffer_).first(pdoBufferUsed_));
    // The buffer is emptied even without a connection, so old values are not sent after a later
    // connect.
    pdoBufferUsed_ = 0;
}

// ---- Devices and blocks ----

void KTB204::AddDevice(ACC_DEV_KTB* device) {
    devices_.push_back(device);
    linesUsed |= 1u << device->line;
}

void KTB204::RemoveDevice(ACC_DEV_KTB* device) {
    std::erase(devices_, device);
}

void KTB204::AddFunctionBlock(KTB_FB* block) {
    functionBlocks_.push_back(block);
}

// No list means the line is not scanned; lines other than 0 and 1 are ignored.
void KTB204::SetExpectedNodes(int line, std::optional<std::array<uint8_t, 17>> nodes) {
    if (line >= 0 && line < 2) expectedNodes_[line] = nodes;
}

// ---- Connection ----

KTB204::Link KTB204::ConnectLink() {
    Log("Connect");
    CloseSockets();
    const os::net::Endpoint command = EndpointOf(ktb::kCommandPort);
    const os::net::Endpoint event = EndpointOf(ktb::kEventPort);
    const auto start = clock_.now();
    os::net::TcpStream first;
    for (;;) {
        first = os::net::TcpStream::connect(command.host, command.port, kConnectAttempt);
        // Tested after the attempt, so the port is tried at least once, then again until
        // kConnectWindow has passed.
        if (first.valid() || clock_.now() - start >= kConnectWindow) break;
        clock_.sleepFor(kConnectPace);
    }
    int error = 0;
    os::net::TcpStream second = os::net::TcpStream::connect(event.host, event.port, kConnectAttempt, &error);
    if (first.valid() && second.valid()) {
        second.setNoDelay();
        second.setSendBuffer(64);
        // Setup commands have their own time limit; StartThreads replaces it with kCommandTimeout.
        first.setSendTimeout(kSetupCommandTimeout);
        std::lock_guard lock(commandLock_);
        std::lock_guard writing(writeLock_);
        commandSocket_ = std::move(first);
        eventSocket_ = std::move(second);
        // Converted before count(), because a constant of 5 seconds would otherwise be stored as 5
        // instead of 5000.
        commandTimeoutMs_ = std::chrono::milliseconds(kSetupCommandTimeout).count();
        Log("Connected to userproc");
        return Link::Running;
    }
    if (second.valid()) {
        Log("Connected to bootloader");
        return Link::Bootloader;
    }
    Raise(kErrCpuConnection, gatewayNumber, os::net::wsaErrorFromErrno(error), 0);
    return Link::NoConnection;
}

// Takes the board from any state to configured, and each step needs the one before it: connection
// and firmware, node configuration, node start, then the function blocks. No thread of this client
// runs yet, so events wait unread until StartThreads.
int KTB204::Initialise() {
    std::string cpuPath, canPath;
    // The result is the version number of the update file, and zero or less means there is none.
    const int32_t cpuFile = settings_.findUpdate("KTB204M", &cpuPath);
    const int32_t canFile = settings_.findUpdate("KTB204C", &canPath);
    state = kConnecting;
    if (const int r = ConnectAttempts(cpuFile, canFile, cpuPath, canPath); r != kKtbInitOk) return r;
    if (!ConfigureNodes()) return kKtbInitFailed;
    if (const int r = StartNodes(); r != kKtbInitOk) return r;
    if (!DownloadBlocks()) return kKtbInitFailed;
    Log("KTB_CONF_MAPPED_IN: %d entries", static_cast<int>(mappedInputs_.size()));
    // Sends the output values that StartNodes queued for each device.
    FlushPdos();
    clock_.sleepFor(250ms);
    return kKtbInitOk;
}

// Connects, brings the firmware up to date and configures the network, in at most gatewayInitAttempts
// rounds; every update or failed scan uses one round, so a board that never comes up ends the loop.
int KTB204::ConnectAttempts(int32_t cpuFile, int32_t canFile, const std::string& cpuPath,
                            const std::string& canPath) {
    for (int attempt = 0; attempt < manager_.gatewayInitAttempts; ++attempt) {
        const Link link = ConnectLink();
        if (link == Link::NoConnection) {
            clock_.sleepFor(1s);
            continue;
        }
        if (link == Link::Bootloader) {
            state = kUpdating;
            // From the bootloader only the CPU firmware is written. The result is not needed here,
            // since the next round's connect shows what state the board is in.
            if (cpuFile > 0) UpdateFirmware(name + " CPU(BL)", cpuPath, ktb::kFirmwareCpu, 0, 0, 0);
            continue;
        }
        ktb::Frame64 reply{};
        if (!Command(ktb::MakeCommand(ktb::KTB_GET_VERSION), reply)) {
            state = kFailed;
            CloseSockets();
            // A board that connects but does not tell its version ends the attempts at once,
            // without using the remaining rounds.
            return kKtbInitNoConnection;
        }
        const ktb::Version v = ktb::ParseVersion(reply);
        // Only this shortened number is compared with the update file; the version text shows the
        // full one.
        const uint32_t can = ktb::LeadingDigits(v.can, 4);
        char version[48];
        std::snprintf(version, sizeof version, "KTB204 V%u.%u", v.cpu, v.can);  // as reported
        if (ZRFapp::Instance) ZRFapp::Instance->AddVersion("FieldBus", version);
        // At most one firmware is replaced per round, the CPU first. Either update has reset the
        // board and closed the connection, so the next round must connect again.
        if (UpdateIfNeeded("CPU", v.cpu, cpuFile, cpuPath, ktb::kFirmwareCpu, "CPU") ||
            UpdateIfNeeded("CAN", can, canFile, canPath, ktb::kFirmwareCan, "CAN"))
            continue;
        state = kConfigured;
        if (!Command(ktb::ReinitAllRequest(), reply) ||
            !Command(ktb::NetConfigRequest(linesUsed & 1, linesUsed & 2, ktb::BaudKbit(manager_.gatewayBaud)),
                     reply)) {
            state = kFailed;
            return kKtbInitFailed;
        }
        // A failed scan means that a recovery has reset the board, and the next round sets
        // everything up again.
        if (ScanNetwork()) return kKtbInitOk;
    }
    return kKtbInitNoConnection;
}

// A firmware whose version differs from the newest update file is replaced. Version 9999 marks a board
// that is never updated; without an update file nothing is asked for.
bool KTB204::UpdateIfNeeded(const char* what, uint32_t running, int32_t file, const std::string& path,
                            uint32_t command, const char* suffix) {
    // Any difference counts, not only a newer file: a board running 310 is changed to a file with
    // 305. The test for file <= 0 comes before the cast, which would turn a negative number into a
    // huge version.
    if (running == kVersionNeverUpdated || file <= 0 || running == static_cast<uint32_t>(file)) return false;
    Log("Update %s firmware from %u to %d", what, running, file);
    ResetBoard();
    state = kUpdating;
    UpdateFirmware(name + " " + suffix, path, command, 0, 0, 0);
    // True even when the transfer failed, because the reset has already dropped the connection.
    return true;
}

bool KTB204::ConfigureNodes() {
    const bool noGuarding = settings_.commandLineHas("-no_guarding");
    ktb::Frame64 reply{};
    for (ACC_DEV_KTB* d : devices_) {
        if (!d->online || d->line > 1) continue;
        ktb::NodeConfig c;
        c.line = d->line;
        c.node = d->node;
        c.kindAndPdos[0] = d->gatewayNodeRecord.kind;
        // Byte 0 holds the kind, the PDO entries follow from byte 1.
        std::copy(d->gatewayNodeRecord.pdo.begin(), d->gatewayNodeRecord.pdo.end(),
                  c.kindAndPdos.begin() + 1);
        if (noGuarding) {
            // Only the two upper bits go out, 0x80 for guarding and 0x40 for heartbeat, with no
            // times set.
            c.supervision = static_cast<uint8_t>((d->nodeFlags & kNodeGuarding ? 0x80 : 0) |
                                                 (d->nodeFlags & kNodeHeartbeat ? 0x40 : 0));
        } else if (d->nodeFlags & kNodeHeartbeat) {
            // A node flagged for both is supervised by heartbeat, as this branch is tested first.
            c.supervision = 0x42;
            // Two 16-bit halves: 0x03E8 is 1000, 0x01F4 is 500.
            c.heartbeat1 = c.heartbeat2 = 0x03E801F4;
            c.consumerNode = 127;
        } else if (d->nodeFlags & kNodeGuarding) {
            c.supervision = 0x81;
            c.guardTime = static_cast<uint16_t>(manager_.guardTime);
            c.lifeTimeFactor = static_cast<uint8_t>(manager_.lifeTimeFactor);
        }
        if (!Command(ktb::NodeConfigRequest(c), reply)) return false;
    }
    // Without any device there is no configuration to finish and no status to wait for.
    if (linesUsed == 0) return true;
    if (!Command(ktb::MakeCommand(ktb::KTB_LCAN_CONFIG_DONE), reply)) return false;
    return WaitLinesReady();
}

// Asks for the line-system status until it is settled; bounded, so a board that stays in an unknown
// state fails the configuration instead of holding the connect forever.
bool KTB204::WaitLinesReady() {
    const auto until = clock_.now() + kStatusWindow;
    ktb::Frame64 reply{};
    while (clock_.now() < until) {
        if (!Command(ktb::MakeCommand(ktb::KTB_LCAN_GET_STATUS), reply)) return false;
        switch (ktb::ParseLineStatus(reply).system) {
            case 0:
                Log("KTB_LCAN_GET_STATUS=KTB_LCAN_STATUS_OK");
                return true;
            case 3:
                Log("KTB_LCAN_GET_STATUS=KTB_LCAN_STATUS_READY");
                return true;
            case 1:
                Log("KTB_LCAN_GET_STATUS=KTB_LCAN_STATUS_ERR");
                return false;
            case 8:
                Log("KTB_LCAN_GET_STATUS=KTB_LCAN_STATUS_CRITICAL_ERROR");
                return false;
            case 2:
                Log("KTB_LCAN_GET_STATUS=KTB_LCAN_STATUS_INIT");
                clock_.sleepFor(kStatusInitPause);
                break;
            default:
                // Any other status is asked again after a millisecond, until the window ends.
                clock_.sleepFor(1ms);
                break;
        }
    }
    return false;
}

bool KTB204::ScanNetwork() {
    // The three-second wait is spent only when at least one line has a list to compare with.
    if (!expectedNodes_[0] && !expectedNodes_[1]) return true;
    clock_.sleepFor(kScanWait);
    for (int line = 0; line < 2; ++line)
        if (expectedNodes_[line] && (linesUsed & (1u << line)) && !ScanLine(line)) return false;
    return true;
}

// Checks the expected nodes in wiring order and draws them in the log. A missing node is only
// logged, unless a recovery was requested; then its firmware is written anew and false asks for a
// new connect round.
bool KTB204::ScanLine(int line) {
    Log("Can%d network scan", line);
    for (const uint8_t node : *expectedNodes_[line]) {
        // Ends a list shorter than 17 entries; a full one ends with the array.
        if (node == 0xFF) break;
        if (node == 0) {
            Log("     >------ KTB204:%d", line);
            continue;
        }
        ACC_DEV* device = manager_.Lookup(gatewayNumber, line, node);
        // Nodes without an online device of the gateway kind are passed over without a log line.
        if (!device || !device->online || device->type != kAccGateway) continue;
        uint8_t deviceType[4];
        // Object 0x1000 is the CANopen device type, which every CANopen node must offer, so a
        // failed read means that the node does not answer.
        if (ReadSDO(static_cast<uint8_t>(line), node, 0x1000, 0, 4, deviceType) > 0) {
            Log("    +------ %s can_id:%d node_id:%d", device->name.c_str(), line, node);
            continue;
        }
        Log("    +--//-- %s can_id:%d node_id:%d", device->name.c_str(), line, node);
        if (!recoveryRequested || !*recoveryRequested) continue;
        std::string path;
        if (device->FindUpdateFile(&path) == 0) {
            Progress("Recovery option not available for this device!");
        } else if (device->UpdateFirmware(nullptr) != 0) {
            // The reset just made has closed this client's connections; the rest of the bus is
            // disconnected before the long transfer starts.
            manager_.Disconnect();
            device->UpdateFirmware(path.c_str());
            device->ReportStartupResult(1);
            *recoveryRequested = false;
            // The request is cleared first, so the scan of the next round does not start the same
            // recovery again.
            return false;
        }
    }
    return true;
}

int KTB204::StartNodes() {
    for (ACC_DEV_KTB* d : devices_) {
        if (!d->online || d->line > 1) continue;
        // Set before StartUp, because SDOs sent through the device are refused while it is not
        // connected.
        d->connected = true;
        manager_.ShowProgress(d->name.c_str());
        if (d->driver) {
            if (const int r = d->driver->StartUp(); r != 0) {
                d->ReportStartupResult(r);
                // A driver's result of 1 asks for a restart; any other value except 0 is a
                // failure.
                return r == 1 ? kKtbInitRestart : kKtbInitFailed;
            }
        }
        for (int k = 0; k < d->rxCount; ++k) {
            // The record has mappings for the first seven RxPDOs; later ones are entered with
            // parameter 0.
            const uint32_t parameter = k < 7 ? d->gatewayNodeRecord.mapping[k] : 0;
            if (AddMappedInput(d->line, d->node, 0, static_cast<uint8_t>(k + 1), 14, parameter, true) == 0)
                return kKtbInitFailed;
        }
        if (d->driver) d->driver->WriteMappedOutputs();
        // Only queued here; Initialise flushes after the blocks are downloaded.
        d->SendTxPDOs();
    }
    return kKtbInitOk;
}

bool KTB204::DownloadBlocks() {
    for (KTB_FB* block : functionBlocks_)
        if (!block->Download(*this)) return false;
    return true;
}

void KTB204::StartThreads(bool heartbeat) {
    StopHeartbeat();
    // Assigning to a thread object that is still joinable would terminate the process. The join
    // returns only once the old thread has ended, so its connection must already be gone.
    if (eventThread_.joinable()) eventThread_.join();  // one that ended on its own
    // Exchange reads this number as milliseconds, so the constant has to be in that unit.
    commandTimeoutMs_ = kCommandTimeout.count();
    {
        std::lock_guard writing(writeLock_);
        commandSocket_.setSendTimeout(kCommandTimeout);
    }
    // Reset before the event thread starts, because that thread uses both without a lock.
    firstHeartbeat_ = true;
    timestamps_ = {};
    eventThread_ = std::thread(&KTB204::EventThread, this);
    if (heartbeat) {
        // Set before the thread starts, or its loop could see false and end at once.
        heartbeatRunning = true;
        heartbeatThread_ = std::thread(&KTB204::HeartbeatThread, this);
    }
}

// The thread looks at the flag once per period, so the join can take that long, plus the last
// frame. A thread that ended after a write error is just joined.
void KTB204::StopHeartbeat() {
    heartbeatRunning = false;
    if (heartbeatThread_.joinable()) heartbeatThread_.join();
}

bool KTB204::Connected() const {
    std::lock_guard writing(writeLock_);  // the command connection may be made anew meanwhile
    return commandSocket_.valid();
}

void KTB204::Disconnect() {
    StopHeartbeat();
    // The stop request is sent only on a valid connection, and its outcome is not used: the
    // sockets are closed in either case.
    if (Connected()) {
        ktb::Frame64 reply{};
        Exchange(ktb::StopConnectionRequest(), reply, ktb::CommandName(ktb::KTB_STOP_CONNECTION));
    }
    Log("Disconnect");
    CloseSockets();
}

// ---- Heartbeat thread ----

// The heartbeat waits for no command: it takes the command connection only between a command's write
// and its reply (the board answers no heartbeat), so commands that time out back to back never hold it
// back.
void KTB204::HeartbeatThread() {
    {
        std::lock_guard writing(writeLock_);
        commandSocket_.setNoDelay();
    }
    Log("Heartbeat Thread Started");
    auto next = clock_.now();
    bool first = true;
    while (heartbeatRunning) {
        const auto begin = clock_.now();
        const os::net::IoResult r = WriteCommand(ktb::WatchdogRequest(false));
        if (!r.ok()) {
            Log("Write error code: %d", SocketError(r));
            Log("Master Heartbeat Write failed!");
            Raise(kErrGatewayLost, gatewayNumber, kLostHeartbeatWrite, 0);
            // Ends without the closing frame, as the connection no longer takes writes.
            return;
        }
        if (first) {
            // The event stream gets its time limits only after the first heartbeat has gone out.
            // When the heartbeat is switched off they are not set at all, and a silent stream is
            // no error.
            eventSocket_.setSendTimeout(kStreamTimeout);
            eventSocket_.setReceiveTimeout(kStreamTimeout);
            first = false;
        }
        next += kHeartbeatPeriod;
        // Beats follow a fixed schedule, so small delays do not add up. After a delay longer than
        // a period the schedule restarts from now, instead of sending the missed beats in a burst.
        if (next < clock_.now()) next = clock_.now();
        clock_.sleepUntil(next);
        // Covers the write and the sleep, so it measures the distance between two beats.
        if (const int64_t took = Milliseconds(clock_.now() - begin); took > 500)
            Log("Master Heartbeat Delayed (%d ms)", static_cast<int>(took));
    }
    // Tells the board that the heartbeat ends on purpose; sent only after a regular stop.
    WriteCommand(ktb::WatchdogRequest(true));
    Log("Heartbeat Thread Ended");
}

// ---- Event thread ----

bool KTB204::ReadEvent(std::span<uint8_t> data) {
    const auto r = eventSocket_.readExact(data, clock_);
    if (r.ok()) return true;
    if (r.status == os::net::IoStatus::Timeout) {
        Log("Read timeout");
        Raise(kErrGatewayLost, gatewayNumber, kLostHeartbeatRead, 0);
    } else {
        Log("Read error code: %d", SocketError(r));
    }
    return false;
}

void KTB204::EventThread() {
    RaiseThreadPriority(logSource_);
    Log("Callback Thread started!");
    for (;;) {
        std::array<uint8_t, 2> header;
        if (!ReadEvent(header)) break;
        // Each frame starts with its length in two bytes, low byte first: 10 00 in hex announces
        // 16 bytes.
        const uint16_t length = os::le::get<uint16_t>(header, 0);
        if (length > ktb::kMaxFrame) {
            // The length can be up to 65535. The bytes must be read even though they are not used,
            // or the next header would be taken from the middle of this frame.
            std::vector<uint8_t> oversized(length);
            if (!ReadEvent(oversized)) break;
            HandleEventFrame(length, oversized);
            continue;
        }
        if (!ReadEvent(std::span(frame_).first(length))) break;
        HandleEventFrame(length, std::span(frame_).first(length));
    }
    Log("Callback Thread ended.");
}

void KTB204::HandleEventFrame(uint16_t announcedLength, std::span<const uint8_t> body) {
    if (announcedLength > ktb::kMaxFrame) {
        // The records of such a frame are not trusted: it is read whole and its records are traced,
        // but none of them is used.
        Log("Callback: packet size larger than 1500 bytes! (rx_len=%d)", announcedLength);
        TraceFrame(body);
        return;
    }
    // The event thread passes a whole body; the minimum covers callers whose body is shorter than
    // announced.
    HandleFrame(body.first(std::min<size_t>(announcedLength, body.size())));
}

// Walks the records in order, with NextRecord moving offset past each one, and keeps the highest
// PDO count and the time spent for diagnosis.
void KTB204::HandleFrame(std::span<const uint8_t> frame) {
    const auto start = clock_.now();
    size_t offset = 0;
    uint32_t pdos = 0;
    ktb::RawRecord record;
    for (;;) {
        const ktb::RecordStep step = ktb::NextRecord(frame, offset, record);
        if (step == ktb::RecordStep::End) break;
        if (step != ktb::RecordStep::Record) {
            // Without a valid length the start of the next record is unknown, so the rest of the
            // frame is dropped. Records before it have already taken effect.
            Log("Callback: invalid data len (rx_len=%d)!", static_cast<int>(frame.size()));
            break;
        }
        if (record.code == ktb::RD_PDO_OBJECT) ++pdos;
        HandleRecord(record);
    }
    if (pdos > maxRecordsReceived.load()) maxRecordsReceived = pdos;
    frameMicros = static_cast<uint32_t>(
        std::chrono::duration_cast<std::chrono::microseconds>(clock_.now() - start).count());
}

void KTB204::TraceFrame(std::span<const uint8_t> frame) const {
    size_t offset = 0;
    ktb::RawRecord record;
    while (ktb::NextRecord(frame, offset, record) == ktb::RecordStep::Record) TraceRecord(record);
}

void KTB204::TraceRecord(const ktb::RawRecord& record) const {
    switch (record.code) {
        case ktb::HEARTBEAT:
            Log("Callback 91 - HEARTBEAT");
            break;
        case ktb::EMCY_OBJECT:
            Log("Callback 96 - EMCY_OBJECT");
            break;
        case ktb::RD_PDO_OBJECT:
            if (const auto e = ktb::DecodePdo(record))
                Log("Callback 97 - RD_PDO_OBJECT can_id=%d, node_id=%d, in_out=%d, n_pdo=%d", e->line,
                    e->node, e->direction, e->pdo);
            break;
        default:
            break;
    }
}

void KTB204::HandleRecord(const ktb::RawRecord& record) {
    // Used when a decoder does not accept a known record; that record is skipped and the frame
    // goes on.
    const auto invalid = [&] { Log("Callback: invalid data len (rx_len=%d)!", record.length); };
    if (traceLevel > 2) TraceRecord(record);
    switch (record.code) {
        case ktb::HEARTBEAT:
            if (auto e = ktb::DecodeHeartbeat(record)) return OnHeartbeat(*e);
            return invalid();
        case ktb::LCAN_STATE_CHANGED:
            if (auto e = ktb::DecodeLcanState(record)) return OnLcanState(*e);
            return invalid();
        case ktb::BRIDGE_STATE_CHANGED:
            if (auto e = ktb::DecodeBridgeState(record)) return OnBridgeState(*e);
            return invalid();
        case ktb::EMCY_OBJECT:
            if (auto e = ktb::DecodeEmcy(record)) return OnEmcy(*e);
            return invalid();
        case ktb::RD_PDO_OBJECT:
            if (auto e = ktb::DecodePdo(record)) return OnPdo(*e);
            return invalid();
        default: {
            // Bytes beyond the end of a short record are shown as 0.
            const auto b = [&](size_t i) { return i < record.bytes.size() ? record.bytes[i] : 0u; };
            Log("Callback: unknown code %d (0x%X%X%X%X%X)\n", record.code, record.code, record.length, b(2),
                b(3), b(4));
        }
    }
}

void KTB204::OnHeartbeat(const ktb::HeartbeatEvent& e) {
    if (e.failure) {
        // Raised only while no other error stands, so a failure that follows from an earlier one
        // does not cover it.
        if (manager_.LastErrorCode() == 0) {
            Raise(kErrGatewayLost, gatewayNumber, ktb::HEARTBEAT, 0);
            const auto& w = e.failureWords;
            Log("Failure: %X,%X,%X,%X,%X,%X,%X,%X", w[0], w[1], w[2], w[3], w[4], w[5], w[6], w[7]);
        }
        return;
    }
    for (size_t i = 0; i < statusValues.size(); ++i) statusValues[i] = e.status[i];
    statusWord1 = e.statusWord1;
    statusWord2 = e.statusWord2;
    if (firstHeartbeat_) {
        // The reset counter is taken once per StartThreads, from the first heartbeat without a
        // failure.
        firstHeartbeat_ = false;
        resetCounter = e.resetCounter;
        Log("ResetCounter=%d", e.resetCounter);
    }
}

void KTB204::OnLcanState(const ktb::LcanStateEvent& e) {
    Log("Callback 94 - LCAN_STATE_CHANGED: %d, 0x%X, 0x%X, 0x%X, 0x%X", e.system, e.line0Status, e.line0Error,
        e.line1Status, e.line1Error);
    const bool line0 = e.line0Status & ktb::kLineErrorBit;
    const bool line1 = e.line1Status & ktb::kLineErrorBit;
    if (e.system == 1 || e.system == 8 || e.system == 10 || line0 || line1) {
        Log("LCanGenStatus: %d", e.system);
        Log("LCan0Status: 0x%X, LCan0Error: 0x%X, LCan1Status: 0x%X, LCan1Error: 0x%X", e.line0Status,
            e.line0Error, e.line1Status, e.line1Error);
        Log("GeneralInfo1: 0x%08X, GeneralInfo2: 0x%08X, GeneralInfo3: 0x%08X", e.info[0], e.info[1],
            e.info[2]);
    }
    for (int line = 0; line < 2; ++line) {
        if (!(line == 0 ? line0 : line1)) continue;
        ktb::Frame64 reply{};
        // Runs on the event thread: the reply comes over the other connection, so waiting for it
        // cannot block itself, but no events are read meanwhile. A failed query moves on to the
        // next line.
        if (!Command(ktb::ErrorDetailsRequest(static_cast<uint8_t>(line)), reply)) continue;
        const ktb::ErrorDetails d = ktb::ParseErrorDetails(reply);
        Log("    Can: %d, Node: %d, Module: %d", line, d.node, d.module);
        Log("    Level: %d,%d,%d", d.code, d.word8, d.word12);
        Log("    Err/Warns: %d,%d,%d,%d,%d", d.counters[0], d.counters[1], d.counters[2], d.counters[3],
            d.counters[4]);
        if (d.code == ktb::kDetailLineError) {
            // The value is line + 1, matching the texts registered under 1 and 2.
            Raise(kErrGatewayLost, gatewayNumber, ktb::LCAN_STATE_CHANGED, line + 1);
        } else if (d.code == ktb::kDetailNodeError) {
            // The first matching bit decides: 0x240 has both bits and is reported as a nodeguard
            // error.
            const int32_t code = d.word12 & 0x40    ? int32_t{kErrNodeguard}
                                 : d.word12 & 0x200 ? int32_t{kErrUnexpectedPreoperational}
                                                    : int32_t{kErrNodeGeneral};
            Raise(code, gatewayNumber, line, d.node, DeviceText(line, d.node).c_str());
        }
    }
}

void KTB204::OnBridgeState(const ktb::BridgeStateEvent& e) {
    LogPrintf(GetLog(), manager_.LogSource(),
              "Callback 95 - BRIDGE_STATE_CHANGED: Error=%d, Status=0x%X, PowerError=0x%X\n", e.error,
              e.status, e.powerError);
    // Error 1 means the board lost this client's heartbeat. Otherwise the upper half of the status
    // decides: 0x00080003 shifted by 16 gives 8, and bit 0x8000 of powerError then tells a power
    // failure from an Ethernet failure.
    if (e.error == 1)
        Raise(kErrGatewayLost, gatewayNumber, ktb::BRIDGE_STATE_CHANGED, 0);
    else if ((e.status >> 16) == 8)
        Raise(e.powerError & 0x8000 ? kErrPower : kErrEthernet, gatewayNumber, 0, 0);
}

void KTB204::OnEmcy(const ktb::EmcyEvent& e) {
    ACC_DEV* d = DeviceFromWire("EMCY_OBJECT", e.line, e.node);
    if (!d) return;
    LogPrintf(GetLog(), static_cast<int>(d->debug.logSource),
              "EMCY: value=0x%04X, register=%d, err_data=%02X,%02X,%02X,%02X,%02X", e.code, e.errorRegister,
              e.data[0], e.data[1], e.data[2], e.data[3], e.data[4]);
    d->StoreEmergency(e.code, e.errorRegister, e.data);
}

void KTB204::OnPdo(const ktb::PdoEvent& e) {
    // On this line the node is the one-based number of a function block, so node 1 is
    // functionBlocks_[0]. Number 0 and numbers past the last block are dropped without a log line.
    if (e.line == ktb::kFunctionBlockLine) {
        if (e.node >= 1 && e.node <= functionBlocks_.size())
            functionBlocks_[e.node - 1]->OnStreamedValues(e.pdo, e.direction, e.values);
        return;
    }
    ACC_DEV* d = DeviceFromWire("RD_PDO_OBJECT", e.line, e.node);
    if (!d) return;
    if (e.timestamp) CheckTimestamp(e.pdo, *e.timestamp);
    const int n = e.pdo - 1;
    const uint64_t value = e.values[0];
    // RunDeltaMonitor uses n as an index without a check of its own, so it must come after
    // StoreRxPdo has accepted the PDO.
    if (!d->StoreRxPdo(n, value, e.line * ACC_MANAGER::kNodesPerLine + e.node)) return;
    RunDeltaMonitor(*d, n, value);
    if (d->debug.logRxPdo)
        LogPrintf(GetLog(), static_cast<int>(d->debug.logSource), "RxPDO%d=0x%016llX", e.pdo,
                  static_cast<unsigned long long>(value));
}

// Compares the gateway's time stamps with the arrival times: the first 50 records learn the average
// offset, later ones report a drift of more than 10 s; after 30 minutes the record starts again.
void KTB204::CheckTimestamp(int pdo, uint32_t stamp) {
    const int64_t now = Milliseconds(clock_.now().time_since_epoch());
    Timestamps& t = timestamps_;
    if (!t.started) t = {true, now, stamp, 0, 0};  // the first record is also the first sample
    // The difference is taken in 32 bits so that it survives a wrap of the stamp: from 0xFFFFFF00
    // to 0x00000100 it is 0x200, or 512. If 500 ms have passed here, the drift is 12.
    int64_t drift =
        static_cast<int64_t>(static_cast<uint32_t>(stamp - t.firstStamp)) - (now - t.firstArrivalMs);
    if (t.samples < 50) {
        // The newest sample weighs half: drifts of 0, 8 and 8 give averages of 0, 4 and 6.
        t.average = (t.average + drift) / 2;
        ++t.samples;
        return;
    }
    drift -= t.average;
    if (now - t.firstArrivalMs > 1'800'000) {
        Log("Resyncing Timestamps");
        // Clears started as well, so the next record becomes the new reference and 50 samples are
        // learnt again.
        t = {};
    } else if (drift > 10000) {
        Log("RxPDO%d-Jitter=%d", pdo, static_cast<int>(drift));
    }
}

void KTB204::RunDeltaMonitor(ACC_DEV& device, int n, uint64_t value) {
    PdoMonitor& m = device.pdoMonitors[n];
    if (!m.enabled) return;
    // Shifts first, then masks: 0x12345678 with shift 8 and mask 0xFF gives 0x56. The & 63 keeps
    // the shift within 64 bits, and the cast stops a negative mask from being sign-extended.
    const auto val = static_cast<int64_t>((value >> (m.shift & 63)) & static_cast<uint32_t>(m.mask));
    // Both limits are exclusive: 10 and 20 let 11 to 19 through.
    if (!(m.low < val && val < m.high)) return;
    const int64_t now =
        std::chrono::duration_cast<std::chrono::microseconds>(clock_.now().time_since_epoch()).count();
    // Zero means no match so far, so the first match has no distance to report.
    if (m.lastMatch != 0) {
        const int64_t delta = now - m.lastMatch;
        if (m.minimumDeltaUs < delta && delta < 1'000'000)
            Log("++++++++++++++++++++++++++++ PDO%d, delta=%d, val=%lld", n + 1, static_cast<int>(delta),
                static_cast<long long>(val));
    }
    // Moved on at every match, logged or not, so a distance always refers to the match just
    // before.
    m.lastMatch = now;
}

// ---- Firmware update ----

void KTB204::LookUpHardwareAddress() {
    const std::string address = EndpointOf(ktb::kEventPort).host;
    // Five tries with four pauses take about two seconds at most. The result is not returned: the
    // update goes on and lets the connect decide.
    for (int i = 0; i < kArpTries; ++i) {
        if (settings_.neighbourKnown(address)) return;
        Log("KTB UpdateFirmware: SendARP failed (%d)", kSendArpFailed);
        if (i + 1 < kArpTries) clock_.sleepFor(kArpPause);
    }
}

// Writes a firmware file over a connection of its own to the event port, separate from the
// client's two sockets. Only a missing answer to the start request is tried again; any other
// failure ends the update. A file that cannot be read goes straight to the failure message.
bool KTB204::UpdateFirmware(const std::string& title, const std::string& file, uint32_t command, uint8_t line,
                            uint8_t node, int /*mode*/) {
    const std::optional<std::vector<std::string>> read = ktb::ReadFirmwareLines(file);
    if (read) {
        const std::vector<std::string>& lines = *read;
        Progress("Updating %s...", title.c_str());
        for (int attempt = 1; attempt <= kFirmwareAttempts; ++attempt) {
            LookUpHardwareAddress();
            Log("KTB UpdateFirmware: socket");
            const os::net::Endpoint ep = EndpointOf(ktb::kEventPort);
            Log("KTB UpdateFirmware: connect");
            int error = 0;
            os::net::TcpStream s = os::net::TcpStream::connect(ep.host, ep.port, kConnectAttempt, &error);
            if (!s.valid()) {
                Raise(kErrCpuConnection, gatewayNumber, os::net::wsaErrorFromErrno(error), 0);
                break;
            }
            Log("KTB UpdateFirmware: write");
            // The board is told the number of lines before the first one is sent.
            if (!s.writeAll(
                      ktb::FirmwareStartRequest(command, static_cast<uint32_t>(lines.size()), line, node))
                     .ok())
                break;
            Log("KTB UpdateFirmware: read");
            ktb::Frame64 reply{};
            const auto r = s.readExact(reply, clock_, kFirmwareTimeout);
            if (r.status == os::net::IoStatus::Timeout) {
                Log("Read timeout");
                Log("KTB UpdateFirmware: retry %d", attempt);
                // Leaves the scope of s, which ends this connection; the second attempt opens a
                // new one.
                continue;
            }
            if (!r.ok() || !ktb::FirmwareAccepted(reply)) break;
            if (!TransferFirmware(s, lines, title, command, line, node)) break;
            s.close();
            Progress("%s updated. Restarting...", title.c_str());
            // Gives the board time to restart, so the caller can connect right after the return.
            clock_.sleepFor(kUpdatedWait);
            return true;
        }
    }
    Progress("%s update failed! Restarting...", title.c_str());
    Log("KTB UpdateFirmware: failed!");
    return false;
}

// Sends the lines in packets and waits for the echo of each before the next, so a broken transfer
// stops at the packet that failed. It succeeds only when the board also accepts the closing
// request with the checksum.
bool KTB204::TransferFirmware(os::net::TcpStream& socket, const std::vector<std::string>& lines,
                              const std::string& title, uint32_t command, uint8_t, uint8_t) {
    Log("KTB UpdateFirmware: sending data...");
    const size_t total = lines.size();
    const size_t perPacket = ktb::LinesPerPacket(total);
    uint8_t sum = 0;
    char lastType = 0;
    std::vector<uint8_t> echo;
    for (size_t sent = 0; sent < total;) {
        const auto chunk = std::span(lines).subspan(sent, std::min(perPacket, total - sent));
        // Remembers the type of the last line that has one; lines without a record type do not
        // change it.
        for (const std::string& l : chunk)
            if (const char t = ktb::SRecordType(l)) lastType = t;
        const std::vector<uint8_t> packet = ktb::BuildPacket(chunk);
        // Kept to one byte, so 200 plus 100 gives 44.
        sum = static_cast<uint8_t>(sum + ktb::PacketSum(packet));
        // Counted before the echo is checked, because the last packet has a different echo and
        // sent == total is what marks it.
        sent += chunk.size();
        if (!socket.writeAll(packet).ok()) return false;
        echo.assign(packet.size(), 0);
        if (!socket.readExact(echo, clock_, kFirmwareTimeout).ok() ||
            !ktb::EchoMatches(packet, echo, sent == total))
            return false;
        // total is not zero here, since an empty file never enters the loop.
        Progress("Updating %s... %d%%", title.c_str(), static_cast<int>(sent * 100 / total));
    }
    // A file whose last record is not an end record is probably cut short; the closing request is
    // then not sent and the update counts as failed.
    if (!ktb::IsEndRecord(lastType)) return false;
    if (!socket.writeAll(ktb::FirmwareEndRequest(command, sum)).ok()) return false;
    ktb::Frame64 reply{};
    return socket.readExact(reply, clock_, kFirmwareTimeout).ok() && ktb::FirmwareAccepted(reply);
}
