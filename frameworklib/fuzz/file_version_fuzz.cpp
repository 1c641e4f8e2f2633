// Fuzzes the reading of a file version note from arbitrary file content.
#include <cstddef>
#include <cstdint>
#include <sstream>
#include <string>

#include "frameworklib/system/versions.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    std::istringstream file(std::string(reinterpret_cast<const char*>(data), size));
    std::string version;
    const bool found = ReadFileVersion(file, version);
    // A version found is one that parses, in the four-part form.
    if (found && FormatVersion(ParseVersion(version.c_str()), false) != version) __builtin_trap();
    if (!found && !version.empty()) __builtin_trap();
    return 0;
}
