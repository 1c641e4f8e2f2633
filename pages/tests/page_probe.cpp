/*
 * Drives the printer's panel on a headless display by page switches, updates and touches, and
 * reads back what it shows. Both constructors end in Open, which builds the pages, prepares the
 * skin and opens the panel; the destructor closes it again. Show, Update and PressAt each give the
 * panel something to do and then call HandlePending, so that follow-up messages are handled before
 * the caller looks. Controls copies the live widgets into plain values, and Find and Press work on
 * such copies.
 */
#include "pages/tests/page_probe.h"

#include <algorithm>

#include <chrono>
#include <mutex>

#include "frameworklib/ui/zrf_page.h"
#include "frameworklib/ui/zrf_skin.h"
#include "oslayer/tests/test_paths.h"
#include "oslayer/ui/image.h"
#include "pages/shell/page_list.h"

// The registry may go when the lambda returns: the pages are found afterwards through ZRFpage, not
// through it.
void ConstructPages() {
    static std::once_flag once;
    std::call_once(once, [] {
        GlobalObjectRegistry registry;
        RegisterPages(registry);
        registry.ConstructAll();
    });
}

PageProbe::PageProbe(PanelHost& host) {
    Open(&host);
}

PageProbe::PageProbe(OnFakePrinter fake)
    : fake_(std::make_unique<printer::FakePrinter>()), fakeShell_(std::make_unique<shell::FakeShell>()) {
    fake_->Set([&fake](printer::FakePrinter::State& state) { state.model = fake.model; });
    Open(fake.host);
}

void PageProbe::Open(PanelHost* host) {
    ConstructPages();
    ZRFskin& skin = ZRFskin::Instance();
    skin.SetFrameworkFolder(koa_test::SourcePath("frameworklib/data"), false);
    // The skin is one object for the whole process, so whatever an earlier user left in its cache
    // is dropped before the panel opens.
    skin.ClearCache();
    panel_ = std::make_unique<KfwPanel>(clock_, host);
    panel_->Open(display_);
    panel_->TakeUiThread(true);
}

PageProbe::~PageProbe() {
    panel_->TakeUiThread(false);
    panel_->CloseWindow();
    panel_.reset();
    ZRFskin::Instance().ClearCache();
}

bool PageProbe::Show(std::string_view name) {
    const std::string page(name);
    if (ZRFpage::Find(page) == nullptr) return false;
    panel_->ShowPage(page.c_str());
    HandlePending();
    return true;
}

std::string PageProbe::Shown() const {
    const ZRFpage* page = panel_->CurrentPage();
    return page != nullptr ? page->Name() : "";
}

std::vector<std::string> PageProbe::ShownPages() const {
    std::vector<std::string> names;
    // The count is clamped to the array's size before it bounds the index, and null places are
    // skipped.
    const int count = std::clamp(panel_->currentPageCount.load(), 0, ZRFwnd::kMaxCurrentPages);
    for (int i = 0; i < count; ++i)
        if (const ZRFpage* page = panel_->currentPages[size_t(i)]) names.push_back(page->Name());
    return names;
}

void PageProbe::Update(bool blink) {
    panel_->UpdatePages(blink);
    HandlePending();
}

bool PageProbe::Press(int id) {
    const std::optional<Control> control = Find(id);
    if (!control || !control->visible) return false;
    // The centre is taken in whole pixels: x 10 and width 25 give 10 + 12 = 22. A disabled control
    // is pressed as well, since only visibility is asked for.
    PressAt(control->x + control->w / 2, control->y + control->h / 2);
    return true;
}

void PageProbe::PressAt(int x, int y) {
    const uint32_t time = display_.elapsedMilliseconds();
    display_.deliver({os::ui::kPointerDownMessage, x, y, os::ui::PointerSource::Touch, time});
    display_.deliver({os::ui::kPointerUpMessage, x, y, os::ui::PointerSource::Touch, time});
    HandlePending();
}

void PageProbe::HandlePending() {
    // Each round may post more (a page switch asks for an update); a bounded number of rounds.
    constexpr int kRounds = 16;
    for (int round = 0; round < kRounds; ++round) {
        panel_->RestoreFinishedWidget();
        bool any = false;
        if (os::ui::Window* window = panel_->PlatformWindow())
            while (auto message = window->getMessage(std::chrono::milliseconds(0))) {
                panel_->HandleMessage(*message);
                any = true;
            }
        while (auto message = os::ui::mainPanelQueue().get()) {
            panel_->HandleMessage(*message);
            any = true;
        }
        // A round without any message ends the work. What a window message posts to the main queue
        // is drained in the same round; the reverse waits for the next one.
        if (!any) return;
    }
}

std::vector<PageProbe::Control> PageProbe::Controls() const {
    std::vector<Control> controls;
    for (const ZRFwidget* widget : panel_->LiveWidgets()) {
        if (widget == nullptr || !widget->live) continue;
        Control c;
        c.id = widget->id;
        c.name = widget->name;
        c.text = widget->captionSource;
        c.shown = widget->valueText;
        c.value = widget->stateValue;
        c.enabled = widget->enabled != 0;
        c.visible = widget->visible;
        c.parameter = widget->parameter != nullptr;
        c.field = widget->kind == kKindInput;
        // A plain widget takes input only when it has an image; without one it is never reported
        // as pressable.
        const bool picture = widget->kind == kKindPlain && !widget->imageSpec.empty();
        const bool input = widget->kind == kKindButton || widget->kind == kKindInput ||
                           widget->kind == kKindScrollBar || picture;
        c.pressable = c.visible && c.enabled && c.id > 0 && input;
        if (widget->hasTextColor) c.textColour = widget->textColor;
        if (widget->hasBackColor) c.backColour = widget->backColor;
        c.x = widget->x;
        c.y = widget->y;
        c.w = widget->w;
        c.h = widget->h;
        controls.push_back(std::move(c));
    }
    return controls;
}

std::optional<PageProbe::Control> PageProbe::Find(int id) const {
    // Controls returns a fresh vector, so moving an element out of it changes no widget. If an id
    // occurs twice, the first in the window's order wins.
    for (Control& control : Controls())
        if (control.id == id) return std::move(control);
    return std::nullopt;
}

bool PageProbe::WritePng(const std::filesystem::path& file) {
    return os::savePng(display_.snapshot(), file, false);
}
