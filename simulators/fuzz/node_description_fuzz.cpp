// Arbitrary text as a node description file: parsed or refused with a line number, never a crash,
// and what parses builds a node.
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "simulators/canopen/canopen_node.h"
#include "simulators/canopen/node_description.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const auto r = sim::parseNodeDescription(std::string_view(reinterpret_cast<const char*>(data), size));
    if (r.description) {
        if (r.description->node < 1 || r.description->node > 127) __builtin_trap();
        sim::CanopenNode node(*r.description);
    } else if (r.error.empty()) {
        __builtin_trap();
    }
    return 0;
}
