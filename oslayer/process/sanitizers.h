#pragma once
// Which sanitizer the build has: GCC says so with its __SANITIZE_* macros, clang with its features.
// KOA_ASAN_BUILD and KOA_TSAN_BUILD are defined (to 1) only in such builds.

#if defined(__SANITIZE_ADDRESS__)
#define KOA_ASAN_BUILD 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
#define KOA_ASAN_BUILD 1
#endif
#endif

#if defined(__SANITIZE_THREAD__)
#define KOA_TSAN_BUILD 1
#elif defined(__has_feature)
#if __has_feature(thread_sanitizer)
#define KOA_TSAN_BUILD 1
#endif
#endif

#if defined(KOA_ASAN_BUILD) || defined(KOA_TSAN_BUILD)
#include <cstddef>

// From the sanitizers' allocator interface, whose header GCC does not ship.
extern "C" int __sanitizer_install_malloc_and_free_hooks(void (*malloc_hook)(const volatile void*, size_t),
                                                         void (*free_hook)(const volatile void*));

namespace os {

// Has the sanitizer call `hook` after every allocation of the process; false when it cannot. The
// sanitizers take hooks only as a pair: a free hook that does nothing goes with it.
inline bool installAllocationHook(void (*hook)(const volatile void*, size_t)) {
    return __sanitizer_install_malloc_and_free_hooks(hook, [](const volatile void*) {}) != 0;
}

}  // namespace os
#endif
