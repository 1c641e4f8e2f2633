#include "corelib/core_version.h"

#include <unistd.h>

#include <cerrno>
#include <string>

#include <fmt/format.h>

namespace zr {

const char* core_version() noexcept {
    return "1.1.6.1";
}

void debug_output(std::string_view text, const char* file, std::size_t line) {
    std::string out;
    if (file != nullptr && line != 0) out = fmt::format("{}({}): ", file, line);
    out.append(text);
    out.push_back('\n');
    // One write per line, so that lines from several threads do not interleave.
    const char* data = out.data();
    std::size_t left = out.size();
    while (left > 0) {
        const ssize_t written = ::write(STDERR_FILENO, data, left);
        if (written < 0 && errno == EINTR) continue;
        if (written <= 0) return;  // nothing sensible to do when the debugger output fails
        data += written;
        left -= static_cast<std::size_t>(written);
    }
}

}  // namespace zr
