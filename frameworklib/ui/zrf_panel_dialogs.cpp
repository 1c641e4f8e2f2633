// The panel's dialog operations: the keyboard and the popup of input fields, the message boxes,
// floating pages, the error box of posted error records, the login and the remote panel.
#include <chrono>
#include <ctime>

#include "frameworklib/app/error_registry.h"
#include "frameworklib/app/zrf_app.h"
#include "frameworklib/log/zrf_log.h"
#include "frameworklib/parms/zrf_parm.h"
#include "frameworklib/ui/zrf_floatpage.h"
#include "frameworklib/ui/zrf_keyboard.h"
#include "frameworklib/ui/zrf_login.h"
#include "frameworklib/ui/zrf_msgbox.h"
#include "frameworklib/ui/zrf_page.h"
#include "frameworklib/ui/zrf_panel.h"
#include "frameworklib/ui/zrf_popup.h"
#include "frameworklib/ui/zrf_rpanel.h"

namespace {

constexpr int kPopupRowHeight = 35;
constexpr int kContinueButton = 32;
constexpr int kHexSubCodesFlag = 0x10000;

// The error box's buttons by bit of the record's button mask, from bit 0 up.
struct ErrorButton {
    int bit;
    const char* caption;
};
// Two entries share the caption <Restart> but carry different bits, 2 and 128, so the result must
// be told apart by its bit, not by its text. Bit 64 has no entry and gives no button.
constexpr ErrorButton kErrorButtons[] = {
    {1, "<Retry>"},     {2, "<Restart>"},   {4, "<Power off>"}, {8, "<Ignore>"},   {16, "<Maintenance>"},
    {32, "<Continue>"}, {128, "<Restart>"}, {256, "<Reset>"},   {512, "<Reinit>"},
};

}  // namespace

// With an option list the popup writes the parameter itself and returns nonzero only when the
// choice differs from the old value, so picking the entry already set gives false, like a cancel.
bool ZRFpanel::EditParameter(ZRFwidget& widget) {
    if (!widget.parameter) return false;
    if (widget.parameter->options)
        return ZRFpopup::ShowModal(widget, widget.captionSource, widget.parameter->options, widget.parameter,
                                   kPopupRowHeight) != 0;
    ZRFkeyboard keyboard(widget.captionSource, *widget.parameter, false);
    return keyboard.RunModal(0) == 1;
}

// The popup gets no parameter here, so it only reports the choice and writes nothing; the third
// option gives 3.
int ZRFpanel::ChooseOption(ZRFwidget& widget) {
    if (!widget.parameter || !widget.parameter->options) return 0;
    return ZRFpopup::ShowModal(widget, widget.captionSource, widget.parameter->options, nullptr,
                               kPopupRowHeight);
}

bool ZRFpanel::EditParameter(const char* prompt, ZRFparm* parameter, bool masked) {
    if (!parameter) return false;
    ZRFkeyboard keyboard(prompt ? prompt : "", *parameter, masked);
    const bool confirmed = keyboard.RunModal(0) == 1;
    if (confirmed) OnRefresh();
    UpdateScreen(0, 0, 0, 0);
    return confirmed;
}

int ZRFpanel::QuestionBox(const char* text, const char* const* buttons, const char* const* icons) {
    ZRFmsgbox box(ZRFmsgbox::kQuestion, text ? text : "", "", buttons, icons);
    return box.RunModal(-1);
}

int ZRFpanel::ErrorBox(const char* text, const char* detail, const char* const* buttons,
                       const char* const* icons) {
    // The log window may have been moved over the UI, so it goes back to its docked place before
    // the box opens.
    DockLogWindow();
    ZRFmsgbox box(ZRFmsgbox::kError, text ? text : "", detail ? detail : "", buttons, icons);
    return box.RunModal(-1);
}

int ZRFpanel::PictureBox(const char* text, const char* const* buttons, const char* const* icons, int x,
                         int y) {
    ZRFmsgbox box(ZRFmsgbox::kPicture, text ? text : "", "", buttons, icons, x, y);
    return box.RunModal(-1);
}

void ZRFpanel::ShowFloatingPage(const char* name, double w, double h) {
    ZRFpage* page = name ? ZRFpage::Find(name) : nullptr;
    if (!page) return;
    // The sizes are written into the registered page itself and outlast this call: a later call
    // with 0 gets the size set here.
    if (w != 0) page->floatingWidth = w;
    if (h != 0) page->floatingHeight = h;
    ZRFfloatpage window(*page);
    window.RunModal(0);
}

// The vector bits runs parallel to captions and turns the pressed index back into a button bit.
// Flags 0x10021 leave the mask 0x21, which offers <Retry> and <Continue>; pressing the second
// gives index 1 and returns 32.
int ZRFpanel::ShowErrorRecord(const ErrorRecord& record) {
    const int mask = record.flags & ~kHexSubCodesFlag;
    std::vector<const char*> captions;
    std::vector<int> bits;
    for (const ErrorButton& button : kErrorButtons)
        if (mask & button.bit) {
            captions.push_back(button.caption);
            bits.push_back(button.bit);
        }
    // A box without buttons could never be closed.
    if (captions.empty()) {
        captions.push_back("<Continue>");
        bits.push_back(kContinueButton);
    }
    // The terminator has no partner in bits, hence the range check below. A box that could not be
    // shown gives -1 and so the result 0.
    captions.push_back(nullptr);
    const int pressed = ErrorBox(record.text.c_str(), record.codeText.c_str(), captions.data());
    return pressed >= 0 && pressed < int(bits.size()) ? bits[size_t(pressed)] : 0;
}

// The payload owns the record and lives until this method returns, so the reference stays valid
// while the modal box is open. Payloads of another type are dropped.
void ZRFpanel::OnPostedPayload(std::unique_ptr<os::ui::Payload> payload) {
    auto* owned = dynamic_cast<os::ui::OwnedPayload<ErrorRecord>*>(payload.get());
    if (owned && owned->value) ShowErrorRecord(*owned->value);
}

void ZRFpanel::StartRemotePanel(int n) {
    // The server is held locally until it listens, so a failed start leaves an earlier remote
    // panel in place. remotePanel is a plain pointer to the owned server and must be renewed
    // together with it.
    auto server = std::make_unique<ZRFrpanel>(designWidth, designHeight);
    if (!server->Listen("Rpanel", uint16_t(ZRFrpanel::kBasePort + n), false, true)) {
        LogPrintf(GetLog(), 0, "Remote panel not started on port %d", ZRFrpanel::kBasePort + n);
        return;
    }
    remotePanelServer_ = std::move(server);
    remotePanel = remotePanelServer_.get();
}

void ZRFpanel::Login(bool ask) {
    ZRFapp* app = ZRFapp::Instance;
    if (!ask) {
        if (app) app->accounts.SetLogin("", 0, false, 0);
        ShowPage(nullptr);  // from another thread posted to the UI thread
        return;
    }
    ZRFparm password("", "", 0, "%s", nullptr);
    // A cancelled prompt leaves the present login as it is.
    if (!EditParameter("Enter password", &password, true)) return;
    const std::string entered = password.GetText();
    // One clock reading serves both the password check, as local time, and the stored login time.
    const auto now = Clock().wallNow();
    const std::time_t seconds = std::chrono::system_clock::to_time_t(now);
    std::tm local{};
    localtime_r(&seconds, &local);
    std::string name;
    int level = 0;
    if (entered == ServicePassword(local)) {
        name = kServiceUserName;
        level = kServiceLevel;
    } else if (app) {
        level = app->accounts.Login(name, entered, false);
    }
    if (level != 0) {
        if (app) app->accounts.SetLogin(name, int8_t(level), false, int64_t(seconds));
        LogPrintf(GetLog(), 0, "Logged as '%s' with access level %d", name.c_str(), level);
    } else {
        // A failed attempt also logs out whoever was logged in before.
        if (app) app->accounts.SetLogin("", 0, false, 0);
        LogPrintf(GetLog(), 0, "Access denied, authentication failed");
    }
    ShowPage(nullptr);
}
