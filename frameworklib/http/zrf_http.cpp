#include "frameworklib/http/zrf_http.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <exception>
#include <string_view>

#include "frameworklib/app/zrf_app.h"
#include "frameworklib/http/http_relay.h"
#include "frameworklib/http/web_files.h"
#include "frameworklib/http/zrf_httpresource.h"
#include "frameworklib/log/zrf_log.h"
#include "oslayer/net/endpoint.h"

namespace {

constexpr size_t kReceiveBuffer = 8192;
constexpr size_t kSingleSendLimit = 65536;  // replies up to this size go out in one send
constexpr int32_t kForwardConnectSeconds = 3;
// The header line of a reply after which the server closes the connection.
constexpr const char* kConnectionClose = "Connection: close\r\n";

// The connection's socket as the request parser's byte source. A request head must be whole within the
// head time-out: a fresh connection's first one from the connection's start, a kept connection's later
// ones from their first byte (between requests the idle time-out holds). So a peer that trickles its
// head, or connects and says nothing, holds a connection thread no longer than that. The socket's
// receive time-out is changed only before a receive that needs another one: a connection begins with
// the first head's (see ZRFhttp::Start), and one that asks a single request never changes it.
class SocketSource final : public HttpByteSource {
  public:
    SocketSource(ZRFsocket& socket, uint32_t idleMs, uint32_t headMs)
        : socket_(socket), idleMs_(idleMs), headMs_(headMs), timeoutMs_(FirstReceiveTimeout(idleMs, headMs)) {
        HeadBegins();
    }
    // The receive time-out a connection's socket begins with.
    static uint32_t FirstReceiveTimeout(uint32_t idleMs, uint32_t headMs) { return std::min(idleMs, headMs); }

    int Receive(void* buffer, uint32_t length, bool waitAll) override {
        if (due_) {
            const auto left = std::chrono::ceil<std::chrono::milliseconds>(*due_ - Clock::now()).count();
            if (left <= 0) return Expire();
            SetTimeout(static_cast<uint32_t>(std::min<int64_t>(left, idleMs_)));
        } else {
            SetTimeout(idleMs_);
        }
        const int n = socket_.Receive(buffer, length, waitAll);
        if (n == 0 && due_ && Clock::now() >= *due_) return Expire();
        return n;
    }
    void HeadBegins() override {
        if (!due_) due_ = Clock::now() + std::chrono::milliseconds(headMs_);
    }
    void HeadEnds() override { due_.reset(); }

  private:
    using Clock = std::chrono::steady_clock;
    int Expire() {
        socket_.Log("request head not whole within %u ms, connection closed", headMs_);
        return 0;
    }
    void SetTimeout(uint32_t milliseconds) {
        if (milliseconds == timeoutMs_) return;
        socket_.SetReceiveTimeout(milliseconds);
        timeoutMs_ = milliseconds;
    }

    ZRFsocket& socket_;
    const uint32_t idleMs_;
    const uint32_t headMs_;
    uint32_t timeoutMs_;  // the socket's receive time-out
    std::optional<Clock::time_point> due_;
};

// The forward target's link as the relay's byte source.
class ForwardSource final : public HttpByteSource {
  public:
    explicit ForwardSource(ZRFsocket& socket) : socket_(socket) {}
    int Receive(void* buffer, uint32_t length, bool waitAll) override {
        return socket_.Receive(buffer, length, waitAll);
    }

  private:
    ZRFsocket& socket_;
};

int DefaultLogin(std::string& name, std::string_view password) {
    ZRFapp* app = ZRFapp::Instance;
    return app ? app->accounts.Login(name, password, true) : 0;
}

bool DefaultAuthenticationDisabled() {
    ZRFapp* app = ZRFapp::Instance;
    return app && std::atomic_ref<uint8_t>(app->disableHttpAuthentication).load(std::memory_order_relaxed);
}

// The fixed reply refusing a request that broke a limit; null for none.
const char* RefusalReply(int status) {
    switch (status) {
        case HttpRequest::kBadRequest:
            return kHttpReply400;
        case HttpRequest::kBodyTooLarge:
            return kHttpReply413;
        case HttpRequest::kUriTooLong:
            return kHttpReply414;
        case HttpRequest::kHeadTooLarge:
            return kHttpReply431;
        default:
            return nullptr;
    }
}

std::string AddressText(uint32_t address) {
    char text[INET_ADDRSTRLEN] = {};
    in_addr a{};
    a.s_addr = address;
    return ::inet_ntop(AF_INET, &a, text, sizeof text) ? text : "?";
}

ZRFhttp*& TheServer() {
    static ZRFhttp* server = nullptr;
    return server;
}

std::mutex& ServerMutex() {
    static std::mutex mutex;
    return mutex;
}

}  // namespace

ZRFhttp::ZRFhttp() : shared_(std::make_shared<Shared>()) {}

ZRFhttp::ZRFhttp(const ZRFhttp& other) : ZRFsocket(other), shared_(other.shared_) {
    std::memcpy(root, other.root, sizeof root);
}

ZRFhttp::~ZRFhttp() {
    // The accept thread clones this object: it must end before this part of the object goes.
    StopListening();
}

std::unique_ptr<ZRFclonable> ZRFhttp::Clone() const {
    return std::make_unique<ZRFhttp>(*this);
}

void ZRFhttp::StartServer(ZRFapp*, const char* root, uint16_t port) {
    std::lock_guard lock(ServerMutex());
    if (TheServer()) return;
    // Never destroyed: the server listens until the process ends.
    TheServer() = new ZRFhttp;
    TheServer()->Start(root, port);
}

void ZRFhttp::AddForward(ZRFapp*, const char* prefix, const char* host, int port) {
    std::lock_guard lock(ServerMutex());
    if (TheServer()) TheServer()->SetForward(prefix, host, port);
}

ZRFhttp* ZRFhttp::Server() {
    std::lock_guard lock(ServerMutex());
    return TheServer();
}

bool ZRFhttp::Start(const char* rootPath, uint16_t port) {
    std::snprintf(root, sizeof root, "%s", rootPath ? rootPath : "/");
    SetConnectionThreads(shared_->settings.maxConnections,
                         std::chrono::milliseconds(shared_->settings.queueWaitMs));
    shared_->throttle.emplace(shared_->settings.failedLogins);
    const Settings& s = shared_->settings;
    SetAcceptedOptions(
        {.noDelay = true,
         .receiveTimeoutMs = SocketSource::FirstReceiveTimeout(s.idleTimeoutMs, s.headTimeoutMs),
         .sendTimeoutMs = s.idleTimeoutMs});
    if (Listen("HTTP", port, true, true, kListenBacklog)) return true;
    // Said on the log and on standard error: the program goes on without its web pages.
    const unsigned mapped = port == 0 ? 0 : os::net::mapPort(port);
    Log("HTTP server not started: port %u cannot be bound (in use, or below 1024 without the right to bind "
        "it: give the program CAP_NET_BIND_SERVICE or move the ports with KOA_NET_PORT_OFFSET)",
        mapped);
    std::fprintf(
        stderr,
        "KOAfw: the web server cannot listen on port %u (in use, or below 1024 without the right to "
        "bind it: give the program CAP_NET_BIND_SERVICE or move the ports with KOA_NET_PORT_OFFSET); "
        "going on without it\n",
        mapped);
    return false;
}

void ZRFhttp::SetForward(const char* prefix, const char* host, int port) {
    ForwardRule rule;
    std::snprintf(rule.prefix, sizeof rule.prefix, "%s", prefix ? prefix : "");
    std::snprintf(rule.host, sizeof rule.host, "%s", host ? host : "");
    rule.port = port;
    std::lock_guard lock(shared_->mutex);
    shared_->forward = rule;
    shared_->hasForward.store(true, std::memory_order_release);
}

std::optional<ForwardRule> ZRFhttp::Forward() const {
    if (!shared_->hasForward.load(std::memory_order_acquire)) return std::nullopt;
    std::lock_guard lock(shared_->mutex);
    return shared_->forward;
}

void ZRFhttp::Abort() {
    ZRFsocket::Abort();
    forwardClient_.Abort();
    {
        std::lock_guard lock(abortMutex_);
        aborted_ = true;
    }
    abortSignal_.notify_all();
}

// ---- the connection ----

void ZRFhttp::PrepareConnection(HttpRequest& request) {
    const Settings& s = shared_->settings;
    // The socket came with its send time-out, no Nagle delay and the first head's receive time-out
    // (see Start). It has no receive buffer of its own: the request reads ahead into its input.
    request.login = s.login ? s.login : HttpRequest::LoginFunction(DefaultLogin);
    request.limits = s.limits;
    request.logSource = logSource;
    peer_ = PeerAddress().sin_family == AF_INET ? PeerAddress().sin_addr.s_addr : 0;
}

void ZRFhttp::OnConnection() {
    auto request = std::make_unique<HttpRequest>();
    PrepareConnection(*request);
    const auto& disabled = shared_->settings.authenticationDisabled;
    const bool authenticationDisabled = disabled ? disabled() : DefaultAuthenticationDisabled();
    SocketSource source(*this, shared_->settings.idleTimeoutMs, shared_->settings.headTimeoutMs);
    for (;;) {
        try {
            // A rule added while the connection is open (the start-up adds it after the listen) holds
            // from its next request on.
            request->keepRawCopy = Forward().has_value();
            const bool read = request->Read(source);
            if (!read) {
                if (!request->loginFailed || AwaitTurn(*request)) Refuse(request->refusal);
                break;
            }
            closing_ = request->connectionClose;
            if (!AwaitTurn(*request)) break;
            if (!Serve(*request, authenticationDisabled) || closing_) break;
        } catch (const std::exception&) {
            Log("HTTP thread failure (exception)! '%s'", request->path);
            SendFixed(kHttpReply500);
            break;
        }
    }
    if (forwardClient_.IsConnected()) forwardClient_.Disconnect();
}

bool ZRFhttp::AwaitTurn(const HttpRequest& request) {
    LoginThrottle& throttle = *shared_->throttle;
    if (!request.loginFailed && throttle.Idle()) return true;  // the usual case, without a clock read
    const auto now = LoginThrottle::Clock::now();
    if (request.loginFailed) throttle.Failed(peer_, now);
    if (throttle.Idle()) return true;
    const LoginThrottle::Hold hold = throttle.Answer(peer_, now);
    if (hold.started) {
        Log("answers to %s held back after %d failed logins", AddressText(peer_).c_str(),
            shared_->settings.failedLogins.failures);
    }
    if (hold.refused) {
        closing_ = true;
        SendFixed(kHttpReply429);
        return false;
    }
    if (hold.wait <= LoginThrottle::Clock::duration::zero()) return true;
    std::unique_lock lock(abortMutex_);
    return !abortSignal_.wait_for(lock, hold.wait, [this] { return aborted_; });
}

void ZRFhttp::Refuse(int status) {
    const char* reply = RefusalReply(status);
    if (reply == nullptr) return;
    closing_ = true;
    SendFixed(reply);
    // No more is sent; what the peer still sends is dropped for a bounded time, until it closes.
    const int fd = sock.load();
    if (fd >= 0) ::shutdown(fd, SHUT_WR);
    SetReceiveTimeout(kDrainMs);
    const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(kDrainMs);
    char scrap[4096];
    for (size_t drained = 0; drained < kDrainBytes && std::chrono::steady_clock::now() < end;) {
        const int n = Receive(scrap, sizeof scrap, false);
        if (n <= 0) break;
        drained += static_cast<size_t>(n);
    }
}

bool ZRFhttp::Serve(HttpRequest& request, bool authenticationDisabled) {
    // Only a request read whole into its raw copy can be relayed.
    if (const auto rule = Forward(); rule && request.keepRawCopy && ShouldForward(*rule, request.path)) {
        return ForwardRequest(request, *rule);
    }
    if (authenticationDisabled && request.level == 0) request.level = 1;
    const size_t skip = std::min(std::strlen(root) - (root[0] ? 1 : 0), std::strlen(request.path));
    const char* path = request.path + skip;
    bool replied = false;
    if (!Dispatch(request, path, replied)) return false;
    if (!replied) ServeStaticFile(path);
    return true;
}

bool ZRFhttp::Dispatch(HttpRequest& request, const char* path, bool& replied) {
    resources_.Refresh();
    for (int list = 0; list < 2; ++list) {
        for (const ResourceEntry& entry : resources_.Entries(list)) {
            if (!entry.Matches(path)) continue;
            // Held while the handler runs, not while a reply goes to a slow peer.
            ZRFhttpresource::Held resource = ZRFhttpresource::Hold(entry);
            if (!resource) continue;  // it left the lists since they were read
            if (request.level < resource->Level()) {
                resource.reset();
                SendFixed(kHttpReply401Challenge);
                replied = true;
                return true;
            }
            const Answer answer = Run(std::move(resource), request);
            const bool goOn = Reply(answer, request, replied);
            if (!goOn || replied) return goOn;
        }
    }
    return true;
}

ZRFhttp::Answer ZRFhttp::Run(ZRFhttpresource::Held resource, HttpRequest& request) {
    const int result = resource->Handle(request);
    Answer answer{result, resource->ContentType(), resource->Disposition(), resource->TakeReply()};
    resource->Reset();
    return answer;
}

// Sends what the handler's result asks for; false when the connection must end.
bool ZRFhttp::Reply(const Answer& answer, const HttpRequest& request, bool& replied) {
    switch (answer.result) {
        case ZRF_HTTP_OK: {
            std::string headers = "Content-Type: " + answer.contentType + "\r\n";
            if (!answer.disposition.empty()) headers += "Content-Disposition: " + answer.disposition + "\r\n";
            SendReply(answer.body.data(), answer.body.size(), headers.c_str());
            break;
        }
        case ZRF_HTTP_AUTH_REQUIRED:
            SendFixed(kHttpReply401Challenge);
            break;
        case ZRF_HTTP_UNAUTHORIZED:
            SendFixed(kHttpReply401);
            break;
        case ZRF_HTTP_ERROR:
            Log("HTTP thread failure (ZRF_HTTP_ERROR)! '%s'", request.path);
            SendFixed(kHttpReply500);
            replied = true;
            return false;
        default:
            return true;  // declined: the search goes on
    }
    replied = true;
    return true;
}

void ZRFhttp::ServeStaticFile(const char* path) {
    std::string name = path;
    if (const size_t query = name.rfind('?'); query != std::string::npos) name.resize(query);
    const auto file = FindWebFile(name);
    const auto data = file ? ReadWebFile(*file) : std::nullopt;
    if (!data) {
        Log("Missing resource '%s'", ("Http" + name).c_str());
        SendFixed(kHttpReply404);
        return;
    }
    std::string headers = "Cache-Control: max-age=3600\r\n";
    if (const char* type = WebContentType(file->string()))
        headers += std::string("Content-Type: ") + type + "\r\n";
    SendReply(data->data(), data->size(), headers.c_str());
}

// ---- replies ----

bool ZRFhttp::SendAll(const std::string& data) {
    return data.empty() ||
           Send(data.data(), static_cast<uint32_t>(data.size())) == static_cast<int>(data.size());
}

void ZRFhttp::SendFixed(const char* reply) {
    std::string message = reply;
    if (closing_) {
        const size_t statusEnd = message.find("\r\n");
        if (statusEnd != std::string::npos) message.insert(statusEnd + 2, kConnectionClose);
    }
    SendAll(message);
}

void ZRFhttp::SendReply(const void* body, size_t size, const char* headers) {
    char status[64];
    std::snprintf(status, sizeof status, "HTTP/1.1 200 OK\r\nContent-Length: %zu\r\n", size);
    std::string message = status;
    if (closing_) message += kConnectionClose;
    if (headers) message += headers;
    message += "\r\n";
    const bool together = body && size <= kSingleSendLimit;
    if (together) message.append(static_cast<const char*>(body), size);
    if (!SendAll(message)) {
        LogPrintf(GetLog(), 0, "HTTP: write error (1)");
        return;
    }
    if (together || !body || size == 0) return;
    const bool sent = Send(body, static_cast<uint32_t>(size)) == static_cast<int>(size);
    if (!sent) LogPrintf(GetLog(), 0, "HTTP: write error (2)");
}

// ---- forwarding ----

bool ZRFhttp::ShouldForward(const ForwardRule& rule, const char* path) const {
    if (rule.prefix[0] == '*') return std::strncmp(path, root, std::strlen(root)) != 0;
    return std::strncmp(path, rule.prefix, std::strlen(rule.prefix)) == 0;
}

bool ZRFhttp::ConnectForward(const ForwardRule& rule) {
    if (!forwardClient_.Connect("HTTP-Fwd", rule.host, static_cast<uint16_t>(rule.port),
                                kForwardConnectSeconds, false)) {
        return false;
    }
    const uint32_t timeout = shared_->settings.idleTimeoutMs;
    forwardClient_.SetReceiveTimeout(timeout);
    forwardClient_.SetSendTimeout(timeout);
    forwardClient_.SetNoDelay();
    forwardClient_.SetReceiveBuffer(kReceiveBuffer);  // also drops what a previous link left
    return true;
}

// Relays the request; false when the browser connection must end (a reply was cut off).
bool ZRFhttp::ForwardRequest(const HttpRequest& request, const ForwardRule& rule) {
    for (int attempt = 0; attempt < 2; ++attempt) {
        const bool reused = forwardClient_.IsConnected();
        if (!reused && !ConnectForward(rule)) break;
        const http::Relay relay = RelayOnce(request);
        if (relay == http::Relay::kDone) return true;
        forwardClient_.Disconnect();
        if (relay == http::Relay::kBroken) return false;
        // Nothing came back: a kept link the target has closed meanwhile is tried once more, fresh.
        if (!reused) break;
    }
    SendFixed(kHttpReply404);
    return true;
}

http::Relay ZRFhttp::RelayOnce(const HttpRequest& request) {
    const auto rawSize = static_cast<uint32_t>(request.rawCopy.size());
    if (forwardClient_.Send(request.rawCopy.data(), rawSize) != static_cast<int>(rawSize))
        return http::Relay::kNothingSent;
    ForwardSource target(forwardClient_);
    return http::RelayReply(
        target,
        [this](const char* data, size_t size) {
            return size == 0 || Send(data, static_cast<uint32_t>(size)) == static_cast<int>(size);
        },
        closing_, shared_->settings.limits.maxHeadBytes);
}
