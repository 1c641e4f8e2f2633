#pragma once
// The message queue of a UI window: other threads post messages to it, the UI thread takes them in
// the order they were posted. A message may own a payload (a heap record), which passes to the
// receiver with the message; a message that is dropped frees its payload.
#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <memory>
#include <mutex>
#include <optional>

namespace os::ui {

// Application message numbers, counted from the first number free for applications.
inline constexpr uint32_t kAppMessageBase = 0x8000;
// A command or notification for the main panel: wParam = code, lParam = its argument.
inline constexpr uint32_t UiCommandMessage = kAppMessageBase + 0x40;
// An error record for the main panel: wParam = kErrorRecordTag, the payload = the record.
inline constexpr uint32_t UiErrorMessage = kAppMessageBase + 0x41;
// 'ZRFE' as one 32-bit number, its first character in the most significant byte.
inline constexpr uint32_t kErrorRecordTag =
    (uint32_t{'Z'} << 24) | (uint32_t{'R'} << 16) | (uint32_t{'F'} << 8) | uint32_t{'E'};

// Base of everything a message can own.
struct Payload {
    virtual ~Payload() = default;
};

// Wraps an owned object of any type as a payload.
template <class T>
struct OwnedPayload final : Payload {
    explicit OwnedPayload(std::unique_ptr<T> v) : value(std::move(v)) {}
    std::unique_ptr<T> value;
};

struct Message {
    uint32_t id = 0;
    uint64_t wParam = 0;
    int64_t lParam = 0;
    std::unique_ptr<Payload> payload;
};

// What peek shows of the oldest message; the payload stays in the queue.
struct MessageHead {
    uint32_t id = 0;
    uint64_t wParam = 0;
    int64_t lParam = 0;
};

// Takes the payload of a message when it is an OwnedPayload<T>; null otherwise.
template <class T>
std::unique_ptr<T> takePayload(Message& message) {
    auto* owned = dynamic_cast<OwnedPayload<T>*>(message.payload.get());
    return owned ? std::move(owned->value) : nullptr;
}

class MessageQueue {
  public:
    // The queue holds at most `capacity` messages; a post to a full queue fails.
    explicit MessageQueue(std::size_t capacity = kDefaultCapacity, bool open = true);
    MessageQueue(const MessageQueue&) = delete;
    MessageQueue& operator=(const MessageQueue&) = delete;

    // A closed queue refuses posts (its window does not exist). Closing drops what is waiting.
    void open();
    void close();
    bool isOpen() const;

    // Appends a message. False when the queue is closed or full; the message and its payload are
    // then destroyed.
    bool post(Message message);
    // Shows the oldest message without removing it; nullopt when the queue is empty.
    std::optional<MessageHead> peek() const;
    // Removes and returns the oldest message, waiting at most `timeout` for one to arrive.
    std::optional<Message> get(std::chrono::milliseconds timeout = std::chrono::milliseconds(0));
    std::size_t size() const;

    static constexpr std::size_t kDefaultCapacity = 10000;

  private:
    mutable std::mutex mutex_;
    std::condition_variable arrived_;
    std::deque<Message> messages_;
    const std::size_t capacity_;
    bool open_;
};

// The main panel's queue: the target of UiErrorMessage and UiCommandMessage. It is closed until the
// main panel opens it, so that posts made before the panel exists fail.
MessageQueue& mainPanelQueue();

}  // namespace os::ui
