#pragma once
// The bytes of a fuzz input as a peer's side of a connection: a receive that waits for all its bytes
// gets them, or ends the connection (-1) when fewer are left; one that does not wait gets at most `step`
// bytes. With a `timeoutEvery` of n > 0, every n-th receive times out (0) first.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstring>

#include "frameworklib/http/http_request.h"

namespace fuzz {

class ByteStream {
  public:
    ByteStream(const uint8_t* data, size_t size, size_t step, unsigned timeoutEvery = 0)
        : data_(data), size_(size), step_(std::max<size_t>(step, 1)), timeoutEvery_(timeoutEvery) {}

    int Receive(void* buffer, uint32_t length, bool waitAll) {
        if (timeoutEvery_ != 0 && ++calls_ % timeoutEvery_ == 0) return 0;
        const size_t left = size_ - at_;
        if (left == 0) return -1;
        size_t n = std::min<size_t>(length, left);
        if (!waitAll) n = std::min(n, step_);
        if (waitAll && n < length) {
            at_ = size_;
            return -1;
        }
        std::memcpy(buffer, data_ + at_, n);
        at_ += n;
        return static_cast<int>(n);
    }

  private:
    const uint8_t* data_;
    size_t size_;
    size_t step_;
    unsigned timeoutEvery_;
    unsigned calls_ = 0;
    size_t at_ = 0;
};

// The stream as the byte source of the HTTP code.
class HttpStream final : public HttpByteSource {
  public:
    explicit HttpStream(ByteStream& stream) : stream_(stream) {}
    int Receive(void* buffer, uint32_t length, bool waitAll) override {
        return stream_.Receive(buffer, length, waitAll);
    }

  private:
    ByteStream& stream_;
};

}  // namespace fuzz
