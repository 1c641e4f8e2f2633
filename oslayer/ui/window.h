#pragma once
// A top-level window on the display: its message queue (pointer events of the display arrive in it
// while it is the top window), its timers and its view of the screen surface.
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <map>
#include <mutex>
#include <optional>
#include <thread>

#include "oslayer/time/clock.h"
#include "oslayer/ui/display.h"
#include "oslayer/ui/message_queue.h"

namespace os::ui {

class Window {
  public:
    // Opens the window on the display: it becomes the top window. Timers run on `clock`.
    explicit Window(Display& display, Clock& clock = Clock::system());
    // Closes the queue (dropping what waits), stops the timers and detaches from the display.
    ~Window();
    Window(const Window&) = delete;
    Window& operator=(const Window&) = delete;

    // Stops taking the display's events: the window below becomes the top window. The queue stays
    // open to what is posted to it directly.
    void detachFromDisplay();

    Display& display() { return display_; }
    MessageQueue& queue() { return queue_; }

    // Starts or restarts timer `id`: a kTimerMessage with wParam = id every `period` (at least 1 ms).
    // A timer whose message still waits in the queue posts no second one.
    void setTimer(uint32_t id, std::chrono::milliseconds period);
    void killTimer(uint32_t id);

    // The next message, waiting at most `timeout`; while it waits, the display's backend is pumped
    // when it needs the caller's thread (this must then be the thread that opened the display).
    std::optional<Message> getMessage(std::chrono::milliseconds timeout);

  private:
    struct Timer {
        std::chrono::milliseconds period;
        Clock::Steady::time_point due;
        bool pending = false;
    };
    void runTimers();

    Display& display_;
    Clock& clock_;
    MessageQueue queue_;
    std::mutex timerMutex_;
    std::condition_variable timerChanged_;
    std::map<uint32_t, Timer> timers_;
    bool stopping_ = false;
    std::thread timerThread_;
};

}  // namespace os::ui
