#pragma once
// The byte streams of the RIP ports: a connection's socket (or bytes in memory for the parsers' tests
// and fuzzers) with exact reads and whole writes, the listening sockets and their accept, and the data
// port's buffered reader.
#include <atomic>
#include <cstdint>
#include <cstdio>
#include <functional>
#include <memory>
#include <span>
#include <string>
#include <vector>

namespace ripports {

// The log source of the port threads ("Network").
int LogSource();

// A connection as the port threads use it.
class Stream {
  public:
    virtual ~Stream() = default;
    // Some bytes into `data` (at least one): the count; 0 when the receive time-out passed without
    // data; -1 when the peer closed or the connection failed.
    virtual int ReceiveSome(std::span<uint8_t> data) = 0;
    // Some bytes into `first` and, once it is full, on into `then`, as ReceiveSome counts them. By
    // default only into `first`.
    virtual int ReceiveSome(std::span<uint8_t> first, std::span<uint8_t> then) {
        (void)then;
        return ReceiveSome(first);
    }
    // The length when every byte went out, -1 otherwise.
    virtual int SendAll(std::span<const uint8_t> data) = 0;

    // Exactly data.size() bytes: the length; 0 after a receive time-out (the bytes of a partial read
    // are dropped); -1 when the peer closed or on another error.
    int ReceiveExact(std::span<uint8_t> data);
};

// A connected TCP socket, owned; closed with the object.
class SocketStream : public Stream {
  public:
    explicit SocketStream(int fd) : fd_(fd) {}
    ~SocketStream() override;
    SocketStream(const SocketStream&) = delete;
    SocketStream& operator=(const SocketStream&) = delete;

    int ReceiveSome(std::span<uint8_t> data) override;
    // One receive into both (a scatter read).
    int ReceiveSome(std::span<uint8_t> first, std::span<uint8_t> then) override;
    int SendAll(std::span<const uint8_t> data) override;
    void SetReceiveTimeout(int milliseconds);
    // Ends the connection in both directions: a thread blocked in a receive wakes with -1.
    void Shutdown();
    int fd() const { return fd_; }

  private:
    int fd_;
};

// Bytes in memory, handed out in pieces of at most `piece` bytes; what is sent is kept.
class MemoryStream : public Stream {
  public:
    explicit MemoryStream(std::span<const uint8_t> input, size_t piece = SIZE_MAX)
        : input_(input), piece_(piece == 0 ? 1 : piece) {}
    int ReceiveSome(std::span<uint8_t> data) override;
    // A piece across both, as a socket's scatter read.
    int ReceiveSome(std::span<uint8_t> first, std::span<uint8_t> then) override;
    int SendAll(std::span<const uint8_t> data) override;
    const std::vector<uint8_t>& Sent() const { return sent_; }
    // Sends fail from now on (a peer that went away).
    void FailSends() { failSends_ = true; }

  private:
    std::span<const uint8_t> input_;
    size_t piece_;
    std::vector<uint8_t> sent_;
    bool failSends_ = false;
};

// A TCP socket bound to any address on `port` (already mapped), listening with a backlog of 5. On
// failure logs "bind() failed on socket %s" or "listen() failed on socket %s" and answers -1, with the
// system's reason ("Address already in use") in `reason` when one is given.
int OpenListenSocket(const char* name, uint16_t port, std::string* reason = nullptr);
// The next connection, or -1 when accept failed ("accept() failed on socket %s", not logged once the
// listening socket was closed by the stop). With `log`: "%s waiting connection..." and
// "%s connection accepted from %d.%d.%d.%d".
int AcceptConnection(const char* name, int listening, bool log, const std::atomic<bool>& stopping);

// The data port's reads: through a 512 KiB buffer that one receive fills each time it runs empty,
// optionally mirrored to a dump file. A large read (a line's data) that finds the buffer empty receives
// straight into the caller's bytes, and what follows them into the buffer, in one receive: the line is
// not copied a second time. A receive time-out ends a read with 0 only while `aborting` says so;
// otherwise the read waits on.
class DataReader {
  public:
    static constexpr size_t kBufferSize = 0x80000;
    static constexpr size_t kDirectRead = 1024;  // a read of at least this many bytes may bypass the buffer

    DataReader(Stream& stream, std::function<bool()> aborting);
    // Mirrors every received byte to the file (truncated first); false when it cannot be opened.
    bool StartDump(const std::string& path);
    void StopDump();
    // `data.size()` bytes: the count, 0 after a time-out while aborting, -1 on close or error.
    int Read(std::span<uint8_t> data);
    // Reads and drops `count` bytes; false when they could not all be read.
    bool Discard(size_t count);
    // Forgets what the buffer holds.
    void Empty() { offset_ = count_ = 0; }

  private:
    int Fill();
    // Receives into `data` and on into the emptied buffer: the bytes that went into `data`; 0 after a
    // time-out while aborting, -1 on close or error.
    int ReceiveDirect(std::span<uint8_t> data);
    void Mirror(std::span<const uint8_t> bytes);

    Stream& stream_;
    std::function<bool()> aborting_;
    std::vector<uint8_t> buffer_;
    size_t offset_ = 0, count_ = 0;
    struct FileCloser {
        void operator()(std::FILE* f) const { std::fclose(f); }
    };
    std::unique_ptr<std::FILE, FileCloser> dump_;
};

}  // namespace ripports
