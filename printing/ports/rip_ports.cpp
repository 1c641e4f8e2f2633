/*
 * Opens the RIP's three TCP listeners, runs an accept thread on each and takes them all down
 * again. Data connections are served one after another on the accept thread itself, while each
 * status or control connection gets an entry in connections_ and its own thread, which
 * ReapConnections joins later. A stop raises stopping_ before it shuts sockets down, and a newly
 * accepted connection checks that flag under connectionsMutex_, so none slips past a stop.
 */
#include "printing/ports/rip_ports.h"

#include <arpa/inet.h>
#include <ifaddrs.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <charconv>
#include <string_view>

#include "frameworklib/log/zrf_log.h"
#include "frameworklib/parms/zrf_parm.h"
#include "oslayer/net/endpoint.h"

namespace ripports {

namespace {

constexpr std::string_view kPortOption = "-pellix_mode_printer_port:";
constexpr const char* kDumpOption = "-dump_rawripdata";
constexpr const char* kDumpFile = "RIP_raw_data.prn";
constexpr int kReceiveTimeoutMs = 5000;
constexpr std::chrono::milliseconds kRemoteModePoll{250};
// The head controllers' network: its addresses are not the printer's.
constexpr uint32_t kHeadNetwork = 1;

bool CompanionUnitEnabled() {
    return ZRFparm::Find("Devices.Enable.Pellix").Value() != 0;
}

bool HasArgument(const std::vector<std::string>& arguments, std::string_view option) {
    for (const std::string& a : arguments)
        if (a.find(option) != std::string::npos) return true;
    return false;
}

// Logs the host's own IPv4 addresses; false when it has none.
bool LogHostAddresses() {
    ifaddrs* list = nullptr;
    if (::getifaddrs(&list) != 0) list = nullptr;
    bool any = false;
    for (const ifaddrs* a = list; a != nullptr; a = a->ifa_next) {
        if (a->ifa_addr == nullptr || a->ifa_addr->sa_family != AF_INET) continue;
        any = true;
        const uint32_t ip = ntohl(reinterpret_cast<const sockaddr_in*>(a->ifa_addr)->sin_addr.s_addr);
        if (ip >> 24 == kHeadNetwork) continue;
        LogPrintf(GetLog(), LogSource(), "Active IP address %d.%d.%d.%d", int(ip >> 24), int(ip >> 16 & 0xFF),
                  int(ip >> 8 & 0xFF), int(ip & 0xFF));
    }
    if (list) ::freeifaddrs(list);
    return any;
}

}  // namespace

uint16_t DataPortNumber(const std::vector<std::string>& arguments, bool companionUnit) {
    if (!companionUnit) return kDefaultDataPort;
    for (const std::string& a : arguments) {
        const size_t at = a.find(kPortOption);
        if (at == std::string::npos) continue;
        const std::string_view rest = std::string_view(a).substr(at + kPortOption.size());
        unsigned port = 0;
        const auto [end, ec] = std::from_chars(rest.data(), rest.data() + rest.size(), port);
        // The digits must run to the end or to a blank: "9200 -x" gives 9200, "9200x" is refused.
        // A refused number does not end the search, so a later argument may still set the port.
        const bool whole = end == rest.data() + rest.size() || *end == ' ';
        // The limit leaves room for the two ports above: 65533 + 2 is 65535, the highest port.
        if (ec == std::errc() && whole && port > 0 && port <= 65533) return static_cast<uint16_t>(port);
    }
    return kDefaultDataPort;
}

RipPorts::RipPorts(RipPortsHost& host, JobTarget& target, RipPortsOptions options)
    : host_(host), target_(target), options_(std::move(options)) {}

// StopPorts leaves the responder alone, so it keeps running while the ports are restarted.
RipPorts::~RipPorts() {
    StopPorts();
    responder_.Stop();
}

int RipPorts::StartPorts() {
    dataPort_ = DataPortNumber(options_.arguments, CompanionUnitEnabled());
    // Comes before the lock because StopPorts takes startMutex_ itself, and one thread cannot lock
    // a std::mutex twice.
    StopPorts();
    const std::lock_guard lock(startMutex_);
    host_.ResetStatusSemaphore(CompanionUnitEnabled());
    // The network card's address is the operating system's business on this platform.
    if (!LogHostAddresses()) {
        LogPrintf(GetLog(), LogSource(), "cannot get local host info!");
        return -1;
    }
    // Cleared before the first accept thread starts; were it still set, WaitForRemoteMode would
    // give up and new connections would be shut down at once.
    stopping_ = false;
    const uint16_t data = dataPort_;
    const struct {
        Listener& listener;
        uint16_t port;
        int32_t error;
        void (RipPorts::*serve)(int);
    } ports[] = {{control_, static_cast<uint16_t>(data + 2), kErrorControlPort, &RipPorts::ControlPortThread},
                 {status_, static_cast<uint16_t>(data + 1), kErrorStatusPort, &RipPorts::StatusPortThread},
                 {data_, data, kErrorDataPort, &RipPorts::DataPortThread}};
    // One error for all the ports that failed: the panel shows one error box at a time.
    int32_t error = 0;
    // Two failures read "|ControlPort 9102: ...|StatusPort 9101: ..." and are raised as 245, since
    // the control port is tried first. The answer is 0 even then.
    std::string failures;
    for (const auto& p : ports) {
        const std::optional<std::string> failure = Open(p.listener, p.port, p.serve);
        if (!failure) continue;
        if (error == 0) error = p.error;
        failures += "|" + *failure;
    }
    if (error != 0) host_.RaisePortError(error, failures);
    host_.StartWebServer();
    responder_.Start(os::net::mapPort(static_cast<uint16_t>(data + 1)));
    return 0;
}

std::optional<std::string> RipPorts::Open(Listener& listener, uint16_t port, void (RipPorts::*serve)(int)) {
    const uint16_t mapped = os::net::mapPort(port);
    std::string reason;
    listener.fd = OpenListenSocket(listener.name, mapped, &reason);
    if (listener.fd < 0) return std::string(listener.name) + " " + std::to_string(mapped) + ": " + reason;
    listener.thread = std::thread(serve, this, listener.fd);
    return std::nullopt;
}

// Flag, shutdown, join, close, in that order: closing a descriptor while its thread may still be
// in accept would let the system reuse the number under it. A listener that is not open is passed
// over.
void RipPorts::StopPorts() {
    const std::lock_guard lock(startMutex_);
    stopping_ = true;
    // Shutting a listening socket down wakes its accept; the descriptors close once the threads ended.
    for (Listener* l : {&data_, &status_, &control_})
        if (l->fd >= 0) ::shutdown(l->fd, SHUT_RDWR);
    {
        const std::lock_guard connections(connectionsMutex_);
        if (dataConnection_) dataConnection_->Shutdown();
    }
    for (Listener* l : {&control_, &status_, &data_}) {
        if (l->thread.joinable()) l->thread.join();
        if (l->fd >= 0) ::close(l->fd);
        l->fd = -1;
    }
    // Comes last because the accept threads can add connections until they are joined.
    ReapConnections(true);
}

// Holds an accepted data connection back, looking every 250 ms; what the peer sends meanwhile
// waits in the socket. False means a stop.
bool RipPorts::WaitForRemoteMode() {
    while (!stopping_) {
        if (host_.IsRemoteMode() && dataPortEnabled_) return true;
        std::this_thread::sleep_for(kRemoteModePoll);
    }
    return false;
}

void RipPorts::DataPortThread(int listening) {
    LogPrintf(GetLog(), LogSource(), "DataPort thread started");
    while (true) {
        const int fd = AcceptConnection(data_.name, listening, false, stopping_);
        if (fd < 0) return;
        auto stream = std::make_shared<SocketStream>(fd);
        {
            // Storing the connection and testing stopping_ under one lock leaves no gap: either
            // StopPorts finds dataConnection_ and shuts it down, or the flag is already visible
            // here.
            const std::lock_guard lock(connectionsMutex_);
            dataConnection_ = stream;
            if (stopping_) stream->Shutdown();
        }
        if (WaitForRemoteMode()) ServeData(*stream);
        // The lock keeps StopPorts from using the pointer while it is dropped; the socket closes
        // when the local `stream` goes out of scope.
        const std::lock_guard lock(connectionsMutex_);
        dataConnection_.reset();
    }
}

void RipPorts::ServeData(SocketStream& stream) {
    stream.SetReceiveTimeout(kReceiveTimeoutMs);
    DataPortSession::Options o;
    o.orderNumberRequired = ZRFparm::Find("Options.Tessavi.OrderNumberRequired").Value() != 0;
    if (HasArgument(options_.arguments, kDumpOption)) o.dumpPath = (options_.workFolder / kDumpFile).string();
    try {
        DataPortSession(stream, target_, host_, o).Run();
    } catch (const std::exception&) {
        // The job goes with the connection; the thread serves the next one.
        LogPrintf(GetLog(), LogSource(), "DataPort thread failure!");
        target_.SetJobState(JOB_ABORTING);
        target_.EndPrintJob();
    }
}

void RipPorts::StatusPortThread(int listening) {
    LogPrintf(GetLog(), LogSource(), "StatusPort thread started");
    while (true) {
        const int fd = AcceptConnection(status_.name, listening, true, stopping_);
        if (fd < 0) return;
        StartConnection(status_.name, fd, &RipPorts::ServeStatus);
    }
}

void RipPorts::ControlPortThread(int listening) {
    LogPrintf(GetLog(), LogSource(), "ControlPort thread started");
    while (true) {
        const int fd = AcceptConnection(control_.name, listening, true, stopping_);
        if (fd < 0) return;
        StartConnection(control_.name, fd, &RipPorts::ServeControl);
    }
}

// Serves one request byte after another until the peer closes or a stop shuts the stream down. No
// receive time-out is set, so a quiet client may stay connected.
void RipPorts::ServeStatus(SocketStream& stream) {
    while (!stopping_) {
        uint8_t request[1] = {};
        if (stream.ReceiveExact(request) <= 0) return;
        std::vector<uint8_t> reply;
        try {
            reply = BuildStatusReply(request[0], host_);
        } catch (const std::exception&) {
            LogPrintf(GetLog(), LogSource(), "StatusPort thread failure!");
            return;
        }
        if (stream.SendAll(reply) != static_cast<int>(reply.size())) return;
    }
}

void RipPorts::ServeControl(SocketStream& stream) {
    ControlSession::Options o;
    o.workFolder = options_.workFolder;
    o.updatePackage = options_.updatePackage;
    try {
        ControlSession(stream, host_, commandLock_, stopping_, o).Run();
    } catch (const std::exception&) {
        LogPrintf(GetLog(), LogSource(), "ControlPort thread failure!");
    }
}

void RipPorts::StartConnection(const char* name, int fd, void (RipPorts::*serve)(SocketStream&)) {
    ReapConnections(false);
    const std::lock_guard lock(connectionsMutex_);
    // The thread below keeps a reference to this element, which holds because a std::list does not
    // move its elements, not even when they are spliced.
    Connection& c = connections_.emplace_back();
    c.stream = std::make_shared<SocketStream>(fd);
    if (stopping_) c.stream->Shutdown();
    try {
        // The lock is still held while c.thread is assigned; otherwise the other accept thread
        // could reap a short connection before its thread handle was stored.
        c.thread = std::thread([this, &c, serve] {
            (this->*serve)(*c.stream);
            // The peer learns at once that the connection ended; the descriptor closes when it is reaped.
            c.stream->Shutdown();
            c.done = true;
        });
    } catch (const std::system_error&) {
        // No thread for it: the connection is closed.
        LogPrintf(GetLog(), LogSource(), "%s connection not served: no thread", name);
        connections_.pop_back();
    }
}

void RipPorts::ReapConnections(bool all) {
    // Entries are moved here and joined after the lock is released, so waiting for a thread does
    // not block others on connectionsMutex_. Their sockets close with this list.
    std::list<Connection> ended;
    {
        const std::lock_guard lock(connectionsMutex_);
        for (auto it = connections_.begin(); it != connections_.end();) {
            // Wakes a thread blocked in a receive; without it the join below could wait for a
            // silent peer.
            if (all) it->stream->Shutdown();
            if (all || it->done) {
                auto next = std::next(it);
                ended.splice(ended.end(), connections_, it);
                it = next;
            } else {
                ++it;
            }
        }
    }
    for (Connection& c : ended)
        if (c.thread.joinable()) c.thread.join();
}

}  // namespace ripports
