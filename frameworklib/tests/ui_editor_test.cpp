// The UI editor on the headless panel: opening and closing the editing mode, selecting and dragging
// widgets (zones, corners, narrow widgets), the inspector's option, style and override rows, the
// arrow keys, the borders, and a scripted drag through the panel's pointer events followed by
// SAVE_LAYOUT writing the layout files of the shown page and its sub page.
#include <gtest/gtest.h>

#include <thread>
#include <tuple>

#include "frameworklib/tests/ui_widget_fixture.h"
#include "frameworklib/ui/ui_editor.h"
#include "oslayer/tests/test_paths.h"

using namespace std::chrono_literals;

namespace {

constexpr int kStart = 301, kSpeed = 302, kNarrow = 303;

class EditorPage : public ZRFpage {
  public:
    EditorPage(const char* name, std::function<void(ZRFpage*)> build) : build_(std::move(build)) {
        Register(this, name);
    }
    void BuildControls(ZRFpage* target) override {
        ClearControls();
        build_(target);
    }

  private:
    std::function<void(ZRFpage*)> build_;
};

class EditorTest : public PanelTest {
  protected:
    void SetUp() override {
        PanelTest::SetUp();
        WriteFile("Skins/Default/Layout/.keep", "");
        panel.ShowPage("EditorMain");
        editor = panel.Editor();
        ASSERT_NE(editor, nullptr);
    }
    void TearDown() override {
        if (editor->IsOpen()) editor->Close();
        PanelTest::TearDown();
    }
    ZRFwidget& W(int id) { return *panel.Widget(id); }
    // A press on the inspector's row.
    void Inspector(int row) { editor->PointerDown(0, 20, HudRowY(row) + 3); }
    const LayoutOverride* OverrideOf(ZRFpage& page, int id) {
        for (const LayoutOverride& o : page.LayoutOverrides())
            if (o.id == id) return &o;
        return nullptr;
    }

    EditorPage sub{"EditorSub", [](ZRFpage* target) {
                       target->AddControls(1, 0, 0, 4096 + 20, 4096 + 200, 4096 + 60, 4096 + 20, nullptr,
                                           int32_t(UI_LEFT), kSpeed, "Speed", {"Speed"});
                   }};
    EditorPage main{"EditorMain", [](ZRFpage* target) {
                        target->AddControls(1, 0, 0, 4096 + 100, 4096 + 50, 4096 + 80, 4096 + 40, nullptr,
                                            int32_t(kKindButton | UI_CENTER), kStart, "Start", {"Go"});
                        target->AddControls(1, 0, 0, 4096 + 300, 4096 + 50, 4096 + 10, 4096 + 30, nullptr,
                                            int32_t(kKindButton | UI_CENTER), kNarrow, "Narrow", {""});
                        target->AddSubPage("EditorSub", 0);
                    }};
    UIeditor* editor = nullptr;
};

}  // namespace

TEST_F(EditorTest, F4OpensTheInspectorBesideTheUiAndClosingEndsTheMode) {
    const uint32_t unframed = ScreenPixel(100, 60);
    editor->Toggle();
    EXPECT_TRUE(editor->IsActive());
    EXPECT_TRUE(editor->IsOpen());
    EXPECT_TRUE(editor->OptionSet(UIeditor::SHOW_BORDERS));
    // The screen is only as wide as the UI: the inspector opens inside it, at its right edge, where it
    // is seen (beside the UI it would lie off the screen).
    EXPECT_EQ(editor->X(), kWidth - 190 - 10);
    EXPECT_EQ(editor->Y(), 10);
    EXPECT_EQ(editor->Width(), 190);
    EXPECT_EQ(editor->Height(), 389);
    EXPECT_EQ(editor->Title(), "UI Editor");
    EXPECT_EQ(editor->TextAt(5, HudRowY(0)), "Page: EditorMain" + std::string(30, ' '));
    // Borders: every widget painted gets a black frame.
    EXPECT_EQ(ScreenPixel(100, 60) & 0xFFFFFF, 0u);
    editor->Toggle();
    EXPECT_FALSE(editor->IsActive());
    EXPECT_FALSE(editor->IsOpen());
    EXPECT_EQ(ScreenPixel(100, 60), unframed);
}

TEST_F(EditorTest, APressSelectsAndADragMovesOrResizesByZone) {
    editor->Toggle();
    W(kStart).OnPointerDown(0, 120, 60);
    EXPECT_EQ(editor->SelectedId(), kStart);
    EXPECT_EQ(editor->TextAt(5, HudRowY(7)), "Widget: Start" + std::string(35, ' '));
    EXPECT_EQ(editor->TextAt(5, HudRowY(8)), "POS X: 100     ");
    EXPECT_EQ(ScreenPixel(100, 60) & 0xFFFFFF, 0xFFFF00u);  // the selected widget's frame is yellow
    EXPECT_TRUE(main.LayoutOverrides().empty());

    // Near the top-left corner both the left and the top edge follow.
    W(kStart).OnPointerDown(0, 103, 52);
    W(kStart).OnPointerMove(98, 47);
    W(kStart).OnPointerUp();
    const LayoutOverride* o = OverrideOf(main, kStart);
    ASSERT_NE(o, nullptr);
    EXPECT_EQ(std::vector<int>({o->x, o->y, o->w, o->h}),
              std::vector<int>({4096 + 95, 4096 + 45, 4096 + 85, 4096 + 45}));
    EXPECT_EQ(W(kStart).x, 95);
    EXPECT_EQ(W(kStart).h, 45);
    EXPECT_EQ(editor->TextAt(5, HudRowY(8)), "POS X: 95     ");
    // Inside: the whole widget moves.
    W(kStart).OnPointerDown(0, 130, 70);
    W(kStart).OnPointerMove(140, 60);
    W(kStart).OnPointerMove(150, 65);
    W(kStart).OnPointerUp();
    EXPECT_EQ(W(kStart).x, 115);
    EXPECT_EQ(W(kStart).y, 40);
    EXPECT_EQ(W(kStart).w, 85);
    // A move without a press drags nothing but shows the zone's cursor.
    W(kStart).OnPointerMove(W(kStart).x + W(kStart).w - 2, W(kStart).y + 20);
    EXPECT_EQ(editor->CursorShape(), UIeditor::Cursor::WestEast);
    EXPECT_EQ(W(kStart).x, 115);

    // A widget narrower than 14 pixels: a press in its middle takes both side edges (and the widget moves).
    W(kNarrow).OnPointerDown(0, 305, 65);
    W(kNarrow).OnPointerDown(0, 305, 65);
    W(kNarrow).OnPointerMove(315, 65);
    EXPECT_EQ(W(kNarrow).x, 310);
    EXPECT_EQ(W(kNarrow).w, 10);
}

TEST_F(EditorTest, PointerMovesOverTheSelectedWidgetShowTheCursorShapeOfTheirZone) {
    editor->Toggle();
    W(kStart).OnPointerDown(0, 120, 60);  // selects the widget at (100, 50), 80 × 40
    W(kStart).OnPointerUp();
    // Moves with the button up, through the panel's messages: zones are 7 pixels from the edges.
    const auto move = [&](int x, int y) {
        os::ui::Message message = os::ui::pointerMessage({os::ui::kPointerMoveMessage, x, y});
        panel.HandleMessage(message);
        return display.cursorShape();
    };
    using S = os::ui::MouseCursor;
    const std::tuple<int, int, S> moves[] = {
        {140, 70, S::SizeAll},
        {178, 70, S::SizeWestEast},
        {102, 70, S::SizeWestEast},
        {140, 52, S::SizeNorthSouth},
        {140, 88, S::SizeNorthSouth},
        {102, 52, S::SizeNorthWestSouthEast},
        {178, 88, S::SizeNorthWestSouthEast},
        {178, 52, S::SizeNorthEastSouthWest},
        {300, 300, S::Arrow},
    };
    for (const auto& [x, y, shape] : moves) EXPECT_EQ(move(x, y), shape) << x << "," << y;
    EXPECT_EQ(W(kStart).x, 100) << "moves without a press drag nothing";
    // The narrow widget's middle lies in both side zones: no shape, the cursor stays as it was.
    move(140, 70);
    W(kNarrow).OnPointerDown(0, 305, 65);
    W(kNarrow).OnPointerUp();
    EXPECT_EQ(move(305, 65), S::SizeAll);
    editor->Toggle();
    EXPECT_EQ(display.cursorShape(), S::Arrow) << "closing the editor gives the arrow back";
}

TEST(EditorCursor, EachZoneHasItsShapeAndOppositeEdgesNone) {
    using C = UIeditor::Cursor;
    const std::pair<int, C> zones[] = {{15, C::SizeAll},
                                       {1, C::NorthSouth},
                                       {2, C::NorthSouth},
                                       {4, C::WestEast},
                                       {8, C::WestEast},
                                       {5, C::NorthWestSouthEast},
                                       {10, C::NorthWestSouthEast},
                                       {6, C::NorthEastSouthWest},
                                       {9, C::NorthEastSouthWest},
                                       {0, C::Arrow},
                                       {3, C::None},
                                       {12, C::None}};
    for (const auto& [zone, cursor] : zones) EXPECT_EQ(UIeditor::CursorOfZone(zone), cursor) << zone;
}

TEST_F(EditorTest, InspectorRowsStoreStylesAndOverrides) {
    editor->Toggle();
    W(kSpeed).OnPointerDown(0, 30, 205);
    ASSERT_EQ(editor->SelectedId(), kSpeed);
    EXPECT_EQ(editor->TextAt(5, HudRowY(0)), "Page: EditorSub" + std::string(31, ' '));
    // An option row also stores the widget's rectangle and style as an override of its own page.
    Inspector(1);
    EXPECT_TRUE(editor->OptionSet(UIeditor::SHOW_IDS));
    const LayoutOverride* o = OverrideOf(sub, kSpeed);
    ASSERT_NE(o, nullptr);
    EXPECT_EQ(std::vector<int>({o->x, o->y, o->w, o->h}),
              std::vector<int>({4096 + 20, 4096 + 200, 4096 + 60, 4096 + 20}));
    EXPECT_EQ(OverrideOf(main, kSpeed), nullptr);
    EXPECT_TRUE(editor->Overridden());
    Inspector(23);  // REMOVE_OVERRIDE
    EXPECT_EQ(OverrideOf(sub, kSpeed), nullptr);
    EXPECT_FALSE(editor->Overridden());

    // Fonts and alignments go round; flags toggle.
    struct Step {
        int row;
        uint32_t mask;
        uint32_t expected;
    } steps[] = {
        {UIeditor::kRowFont, kStyleFontMask, UI_FONT_TINY},
        {UIeditor::kRowAlign, kStyleAlignMask, UI_CENTER},
        {UIeditor::kFirstFlagRow + 3, UI_SHADOW, UI_SHADOW},
        {UIeditor::kFirstFlagRow + 3, UI_SHADOW, 0},
    };
    for (const Step& step : steps) {
        Inspector(step.row);
        o = OverrideOf(sub, kSpeed);
        ASSERT_NE(o, nullptr);
        EXPECT_EQ(uint32_t(o->style) & step.mask, step.expected) << step.row;
        EXPECT_EQ(W(kSpeed).style & step.mask, step.expected) << step.row;
    }
    for (int k = 0; k < 6; ++k) Inspector(UIeditor::kRowFont);
    EXPECT_EQ(W(kSpeed).style & kStyleFontMask, UI_FONT_NONE);
    Inspector(UIeditor::kRowFont);
    EXPECT_EQ(W(kSpeed).style & kStyleFontMask, UI_FONT_DEFAULT);
    for (int k = 0; k < 6; ++k) Inspector(UIeditor::kRowAlign);
    EXPECT_EQ(W(kSpeed).style & kStyleAlignMask, UI_LEFT_FIT);
    Inspector(UIeditor::kRowAlign);
    EXPECT_EQ(W(kSpeed).style & kStyleAlignMask, UI_BOTTOMLEFT);
    EXPECT_EQ(editor->TextAt(5, HudRowY(UIeditor::kRowAlign)), "UI_BOTTOMLEFT" + std::string(27, ' '));

    // Arrow keys: position, with Shift the size.
    EXPECT_TRUE(editor->OnKey(UIeditor::kKeyRight, false));
    EXPECT_TRUE(editor->OnKey(UIeditor::kKeyDown, true));
    EXPECT_FALSE(editor->OnKey('A', false));
    EXPECT_EQ(W(kSpeed).x, 21);
    EXPECT_EQ(W(kSpeed).h, 21);
}

TEST_F(EditorTest, ScriptedDragThenSaveLayoutWritesTheLayoutFiles) {
    editor->Toggle();
    std::thread ui([&] { panel.RunModalLoop(); });
    const auto send = [&](uint32_t message, int x, int y) {
        EXPECT_TRUE(display.deliver(os::ui::PointerEvent{message, x, y}));
    };
    send(os::ui::kPointerDownMessage, 120, 60);  // select
    send(os::ui::kPointerUpMessage, 120, 60);
    send(os::ui::kPointerDownMessage, 120, 60);  // drag inside: move
    send(os::ui::kPointerMoveMessage, 135, 68);
    send(os::ui::kPointerMoveMessage, 150, 75);
    send(os::ui::kPointerUpMessage, 150, 75);
    send(os::ui::kPointerDownMessage, editor->X() + 20,
         10 + HudRowY(UIeditor::kRowSaveLayout) + 3);  // SAVE_LAYOUT
    send(os::ui::kPointerUpMessage, editor->X() + 20, 10 + HudRowY(UIeditor::kRowSaveLayout) + 3);
    for (int k = 0; k < 5000 && !std::filesystem::exists("Skins/Default/Layout/EditorSub.pld"); ++k)
        std::this_thread::sleep_for(1ms);
    panel.EndModalLoop(0);
    ui.join();
    EXPECT_EQ(
        ReadFile("Skins/Default/Layout/EditorMain.pld"),
        ReadFile(std::filesystem::path(koa_test::SourcePath("frameworklib/tests/data/ui/EditorMain.pld"))));
    EXPECT_EQ(ReadFile("Skins/Default/Layout/EditorSub.pld"), "0\r\n");
}
