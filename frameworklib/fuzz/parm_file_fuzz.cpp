// Feeds arbitrary bytes to the group-file reader (Load and ReadFromFile) and every line's value to
// SetText of one parameter of each type, then formats them.
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <string>
#include <string_view>

#include "frameworklib/parms/parm_files.h"
#include "frameworklib/parms/zrf_parm.h"

namespace {

const char* const kOptions[] = {"<Low>", "<High>", nullptr};

struct Catalogue {
    int8_t i8 = 0;
    uint8_t u8 = 0;
    int16_t i16 = 0;
    uint16_t u16 = 0;
    int32_t i32 = 0;
    uint32_t u32 = 0;
    float f = 0;
    double d = 0;
    char text[ZRFparm::kTextSize] = {};
    ZRFparm parms[13] = {};

    Catalogue() {
        parms[0].DefineNumber(ZRFparm::kInt8, "Fz.I8", -5, 0, 100, &i8, 0, "%.0lf", nullptr);
        parms[1].DefineNumber(ZRFparm::kUInt8, "Fz.U8", 0, 0, 100, &u8, 0, "%.0lf", kOptions);
        parms[2].DefineNumber(ZRFparm::kInt16, "Fz.I16", 0, 0, 0, &i16, 0, "%5.1lf", nullptr);
        parms[3].DefineNumber(ZRFparm::kUInt16, "Fz.U16", 1, 1, 9, &u16, 0, "%s", nullptr);
        parms[4].DefineNumber(ZRFparm::kInt32, "Fz.I32", -1e6, 0, 1e6, &i32, 0, "%e", nullptr);
        parms[5].DefineNumber(ZRFparm::kUInt32, "Fz.U32", 0, 0, 0, &u32, 0, "", nullptr);
        parms[6].DefineNumber(ZRFparm::kFloat, "Fz.F", 0, 0, 0, &f, 0, "%.3lf", nullptr);
        parms[7].DefineNumber(ZRFparm::kDouble, "Fz.D", -1, 0, 1, &d, 0, "%g %%", nullptr);
        parms[8].DefineText("Fz.Text", "x", "[%s]", 0, "|;");
        parms[9].DefineText("Fz.Address", "10.0.0.1", "%N", 0, nullptr);
        parms[10].DefineText("", "", "%T", 0, nullptr);
        parms[11].DefineText("", "", "%D", 0, nullptr);
        parms[12].DefineChoice("Fz.Choice", kOptions, 0);
        parms[8].bound = text;
        parms[8].UpdateBoundVar();
    }
};

Catalogue& catalogue() {
    static Catalogue* c = [] {
        const auto folder = std::filesystem::temp_directory_path() / "parm_file_fuzz";
        std::filesystem::create_directories(folder);
        std::filesystem::current_path(folder);
        auto* made = new Catalogue;
        ZRFparm::Load();
        return made;
    }();
    return *c;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    Catalogue& c = catalogue();
    const std::string_view content(reinterpret_cast<const char*>(data), size);
    std::ofstream("Fz.par", std::ios::binary | std::ios::trunc).write(content.data(), content.size());
    ZRFparm::Load();
    ZRFparm::ReadFromFile("Fz.Text");
    parmfiles::ForEachLine(content, [&](std::string_view, std::string_view value) {
        const std::string v(value);
        for (ZRFparm& p : c.parms) {
            if (p.SetText(v.c_str(), false)) p.BeginEdit();
            p.SetText(v.c_str(), false);
            p.Format(true);
            p.Format(false);
            p.ToJson();
            p.CancelEdit();
            if (!v.empty()) p.IsCharRejected(static_cast<unsigned char>(v[0]));
        }
        return true;
    });
    return 0;
}
