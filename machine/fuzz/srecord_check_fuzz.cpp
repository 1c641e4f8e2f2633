// Arbitrary bytes as a legacy board's firmware file, checked as the start-up checks it before the
// flasher may take it. Nothing may crash, hang or read past the text.
#include <cstddef>
#include <cstdint>
#include <sstream>
#include <string>

#include "machine/units/legacy_unit.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    std::istringstream in(std::string(reinterpret_cast<const char*>(data), size));
    const char* why = nullptr;
    CheckSRecordStream(in, &why);
    return 0;
}
