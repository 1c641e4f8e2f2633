// Feeds arbitrary layout files to a page's layout loading, from a skin's Layout folder in a scratch
// folder. What is read is bounded, and the text it is written as reads back as the same text.
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <string>

#include "frameworklib/ui/zrf_page.h"
#include "frameworklib/ui/zrf_skin.h"

namespace {

ZRFpage& Setup() {
    const auto folder =
        std::filesystem::temp_directory_path() / ("koa_layout_fuzz_" + std::to_string(getpid()));
    std::filesystem::create_directories(folder / "Skins/Default/Layout");
    std::filesystem::current_path(folder);
    ZRFskin::Instance().SetSkin("Default");
    static ZRFpage page;
    ZRFpage::Register(&page, "Fuzz");
    return page;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    static ZRFpage& page = Setup();
    std::ofstream(page.LayoutPath(), std::ios::binary | std::ios::trunc)
        .write(reinterpret_cast<const char*>(data), std::streamsize(size));
    ZRFpage::LoadLayout(&page);
    const std::vector<LayoutOverride>& read = page.LayoutOverrides();
    if (read.size() > size_t(kMaxLayoutRecords)) __builtin_trap();
    const std::string written = FormatLayout(read);
    std::vector<LayoutOverride> again;
    if (!ParseLayout(written, again) || FormatLayout(again) != written) __builtin_trap();
    return 0;
}
