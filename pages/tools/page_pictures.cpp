// page_pictures --model N --out DIR [PAGE...]: shows every page that can be shown by itself (or those
// named) on the main panel against a fake printer of model N whose machine has started and runs, and
// writes DIR/<registered name>.png of each (the mechanical page with its first section open). Prints the
// names it wrote, one a line. Exit code 0 when every picture was written, 1 when one was not, 2 on a bad
// command line.
#include <charconv>
#include <cmath>
#include <cstdio>
#include <filesystem>
#include <functional>
#include <numbers>
#include <optional>
#include <string>
#include <string_view>
#include <system_error>
#include <vector>

#include "frameworklib/parms/zrf_parm.h"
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

// The colours of the four inks: cyan, magenta, yellow and black.
constexpr int kColourIndexes[] = {8, 11, 6, 1};

// The machine of the pictures: machine control up and initialised, heads ready, local mode, no job.
void Running(printer::FakePrinter::State& state) {
    state.headLayout = {.columns = 8, .groupSize = model::HeadGroupSize(state.model)};
    for (size_t c = 0; c < 4; ++c) {
        state.inkChannels[c].inUse = true;
        state.inkChannels[c].colour = kColourIndexes[c];
    }
    state.machineState = ST_RUNNING;
    state.motion = {.ready = true, .starting = false, .progress = "<Motion control ready>"};
    state.heads = {.present = true, .state = printer::HeadsState::kReady, .progress = "<Heads ready>"};
    state.remote = false;
    state.jobState = JOB_IDLE;
    // The inks of the layout's colours: cyan, magenta, yellow, black, then red, orange, blue, green.
    constexpr int kColours[printer::kInkChannels] = {8, 11, 6, 1, 3, 4, 9, 7};
    const auto inks = static_cast<int>(ZRFparm::Find("HeadsLayout.NumberOfColors").Value());
    for (int c = 0; c < printer::kInkChannels; ++c)
        state.inkChannels[static_cast<size_t>(c)] = {.inUse = c < inks, .colour = kColours[c]};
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

// The information pages: component versions, identity and counters; a week of room readings with an
// hour without samples; the heads of HeadsScene with two replaced before them; thirty jobs.
void InfoScene(printer::FakePrinter::State& s) {
    HeadsScene(s);
    ZRFparm::ById(299).SetValue(4, false);
    constexpr int kColours[] = {1, 8, 11, 6};  // Black, Cyan, Magenta, Yellow
    for (int c = 0; c < 4; ++c) ZRFparm::ById(251 + c).SetValue(kColours[c], false);
    s.environment.clear();
    s.installedHeads.clear();
    s.headsHistory.clear();
    s.jobs.clear();
    s.identity.versions = {"KOAfw: 7.78.4.0",    "Framework: 4.2.0.7",  "Print engine: 3.11.0.2",
                           "Head link: 2.9.1.0", "ZRHC firmware: 1.44", "Safety PLC: 12",
                           "Dryer: 2.1.0.0"};
    s.identity.systemId = 3405691582u;
    s.info = {.manufacturingId = "VQ3-0815", .installationDate = 1678867200, .orderNumber = "ORD-22/417"};
    s.counters.powerCycles = 812;
    s.counters.powerOnTime = 2914405;
    s.counters.carriageScans = 1843201;
    s.counters.scannedLength = 5.9e9;
    s.counters.printedMetres = 48211.37;
    s.counters.printedSquareMetres = 77138.2;
    constexpr int32_t kFirstDay = 19670;
    for (int d = 0; d < 7; ++d) {
        EnvLogDay day;
        day.day = kFirstDay + d;
        for (int i = 0; i < EnvLogDay::kSlots; ++i) {
            const double hour = i / 4.0, wave = std::sin((hour - 9) * std::numbers::pi / 12);
            day.readings[static_cast<size_t>(i)] = {static_cast<uint8_t>(std::lround(23 + 4 * wave + d % 3)),
                                                    static_cast<uint8_t>(std::lround(48 - 12 * wave))};
        }
        s.environment.push_back(day);
    }
    for (int i = 40; i < 44; ++i) s.environment.back().readings[static_cast<size_t>(i)] = {0, 0};
    for (int c = 0; c < 4; ++c)
        for (int n = 0; n < 2; ++n)
            if (const std::optional<HeadRecord>& r = s.headTable.installed[c][n]) {
                HeadRecord record = *r;
                record.firstSeen = 1678867200 + 86400 * (c * 2 + n);
                s.installedHeads.push_back({c, n, record});
                s.headsHistory.push_back(record);
            }
    for (int i = 0; i < 2; ++i) {
        HeadRecord old;
        old.serial = 20190001 + i;
        old.serialText = "2019-000" + std::to_string(i + 1);
        old.firstSeen = 1546300800;
        old.lastSeen = 1678780800;
        old.inkText = i == 0 ? "TX-Pigment#8" : "TX-Pigment#24";
        s.headsHistory.push_back(old);
    }
    for (int i = 0; i < 30; ++i) {
        PrintJobRecord job;
        job.name = "Collection " + std::to_string(2024 + i / 12) + " panel " + std::to_string(i + 1);
        job.startTime = 1700049600 + 5400 * i;
        job.printedLength = 2500 + 1375 * i;
        s.jobs.push_back(job);
    }
}

// The ink supply: black, cyan, magenta and yellow twice, every channel supplied, a fill-up under way on
// channel 2, the unit idle.
void InkSupplied(printer::FakePrinter::State& s) {
    constexpr int kColourIndex = 251, kInks[] = {1, 8, 11, 6};
    for (int c = 0; c < 8; ++c) ZRFparm::ById(kColourIndex + c) = kInks[c % 4];
    s.inkSupply.active = true;
    for (size_t c = 0; c < s.inkSupply.channels.size(); ++c) {
        printer::InkSupplyChannel& channel = s.inkSupply.channels[c];
        channel.status = 2;
        channel.meniscus = -40.0f - static_cast<float>(c) / 2;
        channel.headTemperatures.fill(31.5f + static_cast<float>(c) / 10);
        s.inkSupply.tankMax[c] = c % 2 == 0;
        s.inkSupply.tankMin[c] = true;
    }
    s.inkSupply.channels[2].fillUpState = 3;
    s.requests[{printer::Request::FillUp, 2}] = true;
    s.statuses[static_cast<status::Id>(status::kVacuumValve)] = 1;
    s.statuses[static_cast<status::Id>(status::kInletValve)] = 1;
    s.accessLevel = 3;
    s.pmu = {.present = true,
             .pidEnabled = true,
             .source = printer::PmuState::kEeprom,
             .calibrationMbar = 70,
             .calibrationRaw = 3000,
             .statusText = "Idle",
             .vacuum = 812,
             .pressure = 5540,
             .meniscus = 4050,
             .smc = 402,
             .meniscusRaw = 2410,
             .smcRaw = 1180,
             .vacuumSwitches = 214,
             .pressureSwitches = 97,
             .pumpSeconds = 93784,
             .pumpCycles = 311};
}

// Four channels in use, of their own colours, seen by an administrator.
void InkSetScene(printer::FakePrinter::State& s) {
    constexpr int kColours[] = {8, 11, 6, 1};
    for (int c = 0; c < 4; ++c) {
        ZRFparm::ById(251 + c).SetValue(kColours[c], false);
        s.inkChannels[static_cast<size_t>(c)].inUse = true;
        s.inkChannels[static_cast<size_t>(c)].colour = kColours[c];
    }
    s.accessLevel = 3;
}

// Pages that show only in a state of their own; the others are pictured in the running machine.
struct Scene {
    std::string_view page;
    void (*arrange)(printer::FakePrinter::State&);
};
constexpr Scene kScenes[] = {
    {"StartupPage", [](printer::FakePrinter::State& s) { s.machineState = ST_INIT_REQUIRED; }},
    {"InkSupplyParms3", InkSupplied},
    {"Cleaning", [](printer::FakePrinter::State& s) { s.inkSupply.active = true; }},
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
    {"Info_EnvHistory", InfoScene},
    {"Info_Firmware", InfoScene},
    {"Info_Installed_Heads", InfoScene},
    {"Info_PrintedJobs", InfoScene},
    {"InkSet", InkSetScene},
    {"Passwords2",
     [](printer::FakePrinter::State& s) {
         s.login = {.name = "chief", .level = 3, .remote = false};
         s.accessLevel = 3;
     }},
    {"SystemSettings", [](printer::FakePrinter::State& s) { s.accessLevel = 5; }},
    {"AdvancedTests", [](printer::FakePrinter::State& s) { s.accessLevel = 5; }},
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

// The machine's parameters: four colours (cyan, magenta, yellow, black), two heads each and two rows of
// heads; ink loading enabled and the boards powered; the automatic soft cleaning chosen.
void Parameters() {
    ZRFparm::Find("HeadsLayout.NumberOfColors") = 4;
    ZRFparm::Find("HeadsLayout.NumberOfHeads") = 2;
    ZRFparm::Find("HeadsLayout.HeadsPerColor") = 2;
    for (int c = 0; c < 4; ++c) {
        ZRFparm::ById(251 + c) = kColourIndexes[c];
        ZRFparm::ById(1309 + c) = c == 0 ? 1 : 0;  // the test colour
        ZRFparm::ById(1108 + c) = 0;               // ink loading enabled
    }
    ZRFparm::Find("Status.BoardsPower") = 1;
    ZRFparm::ById(139) = 1;
    ZRFparm::ById(141) = 1;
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
    Parameters();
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
        // The information pages fill their lists and curves at their first update.
        if (name.starts_with("Info_")) probe.Update();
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
