/*
 * Runs the on-screen entry of one parameter. Build places the keys and the value box; after that,
 * key presses arrive in OnEvent and hardware characters in HandleMessage, and typing from either
 * ends in TypeCharacter, Backspace or ClearInput. These edit input_ and cursor_, then TryInput
 * sets the text on the parameter and keeps in validity_ whether it was taken. DrawValueBox shows
 * the parameter's own formatting and enables OK from validity_. Confirm leaves the modal loop with
 * 1, Esc with 0. If the parameter has a keyboard page, it is lent to this window from AttachPage
 * until Finish.
 */
#include "frameworklib/ui/zrf_keyboard.h"

#include <algorithm>
#include <array>
#include <chrono>

#include "frameworklib/log/zrf_log.h"
#include "frameworklib/parms/zrf_parm.h"
#include "frameworklib/ui/zrf_page.h"
#include "frameworklib/ui/zrf_panel.h"
#include "frameworklib/ui/zrf_skin.h"
#include "frameworklib/ui/zrf_widget.h"

namespace {

constexpr int kWholeUiWidth = 1024;
constexpr int kWideCellWidth = 100, kWideCellHeight = 60;
constexpr int kWideNumericWidth = 550, kWideFullWidth = 1024, kWideHeight = 550;
constexpr int kWideKeyMargin = 60;
constexpr int kWidePageMargin = 20;
constexpr auto kPageUpdatePeriod = std::chrono::milliseconds(500);
constexpr int kFullColumns = 14;
constexpr uint32_t kKeyStyle = 0x520;
constexpr uint32_t kTitleStyle = 0x20128;
constexpr uint32_t kCapsStyle = 0x411;
constexpr uint32_t kShiftStyle = 0x410;
constexpr uint32_t kSpaceStyle = 0x410;
constexpr int kBoxRestoreMargin = 10;
constexpr int kNumericMarginLeft = 10, kNumericMarginRight = 20;
constexpr int kTextKeepRight = 60;
constexpr int kClearIconSize = 40, kClearIconFromRight = 50;
constexpr int kLimitWidth = 90, kLimitHeight = 18;
constexpr wchar_t kBullet = L'\u2022';
// The characters whose keys are disabled when the parameter rejects them.
constexpr std::string_view kCheckedKeys =
    "+-.()*!#<[]=%?@>:_\\/abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789";
constexpr std::array<uint32_t, 5> kValueFonts{UI_FONT_HUGE, UI_FONT_BIG, UI_FONT_MEDIUM, UI_FONT_SMALL,
                                              UI_FONT_TINY};

// The static registers the source on the first call, so later calls return the same number.
int ParmsLogSource() {
    static const int source = RegisterLogSource(GetLog(), "Parms");
    return source;
}

std::string CharacterCaption(char ch) {
    return std::string(1, ch);
}

}  // namespace

ZRFkeyboard::ZRFkeyboard(std::string_view prompt, ZRFparm& parameter, bool masked)
    : parameter_(parameter),
      page_(parameter.keyboardPage),
      prompt_(prompt),
      masked_(masked),
      numeric_(parameter.numericEntry != 0) {}

// A screen up to 1024 wide is filled and uses the panel's grid; on a wider one the keyboard is a
// centred window with its own 100 x 60 cells. Numeric entry without a page on 1280 x 800 gives w
// and h 550, x 365, y 125, 5 columns and 9 rows.
void ZRFkeyboard::ComputeGeometry() {
    const ZRFpanel* panel = ZRFpanel::Main();
    const int screenW = GetScreenWidth(), screenH = GetScreenHeight();
    Geometry& g = geometry_;
    g.originX = panel->gridMarginX;
    g.originY = panel->gridMarginY;
    // The braces read g.originX and g.originY before g is assigned, so the margins set above
    // survive.
    if (screenW <= kWholeUiWidth) {
        g = {0,
             0,
             screenW,
             screenH,
             panel->gridCellWidth,
             panel->gridCellHeight,
             g.originX,
             g.originY,
             panel->gridColumns,
             panel->gridRows};
        return;
    }
    g.cellW = kWideCellWidth;
    g.cellH = kWideCellHeight;
    g.w = numeric_ ? kWideNumericWidth : kWideFullWidth;
    g.h = kWideHeight;
    if (page_) {
        g.w = std::max(g.w, int(g.cellW * page_->extentX)) + kWidePageMargin;
        g.h = std::max(g.h, int(g.cellH * page_->extentY));
    }
    g.w = std::min(g.w, screenW);  // a page larger than the screen is cut, the keyboard stays on it
    g.h = std::min(g.h, screenH);
    g.x = (screenW - g.w) / 2;
    g.y = (screenH - g.h) / 2;
    g.columns = g.w / g.cellW;
    g.rows = g.h / g.cellH;
}

// The order matters: the page's extent goes into the geometry and the geometry into every key, and
// the keys must exist before they can be disabled or DrawValueBox can switch OK.
void ZRFkeyboard::Build() {
    // The old value has to be formatted now, because by the time Confirm logs the change the
    // parameter already holds the new one.
    if (parameter_.name[0]) {
        const std::string before = parameter_.Format(true);
        changePrefix_ = std::string(parameter_.name) + " changed from " + before + " to";
    }
    if (page_) page_->BuildControls(page_);  // its extent sizes the wide keyboard
    ComputeGeometry();
    const Geometry& g = geometry_;
    if (GetScreenWidth() <= kWholeUiWidth) {
        PrepareModalBackground(nullptr, 0);
        BackgroundDC().DrawStretched(g.x, g.y, g.w, g.h, ZRFskin::Instance().Elements().keyboardGround.get(),
                                     255);
        WorkDC().copy(0, 0, Background(), Background().bounds());
    } else {
        PrepareFloatingBackground(g.x, g.y, g.w, g.h);
    }
    AddButton(g.x + g.originX, g.y + g.originY, g.columns * g.cellW, g.cellH, prompt_, "", kTitle,
              kTitleStyle);
    if (numeric_)
        BuildNumericBlock();
    else
        BuildFullBlock();
    if (page_) AttachPage();
    DisableRejectedKeys();
    // The starting text is cut to 179 characters, the most TypeCharacter allows, so its length
    // also fits the uint8_t cursor, which begins at the end of the text.
    input_ = parameter_.BeginEdit();
    if (input_.size() >= kInputSize) input_.resize(kInputSize - 1);
    cursor_ = uint8_t(input_.size());
    DrawValueBox();
}

// Build has already built the page's controls once for their extent; they are built again here,
// after the grid members below have taken the keyboard's geometry. The page's former window is
// kept so that Finish can put it back.
void ZRFkeyboard::AttachPage() {
    const Geometry& g = geometry_;
    pageWindowBefore_ = page_->window;
    page_->window = this;
    page_->keyboardWindow = this;
    // The page's controls sit on the keyboard's grid.
    originX = g.x;
    originY = g.y;
    cellWidth = g.cellW;
    cellHeight = g.cellH;
    page_->BuildControls(page_);
    page_->Prepare();
    if (GetScreenWidth() <= kWholeUiWidth) page_->Draw(this);
    CreateWidgets(page_->Elements(), page_->selectedId, true);
    page_->OnEnter();
    page_->OnUpdate(false);
    // Each tick comes back through HandleMessage as OnUpdate(true), while the direct calls in this
    // class pass false.
    if (os::ui::Window* platform = PlatformWindow()) platform->setTimer(kUpdateTimer, kPageUpdatePeriod);
}

void ZRFkeyboard::Finish() {
    if (!page_) return;
    // The page's widgets go with this window: nothing may reach them through the page any more.
    page_->window = pageWindowBefore_;
    page_->keyboardWindow = nullptr;
}

// The block is four cells wide and centred: with w 550 and cells of 100 it starts 75 from the
// window's left edge. It uses rows 3 to 7, as the title has row 0 and the value box row 1.
void ZRFkeyboard::BuildNumericBlock() {
    const Geometry& g = geometry_;
    const int left = g.x + (g.w - 4 * g.cellW) / 2;
    const auto key = [&](int column, int row, std::string_view caption, int id, int columns = 1, int rows = 1,
                         std::string_view image = {}) {
        AddButton(left + column * g.cellW, RowY(row), columns * g.cellW, rows * g.cellH, caption, image, id,
                  kKeyStyle);
    };
    const auto character = [&](int column, int row, char ch, int columns = 1) {
        // The id carries the character, and OnEvent gets it back by subtracting the base: '5' has
        // code 53 and so id 10062.
        key(column, row, CharacterCaption(ch), kCharacterBase + ch, columns);
    };
    key(0, 3, "Esc", kEsc);
    key(1, 3, "Def", kDef);
    key(2, 3, "AC", kClear);
    key(3, 3, "", kBackspace, 1, 1, "ZRF/Keyboard_bks");
    const std::string_view digits = "123456789";
    // The digits run left to right and then down, with 1 2 3 on top: '6' has index 5 and lands in
    // column 2, row 5.
    for (int i = 0; i < 9; ++i) character(i % 3, 4 + i / 3, digits[size_t(i)]);
    character(3, 4, '-');
    character(3, 5, '+');
    key(3, 6, "", kOk, 1, 2, "ZRF/Keyboard_enter");
    character(0, 7, '0', 2);
    character(2, 7, '.');
}

// Rows 3 to 6 each fill 28 half cells, row 3 for instance with 3 + 11 * 2 + 3. In a floating
// window 1024 wide, c is 964 / 14 = 68 and the rows start (1024 - 952) / 2 = 36 from its left
// edge.
void ZRFkeyboard::BuildFullBlock() {
    const Geometry& g = geometry_;
    const int c = (GetScreenWidth() <= kWholeUiWidth ? g.w : g.w - kWideKeyMargin) / kFullColumns;
    const int start = g.x + (g.w - kFullColumns * c) / 2;
    // Keys are placed in half cells from the row's start.
    const auto key = [&](int halfCells, int row, int halfWidth, std::string_view caption, int id,
                         uint32_t style = kKeyStyle, std::string_view image = {}, bool visible = true) {
        // Multiplying before halving keeps the rounding error below one pixel when c is odd: 3
        // half cells at c = 73 give 109, where 3 * 36 would give 108.
        AddButton(start + halfCells * c / 2, RowY(row), halfWidth * c / 2, g.cellH, caption, image, id, style,
                  visible);
    };
    key(0, 3, 3, "Esc", kEsc);
    const std::string_view digits = "1234567890/";
    for (size_t i = 0; i < digits.size(); ++i)
        key(3 + int(i) * 2, 3, 2, CharacterCaption(digits[i]), kCharacterBase + digits[i]);
    key(25, 3, 3, "", kBackspace, kKeyStyle, "ZRF/Keyboard_bks");
    // The letter rows: where each row's letters start (half cells) and how many it has.
    struct Row {
        int row, start;
        size_t first, count;
    };
    // The rows take 14 + 11 + 10 = 35 characters, the full length of kLowerKeys and kUpperKeys. A
    // change to either string must keep the two paired and be matched here.
    constexpr std::array<Row, 3> rows{Row{4, 0, 0, 14}, Row{5, 3, 14, 11}, Row{6, 4, 25, 10}};
    for (const Row& r : rows)
        for (size_t i = 0; i < r.count; ++i) {
            const char lower = kLowerKeys[r.first + i], upper = kUpperKeys[r.first + i];
            const int at = r.start + int(i) * 2;
            key(at, r.row, 2, CharacterCaption(lower), kCharacterBase + lower);
            // Both keys of a pair share one place. The upper one starts hidden, in line with
            // shift_ and caps_ being false, and RefreshKeys swaps them.
            key(at, r.row, 2, CharacterCaption(upper), kCharacterBase + upper, kKeyStyle, {}, false);
        }
    key(0, 5, 3, "Caps lock", kCapsLock, kCapsStyle);
    key(25, 5, 3, "", kOk, kKeyStyle, "ZRF/Keyboard_enter");
    key(0, 6, 4, "Shift", kShiftLeft, kShiftStyle);
    key(24, 6, 4, "Shift", kShiftRight, kShiftStyle);
    key(7, 7, 14, "", kCharacterBase + ' ', kSpaceStyle);
}

void ZRFkeyboard::DisableRejectedKeys() {
    for (const char ch : kCheckedKeys)
        if (parameter_.IsCharRejected(uint8_t(ch)))
            if (ZRFwidget* key = GetWidget(kCharacterBase + ch); key != EmptyWidget()) key->SetEnabled(false);
}

void ZRFkeyboard::HandleMessage(os::ui::Message& message) {
    switch (message.id) {
        case os::ui::kTimerMessage:
            if (page_ && message.wParam == kUpdateTimer) page_->OnUpdate(true);
            return;
        case os::ui::kCharMessage:
            TypeCharacter(int(message.wParam));
            return;
        case os::ui::kPointerDownMessage:
            // The full block has no clear key, so a press inside the icon drawn in the value box
            // does its work. The point is scaled first, and the message still goes on to the base
            // class.
            if (auto pointer = os::ui::pointerEvent(message); pointer && !numeric_ && !input_.empty()) {
                const auto [px, py] = ScalePoint(pointer->x, pointer->y);
                const os::Rect& icon = clearIcon_;
                if (px >= icon.x && px < icon.right() && py >= icon.y && py < icon.bottom()) ClearInput();
            }
            break;
        case os::ui::kPointerUpMessage:
            // Shift holds for one character. The base class handles the release first, while the
            // keys are still as they were pressed, and only then is Shift dropped and the other
            // set shown; Caps lock stays as it is.
            if (shiftOnce_ && pointerDown) {
                ZRFwnd::HandleMessage(message);
                shiftOnce_ = false;
                shift_ = false;
                RefreshKeys();
                return;
            }
            break;
        default:
            break;
    }
    ZRFwnd::HandleMessage(message);
}

void ZRFkeyboard::OnEvent(int id, int, bool) {
    // The page hears of every id before the keyboard acts on it, including those of its own
    // controls, which the switch below passes over unless they fall in the keyboard's ranges.
    if (page_) page_->OnEvent(id, false);
    switch (id) {
        case kOk:
            Confirm();
            break;
        case kEsc:
            parameter_.CancelEdit();
            EndModalLoop(0);
            break;
        case kDef:
            // The default goes straight into the parameter without a trial by TryInput, so the
            // state is set to valid here and DrawValueBox enables OK.
            validity_ = 1;
            parameter_.ResetToDefault();
            DrawValueBox();
            break;
        case kBackspace:
            Backspace();
            break;
        case kClear:
            ClearInput();
            break;
        case kCapsLock:
            caps_ = !caps_;
            RefreshKeys();
            break;
        case kShiftLeft:
        case kShiftRight:
            shift_ = !shift_;
            RefreshKeys();
            break;
        default:
            // Character keys have ids 10010 to 10136, codes 1 to 127. A character typed under
            // Shift arms shiftOnce_, which HandleMessage uses on a pointer release.
            if (id > kCharacterBase && id < kCharacterBase + 128) {
                TypeCharacter(id - kCharacterBase);
                if (shift_) shiftOnce_ = true;
            }
            break;
    }
}

void ZRFkeyboard::Confirm() {
    // A hardware Enter comes here without passing the OK key, so a disabled key alone would not
    // stop a refused text.
    if (!IsInputValid()) return;
    parameter_.EndEdit();
    if (parameter_.name[0])
        LogPrintf(GetLog(), ParmsLogSource(), "%s %s", changePrefix_.c_str(), parameter_.Format(true));
    busy = true;  // no press reaches a key any more
    EndModalLoop(1);
}

// Control codes are routed to the same actions as the keys. Other characters are appended: cursor_
// equals input_.size() after every edit, so with "12" and cursor 2 a '5' is stored at index 2 and
// the cursor becomes 3.
void ZRFkeyboard::TypeCharacter(int ch) {
    switch (ch) {
        case 8:
            return Backspace();
        case 13:
            return Confirm();
        case 27:
            return OnEvent(kEsc, 0, false);
        default:
            break;
    }
    if (ch < 0x20 || ch > 0xFF || parameter_.IsCharRejected(ch)) return;
    // A parameter without its own limit gets kMaxTextLength, and neither limit may exceed the 179
    // characters of the input.
    const int maxLength =
        std::min<int>(parameter_.maxEntryLength > 0 ? parameter_.maxEntryLength : ZRFparm::kMaxTextLength,
                      int(kInputSize) - 1);
    // In numeric entry a sign is taken only as the first character. It is not measured against
    // maxLength itself but does use up a place: with a limit of 3, "-12" is full.
    if (ch == '+' || ch == '-') {
        if (numeric_ && cursor_ != 0) return;
    } else if (cursor_ >= maxLength) {
        return;
    }
    // Signs skip the length test above, so this is the bound that holds for them and keeps cursor_
    // within its uint8_t.
    if (cursor_ >= kInputSize - 1) return;
    input_.resize(std::max<size_t>(input_.size(), cursor_ + 1u));
    input_[cursor_++] = char(ch);
    if (ch == '+' || ch == '-' || cursor_ >= input_.size()) input_.resize(cursor_);
    TryInput();
}

void ZRFkeyboard::Backspace() {
    if (cursor_ > 0) --cursor_;
    input_.resize(cursor_);
    TryInput();
}

void ZRFkeyboard::ClearInput() {
    input_.clear();
    cursor_ = 0;
    TryInput();
}

// Every edit of the text ends here. A refused text stays in input_ so that it can be corrected,
// with OK disabled until a later trial succeeds.
void ZRFkeyboard::TryInput() {
    validity_ = parameter_.SetText(input_.c_str(), true) ? 1 : 0;
    DrawValueBox();
}

void ZRFkeyboard::SetValue(int value) {
    parameter_.SetValue(value, true);
    DrawValueBox();
}

void ZRFkeyboard::RefreshKeys() {
    // Drawing is held back while up to 70 keys change and the value box is repainted; the
    // UpdateScreen at the end must come after it is switched on again.
    drawingEnabled = false;
    // Shift reverses Caps lock: either one alone shows the upper keys, both together show the
    // lower ones.
    const bool upper = shift_ != caps_;
    for (size_t i = 0; i < kLowerKeys.size(); ++i) {
        GetWidget(kCharacterBase + kLowerKeys[i])->visible = !upper;
        GetWidget(kCharacterBase + kUpperKeys[i])->visible = upper;
    }
    GetWidget(kCapsLock)->SetValue(caps_ ? 1 : 0);
    GetWidget(kShiftLeft)->SetValue(shift_ ? 1 : 0);
    GetWidget(kShiftRight)->SetValue(shift_ ? 1 : 0);
    PaintWidgets();
    DrawValueBox();
    drawingEnabled = true;
    UpdateScreen(0, 0, 0, 0);
}

void ZRFkeyboard::DrawValueBox() {
    const Geometry& g = geometry_;
    // Numeric entry gets the width of its four key columns; the full block leaves out two columns,
    // so 10 columns of 100 give a box 800 wide.
    const int w = (numeric_ ? 4 : g.columns - 2) * g.cellW;
    valueBox_ = {g.x + (g.w - w) / 2, g.y + g.originY + g.cellH, w, g.cellH};
    const os::Rect& box = valueBox_;
    // The old text and frame are wiped with a margin of 10 on each side, and the same area is sent
    // to the screen below.
    RestoreBackground(box.x - kBoxRestoreMargin, box.y - kBoxRestoreMargin, box.w + 2 * kBoxRestoreMargin,
                      box.h + 2 * kBoxRestoreMargin);
    ZRFdc& dc = WorkDC();
    if (const os::Surface* field = ZRFskin::Instance().Elements().inputField[0][1].get())
        dc.DrawFramed(box.x, box.y, box.w, box.h, *field, 255);
    // The box shows what the parameter makes of its value, not the raw input_. Masking then
    // replaces each character by a bullet, so the length remains visible.
    TranslateCaption(parameter_.Format(true), shownValue_);
    if (masked_) std::fill(shownValue_.begin(), shownValue_.end(), kBullet);
    const auto previousFont = dc.font();
    dc.setTextBackground(0xFFFFFF, false);
    dc.setTextColor(0x000000);
    // The fonts go from largest to smallest and the first that fits stays selected; if none fits,
    // the tiny one is used.
    for (const uint32_t font : kValueFonts) {
        SelectStyleFont(dc, font);
        if (dc.GetTextExtent(shownValue_, -1).w <= box.w) break;
    }
    // An empty rectangle contains no point, so a press cannot hit an icon that is not drawn.
    clearIcon_ = {};
    if (numeric_) {
        dc.DrawText(shownValue_, box.x + kNumericMarginLeft, box.y,
                    box.w - kNumericMarginLeft - kNumericMarginRight, box.h,
                    os::kTextRight | os::kTextVCenter | os::kTextSingleLine);
        // Equal limits count as no limits and are not shown.
        if (parameter_.min != parameter_.max) DrawLimits(dc);
    } else {
        dc.DrawText(shownValue_, box.x + kNumericMarginLeft, box.y,
                    box.w - kTextKeepRight - kNumericMarginLeft, box.h,
                    os::kTextLeft | os::kTextVCenter | os::kTextSingleLine);
        if (!input_.empty()) {
            clearIcon_ = {box.right() - kClearIconFromRight, box.y + (box.h - kClearIconSize) / 2,
                          kClearIconSize, kClearIconSize};
            dc.DrawBitmap(clearIcon_.x, clearIcon_.y, FrameworkSkinBitmap("Icon_CloseWnd[40, 40]"), 255);
        }
    }
    dc.setFont(previousFont);
    UpdateScreen(box.x - kBoxRestoreMargin, box.y - kBoxRestoreMargin, box.w + 2 * kBoxRestoreMargin,
                 box.h + 2 * kBoxRestoreMargin);
    // This is where validity_ takes effect on the key, so every change of it has to be followed by
    // DrawValueBox.
    GetWidget(kOk)->SetEnabled(IsInputValid() ? 1 : 0);
    if (page_) page_->OnUpdate(false);
}

void ZRFkeyboard::DrawLimits(ZRFdc& dc) {
    SelectStyleFont(dc, UI_FONT_SMALL);
    const os::Rect& box = valueBox_;
    // Both lines are formatted by the parameter, like the value itself. In a box 60 high "Max"
    // starts at the top edge and "Min" 42 below it, clear of each other at 18 high.
    const auto line = [&](const char* label, double value, int y) {
        char number[ZRFparm::kTextSize];
        parameter_.FormatValue(value, number);
        const std::string text = std::string(label) + number;
        dc.DrawText(std::string_view(text), box.x + kNumericMarginLeft, y, kLimitWidth, kLimitHeight,
                    os::kTextLeft | os::kTextTop | os::kTextSingleLine);
    };
    line("Max: ", parameter_.max, box.y);
    line("Min: ", parameter_.min, box.bottom() - kLimitHeight);
}
