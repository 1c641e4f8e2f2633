#pragma once
// Version of the core library and the debugger output line.
#include <cstddef>
#include <string_view>

namespace zr {

// "1.1.6.1"
const char* core_version() noexcept;

// Writes one line to the debugger output (standard error here): "file(line): text\n" when file
// is not null and line is not 0, else "text\n".
void debug_output(std::string_view text, const char* file = nullptr, std::size_t line = 0);

}  // namespace zr
