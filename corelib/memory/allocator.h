#pragma once
// The core library's allocators. All of them lead to the C run-time heap (malloc/free):
// SysAllocator for the class-level allocation of zr::Object, StdAllocator to let standard
// containers take their nodes and arrays from a core allocator.
#include <cstddef>
#include <cstdlib>
#include <limits>
#include <new>
#include <type_traits>

namespace zr::memory {

// Polymorphic base of the allocators; no data.
template <class T>
class BasicAllocator {
  public:
    BasicAllocator() = default;
    BasicAllocator(const BasicAllocator&) = default;
    BasicAllocator& operator=(const BasicAllocator&) = default;
    virtual ~BasicAllocator() = default;
};

// malloc/free. Exhaustion is answered with a null block, never with an exception.
template <class T>
class SysAllocator : public BasicAllocator<T> {
  public:
    using value_type = T;
    template <class U>
    struct rebind {
        using other = SysAllocator<U>;
    };

    SysAllocator() = default;
    template <class U>
    SysAllocator(const SysAllocator<U>&) noexcept {}

    void* allocate(std::size_t bytes) noexcept { return std::malloc(bytes); }
    void deallocate(void* block) noexcept { std::free(block); }
};

template <class T, class U>
bool operator==(const SysAllocator<T>&, const SysAllocator<U>&) noexcept {
    return true;
}

// Adaptor meeting the standard allocator requirements over a core allocator A. It holds one A
// by value; a rebound adaptor holds an A rebound to the new element type.
template <class T, class A = SysAllocator<T>>
class StdAllocator {
  public:
    using value_type = T;
    using size_type = std::size_t;
    using difference_type = std::ptrdiff_t;
    using propagate_on_container_move_assignment = std::true_type;
    using is_always_equal = std::true_type;  // the core allocators hold no state
    template <class U>
    struct rebind {
        using other = StdAllocator<U, typename A::template rebind<U>::other>;
    };

    StdAllocator() = default;
    StdAllocator(const StdAllocator&) = default;
    StdAllocator& operator=(const StdAllocator&) = default;
    template <class U, class B>
    StdAllocator(const StdAllocator<U, B>& other) noexcept : alloc_(other.allocator()) {}
    virtual ~StdAllocator() = default;

    // n elements as one block from A. Containers cannot live with a null block, so exhaustion
    // (or a count whose size overflows) is reported the standard way, with std::bad_alloc.
    T* allocate(std::size_t n) {
        if (n > std::numeric_limits<std::size_t>::max() / sizeof(T)) throw std::bad_array_new_length();
        void* block = alloc_.allocate(n * sizeof(T));
        if (block == nullptr) throw std::bad_alloc();
        return static_cast<T*>(block);
    }
    void deallocate(T* block, std::size_t /*n*/) noexcept { alloc_.deallocate(block); }

    const A& allocator() const noexcept { return alloc_; }

  private:
    A alloc_;
};

template <class T, class A, class U, class B>
bool operator==(const StdAllocator<T, A>&, const StdAllocator<U, B>&) noexcept {
    return true;
}

// Deleter for shared pointers to objects built in memory from the C heap: runs the destructor,
// then frees the memory. A null pointer is ignored.
struct deleter_t {
    template <class T>
    void operator()(T* object) const noexcept {
        if (object == nullptr) return;
        object->~T();
        std::free(const_cast<std::remove_const_t<T>*>(object));
    }
};

}  // namespace zr::memory
