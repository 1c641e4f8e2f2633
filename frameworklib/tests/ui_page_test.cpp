// Pages: the page table, element lists from controls and definitions, sub pages, layout overrides
// and their files, the page switch with its order of calls, the refresh and blinking, switches asked
// for on other threads, a demo page of every widget kind, and the hand-over of asynchronous events.
#include <gtest/gtest.h>

#include <condition_variable>
#include <mutex>
#include <thread>
#include <vector>

#include "frameworklib/tests/ui_widget_fixture.h"
#include "oslayer/tests/test_paths.h"

namespace {

using namespace std::chrono_literals;

// Pages of the tests record every call of their operations, in order, in one shared list.
struct CallLog {
    std::mutex mutex;
    std::vector<std::string> calls;
    std::vector<std::thread::id> threads;
    std::condition_variable changed;
    void Add(const std::string& call) {
        std::lock_guard lock(mutex);
        calls.push_back(call);
        threads.push_back(std::this_thread::get_id());
        changed.notify_all();
    }
    // Waits (bounded) until the call was made; the thread that made it.
    std::optional<std::thread::id> WaitFor(const std::string& call) {
        std::unique_lock lock(mutex);
        std::optional<std::thread::id> thread;
        changed.wait_for(lock, 30s, [&] {
            for (size_t i = 0; i < calls.size(); ++i)
                if (calls[i] == call) thread = threads[i];
            return thread.has_value();
        });
        return thread;
    }
    std::vector<std::string> Take() {
        std::lock_guard lock(mutex);
        return std::exchange(calls, {});
    }
};

class RecordingPage : public ZRFpage {
  public:
    RecordingPage(CallLog& log, const char* name, std::function<void(ZRFpage*)> build = {})
        : log_(log), build_(std::move(build)) {
        Register(this, name);
    }
    void Prepare() override {
        log_.Add(Name() + ".Prepare");
        ZRFpage::Prepare();
    }
    void Draw(ZRFwnd* w) override {
        log_.Add(Name() + ".Draw");
        ZRFpage::Draw(w);
    }
    void OnEnter() override { log_.Add(Name() + ".OnEnter"); }
    void OnLeave() override { log_.Add(Name() + ".OnLeave"); }
    void OnUpdate(bool blink) override { log_.Add(Name() + ".OnUpdate(" + (blink ? "true" : "false") + ")"); }
    void BuildControls(ZRFpage* target) override {
        log_.Add(Name() + ".BuildControls");
        ClearControls();
        if (build_) build_(target);
    }

  private:
    CallLog& log_;
    std::function<void(ZRFpage*)> build_;
};

class PageTest : public PanelTest {
  protected:
    CallLog log;
};

constexpr int32_t kButton = int32_t(kKindButton | UI_FONT_SMALL | UI_CENTER);

// A definition of `count` buttons from (x, y), each w by h, the next one `stepX` to the right.
constexpr PageElement Buttons(int16_t id, uint8_t count, double x, double y, double w, double h,
                              const char* name, const char* caption, double stepX = 0) {
    return {.id = id,
            .count = count,
            .style = kButton,
            .stepX = stepX,
            .x = x,
            .y = y,
            .w = w,
            .h = h,
            .name = name,
            .caption = caption};
}
// A definition of a group: the nested list placed at (x, y).
constexpr PageElement Group(int16_t id, double x, double y, const PageElement* members) {
    return {.id = id,
            .count = 1,
            .style = PageElement::kGroupStyle,
            .x = x,
            .y = y,
            .caption = "",
            .group = members};
}

TEST_F(PageTest, TableFindsTheFirstOfANameAndRefusesA64thPage) {
    RecordingPage first(log, "Twin"), second(log, "Twin");
    EXPECT_EQ(ZRFpage::Find("Twin"), &first);
    EXPECT_EQ(ZRFpage::Find("twin"), nullptr);
    std::vector<std::unique_ptr<ZRFpage>> many;
    while (int(ZRFpage::Table().size()) < ZRFpage::kMaxPages) {
        many.push_back(std::make_unique<ZRFpage>());
        EXPECT_TRUE(ZRFpage::Register(many.back().get(), "Filler"));
    }
    ZRFpage extra;
    EXPECT_FALSE(ZRFpage::Register(&extra, "Extra"));
    EXPECT_EQ(LastLogText(), "Page Extra not registered: the page table is full");
    EXPECT_EQ(ZRFpage::Find("Extra"), nullptr);
    many.clear();  // destroyed pages leave the table
    EXPECT_TRUE(ZRFpage::Register(&extra, "Extra"));
    EXPECT_EQ(ZRFpage::Find("Extra"), &extra);
}

TEST_F(PageTest, ControlsAndDefinitionsBecomeElements) {
    ZRFpage page;
    ZRFpage::Register(&page, "Elements");
    page.AddControls(3, 1, 0.5, 2, 1, 1, 0.5, "Icon", kButton, 100, "Head", {"First", "Second"});
    page.AddControlsCopy(1, 0, 0, 0, 4, 2, 1, nullptr, kButton, 110, "Copy", {"Copied"});
    ASSERT_EQ(page.ElementCount(), 4);
    const PageElement* e = page.Elements();
    EXPECT_EQ(e[0].id, 100);
    EXPECT_STREQ(e[0].name, "Head");
    EXPECT_STREQ(e[1].name, "Head+1");
    EXPECT_STREQ(e[2].name, "Head+2");
    EXPECT_STREQ(e[0].caption, "First");
    EXPECT_STREQ(e[1].caption, "Second");
    EXPECT_STREQ(e[2].caption, "First");  // the list is shorter
    EXPECT_EQ(e[2].x, 4);
    EXPECT_EQ(e[2].y, 2);
    EXPECT_EQ(e[1].owned, PageElement::kOwnsName);
    EXPECT_EQ(e[3].owned, PageElement::kOwnsCaption);
    EXPECT_EQ(e[3].owner, &page);
    EXPECT_EQ(e[4].caption, nullptr);  // the zero entry
    EXPECT_EQ(page.extentX, 5);
    EXPECT_EQ(page.extentY, 5);

    // Definitions: a group shifts its nested list and selects its id; a repeated record expands.
    static const PageElement nested[] = {Buttons(201, 3, 0, 0, 1, 1, "Key", "A|B|C", 1), {}};
    static const PageElement definitions[] = {
        Buttons(200, 1, 0, 0, 2, 1, "Title", "Title"), Group(7, 1, 2, nested), {}};
    ZRFpage defined(definitions);
    defined.Prepare();
    ASSERT_EQ(defined.ElementCount(), 4);
    const PageElement* d = defined.Elements();
    EXPECT_EQ(defined.selectedId, 7);
    EXPECT_EQ(d[3].id, 203);
    EXPECT_STREQ(d[3].name, "Key+2");
    EXPECT_STREQ(d[3].caption, "C");
    EXPECT_EQ(d[3].x, 3);
    EXPECT_EQ(d[3].y, 2);
    defined.AppendDefinitions(definitions);
    EXPECT_EQ(defined.ElementCount(), 8);
    EXPECT_EQ(defined.Elements()[8].caption, nullptr);
}

TEST_F(PageTest, AGroupInsideAGroupPlacesItsMembersAtItsOwnPosition) {
    static const PageElement inner[] = {Buttons(301, 1, 1, 1, 1, 1, "In", "In"), {}};
    static const PageElement outer[] = {Buttons(300, 1, 0, 0, 1, 1, "Out", "Out"), Group(9, 4, 6, inner), {}};
    static const PageElement definitions[] = {Group(8, 10, 20, outer), {}};
    ZRFpage page(definitions);
    page.Prepare();
    ASSERT_EQ(page.ElementCount(), 2);
    const PageElement* e = page.Elements();
    EXPECT_EQ(e[0].x, 10);
    EXPECT_EQ(e[0].y, 20);
    // At the inner group's 4, 6, not at 10 + 4, 20 + 6.
    EXPECT_EQ(e[1].x, 5);
    EXPECT_EQ(e[1].y, 7);
    EXPECT_EQ(page.selectedId, 9);
}

TEST_F(PageTest, OverridesMoveAndRestyleByIdOrName) {
    ZRFpage page;
    ZRFpage::Register(&page, "Overrides");
    page.AddControls(2, 0, 1, 0, 0, 1, 1, nullptr, kButton | 1 | kStyleMomentary, 300, "Key", {"K"});
    page.AddControls(1, 0, 0, 0, 3, 1, 1, nullptr, kButton, 310, "Key+1", {"Again"});
    std::filesystem::create_directories("Skins/Default/Layout");
    WriteFile("Skins/Default/Layout/Overrides.pld",
              "1\nKey+1 4196 4146 4196 4156 UI_FONT_BIG|UI_LEFT|UI_SHADOW|UI_BLINK\n");
    ZRFpage::LoadLayout(&page);
    page.ApplyLayoutOverrides(page.Elements());
    const PageElement* e = page.Elements();
    // The first element of the name is moved, and the override keeps its id from then on.
    EXPECT_EQ(e[1].x, 4196);
    EXPECT_EQ(e[1].h, 4156);
    EXPECT_EQ(e[2].x, 0);
    EXPECT_EQ(page.LayoutOverrides()[0].id, 301);
    // Font, alignment and the flag bits come from the override; kind, LED and momentary stay.
    EXPECT_EQ(uint32_t(e[1].style),
              kKindButton | 1 | kStyleMomentary | UI_FONT_BIG | UI_LEFT | UI_SHADOW | UI_BLINK);

    page.SetLayoutOverride(300, 4100, 4100, 4150, 4150, int32_t(UI_FONT_TINY));
    page.SetLayoutOverride(300, 4101, 4100, 4150, 4150, int32_t(UI_FONT_TINY));
    ASSERT_EQ(page.LayoutOverrides().size(), 2u);
    EXPECT_EQ(page.LayoutOverrides()[1].x, 4101);
    page.RemoveLayoutOverride(301);
    ASSERT_EQ(page.LayoutOverrides().size(), 1u);
    EXPECT_EQ(page.LayoutOverrides()[0].id, 300);
    page.RemoveLayoutOverride(999);
    EXPECT_EQ(page.LayoutOverrides().size(), 1u);
}

TEST_F(PageTest, LayoutFilesAreReadWithBoundsAndWrittenAsTheReviewedFile) {
    ZRFpage page;
    ZRFpage::Register(&page, "Demo");
    std::filesystem::create_directories("Skins/Default/Layout");
    // A malformed line is skipped and logged; unknown tokens are ignored; value-0 tokens give style 0.
    WriteFile("Skins/Default/Layout/Demo.pld",
              "4\r\nOk 4196 4146 4196 4156 UI_FONT_DEFAULT|UI_BOTTOMLEFT\r\nbroken 1 2\r\n"
              "Big 99999 1 1 1 UI_CENTER\r\nLed 4100 4101 4102 4103 UI_NOT_A_STYLE|UI_LED_ROUND\r\n");
    ZRFpage::LoadLayout(&page);
    ASSERT_EQ(page.LayoutOverrides().size(), 2u);
    EXPECT_EQ(page.LayoutOverrides()[0].name, "Ok");
    EXPECT_EQ(page.LayoutOverrides()[0].style, 0);
    EXPECT_EQ(page.LayoutOverrides()[1].style, int32_t(UI_LED_ROUND));
    EXPECT_EQ(page.LayoutOverrides()[1].h, 4103);
    EXPECT_EQ(LastLogText(), "Layout Skins/Default/Layout/Demo.pld line 4 skipped: bad number");

    // A count of 0 clears the overrides; a missing file leaves them.
    WriteFile("Skins/Default/Layout/Demo.pld", "0\n");
    ZRFpage::LoadLayout(&page);
    EXPECT_TRUE(page.LayoutOverrides().empty());
    page.SetLayoutOverride(5, 4196, 4146, 4196, 4156, 0);
    std::filesystem::remove("Skins/Default/Layout/Demo.pld");
    ZRFpage::LoadLayout(&page);
    EXPECT_EQ(page.LayoutOverrides().size(), 1u);

    // More than 2048 records announced: 2048 are read.
    std::string many = "5000\n";
    for (int i = 0; i < 2100; ++i) many += "W" + std::to_string(i) + " 4096 4096 4096 4096 UI_CENTER\n";
    WriteFile("Skins/Default/Layout/Demo.pld", many);
    ZRFpage::LoadLayout(&page);
    EXPECT_EQ(page.LayoutOverrides().size(), 2048u);

    // Saving writes the count and one line per override with every token its style carries.
    WriteFile("Skins/Default/Layout/Demo.pld", "0\n");
    ZRFpage::LoadLayout(&page);
    Make(20, 0, 0, 10, 10, "", kKindButton)->name = "StartButton";
    Make(21, 0, 0, 10, 10, "", kKindButton)->name = "Speed";
    page.window = &panel;
    page.SetLayoutOverride(20, 4096 + 120, 4096 + 40, 4096 + 150, 4096 + 60, 0);
    page.SetLayoutOverride(21, 4096 + 8, 4096 + 200, 4096 + 300, 4096 + 45,
                           int32_t(UI_FONT_BIG | UI_RIGHT | UI_SMALL | UI_SHADOW | UI_BLINK | UI_LED_ROUND));
    ASSERT_TRUE(page.SaveLayout());
    EXPECT_EQ(ReadFile("Skins/Default/Layout/Demo.pld"),
              ReadFile(std::filesystem::path(koa_test::SourcePath("frameworklib/tests/data/ui/Demo.pld"))));
    // Without the Layout folder nothing is written.
    std::filesystem::remove_all("Skins/Default/Layout");
    EXPECT_FALSE(page.SaveLayout());
}

TEST_F(PageTest, SwitchCallsThePagesInTheirOrder) {
    RecordingPage sub(log, "Sub", [](ZRFpage* target) {
        target->AddControls(1, 0, 0, 0, 2, 1, 1, nullptr, kButton, 401, "SubKey", {"Sub"});
    });
    RecordingPage main(log, "Main", [](ZRFpage* target) {
        target->AddControls(1, 0, 0, 0, 0, 1, 1, nullptr, kButton | int32_t(UI_BLINK), 400, "MainKey",
                            {"Main"});
        target->AddSubPage("Sub", 400);
    });
    panel.ShowPage("Main");
    EXPECT_EQ(log.Take(), (std::vector<std::string>{"Main.BuildControls", "Sub.BuildControls", "Main.Prepare",
                                                    "Main.Draw", "Main.OnEnter", "Sub.OnEnter",
                                                    "Main.OnUpdate(false)", "Sub.OnUpdate(false)"}));
    EXPECT_EQ(panel.ticks, std::vector<bool>{false});
    ASSERT_EQ(panel.LiveWidgets().size(), 2u);
    EXPECT_EQ(panel.Widget(401)->sourceElement->owner, &sub);
    EXPECT_EQ(panel.Widget(400)->stateValue, 1);  // the selected id
    EXPECT_EQ(panel.BlinkingIds(), std::vector<int16_t>{400});
    EXPECT_TRUE(panel.drawingEnabled);
    EXPECT_EQ(panel.currentPageCount, 2);

    // An unknown name changes nothing.
    const uint64_t presents = Presents();
    panel.ShowPage("Nowhere");
    EXPECT_TRUE(log.Take().empty());
    EXPECT_EQ(panel.CurrentPage(), &main);
    EXPECT_EQ(Presents(), presents);

    // Null shows the current page again, leaving it first.
    panel.ShowPage(nullptr);
    const auto again = log.Take();
    ASSERT_GE(again.size(), 2u);
    EXPECT_EQ(again[0], "Main.OnLeave");
    EXPECT_EQ(again[1], "Sub.OnLeave");

    // No page: no live widgets, the tick and the whole screen still.
    log.Take();
    panel.ActivatePage(nullptr);
    EXPECT_EQ(log.Take(), (std::vector<std::string>{"Main.OnLeave", "Sub.OnLeave"}));
    EXPECT_TRUE(panel.LiveWidgets().empty());
    EXPECT_FALSE(panel.Widget(400)->live);
    EXPECT_EQ(panel.CurrentPage(), nullptr);
    EXPECT_EQ(panel.ticks.back(), false);
    EXPECT_EQ(display.lastPresented(), (os::Rect{0, 0, kWidth, kHeight}));
    panel.ShowPage(nullptr);  // nothing to show again
    EXPECT_TRUE(log.Take().empty());
}

TEST_F(PageTest, RefreshBlinksOnlyVisibleWidgetsAndOnlyWithBlink) {
    RecordingPage page(log, "Blinking", [](ZRFpage* target) {
        target->AddControls(2, 1, 0, 0, 0, 1, 1, nullptr, kButton | int32_t(UI_BLINK), 500, "Blink", {"B"});
    });
    panel.ShowPage("Blinking");
    panel.Widget(501)->SetVisible(0);
    log.Take();
    const bool phase = ZRFpanel::blinkPhase;
    panel.UpdatePages(false);
    EXPECT_EQ(ZRFpanel::blinkPhase, phase);
    EXPECT_FALSE(panel.Widget(500)->blinkPhase);
    panel.UpdatePages(true);
    EXPECT_EQ(ZRFpanel::blinkPhase, !phase);
    EXPECT_EQ(panel.Widget(500)->blinkPhase, !phase);
    EXPECT_FALSE(panel.Widget(501)->blinkPhase);  // not visible: keeps its phase
    EXPECT_EQ(log.Take(), (std::vector<std::string>{"Blinking.OnUpdate(false)", "Blinking.OnUpdate(true)"}));
    EXPECT_EQ(panel.ticks.back(), true);
}

TEST_F(PageTest, SwitchesAndRefreshesFromOtherThreadsRunOnTheUiThread) {
    RecordingPage page(log, "Remote");
    std::thread::id uiThread;
    std::thread ui([&] {
        uiThread = std::this_thread::get_id();
        panel.RunModalLoop();
    });
    // From this thread the panel's operations are posted once its loop runs.
    for (int i = 0; i < 3000 && panel.OnUiThread(); ++i) std::this_thread::sleep_for(1ms);
    std::thread machine([&] {
        panel.ShowPage("Remote");
        panel.UpdatePages(false);
    });
    machine.join();
    const auto entered = log.WaitFor("Remote.OnEnter");
    std::optional<std::thread::id> updated;
    for (int i = 0; i < 3000 && !updated; ++i) {
        {
            std::lock_guard lock(log.mutex);
            int seen = 0;
            for (size_t k = 0; k < log.calls.size(); ++k)
                if (log.calls[k] == "Remote.OnUpdate(false)" && ++seen == 2) updated = log.threads[k];
        }
        if (!updated) std::this_thread::sleep_for(1ms);
    }
    panel.EndModalLoop(ZRFpanel::kEndClosed);
    ui.join();
    ASSERT_TRUE(entered);
    EXPECT_EQ(*entered, uiThread);
    ASSERT_TRUE(updated);
    EXPECT_EQ(*updated, uiThread);
    EXPECT_EQ(panel.CurrentPage(), &page);
}

// The program's panel loop runs inside the window's run, which closes the window after it: a page
// switch another thread makes meanwhile (the boot thread's, at a stop during the start-up) is refused,
// not drawn into the window being closed.
TEST_F(PageTest, APageSwitchFromAnotherThreadAfterTheLoopIsNotDrawnWhileTheWindowIsStillClaimed) {
    RecordingPage page(log, "Late");
    std::thread ui([&] {
        panel.TakeUiThread(true);
        panel.EndModalLoop(ZRFpanel::kEndClosed);
        panel.RunModalLoop();
        std::thread([&] {
            EXPECT_FALSE(panel.OnUiThread());  // still the driver's, as before the loop
            panel.ShowPage("Late");
        }).join();
        panel.TakeUiThread(false);
    });
    ui.join();
    EXPECT_TRUE(log.Take().empty());
    EXPECT_EQ(panel.CurrentPage(), nullptr);
}

// A page whose asynchronous events wait, one at a time, until the test lets them go, and which records
// the ids it ran; its presses hand their ids to the executor.
class HeldPage : public ZRFpage {
  public:
    bool OnEvent(int id, bool async) override {
        if (!async) return ZRFpanel::Main()->PostAsyncEvent(id, false);
        std::unique_lock lock(mutex);
        running = id;
        cv.notify_all();
        cv.wait_for(lock, 30s, [&] { return released > ran.size(); });
        ran.push_back(id);
        running = 0;
        cv.notify_all();
        return true;
    }
    // Waits until event `id` runs.
    bool Runs(int id) {
        std::unique_lock lock(mutex);
        return cv.wait_for(lock, 30s, [&] { return running == id; });
    }
    // Lets `count` more events end, and waits until they have.
    std::vector<int> Release(size_t count) {
        std::unique_lock lock(mutex);
        released += count;
        cv.notify_all();
        cv.wait_for(lock, 30s, [&] { return ran.size() >= released; });
        return ran;
    }

    std::mutex mutex;
    std::condition_variable cv;
    size_t released = 0;
    int running = 0;
    std::vector<int> ran;
};

// Presses made while the executor runs an event wait for it and then run in their order, each id once;
// a press is refused only when the queue is full, and the page that took a press gets its event even
// when another page is shown by then.
TEST_F(PageTest, EventsHandedOverWhileOneRunsWaitTheirTurn) {
    HeldPage held;
    class OtherPage : public ZRFpage {
    } other;
    ZRFpage::Register(&held, "Held");
    ZRFpage::Register(&other, "Other");
    panel.ShowPage("Held");
    panel.DispatchWidgetEvent(77);
    ASSERT_TRUE(held.Runs(77));
    for (const int id : {78, 79, 78}) panel.DispatchWidgetEvent(id);  // 78 waits already: once
    EXPECT_EQ(panel.GetPendingAsyncEvent(), 77);
    EXPECT_EQ(panel.AsyncEventsQueued(), 3u);
    panel.ShowPage("Other");  // the page that took the presses is left
    EXPECT_EQ(held.Release(3), (std::vector<int>{77, 78, 79}));
    for (int i = 0; i < 3000 && panel.GetPendingAsyncEvent() != 0; ++i) std::this_thread::sleep_for(1ms);
    EXPECT_EQ(panel.AsyncEventsQueued(), 0u);

    panel.ShowPage("Held");
    panel.DispatchWidgetEvent(100);
    ASSERT_TRUE(held.Runs(100));
    for (int id = 101; id < 101 + int(ZRFwnd::kMaxWaitingEvents); ++id)
        EXPECT_TRUE(panel.PostAsyncEvent(id, false));
    // Refused, and logged; from a thread other than the UI thread there is no box.
    panel.TakeUiThread(true);
    std::thread([&] { EXPECT_FALSE(panel.PostAsyncEvent(200, false)); }).join();
    panel.TakeUiThread(false);
    EXPECT_EQ(LastLogText(), "Event 200 refused: 17 events wait for the executor");
    EXPECT_TRUE(panel.PostAsyncEvent(101, false));  // waits already
    const std::vector<int> ran = held.Release(1 + ZRFwnd::kMaxWaitingEvents);
    EXPECT_EQ(ran.size(), 4 + ZRFwnd::kMaxWaitingEvents);
    EXPECT_EQ(ran.back(), 100 + int(ZRFwnd::kMaxWaitingEvents));
    for (int i = 0; i < 3000 && panel.GetPendingAsyncEvent() != 0; ++i) std::this_thread::sleep_for(1ms);
}

// While a flashed event waits or runs, no press reaches a widget; the flag falls when the last one ends.
TEST_F(PageTest, FlashedEventsKeepThePanelBusyUntilTheLastHasRun) {
    HeldPage held;
    ZRFpage::Register(&held, "Held");
    panel.ShowPage("Held");
    ASSERT_TRUE(panel.PostAsyncEvent(90, false));
    ASSERT_TRUE(held.Runs(90));
    EXPECT_FALSE(panel.busy);
    ASSERT_TRUE(panel.PostAsyncEvent(91, true));
    EXPECT_TRUE(panel.busy);
    held.Release(1);
    ASSERT_TRUE(held.Runs(91));
    EXPECT_TRUE(panel.busy);
    held.Release(1);
    for (int i = 0; i < 3000 && panel.busy; ++i) std::this_thread::sleep_for(1ms);
    EXPECT_FALSE(panel.busy);
}

// A page entered by another page's press, which hands an event over as it enters, gets that event
// itself, even when the page whose press showed it knows the same id (the start button and the work it
// starts share one).
TEST_F(PageTest, AnEventHandedOverAsAPageEntersGoesToThatPage) {
    constexpr int kStart = 953;
    class StartPage : public ZRFpage {
      public:
        bool OnEvent(int id, bool async) override {
            if (id != kStart) return false;
            if (!async) ZRFpanel::Main()->ShowPage("Run");
            return true;  // the executor's half of its own button does nothing
        }
    } start;
    class RunPage : public HeldPage {
      public:
        void OnEnter() override { ZRFpanel::Main()->PostAsyncEvent(kStart, false); }
    } run;
    ZRFpage::Register(&start, "Start");
    ZRFpage::Register(&run, "Run");
    panel.ShowPage("Start");
    panel.DispatchWidgetEvent(kStart);
    EXPECT_EQ(panel.CurrentPage(), &run);
    ASSERT_TRUE(run.Runs(kStart)) << "the entered page never ran its event";
    EXPECT_EQ(run.Release(1), std::vector<int>{kStart});
    for (int i = 0; i < 3000 && panel.GetPendingAsyncEvent() != 0; ++i) std::this_thread::sleep_for(1ms);
}

TEST_F(PageTest, OverLongSkinNameIsRefused) {
    panel.LoadSkin(std::string(40, 'S').c_str());
    EXPECT_EQ(panel.SkinName(), "Default");
    EXPECT_EQ(LastLogText(), "Skin name too long, skin Default kept");
    panel.LoadSkin(std::string(39, 'S').c_str());
    EXPECT_EQ(panel.SkinName(), std::string(39, 'S'));
    panel.LoadSkin(nullptr);
    EXPECT_EQ(panel.SkinName(), "Default");
}

}  // namespace
