#pragma once
// The peer links subscribed to one shared variable, parameter or main-panel widget: at most 8 records
// {link, the handle (or command code) the peer gave for it}. Records of dropped links are freed and
// reused. Changes and notifications run under the list's lock, so a link is never notified after its
// removal. The lock is recursive: a notification may raise an error (a full queue) whose handling
// notifies again on the same thread.
#include <array>
#include <cstdint>
#include <mutex>
#include <vector>

class ZRFshare;
class ZRFshvar;
class ZRFparm;

class ShareSubscriberList {
  public:
    static constexpr int kCapacity = 8;

    struct Record {
        ZRFshare* link = nullptr;  // null: free
        uint64_t handle = 0;       // for a command: the peer's command code in the low 32 bits
    };

    // The first freed record, else the next unused one; false (nothing changed) when all 8 are in use.
    bool Add(ZRFshare* link, uint64_t handle);
    // Frees the first record of that link; false when it has none.
    bool Remove(ZRFshare* link);

    // Queues the variable's value to every subscribed link that is operational (every link when forced).
    void NotifyVar(const ZRFshvar& variable, bool force);
    // Queues the parameter's display text the same way.
    void NotifyParm(ZRFparm& parameter, bool force);
    // Queues the current value to that link's records only, operational or not: a link that enters its
    // operational state learns the changes made after its link was granted, which were not sent then.
    void ResendVar(const ZRFshare* link, const ZRFshvar& variable);
    void ResendParm(const ZRFshare* link, ZRFparm& parameter);
    // Queues a command state (0/1) to every operational subscribed link.
    void NotifyState(int state);

    std::vector<Record> Records() const;  // the records in use, in order
    int Used() const;

  private:
    // Calls send(record) for each record in use, under the lock; only those of `only` when it is given.
    template <class Send>
    void EachRecord(const ZRFshare* only, Send send);

    mutable std::recursive_mutex mutex_;
    std::array<Record, kCapacity> entries_{};
    uint8_t count_ = 0;  // records in use or freed so far
    uint8_t free_ = 0;   // freed records that can be reused
};
