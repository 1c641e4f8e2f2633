#pragma once
// A global list of up to 128 records (phases, PID controllers) in registration order, which the
// monitors and web pages read. Records enter at their naming and leave at their destruction, before
// the loop starts and after it ends; the list is guarded by its own mutex.
#include <algorithm>
#include <array>
#include <mutex>
#include <vector>

#include "devices/base/device_log.h"
#include "frameworklib/log/zrf_log.h"

template <typename Record>
class MonitorList {
  public:
    static constexpr size_t kCapacity = 128;

    // Puts the record in the place of the first one for which `replaces` holds, else appends it;
    // false (logged) when the list is full.
    template <typename Replaces>
    bool Add(Record* record, Replaces&& replaces, const char* what) {
        std::lock_guard lock(mutex_);
        Record** end = entries_.data() + count_;
        if (std::find(entries_.data(), end, record) != end) return true;
        Record** same = std::find_if(entries_.data(), end, [&](Record* r) { return replaces(*r); });
        if (same != end) {
            *same = record;
            return true;
        }
        if (count_ == kCapacity) {
            LogPrintfFull(what);
            return false;
        }
        entries_[count_++] = record;
        return true;
    }

    // Takes the record out and closes the gap.
    void Remove(const Record* record) {
        std::lock_guard lock(mutex_);
        Record** end = entries_.data() + count_;
        Record** at = std::find(entries_.data(), end, record);
        if (at == end) return;
        std::copy(at + 1, end, at);
        entries_[--count_] = nullptr;
    }

    bool Contains(const Record* record) const {
        std::lock_guard lock(mutex_);
        return std::find(entries_.data(), entries_.data() + count_, record) != entries_.data() + count_;
    }

    std::vector<Record*> Entries() const {
        std::lock_guard lock(mutex_);
        return std::vector<Record*>(entries_.data(), entries_.data() + count_);
    }

  private:
    static void LogPrintfFull(const char* what) {
        LogPrintf(GetLog(), dev::AutomationLogSource(), "%s refused: the list holds %zu entries", what,
                  kCapacity);
    }

    mutable std::mutex mutex_;
    std::array<Record*, kCapacity> entries_{};
    size_t count_ = 0;
};
