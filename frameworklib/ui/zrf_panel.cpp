#include "frameworklib/ui/zrf_panel.h"

#include <algorithm>
#include <atomic>
#include <mutex>

#include "frameworklib/app/zrf_app.h"
#include "frameworklib/system/write_filter.h"
#include "frameworklib/ui/zrf_skin.h"

namespace {

std::atomic<ZRFpanel*> mainPanel{nullptr};

struct WindowStackState {
    std::mutex mutex;
    std::vector<ZRFwnd*> windows;
};

WindowStackState& Stack() {
    static WindowStackState stack;
    return stack;
}

}  // namespace

ZRFpanel::ZRFpanel(os::Clock& clock) : ZRFwnd(clock) {
    mainPanel = this;
}

ZRFpanel::~ZRFpanel() {
    ZRFpanel* self = this;
    mainPanel.compare_exchange_strong(self, nullptr);
}

ZRFpanel* ZRFpanel::Main() {
    return mainPanel.load();
}

void ZRFpanel::PushWindow(ZRFwnd* window) {
    std::lock_guard lock(Stack().mutex);
    Stack().windows.push_back(window);
}

void ZRFpanel::RemoveWindow(ZRFwnd* window) {
    std::lock_guard lock(Stack().mutex);
    std::erase(Stack().windows, window);
}

ZRFwnd* ZRFpanel::TopWindow() {
    std::lock_guard lock(Stack().mutex);
    return Stack().windows.empty() ? nullptr : Stack().windows.back();
}

std::vector<ZRFwnd*> ZRFpanel::WindowStack() {
    std::lock_guard lock(Stack().mutex);
    return Stack().windows;
}

void ZRFpanel::LoadSkin(const char* name) {
    ZRFskin& skin = ZRFskin::Instance();
    skin.SetSkin(name ? name : "");
    if (!IsCreated()) return;
    skin.ClearCache();
    LoadSkinElements();
    LoadFonts();
}

void ZRFpanel::LoadSkinElements() {
    ZRFskin& skin = ZRFskin::Instance();
    if (ZRFapp::Instance) skin.SetFrameworkFolder(ZRFapp::Instance->frameworkPath, EmbeddedWindows());
    skin.LoadElements();
}

void ZRFpanel::LoadFonts() {
    ZRFskin::Instance().LoadFonts();
}
