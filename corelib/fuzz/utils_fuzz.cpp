// Feeds arbitrary text to the text-to-value conversions, the number-set parser and the timestamp
// parser; a formatted time must parse back to itself.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>

#include "corelib/utils/conversion.h"
#include "corelib/utils/datetime.h"
#include "corelib/utils/strings.h"

namespace u = zr::utils;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, std::size_t size) {
    const std::string text(reinterpret_cast<const char*>(data), size);
    const std::wstring wide(text.begin(), text.end());
    (void)u::from_string<uint8_t>(text);
    (void)u::from_string<int16_t>(wide);
    (void)u::from_string<int64_t>(text);
    (void)u::from_string<uint64_t>(wide);
    (void)u::from_string<double>(text);
    (void)u::from_string<float>(wide);
    (void)u::join_uint_set(u::parse_uint_set(text));
    u::StringVector tokens;
    (void)u::split(text, tokens, ",; ", true);

    const u::ptime time = u::timestamp_to_ptime(text);
    if (u::is_valid_time(time) && u::timestamp_to_ptime(u::ptime_to_timestamp(time)) != time) std::abort();
    return 0;
}
