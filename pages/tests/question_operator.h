#pragma once
// Operators for tests of the panel: a thread that acts on every window opening over the panel while it
// runs; one presses a button of every question box, the other types into the on-screen keyboard.
#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <thread>

#include "frameworklib/ui/window_count.h"
#include "frameworklib/ui/zrf_panel.h"
#include "oslayer/ui/display.h"

constexpr int kNo = 0, kYes = 1;  // the question box's buttons, from the right

// Calls `act` for each window that opens over the panel, for at most 60 s, until `act` answers false.
class WindowOperator {
  public:
    explicit WindowOperator(std::function<bool()> act) {
        thread_ = std::thread([this, act = std::move(act)] {
            const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
            uint64_t seen = 0;  // a window open already is acted on too
            while (!stop_ && std::chrono::steady_clock::now() < deadline) {
                // A window that opened since the last one acted on, even at the address of that one.
                const uint64_t opened = OpenedWindowCount();
                if (ZRFpanel::WindowStack().size() == 2 && opened != seen) {
                    seen = opened;
                    if (!act()) return;
                }
                std::this_thread::sleep_for(std::chrono::milliseconds(1));
            }
        });
    }
    ~WindowOperator() {
        stop_ = true;
        thread_.join();
    }
    WindowOperator(const WindowOperator&) = delete;
    WindowOperator& operator=(const WindowOperator&) = delete;

  private:
    std::atomic<bool> stop_{false};
    std::thread thread_;
};

class QuestionOperator {
  public:
    // `before` runs on the operator's thread while the box is open, before the press.
    QuestionOperator(os::ui::HeadlessDisplay& display, int button, std::function<void()> before = {})
        : display_(display), before_(std::move(before)), button_(button) {}

    std::atomic<int> boxes{0};

  private:
    bool Answer() {
        ++boxes;
        if (before_) before_();
        Press(button_);
        return true;
    }
    // Button i of a question box, counted from the right-hand one.
    void Press(int i) {
        const int x = int(800 - 2.25 * 99 - 1.75 * 99 * i) + 74, y = 600 - 2 * 59 + 29;
        const uint32_t time = display_.elapsedMilliseconds();
        display_.deliver({os::ui::kPointerDownMessage, x, y, os::ui::PointerSource::Mouse, time});
        display_.deliver({os::ui::kPointerUpMessage, x, y, os::ui::PointerSource::Mouse, time});
    }

    os::ui::HeadlessDisplay& display_;
    const std::function<void()> before_;
    const int button_;
    WindowOperator operator_{[this] { return Answer(); }};  // last: it starts once the rest is ready
};
