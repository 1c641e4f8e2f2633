// Fuzzes the search of a version number after a key in arbitrary file content.
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "frameworklib/system/versions.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const std::string_view text(reinterpret_cast<const char*>(data), size);
    const uint32_t found = FindVersionInText(text, "InstallerVersion ");
    const std::string copy(text);
    const uint32_t parsed = ParseVersion(copy.c_str());
    // A formatted version parses back to itself.
    if (ParseVersion(FormatVersion(found, false).c_str()) != found) __builtin_trap();
    if (ParseVersion(FormatVersion(parsed, true).c_str()) != parsed) __builtin_trap();
    return 0;
}
