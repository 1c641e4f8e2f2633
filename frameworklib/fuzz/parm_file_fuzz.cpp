// Feeds arbitrary bytes to the group-file reader (Load and ReadFromFile) and every line's value to
// SetText of one parameter of each type, then formats them.
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <string>
#include <string_view>

#include "frameworklib/parms/parm_files.h"
#include "frameworklib/parms/zrf_parm.h"

namespace {

namespace fs = std::filesystem;

const char* const kOptions[] = {"<Low>", "<High>", nullptr};

// One parameter of each type; named ones are reached by the file reader, unnamed ones take every line's
// value directly (they mark no group, so the save thread never writes).
struct Catalogue {
    int8_t i8 = 0;
    uint32_t u32 = 0;
    float f = 0;
    char text[ZRFparm::kTextSize] = {};
    ZRFparm parms[13] = {};

    explicit Catalogue(bool named) {
        auto n = [named](const char* name) { return named ? name : ""; };
        parms[0].DefineNumber(ZRFparm::kInt8, n("Fz.I8"), -5, 0, 100, named ? nullptr : &i8, 0, "%.0lf",
                              nullptr);
        parms[1].DefineNumber(ZRFparm::kUInt8, n("Fz.U8"), 0, 0, 100, nullptr, 0, "%.0lf", kOptions);
        parms[2].DefineNumber(ZRFparm::kInt16, n("Fz.I16"), 0, 0, 0, nullptr, 0, "%5.1lf", nullptr);
        parms[3].DefineNumber(ZRFparm::kUInt16, n("Fz.U16"), 1, 1, 9, nullptr, 0, "%s", nullptr);
        parms[4].DefineNumber(ZRFparm::kInt32, n("Fz.I32"), -1e6, 0, 1e6, nullptr, 0, "%e", nullptr);
        parms[5].DefineNumber(ZRFparm::kUInt32, n("Fz.U32"), 0, 0, 0, named ? nullptr : &u32, 0, "", nullptr);
        parms[6].DefineNumber(ZRFparm::kFloat, n("Fz.F"), 0, 0, 0, named ? nullptr : &f, 0, "%.3lf", nullptr);
        parms[7].DefineNumber(ZRFparm::kDouble, n("Fz.D"), -1, 0, 1, nullptr, 0, "%g %%", nullptr);
        parms[8].DefineText(n("Fz.Text"), "x", "[%s]", 0, "|;");
        parms[9].DefineText(n("Fz.Address"), "10.0.0.1", "%N", 0, nullptr);
        parms[10].DefineText("", "", "%T", 0, nullptr);
        parms[11].DefineText("", "", "%D", 0, nullptr);
        parms[12].DefineChoice(n("Fz.Choice"), kOptions, 0);
        if (!named) parms[8].bound = text;
    }
};

const fs::path& folder() {
    static const fs::path path = fs::temp_directory_path() / ("parm_file_fuzz_" + std::to_string(getpid()));
    return path;
}

// Runs fn with the fuzz folder as the working folder, where the group file lies.
template <typename Fn>
void inFolder(Fn&& fn) {
    const fs::path previous = fs::current_path();
    fs::current_path(folder());
    fn();
    fs::current_path(previous);
}

Catalogue& unnamed() {
    static Catalogue* c = [] {
        static Catalogue named(true);
        fs::create_directories(folder());
        inFolder([] {
            ZRFparm::Load();
            ZRFparm::Save(false);  // nothing is left modified
        });
        return new Catalogue(false);
    }();
    return *c;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    Catalogue& c = unnamed();
    const std::string_view content(reinterpret_cast<const char*>(data), size);
    inFolder([&] {
        std::ofstream("Fz.par", std::ios::binary | std::ios::trunc).write(content.data(), content.size());
        ZRFparm::Load();
        ZRFparm::ReadFromFile("Fz.Text");
    });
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
