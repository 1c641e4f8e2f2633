#pragma once
// Holds back the answers to an address that keeps failing Basic logins: once it failed
// Limits::failures logins within Limits::window, its answers (to right credentials too, so that they
// tell nothing sooner) go out one per Limits::delay at most, whatever number of connections it opens.
// An answer that would wait longer than Limits::longestWait is refused at once. The address is let go
// when its failures have left the window.
//
// Thread-safe. The times come from the caller, so that tests need no clock.
#include <atomic>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <mutex>
#include <optional>
#include <unordered_map>

class LoginThrottle {
  public:
    using Clock = std::chrono::steady_clock;

    struct Limits {
        static constexpr int kFailures = 10;
        static constexpr std::chrono::seconds kWindow{60};
        static constexpr std::chrono::milliseconds kDelay{1000};
        static constexpr std::chrono::seconds kLongestWait{30};

        int failures = kFailures;                    // failed logins within the window that hold the address
        Clock::duration window = kWindow;            // how long a failure counts
        Clock::duration delay = kDelay;              // between two answers to a held address
        Clock::duration longestWait = kLongestWait;  // an answer that would wait longer is refused
    };
    // Addresses kept at most; beyond, the ones whose failures have left the window go first (looked for
    // once a second at most), else any one.
    static constexpr size_t kMaxAddresses = 4096;

    // What to do with a request's answer.
    struct Hold {
        bool refused = false;    // too many answers wait already: refuse it at once
        Clock::duration wait{};  // else how long the answer waits
        bool started = false;    // this answer is the first the address's failures hold back
    };

    LoginThrottle();
    explicit LoginThrottle(const Limits& limits);

    // A failed login from the address (IPv4, any byte order, as long as it is always the same).
    void Failed(uint32_t address, Clock::time_point now);
    // The hold of an answer to the address now; no wait for an address that is not held.
    Hold Answer(uint32_t address, Clock::time_point now);
    // No address has failed a login (cheap: no lock).
    bool Idle() const { return size_.load(std::memory_order_relaxed) == 0; }

  private:
    struct Entry {
        std::deque<Clock::time_point> failures;  // the latest, at most Limits::failures
        Clock::time_point nextAnswer{};          // the earliest time of the next held answer
        bool held = false;
    };

    void Forget(Clock::time_point now);
    bool Held(Entry& entry, Clock::time_point now) const;

    const Limits limits_;
    std::mutex mutex_;
    std::unordered_map<uint32_t, Entry> entries_;
    Clock::time_point lastForget_{};
    std::atomic<size_t> size_{0};
};
