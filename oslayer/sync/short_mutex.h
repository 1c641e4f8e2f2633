#pragma once
// A mutex for a short critical section that many threads take in turn: a thread that finds it taken
// spins for a moment before it sleeps (the C library's adaptive mutex), so that a holder that is about
// to let go hands over without a sleep and a wake-up, and a thread that just let go does not take it
// again ahead of the sleepers as often. Lockable like std::mutex.
#include <pthread.h>

namespace os {

class ShortMutex {
  public:
    ShortMutex() {
        pthread_mutexattr_t attributes;
        pthread_mutexattr_init(&attributes);
        pthread_mutexattr_settype(&attributes, PTHREAD_MUTEX_ADAPTIVE_NP);
        pthread_mutex_init(&mutex_, &attributes);
        pthread_mutexattr_destroy(&attributes);
    }
    ~ShortMutex() { pthread_mutex_destroy(&mutex_); }
    ShortMutex(const ShortMutex&) = delete;
    ShortMutex& operator=(const ShortMutex&) = delete;

    void lock() { pthread_mutex_lock(&mutex_); }
    bool try_lock() { return pthread_mutex_trylock(&mutex_) == 0; }
    void unlock() { pthread_mutex_unlock(&mutex_); }

  private:
    pthread_mutex_t mutex_;
};

}  // namespace os
