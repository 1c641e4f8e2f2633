// Reads arbitrary bytes as an uploaded backup file: the reader must refuse or accept without reading
// outside the input, and an accepted image must be safe to extract (paths inside the working folder,
// sizes within the data).
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>

#include "frameworklib/app/parameters_backup.h"
#include "frameworklib/app/zrf_app.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    std::string error;
    const auto image = ZRFapp::UnpackBackup(std::span<const uint8_t>(data, size), error);
    if (!image) {
        if (error.empty()) abort();
        return 0;
    }
    if (image->packed || image->data.size() != image->dataSize) abort();
    uint64_t total = 0;
    for (const BackupEntry& entry : image->entries) {
        if (entry.IsMarker()) continue;
        if (!IsSafeBackupPath(entry.path)) abort();
        total += entry.size;
    }
    if (total > image->dataSize) abort();
    return 0;
}
