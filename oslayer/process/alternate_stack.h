#pragma once
// Alternate signal stacks: the stack a signal handler runs on, so that a handler can still run when a
// thread has used up its own stack (a stack overflow).
#include <signal.h>

#include <cstddef>

namespace os {

// Gives the calling thread an alternate signal stack of `size` bytes (with a guard page below it) for
// the object's lifetime; the stack that was installed before, if any, returns when the object ends.
// Create and destroy it on the same thread.
class AlternateSignalStack {
  public:
    explicit AlternateSignalStack(size_t size);
    ~AlternateSignalStack();
    AlternateSignalStack(const AlternateSignalStack&) = delete;
    AlternateSignalStack& operator=(const AlternateSignalStack&) = delete;

    // False when the memory could not be mapped or the system refused the stack.
    bool installed() const { return installed_; }

  private:
    void* mapping_ = nullptr;
    size_t mappingSize_ = 0;
    stack_t previous_{};
    bool installed_ = false;
};

// From the call on, every thread the process starts (std::thread, Boost.Thread, any pthread_create)
// runs its whole body with an AlternateSignalStack of `size` bytes; 0 stops this for threads started
// afterwards. Threads that run already are not touched.
void giveNewThreadsAlternateStacks(size_t size);

}  // namespace os
