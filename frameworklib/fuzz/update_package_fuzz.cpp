// Reads arbitrary bytes as an update package and extracts it twice, into a target folder and against the
// current folder: nothing may crash, and no file may appear outside those two folders.
#include <unistd.h>

#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>

#include "frameworklib/system/update_package.h"

namespace {

namespace fs = std::filesystem;

const fs::path& Sandbox() {
    static const fs::path sandbox = [] {
        const fs::path path = fs::temp_directory_path() / ("update_package_fuzz_" + std::to_string(getpid()));
        fs::remove_all(path);
        fs::create_directories(path / "work" / "in");
        fs::create_directories(path / "target");
        fs::current_path(path / "work" / "in");
        return path;
    }();
    return sandbox;
}

bool IsBelow(const fs::path& path, const fs::path& folder) {
    const fs::path relative = path.lexically_relative(folder);
    return !relative.empty() && *relative.begin() != "..";
}

void CheckNothingOutside(const fs::path& package) {
    const fs::path& sandbox = Sandbox();
    for (const auto& item : fs::recursive_directory_iterator(sandbox)) {
        if (!item.is_regular_file() || item.path() == package) continue;
        if (!IsBelow(item.path(), sandbox / "work" / "in") && !IsBelow(item.path(), sandbox / "target"))
            abort();
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const fs::path package = Sandbox() / "package.pkg";
    std::ofstream(package, std::ios::binary | std::ios::trunc)
        .write(reinterpret_cast<const char*>(data), static_cast<std::streamsize>(size));
    UpdatePackage reader;
    if (reader.Open(package.string())) {
        reader.GetVersion();
        reader.GetText();
        reader.AnyFileMissing();
        reader.ExtractAll(false);
        reader.SetTargetDir((Sandbox() / "target").string());
        reader.AnyFileMissing();
        reader.ExtractAll(false);
        reader.Close();
    }
    CheckNothingOutside(package);
    for (const fs::path folder : {Sandbox() / "work" / "in", Sandbox() / "target"}) {
        fs::remove_all(folder);
        fs::create_directories(folder);
    }
    fs::current_path(Sandbox() / "work" / "in");
    return 0;
}
