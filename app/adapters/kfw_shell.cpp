/*
 * Carries the pages' requests to the application, its graph window and the main panel.
 */
#include "app/adapters/kfw_shell.h"

#include "app/kfw_app.h"
#include "frameworklib/ui/zrf_panel.h"

void KfwShell::PostPanelCode(int code, int64_t argument) {
    ZRFapp::PostCommand(static_cast<uint64_t>(code), argument);
}

void KfwShell::RunTestDraw(int controlId) {
    app_.RunTestDraw(controlId);
}

void KfwShell::OpenGraph(int x, int y) {
    // An open window stays as it is; x and y are ignored.
    if (!app_.graph.IsOpen()) app_.graph.Start(x, y);
}

void KfwShell::EndProgram(int loopCode) {
    if (ZRFpanel* panel = ZRFpanel::Main()) panel->EndModalLoop(loopCode);
}
