#pragma once
// Shared objects built in memory from the C heap and released through zr::memory::deleter_t.
#include <cstdlib>
#include <memory>
#include <new>
#include <utility>

#include "corelib/memory/allocator.h"

namespace zr::threads {

template <class T, class... Args>
std::shared_ptr<T> make_heap_shared(Args&&... args) {
    void* memory = std::malloc(sizeof(T));
    if (!memory) throw std::bad_alloc();
    T* object = nullptr;
    try {
        object = new (memory) T(std::forward<Args>(args)...);
    } catch (...) {
        std::free(memory);
        throw;
    }
    return std::shared_ptr<T>(object, memory::deleter_t());  // releases the object if this throws
}

}  // namespace zr::threads
