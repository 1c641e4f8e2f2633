// Feeds arbitrary files to the S-record reader, line by line as the flasher reads them.
#include <cstddef>
#include <cstdint>
#include <sstream>
#include <string>

#include "canflash/srecord.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    std::istringstream in(std::string(reinterpret_cast<const char*>(data), size));
    canflash::SRecordReader reader(in);
    while (const auto record = reader.next()) {
        if (record->payload.size() + 1 != record->count) __builtin_trap();
        if (reader.lineBytes() > canflash::kMaxLineLength + 2) __builtin_trap();
    }
    return 0;
}
