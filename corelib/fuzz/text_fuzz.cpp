// Decodes arbitrary bytes as UTF-8 and as Windows-1252 and checks that the wide results survive
// a round trip through their encoding.
#include <cstddef>
#include <cstdint>
#include <cstdlib>

#include "corelib/text.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const auto* text = reinterpret_cast<const char*>(data);
    const auto length = static_cast<int32_t>(size);
    const std::wstring fromUtf8 = zr::text::utf8_to_wide(text, length);
    const std::string utf8 = zr::text::wide_to_utf8(fromUtf8.data(), static_cast<int32_t>(fromUtf8.size()));
    if (zr::text::utf8_to_wide(utf8.data(), static_cast<int32_t>(utf8.size())) != fromUtf8) abort();
    const std::wstring fromAnsi = zr::text::ansi_to_wide(text, length);
    if (zr::text::wide_to_ansi(fromAnsi.data(), static_cast<int32_t>(fromAnsi.size())) !=
        std::string(text, size)) {
        abort();
    }
    return 0;
}
