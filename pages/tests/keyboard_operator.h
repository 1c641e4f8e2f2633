#pragma once
// An operator for tests of the on-screen keyboard: types the next of its entries into every window that
// opens over the panel while it runs, each ended by Enter unless it ends in Escape ("\x1b": a cancel),
// and counts them. A window still open long after its entry is left with Escape, so that a lost answer
// fails the test instead of hanging it.
#include <atomic>
#include <string>
#include <utility>
#include <vector>

#include "oslayer/ui/display.h"
#include "pages/tests/window_operator.h"

class KeyboardOperator {
  public:
    static constexpr const char* kEscape = "\x1b";

    KeyboardOperator(os::ui::HeadlessDisplay& display, std::vector<std::string> entries)
        : entries_(std::move(entries)), operator_(display, [this](const OpenedWindow& w) { Answer(w); }) {}

    std::atomic<int> typed{0};

  private:
    void Answer(const OpenedWindow& w) {
        if (w.again) {
            operator_.Type(27);
            return;
        }
        const size_t next = static_cast<size_t>(typed.load());
        if (next >= entries_.size()) return;
        for (const char ch : entries_[next]) operator_.Type(static_cast<uint8_t>(ch));
        if (!entries_[next].ends_with(kEscape)) operator_.Type(13);
        ++typed;
    }

    const std::vector<std::string> entries_;
    WindowOperator operator_;  // last: its thread uses the entries and the count
};
