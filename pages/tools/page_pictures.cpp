// page_pictures --model N --out DIR [--layout] [PAGE...]: every page of model N as the program shows it
// (pages/tests/page_shots.h), or those named, each written as DIR/<picture>.png; with --layout also
// DIR/<picture>.json, the list of the picture's visible controls (pages/tests/page_layout.h). Prints the
// picture files it wrote, one a line. Exit code 0 when every picture was written, 1 when one was not, 2 on
// a bad command line.
#include <charconv>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>
#include <string_view>
#include <system_error>
#include <vector>

#include "frameworklib/ui/zrf_wnd.h"
#include "machine/model/model_sets.h"
#include "pages/tests/page_layout.h"
#include "pages/tests/page_probe.h"
#include "pages/tests/page_shots.h"

namespace {

struct Options {
    int model = -1;
    std::filesystem::path out;
    bool layout = false;
    std::vector<std::string> pages;
};

constexpr const char* kUsage =
    "usage: page_pictures --model N --out DIR [--layout] [PAGE...]\n"
    "Shows every page of printer model N (0 to 14) as the program shows it, against a simulated printer "
    "whose\n"
    "machine runs (or only the pages named, each with its variants), and writes DIR/<picture>.png of each:\n"
    "the pages shown by themselves, the mechanical page with each section open (<page>-N), the ink supply\n"
    "page's tabs, the floating and keyboard pages and the question box. With --layout it writes\n"
    "DIR/<picture>.json beside each picture: the picture's visible controls, each with its id, rectangle,\n"
    "caption as drawn, whether it is pressable and whether its caption fits, and its text contrast.\n";

void Usage() {
    std::fputs(kUsage, stderr);
}

bool ParseModel(std::string_view text, int& model) {
    const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), model);
    return error == std::errc() && end == text.data() + text.size() && model >= 0 && model < model::kCount;
}

bool Parse(int argc, char** argv, Options& options) {
    for (int i = 1; i < argc; ++i) {
        const std::string_view arg = argv[i];
        if (arg == "--model" && i + 1 < argc) {
            if (!ParseModel(argv[++i], options.model)) return false;
        } else if (arg == "--out" && i + 1 < argc) {
            options.out = argv[++i];
        } else if (arg == "--layout") {
            options.layout = true;
        } else if (arg.starts_with("--")) {
            return false;
        } else {
            options.pages.emplace_back(arg);
        }
    }
    return options.model >= 0 && !options.out.empty();
}

bool WriteText(const std::filesystem::path& file, const std::string& text) {
    std::ofstream out(file, std::ios::binary | std::ios::trunc);
    out << text;
    out.close();
    return out.good();
}

}  // namespace

int main(int argc, char** argv) {
    if (argc == 2 && (std::string_view(argv[1]) == "--help" || std::string_view(argv[1]) == "-h")) {
        std::fputs(kUsage, stdout);
        return 0;
    }
    Options options;
    if (!Parse(argc, argv, options)) {
        Usage();
        return 2;
    }
    std::error_code error;
    std::filesystem::create_directories(options.out, error);
    // The model's parameters with their defaults (the folder's group files, if any, are read).
    PageShots shots(options.model);
    int failed = 0;
    for (const std::string& picture : shots.Pictures(options.pages)) {
        const std::filesystem::path png = options.out / (picture + ".png");
        const std::filesystem::path json = options.out / (picture + ".json");
        bool written = true;
        const PageShots::Taken taken = shots.Take(picture, [&](ZRFwnd& window) {
            written = shots.Probe().WritePng(png);
            if (options.layout) written = WriteText(json, LayoutJson(LayoutOf(picture, window))) && written;
        });
        // A picture the model cannot show is left out, unless it was asked for.
        if (taken == PageShots::Taken::kNotOnThisModel && options.pages.empty()) continue;
        if (taken != PageShots::Taken::kTaken) {
            std::fprintf(stderr, "%s: not shown\n", picture.c_str());
            ++failed;
            continue;
        }
        if (!written) {
            std::fprintf(stderr, "%s: not written\n", png.c_str());
            ++failed;
            continue;
        }
        std::printf("%s\n", png.filename().c_str());
    }
    return failed == 0 ? 0 : 1;
}
