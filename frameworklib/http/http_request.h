#pragma once
// One parsed HTTP request, reused for every request read on a connection. The fixed sizes of the text
// fields are limits the resources rely on; everything read from the wire is bounded before it is kept.
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

// Where a request's bytes come from (the connection's socket; memory in the fuzz target).
class HttpByteSource {
  public:
    virtual ~HttpByteSource() = default;
    // As ZRFsocket::Receive: length bytes with waitAll, else what arrived; 0 on the receive time-out,
    // -1 when the connection closed or failed.
    virtual int Receive(void* buffer, uint32_t length, bool waitAll) = 0;
    // The first byte of a request head arrived; the head's read ended (whole or not).
    virtual void HeadBegins() {}
    virtual void HeadEnds() {}
};

// Bytes received ahead of the parser: a receive takes whatever arrived, as much as fits, and the parser
// takes head lines and body bytes from here. What one request leaves (its body's first bytes, the next
// pipelined request) waits here for the next read.
class HttpInput {
  public:
    static constexpr size_t kSize = 8192;

    std::string_view Pending() const { return {data_.get() + begin_, end_ - begin_}; }
    void Consume(size_t count) { begin_ += count; }
    // Receives into the empty buffer what the source has, at most kSize bytes: the receive's result.
    int Fill(HttpByteSource& source);
    // Moves up to `length` pending bytes to `out`: the count moved.
    size_t Take(char* out, size_t length);

  private:
    std::unique_ptr<char[]> data_;  // kSize bytes once the first receive needs them
    size_t begin_ = 0;
    size_t end_ = 0;
};

struct HttpLimits {
    static constexpr int64_t kDefaultMaxBody = 64 * 1024 * 1024;
    size_t maxHeadBytes = 16384;        // request line and header lines together, line ends included
    int64_t maxBody = kDefaultMaxBody;  // largest POST body taken
};

class HttpRequest {
  public:
    static constexpr size_t kMaxPairs = 511;
    static constexpr size_t kMethodSize = 20;
    static constexpr size_t kPathSize = 2048;
    static constexpr size_t kUserSize = 64;
    static constexpr size_t kBoundarySize = 128;
    static constexpr size_t kMaxLine = 2047;        // characters of one head line
    static constexpr size_t kMaxCredentials = 127;  // characters of the encoded Basic credentials

    // The access level of an account, as ZRFapp::Login gives it: 0 when nothing matches.
    using LoginFunction = std::function<int(std::string& name, std::string_view password)>;

    struct Pair {
        char* name;
        char* value;
    };

    HttpRequest() = default;
    HttpRequest(const HttpRequest&) = delete;
    HttpRequest& operator=(const HttpRequest&) = delete;

    // The status of the reply that refuses a request breaking a limit (see `refusal`).
    static constexpr int kBadRequest = 400;
    static constexpr int kBodyTooLarge = 413;
    static constexpr int kUriTooLong = 414;
    static constexpr int kHeadTooLarge = 431;

    // Reads and parses the next request: the bytes a read took past the request wait for the next one.
    // False when the peer closed, a receive failed or timed out, or
    // the request broke a limit (logged on `logSource`, its refusal in `refusal`): the connection must
    // end then.
    bool Read(HttpByteSource& source);

    // The value of the first pair of that name (exact, case-sensitive), converted like atoi / atof;
    // `fallback` when there is none.
    int GetInt(const char* name, int fallback) const;
    double GetDouble(const char* name, double fallback) const;
    // The value of the first pair of that name, else `fallback`. With `unquote`, a value that begins with
    // '"' loses it and is cut before the next '"' (in place).
    const char* GetString(const char* name, const char* fallback, bool unquote = false);

    // Parses `text` (modified in place) into name/value pairs appended to the table; values are
    // URL-decoded, names are not. Pairs past kMaxPairs are dropped.
    void ParsePairs(char* text, char separator);

    bool IsPost() const { return isPost_; }

    // Set by the server before the first Read.
    LoginFunction login;
    HttpLimits limits;
    int logSource = 0;
    bool keepRawCopy = false;

    // Fields, in the order of the design.
    std::vector<char> queryCopy;  // text after the first '?' of the path, parsed into pairs
    std::vector<char> formCopy;   // copy of an url-encoded POST body, parsed into pairs
    std::vector<char> body;       // the POST body and a terminating NUL
    int32_t contentLength = 0;
    char boundary[kBoundarySize] = {};
    size_t pairCount = 0;
    Pair pairs[kMaxPairs] = {};
    const char* uploadData = nullptr;  // first part of a multipart body, inside `body`
    int32_t uploadLength = 0;
    char method[kMethodSize] = {};
    char path[kPathSize] = {};
    char user[kUserSize] = {};
    int8_t level = 0;
    std::vector<char> rawCopy;  // the head as received and the body, for forwarding
    // The connection ends after the reply: the client asked for "Connection: close", or it speaks
    // HTTP/1.0 and did not ask for "Connection: keep-alive".
    bool connectionClose = false;
    // After a failed Read: the status the server answers before it closes (kBadRequest ...), 0 when the
    // peer closed or went silent before a request began.
    int refusal = 0;
    // Basic credentials came and no account took them.
    bool loginFailed = false;

  private:
    enum class Line { Read, Closed, TooLong };

    void Reset();
    Line ReadLine(HttpByteSource& source, std::string& line, size_t& headBytes);
    bool ParseRequestLine(const std::string& line);
    bool ParseHeader(const std::string& line);
    bool ParseContentLength(const std::string& line);
    void ParseAuthorization(const std::string& line);
    void ParseBoundary(const std::string& line, size_t at);
    bool ReadHead(HttpByteSource& source);
    bool ReadBody(HttpByteSource& source);
    void ParseQueryAndForm(bool form);
    void FindUploadPart();
    const Pair* Find(const char* name) const;
    void Log(const char* format, ...) const __attribute__((format(printf, 2, 3)));

    HttpInput input_;
    std::string line_;  // the head line being parsed
    bool isPost_ = false;
    bool isForm_ = false;
    bool isMultipart_ = false;
    bool hasContentLength_ = false;
};
