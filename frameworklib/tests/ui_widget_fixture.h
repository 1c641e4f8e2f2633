#pragma once
// A main panel on a headless display with the default skin, for the widget, page and panel tests.
#include <gtest/gtest.h>

#include <cstdlib>
#include <string>
#include <vector>

#include "frameworklib/parms/zrf_parm.h"
#include "frameworklib/tests/ui_reference.h"
#include "frameworklib/tests/work_folder_fixture.h"
#include "frameworklib/ui/zrf_dc.h"
#include "frameworklib/ui/zrf_page.h"
#include "frameworklib/ui/zrf_panel.h"
#include "frameworklib/ui/zrf_skin.h"
#include "oslayer/tests/test_paths.h"

// Records what reaches the panel's own operations.
class TestPanel : public ZRFpanel {
  public:
    void OnEvent(int id, int, bool) override { events.push_back(id); }
    void OnTick(bool blink) override { ticks.push_back(blink); }
    void Login() override { ++logins; }
    // The window's pointer operations, as "down 1 10 20" (operation, flags, x, y).
    void OnPointerDown(int flags, int x, int y) override { Note("down", flags, x, y); }
    void OnDoubleTap(int flags, int x, int y) override { Note("double", flags, x, y); }
    void OnPointerUp(int flags, int x, int y) override { Note("up", flags, x, y); }
    void OnPointerMove(int flags, int x, int y) override { Note("move", flags, x, y); }
    void OnClick(int flags, int x, int y) override { Note("click", flags, x, y); }
    void OnUserTimer(int id) override { userTimers.push_back(id); }
    void ShowLogWindow() override { ++logWindowShown; }
    void OnPostedPayload(std::unique_ptr<os::ui::Payload>) override { ++payloads; }
    std::vector<int> events;
    std::vector<bool> ticks;
    std::vector<std::string> pointer;
    std::vector<int> userTimers;
    int logins = 0;
    int logWindowShown = 0;
    int payloads = 0;

  private:
    void Note(const char* what, int flags, int x, int y) {
        pointer.push_back(std::string(what) + " " + std::to_string(flags) + " " + std::to_string(x) + " " +
                          std::to_string(y));
    }
};

class PanelTest : public WorkFolderTest {
  protected:
    static constexpr int kWidth = 400, kHeight = 300;

    void SetUp() override {
        WorkFolderTest::SetUp();
        ZRFskin& skin = ZRFskin::Instance();
        skin.SetFrameworkFolder(koa_test::SourcePath("frameworklib/data"), false);
        skin.ClearCache();
        panel.SetGeometry(kWidth, kHeight, 4, 5);
        ASSERT_TRUE(panel.Open(display));
        // The skin's page background behind the widgets, as a shown page has it.
        ZRFpage().Draw(&panel);
    }
    void TearDown() override {
        panel.CloseWindow();
        SetScreenSize(800, 600);
        ZRFskin::Instance().ClearCache();
        os::clearPrivateFonts();
        WorkFolderTest::TearDown();
    }

    // A live, visible widget of the panel's pool at pixel position and size.
    ZRFwidget* Make(int id, int x, int y, int w, int h, const char* caption, uint32_t style,
                    ZRFparm* parameter = nullptr, const char* spec = "") {
        ZRFwidget* widget = panel.Widget(id);
        widget->Create(&panel, 4096 + x, 4096 + y, w ? 4096 + w : 0, h ? 4096 + h : 0, caption, spec, id,
                       "w" + std::to_string(id), style, parameter);
        widget->visible = true;
        panel.AddLiveWidget(widget);
        return widget;
    }

    uint64_t Presents() const { return display.presentCount(); }
    uint32_t ScreenPixel(int x, int y) { return display.snapshot().pixel(x, y); }
    uint32_t BackgroundPixel(int x, int y) const { return panel.Background().pixel(x, y); }
    // Whether the screen shows exactly the background in the rectangle.
    bool ShowsBackground(int x, int y, int w, int h) {
        const os::Surface screen = display.snapshot();
        for (int row = y; row < y + h; ++row)
            for (int col = x; col < x + w; ++col)
                if ((screen.pixel(col, row) & 0xFFFFFF) != (BackgroundPixel(col, row) & 0xFFFFFF))
                    return false;
        return true;
    }
    // Pixels of the screen that differ from the background by more than 40 in a channel (text, lines).
    int ChangedPixels(int x, int y, int w, int h) {
        const os::Surface screen = display.snapshot();
        int changed = 0;
        for (int row = y; row < y + h; ++row)
            for (int col = x; col < x + w; ++col) {
                const uint32_t p = screen.pixel(col, row), b = BackgroundPixel(col, row);
                for (int shift = 0; shift < 24; shift += 8)
                    if (std::abs(int((p >> shift) & 0xFF) - int((b >> shift) & 0xFF)) > 40) {
                        ++changed;
                        break;
                    }
            }
        return changed;
    }

    os::ui::HeadlessDisplay display{kWidth, kHeight};
    TestPanel panel;
};
