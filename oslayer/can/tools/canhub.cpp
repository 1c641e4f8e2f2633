// Runs the virtual CAN bus's hub until SIGINT or SIGTERM.
//   canhub [--bitrate N] [--timing] [socket-path]
// The path defaults to $KOA_CAN_HUB. With --timing the bus carries frames at its bit rate.
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "oslayer/can/hub.h"

namespace {

void usage(std::FILE* to) {
    std::fprintf(to,
                 "usage: canhub [--bitrate N] [--timing] [socket-path]\n"
                 "Runs the virtual CAN bus's hub on a UNIX-domain socket (default: $%s) until SIGINT or\n"
                 "SIGTERM. --timing carries frames at the bus's bit rate (default 1000000).\n",
                 os::can::kHubEnvironment);
}

}  // namespace

int main(int argc, char** argv) {
    os::can::BusOptions options;
    const char* env = std::getenv(os::can::kHubEnvironment);
    std::string path = env ? env : "";
    for (int i = 1; i < argc; ++i) {
        const std::string arg = argv[i];
        if (arg == "--help" || arg == "-h") {
            usage(stdout);
            return 0;
        }
        // A --bitrate without a value fails this test and ends in the usage branch for unknown
        // options, with status 2.
        if (arg == "--bitrate" && i + 1 < argc) {
            char* end = nullptr;
            const unsigned long rate = std::strtoul(argv[++i], &end, 10);
            // Trailing characters are refused, as in 125k, where end stops at the k; text without
            // digits yields 0 and is refused as well.
            if (*end != '\0' || rate == 0 || rate > 1'000'000) {
                std::fprintf(stderr, "canhub: bad bit rate '%s'\n", argv[i]);
                return 2;
            }
            options.bitRate = static_cast<uint32_t>(rate);
        } else if (arg == "--timing") {
            options.modelTiming = true;
        } else if (!arg.empty() && arg[0] == '-') {
            usage(stderr);
            return 2;
        } else {
            // The last path given wins, over earlier ones and over the environment.
            path = arg;
        }
    }
    if (path.empty()) {
        std::fprintf(stderr, "canhub: no socket path (argument or %s)\n", os::can::kHubEnvironment);
        return 2;
    }
    // The probe's channel is a temporary, closed again once the test is done; its reader thread
    // has ended before the signals are blocked.
    if (os::can::connectHub(path)) {
        std::fprintf(stderr, "canhub: a hub already listens on %s\n", path.c_str());
        return 1;
    }
    sigset_t set;
    sigemptyset(&set);
    sigaddset(&set, SIGINT);
    sigaddset(&set, SIGTERM);
    // Blocked before the hub starts its thread, which inherits the mask. Otherwise a signal's
    // default action could end the process without running the hub's destructor, leaving the
    // socket file behind.
    pthread_sigmask(SIG_BLOCK, &set, nullptr);
    try {
        os::can::Hub hub(path, options);
        std::printf("canhub: listening on %s\n", path.c_str());
        std::fflush(stdout);
        int sig = 0;
        // Takes one of the blocked signals; leaving the scope then destroys the hub.
        sigwait(&set, &sig);
    } catch (const std::exception& e) {
        std::fprintf(stderr, "canhub: %s\n", e.what());
        return 1;
    }
    return 0;
}
