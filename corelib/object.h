#pragma once
// Root class of the core library: no data, a virtual destructor, and class-level allocation on
// the C run-time heap.
#include "corelib/memory/allocator.h"
#include "corelib/memory/managed.h"

namespace zr {

class Object : public memory::Managed<Object, memory::SysAllocator<Object>> {
  public:
    Object() = default;
    Object(const Object&) = default;
    Object& operator=(const Object&) = default;
    ~Object() override = default;
};

}  // namespace zr
