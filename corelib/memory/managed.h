#pragma once
// Class-level allocation through a core allocator. A class derived from Managed is allocated and
// released through Alloc; exhaustion makes the allocation answer null, so `new` of such a class
// constructs nothing and yields null.
#include <cstddef>
#include <new>

namespace zr::memory {

template <class T, class Alloc>
class Managed {
  public:
    Managed() = default;
    Managed(const Managed&) = default;
    Managed& operator=(const Managed&) = default;
    virtual ~Managed() = default;

    static void* operator new(std::size_t size) noexcept { return Alloc().allocate(size); }
    static void* operator new[](std::size_t size) noexcept { return Alloc().allocate(size); }
    static void operator delete(void* block) noexcept { Alloc().deallocate(block); }
    static void operator delete[](void* block) noexcept { Alloc().deallocate(block); }

    // The class-level functions above hide the global placement forms; keep them usable.
    static void* operator new(std::size_t, void* where) noexcept { return where; }
    static void operator delete(void*, void*) noexcept {}
};

}  // namespace zr::memory
