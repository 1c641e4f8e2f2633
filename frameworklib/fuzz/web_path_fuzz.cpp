// Arbitrary request paths mapped to the static web files: a file found lies inside one of the "Http"
// folders, however the path is written (dots, slashes, backslashes, zeros, encodings).
#include <cstddef>
#include <cstdint>
#include <fstream>
#include <string_view>

#include "frameworklib/fuzz/sandbox.h"
#include "frameworklib/http/web_files.h"

namespace {

// A working folder with a web folder and a file beside it that no path may reach.
const fuzz::fs::path& Setup() {
    const fuzz::fs::path& sandbox = fuzz::Sandbox("web_path_fuzz");
    fuzz::ResetSandbox(sandbox, {"Http/css", "Http/sub"});
    std::ofstream(sandbox / "Http/index.html") << "<html/>";
    std::ofstream(sandbox / "Http/css/site.css") << "body{}";
    std::ofstream(sandbox / "secret.txt") << "not served";
    fuzz::fs::current_path(sandbox);
    return sandbox;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    static const fuzz::fs::path& sandbox = Setup();
    const std::string_view name(reinterpret_cast<const char*>(data), size);
    const auto found = FindWebFile(name);
    if (!found) return 0;
    const fuzz::fs::path real = fuzz::fs::weakly_canonical(*found);
    const bool inWorkFolder = fuzz::IsBelow(real, fuzz::fs::weakly_canonical(sandbox / "Http"));
    const bool inDataFolder =
        real.string().find("/Http/") != std::string::npos && !fuzz::IsBelow(real, sandbox);
    if (!inWorkFolder && !inDataFolder) __builtin_trap();
    if (fuzz::fs::is_directory(real)) __builtin_trap();
    return 0;
}
