#pragma once
// An operator for tests of the panel: presses one button of every question box that opens while it
// runs, and counts the boxes.
#include <atomic>
#include <chrono>
#include <functional>
#include <thread>

#include "frameworklib/ui/zrf_panel.h"
#include "oslayer/ui/display.h"

constexpr int kNo = 0, kYes = 1;  // the question box's buttons, from the right

class QuestionOperator {
  public:
    // `before` runs on the operator's thread while the box is open, before the press.
    QuestionOperator(os::ui::HeadlessDisplay& display, int button, std::function<void()> before = {})
        : display_(display) {
        thread_ = std::thread([this, button, before = std::move(before)] {
            const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
            while (!stop_ && std::chrono::steady_clock::now() < deadline) {
                // A box that closed is forgotten: the next may open at the same address.
                if (ZRFpanel::WindowStack().size() < 2) seen_ = nullptr;
                if (ZRFpanel::WindowStack().size() == 2 && ZRFpanel::TopWindow() != seen_) {
                    seen_ = ZRFpanel::TopWindow();
                    ++boxes;
                    if (before) before();
                    Press(button);
                }
                std::this_thread::sleep_for(std::chrono::milliseconds(1));
            }
        });
    }
    ~QuestionOperator() {
        stop_ = true;
        thread_.join();
    }
    QuestionOperator(const QuestionOperator&) = delete;
    QuestionOperator& operator=(const QuestionOperator&) = delete;

    std::atomic<int> boxes{0};

  private:
    // Button i of a question box, counted from the right-hand one.
    void Press(int i) {
        const int x = int(800 - 2.25 * 99 - 1.75 * 99 * i) + 74, y = 600 - 2 * 59 + 29;
        const uint32_t time = display_.elapsedMilliseconds();
        display_.deliver({os::ui::kPointerDownMessage, x, y, os::ui::PointerSource::Mouse, time});
        display_.deliver({os::ui::kPointerUpMessage, x, y, os::ui::PointerSource::Mouse, time});
    }

    os::ui::HeadlessDisplay& display_;
    std::atomic<bool> stop_{false};
    const ZRFwnd* seen_ = nullptr;
    std::thread thread_;
};
