#pragma once
// Singleton policies.
//
//   class LogManager : public zr::Object, public zr::Singleton<LogManager>::Dynamic { ... };
//   new zr::Singleton<LogManager>::DynamicAccessor(args...);   // owner creates it
//   zr::Singleton<LogManager>::instance();                       // null while absent
//   zr::Singleton<LogManager>::destroyInstance();                // owner deletes it
//
//   class CryptManager : public zr::Object, public zr::Singleton<CryptManager>::Static<1> { ... };
//   CryptManager::instance();   // created on first use, exactly once, deleted at process exit
#include <atomic>
#include <cstdlib>
#include <memory>
#include <mutex>
#include <new>
#include <utility>

namespace zr {

template <class T>
class Singleton {
  public:
    class Dynamic;
    class DynamicAccessor;
    template <int N>
    class Static;

    // The object of the Dynamic policy, or null while none exists.
    static T* instance() noexcept {
        Dynamic* const base = instance_.load(std::memory_order_acquire);
        return base == nullptr ? nullptr : static_cast<T*>(base);
    }
    static bool hasInstance() noexcept { return instance_.load(std::memory_order_acquire) != nullptr; }

    // Runs the destructor of the object created through DynamicAccessor and frees its memory.
    static void destroyInstance() { delete static_cast<DynamicAccessor*>(instance()); }

  private:
    // One per T in the process; written only by Dynamic's constructor and destructor.
    static inline std::atomic<Dynamic*> instance_{nullptr};
};

// Base of T: its construction publishes the object before T's own members are built, its
// destruction clears the pointer after they are gone.
template <class T>
class Singleton<T>::Dynamic {
  public:
    Dynamic(const Dynamic&) = delete;
    Dynamic& operator=(const Dynamic&) = delete;

    static T* instance() noexcept { return Singleton<T>::instance(); }
    static bool hasInstance() noexcept { return Singleton<T>::hasInstance(); }
    static void destroyInstance() { Singleton<T>::destroyInstance(); }

  protected:
    Dynamic() noexcept { Singleton<T>::instance_.store(this, std::memory_order_release); }
    ~Dynamic() { Singleton<T>::instance_.store(nullptr, std::memory_order_release); }
};

// The class through which the owner creates and deletes T, on the C heap; it may reach T's
// protected constructors and destructor.
template <class T>
class Singleton<T>::DynamicAccessor : public T {
  public:
    template <class... Args>
    explicit DynamicAccessor(Args&&... args) : T(std::forward<Args>(args)...) {}

    static void* operator new(std::size_t size) {
        if (void* block = std::malloc(size)) return block;
        throw std::bad_alloc();
    }
    static void operator delete(void* block) noexcept { std::free(block); }
};

// Created on first use, exactly once even under concurrent first use; a process-wide holder
// deletes it when the process exits. Only the policy Static<1> exists.
template <class T>
template <int N>
class Singleton<T>::Static {
    static_assert(N == 1, "only Static<1> is defined");

  public:
    Static(const Static&) = delete;
    Static& operator=(const Static&) = delete;

    static T* instance() {
        std::call_once(once_, [] { holder_.reset(new Impl()); });
        return holder_.get();
    }

  protected:
    Static() = default;
    ~Static() = default;

  private:
    class Impl : public T {
      public:
        Impl() = default;
    };
    static inline std::once_flag once_;
    static inline std::unique_ptr<Impl> holder_;
};

}  // namespace zr
