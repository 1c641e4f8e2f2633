#pragma once
// The embedded HTTP/1.1 server. It listens on one port, serves every connection on a thread of its own
// (a clone of the listening object, made by the socket layer), reads the requests of a connection one
// after the other, authenticates them with HTTP Basic against the application's accounts, and hands
// each to the first registered resource whose pattern matches (see zrf_httpresource.h). A request that
// no resource takes is served from the static web folder "Http", else answered 404. One forward rule
// may relay every request under a path prefix to another local HTTP server.
//
// Bounds: a head line of at most 2047 characters and a head of at most HttpLimits::maxHeadBytes, a POST
// body of at most HttpLimits::maxBody; a request that breaks one is answered 414 (request line), 431
// (head), 413 (body) or 400 (two lengths, a body cut short) before the connection closes. An idle
// connection is closed after the idle time-out, and one whose request head is not whole within the head
// time-out (see SocketSource). Connection threads are reused; at most kMaxConnections connections are
// served at once, further ones wait up to the queue wait for a thread. The answers to an address that
// keeps failing Basic logins are held back (LoginThrottle).
#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

#include "frameworklib/http/http_relay.h"
#include "frameworklib/http/http_request.h"
#include "frameworklib/http/login_throttle.h"
#include "frameworklib/http/zrf_httpresource.h"
#include "frameworklib/net/zrf_socket.h"

class ZRFapp;

struct ForwardRule {
    char prefix[64] = {};  // a prefix beginning with '*': every path outside the root path
    char host[64] = {};    // dotted IPv4 address
    int32_t port = 0;
};

class ZRFhttp : public ZRFsocket {
  public:
    static constexpr uint32_t kIdleTimeoutMs = 120000;
    static constexpr uint32_t kHeadTimeoutMs = 10000;
    static constexpr uint32_t kQueueWaitMs = 5000;
    static constexpr int kMaxConnections = 512;
    static constexpr size_t kRootSize = 64;
    // Connections the kernel queues before the accept thread takes them. A browser opens several at
    // once and a page's resources follow in bursts; a short queue drops their SYNs, and each drop
    // costs the client a retransmission a second later.
    static constexpr int kListenBacklog = 1024;

    // What a server and its connections share.
    struct Settings {
        HttpLimits limits;
        uint32_t idleTimeoutMs = kIdleTimeoutMs;  // receive and send time-out of a connection
        uint32_t headTimeoutMs = kHeadTimeoutMs;  // for a whole request head (see SocketSource)
        int maxConnections = kMaxConnections;     // connection threads at once
        uint32_t queueWaitMs = kQueueWaitMs;      // the longest wait of a connection for a thread
        // The level of an account (0: none). Null: the application's accounts.
        HttpRequest::LoginFunction login;
        // Whether "ZRF.DisableHTTPAuthentication" is set. Null: the application's flag.
        std::function<bool()> authenticationDisabled;
        LoginThrottle::Limits failedLogins;
    };
    // After a refused request: at most this long and this much of what the peer still sends is read
    // and dropped, so that the refusal reaches it before the close (a close with unread data resets
    // the connection, and the peer may lose the reply).
    static constexpr uint32_t kDrainMs = 2000;
    static constexpr size_t kDrainBytes = 1 << 20;

    ZRFhttp();
    // A connection's object: the settings, root path and forward rule of the listening object.
    ZRFhttp(const ZRFhttp& other);
    ~ZRFhttp() override;

    // The system's one server: created and listening on `port` with the root path on the first call
    // (nothing on later calls). A failed listen is logged; the object stays and serves nothing. The
    // application argument is not used.
    static void StartServer(ZRFapp* app, const char* root, uint16_t port);
    // Sets the forward rule of the started server (the last call wins). The application is not used.
    static void AddForward(ZRFapp* app, const char* prefix, const char* host, int port);
    // The system's server; null before StartServer.
    static ZRFhttp* Server();

    // Listens with the root path (at most 63 characters) on the port (0: a free one). False when the
    // port could not be bound; a port below 1024 without the right to bind it is said clearly.
    bool Start(const char* root, uint16_t port);
    void SetForward(const char* prefix, const char* host, int port);
    // Changed only while the server does not listen (before Start, after StopListening).
    Settings& settings() { return shared_->settings; }

    std::unique_ptr<ZRFclonable> Clone() const override;
    void OnConnection() override;
    void Abort() override;

    // Sends a 200 reply with its exact Content-Length; `headers` are complete header lines or null.
    // Every reply to a request that ends the connection (see HttpRequest::connectionClose), relayed
    // ones too, says "Connection: close"; other replies carry no Connection header.
    void SendReply(const void* body, size_t size, const char* headers);

    char root[kRootSize] = {};

  private:
    struct Shared {
        Settings settings;
        std::mutex mutex;
        std::optional<ForwardRule> forward;
        std::optional<LoginThrottle> throttle{std::in_place};  // made again by Start from the settings
        std::atomic<bool> hasForward{false};  // set once a rule is: requests ask without the lock till then
    };
    // What a handler left, taken from its resource before the resource is freed for the next request.
    struct Answer {
        int result;
        std::string contentType;
        std::string disposition;
        std::string body;
    };

    // false when the connection must end.
    bool Serve(HttpRequest& request, bool authenticationDisabled);
    bool Dispatch(HttpRequest& request, const char* path, bool& replied);
    // Calls the handler of a held resource, frees the resource for its next request and lets go of it.
    static Answer Run(ZRFhttpresource::Held resource, HttpRequest& request);
    bool Reply(const Answer& answer, const HttpRequest& request, bool& replied);
    void ServeStaticFile(const char* path);
    std::optional<ForwardRule> Forward() const;
    bool ShouldForward(const ForwardRule& rule, const char* path) const;
    bool ForwardRequest(const HttpRequest& request, const ForwardRule& rule);
    bool ConnectForward(const ForwardRule& rule);
    http::Relay RelayOnce(const HttpRequest& request);
    bool SendAll(const std::string& data);
    void SendFixed(const char* reply);
    void PrepareConnection(HttpRequest& request);
    // Answers the refusal of a request that broke a limit, then drains what the peer still sends.
    void Refuse(int status);
    // Counts a failed login and waits as long as the address's failures ask; false when the request is
    // refused (answered 429) or the server stops meanwhile.
    bool AwaitTurn(const HttpRequest& request);

    std::shared_ptr<Shared> shared_;
    // The request being served asked to end the connection: its reply says "Connection: close".
    bool closing_ = false;
    ZRFsocket forwardClient_;          // a connection's link to the forward target
    uint32_t peer_ = 0;                // the connection's IPv4 address
    ZRFhttpresource::View resources_;  // the resource lists as the connection last read them
    // Abort wakes a connection whose answer is held back.
    std::mutex abortMutex_;
    std::condition_variable abortSignal_;
    bool aborted_ = false;
};

// Exact replies of the server.
inline constexpr const char* kHttpReply404 =
    "HTTP/1.1 404 Not Found\r\nContent-Length: 51\r\n\r\n<html><body><h1>404: Not "
    "found</h1></body></html>\r\n";
inline constexpr const char* kHttpReply401Challenge =
    "HTTP/1.1 401 Unauthorized\r\nWWW-Authenticate: Basic realm=\"Authentication required\"\r\n"
    "Content-Length: 54\r\n\r\n<html><body><h1>403: Unauthorized</h1></body></html>\r\n";
inline constexpr const char* kHttpReply401 =
    "HTTP/1.1 401 Unauthorized\r\n"
    "Content-Length: 54\r\n\r\n<html><body><h1>403: Unauthorized</h1></body></html>\r\n";
inline constexpr const char* kHttpReply429 =
    "HTTP/1.1 429 Too Many Requests\r\nContent-Length: 59\r\n\r\n"
    "<html><body><h1>429: Too many requests</h1></body></html>\r\n";
inline constexpr const char* kHttpReply400 =
    "HTTP/1.1 400 Bad Request\r\nContent-Length: 53\r\n\r\n"
    "<html><body><h1>400: Bad request</h1></body></html>\r\n";
inline constexpr const char* kHttpReply413 =
    "HTTP/1.1 413 Content Too Large\r\nContent-Length: 59\r\n\r\n"
    "<html><body><h1>413: Content too large</h1></body></html>\r\n";
inline constexpr const char* kHttpReply414 =
    "HTTP/1.1 414 URI Too Long\r\nContent-Length: 54\r\n\r\n"
    "<html><body><h1>414: URI too long</h1></body></html>\r\n";
inline constexpr const char* kHttpReply431 =
    "HTTP/1.1 431 Request Header Fields Too Large\r\nContent-Length: 64\r\n\r\n"
    "<html><body><h1>431: Request head too large</h1></body></html>\r\n";
inline constexpr const char* kHttpReply500 =
    "HTTP/1.1 500 Internal Server Error\r\nContent-Length: 63\r\n\r\n"
    "<html><body><h1>500: Internal server error</h1></body></html>\r\n";
