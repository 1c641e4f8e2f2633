// Feeds arbitrary bytes as a picture file to the image loader (PNG, JPEG and TIFF by their
// signatures). A picture that loads must be within the size limit and premultiplied.
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <string>

#include "oslayer/ui/image.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    static const std::filesystem::path file =
        std::filesystem::temp_directory_path() / ("koa_image_fuzz_" + std::to_string(getpid()));
    {
        std::ofstream out(file, std::ios::binary | std::ios::trunc);
        out.write(reinterpret_cast<const char*>(data), std::streamsize(size));
    }
    const auto image = os::loadImage(file);
    if (!image) return 0;
    if (image->width() > 8192 || image->height() > 8192) __builtin_trap();
    for (int y = 0; y < image->height(); ++y)
        for (int x = 0; x < image->width(); ++x) {
            const uint32_t p = image->pixel(x, y);
            if (os::redOf(p) > os::alphaOf(p) || os::greenOf(p) > os::alphaOf(p) ||
                os::blueOf(p) > os::alphaOf(p))
                __builtin_trap();
        }
    return 0;
}
