// The dryer program as the printer starts it: a program of the family that offers the dryer's values
// on its share server (node 2) and takes the dryer commands from the printer's link. Switched on with
// "PowerToggle", its four zones heat towards their set points by 5 degrees every 100 ms and cool down
// to 25 degrees when switched off; it is ready while switched on and every zone is within 5 degrees of
// its set point. "Initialize" clears a fault and "Exit" ends the program.
//
// With "-run_once" a second copy ends at once. The printer's other options ("-Release2", "-ypos=N",
// "-debug_auto") are taken and change nothing; any other argument is refused with the usage and exit
// code 2, before anything is written. The arguments are written, one a line, to "dryersim.args" in the
// working folder. The scenario of a test comes from the environment:
// KOA_DRYERSIM_FABRIC=1 reports fabric in the dryer, KOA_DRYERSIM_FAULT=1 raises the fault when it is
// switched on. It ends with its parent, on SIGTERM or SIGINT, or after 120 s at most.
#include <sys/prctl.h>

#include <array>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <string>

#include "frameworklib/app/zrf_app.h"
#include "frameworklib/net/zrf_share.h"
#include "oslayer/process/single_instance.h"
#include "oslayer/ui/message_queue.h"

namespace {

constexpr int32_t kNode = 2;
constexpr uint64_t kPowerToggle = 1716, kShowPanel = 240, kHidePanel = 30, kInitialize = 1, kExit = 241;
constexpr short kRoomTemperature = 25;
constexpr short kSetPoint = 60;
constexpr short kStep = 5;
constexpr auto kTick = std::chrono::milliseconds(100);
constexpr auto kLifetime = std::chrono::seconds(120);

class DryerApp final : public ZRFapp {};

volatile std::sig_atomic_t stopRequested = 0;

void OnSignal(int) {
    stopRequested = 1;
}

bool Scenario(const char* name) {
    const char* value = std::getenv(name);
    return value != nullptr && std::strcmp(value, "1") == 0;
}

struct Dryer {
    Dryer() {
        power.Register("Power", false);
        for (size_t k = 0; k < temperatures.size(); ++k) {
            temperatures[k].Register(("Temp" + std::to_string(k + 1)).c_str(), false);
            setPoints[k].Register(("TempSetPoint" + std::to_string(k + 1)).c_str(), false);
            temperatures[k] = kRoomTemperature;
            setPoints[k] = kSetPoint;
        }
        ready.Register("Ready", false);
        fault.Register("Fault", false);
        fabricPresent.Register("FabricPresent", false);
        maxDiamReached.Register("MaxDiamReached", false);
        const std::pair<const char*, uint64_t> commands[] = {{"PowerToggle", kPowerToggle},
                                                             {"ShowPanel", kShowPanel},
                                                             {"HidePanel", kHidePanel},
                                                             {"Initialize", kInitialize},
                                                             {"Exit", kExit}};
        for (auto [name, code] : commands) ZRFshare::ShareCommand(name, static_cast<int32_t>(code));
    }

    // One step of the heating.
    void Tick() {
        bool atSetPoint = true;
        for (size_t k = 0; k < temperatures.size(); ++k) {
            const short target = power.Get() != 0 ? setPoints[k].Get() : kRoomTemperature;
            const short t = temperatures[k].Get();
            const short next = t < target ? static_cast<short>(std::min<int>(t + kStep, target))
                                          : static_cast<short>(std::max<int>(t - kStep, target));
            temperatures[k] = next;
            atSetPoint = atSetPoint && next >= setPoints[k].Get() - kStep;
        }
        ready = power.Get() != 0 && atSetPoint && !fault.Get();
        fabricPresent = Scenario("KOA_DRYERSIM_FABRIC");
    }

    // False for the exit command.
    bool Command(uint64_t code) {
        if (code == kExit) return false;
        if (code == kPowerToggle) {
            power = power.Get() != 0 ? 0 : 1;
            if (power.Get() != 0 && Scenario("KOA_DRYERSIM_FAULT")) fault = true;
        }
        if (code == kInitialize) fault = false;
        return true;
    }

    ZRFvar<unsigned char> power;
    std::array<ZRFvar<short>, 4> temperatures;
    std::array<ZRFvar<short>, 4> setPoints;
    ZRFvar<bool> ready, fault, fabricPresent, maxDiamReached;
};

constexpr const char* kUsage =
    "usage: dryersim [-run_once] [-Release2] [-ypos=N] [-debug_auto]\n"
    "The stand-in for the separate dryer program that the printer starts: the dryer's values on its\n"
    "share server (node 2), the dryer commands from the printer's link. -run_once: a second copy ends at\n"
    "once; the printer's other options are taken and change nothing. It writes its arguments to\n"
    "dryersim.args in the working folder. KOA_DRYERSIM_FABRIC=1 reports fabric, KOA_DRYERSIM_FAULT=1 a\n"
    "fault when switched on. Ends with its parent, on SIGTERM or SIGINT, or after 120 s; with 2 on an\n"
    "argument it does not know.\n";

bool Has(int argc, char** argv, const char* option) {
    for (int k = 1; k < argc; ++k)
        if (std::strcmp(argv[k], option) == 0) return true;
    return false;
}

// The options the printer starts the dryer program with.
bool Known(const std::string& a) {
    const bool position = a.rfind("-ypos=", 0) == 0 && a.size() > 6 &&
                          a.find_first_not_of("0123456789", 6) == std::string::npos;
    return a == "-run_once" || a == "-Release2" || a == "-debug_auto" || position;
}

}  // namespace

int main(int argc, char** argv) {
    if (Has(argc, argv, "--help") || Has(argc, argv, "-h")) {
        std::fputs(kUsage, stdout);
        return 0;
    }
    for (int k = 1; k < argc; ++k) {
        if (Known(argv[k])) continue;
        std::fprintf(stderr, "dryersim: bad option '%s'\n%s", argv[k], kUsage);
        return 2;
    }
    prctl(PR_SET_PDEATHSIG, SIGTERM);
    std::signal(SIGTERM, OnSignal);
    std::signal(SIGINT, OnSignal);
    {
        std::ofstream args("dryersim.args", std::ios::trunc);
        for (int k = 0; k < argc; ++k) args << argv[k] << '\n';
    }
    os::SingleInstanceLock instance("dryersim");
    if (Has(argc, argv, "-run_once") && !instance.tryAcquire()) return 0;

    DryerApp app;
    auto& panel = os::ui::mainPanelQueue();
    panel.open();
    Dryer dryer;
    ZRFshare server;
    if (!ShareServerStart(server, kNode)) return 3;
    const auto end = std::chrono::steady_clock::now() + kLifetime;
    auto nextTick = std::chrono::steady_clock::now() + kTick;
    bool running = true;
    while (running && stopRequested == 0 && std::chrono::steady_clock::now() < end) {
        const auto m = panel.get(std::chrono::milliseconds(20));
        if (m && m->id == os::ui::UiCommandMessage && m->lParam != 0) running = dryer.Command(m->wParam);
        if (std::chrono::steady_clock::now() >= nextTick) {
            dryer.Tick();
            nextTick += kTick;
        }
    }
    server.Stop();
    return 0;
}
