// ktbsim: a simulated KTB204 gateway board, for demonstrations and manual tests of the program.
//
//   ktbsim [--gateway N] [--cpu VERSION] [--can VERSION] [--bootloader] [--node LINE:DESCRIPTION-FILE]...
//   ktbsim --machine MODEL [--cpu VERSION] [--can VERSION]
//
// With --machine 12 or 13 the board is gateway 1 of the simulated model 12 (MiniVesto) or model 13
// (VQK'20) printer with every device of its tree (vqk_machine.h).
//
// The board listens where the program looks for gateway N: "2.1.1.N", ports 50000 and 50001, through
// the address override of the platform layer (KOA_NET_LOOPBACK=1 puts it on 127.1.1.N,
// KOA_NET_PORT_OFFSET shifts the ports). Nodes come from description files (node_description.h) on
// line 0 or 1. ktbsim prints "ktbsim: ready" once it listens and runs until SIGINT or SIGTERM. The
// simulated machine's carriage and belt drives (nodes 11 and 12) print their halts, motions and stops as
// cansim's drives do ("ktbsim: drive NODE stopped at POSITION" ...).
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string>
#include <vector>

#include "oslayer/net/endpoint.h"
#include "oslayer/process/stop_signal.h"
#include "simulators/canopen/cia402_drive.h"
#include "simulators/canopen/drive_watch.h"
#include "simulators/gateway/gateway_sim.h"
#include "simulators/machines/vqk_machine.h"

namespace {

struct Setup {
    int gateway = 1;
    int machine = 0;  // 12 or 13: the simulated printer of that model
    sim::GatewaySimOptions board;
    std::vector<std::pair<uint8_t, sim::NodeDescription>> nodes;
};

bool addNode(Setup& s, const std::string& text) {
    const auto colon = text.find(':');
    if (colon != 1 || (text[0] != '0' && text[0] != '1')) {
        std::fprintf(stderr, "ktbsim: --node wants LINE:FILE with line 0 or 1, not '%s'\n", text.c_str());
        return false;
    }
    auto r = sim::loadNodeDescription(text.substr(2));
    if (!r.description) {
        std::fprintf(stderr, "ktbsim: %s\n", r.error.c_str());
        return false;
    }
    s.nodes.emplace_back(static_cast<uint8_t>(text[0] - '0'), std::move(*r.description));
    return true;
}

bool number(const char* text, unsigned long low, unsigned long high, unsigned long& out) {
    char* end = nullptr;
    out = std::strtoul(text, &end, 10);
    return *text != '\0' && *end == '\0' && out >= low && out <= high;
}

constexpr const char* kUsage =
    "usage: ktbsim [--gateway N] [--cpu VERSION] [--can VERSION] [--bootloader] [--node LINE:FILE]...\n"
    "       ktbsim --machine 12|13 [--cpu VERSION] [--can VERSION]\n"
    "A simulated KTB204 gateway board N (1 to 31, default 1) at \"2.1.1.N\", ports 50000 and 50001 (with\n"
    "KOA_NET_LOOPBACK=1 on 127.1.1.N; KOA_NET_PORT_OFFSET moves the ports), with CANopen nodes from\n"
    "description files on CAN line 0 or 1. --machine: gateway 1 of the simulated model 12 (MiniVesto) or\n"
    "model 13 (VQK'20) with all its devices. Prints \"ktbsim: ready\" once it listens; runs until SIGINT or\n"
    "SIGTERM.\n";

bool parseArgs(Setup& s, int argc, char** argv) {
    for (int i = 1; i < argc; ++i) {
        const std::string a = argv[i];
        const bool hasValue = i + 1 < argc;
        unsigned long v = 0;
        if (a == "--gateway" && hasValue && number(argv[i + 1], 1, 31, v)) {
            s.gateway = static_cast<int>(v);
            ++i;
        } else if (a == "--cpu" && hasValue && number(argv[i + 1], 0, 0xFFFFFFFF, v)) {
            s.board.cpuVersion = static_cast<uint32_t>(v);
            ++i;
        } else if (a == "--can" && hasValue && number(argv[i + 1], 0, 0xFFFFFFFF, v)) {
            s.board.canVersion = static_cast<uint32_t>(v);
            ++i;
        } else if (a == "--machine" && hasValue && number(argv[i + 1], 12, 13, v)) {
            s.machine = static_cast<int>(v);
            s.gateway = 1;
            ++i;
        } else if (a == "--bootloader") {
            s.board.bootloader = true;
        } else if (a == "--node" && hasValue) {
            if (!addNode(s, argv[++i])) return false;
        } else {
            std::fprintf(stderr, "ktbsim: cannot use option '%s'\n%s", a.c_str(), kUsage);
            return false;
        }
    }
    return true;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc == 2 && (std::string(argv[1]) == "--help" || std::string(argv[1]) == "-h")) {
        std::fputs(kUsage, stdout);
        return 0;
    }
    Setup setup;
    if (!parseArgs(setup, argc, argv)) return 2;
    os::catchStopSignals();
    const std::string address = "2.1.1." + std::to_string(setup.gateway);
    const os::net::Endpoint command = os::net::mapEndpoint(address, 50000);
    const os::net::Endpoint event = os::net::mapEndpoint(address, 50001);
    setup.board.host = command.host;
    setup.board.commandPort = command.port;
    setup.board.eventPort = event.port;
    sim::VqkMachine machine({setup.machine, setup.board});
    sim::GatewaySim plain(setup.board);
    sim::GatewaySim& board = setup.machine != 0 ? machine.gateway() : plain;
    for (auto& [line, description] : setup.nodes)
        board.addNode(line, std::make_shared<sim::CanopenNode>(std::move(description)));
    if (setup.machine != 0 ? !machine.start() : !board.start()) {
        std::fprintf(stderr, "ktbsim: cannot listen on %s ports %u and %u\n", command.host.c_str(),
                     command.port, event.port);
        return 1;
    }
    std::printf("ktbsim: ready on %s ports %u and %u\n", command.host.c_str(), command.port, event.port);
    std::fflush(stdout);
    if (setup.machine == 0) {
        os::waitStopSignal();
    } else {
        // The machine's carriage and belt drives tell their halts, motions and stops.
        std::vector<sim::DriveWatch> watches;
        for (sim::Cia402Drive* drive : {&machine.xAxis(), &machine.belt()})
            watches.emplace_back("ktbsim", std::shared_ptr<sim::Cia402Drive>(std::shared_ptr<void>(), drive));
        while (!os::waitStopSignal(std::chrono::milliseconds(10))) {
            for (sim::DriveWatch& w : watches) w.step();
            std::fflush(stdout);
        }
    }
    machine.stop();
    plain.stop();
    return 0;
}
