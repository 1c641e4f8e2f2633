#pragma once
// Kernel-object style synchronisation: events and semaphores that one thread can wait on
// together, with a time-out, and learn which of them ended the wait.
#include <chrono>
#include <cstdint>
#include <initializer_list>
#include <optional>
#include <span>
#include <vector>

namespace os {

using Timeout = std::optional<std::chrono::milliseconds>;  // nullopt: wait without limit
inline constexpr Timeout kInfinite = std::nullopt;
inline constexpr int kWaitTimeout = -1;

struct Waiter;

// Base of every object a thread can wait on. All state of all waitables is guarded by one
// process-wide mutex held only for a few instructions; each waiter has its own condition variable,
// so a signal wakes only the threads waiting on that object.
class Waitable {
public:
    Waitable() = default;
    Waitable(const Waitable&) = delete;
    Waitable& operator=(const Waitable&) = delete;
    virtual ~Waitable();

    // Waits for this one object. True when it was signalled (and taken), false on time-out.
    bool wait(Timeout timeout = kInfinite);

protected:
    friend int waitAny(std::span<Waitable* const>, Timeout);
    friend int waitAll(std::span<Waitable* const>, Timeout);

    // Called with the global lock held.
    virtual bool signalled() const = 0;
    virtual void take() = 0;  // consume one signal (auto-reset events, semaphores)
    void notifyLocked();

private:
    friend struct WaitRegistration;
    std::vector<Waiter*> waiters_;
};

class Event : public Waitable {
public:
    explicit Event(bool manualReset = false, bool initialState = false);
    void set();
    void reset();
    bool isSet() const;

private:
    bool signalled() const override { return state_; }
    void take() override;
    const bool manualReset_;
    bool state_;
};

class Semaphore : public Waitable {
public:
    Semaphore(int32_t initialCount, int32_t maximumCount);
    // Adds count; false (and no change) when that would pass the maximum or count is not positive.
    bool release(int32_t count = 1, int32_t* previous = nullptr);
    int32_t count() const;

private:
    bool signalled() const override { return count_ > 0; }
    void take() override { --count_; }
    int32_t count_;
    const int32_t maximum_;
};

// Waits until one of the objects is signalled; the first signalled one in list order wins and
// is taken. Returns its index, or kWaitTimeout.
int waitAny(std::span<Waitable* const> objects, Timeout timeout = kInfinite);
inline int waitAny(std::initializer_list<Waitable*> objects, Timeout timeout = kInfinite) {
    return waitAny(std::span<Waitable* const>(objects.begin(), objects.size()), timeout);
}

// Waits until all objects are signalled at the same moment, then takes them all. Returns 0, or
// kWaitTimeout.
int waitAll(std::span<Waitable* const> objects, Timeout timeout = kInfinite);
inline int waitAll(std::initializer_list<Waitable*> objects, Timeout timeout = kInfinite) {
    return waitAll(std::span<Waitable* const>(objects.begin(), objects.size()), timeout);
}

}  // namespace os
