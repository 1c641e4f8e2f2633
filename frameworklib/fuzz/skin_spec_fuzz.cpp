// Feeds arbitrary bitmap specs (from layout files and pages) to the skin: parsing, the search, tints,
// composition and the cache, with a small skin in a scratch folder; and arbitrary font lists.
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <string>

#include "frameworklib/ui/zrf_skin.h"
#include "oslayer/ui/image.h"

namespace {

std::filesystem::path Setup() {
    const auto folder =
        std::filesystem::temp_directory_path() / ("koa_skin_fuzz_" + std::to_string(getpid()));
    std::filesystem::create_directories(folder / "Skins/Default");
    std::filesystem::current_path(folder);
    os::Surface picture(6, 4);
    picture.fill(os::argb(200, 100, 50, 25));
    os::savePng(picture, "Skins/Default/A.png");
    ZRFskin::Instance().SetFrameworkFolder("", true);
    return folder;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    static const std::filesystem::path folder = Setup();
    const std::string text(reinterpret_cast<const char*>(data), size);
    const SkinBitmap bitmap = GetSkinBitmap(text, size % 2 == 0, false);
    if (!bitmap || bitmap->width() > 4096 || bitmap->height() > 4096) __builtin_trap();
    if (ZRFskin::Instance().CacheSize() > kBitmapCacheSize) __builtin_trap();
    if (ZRFskin::Instance().CacheSize() == kBitmapCacheSize) ZRFskin::Instance().ClearCache();
    std::ofstream(folder / "fonts.txt", std::ios::trunc) << text;
    ZRFskin::Instance().ReadFontList(folder / "fonts.txt");
    return 0;
}
