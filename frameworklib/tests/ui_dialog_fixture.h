#pragma once
// A main panel of the printer's UI size on a headless display, and an operator who presses on the
// screen and types from a thread of their own while a dialog runs its modal loop on the test thread.
#include <gtest/gtest.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "frameworklib/log/zrf_log.h"
#include "frameworklib/parms/zrf_parm.h"
#include "frameworklib/tests/work_folder_fixture.h"
#include "frameworklib/ui/zrf_panel.h"
#include "frameworklib/ui/zrf_skin.h"
#include "oslayer/tests/test_paths.h"
#include "oslayer/time/clock.h"
#include "oslayer/ui/display.h"

class DialogPanel : public ZRFpanel {
  public:
    using ZRFpanel::Login;
    using ZRFpanel::ZRFpanel;
    void OnEvent(int id, int param, bool) override {
        events.push_back(id);
        if (onEvent) onEvent(id, param);
    }
    void OnRefresh() override { ++refreshes; }
    void Login() override {
        ++logins;
        ZRFpanel::Login();
    }
    std::vector<int> events;
    std::function<void(int id, int param)> onEvent;
    int refreshes = 0;
    int logins = 0;
};

// One step of the operator: a press and release at (x, y), a typed character, a wait until the
// given number of framework windows is open, or something else done on the operator's thread.
struct OperatorStep {
    int x = 0, y = 0;
    std::function<void()> action = {};
    static constexpr int kType = -1, kWait = -2;
    static OperatorStep Click(int x, int y) { return {x, y}; }
    static OperatorStep Type(int ch) { return {kType, ch}; }
    static OperatorStep WaitFor(int depth) { return {kWait, depth}; }
    static OperatorStep Do(std::function<void()> action) { return {0, 0, std::move(action)}; }
};

class DialogTest : public WorkFolderTest {
  protected:
    static constexpr int kWidth = 800, kHeight = 600;

    // The printer's UI size unless a test asks for another.
    explicit DialogTest(int width = kWidth, int height = kHeight) : display{width, height} {}

    void SetUp() override {
        WorkFolderTest::SetUp();
        ZRFparm::ResetStore();
        ZRFskin& skin = ZRFskin::Instance();
        skin.SetFrameworkFolder(koa_test::SourcePath("frameworklib/data"), false);
        skin.ClearCache();
        panel.SetGeometry(int16_t(display.width()), int16_t(display.height()), 8, 10);
        ASSERT_TRUE(panel.Open(display));
    }
    void TearDown() override {
        for (auto& t : operators_) t.join();
        panel.CloseWindow();
        SetScreenSize(800, 600);
        ZRFskin::Instance().ClearCache();
        ZRFparm::ResetStore();
        WorkFolderTest::TearDown();
    }

    // Once `depth` framework windows are open (the panel is the first), the steps go to the top one.
    void Operate(size_t depth, std::vector<OperatorStep> steps) {
        operators_.emplace_back([this, depth, steps = std::move(steps)] {
            WaitForDepth(depth);
            for (const OperatorStep& s : steps) {
                if (s.action) {
                    s.action();
                    continue;
                }
                if (s.x == OperatorStep::kWait) {
                    WaitForDepth(size_t(s.y));
                    continue;
                }
                if (s.x == OperatorStep::kType) {
                    display.deliver(os::ui::Message{os::ui::kCharMessage, uint64_t(s.y), 1, nullptr});
                    continue;
                }
                const uint32_t time = display.elapsedMilliseconds();
                display.deliver({os::ui::kPointerDownMessage, s.x, s.y, os::ui::PointerSource::Mouse, time});
                display.deliver({os::ui::kPointerUpMessage, s.x, s.y, os::ui::PointerSource::Mouse, time});
            }
        });
    }
    // A window that never opens would leave the UI thread's modal loop waiting for a press that never
    // comes: the test ends at once, saying so, instead of hanging until the test driver's time-out.
    static void WaitForDepth(size_t depth) {
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
        while (ZRFpanel::WindowStack().size() != depth) {
            if (std::chrono::steady_clock::now() >= deadline) {
                std::fprintf(stderr, "operator: %zu windows open after 60 s, waited for %zu\n",
                             ZRFpanel::WindowStack().size(), depth);
                std::_Exit(1);
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
    }
    // Typed text as steps.
    static std::vector<OperatorStep> Typed(std::string_view text) {
        std::vector<OperatorStep> steps;
        for (char c : text) steps.push_back(OperatorStep::Type(uint8_t(c)));
        return steps;
    }
    // The texts logged since `from`.
    static std::vector<std::string> LoggedSince(uint32_t from) {
        std::vector<std::string> texts;
        for (uint32_t k = from; k != GetLog()->Posted(); ++k) {
            ZRFlog::LogEntry entry;
            if (GetLog()->ReadEntry(k, entry)) texts.emplace_back(entry.text);
        }
        return texts;
    }

    os::TestClock clock{false};
    os::ui::HeadlessDisplay display;
    DialogPanel panel{clock};

  private:
    std::vector<std::thread> operators_;
};
