// The relay of a forward target's reply: what the browser gets, byte for byte, and when the link to the
// target or the browser must end.
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "frameworklib/http/http_relay.h"

using namespace std::string_literals;

namespace {

// The target's side of the link: its reply, then the link closes.
class Reply final : public HttpByteSource {
  public:
    explicit Reply(std::string bytes) : bytes_(std::move(bytes)) {}
    int Receive(void* buffer, uint32_t length, bool waitAll) override {
        const size_t left = bytes_.size() - at_;
        if (left == 0 || (waitAll && left < length)) return -1;
        const size_t n = std::min<size_t>(length, left);
        std::memcpy(buffer, bytes_.data() + at_, n);
        at_ += n;
        return static_cast<int>(n);
    }

  private:
    std::string bytes_;
    size_t at_ = 0;
};

struct Relayed {
    http::Relay result;
    std::string browser;
};

Relayed Relay(const std::string& reply, bool closing, size_t maxHead = 16384, size_t browserTakes = 1 << 20) {
    Reply target(reply);
    std::string browser;
    const auto send = [&](const char* data, size_t size) {
        if (browser.size() + size > browserTakes) return false;
        browser.append(data, size);
        return true;
    };
    const http::Relay result = http::RelayReply(target, send, closing, maxHead);
    return {result, browser};
}

TEST(HttpRelay, TheHeadAndAsManyBodyBytesAsItsContentLengthSaysPass) {
    struct Case {
        const char* what;
        std::string reply;
        bool closing;
        std::string browser;
    };
    const Case cases[] = {
        {"plain", "HTTP/1.0 200 OK\r\nContent-Length: 2\r\n\r\nokREST", false,
         "HTTP/1.0 200 OK\r\nContent-Length: 2\r\n\r\nok"},
        // Header names in any case; a name that only ends in "Content-Length" is another header.
        {"lower case", "HTTP/1.1 200 OK\r\ncontent-length:2\r\n\r\nok", false,
         "HTTP/1.1 200 OK\r\ncontent-length:2\r\n\r\nok"},
        {"other header", "HTTP/1.1 200 OK\r\nX-Original-Content-Length: 99\r\nCONTENT-LENGTH: 3\r\n\r\nabc",
         false, "HTTP/1.1 200 OK\r\nX-Original-Content-Length: 99\r\nCONTENT-LENGTH: 3\r\n\r\nabc"},
        {"no length", "HTTP/1.1 204 No Content\nServer: x\n\nignored", false,
         "HTTP/1.1 204 No Content\r\nServer: x\r\n\r\n"},
        // An earlier reply on the kept link sent more than its length: its line ends are no head.
        {"blank lines first", "\r\n\nHTTP/1.1 200 OK\r\nContent-Length: 2\r\n\r\nok", false,
         "HTTP/1.1 200 OK\r\nContent-Length: 2\r\n\r\nok"},
        {"not a number", "HTTP/1.1 200 OK\r\nContent-Length: many\r\n\r\nx", false,
         "HTTP/1.1 200 OK\r\nContent-Length: many\r\n\r\n"},
        // The browser's request ends the connection: one "Connection: close" in place of the target's.
        {"closing", "HTTP/1.1 200 OK\r\nconnection: Keep-Alive\r\nContent-Length: 2\r\n\r\nok", true,
         "HTTP/1.1 200 OK\r\nContent-Length: 2\r\nConnection: close\r\n\r\nok"},
    };
    for (const Case& c : cases) {
        const Relayed r = Relay(c.reply, c.closing);
        EXPECT_EQ(r.result, http::Relay::kDone) << c.what;
        EXPECT_EQ(r.browser, c.browser) << c.what;
    }
}

TEST(HttpRelay, ACutOffOrOversizedReplyEndsTheBrowsersConnection) {
    EXPECT_EQ(Relay("", false).result, http::Relay::kNothingSent);
    // Found by fuzzing: empty lines and a status line cut off were passed on as a whole reply.
    EXPECT_EQ(Relay("\r\n\r\n?\0!\x02H"s, false).result, http::Relay::kNothingSent);
    // The head cut off: what came goes out, then the connection ends.
    Relayed r = Relay("HTTP/1.1 200 OK\r\nServer: x", false);
    EXPECT_EQ(r.result, http::Relay::kBroken);
    EXPECT_EQ(r.browser, "HTTP/1.1 200 OK\r\n");
    // The body shorter than its length.
    r = Relay("HTTP/1.1 200 OK\r\nContent-Length: 5000\r\n\r\nshort", false);
    EXPECT_EQ(r.result, http::Relay::kBroken);
    EXPECT_EQ(r.browser, "HTTP/1.1 200 OK\r\nContent-Length: 5000\r\n\r\n");
    // A head line over 2047 characters, and a head without end: never read whole into memory.
    r = Relay("HTTP/1.1 200 OK\r\nX-Long: " + std::string(3000, 'a') + "\r\n\r\n", false);
    EXPECT_EQ(r.result, http::Relay::kBroken);
    EXPECT_EQ(r.browser, "HTTP/1.1 200 OK\r\n");
    std::string endless = "HTTP/1.1 200 OK\r\n";
    for (int i = 0; i < 1000; ++i) endless += "X-Line: " + std::to_string(i) + "\r\n";
    r = Relay(endless + "\r\n", false, 1024);
    EXPECT_EQ(r.result, http::Relay::kBroken);
    EXPECT_LE(r.browser.size(), 1024u + 20u);
    EXPECT_EQ(r.browser.find("\r\n\r\n"), std::string::npos);
    // A browser that takes no more.
    r = Relay("HTTP/1.1 200 OK\r\nContent-Length: 3000\r\n\r\n" + std::string(3000, 'b'), false, 16384, 100);
    EXPECT_EQ(r.result, http::Relay::kBroken);
}

}  // namespace
