// Arbitrary bytes as the S-record file of a gateway board's firmware update: read into lines without
// their line ends, then packed as the transfer sends them. Every packet counts its lines in its first
// byte, holds each line with CR LF, and the gateway's echo of it is taken.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <vector>

#include "fieldbus/gateway/ktb_protocol.h"
#include "frameworklib/fuzz/sandbox.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    static const fuzz::fs::path file = fuzz::InputFile("gateway_firmware_fuzz", "KTB204.mhx");
    fuzz::WriteInput(file, data, size);
    const auto lines = ktb::ReadFirmwareLines(file.string());
    if (!lines) __builtin_trap();
    size_t bytes = 0;
    for (const std::string& line : *lines) {
        if (line.find('\n') != std::string::npos) __builtin_trap();
        bytes += line.size();
    }
    if (bytes > size) __builtin_trap();
    const std::span<const std::string> all(*lines);
    const size_t perPacket = ktb::LinesPerPacket(all.size());
    for (size_t sent = 0; sent < all.size();) {
        const auto chunk = all.subspan(sent, std::min(perPacket, all.size() - sent));
        const std::vector<uint8_t> packet = ktb::BuildPacket(chunk);
        size_t expected = 1;
        for (const std::string& line : chunk) expected += line.size() + 2;
        if (packet.size() != expected || packet[0] != chunk.size() || chunk.size() > 10) __builtin_trap();
        sent += chunk.size();
        std::vector<uint8_t> echo = packet;
        if (sent == all.size()) echo[0] = ktb::kLastPacketEcho;
        if (!ktb::EchoMatches(packet, echo, sent == all.size())) __builtin_trap();
        for (const std::string& line : chunk)
            if (const char type = ktb::SRecordType(line); type != 0 && (type < '0' || type > '9'))
                __builtin_trap();
    }
    return 0;
}
