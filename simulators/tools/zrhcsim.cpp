// zrhcsim: a simulated head controller, started by the printer program in place of the local
// head-controller program, or by hand for demonstrations.
//
//   zrhcsim -vhN [-version=V] [-updated-version=V] [-board] [-150dpi | -300dpi]
//           [-mem=N] [-large-switch | -small-switch]
//
// Controller N (1 to 8) listens where the printer looks for it (see head_controller_sim.h); with -board
// at the board addresses of physical mode. With -150dpi or -300dpi its heads are those of two columns
// (664 or 1328 nozzle rows a swathe), else of one (2558). The memory and switch options that the printer
// gives its head-controller program are taken and change nothing here; any other argument is refused
// with the usage and exit code 2. It prints "zrhcsim: ready" once it listens and runs until SIGINT or
// SIGTERM; it ends with 1 when a port cannot be bound. With KOA_ZRHCSIM_JOURNAL=PATH it
// appends its pid with its options and then every request, its command code and argument words, and
// every swathe received ("swathe H") to "PATH-N" (for tests of the program that starts it). With
// KOA_ZRHCSIM_SWATHES=PATH it writes the bytes of the first 64 swathes of head H to "PATH-N-H-I". Its heads
// report their temperatures every 250 ms on the log connection.
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "oslayer/process/stop_signal.h"
#include "simulators/headctl/head_controller_sim.h"

namespace {

bool Number(const std::string& text, long low, long high, long& out) {
    char* end = nullptr;
    out = std::strtol(text.c_str(), &end, 10);
    return !text.empty() && *end == '\0' && out >= low && out <= high;
}

constexpr const char* kUsage =
    "usage: zrhcsim -vhN [-version=V] [-updated-version=V] [-board] [-150dpi | -300dpi]\n"
    "               [-mem=N] [-large-switch | -small-switch]\n"
    "A simulated head controller N (1 to 8) on loopback, where the printer looks for it (with -board at the\n"
    "board addresses of physical mode; with -150dpi or -300dpi its heads are those of two columns). KOAfw\n"
    "starts it in place of the head-controller program when KOA_HEAD_CONTROLLER_PROGRAM names it, with\n"
    "the memory and switch options it gives that program (taken, and changing nothing here). Prints\n"
    "\"zrhcsim: ready\" once it listens; runs until SIGINT or SIGTERM; ends with 1 when a port cannot be\n"
    "bound, with 2 on an argument it does not know.\n";

// The options the printer gives its head-controller program that the simulation does not need.
bool PrinterOption(const std::string& a) {
    long mebibytes = 0;
    return a == "-large-switch" || a == "-small-switch" ||
           (a.rfind("-mem=", 0) == 0 && Number(a.substr(5), 1, 1 << 20, mebibytes));
}

bool ParseArgs(int argc, char** argv, sim::HeadControllerOptions& o) {
    bool controller = false;
    for (int i = 1; i < argc; ++i) {
        const std::string a = argv[i];
        long v = 0;
        if (a.rfind("-vh", 0) == 0 && Number(a.substr(3), 1, 8, v)) {
            o.number = static_cast<int>(v);
            controller = true;
        } else if (a.rfind("-version=", 0) == 0 && Number(a.substr(9), 0, 99999, v)) {
            o.version = static_cast<int32_t>(v);
        } else if (a.rfind("-updated-version=", 0) == 0 && Number(a.substr(17), 0, 99999, v)) {
            o.updatedVersion = static_cast<int32_t>(v);
        } else if (a == "-board") {
            o.physical = true;
        } else if (a == "-150dpi" || a == "-300dpi") {
            // The heads of two columns: 664 nozzle rows a swathe at 150 dpi, 1328 at 300 dpi.
            const bool low = a == "-150dpi";
            o.swatheNozzles = low ? 664 : 1328;
            o.headOffset = low ? 688 : 624;
        } else if (!PrinterOption(a)) {
            std::fprintf(stderr, "zrhcsim: bad option '%s'\n%s", a.c_str(), kUsage);
            return false;
        }
    }
    if (!controller) std::fprintf(stderr, "zrhcsim: -vhN names the controller\n%s", kUsage);
    return controller;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc == 2 && (std::string(argv[1]) == "--help" || std::string(argv[1]) == "-h")) {
        std::fputs(kUsage, stdout);
        return 0;
    }
    sim::HeadControllerOptions options;
    options.temperatureReports = std::chrono::milliseconds(250);
    if (!ParseArgs(argc, argv, options)) return 2;
    for (int i = 1; i < argc; ++i) options.startOptions += std::string(" ") + argv[i];
    if (const char* journal = std::getenv("KOA_ZRHCSIM_JOURNAL"); journal && *journal)
        options.journal = std::string(journal) + "-" + std::to_string(options.number);
    if (const char* swathes = std::getenv("KOA_ZRHCSIM_SWATHES"); swathes && *swathes)
        options.swatheFiles = std::string(swathes) + "-" + std::to_string(options.number);
    os::catchStopSignals();
    sim::HeadControllerSim controller(options);
    std::string error;
    if (!controller.Start(error)) {
        std::fprintf(stderr, "zrhcsim: %s\n", error.c_str());
        return 1;
    }
    std::printf("zrhcsim: ready\n");
    std::fflush(stdout);
    os::waitStopSignal();
    controller.Stop();
    return 0;
}
