#pragma once
// Passing a forward target's reply on to the browser: its head line by line, then as many body bytes as
// its Content-Length says. When the browser's request ends the connection, the target's "Connection:"
// lines give way to one "Connection: close".
#include <cstddef>
#include <cstdint>
#include <functional>
#include <string_view>

#include "frameworklib/http/http_request.h"

namespace http {

enum class Relay {
    kDone,         // head and body went out whole
    kNothingSent,  // the target said nothing: no head line came
    kBroken,       // the reply was cut off, its head was too long, or the browser took it no longer
};

// Sends bytes to the browser; false when they did not all go out.
using RelaySend = std::function<bool(const char* data, size_t size)>;

// The body length a "Content-Length:" head line (the name in any case) gives: 0 for a value that is no
// number of bytes; -1 for any other line.
int64_t RelayedContentLength(std::string_view line);

// Reads the target's reply and sends it on; a head of more than `maxHead` bytes is cut off there. Empty
// lines before the status line (an earlier reply's body longer than its length) are passed over.
Relay RelayReply(HttpByteSource& target, const RelaySend& send, bool closing, size_t maxHead);

}  // namespace http
