// Feeds arbitrary lines to the S-record reader.
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "canflash/srecord.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const auto record = canflash::parseSRecord(std::string_view(reinterpret_cast<const char*>(data), size));
    if (record && record->payload.size() + 1 != record->count) __builtin_trap();
    return 0;
}
