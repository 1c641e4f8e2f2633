/*
 * Passes messages between threads through a bounded first-in, first-out queue guarded by one
 * mutex. post appends and wakes a waiting get, which moves the oldest message out, payload
 * included; close refuses further posts and empties the queue.
 */
#include "oslayer/ui/message_queue.h"

namespace os::ui {

MessageQueue::MessageQueue(std::size_t capacity, bool open) : capacity_(capacity), open_(open) {}

void MessageQueue::open() {
    std::lock_guard lock(mutex_);
    open_ = true;
}

void MessageQueue::close() {
    std::deque<Message> dropped;
    {
        std::lock_guard lock(mutex_);
        open_ = false;
        dropped.swap(messages_);
    }
    // `dropped` frees the payloads here, outside the lock.
}

bool MessageQueue::isOpen() const {
    std::lock_guard lock(mutex_);
    return open_;
}

bool MessageQueue::post(Message message) {
    {
        std::lock_guard lock(mutex_);
        if (!open_ || messages_.size() >= capacity_) return false;
        messages_.push_back(std::move(message));
    }
    // Notified after the lock is released, so the woken thread can take the mutex at once.
    arrived_.notify_one();
    return true;
}

std::optional<MessageHead> MessageQueue::peek() const {
    std::lock_guard lock(mutex_);
    if (messages_.empty()) return std::nullopt;
    const Message& m = messages_.front();
    return MessageHead{m.id, m.wParam, m.lParam};
}

std::optional<Message> MessageQueue::get(std::chrono::milliseconds timeout) {
    std::unique_lock lock(mutex_);
    // With a timeout of 0 this is a plain check that returns immediately.
    if (!arrived_.wait_for(lock, timeout, [this] { return !messages_.empty(); })) return std::nullopt;
    Message m = std::move(messages_.front());
    messages_.pop_front();
    return m;
}

std::size_t MessageQueue::size() const {
    std::lock_guard lock(mutex_);
    return messages_.size();
}

// Created on the first call, closed, and shared by all callers.
MessageQueue& mainPanelQueue() {
    static MessageQueue queue(MessageQueue::kDefaultCapacity, false);
    return queue;
}

}  // namespace os::ui
