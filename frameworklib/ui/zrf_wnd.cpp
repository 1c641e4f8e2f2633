#include "frameworklib/ui/zrf_wnd.h"

#include <algorithm>
#include <cmath>

#include "frameworklib/log/zrf_log.h"
#include "frameworklib/ui/box_blur.h"
#include "frameworklib/ui/zrf_page.h"
#include "frameworklib/ui/zrf_panel.h"
#include "frameworklib/ui/zrf_skin.h"
#include "frameworklib/ui/zrf_widget.h"

namespace {

constexpr int kDefaultScreenWidth = 800;
constexpr int kDefaultScreenHeight = 600;
// Backdrops of UIs wider than this are blurred on three threads, one per colour channel.
constexpr int kSingleThreadBlurWidth = 1024;
constexpr int kAbsolutePixels = 4096;
// The refresh timer every window starts when it is created (its ticks are handled with the messages).
constexpr uint32_t kRefreshTimer = 667;
constexpr auto kRefreshPeriod = std::chrono::milliseconds(500);

std::atomic<int> screenWidth{kDefaultScreenWidth};
std::atomic<int> screenHeight{kDefaultScreenHeight};

// Grid coordinate to pixels: the low 12 bits from 4096 on, else cell × value (+ margin).
int GridValue(double value, int cell, int margin) {
    if (value >= kAbsolutePixels) return int(value) & 0xFFF;
    return int(cell * value + margin);
}

}  // namespace

int GetScreenWidth() {
    return screenWidth;
}
int GetScreenHeight() {
    return screenHeight;
}
void SetScreenSize(int width, int height) {
    screenWidth = std::max(width, 1);
    screenHeight = std::max(height, 1);
}

ZRFwnd::ZRFwnd(os::Clock& clock) : clock_(clock), backgroundDc_(background_.get()), workDc_(&work_) {
    executor_ = std::thread([this] { RunExecutor(); });
}

ZRFwnd::~ZRFwnd() {
    stopping_ = true;
    wake_.set();
    executor_.join();
    ClearLiveWidgets();
    ownedWidgets_.clear();
    ZRFpanel::RemoveWindow(this);
    platform_.reset();
}

bool ZRFwnd::Create(os::ui::Display& display) {
    if (platform_) return false;
    platform_ = std::make_unique<os::ui::Window>(display, clock_);
    *background_ = os::Surface(GetScreenWidth(), GetScreenHeight());
    work_ = os::Surface(GetScreenWidth(), GetScreenHeight());
    backgroundDc_.select(background_.get());
    workDc_.select(&work_);
    platform_->setTimer(kRefreshTimer, kRefreshPeriod);
    ZRFpanel::PushWindow(this);
    return true;
}

void ZRFwnd::DestroyPlatformWindow() {
    if (!platform_) return;
    ZRFpanel::RemoveWindow(this);
    platform_.reset();
}

ZRFwidget* ZRFwnd::CreateWidget(double x, double y, double w, double h, const char* caption,
                                const char* imageSpec, int id, uint32_t style, bool visible) {
    auto widget = std::make_unique<ZRFwidget>();
    ZRFwidget* created = widget.get();
    created->Create(this, x, y, w, h, caption ? caption : "", imageSpec ? imageSpec : "", id, "", style,
                    WidgetParameter(id));
    created->visible = visible;
    AddLiveWidget(created);
    AdoptWidget(std::move(widget));
    return created;
}

int ZRFwnd::CreateWidgets(const PageElement* elements, int selectedId, bool visible) {
    return CreateWidgetsFromElements(*this, nullptr, elements, selectedId, visible);
}

void ZRFwnd::PaintWidgets() {
    // A copy: painting a widget may not change the list, but a linked widget may be painted twice.
    const std::vector<ZRFwidget*> widgets = liveWidgets_;
    for (ZRFwidget* widget : widgets)
        if (widget->visible) widget->Paint();
}

void ZRFwnd::UpdateScreen(int x, int y, int w, int h) {
    if (!drawingEnabled || !platform_) return;
    if (w == 0) w = GetScreenWidth();
    if (h == 0) h = GetScreenHeight();
    os::ui::Display& display = platform_->display();
    os::Rect shown{x, y, w, h};
    {
        std::lock_guard lock(display.screenLock());
        os::DrawContext screen(&display.screen());
        if (scaleFactor > 0) {
            const double s = scaleFactor;
            shown = {int(x * s), int(y * s), int(w * s), int(h * s)};
            screen.stretch(shown, work_, {x, y, w, h}, os::StretchMode::Halftone);
        } else {
            screen.copy(x, y, work_, {x, y, w, h});
        }
    }
    display.present(shown);
    ZRFpanel* panel = ZRFpanel::Main();
    if (panel && panel->remotePanel && ZRFpanel::TopWindow() == this) {
        std::lock_guard lock(panel->remotePanel->Lock());
        if (panel->remotePanel->ViewerConnected()) panel->remotePanel->SendFrame(work_, {x, y, w, h});
    }
}

void ZRFwnd::RestoreBackground(int x, int y, int w, int h) {
    if (w == 0) w = GetScreenWidth();
    if (h == 0) h = GetScreenHeight();
    os::DrawContext(&work_).copy(x, y, *background_, {x, y, w, h});
}

void ZRFwnd::PaintBackground(const os::Surface* bitmap) {
    if (!bitmap) bitmap = ZRFskin::Instance().Elements().background.get();
    if (!bitmap) return;
    os::DrawContext(background_.get()).copy(0, 0, *bitmap, {0, 0, GetScreenWidth(), GetScreenHeight()});
}

bool ZRFwnd::PushBackground() {
    if (int(layers_.size()) >= kMaxBackgroundLayers) return false;
    layers_.push_back(std::move(background_));
    background_ = std::make_unique<os::Surface>(work_);
    backgroundDc_.select(background_.get());
    return true;
}

bool ZRFwnd::PopBackground() {
    if (layers_.empty()) return false;
    background_ = std::move(layers_.back());
    layers_.pop_back();
    backgroundDc_.select(background_.get());
    return true;
}

void ZRFwnd::PrepareModalBackground(const os::Surface* bitmap, int radius, int x, int y, int w, int h) {
    if (w == 0) w = GetScreenWidth();
    if (h == 0) h = GetScreenHeight();
    if (platform_) {
        os::ui::Display& display = platform_->display();
        std::lock_guard lock(display.screenLock());
        backgroundDc_.copy(0, 0, display.screen(), {0, 0, GetScreenWidth(), GetScreenHeight()});
    }
    // The blur stays inside the buffer whatever rectangle the caller passes.
    const os::Rect area = os::Rect{x, y, w, h}.intersect(background_->bounds());
    if (radius != 0 && !area.empty()) BlurBackground(radius, area);
    if (bitmap)
        backgroundDc_.alphaBlend({x, y, bitmap->width(), bitmap->height()}, *bitmap, bitmap->bounds(), 255,
                                 true);
    work_ = *background_;
}

void ZRFwnd::BlurBackground(int radius, const os::Rect& area) {
    os::Surface source = *background_;
    os::Surface blurred = source;
    const int stride = background_->width();
    // Only the alpha bytes: the workers write the colour bytes of the same pixels meanwhile.
    auto setAlpha = [&blurred] {
        uint8_t* bytes = blurred.bytes();
        const size_t count = size_t(blurred.width()) * size_t(blurred.height());
        for (size_t i = 0; i < count; ++i) bytes[i * 4 + 3] = 255;
    };
    std::array<BlurWorkerBlock, 3> blocks;
    for (int c = 0; c < 3; ++c)
        blocks[size_t(c)] = {
            source.bytes() + c, blurred.bytes() + c, area.x, area.y, area.w, area.h, radius, stride};
    if (GetScreenWidth() <= kSingleThreadBlurWidth) {
        for (const auto& block : blocks) BlurWorker(&block);
        setAlpha();
    } else {
        // The channels share no bytes, the alpha bytes belong to this thread alone.
        std::vector<std::thread> workers;
        for (const auto& block : blocks) workers.emplace_back(BlurWorker, &block);
        setAlpha();
        for (auto& worker : workers) worker.join();
    }
    *background_ = std::move(blurred);
}

void ZRFwnd::AddLiveWidget(ZRFwidget* widget) {
    if (liveWidgets_.size() % kLiveWidgetStep == 0)
        liveWidgets_.reserve(liveWidgets_.size() + kLiveWidgetStep);
    liveWidgets_.push_back(widget);
    widget->live = true;
}

void ZRFwnd::ClearLiveWidgets() {
    for (ZRFwidget* widget : liveWidgets_) widget->live = false;
    liveWidgets_.clear();
    liveWidgets_.shrink_to_fit();
}

ZRFwidget* ZRFwnd::EmptyWidget() {
    static ZRFwidget* const empty = new ZRFwidget;  // shared by every window, never freed
    return empty;
}

ZRFwidget* ZRFwnd::GetWidget(int id) {
    for (ZRFwidget* widget : liveWidgets_)
        if (widget->id == id) return widget;
    return EmptyWidget();
}

ZRFwidget* ZRFwnd::HitTest(ZRFwidget* widget, int x, int y) const {
    if (busy || !widget) return nullptr;
    if (widget->linkedWidget && widget->linkedWidget->live)
        if (ZRFwidget* hit = HitTest(widget->linkedWidget, x, y)) return hit;
    const bool inside =
        widget->x < x && x < widget->x + widget->w && widget->y < y && y < widget->y + widget->h;
    return inside ? widget : nullptr;
}

void ZRFwnd::AdoptWidget(std::unique_ptr<ZRFwidget> widget) {
    ownedWidgets_.push_back(std::move(widget));
}

bool ZRFwnd::AskPages(int id, bool async) {
    const int count = std::clamp(currentPageCount, 0, kMaxCurrentPages);
    for (int i = 0; i < count; ++i)
        if (currentPages[size_t(i)] && currentPages[size_t(i)]->OnEvent(id, async)) return true;
    return false;
}

void ZRFwnd::DispatchWidgetEvent(int id) {
    if (!AskPages(id, false)) OnEvent(id, 0, false);
    const auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(clock_.now().time_since_epoch());
    const uint32_t tick = uint32_t(ms.count());
    std::lock_guard lock(eventClockMutex_);
    if (tick < eventLastTick_) ++eventWrapCount_;
    eventLastTick_ = tick;
    lastEventTime_ = (uint64_t(eventWrapCount_) << 32) + tick;
}

uint64_t ZRFwnd::LastEventTime() const {
    std::lock_guard lock(eventClockMutex_);
    return lastEventTime_;
}

bool ZRFwnd::HandOverAsyncEvent(int id, ZRFwidget* flashing) {
    int idle = 0;
    if (id == 0 || !pendingEventId_.compare_exchange_strong(idle, id)) return false;
    flashingWidget_ = flashing;
    if (flashing) busy = true;
    wake_.set();
    return true;
}

void ZRFwnd::RunExecutor() {
    while (wake_.wait() && !stopping_) {
        const int id = pendingEventId_;
        if (id == 0) continue;
        LogPrintf(GetLog(), 0, "Start async execution ID:%d.%d", id, 0);
        if (!AskPages(id, true)) OnEvent(id, 0, true);
        FinishAsyncEvent();
    }
}

void ZRFwnd::FinishAsyncEvent() {
    pendingEventId_ = 0;
    if (ZRFwidget* widget = flashingWidget_.exchange(nullptr)) {
        widget->faceOverride = 0;
        widget->Paint();
    }
    busy = false;
}

std::pair<int, int> ZRFwnd::CellSize() const {
    const ZRFpanel* panel = ZRFpanel::Main();
    return {cellWidth ? cellWidth : (panel ? panel->gridCellWidth : 0),
            cellHeight ? cellHeight : (panel ? panel->gridCellHeight : 0)};
}

std::pair<int, int> ZRFwnd::GridToPixels(double x, double y) const {
    const ZRFpanel* panel = ZRFpanel::Main();
    const auto [cw, ch] = CellSize();
    const int px = x == -1 ? layoutCursorX - originX : GridValue(x, cw, panel ? panel->gridMarginX : 0);
    const int py = y == -1 ? layoutCursorY - originY : GridValue(y, ch, panel ? panel->gridMarginY : 0);
    return {px + originX, py + originY};
}

std::pair<int, int> ZRFwnd::GridToSize(double w, double h) const {
    const auto [cw, ch] = CellSize();
    return {w == 0 ? cw : GridValue(w, cw, 0), h == 0 ? ch : GridValue(h, ch, 0)};
}
