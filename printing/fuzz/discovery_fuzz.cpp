// Arbitrary bytes as a UDP datagram to the discovery port: only a request is answered, and the answer
// is the request with "HereIM" and the address text in their fields, never more than its 64 bytes.
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <span>
#include <string>

#include "printing/ports/discovery.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const std::span<const uint8_t> datagram(data, size);
    // An address text as long as the input says: cut to its field, whatever its length.
    const std::string address(size > 0 ? data[0] : 0, '7');
    const auto reply = ripports::AnswerDiscovery(datagram, address);
    if (!reply) return 0;
    if (size < 16 || std::memcmp(data, "KOAsoft", 7) != 0) __builtin_trap();
    if (std::memcmp(reply->data() + 8, "HereIM", 6) != 0) __builtin_trap();
    return 0;
}
