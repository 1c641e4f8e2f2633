/*
 * Opens, hands out and closes the TCP connections to the head controllers. For each controller
 * with active heads, ZRHC_ConnectThread opens the command connection, settles the program version,
 * then opens the log connection, sends the time and opens one data connection per head. Sockets
 * sit as shared pointers in a table under socketsMutex_, which is held only to read or change the
 * table, while a controller lock covers a whole exchange. Where both are needed the controller
 * lock comes first. Shutdown sets stopping_ before anything else, because the connect loop and
 * Pause end only when they see it.
 */
#include "printing/heads/head_link.h"
#include "printing/heads/head_models.h"

#include <cerrno>
#include <cstdarg>
#include <cstdio>

#include "frameworklib/log/zrf_log.h"
#include "machine/model/model_sets.h"
#include "oslayer/net/endpoint.h"
#include "oslayer/net/le_bytes.h"
#include "oslayer/net/socket_error.h"
#include "printing/heads/head_parms.h"

namespace {

// Logged when there is no socket at all, since no system call was made that could supply a code.
constexpr int32_t kNotASocket = 10038;
// Bounds how late Pause notices a stop, because the flag is looked at only between slices.
constexpr auto kPauseSlice = std::chrono::milliseconds(100);

// An orderly close by the peer maps to 0, which the callers take as nothing to log; they still
// report the failure through their 0 length.
int32_t SocketError(const os::net::IoResult& r) {
    if (r.status == os::net::IoStatus::Timeout) return os::net::kWsaTimedOut;
    if (r.status == os::net::IoStatus::Closed) return 0;
    return os::net::wsaErrorFromErrno(r.error);
}

}  // namespace

// --- Locks ---

HeadLink::ControllerLock::ControllerLock(HeadLink& link, int first, int end)
    : link_(link), first_(first), end_(end) {
    auto& m = link_.controllerMutex_;
    // Only a range of one or the full 0 to 8 is valid: any longer range locks all eight here,
    // while the destructor unlocks just first_ up to end_.
    if (end_ - first_ == 1) {
        m[static_cast<size_t>(first_)].lock();
        return;
    }
    // All eight in one all-or-nothing wait, so that no lock order between single and broadcast
    // requests can deadlock.
    std::lock(m[0], m[1], m[2], m[3], m[4], m[5], m[6], m[7]);
}

HeadLink::ControllerLock::~ControllerLock() {
    for (int c = first_; c < end_; ++c) link_.controllerMutex_[static_cast<size_t>(c)].unlock();
}

// --- Life ---

HeadLink::HeadLink(HeadLinkHost& host, HeadLinkOptions options)
    : host_(host),
      options_(std::move(options)),
      clock_(options_.clock ? options_.clock : &os::Clock::system()) {
    // Models 0 to 3 drive physical boards unless "-vh" asks for local controller programs.
    virtual_ = options_.forceVirtual || !model::kHeadBoards.Has(options_.model);
    geometry_ = GeometryOf(options_.model);
    ZRFlog* const log = GetLog();
    logSource_ = RegisterLogSource(log, "HeadDriver");
    controlSource_ = RegisterLogSource(log, "Control");
    // The atomics start at 0, which would name controller 0 and head 0, so every slot is set to -1
    // for none.
    for (auto& row : jobController_)
        for (auto& v : row) v.store(-1);
    for (auto& row : jobHead_)
        for (auto& v : row) v.store(-1);
}

HeadLink::~HeadLink() {
    Shutdown();
}

void HeadLink::Shutdown() {
    // The exchange runs on every call, so stopping_ is set even when the rest is skipped; a second
    // call, such as the destructor's after an explicit Shutdown, returns here.
    if (stopping_.exchange(true) && shutDown_) return;
    shutDown_ = true;
    std::thread watch;
    {
        // The thread is moved out under the lock and joined after its release, so that a watch
        // waiting for childrenMutex_ can still finish.
        std::lock_guard lock(childrenMutex_);
        watch = std::move(programWatch_);
    }
    if (watch.joinable()) watch.join();
    {
        // The join holds initThreadMutex_, so code on the initialisation thread must not take that
        // mutex, or neither side would go on.
        std::lock_guard lock(initThreadMutex_);
        if (initThread_.joinable()) initThread_.join();
    }
    // Also at the end of the process, when the parameters may be gone already: nothing here reads them.
    CloseSockets();
    // The programs are ended last, after the watch is joined and the connections to them are
    // closed.
    std::lock_guard lock(childrenMutex_);
    for (auto& child : children_) {
        if (child) child->kill();
        child.reset();
    }
}

void HeadLink::Log(const char* format, ...) const {
    va_list args;
    va_start(args, format);
    LogVPrintf(GetLog(), logSource_, format, args);
    va_end(args);
}

// Sleeps in slices of at most 100 ms: a pause of 250 ms becomes 100, 100 and 50. The stop flag is
// read before the time, so a stop gives false even when the duration has just run out, and a zero
// duration returns true without sleeping.
bool HeadLink::Pause(std::chrono::milliseconds duration) {
    const auto end = clock().now() + duration;
    while (!Cancelled()) {
        const auto now = clock().now();
        if (now >= end) return true;
        clock().sleepUntil(std::min(end, now + kPauseSlice));
    }
    return false;
}

// --- Port map ---

HeadLink::HeadAddress HeadLink::DecodePort(uint8_t port) {
    // Port 37 gives tens 3 and units 7, so controller 2 and head 6, both 0-based. Port 40 has
    // units 0 and port 19 has units 9, so both return the invalid address.
    const int tens = port / 10;
    const int units = port % 10;
    if (tens < 1 || tens > kControllers || units < 1 || units > kHeads) return {};
    return {tens - 1, units - 1};
}

uint8_t HeadLink::PortByte(int row, int position) const {
    return static_cast<uint8_t>(headparms::ValueOf("HeadsLayout.Color%dRow%d.Port", row + 1, position + 1));
}

HeadLink::HeadAddress HeadLink::AddressOf(int row, int position) const {
    const uint8_t port = PortByte(row, position);
    const HeadAddress a = DecodePort(port);
    // 0 in either digit is the designed "no head"; a digit of 9 or a tens digit above 8 is a setting
    // error, said once per position.
    const bool unset = port / 10 == 0 || port % 10 == 0;
    if (!a.valid() && !unset) {
        // One bit per position: row 2, position 3 is bit 2 * 8 + 3 = 19, and 8 rows of 8 just fill
        // the 64 bits. The atomic fetch_or lets only one of several threads log a position.
        const uint64_t bit = uint64_t{1} << (row * kPositions + position);
        if ((badPortsLogged_.fetch_or(bit) & bit) == 0)
            Log("Head %d,%d: port %d names no head controller and head", row + 1, position + 1, port);
    }
    return a;
}

std::vector<HeadLink::Position> HeadLink::NamedPositions() const {
    std::vector<Position> out;
    // Both limits are held to the table size, which also keeps the bit shift in AddressOf below
    // 64. A count of zero or less gives an empty list.
    const int rows = std::min(headRows_.load(), kRows);
    const int perColor = std::min(headparms::Int("HeadsLayout.HeadsPerColor"), kPositions);
    for (int r = 0; r < rows; ++r)
        for (int p = 0; p < perColor; ++p)
            if (const HeadAddress a = AddressOf(r, p); a.valid()) out.push_back({r, p, a});
    return out;
}

// --- Socket table ---

void HeadLink::StoreCommandSocket(int c, Socket socket) {
    // The old entry is dropped without a shutdown, so a thread that still holds a copy keeps its
    // stream.
    std::lock_guard lock(socketsMutex_);
    command_[static_cast<size_t>(c)] = std::move(socket);
}

HeadLink::Socket HeadLink::CommandSocket(int c) const {
    // Returns a copy of the shared pointer, so the caller can block in reads and writes without
    // socketsMutex_ and the stream outlives a close by another thread.
    std::lock_guard lock(socketsMutex_);
    return command_[static_cast<size_t>(c)];
}

void HeadLink::StoreDataSocket(int c, int h, Socket socket) {
    std::lock_guard lock(socketsMutex_);
    data_[static_cast<size_t>(c)][static_cast<size_t>(h)] = std::move(socket);
}

bool HeadLink::CommandConnected(int c) const {
    return CommandSocket(c) != nullptr;
}

bool HeadLink::DataConnected(int c, int h) const {
    // Tells only whether the table holds a socket; a connection broken by the peer counts as
    // connected until its entry is cleared.
    std::lock_guard lock(socketsMutex_);
    return data_[static_cast<size_t>(c)][static_cast<size_t>(h)] != nullptr;
}

HeadLink::Socket HeadLink::DataSocket(int c, int h) const {
    // The range check also takes the -1, -1 of an invalid HeadAddress and answers null.
    if (c < 0 || c >= kControllers || h < 0 || h >= kHeads) return nullptr;
    std::lock_guard lock(socketsMutex_);
    return data_[static_cast<size_t>(c)][static_cast<size_t>(h)];
}

// --- Connect, read, write ---

HeadLink::Socket HeadLink::ZRHC_Connect(int n, int interface, uint16_t port, int limitSeconds) {
    std::string host;
    if (virtual_) {
        host = "127.0.0.1";
        // Local programs share one host, so the port tells them apart: controller 3's command port
        // is 50000 + 2 * 1000 = 52000. The interface number matters only in physical mode.
        port = static_cast<uint16_t>(port + (n - 1) * kVirtualPortStep);
    } else {
        char text[32];
        std::snprintf(text, sizeof text, "1.%d.%d.1", n, interface);
        host = text;
    }
    Log("Opening ZRHC #%d connection '%s:%d'...", n, host.c_str(), port);
    // Never the unmoved port, where another instance's controller may listen.
    if (const std::string error = os::net::portOffsetError({{port, "head controller"}}); !error.empty()) {
        Log("ZRHC #%d '%s:%d' not connected: %s", n, host.c_str(), port, error.c_str());
        return nullptr;
    }
    const os::net::Endpoint to = os::net::mapEndpoint(host, port);
    const auto start = clock().now();
    int32_t lastError = 0;
    for (;;) {
        // Elapsed time is cut to whole seconds and checked only before an attempt, so the call can
        // overrun its limit by about one attempt. A limit of 0 fails without trying.
        const auto elapsed = std::chrono::duration_cast<std::chrono::seconds>(clock().now() - start);
        if (elapsed.count() >= limitSeconds || Cancelled()) {
            Log("ZRHC #%d '%s:%d' connection failed (code %d)", n, host.c_str(), port, lastError);
            return nullptr;
        }
        // What listens there once the controller's own program has ended is some other program.
        if (n >= 1 && n <= kControllers && ControllerProgramEnded(n - 1)) {
            Log("ZRHC #%d '%s:%d' not connected: its program ended", n, host.c_str(), port);
            return nullptr;
        }
        int error = 0;
        // One attempt waits at most a second, so that the limit and a stop are looked at again soon.
        os::net::TcpStream s = os::net::TcpStream::connect(to.host, to.port, std::chrono::seconds(1), &error);
        if (s.valid()) {
            Log("ZRHC #%d '%s:%d' connection succeeded", n, host.c_str(), port);
            // Sends small requests at once instead of letting TCP hold them back to merge them
            // with later data.
            s.setNoDelay();
            return std::make_shared<os::net::TcpStream>(std::move(s));
        }
        // Running out of descriptors or buffers is a local shortage, so it ends the call instead
        // of being retried until the limit.
        if (error == EMFILE || error == ENFILE || error == ENOBUFS) {
            Log("ZRHC #%d '%s:%d' socket creation failed (error code %d)", n, host.c_str(), port,
                os::net::wsaErrorFromErrno(error));
            return nullptr;
        }
        lastError = os::net::wsaErrorFromErrno(error);
        // The result can be ignored, because the top of the loop checks for a stop itself.
        Pause(options_.reconnectPause);
    }
}

size_t HeadLink::ZRHC_Read(const Socket& socket, std::span<uint8_t> buffer, int32_t tag) {
    if (!socket) {
        Log("HeadDrive->ZRHC_Read socket error code[%d] info[0x%.8x]", kNotASocket,
            static_cast<unsigned>(tag));
        return 0;
    }
    // The stream's own receive time-out bounds the read in real time (none on log and data connections).
    const os::net::IoResult r = socket->readExact(buffer, os::Clock::system());
    // All or nothing: the caller gets the full length or 0, never a partial count. A time-out, a
    // reset and an orderly close give 0 without a log line.
    if (r.ok()) return buffer.size();
    const int32_t error = SocketError(r);
    if (error != 0 && error != os::net::kWsaConnectionReset && error != os::net::kWsaTimedOut)
        Log("HeadDrive->ZRHC_Read socket error code[%d] info[0x%.8x]", error, static_cast<unsigned>(tag));
    return 0;
}

size_t HeadLink::ZRHC_Write(const Socket& socket, std::span<const uint8_t> data, int32_t tag) {
    // This starting value stands when the socket is null, so that case is logged as well. Unlike a
    // read, a write that times out is logged too.
    int32_t error = kNotASocket;
    if (socket && !data.empty()) {
        const os::net::IoResult r = socket->writeAll(data);
        if (r.ok()) return data.size();
        error = SocketError(r);
    } else if (socket) {
        // An empty block returns 0 unlogged, so callers that chain calls with && take it as a
        // failure.
        return 0;
    }
    if (error != 0 && error != os::net::kWsaConnectionReset)
        Log("HeadDrive->ZRHC_Write socket error code[%d] info[0x%.8x]", error, static_cast<unsigned>(tag));
    return 0;
}

// --- Close ---

void HeadLink::HEAD_CloseConnections() {
    // Unlike Shutdown this leaves stopping_ alone, so connections can be opened again afterwards.
    state_.store(headparms::Int("Status.BoardsPower") ? kNotInitialised : kSwitchedOff);
    CloseSockets();
}

void HeadLink::CloseSockets() {
    std::vector<std::thread> threads;
    {
        // The log connections are shut before the wait for the controller locks, so their reads
        // can end while a request still holds one.
        std::lock_guard lock(socketsMutex_);
        for (Socket& s : log_)
            if (auto closing = std::exchange(s, nullptr)) closing->shutdown();
    }
    {
        // Holding all eight locks lets a running exchange finish before its socket is shut. They
        // are taken before socketsMutex_, the same order as in ZRHC_ConnectThread; the reverse
        // order could deadlock.
        const ControllerLock all = LockAllControllers();
        std::lock_guard lock(socketsMutex_);
        for (auto& row : headState_)
            for (auto& s : row) s.store(0);
        for (auto& row : data_)
            for (Socket& s : row)
                if (auto closing = std::exchange(s, nullptr)) closing->shutdown();
        for (Socket& s : command_)
            if (auto closing = std::exchange(s, nullptr)) closing->shutdown();
        // The list is taken over under the lock and joined below with no lock held.
        threads.swap(connectionThreads_);
    }
    // The log and acknowledge threads end at their next read; they may still want a controller lock.
    for (std::thread& t : threads) {
        // A thread cannot join itself, so when one of these threads makes the call it is detached.
        if (t.get_id() == std::this_thread::get_id())
            t.detach();
        else if (t.joinable())
            t.join();
    }
}

// --- Connect thread ---

bool HeadLink::SendTimeCommand(int c, const Socket& socket) {
    const auto now = std::chrono::system_clock::to_time_t(
        std::chrono::time_point_cast<std::chrono::system_clock::duration>(clock().wallNow()));
    const auto millis =
        std::chrono::duration_cast<std::chrono::milliseconds>(clock().wallNow().time_since_epoch()) % 1000;
    std::tm t{};
    gmtime_r(&now, &t);
    // The order is fixed: year, month, weekday, day, hour, minute, second, millisecond, in UTC.
    // The month is sent 1-based, while Sunday stays 0.
    const uint16_t fields[] = {
        static_cast<uint16_t>(t.tm_year + 1900), static_cast<uint16_t>(t.tm_mon + 1),
        static_cast<uint16_t>(t.tm_wday),        static_cast<uint16_t>(t.tm_mday),
        static_cast<uint16_t>(t.tm_hour),        static_cast<uint16_t>(t.tm_min),
        static_cast<uint16_t>(t.tm_sec),         static_cast<uint16_t>(millis.count())};
    std::array<uint8_t, sizeof fields> bytes{};
    // Eight fields of two bytes, little-endian whatever the host's order; the hour, at index 4,
    // goes to byte 8.
    for (size_t i = 0; i < std::size(fields); ++i) os::le::put<uint16_t>(bytes, i * 2, fields[i]);
    zrhc::ZRHC_Request frame(zrhc::kSetTime);
    frame.SetBytes(4, bytes);
    std::array<uint8_t, 4> answer{};
    const int32_t tag = headmodels::Tag(c, zrhc::kSetTime);
    // The answer is read although its content is not used, because left unread it would be taken
    // for the answer to the next request.
    return ZRHC_Write(socket, frame.Bytes(), tag) && ZRHC_Read(socket, answer, tag);
}

bool HeadLink::UpdateProgram(int c, Socket& socket, int32_t& version) {
    // The frame announces the package length, the raw package follows, and only then does the
    // controller answer.
    const zrhc::ZRHC_Request frame(zrhc::kProgramPackage, {static_cast<int32_t>(referencePackage_.size())});
    std::array<uint8_t, 4> answer{};
    const int32_t tag = headmodels::Tag(c, zrhc::kProgramPackage);
    const bool sent = ZRHC_Write(socket, frame.Bytes(), tag) && ZRHC_Write(socket, referencePackage_, tag) &&
                      ZRHC_Read(socket, answer, tag);
    Log("ZRHC #%d updating data sent to phisycal vantrell (%d)", c + 1,
        sent ? os::le::get<int32_t>(answer, 0) : 0);
    // The connection is given up whether or not the transfer worked. A true result therefore means
    // only that the restart wait ran to its end, and the caller must connect again and ask for the
    // version.
    socket->shutdown();
    socket.reset();
    version = 0;
    // The board restarts with the new program.
    return Pause(options_.restartWait);
}

bool HeadLink::ConnectCommand(int c, int32_t& version) {
    const int n = c + 1;
    for (int tries = 0;; ++tries) {
        Socket socket = ZRHC_Connect(n, 1, kCommandPort, kCommandConnectLimit);
        if (!socket) {
            Log("Cannot connect to ZRHC #%d", n);
            return false;
        }
        socket->setSendTimeout(options_.socketTimeout);
        // Set before the first exchange, so that a controller that accepts the connection but
        // stays silent fails the version request instead of blocking the thread.
        socket->setReceiveTimeout(options_.socketTimeout);
        for (const Position& p : NamedPositions())
            if (p.address.controller == c) headState_[c][p.address.head].store(1);
        std::array<uint8_t, 4> answer{};
        const int32_t tag = headmodels::Tag(c, zrhc::kVersion);
        const zrhc::ZRHC_Request frame(zrhc::kVersion);
        version = ZRHC_Write(socket, frame.Bytes(), tag) && ZRHC_Read(socket, answer, tag)
                      ? os::le::get<int32_t>(answer, 0)
                      : 0;
        // Version 346 prints as 3.46 and 305 as 3.05; 0.00 also appears when the request failed.
        Log("ZRHC #%d version: %d.%02d", n, version / 100, version % 100);
        // Asked again because the program can end after the check in ZRHC_Connect, which comes
        // before each attempt.
        if (ControllerProgramEnded(c)) {
            Log("ZRHC #%d program ended: the connection is another program's", n);
            return false;
        }
        // A reference version of 0 turns updates off. A failed version request leaves 0, which
        // differs from any other reference and so also leads to an update on a physical board.
        const bool update = !virtual_ && referenceVersion_ != 0 && version != referenceVersion_;
        // tries counts the updates already made: with updateTries at 3, passes 0, 1 and 2 update,
        // and pass 3 keeps the connection despite the wrong version.
        if (update && tries >= options_.updateTries) {
            Log("ZRHC #%d still has version %d after %d program updates; going on without one", n, version,
                tries);
        } else if (update) {
            if (!UpdateProgram(c, socket, version)) return false;
            continue;
        }
        // Stored only once the version is settled, so no other request can reach a connection that
        // is about to be dropped for an update.
        StoreCommandSocket(c, std::move(socket));
        return true;
    }
}

void HeadLink::StartLogThread(int c, Socket socket) {
    std::lock_guard lock(socketsMutex_);
    log_[static_cast<size_t>(c)] = socket;
    // The thread captures its own shared pointer, so its stream stays alive after the table entry
    // is cleared.
    connectionThreads_.emplace_back([this, c, socket] { ZRHC_LogThread(c, socket); });
}

void HeadLink::ConnectDataPorts(int c) {
    uint32_t connected = 0;
    for (const Position& p : NamedPositions()) {
        const int h = p.address.head;
        // A head named at two positions has one data connection and one acknowledge thread.
        if (p.address.controller != c || (connected & (1u << h)) != 0) continue;
        connected |= 1u << h;
        // Heads alternate between the two interfaces: head index 5 uses interface 5 % 2 + 1 = 2
        // and port 50001 + 5 = 50006, before any virtual step.
        Socket socket =
            ZRHC_Connect(c + 1, h % 2 + 1, static_cast<uint16_t>(kDataPort + h), kDataConnectLimit);
        if (!socket) Log("Dataport connect failed(%d,%d)", c + 1, h + 1);
        // A failed connection is stored as null, which replaces an older entry, and its thread is
        // started all the same.
        StoreDataSocket(c, h, socket);
        // Cleared before the thread starts; the other way round could wipe out the mark of a
        // thread that ended at once.
        ackEnded_[c][h].store(false);
        // Taken only now because StoreDataSocket locks the same mutex, which is not recursive.
        std::lock_guard lock(socketsMutex_);
        connectionThreads_.emplace_back([this, c, h, socket] { ZRHC_AcknowledgeThread(c, h, socket); });
    }
}

void HeadLink::ZRHC_ConnectThread(int c) {
    // A controller without active heads gets no connections.
    if (activeHeads_[c].load() == 0) return;
    Log("Connecting to ZRHC #%d...", c + 1);
    int32_t version = 0;
    if (!ConnectCommand(c, version)) return;
    // A missing log connection is tolerated after its 10 seconds, whereas without a command
    // connection nothing further is opened.
    if (Socket log = ZRHC_Connect(c + 1, 1, kLogPort, kLogConnectLimit)) StartLogThread(c, log);
    {
        // The command socket is in the table now: other requests may reach it.
        const ControllerLock lock = LockController(c);
        // The result is ignored, so a controller that did not take the time still gets its data
        // connections.
        SendTimeCommand(c, CommandSocket(c));
    }
    ConnectDataPorts(c);
}
