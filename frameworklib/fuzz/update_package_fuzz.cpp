// Reads arbitrary bytes as an update package and extracts it twice, into a target folder and against the
// current folder: nothing may crash, and no file may appear outside those two folders.
#include <cstdint>
#include <fstream>

#include "frameworklib/fuzz/sandbox.h"
#include "frameworklib/system/update_package.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const fuzz::fs::path& sandbox = fuzz::Sandbox("update_package_fuzz");
    fuzz::ResetSandbox(sandbox, {"work/in", "target"});
    const fuzz::fs::path package = sandbox / "package.pkg";
    std::ofstream(package, std::ios::binary)
        .write(reinterpret_cast<const char*>(data), static_cast<std::streamsize>(size));
    {
        const fuzz::InFolder inSandbox(sandbox / "work" / "in");
        UpdatePackage reader;
        if (reader.Open(package.string())) {
            reader.GetVersion();
            reader.GetText();
            reader.AnyFileMissing();
            reader.ExtractAll(false);
            reader.SetTargetDir((sandbox / "target").string());
            reader.AnyFileMissing();
            reader.ExtractAll(false);
            reader.Close();
        }
    }
    fuzz::CheckNothingOutside(sandbox, package, {"work/in", "target"});
    return 0;
}
