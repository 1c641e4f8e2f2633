// Message boxes, the error box of posted records, popup lists and floating pages.
#include <gtest/gtest.h>

#include <atomic>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "frameworklib/app/error_registry.h"
#include "frameworklib/tests/ui_dialog_fixture.h"
#include "frameworklib/ui/zrf_msgbox.h"
#include "frameworklib/ui/zrf_page.h"
#include "frameworklib/ui/zrf_popup.h"
#include "frameworklib/ui/zrf_skin.h"
#include "oslayer/sync/waitable.h"

namespace {

// Every character 10 pixels wide.
int TenPixelsEach(std::wstring_view text) {
    return int(text.size()) * 10;
}

TEST(MessageLines, SplitAtLineMarksAndAtTheLastSpaceThatFits) {
    struct Case {
        const wchar_t* text;
        std::vector<std::wstring> lines;
    };
    const Case cases[] = {
        {L"one line", {L"one line"}},
        {L"first\nsecond|third", {L"first", L"second", L"third"}},
        {L"aaaa bbbb cccc", {L"aaaa bbbb", L"cccc"}},     // 9 of 10 characters fit, "cccc" does not
        {L"abcdefghijklmno", {L"abcdefghij", L"klmno"}},  // a word wider than the line is cut
        {L"", {L""}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.text, c.text + std::wcslen(c.text)));
        EXPECT_EQ(MessageLines(c.text, 100, 6, TenPixelsEach), c.lines);
    }
}

TEST(MessageLines, AtMostSixLinesTheLastEndingWithAnEllipsisThatFits) {
    const auto lines = MessageLines(L"1|2|3|4|5|abcdefghij|7|8", 100, 6, TenPixelsEach);
    ASSERT_EQ(lines.size(), 6u);
    EXPECT_EQ(lines[4], L"5");
    EXPECT_EQ(lines[5], L"abcdefghi\u2026");
    EXPECT_EQ(MessageLines(L"1|2|3|4|5|6", 100, 6, TenPixelsEach).back(), L"6") << "six lines are kept whole";
}

TEST(PopupLayout, RowsColumnsPagingAndPlaceOnTheScreen) {
    // 30 items of 40-pixel rows on a 600-pixel screen: (600 - 85) / 40 = 12 rows a column.
    PopupLayout l = LayoutPopup(100, 100, 150, 120, 30, 40, 800, 600);
    EXPECT_EQ(l.rows, 12);
    EXPECT_EQ(l.columns, 3);
    EXPECT_FALSE(l.paging);
    // The list bottom would be 125 + 480 > 570: list and title move up.
    EXPECT_EQ(l.list, (os::Rect{100, 90, 360, 480}));
    EXPECT_EQ(l.title, (os::Rect{100, 65, 360, 25}));
    // One column is at least as wide as the widget.
    l = LayoutPopup(10, 10, 300, 120, 3, 35, 800, 600);
    EXPECT_EQ(l.columns, 1);
    EXPECT_EQ(l.list, (os::Rect{10, 35, 300, 105}));
    // Too wide for the screen: columns are dropped, then the list pages in one column.
    l = LayoutPopup(0, 0, 50, 400, 30, 40, 800, 600);
    EXPECT_TRUE(l.paging);
    EXPECT_EQ(l.columns, 1);
    EXPECT_EQ(l.pages, 3);
    EXPECT_EQ(l.list.w, 400 + ZRFpopup::kScrollBarWidth);
    // Kept inside the screen on the right.
    l = LayoutPopup(700, 10, 50, 200, 2, 35, 800, 600);
    EXPECT_EQ(l.list.right(), 790);
}

// Button i of a message box on the 800 × 600 UI with an 8 × 10 grid (cells of 99 × 59): x = 800 -
// 2.25 cells - 1.75 cells × i, y = 600 - 2 cells, 1.5 cells wide; its centre.
OperatorStep BoxButton(int i) {
    const int x = int(800 - 2.25 * 99 - 1.75 * 99 * i), y = 600 - 2 * 59;
    return OperatorStep::Click(x + 74, y + 29);
}

TEST_F(DialogTest, AQuestionBoxGivesTheIndexOfTheButtonPressed) {
    const char* buttons[] = {"<Yes>", "<No>", "<Cancel>", nullptr};
    Operate(2, {BoxButton(2)});
    EXPECT_EQ(panel.QuestionBox("Delete the job?", buttons), 2);
    EXPECT_EQ(ZRFpanel::TopWindow(), &panel) << "the box has closed";
}

// A press that the executor cannot take (too many wait for it) is refused in a box with "Ok" on the UI
// thread: the operator sees that it was not done.
// The panel's executor held on event 1 with as many events waiting as it takes, from construction to
// destruction, which waits until every event has run. `also` sees each event's id first (any thread).
class FullExecutor {
  public:
    explicit FullExecutor(DialogPanel& panel, std::function<void(int)> also = {}) : panel_(panel) {
        panel.onEvent = [this, also = std::move(also)](int id, int) {
            if (also) also(id);
            if (id != 1) return;
            running_.set();
            release_.wait(std::chrono::seconds(30));
        };
        EXPECT_TRUE(panel.PostAsyncEvent(1, false));
        EXPECT_TRUE(running_.wait(std::chrono::seconds(30)));
        for (int id = 2; id < 2 + int(ZRFwnd::kMaxWaitingEvents); ++id)
            EXPECT_TRUE(panel.PostAsyncEvent(id, false));
    }
    ~FullExecutor() {
        release_.set();
        // The held event returns before its event objects go.
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
        while (panel_.AsyncEventsQueued() != 0 && std::chrono::steady_clock::now() < deadline)
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        EXPECT_EQ(panel_.AsyncEventsQueued(), 0u);
    }
    FullExecutor(const FullExecutor&) = delete;
    FullExecutor& operator=(const FullExecutor&) = delete;

  private:
    DialogPanel& panel_;
    os::Event running_{true, false}, release_{true, false};
};

TEST_F(DialogTest, AnEventTheExecutorCannotTakeIsRefusedInABox) {
    const FullExecutor full(panel);
    Operate(2, {BoxButton(0)});
    EXPECT_FALSE(panel.PostAsyncEvent(99, false));
    EXPECT_EQ(ZRFpanel::TopWindow(), &panel) << "the box has closed";
}

// Presses on the panel's controls while it takes none.
class BusyPanelTest : public DialogTest {
  protected:
    static constexpr int kButton = 11, kGreyed = 12, kLabel = 13;

    void SetUp() override {
        DialogTest::SetUp();
        Control(kButton, 100, 100, kKindButton);
        Control(kGreyed, 300, 100, kKindButton)->SetEnabled(false);
        Control(kLabel, 500, 100, kKindPlain);
    }
    // A live control of the panel's pool, 150 × 60 pixels at (x, y).
    ZRFwidget* Control(int id, int x, int y, uint32_t kind) {
        ZRFwidget* widget = panel.Widget(id);
        widget->Create(&panel, kPixelCoordinate + x, kPixelCoordinate + y, kPixelCoordinate + 150,
                       kPixelCoordinate + 60, "<Control>", "", id, "control", kind, nullptr);
        widget->visible = true;
        panel.AddLiveWidget(widget);
        return widget;
    }
    // A finger down and up at the control's middle (the background: at (50, 400)), handled on this
    // thread as the panel's loop does; a box it opens runs its loop here until it closes.
    void PressOn(int id) {
        const ZRFwidget* widget = panel.GetWidget(id);
        const int x = id == 0 ? 50 : widget->x + widget->w / 2, y = id == 0 ? 400 : widget->y + widget->h / 2;
        for (const uint32_t message : {os::ui::kPointerDownMessage, os::ui::kPointerUpMessage}) {
            os::ui::Message m = os::ui::pointerMessage(
                {message, x, y, os::ui::PointerSource::Mouse, display.elapsedMilliseconds()});
            panel.HandleMessage(m);
        }
    }
    // The busy box's text, read by the operator while it is open.
    static std::string BoxText() {
        const auto* box = dynamic_cast<const ZRFmsgbox*>(ZRFpanel::TopWindow());
        return box ? box->Text() : std::string();
    }
};

// While the panel is busy a press on a control is refused where the operator sees it: the busy box opens,
// the control's handler does not run, one line is logged; the box closes by itself once the panel takes
// presses again, and the press after it runs. A press on the background, a greyed control or a label is
// no refusal: nothing would have started.
TEST_F(BusyPanelTest, APressOnAControlWhileThePanelIsBusyIsRefusedInABoxThatClosesOnceItIsIdle) {
    panel.busy = true;
    const uint32_t from = GetLog()->Posted();
    std::vector<int> boxes;  // a box opened wrongly is closed at once: the test goes on to say so
    int pressing = 0;
    ZRFdialog::SetOpenedHook([&](ZRFdialog& box) {
        boxes.push_back(pressing);
        box.EndModalLoop(-1);
    });
    for (const int id : {0, kGreyed, kLabel}) PressOn(pressing = id);
    ZRFdialog::SetOpenedHook(nullptr);
    EXPECT_TRUE(boxes.empty()) << "a box for the press on " << boxes.front();
    std::string shown;
    Operate(2, {OperatorStep::Do([&] { shown = BoxText(); }), OperatorStep::Do([&] { panel.busy = false; }),
                OperatorStep::WaitFor(1)});
    PressOn(kButton);
    EXPECT_EQ(shown, "<Busy: the command was not started>");
    EXPECT_EQ(ZRFpanel::TopWindow(), &panel) << "the box has closed";
    EXPECT_TRUE(panel.events.empty()) << "a refused press ran its handler";
    EXPECT_EQ(LoggedSince(from), std::vector<std::string>{"Press on 11 refused: the panel is busy"});
    PressOn(kButton);
    EXPECT_EQ(panel.events, std::vector<int>{kButton});
}

// With as many events waiting as the executor takes, a press on a control is refused the same way; Ok
// closes the box while the executor is still full.
TEST_F(BusyPanelTest, APressOnAControlWhileTheExecutorIsFullIsRefusedAndOkClosesTheBox) {
    std::atomic<bool> pressed{false};
    const FullExecutor full(panel, [&](int id) { pressed = pressed || id == kButton; });
    ASSERT_FALSE(panel.busy);
    Operate(2, {BoxButton(0)});
    PressOn(kButton);
    EXPECT_EQ(ZRFpanel::TopWindow(), &panel) << "the box has closed";
    EXPECT_FALSE(pressed) << "a refused press ran its handler";
}

TEST_F(DialogTest, AnErrorRecordGetsTheButtonsOfItsMaskAndAlwaysOneToEndIt) {
    struct Case {
        int mask, press, result;
    };
    // Bits 1 and 8: Retry and Ignore; bit 64 and bits above 512 give no button, so Continue (32) is
    // added; the hexadecimal flag of the code text is no button.
    for (const Case c :
         {Case{1 | 8, 1, 8}, Case{64, 0, 32}, Case{1024 | 0x10000, 0, 32}, Case{2 | 128, 1, 128}}) {
        SCOPED_TRACE(c.mask);
        ErrorRecord record;
        record.text = "<Pump failure>";
        record.codeText = "#507,U3:1";
        record.flags = c.mask;
        Operate(2, {BoxButton(c.press)});
        EXPECT_EQ(panel.ShowErrorRecord(record), c.result);
    }
}

TEST_F(DialogTest, APostedErrorRecordIsShownWhenThePanelTakesItsMessages) {
    auto record = std::make_unique<ErrorRecord>();
    record->text = "<Cover open>";
    record->flags = 8;
    os::ui::Message m;
    m.id = os::ui::UiErrorMessage;
    m.wParam = os::ui::kErrorRecordTag;
    m.payload = std::make_unique<os::ui::OwnedPayload<ErrorRecord>>(std::move(record));
    Operate(2, {BoxButton(0)});
    panel.HandleMessage(m);
    EXPECT_EQ(ZRFpanel::TopWindow(), &panel);
}

TEST_F(DialogTest, ALongMessageKeepsSixLines) {
    const char* buttons[] = {"OK", nullptr};
    ZRFmsgbox box(ZRFmsgbox::kQuestion, "1|2|3|4|5|6|7|8", "", buttons, nullptr);
    Operate(2, {BoxButton(0)});
    EXPECT_EQ(box.RunModal(-1), 0);
    ASSERT_EQ(box.Lines().size(), 6u);
    EXPECT_EQ(box.Lines().back().back(), L'\u2026');
}

// The question box in the default skin: its text stays inside the box's frame however long it is, and
// an answer given an icon shows it.
TEST_F(DialogTest, AQuestionKeepsItsTextInsideTheFrameAndShowsTheAnswerIcons) {
    const char* buttons[] = {"<No>  ", "<Yes>  ", nullptr};
    const char* icons[] = {"ZRF/Icon_Cancel[40,40]", "ZRF/Icon_OK[40,40]", nullptr};
    const auto shown = [&](const char* text, const char* const* answerIcons) {
        ZRFmsgbox box(ZRFmsgbox::kQuestion, text, "", buttons, answerIcons);
        Operate(2, {BoxButton(0)});
        EXPECT_EQ(box.RunModal(-1), 0);
        return os::Surface(box.Work());
    };
    const os::Surface empty = shown("", icons);
    const os::Surface asked =
        shown("<Enable pressure roll ?> and a question that goes on for a good while", icons);
    const os::Surface plain = shown("", nullptr);
    const SkinBitmap frame = GetSkinBitmap("ZRF/Confirm_frame", false, true);
    ASSERT_TRUE(frame);
    // The frame, taller than the rows above the buttons, stands in the screen's middle and holds the
    // buttons (the two rows from the bottom).
    const os::Rect box{(800 - frame->width()) / 2, (600 - frame->height()) / 2, frame->width(),
                       frame->height()};
    EXPECT_LE(box.y, 600 - 2 * 59);
    EXPECT_GE(box.bottom(), 600 - 59);
    const auto differing = [](const os::Surface& a, const os::Surface& b, const os::Rect& area, bool inside) {
        int n = 0;
        for (int y = 0; y < a.height(); ++y)
            for (int x = 0; x < a.width(); ++x)
                n += (x >= area.x && x < area.right() && y >= area.y && y < area.bottom()) == inside &&
                     a.pixel(x, y) != b.pixel(x, y);
        return n;
    };
    EXPECT_GT(differing(empty, asked, box, true), 0);
    EXPECT_EQ(differing(empty, asked, box, false), 0);
    // The Yes button (the second from the right): its icon.
    const os::Rect yes{int(800 - 2.25 * 99 - 1.75 * 99), 600 - 2 * 59, int(1.5 * 99), 59};
    EXPECT_GT(differing(empty, plain, yes, true), 100);
}

class PopupTest : public DialogTest {
  protected:
    void SetUp() override {
        DialogTest::SetUp();
        widget = panel.Widget(7);
        widget->Create(&panel, 4096 + 100, 4096 + 100, 4096 + 200, 4096 + 40, "Mode", "", 7, "mode",
                       kKindButton, nullptr);
        widget->visible = true;
        panel.AddLiveWidget(widget);
    }
    // Row r of the list under the widget: one column of 35-pixel rows from y = 125.
    static OperatorStep Row(int r) { return OperatorStep::Click(110, 125 + 35 * r + 17); }
    static constexpr const char* kItems[] = {"Fast", "Normal", "Fine", nullptr};
    ZRFwidget* widget = nullptr;
};

TEST_F(PopupTest, ThePressChoosesAnItemOrClosesTheList) {
    Operate(2, {Row(1)});
    EXPECT_EQ(ZRFpopup::ShowModal(*widget, "Mode", kItems, nullptr, 35), 2);
    Operate(2, {OperatorStep::Click(700, 500)});
    EXPECT_EQ(ZRFpopup::ShowModal(*widget, "Mode", kItems, nullptr, 35), 0);
    Operate(2, {Row(3)});  // below the last item
    EXPECT_EQ(ZRFpopup::ShowModal(*widget, "Mode", kItems, nullptr, 35), 0);
}

TEST_F(PopupTest, WithAParameterTheResultTellsWhetherTheChoiceChangedIt) {
    int32_t bound = 0;
    ZRFparm mode("Print.Mode", 0, 1, 2, &bound, 0, "%d");
    Operate(2, {Row(1)});
    EXPECT_EQ(ZRFpopup::ShowModal(*widget, "Mode", kItems, &mode, 35), 0) << "the value it has";
    Operate(2, {Row(2)});
    EXPECT_EQ(ZRFpopup::ShowModal(*widget, "Mode", kItems, &mode, 35), 1);
    EXPECT_EQ(bound, 2);
    Operate(2, {OperatorStep::Click(700, 500)});
    EXPECT_EQ(ZRFpopup::ShowModal(*widget, "Mode", kItems, &mode, 35), 0);
    EXPECT_EQ(bound, 2) << "closed without a choice";
}

// A page with one button whose handler opens a question box from inside the floating window.
class AskingPage : public ZRFpage {
  public:
    void BuildControls(ZRFpage* target) override {
        if (target != this) return;
        ClearControls();
        AddControls(1, 0, 0, 0, 0, 1, 1, nullptr, int32_t(kKindButton), 900, "ask", {"Ask"});
    }
    bool OnCommand(int id, bool) override {
        if (id != 900) return false;
        const char* buttons[] = {"<Yes>", "<No>", nullptr};
        answers.push_back(ZRFpanel::Main()->QuestionBox("Sure?", buttons));
        return true;
    }
    std::vector<int> answers;
};

TEST_F(DialogTest, AFloatingPageRunsANestedDialogFromAHandlerAndClosesOnAPressOutside) {
    AskingPage page;
    ASSERT_TRUE(ZRFpage::Register(&page, "AskingPage"));
    // A press at the left edge: the window starts 16 pixels from it. 3 × 2 cells of 99 × 59.
    panel.lastPointerX = 0;
    panel.lastPointerY = 300;
    const int x = 16, y = 300 - 59;
    // The button fills grid cell (0, 0) of the window: the panel's margins (4, 5) from its corner.
    // The last wait ends the test, saying so, if the page stays open after the press outside.
    Operate(2, {OperatorStep::Click(x + 4 + 50, y + 5 + 30), OperatorStep::WaitFor(3), BoxButton(1),
                OperatorStep::WaitFor(2), OperatorStep::Click(790, 590), OperatorStep::WaitFor(1)});
    panel.ShowFloatingPage("AskingPage", 3, 2);
    EXPECT_EQ(page.answers, std::vector<int>{1});
    EXPECT_EQ(page.window, nullptr) << "the page no longer points at the closed window";
}

}  // namespace

namespace {

TEST_F(DialogTest, NestedDialogsEndWhenTheUiEnds) {
    const char* buttons[] = {"<Yes>", "<No>", nullptr};
    std::thread ending([this] {
        WaitForDepth(3);
        panel.EndModalLoop(ZRFpanel::kEndClosed);  // as the signal handler does
    });
    int inner = 0;
    panel.onEvent = [this, &buttons, &inner](int, int) { inner = panel.QuestionBox("Inner?", buttons); };
    Operate(2, {});
    // The outer box's handler: a posted command opens the inner box from the outer box's loop.
    os::ui::mainPanelQueue().open();
    os::ui::mainPanelQueue().post({os::ui::UiCommandMessage, 5, 0, nullptr});
    EXPECT_EQ(panel.QuestionBox("Outer?", buttons), -1);
    ending.join();
    os::ui::mainPanelQueue().close();
    EXPECT_EQ(inner, -1);
    EXPECT_EQ(ZRFpanel::TopWindow(), &panel);
    EXPECT_EQ(panel.RunModalLoop(), ZRFpanel::kEndClosed);
}

}  // namespace
