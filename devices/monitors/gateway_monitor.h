#pragma once
// The gateway monitor: one column of 200 pixels per connected Ethernet-CAN gateway with its
// temperature, loop times, PDO records per cycle and the load of both CAN lines. A press on a
// "Max PDO" row clears that maximum of the gateway in the pressed column.
#include <array>
#include <cstdint>
#include <string>
#include <vector>

#include "frameworklib/ui/hud_wnd.h"

class ACC_MANAGER;
class KTB204;

// What a gateway reports about itself, in the order of the monitor's labels.
struct GatewayStatus {
    int32_t temperature = 0;
    int32_t loopTime = 0, maxLoopTime = 0;  // microseconds
    int32_t maxPdoSent = 0, maxPdoReceived = 0;
    struct Line {
        int32_t average = 0, counterHigh = 0, maxAverage = 0, maxInstant = 0;
    };
    std::array<Line, 2> can{};
};
// The status of a gateway from its last heartbeat: the nine status values are the temperature, the
// loop time and its maximum, and the first three load figures of CAN0; the rest of CAN0 and CAN1
// follow in the two status words and the PDO maxima come from the host's own counters.
GatewayStatus StatusOf(const KTB204& gateway);
// The designed address of a gateway: "2.1.1.<gateway number>".
std::string GatewayAddress(const KTB204& gateway);
// The gateways of the automation's fieldbus that are connected, in slot order without gaps.
std::vector<KTB204*> ConnectedGateways();

class ZRFgatewayMonitor : public HUDwnd {
  public:
    static constexpr int kColumnWidth = 200;
    // What the window says on a machine without a connected gateway.
    static constexpr const char* kNoGateway = "No gateway connected";
    static constexpr int kHeight = 263;

    using HUDwnd::HUDwnd;
    // Opens the window at (100, 100), or closes it when it is open.
    void Open();
    void DrawHeader(ZRFdc& dc) override;
    void DrawContent(ZRFdc& dc) override;
    void OnInput(int keyFlags, int x, int y) override;

  private:
    std::vector<KTB204*> shown_;
};

ZRFgatewayMonitor& GatewayMonitor();
