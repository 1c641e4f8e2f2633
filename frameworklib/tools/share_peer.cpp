// A peer program of the family for the two-process sharing test. Its share server for the node given as
// the first argument offers the variables "Peer.Counter" (int, writable by peers) and "Peer.Twice"
// (double), the parameter "Peer.Gain" (double, writable) and the command "Peer.Go" (widget 300). Its
// panel loop adds 1 to the counter for every "Peer.Go" with state 1 and keeps Twice at twice the gain.
// It runs until it is killed, or 120 s at most.
#include <chrono>
#include <cstdlib>

#include "frameworklib/app/zrf_app.h"
#include "frameworklib/net/zrf_share.h"
#include "frameworklib/parms/zrf_parm.h"
#include "oslayer/ui/message_queue.h"

namespace {

constexpr uint64_t kGoCode = 300;

class PeerApp final : public ZRFapp {};

}  // namespace

int main(int argc, char** argv) {
    if (argc < 2) return 2;
    PeerApp app;
    auto& panel = os::ui::mainPanelQueue();
    panel.open();
    ZRFvar<int> counter;
    ZRFvar<double> twice;
    ZRFparm gain("", 0.0, 1.0, 10.0, static_cast<double*>(nullptr), 0, "%.1f");
    ZRFshare::ShareVar("Peer.Counter", counter, true);
    ZRFshare::ShareVar("Peer.Twice", twice, false);
    ZRFshare::ShareParm("Peer.Gain", gain, true);
    ZRFshare::ShareCommand("Peer.Go", kGoCode);
    ZRFshare server;
    if (!ShareServerStart(server, std::atoi(argv[1]))) return 3;

    const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(120);
    while (std::chrono::steady_clock::now() < end) {
        twice = gain.Value() * 2;
        const auto m = panel.get(std::chrono::milliseconds(20));
        if (m && m->id == os::ui::UiCommandMessage && m->wParam == kGoCode && m->lParam == 1)
            counter = counter + 1;
    }
    server.Stop();
    return 0;
}
