#pragma once
// Counts every operator new of the program while `countingAllocations` is set. Include it in exactly one
// source file of a program: it replaces the global operator new and delete. A sanitizer build keeps the
// sanitizer's own operators (clang links them into the program) and counts every allocation through the
// sanitizer's allocation hook instead.
#include <atomic>
#include <cstdlib>
#include <new>

#include "oslayer/process/sanitizers.h"

inline std::atomic<bool> countingAllocations{false};
inline std::atomic<int64_t> allocationCount{0};

#if defined(KOA_ASAN_BUILD) || defined(KOA_TSAN_BUILD)
inline void CountAllocation(const volatile void*, size_t) {
    if (countingAllocations.load(std::memory_order_relaxed))
        allocationCount.fetch_add(1, std::memory_order_relaxed);
}
// Not inline: an unused inline variable need not be initialised at all.
[[maybe_unused]] static const bool allocationHookInstalled = os::installAllocationHook(CountAllocation);
#else

inline void* CountedAllocate(std::size_t size) {
    if (countingAllocations.load(std::memory_order_relaxed))
        allocationCount.fetch_add(1, std::memory_order_relaxed);
    if (void* p = std::malloc(size == 0 ? 1 : size)) return p;
    throw std::bad_alloc();
}

void* operator new(std::size_t size) {
    return CountedAllocate(size);
}
void* operator new[](std::size_t size) {
    return CountedAllocate(size);
}
void operator delete(void* p) noexcept {
    std::free(p);
}
void operator delete[](void* p) noexcept {
    std::free(p);
}
void operator delete(void* p, std::size_t) noexcept {
    std::free(p);
}
void operator delete[](void* p, std::size_t) noexcept {
    std::free(p);
}
#endif
