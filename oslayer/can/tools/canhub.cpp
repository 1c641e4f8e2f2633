// Runs the virtual CAN bus's hub until SIGINT or SIGTERM.
//   canhub [--bitrate N] [--timing] [socket-path]
// The path defaults to $KOA_CAN_HUB. With --timing the bus carries frames at its bit rate.
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "oslayer/can/hub.h"

int main(int argc, char** argv) {
    os::can::BusOptions options;
    const char* env = std::getenv(os::can::kHubEnvironment);
    std::string path = env ? env : "";
    for (int i = 1; i < argc; ++i) {
        if (std::strcmp(argv[i], "--bitrate") == 0 && i + 1 < argc)
            options.bitRate = static_cast<uint32_t>(std::strtoul(argv[++i], nullptr, 10));
        else if (std::strcmp(argv[i], "--timing") == 0)
            options.modelTiming = true;
        else
            path = argv[i];
    }
    if (path.empty()) {
        std::fprintf(stderr, "canhub: no socket path (argument or %s)\n", os::can::kHubEnvironment);
        return 2;
    }
    if (os::can::connectHub(path)) {
        std::fprintf(stderr, "canhub: a hub already listens on %s\n", path.c_str());
        return 1;
    }
    sigset_t set;
    sigemptyset(&set);
    sigaddset(&set, SIGINT);
    sigaddset(&set, SIGTERM);
    pthread_sigmask(SIG_BLOCK, &set, nullptr);
    try {
        os::can::Hub hub(path, options);
        std::printf("canhub: listening on %s\n", path.c_str());
        std::fflush(stdout);
        int sig = 0;
        sigwait(&set, &sig);
    } catch (const std::exception& e) {
        std::fprintf(stderr, "canhub: %s\n", e.what());
        return 1;
    }
    return 0;
}
