#pragma once
// An operator for tests of the panel's dialogs: a thread that answers every framework window opening
// above the main panel, by input delivered to the display.
#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <optional>
#include <thread>
#include <utility>

#include "frameworklib/ui/top_window.h"
#include "frameworklib/ui/zrf_keyboard.h"
#include "frameworklib/ui/zrf_msgbox.h"
#include "frameworklib/ui/zrf_panel.h"
#include "frameworklib/ui/zrf_popup.h"
#include "oslayer/ui/display.h"

// A framework window that opened above the main panel, as the operator sees it.
struct OpenedWindow {
    enum Kind { kKeyboard, kMessageBox, kPopup, kOther } kind = kOther;
    PopupLayout popup;   // a popup list's layout
    bool again = false;  // still open a while after the operator's answer
};

// An operator on its own thread, from construction to destruction: every window that opens above the
// main panel is handed to `answer` once, however late it opens; one that stays open long after its
// answer is handed again, so that no modal loop waits for ever on a lost answer. The window is looked
// at under the window stack's lock; the answer goes to the display afterwards.
class WindowOperator {
  public:
    using Answer = std::function<void(const OpenedWindow&)>;

    WindowOperator(os::ui::HeadlessDisplay& display, Answer answer) : display_(display) {
        thread_ = std::thread([this, answer = std::move(answer)] { Run(answer); });
    }
    ~WindowOperator() {
        stop_ = true;
        thread_.join();
    }
    WindowOperator(const WindowOperator&) = delete;
    WindowOperator& operator=(const WindowOperator&) = delete;

    void Click(int x, int y) {
        const uint32_t time = display_.elapsedMilliseconds();
        display_.deliver({os::ui::kPointerDownMessage, x, y, os::ui::PointerSource::Mouse, time});
        display_.deliver({os::ui::kPointerUpMessage, x, y, os::ui::PointerSource::Mouse, time});
    }
    void Type(int character) {
        display_.deliver(os::ui::Message{os::ui::kCharMessage, uint64_t(character), 1, nullptr});
    }

  private:
    static constexpr auto kUnanswered = std::chrono::seconds(30);

    void Run(const Answer& answer) {
        uint64_t answered = 0;
        auto answeredAt = std::chrono::steady_clock::now();
        while (!stop_) {
            std::optional<OpenedWindow> opened;
            uint64_t opening = 0;
            LookAtTopWindow([&](const ZRFwnd* top, uint64_t number) {
                if (top == nullptr || top == ZRFpanel::Main()) return;
                opening = number;
                opened = Classify(*top);
            });
            const auto now = std::chrono::steady_clock::now();
            if (opened && (opening != answered || now - answeredAt > kUnanswered)) {
                opened->again = opening == answered;
                answered = opening;
                answeredAt = now;
                answer(*opened);
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
    }

    static OpenedWindow Classify(const ZRFwnd& window) {
        OpenedWindow opened;
        if (dynamic_cast<const ZRFkeyboard*>(&window) != nullptr) {
            opened.kind = OpenedWindow::kKeyboard;
        } else if (dynamic_cast<const ZRFmsgbox*>(&window) != nullptr) {
            opened.kind = OpenedWindow::kMessageBox;
        } else if (const auto* popup = dynamic_cast<const ZRFpopup*>(&window)) {
            opened.kind = OpenedWindow::kPopup;
            opened.popup = popup->Layout();
        }
        return opened;
    }

    os::ui::HeadlessDisplay& display_;
    std::atomic<bool> stop_{false};
    std::thread thread_;
};
