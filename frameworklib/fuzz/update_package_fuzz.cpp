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
    static const fs::path sandbox =
        fs::temp_directory_path() / ("update_package_fuzz_" + std::to_string(getpid()));
    return sandbox;
}

void ResetSandbox() {
    fs::remove_all(Sandbox());
    fs::create_directories(Sandbox() / "work" / "in");
    fs::create_directories(Sandbox() / "target");
}

bool IsBelow(const fs::path& path, const fs::path& folder) {
    const fs::path relative = path.lexically_relative(folder);
    return !relative.empty() && *relative.begin() != "..";
}

void CheckNothingOutside(const fs::path& package) {
    for (const auto& item : fs::recursive_directory_iterator(Sandbox())) {
        if (!item.is_regular_file() || item.path() == package) continue;
        if (!IsBelow(item.path(), Sandbox() / "work" / "in") && !IsBelow(item.path(), Sandbox() / "target"))
            abort();
    }
}

// Runs the reader inside the sandbox; libFuzzer's own files stay relative to the folder it started in.
class InSandbox {
  public:
    InSandbox() : previous_(fs::current_path()) { fs::current_path(Sandbox() / "work" / "in"); }
    ~InSandbox() { fs::current_path(previous_); }
    InSandbox(const InSandbox&) = delete;
    InSandbox& operator=(const InSandbox&) = delete;

  private:
    fs::path previous_;
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    ResetSandbox();
    const fs::path package = Sandbox() / "package.pkg";
    std::ofstream(package, std::ios::binary)
        .write(reinterpret_cast<const char*>(data), static_cast<std::streamsize>(size));
    {
        const InSandbox inSandbox;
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
    }
    CheckNothingOutside(package);
    return 0;
}
