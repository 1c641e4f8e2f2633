#include "oslayer/process/alternate_stack.h"

#include <dlfcn.h>
#include <pthread.h>
#include <sys/mman.h>
#include <unistd.h>

#include <array>
#include <atomic>
#include <cerrno>
#include <mutex>
#include <new>
#include <type_traits>

#include "oslayer/process/sanitizers.h"

namespace {

// Signal stacks of ended threads, guard page included, kept for the threads that start next: unmapping
// one interrupts every processor to flush its address translations, and a server starts a thread for
// every connection.
class StackPool {
  public:
    // A kept mapping of `size` bytes; null when there is none.
    void* Take(size_t size) {
        std::lock_guard lock(mutex_);
        for (size_t i = count_; i-- > 0;) {
            if (kept_[i].size != size) continue;
            void* const mapping = kept_[i].mapping;
            kept_[i] = kept_[--count_];
            return mapping;
        }
        return nullptr;
    }
    // False when the pool is full: the caller unmaps the mapping.
    bool Keep(void* mapping, size_t size) {
        std::lock_guard lock(mutex_);
        if (count_ == kept_.size()) return false;
        kept_[count_++] = {mapping, size};
        return true;
    }

  private:
    struct Mapping {
        void* mapping = nullptr;
        size_t size = 0;
    };
    std::mutex mutex_;
    std::array<Mapping, 64> kept_{};
    size_t count_ = 0;
};

// Trivially destructible: threads that end while the process exits still find it.
static_assert(std::is_trivially_destructible_v<StackPool>);

StackPool& Pool() {
    static StackPool pool;
    return pool;
}

void* MapStack(size_t mappingSize, size_t page) {
    void* mapping =
        mmap(nullptr, mappingSize, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS | MAP_STACK, -1, 0);
    if (mapping == MAP_FAILED) return nullptr;
    // A handler that runs past the end of its stack faults on the guard instead of writing over
    // whatever lies below.
    mprotect(mapping, page, PROT_NONE);
    return mapping;
}

}  // namespace

namespace os {

AlternateSignalStack::AlternateSignalStack(size_t size) {
    const auto page = static_cast<size_t>(sysconf(_SC_PAGESIZE));
    mappingSize_ = page + (size + page - 1) / page * page;
    mapping_ = Pool().Take(mappingSize_);
    if (mapping_ == nullptr) mapping_ = MapStack(mappingSize_, page);
    if (mapping_ == nullptr) return;
    stack_t stack{};
    stack.ss_sp = static_cast<char*>(mapping_) + page;
    stack.ss_size = mappingSize_ - page;
    installed_ = sigaltstack(&stack, &previous_) == 0;
}

AlternateSignalStack::~AlternateSignalStack() {
    if (installed_) {
        if ((previous_.ss_flags & SS_DISABLE) != 0) {
            stack_t off{};
            off.ss_flags = SS_DISABLE;
            sigaltstack(&off, nullptr);
        } else {
            sigaltstack(&previous_, nullptr);
        }
    }
    if (mapping_ != nullptr && !Pool().Keep(mapping_, mappingSize_)) munmap(mapping_, mappingSize_);
}

}  // namespace os

namespace {

std::atomic<size_t> newThreadStackSize{0};

struct ThreadStart {
    void* (*routine)(void*);
    void* argument;
    size_t stackSize;
};

void* RunWithAlternateStack(void* data) {
    const ThreadStart start = *static_cast<ThreadStart*>(data);
    delete static_cast<ThreadStart*>(data);
    const os::AlternateSignalStack stack(start.stackSize);
    return start.routine(start.argument);
}

using CreateFunction = int (*)(pthread_t*, const pthread_attr_t*, void* (*)(void*), void*);

// The pthread_create that this one stands in front of: the C library's, or a sanitizer's.
CreateFunction NextCreate() {
    static const CreateFunction next = [] {
#if defined(KOA_ASAN_BUILD) || defined(KOA_TSAN_BUILD)
        // A sanitizer runtime linked into the program itself (clang's are) defines pthread_create as a weak
        // alias of its interceptor, which this definition replaces: the next one in the lookup is then the
        // C library's, and threads started through it would be unknown to the sanitizer (ThreadSanitizer
        // faults in the first access such a thread makes). The interceptor is called by its own name.
        if (void* found = dlsym(RTLD_DEFAULT, "__interceptor_pthread_create"))
            return reinterpret_cast<CreateFunction>(found);
#endif
        if (void* found = dlsym(RTLD_NEXT, "pthread_create")) return reinterpret_cast<CreateFunction>(found);
        // In a shared library loaded with a lookup scope of its own there may be no next one: the C
        // library's then.
        void* libc = dlopen("libc.so.6", RTLD_NOW | RTLD_NOLOAD);
        return libc ? reinterpret_cast<CreateFunction>(dlsym(libc, "pthread_create")) : nullptr;
    }();
    return next;
}

}  // namespace

void os::giveNewThreadsAlternateStacks(size_t size) {
    NextCreate();  // looked up now, not first while a thread is being started
    newThreadStackSize.store(size);
}

// Every thread of the process starts here, also those that the C++ and Boost libraries create: this
// definition in the program comes before the C library's in the dynamic symbol lookup.
extern "C" int pthread_create(pthread_t* thread, const pthread_attr_t* attributes, void* (*routine)(void*),
                              void* argument) noexcept {
    const CreateFunction next = NextCreate();
    if (next == nullptr) return EAGAIN;
    const size_t stackSize = newThreadStackSize.load();
    if (stackSize == 0) return next(thread, attributes, routine, argument);
    auto* start = new (std::nothrow) ThreadStart{routine, argument, stackSize};
    if (start == nullptr) return EAGAIN;
    const int result = next(thread, attributes, RunWithAlternateStack, start);
    if (result != 0) delete start;
    return result;
}
