// Arbitrary bytes as the S-record file of a CAN interface's firmware update: read into lines that each
// fit a frame's length byte with their line end, or refused as a whole.
#include <cstddef>
#include <cstdint>

#include "fieldbus/access/xat_firmware.h"
#include "frameworklib/fuzz/sandbox.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    static const fuzz::fs::path file = fuzz::InputFile("firmware_lines_fuzz", "firmware.s19");
    fuzz::WriteInput(file, data, size);
    const auto lines = ReadFirmwareLines(file.string(), 0);
    if (!lines) return 0;
    if (lines->empty()) __builtin_trap();
    size_t bytes = 0;
    for (const std::string& line : *lines) {
        if (line.size() + 2 > 127 || line.find('\n') != std::string::npos) __builtin_trap();
        bytes += line.size();
    }
    if (bytes > size) __builtin_trap();
    return 0;
}
