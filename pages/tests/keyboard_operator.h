#pragma once
// An operator for tests of the on-screen keyboard: types the next of its entries into every window that
// opens over the panel while it runs, each ended by Enter unless it ends in Escape ("\x1b": a cancel),
// and counts them.
#include <atomic>
#include <string>
#include <vector>

#include "oslayer/ui/display.h"
#include "pages/tests/question_operator.h"

class KeyboardOperator {
  public:
    static constexpr const char* kEscape = "\x1b";

    KeyboardOperator(os::ui::HeadlessDisplay& display, std::vector<std::string> entries)
        : display_(display), entries_(std::move(entries)) {}

    std::atomic<int> typed{0};

  private:
    bool TypeNext() {
        const size_t next = static_cast<size_t>(typed.load());
        if (next >= entries_.size()) return false;
        for (const char ch : entries_[next]) Key(static_cast<uint8_t>(ch));
        if (!entries_[next].ends_with(kEscape)) Key(13);
        ++typed;
        return next + 1 < entries_.size();
    }
    void Key(uint32_t code) { display_.deliver(os::ui::Message{os::ui::kCharMessage, code, 1, nullptr}); }

    os::ui::HeadlessDisplay& display_;
    const std::vector<std::string> entries_;
    WindowOperator operator_{[this] { return TypeNext(); }};  // last: it starts once the rest is ready
};
