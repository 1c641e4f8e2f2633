#pragma once
// One entry of the event history ("events.log"): 128 bytes, fields little-endian at fixed offsets.
#include <array>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>

struct EventLogEntry {
    static constexpr size_t kSize = 128;
    static constexpr size_t kDescriptionSize = 38;  // with its terminating zero
    static constexpr size_t kNotesSize = 77;
    static constexpr uint8_t kCodeInitializing = 120;
    static constexpr uint8_t kCodeMachineReady = 121;
    static constexpr uint8_t kCodeError = 200;

    int32_t time = 0;  // seconds since 1970; 0 when appended: now
    int32_t duration = 0;
    float metres = 0;
    uint8_t code = 0;
    std::string description;  // cut to 37 characters when packed
    std::string notes;        // cut to 76 characters when packed

    std::array<uint8_t, kSize> Pack() const;
    // The texts up to their first zero within their fields.
    static EventLogEntry Parse(std::span<const uint8_t, kSize> bytes);
};

// The event history as the machine's error sink uses it: appends an entry, answering its index or -1.
class EventHistory {
  public:
    virtual ~EventHistory() = default;
    virtual int AppendEvent(const EventLogEntry& entry) = 0;
};
