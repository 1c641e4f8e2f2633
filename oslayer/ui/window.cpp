/*
 * Runs a window's timers on a thread of its own and delivers their ticks through the same queue as
 * the display's events. setTimer and killTimer edit the timer map under timerMutex_, runTimers
 * posts what is due, and getMessage takes a message out and clears that timer's pending mark,
 * which allows its next tick. On destruction the thread is joined before the queue closes, because
 * it posts to that queue.
 */
#include "oslayer/ui/window.h"

#include <algorithm>

namespace os::ui {

namespace {
// The timer thread looks at the clock at least this often, so that an injected clock moved on by
// a test is noticed without a signal.
constexpr auto kTimerPoll = std::chrono::milliseconds(10);
// Between slices getMessage looks at the queue again, which is how it finds a timer's message
// while it pumps the display.
constexpr auto kPumpSlice = std::chrono::milliseconds(10);
}  // namespace

Window::Window(Display& display, Clock& clock) : display_(display), clock_(clock) {
    display_.attach(&queue_);
    timerThread_ = std::thread([this] { runTimers(); });
}

Window::~Window() {
    detachFromDisplay();
    {
        std::lock_guard lock(timerMutex_);
        stopping_ = true;
    }
    timerChanged_.notify_all();
    timerThread_.join();
    queue_.close();
}

void Window::detachFromDisplay() {
    display_.detach(&queue_);
}

void Window::setTimer(uint32_t id, std::chrono::milliseconds period) {
    {
        std::lock_guard lock(timerMutex_);
        period = std::max(period, std::chrono::milliseconds(1));
        Timer& t = timers_[id];
        t.period = period;
        t.due = clock_.now() + period;
    }
    timerChanged_.notify_all();
}

void Window::killTimer(uint32_t id) {
    std::lock_guard lock(timerMutex_);
    timers_.erase(id);
}

void Window::runTimers() {
    std::unique_lock lock(timerMutex_);
    while (!stopping_) {
        const auto now = clock_.now();
        auto wait = std::chrono::duration_cast<std::chrono::steady_clock::duration>(kTimerPoll);
        for (auto& [id, timer] : timers_) {
            if (now >= timer.due) {
                // Deadlines stay on the period's grid; missed periods are not made up.
                const auto missed = (now - timer.due) / timer.period;
                // With a period of 100 ms and a look 250 ms late, missed is 2 and the deadline
                // moves on by 300 ms, to 50 ms from now.
                timer.due += timer.period * (missed + 1);
                if (!timer.pending) timer.pending = queue_.post(Message{kTimerMessage, id, 0, nullptr});
            }
            wait = std::min(wait,
                            std::chrono::duration_cast<std::chrono::steady_clock::duration>(timer.due - now));
        }
        timerChanged_.wait_for(lock, wait);
    }
}

std::optional<Message> Window::getMessage(std::chrono::milliseconds timeout) {
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    std::optional<Message> message;
    for (;;) {
        message = queue_.get(std::chrono::milliseconds(0));
        if (message) break;
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
            deadline - std::chrono::steady_clock::now());
        if (left <= std::chrono::milliseconds(0)) return std::nullopt;
        if (!display_.pump(std::min(left, kPumpSlice))) {
            message = queue_.get(left);
            break;
        }
    }
    // A timer killed while its message waited is no longer in the map; the message is still
    // returned.
    if (message && message->id == kTimerMessage) {
        std::lock_guard lock(timerMutex_);
        if (auto it = timers_.find(uint32_t(message->wParam)); it != timers_.end())
            it->second.pending = false;
    }
    return message;
}

}  // namespace os::ui
