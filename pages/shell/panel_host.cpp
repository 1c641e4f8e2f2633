/*
 * Finds the panel's host by casting the application instance, giving null when there is none or it
 * is not a PanelHost.
 */
#include "pages/shell/panel_host.h"

#include "frameworklib/app/zrf_app.h"

PanelHost* PanelHost::Current() {
    return dynamic_cast<PanelHost*>(ZRFapp::Instance);
}
