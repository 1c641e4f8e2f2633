#pragma once
// The memory of a line ring: anonymous pages, blank when made, asked for in 2 MB pages where the system
// gives them. A ring is tens of megabytes per head row; in 4 KiB pages its first touch alone costs tens
// of thousands of page faults, and reading it through as a swathe does misses the address cache often.
#include <cstddef>
#include <cstdint>
#include <span>

namespace printjob {

class RingMemory {
  public:
    RingMemory() = default;
    // Throws std::bad_alloc when the system has no memory for it.
    explicit RingMemory(size_t bytes);
    ~RingMemory();
    RingMemory(RingMemory&& other) noexcept;
    RingMemory& operator=(RingMemory&& other) noexcept;
    RingMemory(const RingMemory&) = delete;
    RingMemory& operator=(const RingMemory&) = delete;

    std::span<uint8_t> View() const { return {data_, size_}; }
    size_t size() const { return size_; }

  private:
    uint8_t* data_ = nullptr;
    size_t size_ = 0;
};

}  // namespace printjob
