// Reads arbitrary bytes as an uploaded backup file: the reader must refuse or accept without reading
// outside the input, and an accepted image must be safe to extract (paths inside the working folder,
// sizes within the data), which is then done: no file may appear outside the working folder.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>

#include "frameworklib/app/parameters_backup.h"
#include "frameworklib/app/zrf_app.h"
#include "frameworklib/fuzz/sandbox.h"

namespace {

void CheckImage(const ParametersBackup& image) {
    if (image.packed || image.data.size() != image.dataSize) abort();
    uint64_t total = 0;
    for (const BackupEntry& entry : image.entries) {
        if (entry.IsMarker()) continue;
        if (!IsSafeBackupPath(entry.path)) abort();
        total += entry.size;
    }
    if (total > image.dataSize) abort();
}

void Extract(const ParametersBackup& image) {
    const fuzz::fs::path& sandbox = fuzz::Sandbox("parameters_backup_fuzz");
    fuzz::ResetSandbox(sandbox, {"work/in"});
    {
        const fuzz::InFolder inSandbox(sandbox / "work" / "in");
        ZRFapp::ExtractBackup(image, {}, nullptr);
    }
    fuzz::CheckNothingOutside(sandbox, {}, {"work/in"});
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    std::string error;
    const auto image = ZRFapp::UnpackBackup(std::span<const uint8_t>(data, size), error);
    if (!image) {
        if (error.empty()) abort();
        return 0;
    }
    CheckImage(*image);
    Extract(*image);
    return 0;
}
