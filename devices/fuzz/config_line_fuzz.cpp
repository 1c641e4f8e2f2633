// Lines of device configuration files and dictionary dumps, as ZRFdrv::LoadConfigFile reads them.
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "devices/base/config_file.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    dev::ConfigLine line;
    const std::string_view text(reinterpret_cast<const char*>(data), size);
    if (dev::ParseConfigLine(text, line) == dev::ConfigLineKind::Data && line.length > dev::kConfigMaxBytes)
        __builtin_trap();
    return 0;
}
