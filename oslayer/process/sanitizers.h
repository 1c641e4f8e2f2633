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
