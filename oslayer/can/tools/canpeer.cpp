// A minimal station on the virtual CAN bus, for tests that need a second process.
//   canpeer send <count> <id>          sends count frames numbered 0.. (u32 little-endian) on id
//   canpeer expect <count> <id> <ms>   receives count numbered frames on id in order; exit 0 when all
//                                      came in order within ms of silence, 1 otherwise
// The bus is the one KOA_CAN_HUB names. "ready" on standard output once attached.
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "oslayer/can/hub.h"

namespace {

uint32_t sequenceOf(const os::can::Frame& f) {
    return uint32_t{f.data[0]} | uint32_t{f.data[1]} << 8 | uint32_t{f.data[2]} << 16 |
           uint32_t{f.data[3]} << 24;
}

int sendFrames(os::can::Channel& ch, uint32_t count, uint16_t id) {
    for (uint32_t i = 0; i < count; ++i) {
        const auto f = os::can::makeFrame(
            id, {static_cast<uint8_t>(i), static_cast<uint8_t>(i >> 8), static_cast<uint8_t>(i >> 16),
                 static_cast<uint8_t>(i >> 24), 0xA5, 0x5A, 0x00, 0xFF});
        if (!ch.send(f)) return 1;
    }
    return 0;
}

int expectFrames(os::can::Channel& ch, uint32_t count, uint16_t id, int silenceMs) {
    uint32_t next = 0;
    while (next < count) {
        auto f = ch.receive(std::chrono::milliseconds(silenceMs));
        if (!f) {
            std::fprintf(stderr, "canpeer: %u of %u frames\n", next, count);
            return 1;
        }
        if (f->id != id) continue;
        if (sequenceOf(*f) != next) {
            std::fprintf(stderr, "canpeer: frame %u where %u was due\n", sequenceOf(*f), next);
            return 1;
        }
        ++next;
    }
    return ch.takeOverrun() ? 1 : 0;
}

}  // namespace

constexpr const char* kUsage =
    "usage: canpeer send <count> <id> | expect <count> <id> <ms>\n"
    "A station on the virtual CAN bus of the hub that KOA_CAN_HUB names, for tests across processes: send\n"
    "sends count numbered frames on id; expect receives them in order (exit 0), each within ms.\n";

int main(int argc, char** argv) {
    if (argc == 2 && (std::strcmp(argv[1], "--help") == 0 || std::strcmp(argv[1], "-h") == 0)) {
        std::fputs(kUsage, stdout);
        return 0;
    }
    if (argc < 4) {
        std::fputs(kUsage, stderr);
        return 2;
    }
    std::string error;
    auto ch = os::can::openChannel(&error);
    if (!ch) {
        std::fprintf(stderr, "canpeer: %s\n", error.c_str());
        return 2;
    }
    std::printf("ready\n");
    std::fflush(stdout);
    const auto count = static_cast<uint32_t>(std::strtoul(argv[2], nullptr, 0));
    const auto id = static_cast<uint16_t>(std::strtoul(argv[3], nullptr, 0));
    if (std::strcmp(argv[1], "send") == 0) return sendFrames(*ch, count, id);
    if (std::strcmp(argv[1], "expect") == 0 && argc >= 5)
        return expectFrames(*ch, count, id, std::atoi(argv[4]));
    return 2;
}
