/*
 * Plays a CAN gateway board over TCP: 64-byte commands come in on one port, while a connection to
 * the other is either the event stream or a firmware transfer. One thread accepts and serves
 * commands, one sorts event connections and gives each its own thread, and runBoard ticks the
 * nodes and sends events and delayed replies. mutex_ guards the nodes and the recorded state,
 * commandWrite_ keeps replies from different threads from mixing, and threadsMutex_ guards the
 * open streams and connection threads. Nodes have to be added before start, which powers them on.
 */
#include "simulators/gateway/gateway_sim.h"

#include <poll.h>

#include <algorithm>

#include "oslayer/net/le_bytes.h"

namespace sim {

namespace le = os::le;
using namespace std::chrono_literals;

namespace {

// Command codes the board answers in a particular way.
enum : uint32_t {
    kGetVersion = 0,
    kNodeConfig = 1,
    kWriteSdo = 2,
    kReadSdo = 3,
    kOperational = 4,
    kReinitAll = 5,
    kGetStatus = 7,
    kErrorDetails = 8,
    kWatchdog = 13,
    kResetBoard = 16,
    kFbNew = 18,
};
// The first three open a firmware transfer; the last two are the first byte of its end frame. Both
// end codes lie above kMaxPacketLines, so serveFirmware can tell an end frame from a packet's line
// count by that one byte.
enum : uint32_t { kFirmwareCpu = 14, kFirmwareCan = 42, kFirmwareNode = 48, kEndCpu = 37, kEndOther = 43 };

constexpr size_t kMaxFrame = 1500;
constexpr size_t kMaxLine = 1024;
constexpr uint8_t kMaxPacketLines = 10;
constexpr std::chrono::milliseconds kAcceptSlice{50};
constexpr std::chrono::milliseconds kBoardSlice{2};
// Real time, not clock_ time: a test clock that nobody moves would otherwise keep exchangeSdo
// waiting forever.
constexpr std::chrono::milliseconds kSdoWait{500};
constexpr std::chrono::milliseconds kPairingWait{3000};

// Does not block, as the poll timeout is 0. A connection closed by the peer counts as input too,
// which ends the wait in acceptEvents.
bool hasInput(const os::net::TcpStream& s) {
    pollfd p{s.fd(), POLLIN, 0};
    return ::poll(&p, 1, 0) > 0;
}

// Looks at the second character alone, so a line starting "S7" or "S8" counts as the last one of a
// firmware file.
bool isEnd(const std::string& line) {
    return line.size() >= 2 && (line[1] == '7' || line[1] == '8');
}

// Type 91 and length 58 lead the record. Nine 32-bit values, 500 to 4500, fill bytes 12 to 47, and
// the reset counter takes the last two bytes.
std::vector<uint8_t> heartbeatRecord(uint16_t resetCounter) {
    std::vector<uint8_t> r(58, 0);
    r[0] = 91;
    r[1] = 58;
    for (size_t i = 0; i < 9; ++i) le::put<uint32_t>(r, 12 + 4 * i, static_cast<uint32_t>(500 * (i + 1)));
    le::put<uint16_t>(r, 56, resetCounter);
    return r;
}

}  // namespace

// A node behind the board: the CAN frames it sends are collected and routed after each call into it.
class GatewaySim::NodeLink final : public NodeIo {
  public:
    NodeLink(const os::Clock& clock, uint8_t line, uint8_t nodeId, std::shared_ptr<SimNode> node)
        : line(line), nodeId(nodeId), node(std::move(node)), clock_(clock) {}
    void send(const Frame& f) override { out.push_back(f); }
    TimePoint now() const override { return clock_.now(); }

    const uint8_t line;
    const uint8_t nodeId;
    const std::shared_ptr<SimNode> node;
    // Filled by send during calls into the node. tickNodes routes and removes everything except
    // SDO answers, which stay here until exchangeSdo takes them.
    std::vector<Frame> out;
    std::optional<Frame> sdoReply;

  private:
    const os::Clock& clock_;
};

GatewaySim::GatewaySim(GatewaySimOptions options)
    : options_(std::move(options)),
      clock_(options_.clock ? *options_.clock : os::Clock::system()),
      commandPort_(options_.commandPort),
      eventPort_(options_.eventPort),
      bootloader_(options_.bootloader) {}

GatewaySim::~GatewaySim() {
    stop();
}

void GatewaySim::addNode(uint8_t line, std::shared_ptr<CanopenNode> node) {
    // Read before the call below: the order in which arguments are evaluated is not fixed, so the
    // move could empty node before nodeId() runs.
    const uint8_t nodeId = node->nodeId();
    addNode(line, nodeId, std::move(node));
}

void GatewaySim::addNode(uint8_t line, uint8_t nodeId, std::shared_ptr<SimNode> node) {
    std::lock_guard lock(mutex_);
    nodes_.push_back(std::make_unique<NodeLink>(clock_, line, nodeId, std::move(node)));
}

bool GatewaySim::start() {
    eventListener_ = os::net::TcpListener::listen(options_.host, eventPort_);
    if (!eventListener_.valid()) return false;
    // Replaces the requested port by the one the listener really has, which differs when port 0
    // asked for a free one.
    eventPort_ = eventListener_.port();
    // In its bootloader the board refuses command connections; the port stays its own for after the update.
    commandListener_ = bootloader_ ? os::net::TcpListener::reserve(options_.host, commandPort_)
                                   : os::net::TcpListener::listen(options_.host, commandPort_);
    if (!commandListener_.valid()) return false;
    commandPort_ = commandListener_.port();
    {
        std::lock_guard lock(mutex_);
        // Done before the threads exist. What the nodes send here waits in their out lists until
        // the first tickNodes of runBoard.
        for (auto& n : nodes_) n->node->onPowerOn(*n);
    }
    running_ = true;
    threads_.emplace_back(&GatewaySim::acceptCommands, this);
    threads_.emplace_back(&GatewaySim::acceptEvents, this);
    threads_.emplace_back(&GatewaySim::runBoard, this);
    return true;
}

void GatewaySim::stop() {
    // The exchange lets one caller through, so a second stop, or the destructor after a stop, does
    // nothing.
    if (!running_.exchange(false)) return;
    {
        std::lock_guard lock(threadsMutex_);
        // Wakes threads blocked in a read without a deadline; the joins below would otherwise wait
        // for the host to close.
        for (const auto& s : open_)
            if (auto stream = s.lock()) stream->shutdown();
    }
    // These go first because acceptEvents adds to connectionThreads_; once it has ended, the list
    // swapped out below is final.
    for (auto& t : threads_) t.join();
    threads_.clear();
    std::vector<std::thread> connections;
    {
        std::lock_guard lock(threadsMutex_);
        connections.swap(connectionThreads_);
    }
    for (auto& t : connections) t.join();
    commandListener_.close();
    eventListener_.close();
}

void GatewaySim::acceptCommands() {
    while (running_) {
        bool listening;
        {
            std::lock_guard lock(mutex_);
            // Checked on every round, so the port opens within about one kAcceptSlice after
            // recordFirmware has cleared bootloader_.
            if (!bootloader_) commandListener_.startListening();
            listening = commandListener_.listening();
        }
        if (!listening) {
            std::this_thread::sleep_for(kAcceptSlice);
            continue;
        }
        auto s = track(commandListener_.accept(kAcceptSlice));
        // No connection within the slice gives nullptr, and the loop looks at running_ again.
        if (!s) continue;
        s->setNoDelay();
        {
            std::lock_guard lock(mutex_);
            commandConnected_ = true;
            command_ = s;
            changed_.notify_all();
        }
        // Served on this thread, so a second host is not accepted until the first connection has
        // ended.
        serveCommands(*s);
    }
}

void GatewaySim::serveCommands(os::net::TcpStream& stream) {
    Frame64 request;
    // Reads until the host closes or stop() shuts the connection down.
    for (;;) {
        const auto r = stream.readExact(request, clock_, std::nullopt);
        if (!r.ok()) break;
        std::optional<Frame64> reply;
        {
            std::lock_guard lock(mutex_);
            // An SDO command can hold mutex_ here for as long as kSdoWait per exchange, during
            // which runBoard cannot tick the nodes; exchangeSdo therefore ticks the node itself.
            reply = answer(request);
        }
        if (reply) {
            // Written after mutex_ is released, so a slow host does not stop the board.
            // sendDueReplies and setStall write to the same connection, hence the separate lock.
            std::lock_guard writing(commandWrite_);
            if (!stream.writeAll(*reply).ok()) break;
        }
        if (le::get<uint32_t>(request, 0) == kResetBoard) break;
    }
    std::lock_guard lock(mutex_);
    commandConnected_ = false;
    // The event stream ends with its command connection. stream_ is not reset here but by
    // serveStream when its read fails, and acceptEvents waits for that before it takes a new
    // stream.
    if (stream_) stream_->shutdown();
    changed_.notify_all();
}

void GatewaySim::acceptEvents() {
    while (running_) {
        auto s = track(eventListener_.accept(kAcceptSlice));
        if (!s) continue;
        // The host opens the event connection right after the command connection, whose accept may
        // still be on its way. A firmware transfer starts with its request at once; an event stream
        // waits for the board. So the connection is the stream once the command connection is there,
        // and a transfer when its request comes first (or no command connection comes).
        std::unique_lock lock(mutex_);
        const auto until = std::chrono::steady_clock::now() + kPairingWait;
        // A stream of an earlier command connection that is still ending is waited for as well.
        while ((!commandConnected_ || stream_) && !bootloader_ && !hasInput(*s) &&
               std::chrono::steady_clock::now() < until)
            changed_.wait_for(lock, kBoardSlice);
        // In the bootloader this is never true, so each event connection is then treated as a
        // firmware transfer.
        if (!bootloader_ && commandConnected_ && !stream_) {
            s->setNoDelay();
            stream_ = s;
            // A fresh stream undoes an earlier dropEventStream and must not receive records queued
            // for its predecessor.
            streamDropped_ = false;
            pendingEvents_.clear();
            outgoing_.clear();
            ++eventConnections_;
            // Taken while mutex_ is held; code that needs both locks has to keep this order, or
            // two threads could block each other.
            std::lock_guard threads(threadsMutex_);
            connectionThreads_.emplace_back(&GatewaySim::serveStream, this, stream_);
        } else {
            std::lock_guard threads(threadsMutex_);
            connectionThreads_.emplace_back(&GatewaySim::serveFirmware, this, s);
        }
        changed_.notify_all();
    }
}

std::shared_ptr<os::net::TcpStream> GatewaySim::track(os::net::TcpStream stream) {
    if (!stream.valid()) return nullptr;
    auto shared = std::make_shared<os::net::TcpStream>(std::move(stream));
    std::lock_guard lock(threadsMutex_);
    std::erase_if(open_, [](const auto& w) { return w.expired(); });
    open_.push_back(shared);
    // stop clears running_ before it goes through open_. A stream added after that pass finds
    // running_ false here and is shut down at once, so none is left blocking a join.
    if (!running_) shared->shutdown();
    return shared;
}

void GatewaySim::serveStream(std::shared_ptr<os::net::TcpStream> stream) {
    std::array<uint8_t, 16> record;
    while (running_ && stream->readExact(record, clock_, std::nullopt).ok()) {
        // A host record is 16 bytes: 98, 14, three address bytes, the data length 8, and the value
        // from byte 8 on.
        if (record[0] != 98 || record[1] != 14 || record[5] != 8) break;  // the host broke the format
        const SimPdoRecord r{record[2], record[3], record[4], le::get<uint64_t>(record, 8)};
        // Held for one record and released before the next read, which may block for long.
        std::lock_guard lock(mutex_);
        pdoFromHost(r);
    }
    std::lock_guard lock(mutex_);
    if (stream_ == stream) stream_.reset();
    changed_.notify_all();
}

// Runs one transfer: a 64-byte request, a reply of 1, packets that are echoed back, then an end
// frame. A connection with an unknown command is closed unrecorded, but once accepted, a transfer
// is recorded even if it breaks off, with complete left unset.
void GatewaySim::serveFirmware(std::shared_ptr<os::net::TcpStream> connection) {
    os::net::TcpStream& stream = *connection;
    Frame64 start;
    if (!stream.readExact(start, clock_, std::nullopt).ok()) return;
    SimFirmware fw;
    fw.command = le::get<uint32_t>(start, 0);
    if (fw.command != kFirmwareCpu && fw.command != kFirmwareCan && fw.command != kFirmwareNode) return;
    fw.announcedLines = le::get<uint32_t>(start, 4);
    fw.line = le::get<uint32_t>(start, 8);
    fw.node = le::get<uint32_t>(start, 12);
    Frame64 reply{};
    reply[0] = 1;
    if (!stream.writeAll(reply).ok()) return;
    for (;;) {
        uint8_t first = 0;
        if (!stream.readExact({&first, 1}, clock_, std::nullopt).ok()) break;
        if (first == kEndCpu || first == kEndOther) {
            Frame64 end{};
            end[0] = first;
            // The first byte of the end frame is already read, so 63 remain.
            if (!stream.readExact(std::span(end).subspan(1), clock_, std::nullopt).ok()) break;
            fw.hostSum = le::get<uint32_t>(end, 4);
            // The sum is kept modulo 256, so 250 plus 10 gives 4, and it covers line counts,
            // characters and line ends. A matching sum is not enough: the number of lines must be
            // the announced one and the last line an end line.
            fw.complete = fw.hostSum == fw.sum && fw.lines.size() == fw.announcedLines && !fw.lines.empty() &&
                          isEnd(fw.lines.back());
            Frame64 done{};
            done[0] = fw.complete ? 1 : 0;
            recordFirmware(std::move(fw));  // before the answer, so the host sees it recorded
            stream.writeAll(done);
            return;
        }
        if (first == 0 || first > kMaxPacketLines) break;
        std::vector<uint8_t> echo{first};
        fw.sum = static_cast<uint8_t>(fw.sum + first);
        bool ok = true;
        for (int i = 0; i < first && ok; ++i) {
            std::string line;
            uint8_t c = 0;
            bool ended = false;
            while (!ended &&
                   (ok = line.size() < kMaxLine && stream.readExact({&c, 1}, clock_, std::nullopt).ok())) {
                echo.push_back(c);
                fw.sum = static_cast<uint8_t>(fw.sum + c);
                // CR and LF together end a line; an LF without a CR before it is kept as part of
                // the text.
                ended = c == '\n' && !line.empty() && line.back() == '\r';
                if (ended)
                    line.pop_back();  // the CR
                else
                    line.push_back(static_cast<char>(c));
            }
            if (ok) fw.lines.push_back(line);
        }
        if (!ok) break;
        // The echo normally repeats the packet; 0xFE in place of the line count tells the host
        // that all announced lines have arrived.
        if (fw.lines.size() >= fw.announcedLines) echo[0] = 0xFE;
        if (!stream.writeAll(echo).ok()) break;
    }
    recordFirmware(std::move(fw));
}

void GatewaySim::recordFirmware(SimFirmware fw) {
    std::lock_guard lock(mutex_);
    if (fw.complete && fw.command == kFirmwareCpu) {
        // Lets acceptCommands start listening. An after-update version of 0 leaves the reported
        // version as it was.
        bootloader_ = false;
        if (options_.cpuVersionAfterUpdate != 0) options_.cpuVersion = options_.cpuVersionAfterUpdate;
    }
    if (fw.complete && fw.command == kFirmwareCan && options_.canVersionAfterUpdate != 0)
        options_.canVersion = options_.canVersionAfterUpdate;
    firmware_.push_back(std::move(fw));
    changed_.notify_all();
}

// Called with mutex_ held. Returns a reply to send now, or nothing when the watchdog needs none or
// the reply is stalled or delayed. Watchdog frames are kept apart in heartbeats_ and do not appear
// in commands_.
std::optional<GatewaySim::Frame64> GatewaySim::answer(const Frame64& request) {
    const uint32_t code = le::get<uint32_t>(request, 0);
    if (code == kWatchdog) {
        heartbeats_.push_back(clock_.now());
        finalHeartbeat_ = le::get<uint32_t>(request, 8) == 0 && le::get<uint32_t>(request, 12) == 0;
        changed_.notify_all();
        return std::nullopt;
    }
    commands_.push_back(code);
    frames_.emplace_back(code, request);
    changed_.notify_all();
    // Carried out even while stalled or delayed: the command takes effect now and just its reply
    // is held back.
    const Frame64 reply = respond(request, code);
    if (stall_) {
        withheld_.push_back(reply);
    } else if (replyDelay_.count() > 0) {
        delayed_.emplace_back(clock_.now() + replyDelay_, reply);
    } else {
        return reply;
    }
    return std::nullopt;
}

GatewaySim::Frame64 GatewaySim::respond(const Frame64& request, uint32_t code) {
    Frame64 reply{};
    // An injected failure answers before the switch, so the nodes never see the command.
    if (auto f = failures_.find(code); f != failures_.end()) {
        reply[0] = f->second;
        return reply;
    }
    switch (code) {
        case kGetVersion:
            le::put<uint32_t>(reply, 4, options_.cpuVersion);
            le::put<uint32_t>(reply, 12, options_.canVersion);
            break;
        case kNodeConfig:
            if (!findNode(request[4], request[5])) reply[0] = 1;
            break;
        case kWriteSdo:
            if (!sdoWrite(request)) reply[0] = 1;
            break;
        case kReadSdo:
            if (!sdoRead(request, reply)) reply[0] = 1;
            break;
        case kOperational:
            // Identifier 0 is the CANopen NMT command: 1 starts a node and address 0 means all of
            // them. Reinitialising sends 0x82, reset communication, the same way.
            for (auto& n : nodes_) n->node->onFrame(os::can::makeFrame(0, {1, 0}), *n);
            break;
        case kReinitAll:
            for (auto& n : nodes_) n->node->onFrame(os::can::makeFrame(0, {0x82, 0}), *n);
            break;
        case kGetStatus:
            reply[1] = lineSystem_;
            le::put<uint32_t>(reply, 4, line0Status_);
            le::put<uint32_t>(reply, 8, line1Status_);
            break;
        case kErrorDetails:
            if (auto d = errorDetails_.find(request[4]); d != errorDetails_.end()) reply = d->second;
            break;
        case kFbNew:
            reply[1] = ++functionBlocks_;
            break;
        // Other codes, the board reset among them, get an all-zero reply, which means success;
        // serveCommands then ends the connection for a reset.
        default:
            break;
    }
    return reply;
}

GatewaySim::NodeLink* GatewaySim::findNode(uint8_t line, uint8_t node) {
    for (auto& n : nodes_)
        if (n->line == line && n->nodeId == node) return n.get();
    return nullptr;
}

// Hands an SDO request to the node and waits (bounded, real time) for its answer, ticking it for delayed
// ones.
std::optional<os::can::Frame> GatewaySim::exchangeSdo(NodeLink& n, const os::can::Frame& request) {
    // SDO answers come on 0x580 plus the node number, so node 5 answers on 0x585.
    const uint16_t replyId = static_cast<uint16_t>(0x580 + n.nodeId);
    n.node->onFrame(request, n);
    const auto until = std::chrono::steady_clock::now() + kSdoWait;
    for (;;) {
        const auto it =
            std::find_if(n.out.begin(), n.out.end(), [&](const Frame& f) { return f.id == replyId; });
        if (it != n.out.end()) {
            // Copied before the erase, and erased before tickNodes, which changes the same list.
            // That call also routes what the node sent besides the answer.
            const Frame reply = *it;
            n.out.erase(it);
            tickNodes();
            return reply;
        }
        if (std::chrono::steady_clock::now() >= until) return std::nullopt;
        std::this_thread::sleep_for(1ms);
        n.node->onTick(n);
    }
}

bool GatewaySim::sdoWrite(const Frame64& request) {
    const uint8_t line = request[4], node = request[5], length = request[9];
    // Data starts at byte 12, so 52 bytes are all that a 64-byte request can carry.
    if (length > 52) return false;
    SimSdoWrite w{line, node, le::get<uint16_t>(request, 6), request[8],
                  std::vector<uint8_t>(request.begin() + 12, request.begin() + 12 + length)};
    // Recorded ahead of the checks below, so a write the board refuses still shows up in
    // sdoWrites.
    sdoWrites_.push_back(w);
    if (line == 5) return true;  // a function block: the board keeps the value
    NodeLink* n = findNode(line, node);
    if (!n || length == 0 || length > 4) return false;
    // Expedited download: bits 2 and 3 hold the number of unused data bytes. Length 4 gives 0x23,
    // length 2 gives 0x2B and length 1 gives 0x2F. Index and sub-index are copied as they stand,
    // since both sides put the low byte first.
    std::array<uint8_t, 8> data{static_cast<uint8_t>(0x23 | ((4 - length) << 2)), request[6], request[7],
                                request[8]};
    std::copy(w.data.begin(), w.data.end(), data.begin() + 4);
    const auto answer =
        exchangeSdo(*n, os::can::makeFrame(static_cast<uint16_t>(0x600 + node), data.data(), 8));
    // 0x60 confirms the download; an abort or a timeout counts as failure.
    return answer && answer->data[0] == 0x60;
}

bool GatewaySim::sdoRead(const Frame64& request, Frame64& reply) {
    NodeLink* n = findNode(request[4], request[5]);
    if (!n) return false;
    const uint8_t data[8] = {0x40, request[6], request[7], request[8], 0, 0, 0, 0};
    const auto answer =
        exchangeSdo(*n, os::can::makeFrame(static_cast<uint16_t>(0x600 + request[5]), data, 8));
    if (!answer) return false;
    if ((answer->data[0] & 0xE3) == 0x43) {  // expedited
        // The same unused-byte count in the answer: 0x4B has 2 in those bits, so the length is 4 -
        // 2 = 2.
        reply[1] = static_cast<uint8_t>(4 - ((answer->data[0] >> 2) & 3));
        std::copy_n(answer->data.begin() + 4, 4, reply.begin() + 4);
        return true;
    }
    // 0x41 announces a segmented upload. The size it states is not used; the end flag of the
    // segments decides.
    if ((answer->data[0] & 0xE1) != 0x41) return false;  // aborted
    return uploadSegments(*n, request[5], reply);
}

// The segments of an upload, as many as the reply holds.
bool GatewaySim::uploadSegments(NodeLink& n, uint8_t node, Frame64& reply) {
    std::vector<uint8_t> bytes;
    uint8_t toggle = 0;
    // The reply has room for 60 bytes and a segment brings up to 7, so at most nine full segments
    // are fetched. If the ninth is the last, its 63 bytes are cut to 60; if more would follow, the
    // upload is aborted below.
    while (bytes.size() < reply.size() - 4) {
        const uint8_t ask[8] = {static_cast<uint8_t>(0x60 | toggle), 0, 0, 0, 0, 0, 0, 0};
        const auto part = exchangeSdo(n, os::can::makeFrame(static_cast<uint16_t>(0x600 + node), ask, 8));
        // An answer repeats the toggle bit of its request in 0x10 with the upper three bits clear;
        // an abort, 0x80, fails the same test.
        if (!part || (part->data[0] & 0xF0) != toggle) return false;  // aborted or out of step
        // Bits 1 to 3 count unused bytes: 0x05 has 2 there, so 5 bytes are valid, and its lowest
        // bit marks the last segment.
        const size_t count = 7 - ((part->data[0] >> 1) & 7);
        bytes.insert(bytes.end(), part->data.begin() + 1,
                     part->data.begin() + 1 + static_cast<std::ptrdiff_t>(count));
        toggle ^= 0x10;
        if (part->data[0] & 1) {  // the last segment
            const size_t size = std::min(bytes.size(), reply.size() - 4);
            reply[1] = static_cast<uint8_t>(size);
            std::copy_n(bytes.begin(), size, reply.begin() + 4);
            return true;
        }
    }
    const uint8_t abortTransfer[8] = {0x80, 0, 0, 0, 0x00, 0x00, 0x04, 0x05};  // too long for the reply
    n.node->onFrame(os::can::makeFrame(static_cast<uint16_t>(0x600 + node), abortTransfer, 8), n);
    return false;
}

void GatewaySim::pdoFromHost(const SimPdoRecord& r) {
    pdoRecords_.push_back(r);
    changed_.notify_all();
    // Such records stay visible in pdoRecords but reach no node: there are two CAN lines, 0 and 1,
    // and four PDOs.
    if (r.line > 1 || r.pdo < 1 || r.pdo > 4) return;
    if (NodeLink* n = findNode(r.line, r.node)) {
        uint8_t data[8];
        for (int i = 0; i < 8; ++i) data[i] = static_cast<uint8_t>(r.value >> (8 * i));
        // The predefined receive identifiers: PDO 1 of node 5 is 0x205 and PDO 4 is 0x505.
        n->node->onFrame(os::can::makeFrame(static_cast<uint16_t>(0x100 * r.pdo + 0x100 + r.node), data, 8),
                         *n);
    }
}

// Routes what the nodes sent: process data and emergency messages become events.
void GatewaySim::tickNodes() {
    for (auto& n : nodes_) {
        n->node->onTick(*n);
        for (const auto& f : n->out) {
            const uint8_t node = n->nodeId;
            const int base = f.id - node;
            if (f.id == 0x580 + node) {
                // Left for exchangeSdo, which looks for it in out.
                continue;
            } else if (base == 0x80 && f.len >= 8) {
                std::vector<uint8_t> r(18, 0);
                r[0] = 96;
                r[1] = 18;
                r[3] = n->line;
                r[4] = node;
                std::copy_n(f.data.begin(), 8, r.begin() + 10);
                queueRecord(std::move(r));
            } else if (base >= 0x180 && base <= 0x480 && base % 0x100 == 0x80) {
                uint64_t value = 0;
                // The first byte is the lowest; a frame shorter than 8 bytes leaves the upper ones
                // zero.
                for (int i = 0; i < f.len; ++i) value |= uint64_t{f.data[i]} << (8 * i);
                std::vector<uint8_t> r(16, 0);
                r[0] = 97;
                r[1] = 16;
                r[3] = n->line;
                r[4] = node;
                r[5] = static_cast<uint8_t>((base - 0x180) / 0x100 + 1);
                le::put<uint64_t>(r, 8, value);
                queueRecord(std::move(r));
            }
        }
        std::erase_if(n->out, [&](const os::can::Frame& f) { return f.id != 0x580 + n->nodeId; });
    }
}

void GatewaySim::queueRecord(std::vector<uint8_t> record) {
    if (!stream_ || streamDropped_) return;
    // With 16-byte records, 93 fit in 1488 bytes and the 94th is dropped.
    if (pendingEvents_.size() + record.size() > kMaxFrame)
        return;  // the board drops what its frame cannot hold
    pendingEvents_.insert(pendingEvents_.end(), record.begin(), record.end());
}

// Ends the frame being filled with records: it goes out after the frames before it.
void GatewaySim::closeFrame() {
    if (pendingEvents_.empty()) return;
    std::vector<uint8_t> frame(2);
    // The length prefix counts the records, not its own two bytes.
    le::put<uint16_t>(frame, 0, static_cast<uint16_t>(pendingEvents_.size()));
    frame.insert(frame.end(), pendingEvents_.begin(), pendingEvents_.end());
    outgoing_.push_back(std::move(frame));
    pendingEvents_.clear();
}

void GatewaySim::runBoard() {
    // Due at once, so a new stream gets its first heartbeat on the next pass.
    auto nextHeartbeat = clock_.now();
    while (running_) {
        std::shared_ptr<os::net::TcpStream> stream;
        std::vector<std::vector<uint8_t>> frames;
        bool heartbeat = false;
        {
            std::lock_guard lock(mutex_);
            tickNodes();
            if (stream_ && !streamDropped_ && clock_.now() >= nextHeartbeat) {
                queueRecord(heartbeatRecord(resetCounter_));
                // Counted from now, not from the missed time: a clock moved far ahead yields one
                // heartbeat, not a burst.
                nextHeartbeat = clock_.now() + options_.heartbeatPeriod;
                heartbeat = true;
            }
            // Records gathered in one pass share a frame.
            closeFrame();
            if (stream_ && !streamDropped_) stream = stream_;
            // Taken out under the lock and written without it, so a host that reads slowly does
            // not block commands.
            frames.swap(outgoing_);
        }
        for (const auto& frame : frames)
            if (stream) stream->writeAll(frame);
        // Counted after the write, so a test that sees the number knows the sending has been
        // attempted.
        if (heartbeat && stream) ++heartbeatEventsSent_;
        sendDueReplies();
        std::this_thread::sleep_for(kBoardSlice);
    }
}

void GatewaySim::failCommand(uint32_t code, uint8_t status) {
    std::lock_guard lock(mutex_);
    // Status 0 removes the injected failure, since 0 in a reply means success.
    if (status == 0)
        failures_.erase(code);
    else
        failures_[code] = status;
}

void GatewaySim::setReplyDelay(std::chrono::milliseconds delay) {
    std::lock_guard lock(mutex_);
    replyDelay_ = delay;
}

// The delayed replies whose time has come, in order.
void GatewaySim::sendDueReplies() {
    std::vector<Frame64> due;
    std::shared_ptr<os::net::TcpStream> command;
    {
        std::lock_guard lock(mutex_);
        const auto now = clock_.now();
        auto end = delayed_.begin();
        while (end != delayed_.end() && end->first <= now) due.push_back((end++)->second);
        delayed_.erase(delayed_.begin(), end);
        command = command_.lock();
    }
    // Replies that fall due with no command connection are discarded.
    if (due.empty() || !command) return;
    std::lock_guard writing(commandWrite_);
    for (const Frame64& reply : due) command->writeAll(reply);
}

void GatewaySim::setStall(bool stall) {
    std::vector<Frame64> late;
    std::shared_ptr<os::net::TcpStream> command;
    {
        std::lock_guard lock(mutex_);
        stall_ = stall;
        // Ending the stall releases the withheld replies in the order of their commands.
        if (!stall) late.swap(withheld_);
        command = command_.lock();
    }
    std::lock_guard writing(commandWrite_);
    for (const Frame64& reply : late)
        if (command) command->writeAll(reply);
}

// The connection stays open and records from the host are still read, but nothing more is sent on
// it. The next accepted stream ends this state.
void GatewaySim::dropEventStream() {
    std::lock_guard lock(mutex_);
    streamDropped_ = true;
    pendingEvents_.clear();
    outgoing_.clear();
}

void GatewaySim::setLineStatus(uint8_t system, uint32_t line0, uint32_t line1) {
    std::lock_guard lock(mutex_);
    lineSystem_ = system;
    line0Status_ = line0;
    line1Status_ = line1;
}

void GatewaySim::setErrorDetails(uint8_t line, std::array<uint8_t, 64> reply) {
    std::lock_guard lock(mutex_);
    errorDetails_[line] = reply;
}

void GatewaySim::sendFrame(std::vector<uint8_t> body) {
    std::lock_guard lock(mutex_);
    if (!stream_ || streamDropped_) return;
    // Records queued earlier get their own frame first, so they reach the host before this body,
    // which goes out exactly as given.
    closeFrame();
    std::vector<uint8_t> frame(2);
    le::put<uint16_t>(frame, 0, static_cast<uint16_t>(body.size()));
    frame.insert(frame.end(), body.begin(), body.end());
    outgoing_.push_back(std::move(frame));
}

void GatewaySim::sendPdo(uint8_t line, uint8_t node, uint8_t pdo, uint8_t direction, uint64_t value,
                         std::optional<uint32_t> timestamp) {
    // A timestamp lengthens the record from 16 to 20 bytes, and the length in byte 1 follows.
    std::vector<uint8_t> r(timestamp ? 20 : 16, 0);
    r[0] = 97;
    r[1] = static_cast<uint8_t>(r.size());
    r[3] = line;
    r[4] = node;
    r[5] = pdo;
    r[6] = direction;
    le::put<uint64_t>(r, 8, value);
    if (timestamp) le::put<uint32_t>(r, 16, *timestamp);
    std::lock_guard lock(mutex_);
    queueRecord(std::move(r));
}

// Like the getters below, returns a copy made under the lock, because the board's threads keep
// appending.
std::vector<uint32_t> GatewaySim::commands() const {
    std::lock_guard lock(mutex_);
    return commands_;
}

std::vector<os::Clock::Steady::time_point> GatewaySim::heartbeats() const {
    std::lock_guard lock(mutex_);
    return heartbeats_;
}

bool GatewaySim::lastHeartbeatWasFinal() const {
    std::lock_guard lock(mutex_);
    return finalHeartbeat_;
}

std::vector<SimSdoWrite> GatewaySim::sdoWrites() const {
    std::lock_guard lock(mutex_);
    return sdoWrites_;
}

std::vector<SimPdoRecord> GatewaySim::pdoRecords() const {
    std::lock_guard lock(mutex_);
    return pdoRecords_;
}

std::vector<std::array<uint8_t, 64>> GatewaySim::commandFrames(uint32_t code) const {
    std::lock_guard lock(mutex_);
    std::vector<Frame64> out;
    for (const auto& [c, f] : frames_)
        if (c == code) out.push_back(f);
    return out;
}

std::vector<SimFirmware> GatewaySim::firmware() const {
    std::lock_guard lock(mutex_);
    return firmware_;
}

int GatewaySim::heartbeatEventsSent() const {
    // Needs no mutex_, as the counter is atomic and runBoard raises it outside the lock.
    return heartbeatEventsSent_.load();
}

int GatewaySim::eventConnections() const {
    std::lock_guard lock(mutex_);
    return eventConnections_;
}

bool GatewaySim::waitUntil(const std::function<bool()>& predicate, std::chrono::milliseconds timeout) const {
    const auto until = std::chrono::steady_clock::now() + timeout;
    // Called without mutex_ held, so the predicate may use the getters. It is tested before the
    // time is, hence at least once even with a timeout of 0.
    while (!predicate()) {
        if (std::chrono::steady_clock::now() >= until) return false;
        std::this_thread::sleep_for(2ms);
    }
    return true;
}

}  // namespace sim
