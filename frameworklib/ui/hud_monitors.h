#pragma once
// The monitor windows the framework reaches without knowing them: the three monitors the log
// window's buttons open or close, and the program's static monitor objects (global-object rows 84
// to 89). The automation library fills the hooks when it is linked and an automation object exists;
// until then the buttons do nothing.
#include <array>

inline constexpr int kDeviceMonitorCount = 64;
inline constexpr int kFunctionBlockMonitorCount = 64;
inline constexpr int kPidMonitorCount = 32;

struct HudMonitorHooks {
    using Hook = void (*)();
    Hook toggleAuto = nullptr;     // "ZRFauto Monitor"
    Hook togglePhase = nullptr;    // "ZRFphase Monitor"
    Hook toggleGateway = nullptr;  // "KTB204 Monitor"
    // Construction of the monitor objects of rows 84 (automation) to 89 (PID pool).
    std::array<Hook, 6> construct{};
};

HudMonitorHooks& HudMonitors();
