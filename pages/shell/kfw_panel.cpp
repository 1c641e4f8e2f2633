#include "pages/shell/kfw_panel.h"

#include "pages/screens/startup_page.h"

KfwPanel::KfwPanel() {
    SetGeometry(800, 600, 8, 10);
}

void KfwPanel::OnInit() {
    ShowPage(StartupPageName());
    StartRemotePanel(1);
}

void KfwPanel::OnEvent(int, int, bool) {}

int KfwPanel::ExitCodeOf(int loopCode, bool simulator) {
    switch (loopCode) {
        case 0:
            return 2;
        case 2:
            return simulator ? -1 : 0;
        case 3:
        case kEndRestartDelayed:
            return 3;
        case 5:
            return 1;
        default:
            return 0;
    }
}
