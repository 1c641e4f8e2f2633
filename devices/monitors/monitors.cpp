/*
 * Connects the framework's monitor hooks to the program's monitor windows and then installs the
 * web monitors. The toggle hooks call Open, which closes a gateway or phase window that is already
 * open.
 */
#include "devices/monitors/monitors.h"

#include "devices/monitors/auto_monitor.h"
#include "devices/monitors/device_monitor.h"
#include "devices/monitors/fb_monitor.h"
#include "devices/monitors/gateway_monitor.h"
#include "devices/monitors/phase_monitor.h"
#include "devices/monitors/pid_monitor.h"
#include "devices/monitors/web_monitors.h"
#include "frameworklib/ui/hud_monitors.h"

void InstallMonitors() {
    HudMonitorHooks& hooks = HudMonitors();
    hooks.toggleAuto = [] { AutoMonitor().Open(); };
    hooks.togglePhase = [] { PhaseMonitor().Open(); };
    hooks.toggleGateway = [] { GatewayMonitor().Open(); };
    // These calls discard the reference they get; a function-local static, as behind the gateway
    // and phase monitors, is built on the first such call.
    hooks.construct[0] = [] { AutoMonitor(); };
    hooks.construct[1] = [] { DeviceMonitorPool(0); };
    hooks.construct[2] = [] { FunctionBlockMonitorPool(0); };
    hooks.construct[3] = [] { GatewayMonitor(); };
    hooks.construct[4] = [] { PhaseMonitor(); };
    hooks.construct[5] = [] { PidMonitorPool(0); };
    InstallWebMonitors();
}
