/*
 * Shows a modal message box and ends its loop with a result code: the index of the pressed button,
 * or the code given to CloseWhen once its condition holds. Build takes the place and cell size
 * from Geometry, draws ground, frame and message on the background, copies that to the work
 * surface and then adds the buttons. MessageLines wraps the text with a measuring function passed
 * in, so it needs no drawing context of its own. The flag busy marks that a result is settled and
 * stops OnLoopRound from asking the condition again.
 */
#include "frameworklib/ui/zrf_msgbox.h"

#include <algorithm>
#include <utility>

#include "frameworklib/ui/zrf_panel.h"
#include "frameworklib/ui/zrf_skin.h"
#include "frameworklib/ui/zrf_widget.h"

namespace {

constexpr int kBackdropBlur = 5;
// Up to this width the box fills the screen and uses the main panel's own grid.
constexpr int kWholeScreenWidth = 800;
// On wider screens the box is centred on the cursor, error boxes excepted.
constexpr int kCursorCentredWidth = 1024;
constexpr int kBoxWidth = 800;
constexpr int kBoxHeight = 480;
constexpr int kCellWidth = 80;
constexpr int kCellHeight = 60;
constexpr uint32_t kButtonStyleIcons = 0x1020558;
constexpr uint32_t kButtonStyle = 0x20518;
constexpr int kImageShadowRadius = 10;
constexpr int kImageShadowOffset = 135;
// The message text and the detail line, relative to the box image's corner.
constexpr int kTextX = 300, kTextY = 165, kTextWidth = 430, kTextHeight = 180;
constexpr int kLineBand = kTextHeight / 5;
constexpr int kDetailY = 305, kDetailRight = 725, kDetailBottom = 330;
constexpr wchar_t kEllipsis = L'\u2026';

// Copies the entries up to the null pointer, at most kMaxButtons of them, so the caller's lists
// need not outlive the constructor. A null list gives an empty one.
std::vector<std::string> TextList(const char* const* list) {
    std::vector<std::string> out;
    for (; list && *list && out.size() < size_t(ZRFmsgbox::kMaxButtons); ++list) out.emplace_back(*list);
    return out;
}

// Wraps one paragraph into `lines`.
void WrapParagraph(std::wstring_view paragraph, int width, std::vector<std::wstring>& lines,
                   const std::function<int(std::wstring_view)>& measure) {
    // The body runs once even for an empty paragraph, which becomes an empty line; blank lines in
    // a message are kept that way.
    do {
        size_t end = 0, lastSpace = std::wstring_view::npos;
        while (end < paragraph.size() && measure(paragraph.substr(0, end + 1)) <= width) {
            if (paragraph[end] == L' ') lastSpace = end;
            ++end;
        }
        if (end == paragraph.size()) {
            lines.emplace_back(paragraph);
            return;
        }
        // With a width of 5 and one unit a character, "ab cdef" fits up to "ab cd"; the last space
        // is at 2, so the line is "ab" and "cdef" goes on without the space. A space at position 0
        // is no break, as it would give an empty line.
        if (lastSpace != std::wstring_view::npos && lastSpace > 0) {
            lines.emplace_back(paragraph.substr(0, lastSpace));
            paragraph.remove_prefix(lastSpace + 1);
        } else {
            end = std::max<size_t>(end, 1);  // at least one character a line
            lines.emplace_back(paragraph.substr(0, end));
            paragraph.remove_prefix(end);
        }
    } while (!paragraph.empty());
}

}  // namespace

std::vector<std::wstring> MessageLines(std::wstring_view text, int width, int maxLines,
                                       const std::function<int(std::wstring_view)>& measure) {
    std::vector<std::wstring> lines;
    for (;;) {
        // Without a further separator, end is npos and the rest of the text is taken. A text that
        // ends with a separator gets an empty last line.
        const size_t end = text.find_first_of(L"\n|");
        WrapParagraph(text.substr(0, end), width, lines, measure);
        if (end == std::wstring_view::npos) break;
        text.remove_prefix(end + 1);
    }
    // A maxLines below 1 means no limit.
    if (maxLines < 1 || int(lines.size()) <= maxLines) return lines;
    lines.resize(size_t(maxLines));
    // Characters are dropped until the line fits together with the ellipsis; if even that is too
    // wide, the ellipsis stands alone.
    std::wstring& last = lines.back();
    while (!last.empty() && measure(last + kEllipsis) > width) last.pop_back();
    last += kEllipsis;
    return lines;
}

ZRFmsgbox::ZRFmsgbox(int kind, std::string_view text, std::string_view detail, const char* const* buttons,
                     const char* const* icons, int pictureX, int pictureY)
    : kind_(std::clamp(kind, kQuestion, kPicture)),
      text_(text),
      detail_(detail),
      buttons_(TextList(buttons)),
      icons_(TextList(icons)),
      pictureX_(pictureX),
      pictureY_(pictureY) {}

// The button index is carried in the id: 10002 ends the loop with 2. Other ids are ignored.
void ZRFmsgbox::OnEvent(int id, int, bool) {
    if (id >= kFirstButtonId && id < kFirstButtonId + kMaxButtons) {
        busy = true;  // no press reaches a widget any more
        EndModalLoop(id - kFirstButtonId);
    }
}

// No lock guards these members, so set them before the loop runs or from its own thread.
void ZRFmsgbox::CloseWhen(std::function<bool()> condition, int code) {
    closeWhen_ = std::move(condition);
    closedCode_ = code;
}

void ZRFmsgbox::OnLoopRound() {
    // The order matters: after a button press the condition is no longer called and cannot replace
    // the result, and an empty function is never invoked, which would throw.
    if (busy || !closeWhen_ || !closeWhen_()) return;
    busy = true;
    EndModalLoop(closedCode_);
}

ZRFmsgbox::Box ZRFmsgbox::Geometry() const {
    const int screenW = GetScreenWidth(), screenH = GetScreenHeight();
    // The main panel must exist by now; its grid and cursor are read through this pointer.
    const ZRFpanel* panel = ZRFpanel::Main();
    if (screenW <= kWholeScreenWidth)
        return {0, 0, screenW, screenH, panel->gridCellWidth, panel->gridCellHeight, panel->gridRows};
    const int h = std::min(screenH, kBoxHeight);
    int cx = screenW / 2, cy = screenH / 2;
    if (kind_ != kError && screenW > kCursorCentredWidth) {
        cx = panel->cursorX;
        cy = panel->cursorY;
    }
    // Keeps the box on the screen: on 1280 x 800 with the cursor at (100, 700), x is -300 raised
    // to 0 and y is 460 lowered to 800 - 480 = 320.
    const int x = std::clamp(cx - kBoxWidth / 2, 0, std::max(screenW - kBoxWidth, 0));
    const int y = std::clamp(cy - h / 2, 0, std::max(screenH - h, 0));
    return {x, y, kBoxWidth, h, kCellWidth, kCellHeight, h / kCellHeight};
}

void ZRFmsgbox::Build() {
    const SkinElements& skin = ZRFskin::Instance().Elements();
    const os::Surface* ground = kind_ == kError      ? skin.errorGround.get()
                                : kind_ == kQuestion ? skin.confirmGround.get()
                                                     : skin.infoGround.get();
    const os::Surface* image = kind_ == kError      ? skin.errorFrame.get()
                               : kind_ == kQuestion ? skin.confirmFrame.get()
                                                    : skin.infoFrame.get();
    PrepareModalBackground(nullptr, kBackdropBlur);
    BackgroundDC().DrawStretched(0, 0, GetScreenWidth(), GetScreenHeight(), ground, 255);
    const Box box = Geometry();
    const int imageW = image ? image->width() : 0, imageH = image ? image->height() : 0;
    const int imageX = box.x + (box.w - imageW) / 2;
    // The frame in the rows above the buttons; a frame taller than them holds the buttons too and stands
    // in the box's middle.
    const int band = (box.rows - 2) * box.cellH;
    // With 8 rows of 60 the band is 360 high: a frame of 340 starts 10 below the box's top, while
    // one of 400 is centred in the full 480 and starts at 40.
    const int imageY = box.y + (imageH <= band ? band - imageH : box.h - imageH) / 2;
    frame_ = image ? os::Rect{imageX, imageY, imageW, imageH} : os::Rect{box.x, box.y, box.w, box.h};
    if (image) {
        // The shadow goes first so that the frame covers its inner part.
        BackgroundDC().DrawShadow(imageX, imageY, *image, kImageShadowRadius, kImageShadowOffset, 0);
        BackgroundDC().DrawBitmap(imageX, imageY, image, 255);
    }
    if (kind_ == kPicture) BackgroundDC().DrawBitmap(pictureX_, pictureY_, skin.messageBoxPicture.get(), 255);
    DrawMessage(imageX, imageY);
    WorkDC().copy(0, 0, Background(), Background().bounds());
    for (size_t i = 0; i < buttons_.size(); ++i) {
        // The icon list may be shorter than the button list; the buttons past its end get the
        // plain style.
        const bool icon = i < icons_.size();
        // Buttons run from right to left: in a box 800 wide with cells of 80 the first starts at
        // 620, the second at 480, each 120 wide with a gap of 20.
        const int x = int(box.x + box.w - 2.25 * box.cellW - 1.75 * box.cellW * double(i));
        const int y = box.y + box.h - 2 * box.cellH;
        AddButton(x, y, int(1.5 * box.cellW), box.cellH, buttons_[i], icon ? icons_[i] : std::string(),
                  kFirstButtonId + int(i), icon ? kButtonStyleIcons : kButtonStyle);
    }
}

void ZRFmsgbox::DrawMessage(int imageX, int imageY) {
    ZRFdc& dc = BackgroundDC();
    const auto previousFont = dc.font();
    dc.setTextBackground(0xFFFFFF, false);
    dc.setTextColor(0x000000);
    std::wstring text;
    TranslateCaption(text_, text);
    // Selected before wrapping, because the measuring function uses the font currently set in the
    // context.
    SelectStyleFont(dc, UI_FONT_BIG);
    const std::vector<std::wstring> lines = MessageLines(
        text, kTextWidth, kMaxLines, [&dc](std::wstring_view line) { return dc.GetTextExtent(line, -1).w; });
    const int x = imageX + kTextX, y = imageY + kTextY;
    // A single line is centred in the whole text area; several are set left, one band of 36 pixels
    // each, from the top.
    if (lines.size() == 1) {
        dc.DrawText(lines[0], x, y, kTextWidth, kTextHeight,
                    os::kTextCenter | os::kTextVCenter | os::kTextSingleLine);
    } else {
        for (size_t i = 0; i < lines.size(); ++i)
            dc.DrawText(lines[i], x, y + int(i) * kLineBand, kTextWidth, kLineBand,
                        os::kTextLeft | os::kTextVCenter | os::kTextSingleLine);
    }
    if (!detail_.empty()) {
        std::wstring detail;
        TranslateCaption(detail_, detail);
        SelectStyleFont(dc, UI_FONT_MEDIUM);
        dc.DrawText(detail, x, imageY + kDetailY, kDetailRight - kTextX, kDetailBottom - kDetailY,
                    os::kTextRight | os::kTextVCenter | os::kTextSingleLine);
    }
    dc.setFont(previousFont);
    // Locked just for the assignment, so a reader on another thread gets either the empty list or
    // the complete one.
    const std::lock_guard lock(linesMutex_);
    lines_ = lines;
}

std::vector<std::wstring> ZRFmsgbox::Lines() const {
    const std::lock_guard lock(linesMutex_);
    return lines_;
}
