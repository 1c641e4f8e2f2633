#pragma once
// Implementation-holder convention. A public class Foo keeps its whole state in one object of
// zr::pimpl<Foo>, defined in Foo's source file (usually derived from zr::Object):
//
//   // foo.h
//   class Foo {
//   public:
//       Foo();
//       ~Foo();           // defined in foo.cpp, where zr::pimpl<Foo> is complete
//       int value() const;
//   private:
//       zr::pimpl_ptr<Foo> impl_;
//   };
//
//   // foo.cpp
//   template <> class zr::pimpl<Foo> : public zr::Object { public: mutable std::mutex mutex; int value = 0;
//   }; Foo::Foo() : impl_(zr::make_pimpl<Foo>()) {} Foo::~Foo() = default; int Foo::value() const {
//   std::lock_guard lock(impl_->mutex); return impl_->value; }
//
// Where the state is shared between threads, every forwarding operation holds the
// implementation's mutex for its whole access.
#include <memory>
#include <new>
#include <utility>

namespace zr {

template <class T>
class pimpl;

template <class T>
using pimpl_ptr = std::unique_ptr<pimpl<T>>;

// Creates the implementation through its class-level allocation. That allocation answers null
// on exhaustion; a public object must never be left without its implementation, so this throws.
template <class T, class... Args>
pimpl_ptr<T> make_pimpl(Args&&... args) {
    pimpl_ptr<T> impl(new pimpl<T>(std::forward<Args>(args)...));
    if (!impl) throw std::bad_alloc();
    return impl;
}

}  // namespace zr
