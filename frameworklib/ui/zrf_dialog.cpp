/*
 * Runs a modal window from opening to closing and offers its subclasses helpers for buttons,
 * backdrops and fonts. RunModal creates the window, lets the subclass draw through Build, shows
 * the result, runs the loop and ends in FinishClosed on either outcome of the loop. The opened
 * hook is one setting shared by all dialogs.
 */
#include "frameworklib/ui/zrf_dialog.h"

#include <memory>
#include <string>

#include "frameworklib/log/zrf_log.h"
#include "frameworklib/system/files.h"
#include "frameworklib/ui/zrf_panel.h"
#include "frameworklib/ui/zrf_skin.h"
#include "frameworklib/ui/zrf_widget.h"

namespace {

constexpr int kFloatingBlur = 10;
constexpr int kFloatingShadowRadius = 5;
constexpr int kFloatingShadowOffset = 135;
constexpr uint8_t kFloatingShadowAlpha = 128;

}  // namespace

const os::Surface* FrameworkSkinBitmap(std::string_view name) {
    // Cached: the bitmap lives as long as the cache, which outlives every dialog.
    return GetSkinBitmap(JoinPath("ZRF", name), true, false).get();
}

namespace {

os::Clock& PanelClock() {
    // Dialogs made before a main panel exists fall back to the system clock.
    const ZRFpanel* panel = ZRFpanel::Main();
    return panel ? panel->Clock() : os::Clock::system();
}

ZRFdialog::OpenedHook& Hook() {
    // A static inside the function is built on first use, so it does not depend on the
    // initialisation order of other globals.
    static ZRFdialog::OpenedHook hook;
    return hook;
}

}  // namespace

ZRFdialog::ZRFdialog() : ZRFwnd(PanelClock()) {}

void ZRFdialog::SetOpenedHook(OpenedHook hook) {
    Hook() = std::move(hook);
}

int ZRFdialog::RunModal(int noWindowResult) {
    ZRFpanel* panel = ZRFpanel::Main();
    os::ui::Window* parent = panel ? panel->PlatformWindow() : nullptr;
    if (!parent) {
        LogPrintf(GetLog(), 0, "Dialog not shown: the main panel has no window");
        return noWindowResult;
    }
    if (!Create(parent->display())) return noWindowResult;
    // The parent's pressed widget and its timers are released before the dialog takes the input.
    os::ui::PointerEvent release{os::ui::kPointerUpMessage, panel->cursorX, panel->cursorY,
                                 os::ui::PointerSource::Mouse, parent->display().elapsedMilliseconds()};
    // The stored cursor position is multiplied up to window coordinates: 100 at a factor of 1.5 is
    // posted as 150. A factor of 0 or less leaves it unscaled.
    if (panel->scaleFactor > 0) {
        release.x = int(release.x * panel->scaleFactor);
        release.y = int(release.y * panel->scaleFactor);
    }
    parent->queue().post(os::ui::pointerMessage(release));
    // Drawing stays off until backdrop, content and widgets are complete, so the first
    // UpdateScreen shows a finished picture.
    drawingEnabled = false;
    Build();
    PaintWidgets();
    drawingEnabled = true;
    UpdateScreen(0, 0, 0, 0);
    if (const OpenedHook& hook = Hook()) hook(*this);
    const int code = RunModalLoop();
    // Ended with the whole UI: nobody chose anything.
    if (Abandoned()) return FinishClosed(noWindowResult);
    return FinishClosed(code);
}

// Finish runs while the platform window still exists, so a subclass can undo its set-up there. The
// window is destroyed before the one below is refreshed.
int ZRFdialog::FinishClosed(int code) {
    Finish();
    drawingEnabled = false;
    DestroyPlatformWindow();
    // The window below shows its picture again.
    if (ZRFwnd* top = ZRFpanel::TopWindow()) top->UpdateScreen(0, 0, 0, 0);
    return code;
}

ZRFwidget* ZRFdialog::AddButton(int x, int y, int w, int h, std::string_view caption, std::string_view image,
                                int id, uint32_t style, bool visible) {
    auto widget = std::make_unique<ZRFwidget>();
    // The raw pointer is taken before ownership moves to the window in AdoptWidget; it is what the
    // caller gets and must not delete.
    ZRFwidget* created = widget.get();
    created->Create(this, kPixelCoordinate + x, kPixelCoordinate + y, kPixelCoordinate + w,
                    kPixelCoordinate + h, caption, image, id, "", style, nullptr);
    created->visible = visible;
    AddLiveWidget(created);
    AdoptWidget(std::move(widget));
    return created;
}

// The order builds up layers: blurred screen, shadow, then the skin's ground, which is left out
// when the bitmap is missing. The finished background is copied to the work context last, so
// content drawn there afterwards lies on top.
void ZRFdialog::PrepareFloatingBackground(int x, int y, int w, int h) {
    PrepareModalBackground(nullptr, kFloatingBlur, x, y, w, h);
    ZRFdc& dc = BackgroundDC();
    dc.DrawBoxShadow(x, y, w, h, kFloatingShadowRadius, kFloatingShadowOffset, kFloatingShadowAlpha);
    if (const os::Surface* ground = FrameworkSkinBitmap("Floating_ground"))
        dc.DrawFramed(x, y, w, h, *ground, 255);
    WorkDC().copy(0, 0, Background(), Background().bounds());
}

void SelectStyleFont(ZRFdc& dc, uint32_t style) {
    // The shift turns the masked bits into a font index: a style of 0x28 selects font 5. Without
    // such a font the context keeps its current one.
    if (auto font = ZRFskin::Instance().Font(int((style & kStyleFontMask) >> 3))) dc.setFont(font);
}
