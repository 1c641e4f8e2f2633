#include "oslayer/process/alternate_stack.h"

#include <gtest/gtest.h>
#include <pthread.h>

#include <string>
#include <thread>

#include "oslayer/process/sanitizers.h"

#ifdef KOA_ASAN_BUILD
// From AddressSanitizer's interface, whose header GCC does not ship: what the address belongs to
// ("stack", "heap", "global", ...; "wild" when nothing the sanitizer knows).
extern "C" const char* __asan_locate_address(void* address, char* name, size_t nameSize, void** regionAddress,
                                             size_t* regionSize);
#endif

namespace {

// The size of the calling thread's alternate signal stack; 0 when it has none.
size_t AlternateStackSize() {
    stack_t current{};
    if (sigaltstack(nullptr, &current) != 0 || (current.ss_flags & SS_DISABLE) != 0) return 0;
    return current.ss_size;
}

size_t SizeOnNewThread() {
    size_t size = 0;
    std::thread([&] { size = AlternateStackSize(); }).join();
    return size;
}

TEST(AlternateSignalStack, InstallsForItsLifetimeAndRestoresThePrevious) {
    std::thread([] {
        const size_t before = AlternateStackSize();  // a sanitizer's, or none
        {
            const os::AlternateSignalStack stack(100'000);
            ASSERT_TRUE(stack.installed());
            EXPECT_GE(AlternateStackSize(), 100'000u);
            EXPECT_LT(AlternateStackSize(), 100'000u + 4096);
        }
        EXPECT_EQ(AlternateStackSize(), before);
    }).join();
}

// Where the calling thread's alternate signal stack begins; null when it has none.
void* AlternateStackStart() {
    stack_t current{};
    if (sigaltstack(nullptr, &current) != 0 || (current.ss_flags & SS_DISABLE) != 0) return nullptr;
    return current.ss_sp;
}

// A thread's stack is kept when the thread ends and serves the next thread: no mapping and unmapping
// for each of a server's short connection threads.
TEST(AlternateSignalStack, AnEndedThreadsStackServesTheNextThread) {
    constexpr size_t kSize = 200 * 1024;  // a size no sanitizer uses
    const auto startOnThread = [] {
        void* start = nullptr;
        std::thread([&] {
            const os::AlternateSignalStack stack(kSize);
            start = stack.installed() ? AlternateStackStart() : nullptr;
        }).join();
        return start;
    };
    void* const first = startOnThread();
    ASSERT_NE(first, nullptr);
    EXPECT_EQ(startOnThread(), first);
    // Two at once get two stacks.
    std::thread([&] {
        const os::AlternateSignalStack stack(kSize);
        EXPECT_EQ(AlternateStackStart(), first);
        EXPECT_NE(startOnThread(), first);
    }).join();
}

TEST(AlternateSignalStack, EveryNewThreadGetsOneWhileAsked) {
    constexpr size_t kSize = 300 * 1024;  // a size no sanitizer uses
    os::giveNewThreadsAlternateStacks(kSize);
    EXPECT_EQ(SizeOnNewThread(), kSize);
    // Also a thread started through the C interface, which returns a value.
    pthread_t thread;
    ASSERT_EQ(pthread_create(
                  &thread, nullptr,
                  [](void*) -> void* { return reinterpret_cast<void*>(AlternateStackSize()); }, nullptr),
              0);
    void* result = nullptr;
    ASSERT_EQ(pthread_join(thread, &result), 0);
    EXPECT_EQ(reinterpret_cast<size_t>(result), kSize);

    os::giveNewThreadsAlternateStacks(0);
    EXPECT_NE(SizeOnNewThread(), kSize);
}

// A thread started with an alternate stack is started through the sanitizer, which knows its stack.
TEST(AlternateSignalStack, NewThreadsWithOneAreStartedThroughTheSanitizer) {
#ifndef KOA_ASAN_BUILD
    GTEST_SKIP() << "AddressSanitizer tells which stack an address is on";
#else
    os::giveNewThreadsAlternateStacks(300 * 1024);
    std::string owner;
    std::thread([&] {
        volatile char local[64] = {};
        owner = __asan_locate_address(const_cast<char*>(local), nullptr, 0, nullptr, nullptr);
    }).join();
    os::giveNewThreadsAlternateStacks(0);
    EXPECT_EQ(owner, "stack");
#endif
}

}  // namespace
