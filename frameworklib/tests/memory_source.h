#pragma once
// An HttpByteSource over bytes in memory, for the request parser and the resources' tests.
#include <algorithm>
#include <cstring>
#include <string>

#include "frameworklib/http/http_request.h"

// Request bytes from memory, handed out in pieces of at most `step` bytes.
class MemorySource : public HttpByteSource {
  public:
    explicit MemorySource(std::string data, size_t step = 1000) : data_(std::move(data)), step_(step) {}
    int Receive(void* buffer, uint32_t length, bool waitAll) override {
        if (at_ >= data_.size()) return -1;
        size_t n = std::min<size_t>(length, data_.size() - at_);
        if (!waitAll) n = std::min(n, step_);
        if (waitAll && n < length) {
            at_ = data_.size();
            return -1;
        }
        std::memcpy(buffer, data_.data() + at_, n);
        at_ += n;
        return static_cast<int>(n);
    }

  private:
    std::string data_;
    size_t step_;
    size_t at_ = 0;
};
