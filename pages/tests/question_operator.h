#pragma once
// An operator for tests of the panel: presses one button of every question box that opens while it
// runs, and counts the boxes.
#include <atomic>
#include <functional>
#include <utility>

#include "oslayer/ui/display.h"
#include "pages/tests/window_operator.h"

constexpr int kNo = 0, kYes = 1;  // the question box's buttons, from the right

class QuestionOperator {
  public:
    // `before` runs on the operator's thread while the box is open, before the press.
    QuestionOperator(os::ui::HeadlessDisplay& display, int button, std::function<void()> before = {})
        : operator_(display, [this, button, before = std::move(before)](const OpenedWindow& w) {
              if (!w.again) {
                  ++boxes;
                  if (before) before();
              }
              Press(button);
          }) {}

    std::atomic<int> boxes{0};

  private:
    // Button i of a question box, counted from the right-hand one.
    void Press(int i) { operator_.Click(int(800 - 2.25 * 99 - 1.75 * 99 * i) + 74, 600 - 2 * 59 + 29); }

    WindowOperator operator_;  // last: its thread uses the count
};
