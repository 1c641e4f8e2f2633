#pragma once
// The framework's TCP/UDP socket. As a client it connects, sends, receives and disconnects. As a server
// it listens on a port and, for every accepted connection, clones itself and lets the clone serve that
// connection (normally on a thread of its own). Derived servers override Clone and OnConnection only.
//
// Addresses and ports pass through os::net::mapEndpoint / mapPort, so tests reach the designed fixed
// addresses on loopback. A socket's messages go to its own log source; without one (source 0)
// connection messages are not written.
#include <array>
#include <atomic>
#include <chrono>
#include <cstdint>
#include <memory>
#include <span>
#include <string>
#include <vector>

#include <netinet/in.h>

namespace os {
class Clock;
}

// Root of the objects that can copy themselves without knowing their class.
class ZRFclonable {
  public:
    virtual ~ZRFclonable() = default;
    // A new object of the same class, copied from this one.
    virtual std::unique_ptr<ZRFclonable> Clone() const = 0;
};

class ZRFsocket : public ZRFclonable {
  public:
    static constexpr size_t kNameSize = 32;
    static constexpr int kBacklog = 5;

    ZRFsocket();
    // Copies the name, the connected flag and the log source, not the socket or the buffers.
    ZRFsocket(const ZRFsocket& other);
    ZRFsocket& operator=(const ZRFsocket&) = delete;
    // Stops a listener's threads, sends nothing more and closes the socket. A derived server calls
    // StopListening in its own destructor, since the accept thread calls its Clone.
    ~ZRFsocket() override;

    std::unique_ptr<ZRFclonable> Clone() const override;
    // Serves one accepted connection (or a datagram socket) whose socket is in `sock`; returns when it is
    // over. It neither closes the socket nor deletes the object: the base does both.
    virtual void OnConnection() {}

    // Connects to a dotted IPv4 address. Each attempt uses a fresh socket; attempts are paced. With
    // timeout 0 the attempts go on until one succeeds or Abort is called.
    bool Connect(const char* name, const char* address, uint16_t port, int32_t timeoutSeconds,
                 bool ownLogSource);
    // Listens on every local address (port 0: a port the system chooses, see LocalPort) with a queue of
    // `backlog` connections not yet accepted, and starts the accept thread.
    bool Listen(const char* name, uint16_t port, bool threadPerConnection, bool ownLogSource,
                int backlog = kBacklog);
    // The connection threads of a listener started afterwards: at most `threads` at once (0: as many as
    // connections); a connection beyond them waits at most `queueWait` for a thread, else it is closed.
    // Threads are reused: a thread whose connection ended serves the next one.
    void SetConnectionThreads(int threads, std::chrono::milliseconds queueWait);
    // What the connections of a listener started afterwards begin with: set once on the listening
    // socket, from which the system copies them to every socket it accepts, so that no connection pays
    // for them. Time-outs in milliseconds, 0 for none.
    struct AcceptedOptions {
        bool noDelay = false;
        uint32_t receiveTimeoutMs = 0;
        uint32_t sendTimeoutMs = 0;
    };
    void SetAcceptedOptions(const AcceptedOptions& options) { acceptedOptions_ = options; }
    // The peer's address of a connection accepted by a listener (zero for any other socket).
    const sockaddr_in& PeerAddress() const { return peer_; }
    // A datagram socket bound to the port, broadcast allowed; a clone serves it on a new thread.
    bool OpenUdp(const char* name, uint16_t port, bool ownLogSource);

    // Sends length bytes (0: the length of the text data). With double buffering the data is appended to
    // the current buffer; null data flushes. The length, or -1 when a send failed.
    int Send(const void* data, uint32_t length);
    // Sends `first`, then `second`, as one message: straight to the socket both go in one system call
    // as far as the socket takes them (a frame's header and body leave together); with double buffering
    // they are appended as by Send. The total length, or -1 when a send failed.
    int Send(std::span<const uint8_t> first, std::span<const uint8_t> second);
    // The first length bytes of the value, little-endian (length 0: up to its first zero byte).
    int SendValue(int32_t value, uint32_t length);
    // length bytes into buffer. The result: length (or, without waitAll and without a receive buffer,
    // what the first receive gave), 0 when the receive time-out passed, -1 when the connection closed or
    // failed.
    int Receive(void* buffer, uint32_t length, bool waitAll);
    int SendTo(const sockaddr_in& address, const void* data, uint32_t length);
    int ReceiveFrom(sockaddr_in& address, void* buffer, uint32_t size);

    // Sends what double buffering holds, closes the socket and clears `connected`.
    void Disconnect();
    bool IsConnected() const { return connected.load(std::memory_order_acquire); }
    // Ends the connection in both directions and wakes a thread blocked in Receive. The socket stays
    // open (its descriptor is not reused) until Disconnect, which may then follow the reader's end.
    void Shutdown();
    // Ends a Connect in progress and wakes a thread blocked in Receive (the socket is shut down, not
    // closed); the socket stays unusable until Disconnect.
    virtual void Abort();

    void SetReceiveTimeout(uint32_t milliseconds);
    void SetSendTimeout(uint32_t milliseconds);
    void SetNoDelay();
    void SetReceiveBuffer(uint32_t size);
    void EnableDoubleBuffer(uint32_t size);

    // The local port of the socket (the one the system chose for port 0); 0 without a socket.
    uint16_t LocalPort() const;
    // Ends the accept thread and every connection served by clones, and waits for their threads.
    void StopListening();
    // The clock of Connect's time-out and pacing (tests); the system clock by default.
    void SetClock(os::Clock& clock) { clock_ = &clock; }
    // Writes a line on the socket's log source; nothing without one.
    void Log(const char* format, ...) const __attribute__((format(printf, 2, 3)));

    // Fields, in the order of the design.
    std::atomic<int> sock{-1};  // the connected, listening or datagram socket; -1 = none
    std::atomic<bool> connected{false};
    int32_t logSource = 0;
    char name[kNameSize] = {};
    bool threadPerConnection = false;
    int32_t rxOffset = 0;
    int32_t rxCount = 0;
    uint32_t rxSize = 0;
    std::vector<uint8_t> rxBuffer;
    struct SendBuffer {
        uint32_t length = 0;
        std::vector<uint8_t> data;
    };
    std::array<SendBuffer, 2> sendBuffer;
    uint32_t doubleBufferSize = 0;
    uint32_t currentBuffer = 0;
    int32_t lastError = 0;  // the error of the last failed connection attempt (Windows numbering)

  private:
    class OverlappedSend;
    class Server;

    void SetName(const char* text, bool ownLogSource);
    int SendDirect(std::span<const uint8_t> first, std::span<const uint8_t> second = {});
    int SendBuffered(const uint8_t* data, uint32_t length);
    int SwitchBuffers();
    int StartSend();
    int FinishSend();
    int ReceiveOnce(uint8_t* buffer, uint32_t length);
    int ReceiveBuffered(uint8_t* buffer, uint32_t length);
    int ReceiveDirect(uint8_t* buffer, uint32_t length, bool waitAll);
    bool TryConnect(const std::string& host, uint16_t port, int64_t budgetMs, int32_t& error);
    void CloseSocket();
    void SetListenerOptions(int fd) const;

    std::unique_ptr<OverlappedSend> overlapped_;
    std::unique_ptr<Server> server_;
    std::atomic<bool> abort_{false};
    os::Clock* clock_;
    int connectionThreads_ = 0;
    std::chrono::milliseconds queueWait_{0};
    AcceptedOptions acceptedOptions_;
    sockaddr_in peer_{};
};
