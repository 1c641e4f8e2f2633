/*
 * Covers the panel with a single picture that is itself a button, so a touch anywhere on it raises
 * the picture's event, and OnEvent answers that event by showing the local-mode page; all other
 * events go on to the base page.
 */
#include "pages/operation/standby_page.h"

#include "pages/kit/controls.h"
#include "pages/operation/mode_pages.h"

namespace {

constexpr const char* kName = "Standby";
// The panel's whole design size, 800 × 600 pixels.
constexpr PageElement kPictureRow =
    kit::Row(UI_PAGE_Standby::kPicture, "ID_STANDBY", kKindButton,
             {kit::Pixels(0), kit::Pixels(0), kit::Pixels(800), kit::Pixels(600)}, "BackGround-Standby");

}  // namespace

UI_PAGE_Standby::UI_PAGE_Standby() {
    Register(this, kName);
}

void UI_PAGE_Standby::BuildControls(ZRFpage* target) {
    kit::AddRow(kit::BuildTarget(*this, target), kPictureRow);
}

bool UI_PAGE_Standby::OnEvent(int id, bool async) {
    if (id != kPicture) return ZRFpage::OnEvent(id, async);
    kit::ShowPage(LocalModePageName());
    return true;
}

const char* StandbyPageName() {
    return kName;
}
