/*
 * Hosts an existing page in a modal window by pointing the page at this window for as long as it
 * is open. Build places the rectangle, draws the backdrop, creates the page's widgets and starts a
 * timer; Finish hands the page back. Timer messages and widget events go on to the page.
 */
#include "frameworklib/ui/zrf_floatpage.h"

#include <algorithm>
#include <chrono>

#include "frameworklib/ui/zrf_page.h"
#include "frameworklib/ui/zrf_panel.h"

namespace {
constexpr auto kUpdatePeriod = std::chrono::milliseconds(500);
}  // namespace

ZRFfloatpage::ZRFfloatpage(ZRFpage& page) : page_(page) {}

void ZRFfloatpage::Build() {
    // RunModal calls Build only after it has found a main panel with a window, so the pointer is
    // not null here.
    const ZRFpanel* panel = ZRFpanel::Main();
    const int screenW = GetScreenWidth(), screenH = GetScreenHeight();
    const int w = std::min(int(panel->gridCellWidth * page_.floatingWidth), screenW - 2 * kScreenMargin);
    const int h = std::min(int(panel->gridCellHeight * page_.floatingHeight), screenH - 2 * kScreenMargin);
    // Centred on the press, then pushed inside the margins: on an 800-pixel screen a press at 700
    // with w 300 wants 550 but gets 484.
    const int x = std::min(std::max(panel->lastPointerX - w / 2, kScreenMargin), screenW - w - kScreenMargin);
    const int y = std::min(std::max(panel->lastPointerY - h / 2, kScreenMargin), screenH - h - kScreenMargin);
    area_ = {x, y, w, h};
    originX = x;
    originY = y;
    PrepareFloatingBackground(x, y, w, h);
    // The page must point at this window before its controls are built; the old value is kept for
    // Finish to restore.
    previousWindow_ = page_.window;
    page_.window = this;
    page_.BuildControls(&page_);
    page_.Prepare();
    CreateWidgets(page_.Elements(), page_.selectedId, true);
    page_.OnEnter();
    // The shared count is read once and limited to the array's size, so the loop bound cannot
    // change midway.
    const int count = std::clamp(currentPageCount.load(), 0, kMaxCurrentPages);
    for (int i = 0; i < count; ++i)
        if (ZRFpage* page = currentPages[size_t(i)]) page->OnEnter();
    page_.OnUpdate(false);
    if (os::ui::Window* platform = PlatformWindow()) platform->setTimer(kUpdateTimer, kUpdatePeriod);
}

void ZRFfloatpage::Finish() {
    page_.window = previousWindow_;
}

void ZRFfloatpage::HandleMessage(os::ui::Message& message) {
    if (message.id == os::ui::kTimerMessage) {
        page_.OnUpdate(false);
        return;
    }
    if (message.id == os::ui::kPointerDownMessage)
        if (auto pointer = os::ui::pointerEvent(message)) {
            const auto [px, py] = ScalePoint(pointer->x, pointer->y);
            // The right and bottom edges count as inside. A press beyond them ends the loop and is
            // not passed on to the base class.
            const bool inside = area_.x <= px && px <= area_.right() && area_.y <= py && py <= area_.bottom();
            if (!inside) {
                EndModalLoop(0);
                return;
            }
        }
    ZRFwnd::HandleMessage(message);
}

void ZRFfloatpage::OnEvent(int id, int, bool async) {
    page_.OnEvent(id, async);
}
