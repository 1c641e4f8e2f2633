// The window base: buffers and screen updates, the backdrop of dialogs, drawing primitives, widget
// bookkeeping and hit tests, grid conversion, and the widget events with the asynchronous executor.
#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "frameworklib/ui/box_blur.h"
#include "frameworklib/ui/top_window.h"
#include "frameworklib/ui/zrf_page.h"
#include "frameworklib/ui/zrf_panel.h"
#include "frameworklib/ui/zrf_widget.h"
#include "frameworklib/ui/zrf_wnd.h"
#include "oslayer/time/clock.h"

namespace {

using namespace std::chrono_literals;

// Draws into window and panel objects on a headless display and compares pixels, sizes and events
// with worked-out values. The window fixture creates the panel first and the window second, so the
// panel is the main window and the other one is on top. Events handled by the window or by its
// pages end in one mutex-guarded log, because the executor runs handlers on a thread of its own;
// the tests wait on that log and then look at id, thread and handler. The screen size is state
// shared by the whole program, so tests that change it set it back to 800 × 600.
struct EventRecord {
    int id = 0;
    bool async = false;
    bool byPage = false;
    std::thread::id thread;
};

// Collects widget events from any thread.
class EventLog {
  public:
    void Add(EventRecord r) {
        std::lock_guard lock(mutex_);
        records_.push_back(r);
        changed_.notify_all();
    }
    // Waits (bounded) until `count` events arrived.
    std::vector<EventRecord> WaitFor(size_t count) {
        std::unique_lock lock(mutex_);
        // The condition is tested before the first wait, so events that arrived earlier are not
        // missed. After 30 s the wait gives up and the list can be shorter than `count`, so
        // callers check its size before they index it.
        changed_.wait_for(lock, 30s, [&] { return records_.size() >= count; });
        return records_;
    }

  private:
    std::mutex mutex_;
    std::condition_variable changed_;
    std::vector<EventRecord> records_;
};

// Records the events the window itself handles with byPage false. A TestPage given the same log
// marks its own with true, so one list shows who handled what and in which order.
class TestWindow : public ZRFwnd {
  public:
    using ZRFwnd::ZRFwnd;
    void OnEvent(int id, int, bool async) override {
        events.Add({id, async, false, std::this_thread::get_id()});
    }
    EventLog events;
};

class TestPanel : public ZRFpanel {
  public:
    using ZRFpanel::ZRFpanel;
    void OnEvent(int, int, bool) override {}
};

// A page that handles the ids it was given.
class TestPage : public ZRFpage {
  public:
    // The page keeps a reference, so the log has to outlive it; the tests pass the log of a window
    // that is destroyed after the page.
    TestPage(EventLog& log, int handled) : log_(log), handled_(handled) {}
    bool OnEvent(int id, bool async) override {
        if (id != handled_) return false;
        log_.Add({id, async, true, std::this_thread::get_id()});
        return true;
    }

  private:
    EventLog& log_;
    int handled_;
};

class FlashWidget : public ZRFwidget {
  public:
    void Paint() override { ++paints; }
    std::atomic<int> paints{0};
};

class RemoteRecorder : public RemoteFrameSink {
  public:
    std::mutex& Lock() override { return mutex; }
    bool ViewerConnected() override { return connected; }
    void SendFrame(const os::Surface&, const os::Rect& rect) override { frames.push_back(rect); }
    std::mutex mutex;
    bool connected = true;
    std::vector<os::Rect> frames;
};

class WindowTest : public ::testing::Test {
  protected:
    // The screen size is set to the display's 64 × 48 before anything is created, so that the
    // buffers match the display. The order of creation matters too: the remote frames and the
    // stack tests rely on the panel being the main window and `window` the top one.
    void SetUp() override {
        SetScreenSize(64, 48);
        panel.Create(display);
        window.Create(display);
        window.drawingEnabled = true;
    }
    void TearDown() override { SetScreenSize(800, 600); }

    os::ui::HeadlessDisplay display{64, 48};
    TestPanel panel;
    TestWindow window;
};

void Fill(os::Surface& s, uint32_t value) {
    s.fill(value);
}

TEST_F(WindowTest, UpdateScreenCopiesTheWorkBufferAndFeedsTheRemotePanel) {
    RemoteRecorder remote;
    // The sink is set on the main panel, yet the frames counted below come from `window`, the one
    // on top.
    panel.remotePanel = &remote;
    window.WorkDC().fillRect({0, 0, 64, 48}, os::argb(255, 1, 2, 3));
    window.drawingEnabled = false;
    window.UpdateScreen(0, 0, 0, 0);
    EXPECT_EQ(display.presentCount(), 0u);
    EXPECT_TRUE(remote.frames.empty());
    EXPECT_EQ(display.snapshot().pixel(10, 10), 0u);

    window.drawingEnabled = true;
    window.UpdateScreen(0, 0, 0, 0);  // 0 = the whole UI
    EXPECT_EQ(display.lastPresented(), (os::Rect{0, 0, 64, 48}));
    EXPECT_EQ(display.snapshot().pixel(63, 47), os::argb(255, 1, 2, 3));
    ASSERT_EQ(remote.frames.size(), 1u);
    EXPECT_EQ(remote.frames[0], (os::Rect{0, 0, 64, 48}));

    window.WorkDC().fillRect({0, 0, 64, 48}, os::argb(255, 9, 9, 9));
    // The arguments are x, y, width and height: columns 5 to 11 and rows 6 to 13 are copied, so
    // (11, 13) is the last new pixel and (12, 13) keeps the earlier colour.
    window.UpdateScreen(5, 6, 7, 8);
    const os::Surface screen = display.snapshot();
    EXPECT_EQ(screen.pixel(5, 6), os::argb(255, 9, 9, 9));
    EXPECT_EQ(screen.pixel(11, 13), os::argb(255, 9, 9, 9));
    EXPECT_EQ(screen.pixel(12, 13), os::argb(255, 1, 2, 3));
    // Only the top window feeds the viewer, and only while one is connected.
    panel.drawingEnabled = true;
    panel.UpdateScreen(0, 0, 0, 0);
    remote.connected = false;
    window.UpdateScreen(0, 0, 0, 0);
    // The two frames are the whole UI and the 7 × 8 rectangle. The panel was not on top and the
    // last update found no viewer, so neither adds one.
    EXPECT_EQ(remote.frames.size(), 2u);
    // The sink is local to this test and is destroyed before the panel, so the pointer must not
    // stay behind.
    panel.remotePanel = nullptr;
}

TEST_F(WindowTest, ScaleFactorStretchesToTheScreen) {
    // Half of 64 × 48 gives a picture of 32 × 24 in the top left corner. The blue columns 0 to 31
    // of the work buffer land on 0 to 15, the red ones on 16 to 31, and (40, 30) lies outside and
    // stays 0.
    window.scaleFactor = 0.5;
    window.WorkDC().fillRect({0, 0, 64, 48}, os::argb(255, 200, 0, 0));
    window.WorkDC().fillRect({0, 0, 32, 48}, os::argb(255, 0, 0, 200));
    window.UpdateScreen(0, 0, 0, 0);
    EXPECT_EQ(display.lastPresented(), (os::Rect{0, 0, 32, 24}));
    const os::Surface screen = display.snapshot();
    EXPECT_EQ(screen.pixel(2, 2), os::argb(255, 0, 0, 200));
    EXPECT_EQ(screen.pixel(30, 2), os::argb(255, 200, 0, 0));
    EXPECT_EQ(screen.pixel(40, 30), 0u);
}

TEST_F(WindowTest, BackgroundLayersRestoreWhatWasSaved) {
    os::Surface ground(64, 48);
    Fill(ground, os::argb(255, 10, 10, 10));
    window.PaintBackground(&ground);
    window.RestoreBackground(0, 0, 0, 0);
    EXPECT_EQ(window.Work().pixel(5, 5), os::argb(255, 10, 10, 10));
    window.WorkDC().fillRect({0, 0, 10, 10}, os::argb(255, 50, 50, 50));
    ASSERT_TRUE(window.PushBackground());
    EXPECT_EQ(window.Background().pixel(5, 5), os::argb(255, 50, 50, 50));  // the work buffer became it
    // With the work buffer cleared, the 50 read below can only come from the pushed layer. (30,
    // 30) lies outside the restored 20 × 20 and stays 0.
    window.WorkDC().fillRect({0, 0, 64, 48}, 0);
    window.RestoreBackground(0, 0, 20, 20);
    EXPECT_EQ(window.Work().pixel(5, 5), os::argb(255, 50, 50, 50));
    EXPECT_EQ(window.Work().pixel(30, 30), 0u);
    ASSERT_TRUE(window.PopBackground());
    window.RestoreBackground(0, 0, 0, 0);
    EXPECT_EQ(window.Work().pixel(5, 5), os::argb(255, 10, 10, 10));
    // The lowest layer cannot be popped, and it does not count against the limit:
    // kMaxBackgroundLayers pushes still succeed on top of it.
    EXPECT_FALSE(window.PopBackground());
    for (int i = 0; i < ZRFwnd::kMaxBackgroundLayers; ++i) EXPECT_TRUE(window.PushBackground());
    EXPECT_FALSE(window.PushBackground());
}

TEST_F(WindowTest, ModalBackgroundCopiesTheScreenAndBlursTheRectangle) {
    {
        std::lock_guard lock(display.screenLock());
        // A checkerboard of 4 × 4 cells has edges for the blur to soften. Its alpha is 0, which
        // lets the comparison below see that the blurred background is made opaque.
        for (int y = 0; y < 48; ++y)
            for (int x = 0; x < 64; ++x)
                display.screen().setPixel(x, y, (x / 4 + y / 4) % 2 ? 0x00FFFFFFu : 0u);
    }
    const os::Surface screen = display.snapshot();
    // Radius 0: the screen and the bitmap, nothing else, into both buffers.
    os::Surface mark(2, 2);
    Fill(mark, os::argb(255, 0, 0, 255));
    // The arguments are bitmap, radius, x, y, width and height. The 2 × 2 bitmap at (3, 3) reaches
    // to (4, 4), the pixel checked below, while (0, 0) has to equal the screen exactly, its alpha
    // of 0 included.
    window.PrepareModalBackground(&mark, 0, 3, 3, 0, 0);
    EXPECT_EQ(window.Background().pixel(0, 0), screen.pixel(0, 0));
    EXPECT_EQ(window.Background().pixel(4, 4), os::argb(255, 0, 0, 255));
    EXPECT_EQ(window.Work(), window.Background());

    // Radius 5 on a rectangle: blurred inside (colour channels like GaussianBlur, alpha 255), the
    // rest as on the screen but opaque.
    window.PrepareModalBackground(nullptr, 5, 8, 8, 40, 30);
    os::Surface source = screen, expected = screen;
    // One pass for each of the three colour bytes of a pixel. The alpha byte is left out and comes
    // from the OR with 0xFF000000 below.
    for (int c = 0; c < 3; ++c) GaussianBlur(source.bytes() + c, expected.bytes() + c, 8, 8, 40, 30, 5, 64);
    for (int y = 0; y < 48; ++y)
        for (int x = 0; x < 64; ++x)
            ASSERT_EQ(window.Background().pixel(x, y), expected.pixel(x, y) | 0xFF000000u) << x << "," << y;
    // Without this check a blur that changed nothing, here and in the window alike, would pass the
    // loop above.
    EXPECT_NE(window.Background().pixel(20, 20) & 0xFFFFFF, screen.pixel(20, 20));
    EXPECT_EQ(window.Work(), window.Background());
    // A rectangle reaching beyond the UI blurs only what lies inside.
    window.PrepareModalBackground(nullptr, 10, 50, 40, 500, 500);
    // Reaching this line is the check, as no pixels are compared: 500 × 500 from (50, 40) goes far
    // past the 64 × 48 UI.
    SUCCEED();
}

TEST_F(WindowTest, WideUiBlursOnThreadsWithTheSameResult) {
    SetScreenSize(1100, 20);
    os::ui::HeadlessDisplay wide(1100, 20);
    TestWindow a;
    a.Create(wide);
    {
        std::lock_guard lock(wide.screenLock());
        // The product wraps modulo 2^32 and gives neighbouring columns very different colours, so
        // a column read from the wrong place where two threads' parts meet would change the
        // blurred result.
        for (int x = 0; x < 1100; ++x)
            for (int y = 0; y < 20; ++y) wide.screen().setPixel(x, y, uint32_t(x * 2654435761u) & 0xFFFFFF);
    }
    const os::Surface screen = wide.snapshot();
    a.PrepareModalBackground(nullptr, 5, 100, 2, 900, 15);
    os::Surface source = screen, expected = screen;
    for (int c = 0; c < 3; ++c)
        GaussianBlur(source.bytes() + c, expected.bytes() + c, 100, 2, 900, 15, 5, 1100);
    for (int y = 0; y < 20; ++y)
        for (int x = 0; x < 1100; ++x)
            ASSERT_EQ(a.Background().pixel(x, y), expected.pixel(x, y) | 0xFF000000u);
}

TEST(ZRFdcTest, FramedDrawIsAPlainCopyAtItsOwnSizeAndNinePartsOtherwise) {
    // A 30 × 30 frame: red corners, green edges, blue centre.
    os::Surface frame(30, 30);
    for (int y = 0; y < 30; ++y)
        for (int x = 0; x < 30; ++x) {
            const bool edgeX = x < 10 || x >= 20, edgeY = y < 10 || y >= 20;
            frame.setPixel(x, y,
                           edgeX && edgeY   ? os::argb(255, 255, 0, 0)
                           : edgeX || edgeY ? os::argb(255, 0, 255, 0)
                                            : os::argb(255, 0, 0, 255));
        }
    frame.setPixel(0, 0, os::argb(0, 0, 0, 0));  // a transparent corner pixel shows the copy mode
    os::Surface target(100, 60);
    ZRFdc dc(&target);
    dc.fillRect(target.bounds(), os::argb(255, 7, 7, 7));
    // The size asked for is the frame's own 30 × 30, so it is copied in one piece, and with -1 the
    // transparent corner pixel replaces the grey by 0.
    dc.DrawFramed(1, 1, 30, 30, frame, -1);
    EXPECT_EQ(target.pixel(1, 1), 0u);  // copied, not blended
    dc.DrawFramed(1, 1, 0, 0, frame, 255);
    EXPECT_EQ(target.pixel(1, 1), 0u);  // blended over what is there: stays

    dc.fillRect(target.bounds(), os::argb(255, 7, 7, 7));
    // At 100 × 60 the corners stay 10 × 10 and the rest is stretched: the centre runs from (10,
    // 10) to (100 - 10 - 1, 60 - 10 - 1) = (89, 49). Unlike in the plain copy above, the
    // transparent corner pixel leaves the grey at (0, 0) even with -1.
    dc.DrawFramed(0, 0, 100, 60, frame, -1);
    struct Probe {
        int x, y;
        uint32_t expected;
    };
    const Probe probes[] = {
        {0, 0, os::argb(255, 7, 7, 7)},     {9, 9, os::argb(255, 255, 0, 0)},
        {90, 0, os::argb(255, 255, 0, 0)},  {99, 59, os::argb(255, 255, 0, 0)},
        {50, 5, os::argb(255, 0, 255, 0)},  {5, 30, os::argb(255, 0, 255, 0)},
        {95, 30, os::argb(255, 0, 255, 0)}, {50, 55, os::argb(255, 0, 255, 0)},
        {10, 10, os::argb(255, 0, 0, 255)}, {89, 49, os::argb(255, 0, 0, 255)},
        {50, 30, os::argb(255, 0, 0, 255)},
    };
    for (const Probe& p : probes) EXPECT_EQ(target.pixel(p.x, p.y), p.expected) << p.x << "," << p.y;
}

TEST(ZRFdcTest, NullBitmapsAndSkipDrawNothing) {
    os::Surface target(4, 4);
    ZRFdc dc(&target);
    dc.DrawBitmap(0, 0, nullptr, 255);
    os::Surface one(1, 1);
    one.fill(0xFFFFFFFF);
    dc.DrawStretched(0, 0, 4, 4, &one, 255, true);
    dc.DrawStretched(0, 0, 4, 4, nullptr, 255);
    EXPECT_EQ(target, os::Surface(4, 4));
    dc.DrawStretched(0, 0, 4, 4, &one, -1);
    EXPECT_EQ(target.pixel(3, 3), 0xFFFFFFFFu);
    // Skin elements out of range draw nothing rather than read beyond the tables.
    dc.DrawButtonFace(0, 0, 4, 4, 2, 0);
    dc.DrawSkinElement(0, 0, 4, 4, -1, 0);
    dc.DrawRectElement(0, 0, 4, 4, 0, 7);
}

TEST(ZRFdcTest, FillAlphaAndClipRect) {
    os::Surface target(20, 10);
    ZRFdc dc(&target);
    dc.fillRect(target.bounds(), os::argb(255, 100, 100, 100));
    dc.SetClipRect(0, 0, 20, 10, 5);
    dc.SetClipRect(5, 0, 5, 10, 4);  // exclude a caption
    dc.FillAlpha(0, 0, 20, 10, 200, 0, 0, 128);
    EXPECT_EQ(os::redOf(target.pixel(2, 2)), 150);  // 200 × 128/255 + 100 × 127/255
    // The fill's green is 0, so 100 × 127/255 = 49.8 remains, rounded to 50.
    EXPECT_EQ(os::greenOf(target.pixel(2, 2)), 50);
    EXPECT_EQ(target.pixel(7, 2), os::argb(255, 100, 100, 100));
    dc.SetClipRect(0, 0, 0, 0, 0);  // removes the clip
    dc.FillAlpha(0, 0, 20, 10, 0, 0, 0, 255);
    EXPECT_EQ(target.pixel(7, 2) & 0xFFFFFF, 0u);
}

TEST(ZRFdcTest, ShadowsAreBlurredAndPlacedAsHaloOrDropShadow) {
    // The centre of mass of the shadow's darkness: over the box for a halo, r further right and
    // down for a drop shadow.
    auto centre = [](int offset) {
        os::Surface target(120, 120);
        target.fill(os::argb(255, 255, 255, 255));
        ZRFdc dc(&target);
        dc.DrawBoxShadow(40, 40, 30, 20, 6, offset, 200);
        double sx = 0, sy = 0, total = 0;
        for (int y = 0; y < 120; ++y)
            for (int x = 0; x < 120; ++x) {
                // Each position is weighted by how much darker than white the pixel became.
                // Untouched pixels weigh nothing, and the quotients below give the shadow's centre
                // whatever its strength.
                const double dark = 255 - os::redOf(target.pixel(x, y));
                sx += dark * x, sy += dark * y, total += dark;
            }
        return std::make_pair(sx / total, sy / total);
    };
    const auto halo = centre(-1), drop = centre(0);
    // The box covers columns 40 to 69, whose mean is 54.5, hence 40 + 15 - 0.5. The tolerance of
    // 0.6 leaves room for rounding in the blur; the distance between the two shadows is held to
    // 0.01, as the same rounding affects both.
    EXPECT_NEAR(halo.first, 40 + 15 - 0.5, 0.6);
    EXPECT_NEAR(halo.second, 40 + 10 - 0.5, 0.6);
    EXPECT_NEAR(drop.first - halo.first, 6, 0.01);
    EXPECT_NEAR(drop.second - halo.second, 6, 0.01);

    // The shadow bitmap: 6r larger, colour 0, alpha spread beyond the shape by the blur.
    os::Surface shape(40, 40);
    shape.fill(os::argb(255, 255, 255, 255));
    const os::Surface shadow = MakeShadowBitmap(shape, 4, 192, 0);
    EXPECT_EQ(shadow.width(), 64);
    // The bitmap is 40 + 6 × 4 = 64 wide, with 12 pixels added on each side. Its centre lies 20
    // pixels inside the shape, out of the blur's reach, and keeps the full 192; (1, 32) lies 11
    // pixels outside and gets nothing.
    EXPECT_EQ(os::alphaOf(shadow.pixel(32, 32)), 192);
    EXPECT_GT(os::alphaOf(shadow.pixel(8, 32)), 0);  // beyond the shape (which starts at 12)
    EXPECT_EQ(os::alphaOf(shadow.pixel(1, 32)), 0);
    EXPECT_EQ(shadow.pixel(32, 32) & 0xFFFFFF, 0u);
    EXPECT_EQ(os::alphaOf(MakeShadowBitmap(shape, 4, 192, 1).pixel(32, 32)), 192);
    // With 2 as the last argument the centre stays empty, where 0 and 1 fill it.
    EXPECT_EQ(os::alphaOf(MakeShadowBitmap(shape, 4, 192, 2).pixel(32, 32)), 0);
}

TEST_F(WindowTest, LiveWidgetsGrowInStepsAndFindByIdOrTheEmptyWidget) {
    // Pointers keep each widget at its address while this vector grows, as the window's list holds
    // the addresses.
    std::vector<std::unique_ptr<ZRFwidget>> widgets;
    for (int i = 1; i <= 51; ++i) {
        widgets.push_back(std::make_unique<ZRFwidget>());
        widgets.back()->id = i;
        window.AddLiveWidget(widgets.back().get());
        // The first step has room for 50; the 51st widget makes the capacity 100, and the entries
        // before it keep their places.
        if (i == 50) {
            EXPECT_EQ(window.LiveCapacity(), 50u);
        }
    }
    EXPECT_EQ(window.LiveCapacity(), 100u);
    EXPECT_EQ(window.LiveWidgets()[0], widgets[0].get());
    EXPECT_EQ(window.GetWidget(51), widgets[50].get());
    EXPECT_TRUE(widgets[50]->live);
    // An unknown id yields one shared widget instead of null, so callers can use the result
    // without a null test and tell it apart by `live` being false.
    ZRFwidget* none = window.GetWidget(99);
    ASSERT_NE(none, nullptr);
    EXPECT_EQ(none, ZRFwnd::EmptyWidget());
    EXPECT_FALSE(none->live);
    // This resets `live` in the widgets themselves, so they must still exist here; they are
    // destroyed before the fixture's window.
    window.ClearLiveWidgets();
    EXPECT_FALSE(widgets[0]->live);
    EXPECT_EQ(window.GetWidget(1), ZRFwnd::EmptyWidget());
}

TEST_F(WindowTest, HitTestIsStrictAndTriesTheLinkedWidgetFirst) {
    ZRFwidget button, led;
    button.x = 10, button.y = 20, button.w = 30, button.h = 10;
    led.x = 12, led.y = 22, led.w = 5, led.h = 5;
    struct Probe {
        int x, y;
        bool hit;
    };
    // A point on the border misses on all four sides: a hit needs 10 < x < 40 and 20 < y < 30.
    const Probe probes[] = {{10, 25, false}, {11, 25, true}, {39, 25, true}, {40, 25, false},
                            {20, 20, false}, {20, 21, true}, {20, 29, true}, {20, 30, false}};
    for (const Probe& p : probes)
        EXPECT_EQ(window.HitTest(&button, p.x, p.y) != nullptr, p.hit) << p.x << "," << p.y;
    button.linkedWidget = &led;
    EXPECT_EQ(window.HitTest(&button, 14, 24), &button);  // the linked widget is not live
    // The linked widget counts once it is in the live list. It covers (14, 24) but not (30, 24),
    // where the hit falls back to the button.
    window.AddLiveWidget(&led);
    EXPECT_EQ(window.HitTest(&button, 14, 24), &led);
    EXPECT_EQ(window.HitTest(&button, 30, 24), &button);
    window.busy = true;
    EXPECT_EQ(window.HitTest(&button, 30, 24), nullptr);
    window.busy = false;
    window.ClearLiveWidgets();
}

TEST_F(WindowTest, GridConversion) {
    panel.gridCellWidth = 100, panel.gridCellHeight = 60, panel.gridMarginX = 5, panel.gridMarginY = 7;
    window.originX = 3, window.originY = 4;
    window.layoutCursorX = 250, window.layoutCursorY = 130;
    struct Case {
        double x, y;
        std::pair<int, int> pixels;
    };
    // Cells are multiplied by the cell size, then margin and origin are added: x = 1.5 gives 150 +
    // 5 + 3 = 158. With 4096 added, a coordinate means pixels and gets no margin: 4096 + 120 gives
    // 120 + 3 = 123. Fractions are cut, not rounded: 0.999 gives 99.9 + 5, cut to 104, and 107
    // with the origin.
    const Case cases[] = {
        {1.5, 2.25, {100 * 1.5 + 5 + 3, 60 * 2.25 + 7 + 4}},
        {-1, -1, {250, 130}},                        // the layout cursor, origin included once
        {4096 + 120, 4096 + 33, {120 + 3, 33 + 4}},  // absolute pixels
        {0.999, 0, {int(99.9 + 5) + 3, 7 + 4}},
    };
    for (const Case& c : cases) EXPECT_EQ(window.GridToPixels(c.x, c.y), c.pixels) << c.x << "," << c.y;
    EXPECT_EQ(window.GridToSize(0, 0), std::make_pair(100, 60));
    EXPECT_EQ(window.GridToSize(2.5, 4096 + 17), std::make_pair(250, 17));
    // A cell size set on the window goes before the panel's, but the margins still come from the
    // panel: 40 + 5 + 3 = 48 and 30 + 7 + 4 = 41.
    window.cellWidth = 40, window.cellHeight = 30;  // the window's own cell
    EXPECT_EQ(window.GridToSize(0, 1.5), std::make_pair(40, 45));
    EXPECT_EQ(window.GridToPixels(1, 1), std::make_pair(40 + 5 + 3, 30 + 7 + 4));
}

TEST_F(WindowTest, WidgetEventsGoToPagesFirstThenTheWindow) {
    TestPage page(window.events, 11);
    window.currentPages[0] = &page;
    window.currentPageCount = 1;
    window.DispatchWidgetEvent(11);
    window.DispatchWidgetEvent(12);
    const auto records = window.events.WaitFor(2);
    ASSERT_EQ(records.size(), 2u);
    EXPECT_TRUE(records[0].byPage);
    EXPECT_FALSE(records[0].async);
    EXPECT_EQ(records[1].id, 12);
    EXPECT_FALSE(records[1].byPage);
    EXPECT_EQ(records[1].thread, std::this_thread::get_id());
    // The page is destroyed before the fixture's window, so the window must stop referring to it
    // first.
    window.currentPageCount = 0;
}

TEST(WindowEvents, EventClockCountsTickWraps) {
    os::TestClock clock;
    TestWindow window(clock);
    const auto ms = [&] {
        return uint64_t(
            std::chrono::duration_cast<std::chrono::milliseconds>(clock.now().time_since_epoch()).count());
    };
    window.DispatchWidgetEvent(1);
    // No wrap has been counted yet, so the time is just the low 32 bits of the milliseconds,
    // however large the clock's own value is.
    EXPECT_EQ(window.LastEventTime(), ms() & 0xFFFFFFFFu);
    // Move the millisecond tick past 2^32: the wrap count grows and the time keeps increasing.
    const uint64_t before = window.LastEventTime();
    // This advances to tick 5 after exactly one wrap. From a tick of 1000 it would be 4294967296 -
    // 1000 + 5 = 4294966301 ms, and the next event then gets the time 2^32 + 5.
    clock.advance(std::chrono::milliseconds((1ull << 32) - (ms() & 0xFFFFFFFFu) + 5));
    window.DispatchWidgetEvent(1);
    EXPECT_EQ(window.LastEventTime(), (1ull << 32) + 5);
    EXPECT_GT(window.LastEventTime(), before);
}

TEST(WindowEvents, ExecutorRunsOneEventAtATimeOffTheUiThread) {
    TestWindow window;
    TestPage page(window.events, 21);
    window.currentPages[0] = &page;
    window.currentPageCount = 1;
    FlashWidget flash;
    flash.faceOverride = 2;
    ASSERT_TRUE(window.HandOverAsyncEvent(21, &flash));
    auto records = window.events.WaitFor(1);
    ASSERT_EQ(records.size(), 1u);
    EXPECT_TRUE(records[0].byPage);
    EXPECT_TRUE(records[0].async);
    EXPECT_NE(records[0].thread, std::this_thread::get_id());
    // Done: the id is cleared; the flashed widget is left to the UI thread, whose next round paints
    // it with its normal face.
    const auto deadline = std::chrono::steady_clock::now() + 30s;
    // The record is written inside the handler, before the executor has finished with the event.
    // Checking the id and `busy` straight after WaitFor would be a race, so the test waits until
    // both are cleared.
    while ((window.GetPendingAsyncEvent() != 0 || window.busy) && std::chrono::steady_clock::now() < deadline)
        std::this_thread::sleep_for(1ms);
    EXPECT_EQ(window.GetPendingAsyncEvent(), 0);
    EXPECT_FALSE(window.busy);
    EXPECT_EQ(flash.paints, 0);
    window.RestoreFinishedWidget();
    EXPECT_EQ(flash.faceOverride, 0);
    EXPECT_EQ(flash.paints, 1);
    ASSERT_TRUE(window.HandOverAsyncEvent(22, nullptr));
    records = window.events.WaitFor(2);
    ASSERT_EQ(records.size(), 2u);
    EXPECT_FALSE(records[1].byPage);
    EXPECT_TRUE(records[1].async);
    // 0 is what GetPendingAsyncEvent gives when there is no event, so it is refused as an id.
    EXPECT_FALSE(window.HandOverAsyncEvent(0, nullptr));
    window.currentPageCount = 0;
}

// An event handler held until the test releases it, a moment after the window began to go.
struct HeldEvent {
    void Hold() {
        entered.set();
        release.wait(30s);
    }
    // Released a moment after the caller began to take the window down, so the handler runs on meanwhile.
    std::thread ReleaseSoon() {
        return std::thread([this] {
            std::this_thread::sleep_for(20ms);
            release.set();
        });
    }
    os::Event entered, release;
};

// A window whose event still runs when the window goes: the handler reads the derived window's own
// state, which must still be whole (AddressSanitizer reports a use after free, UndefinedBehaviorSanitizer
// a call on the wrong type otherwise).
class SlowWindow : public ZRFwnd {
  public:
    // The call belongs here and not in the base destructor: by the time that runs, `names` and
    // `held` are destroyed and a call of OnEvent no longer reaches this class.
    ~SlowWindow() override { StopExecutor(); }
    void OnEvent(int, int, bool) override {
        held.Hold();
        seen = names.back().size();
    }
    HeldEvent held;
    std::vector<std::string> names{"first", "second name"};
    size_t seen = 0;
};

TEST(WindowEvents, DestructionWaitsForTheRunningEventAndRunsNoneAfterIt) {
    auto window = std::make_unique<SlowWindow>();
    ASSERT_TRUE(window->HandOverAsyncEvent(31, nullptr));
    // Makes sure the handler is running, and not merely waiting to start, when the window is
    // destroyed.
    ASSERT_TRUE(window->held.entered.wait(30s));
    std::thread releaser = window->held.ReleaseSoon();
    window.reset();
    releaser.join();
}

// The panel's window closes only once the event its executor runs has ended, so that the event's last
// drawing reaches a window that still exists.
class SlowPanel : public ZRFpanel {
  public:
    ~SlowPanel() override { StopExecutor(); }
    void OnEvent(int, int, bool) override {
        held.Hold();
        UpdateScreen(0, 0, 0, 0);
        // Set last, so finding it true right after CloseWindow means the whole handler, its
        // drawing included, has run.
        finished = true;
    }
    HeldEvent held;
    std::atomic<bool> finished{false};
};

TEST(PanelEvents, ClosingTheWindowWaitsForTheRunningEvent) {
    SetScreenSize(64, 48);
    os::ui::HeadlessDisplay display{64, 48};
    SlowPanel panel;
    ASSERT_TRUE(panel.Create(display));
    panel.drawingEnabled = true;
    ASSERT_TRUE(panel.HandOverAsyncEvent(31, nullptr));
    ASSERT_TRUE(panel.held.entered.wait(30s));
    std::thread releaser = panel.held.ReleaseSoon();
    panel.CloseWindow();
    EXPECT_TRUE(panel.finished);
    EXPECT_EQ(panel.PlatformWindow(), nullptr);
    releaser.join();
    SetScreenSize(800, 600);
}

TEST_F(WindowTest, WindowStackFollowsCreationAndDestruction) {
    EXPECT_EQ(ZRFpanel::Main(), &panel);
    EXPECT_EQ(ZRFpanel::WindowStack(), (std::vector<ZRFwnd*>{&panel, &window}));
    {
        TestWindow dialog;
        EXPECT_EQ(ZRFpanel::WindowStack().size(), 2u);  // not created yet
        dialog.Create(display);
        EXPECT_EQ(ZRFpanel::TopWindow(), &dialog);
        // A second Create on a window that already exists is refused.
        EXPECT_FALSE(dialog.Create(display));
    }
    EXPECT_EQ(ZRFpanel::TopWindow(), &window);
}

// A press made as soon as a closing window is off the stack reaches the window now on top: the window
// stops taking the display's events before it leaves the stack. Here the stack is held while the
// dialog closes, so the presses are made while the dialog is still on it.
TEST_F(WindowTest, AClosingWindowPassesTheDisplaysEventsOnBeforeItLeavesTheStack) {
    auto dialog = std::make_unique<TestWindow>();
    ASSERT_TRUE(dialog->Create(display));
    bool reached = false;
    std::thread closing;
    LookAtTopWindow([&](const ZRFwnd* top, uint64_t) {
        ASSERT_EQ(top, dialog.get());
        closing = std::thread([&dialog] { dialog.reset(); });
        const auto deadline = std::chrono::steady_clock::now() + 10s;
        while (!reached && std::chrono::steady_clock::now() < deadline) {
            // Sent anew in each round, because a press made before the dialog stops taking events
            // still goes to the dialog.
            display.deliver(os::ui::Message{os::ui::kCharMessage, 'a', 1, nullptr});
            const auto message = window.PlatformWindow()->getMessage(1ms);
            reached = message && message->id == os::ui::kCharMessage;  // not its refresh timer
        }
    });
    // Joined after LookAtTopWindow has let go of the stack. Inside the callback the two threads
    // would wait for each other.
    closing.join();
    EXPECT_TRUE(reached) << "a press while the dialog was on the stack went to it";
    EXPECT_EQ(ZRFpanel::TopWindow(), &window);
}

// A window that opens where a closed one was is told apart from it by the number of its opening.
TEST_F(WindowTest, TheTopWindowsOpeningTellsWindowsAtOneAddressApart) {
    const auto top = [] {
        std::pair<const ZRFwnd*, uint64_t> seen;
        LookAtTopWindow([&seen](const ZRFwnd* w, uint64_t opening) { seen = {w, opening}; });
        return seen;
    };
    const auto [under, underOpening] = top();
    EXPECT_EQ(under, &window);
    // An optional builds its value in its own storage, so both dialogs have the same address and
    // only the opening number can tell them apart.
    std::optional<TestWindow> dialog;
    std::vector<std::pair<const ZRFwnd*, uint64_t>> seen;
    for (int i = 0; i < 2; ++i) {
        dialog.emplace();
        ASSERT_TRUE(dialog->Create(display));
        seen.push_back(top());
        dialog.reset();
        // The number belongs to the opening, not to coming on top: once the dialog is gone, the
        // window shows its old number.
        EXPECT_EQ(top().second, underOpening) << "the window below is on top again";
    }
    EXPECT_EQ(seen[0].first, seen[1].first) << "both dialogs in one place";
    EXPECT_GT(seen[0].second, underOpening);
    EXPECT_GT(seen[1].second, seen[0].second);
}

}  // namespace

namespace {

TEST(WindowEvents, CreationStartsTheRefreshTimer) {
    os::TestClock clock(false);
    SetScreenSize(8, 8);
    os::ui::HeadlessDisplay display(8, 8);
    TestWindow window(clock);
    ASSERT_TRUE(window.Create(display));
    EXPECT_EQ(window.Work().width(), 8);
    // The timer follows the window's clock, so half a second passes without waiting. The loop
    // below then polls in real time until the message arrives.
    clock.advance(500ms);
    std::optional<os::ui::Message> tick;
    const auto deadline = std::chrono::steady_clock::now() + 30s;
    while (!tick && std::chrono::steady_clock::now() < deadline)
        tick = window.PlatformWindow()->getMessage(100ms);
    ASSERT_TRUE(tick);
    EXPECT_EQ(tick->id, os::ui::kTimerMessage);
    EXPECT_EQ(tick->wParam, 667u);
    SetScreenSize(800, 600);
}

}  // namespace
