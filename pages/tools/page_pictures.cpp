// page_pictures --model N --out DIR [PAGE...]: shows every page that can be shown by itself (or those
// named) on the main panel against a fake printer of model N whose machine has started and runs, and
// writes DIR/<registered name>.png of each (the mechanical page with its first section open). Prints the
// names it wrote, one a line. Exit code 0 when every picture was written, 1 when one was not, 2 on a bad
// command line.
#include <charconv>
#include <cstdio>
#include <filesystem>
#include <functional>
#include <string>
#include <string_view>
#include <system_error>
#include <vector>

#include "machine/model/machine_states.h"
#include "machine/model/model_sets.h"
#include "pages/media/mech_page.h"
#include "pages/shell/page_list.h"
#include "pages/tests/page_parameters.h"
#include "pages/tests/page_probe.h"

namespace {

struct Options {
    int model = -1;
    std::filesystem::path out;
    std::vector<std::string> pages;
};

constexpr const char* kUsage =
    "usage: page_pictures --model N --out DIR [PAGE...]\n"
    "Shows every page that can be shown by itself (or those named) against a fake printer of model N and\n"
    "writes DIR/<page name>.png of each.\n";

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
        } else if (arg.starts_with("--")) {
            return false;
        } else {
            options.pages.emplace_back(arg);
        }
    }
    return options.model >= 0 && !options.out.empty();
}

// The machine of the pictures: machine control up and initialised, heads ready, local mode, no job.
void Running(printer::FakePrinter::State& state) {
    state.machineState = ST_RUNNING;
    state.motion = {.ready = true, .starting = false, .progress = "<Motion control ready>"};
    state.heads = {.present = true, .state = printer::HeadsState::kReady, .progress = "<Heads ready>"};
    state.remote = false;
    state.jobState = JOB_IDLE;
}

// Four colours of two heads each on controllers 1 to 4, the boards powered: one head reports errors,
// one a warning, one is not connected and one position has no head.
void HeadsScene(printer::FakePrinter::State& s) {
    ZRFparm::ById(300).SetValue(2, false);
    ZRFparm::ById(1347).SetValue(1, false);
    s.headTable.present = true;
    s.headTable.columns = 4;
    for (int c = 0; c < 4; ++c)
        for (int n = 0; n < 2; ++n) {
            s.headTable.ports[c][n] = static_cast<uint8_t>((c + 1) * 10 + n + 1);
            s.headTable.heads[c][n] = {.status = 3,
                                       .errors = 0,
                                       .warnings = 0,
                                       .encoder = 1200 + 10 * c,
                                       .dataRate = 0,
                                       .jobErrors = 0};
            s.headTable.temperatures[c][n] = 41.5f;
            HeadRecord record;
            record.serial = 20210010 + c * 2 + n;
            record.serialText = "2021-00" + std::to_string(c * 2 + n + 10);
            s.headTable.installed[c][n] = record;
        }
    s.headTable.heads[1][0].errors = 1u << 2;
    s.headTable.heads[2][1].warnings = 1;
    s.headTable.heads[3][0].status = 1;
    s.headTable.ports[3][1] = 0;
    s.headTable.masks = {3, 3, 3, 1, 0, 0, 0, 0};
    s.accessLevel = 3;
}

// Pages that show only in a state of their own; the others are pictured in the running machine.
struct Scene {
    std::string_view page;
    void (*arrange)(printer::FakePrinter::State&);
};
constexpr Scene kScenes[] = {
    {"StartupPage", [](printer::FakePrinter::State& s) { s.machineState = ST_INIT_REQUIRED; }},
    {"RemoteModePage", [](printer::FakePrinter::State& s) { s.remote = true; }},
    // A service technician's view: the test sheet and the winder test panel are offered.
    {"MediaAndAlignments", [](printer::FakePrinter::State& s) { s.accessLevel = 4; }},
    {"MechanicalParametersTree", [](printer::FakePrinter::State& s) { s.accessLevel = 4; }},
    {"HeadsDiagnostics", HeadsScene},
    {"HeadsLayout2", HeadsScene},
    {"HeadsVoltages", HeadsScene},
    {"LogsPage", HeadsScene},
    {"TestPrintPage",
     [](printer::FakePrinter::State& s) {
         s.remote = true;
         s.testPrint.running = true;
         s.jobState = JOB_PRINTING;
         s.engine = {.present = true, .jobFlags = 1, .printedSwathes = 3, .totalSwathes = 12};
     }},
};

// The service pages picture every drive present and ready, at a position of its own.
void ReadyDrives(printer::FakeDriveService& drives) {
    using printer::Drive;
    for (int d = 0; d <= static_cast<int>(Drive::MovingRoll); ++d)
        drives.SetAxis(Drive(d), printer::FakeDriveService::Ready(1000 * (d + 1)));
    for (int axis = 0; axis < 5; ++axis)
        drives.SetAxis(Drive::Height, printer::FakeDriveService::Ready(12000 + 10 * axis), axis);
    drives.Set([](printer::FakeDriveService::State& s) {
        s.readings = {
            {printer::Reading::X, 152400}, {printer::Reading::Y, 20000}, {printer::Reading::Z, 12000}};
        s.zUnitPositions = {{12010, 12020, 12030}};
    });
}

void Arrange(printer::FakePrinter& fake, std::string_view page) {
    fake.Set([page](printer::FakePrinter::State& state) {
        Running(state);
        for (const Scene& scene : kScenes)
            if (scene.page == page) scene.arrange(state);
    });
    if (page == "Diagnostics" || page == "AdvancedZdiag") ReadyDrives(fake.FakeDrives());
}

// The pages to picture: those named, else every page that can be shown by itself.
std::vector<std::string> Chosen(const Options& options) {
    if (!options.pages.empty()) return options.pages;
    std::vector<std::string> names;
    for (const PageRow& row : PageRows())
        if (row.shownAlone) names.emplace_back(RegisteredName(row));
    return names;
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
    PageParameters parameters(options.model);
    PageProbe probe(PageProbe::OnFakePrinter{.model = options.model});
    // The mechanical page with its first section open.
    UI_PAGE_MechanicalParametersTree::SetOpenSection(1);
    int failed = 0;
    for (const std::string& name : Chosen(options)) {
        Arrange(probe.Fake(), name);
        if (!probe.Show(name) || probe.Shown() != name) {
            std::fprintf(stderr, "%s: not shown\n", name.c_str());
            ++failed;
            continue;
        }
        const std::filesystem::path file = options.out / (name + ".png");
        if (!probe.WritePng(file)) {
            std::fprintf(stderr, "%s: not written\n", file.c_str());
            ++failed;
            continue;
        }
        std::printf("%s\n", file.filename().c_str());
    }
    return failed == 0 ? 0 : 1;
}
