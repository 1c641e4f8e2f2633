/*
 * Holds one private anonymous mapping per object: the constructor maps it, a move hands it on, and
 * the destructor unmaps it. A null pointer means that nothing is owned.
 */
#include "printing/engine/ring_memory.h"

#include <sys/mman.h>

#include <new>
#include <utility>

namespace printjob {

RingMemory::RingMemory(size_t bytes) {
    if (bytes == 0) return;
    void* at = ::mmap(nullptr, bytes, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    if (at == MAP_FAILED) throw std::bad_alloc();
    // Only advice: without large pages the ring works all the same.
    ::madvise(at, bytes, MADV_HUGEPAGE);
    data_ = static_cast<uint8_t*>(at);
    size_ = bytes;
}

RingMemory::~RingMemory() {
    if (data_) ::munmap(data_, size_);
}

// Empties the source, so that its destructor does not unmap pages that now belong here.
RingMemory::RingMemory(RingMemory&& other) noexcept
    : data_(std::exchange(other.data_, nullptr)), size_(std::exchange(other.size_, 0)) {}

RingMemory& RingMemory::operator=(RingMemory&& other) noexcept {
    if (this != &other) {
        // The old mapping goes first: the next line overwrites the only pointer to it.
        if (data_) ::munmap(data_, size_);
        data_ = std::exchange(other.data_, nullptr);
        size_ = std::exchange(other.size_, 0);
    }
    return *this;
}

}  // namespace printjob
