#include "pages/tests/page_shots.h"

#include <algorithm>
#include <cmath>
#include <numbers>
#include <optional>
#include <string_view>

#include "app/kfw_app.h"
#include "frameworklib/parms/zrf_parm.h"
#include "frameworklib/ui/zrf_dialog.h"
#include "frameworklib/ui/zrf_keyboard.h"
#include "frameworklib/ui/zrf_msgbox.h"
#include "frameworklib/ui/zrf_page.h"
#include "machine/model/machine_states.h"
#include "machine/model/model_sets.h"
#include "oslayer/tests/test_paths.h"
#include "oslayer/time/clock.h"
#include "pages/inkheads/ink_supply_page.h"
#include "pages/kit/controls.h"
#include "pages/media/mech_catalogue.h"
#include "pages/media/mech_page.h"
#include "pages/media/position_keyboards.h"
#include "pages/operation/feed_washer_pages.h"
#include "pages/operation/head_gap_keyboard.h"
#include "pages/operation/mode_pages.h"
#include "pages/shell/page_list.h"
#include "pages/tests/page_probe.h"
#include "printing/engine/print_engine.h"

namespace {

using State = printer::FakePrinter::State;

constexpr std::string_view kMechanical = "MechanicalParametersTree";
constexpr std::string_view kInkSupply = "InkSupplyParms3";
constexpr int kSpittingTab = 1288, kRecirculationTab = 1289;
constexpr int kWasherOptionsButton = 67;
constexpr int kHeadGapField = 181;

// The colours of the four inks: cyan, magenta, yellow and black.
constexpr int kColourIndexes[] = {8, 11, 6, 1};

// The machine of the pictures: machine control up and initialised, heads ready, local mode, no job.
void Running(State& state) {
    state.headLayout = {.columns = 8, .groupSize = model::HeadGroupSize(state.model)};
    state.machineState = ST_RUNNING;
    state.motion = {.ready = true, .starting = false, .progress = "<Motion control ready>"};
    state.heads = {.present = true, .state = printer::HeadLinkState::Ready, .progress = "<Heads ready>"};
    state.remote = false;
    state.jobState = JOB_IDLE;
    state.accessLevel = 0;
    state.login = {};
    // The inks of the layout's colours: cyan, magenta, yellow, black, then red, orange, blue, green.
    constexpr int kColours[printer::kInkChannels] = {8, 11, 6, 1, 3, 4, 9, 7};
    const auto inks = static_cast<int>(ZRFparm::Find("HeadsLayout.NumberOfColors").Value());
    for (int c = 0; c < printer::kInkChannels; ++c)
        state.inkChannels[static_cast<size_t>(c)] = {.inUse = c < inks, .colour = kColours[c]};
}

// A service technician is logged in.
void Technician(State& s) {
    s.accessLevel = 4;
    s.login = {.name = "service", .level = 4, .remote = false};
}

// An administrator is logged in.
void Administrator(State& s) {
    s.accessLevel = 3;
    s.login = {.name = "chief", .level = 3, .remote = false};
}

// Four colours of two heads each on controllers 1 to 4, the boards powered: one head reports errors,
// one a warning, one is not connected and one position has no head.
void HeadsScene(State& s) {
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
    Administrator(s);
}

// The information pages: component versions, identity and counters; a week of room readings with an
// hour without samples; the heads of HeadsScene with two replaced before them; thirty jobs.
void InfoScene(State& s) {
    HeadsScene(s);
    ZRFparm::ById(299).SetValue(4, false);
    constexpr int kColours[] = {1, 8, 11, 6};  // Black, Cyan, Magenta, Yellow
    for (int c = 0; c < 4; ++c) ZRFparm::ById(251 + c).SetValue(kColours[c], false);
    // The machine's environment sensor reads: the information menu offers its history.
    s.environmentValid = true;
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
void InkSupplied(State& s) {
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
    Administrator(s);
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
void InkSetScene(State& s) {
    for (int c = 0; c < 4; ++c) {
        ZRFparm::ById(251 + c).SetValue(kColourIndexes[c], false);
        s.inkChannels[static_cast<size_t>(c)].inUse = true;
        s.inkChannels[static_cast<size_t>(c)].colour = kColourIndexes[c];
    }
    Administrator(s);
}

// Pages that show only in a state of their own; the others are pictured in the running machine.
struct Scene {
    std::string_view page;
    void (*arrange)(State&);
};
constexpr Scene kScenes[] = {
    {"StartupPage", [](State& s) { s.machineState = ST_INIT_REQUIRED; }},
    {"InkSupplyParms3", InkSupplied},
    {"Cleaning", [](State& s) { s.inkSupply.active = true; }},
    // A job prints: its name, mode, metres and speed show.
    {"RemoteModePage",
     [](State& s) {
         s.remote = true;
         s.jobState = JOB_PRINTING;
         s.engine = {.present = true,
                     .receivedLines = 1200,
                     .height = 48000,
                     .printedSwathes = 3,
                     .totalSwathes = 120,
                     .bufferFill = 12,
                     .jobName = "Collection 2026 panel 4",
                     .printMode = "600x600 4 pass",
                     .printWidthMetres = 1.6,
                     .metres = 0.3f,
                     .speed = 224.5f};
     }},
    // A service technician's view: the test sheet, the device switches and the winder test panel.
    {"MediaAndAlignments", Technician},
    {"MechanicalParametersTree", Technician},
    {"HeadsDiagnostics", HeadsScene},
    {"HeadsLayout2", HeadsScene},
    {"HeadsVoltages", HeadsScene},
    {"LogsPage", HeadsScene},
    {"TestPrintPage",
     [](State& s) {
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
    {"Passwords2", Administrator},
    {"SystemSettings",
     [](State& s) {
         s.accessLevel = 5;
         s.login = {.name = "developer", .level = 5, .remote = false};
     }},
    {"AdvancedTests",
     [](State& s) {
         s.accessLevel = 5;
         s.login = {.name = "developer", .level = 5, .remote = false};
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

// The machine's stored parameters: four colours (cyan, magenta, yellow, black), two heads each and two
// rows of heads; ink loading enabled and the boards powered; the automatic soft cleaning chosen.
void StoredParameters() {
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

// The pages of keyboards that open over the mechanical page: on the field of a parameter the page
// belongs to.
constexpr const char* (*kPositionKeyboards[])() = {XEncoderKeyboardName,  ZEncoderKeyboardName,
                                                   SEncoderKeyboardName,  WiperEncoderKeyboardName,
                                                   FoldAbortKeyboardName, FoldPauseKeyboardName};

bool IsPositionKeyboard(std::string_view picture) {
    return std::any_of(std::begin(kPositionKeyboards), std::end(kPositionKeyboards),
                       [picture](auto name) { return picture == name(); });
}

int SectionCount(int model) {
    return std::min(static_cast<int>(mech::SectionsOf(model).size()),
                    UI_PAGE_MechanicalParametersTree::kMaxSections);
}

// A picture's page and variant: "MechanicalParametersTree-3" is the page with section 3 open.
struct Variant {
    std::string page;
    std::string suffix;
};
Variant SplitVariant(const std::string& picture) {
    const size_t dash = picture.rfind('-');
    if (dash == std::string::npos) return {picture, ""};
    return {picture.substr(0, dash), picture.substr(dash + 1)};
}

// Closes a window over the panel as its operator would: Esc on a keyboard, nothing chosen in a box,
// a press beside a floating page.
void Close(ZRFdialog& dialog) {
    if (auto* keyboard = dynamic_cast<ZRFkeyboard*>(&dialog)) {
        keyboard->OnEvent(ZRFkeyboard::kEsc, 0, false);
        return;
    }
    dialog.EndModalLoop(dynamic_cast<ZRFmsgbox*>(&dialog) != nullptr ? -1 : 0);
}

}  // namespace

struct PageShots::Store {
    Store() {
        ZRFparm::ResetStore();
        ZRFparm::SetSaveClock(clock);
    }
    ~Store() { ZRFparm::ResetStore(); }
    os::TestClock clock{false};  // stands still: nothing is saved
};

PageShots::PageShots(int model) : model_(model), store_(std::make_unique<Store>()) {
    app_ = std::make_unique<KfwApp>();
    // The skins and fonts of the checkout.
    app_->frameworkPath = koa_test::SourcePath("frameworklib/data");
    app_->Model().id = static_cast<int8_t>(model);
    app_->AppCreateParameters();
    app_->LoadParameters();
    StoredParameters();
    app_->SettleParameters();
    printmode::PrintModeLists modes(model);
    ApplyPrintModeLists(modes, model, false,
                        app_->Catalogue() != nullptr ? &app_->Catalogue()->lists() : nullptr);
    probe_ = std::make_unique<PageProbe>(PageProbe::OnFakePrinter{.model = model, .host = app_.get()});
    UI_PAGE_MechanicalParametersTree::SetOpenSection(1);
}

PageShots::~PageShots() {
    ZRFdialog::SetOpenedHook(nullptr);
    probe_.reset();
    app_.reset();
}

std::vector<std::string> PageShots::Pictures(const std::vector<std::string>& pages) const {
    std::vector<std::string> all;
    for (const PageRow& row : PageRows()) {
        const std::string name(RegisteredName(row));
        if (!row.shownAlone) {
            if (name == WasherOptionsName() || name == HeadGapKeyboardName() ||
                name == PmuCalibrationPageName() || IsPositionKeyboard(name))
                all.push_back(name);
            continue;
        }
        all.push_back(name);
        if (name == kMechanical)  // each section that opens, the first one in the page's own picture
            for (int n = 2; n <= SectionCount(model_); ++n)
                if (mech::SectionsOf(model_)[static_cast<size_t>(n - 1)]->arrow)
                    all.push_back(name + "-" + std::to_string(n));
        if (name == kInkSupply && IsPmuModel(model_)) {
            all.push_back(name + "-Spitting");
            all.push_back(name + "-Recirculation");
        }
    }
    all.emplace_back("QuestionBox");
    if (pages.empty()) return all;
    std::vector<std::string> chosen;
    for (const std::string& page : pages) {
        bool any = false;
        for (const std::string& picture : all)
            if (picture == page || SplitVariant(picture).page == page) {
                chosen.push_back(picture);
                any = true;
            }
        if (!any) chosen.push_back(page);
    }
    return chosen;
}

void PageShots::Arrange(const std::string& page) {
    printer::FakePrinter& fake = probe_->Fake();
    fake.Set([&](State& state) {
        Running(state);
        for (const Scene& scene : kScenes)
            if (scene.page == page) scene.arrange(state);
        loggedIn_ = state.accessLevel > 0;
        if (asOperator_) {
            state.accessLevel = 0;
            state.login = {};
        }
    });
    if (page == "Diagnostics" || page == "AdvancedZdiag") ReadyDrives(fake.FakeDrives());
    // The widgets ask the application for the operator's level, the pages the printer.
    const State state = fake.Get();
    if (state.accessLevel > 0)
        app_->accounts.SetLogin(state.login.name, static_cast<int8_t>(state.accessLevel), false, 0);
    else
        app_->accounts.SetLogin("", 0, false, 0);
}

void PageShots::NoteShownPages() {
    shown_.clear();
    const ZRFpanel& panel = probe_->Panel();
    const int count = std::clamp(panel.currentPageCount.load(), 0, ZRFwnd::kMaxCurrentPages);
    for (int i = 0; i < count; ++i)
        if (const ZRFpage* page = panel.currentPages[static_cast<size_t>(i)]) shown_.push_back(page->Name());
}

bool PageShots::TakeOnPanel(const std::string& picture, const std::function<void(ZRFwnd&)>& taken) {
    const Variant variant = SplitVariant(picture);
    const bool mechanical = variant.page == kMechanical;
    const std::string page = mechanical || variant.page == kInkSupply ? variant.page : picture;
    Arrange(page);
    if (mechanical)
        UI_PAGE_MechanicalParametersTree::SetOpenSection(variant.suffix.empty() ? 1
                                                                                : std::stoi(variant.suffix));
    if (!probe_->Show(page) || probe_->Shown() != page) return false;
    // The information pages fill their lists and curves at their first update.
    if (page.starts_with("Info_")) probe_->Update();
    if (variant.suffix == "Spitting" && !probe_->Press(kSpittingTab)) return false;
    if (variant.suffix == "Recirculation" && !probe_->Press(kRecirculationTab)) return false;
    NoteShownPages();
    taken(probe_->Panel());
    return true;
}

PageShots::Taken PageShots::TakeWindow(const std::string& picture,
                                       const std::function<void(ZRFwnd&)>& taken) {
    bool opened = false;
    ZRFdialog::SetOpenedHook([&](ZRFdialog& dialog) {
        if (!opened) {
            opened = true;
            NoteShownPages();
            const int count = std::clamp(dialog.currentPageCount.load(), 0, ZRFwnd::kMaxCurrentPages);
            for (int i = 0; i < count; ++i)
                if (const ZRFpage* page = dialog.currentPages[static_cast<size_t>(i)])
                    shown_.push_back(page->Name());
            if (!picture.ends_with("Box")) shown_.push_back(picture);
            taken(dialog);
        }
        Close(dialog);
    });
    // Each is opened as the program opens it.
    const auto press = [&](const std::string& page, int id) {
        Arrange(page);
        if (probe_->Show(page) && probe_->Find(id)) probe_->Press(id);
    };
    if (picture == WasherOptionsName()) {
        press(LocalModePageName(), kWasherOptionsButton);
    } else if (picture == HeadGapKeyboardName()) {
        press(LocalModePageName(), kHeadGapField);
    } else if (picture == PmuCalibrationPageName()) {
        Arrange(std::string(kInkSupply));
        if (IsPmuModel(model_) && probe_->Show(kInkSupply)) UI_PAGE_InkSupplyParms3::AskCalibrationPressure();
    } else if (picture == "QuestionBox") {
        Arrange(LocalModePageName());
        if (probe_->Show(LocalModePageName())) kit::AskYesNo(probe_->Panel(), "<Enable pressure roll ?>");
    } else if (IsPositionKeyboard(picture)) {
        // On the first field of the mechanical page whose parameter has that keyboard page.
        const ZRFpage* keyboardPage = ZRFpage::Find(picture);
        const std::string mechanical(kMechanical);
        for (int n = 1; n <= SectionCount(model_) && !opened; ++n) {
            UI_PAGE_MechanicalParametersTree::SetOpenSection(n);
            Arrange(mechanical);
            if (!probe_->Show(mechanical)) break;
            for (const ZRFwidget* widget : probe_->Panel().LiveWidgets())
                if (widget->visible && widget->parameter != nullptr &&
                    widget->parameter->keyboardPage == keyboardPage && keyboardPage != nullptr) {
                    probe_->Press(widget->id);
                    break;
                }
        }
        UI_PAGE_MechanicalParametersTree::SetOpenSection(1);
    }
    ZRFdialog::SetOpenedHook(nullptr);
    return opened ? Taken::kTaken : Taken::kNotOnThisModel;
}

PageShots::Taken PageShots::Take(const std::string& picture, const std::function<void(ZRFwnd&)>& taken) {
    shown_.clear();
    loggedIn_ = false;
    const std::vector<std::string> all = Pictures();
    if (std::find(all.begin(), all.end(), picture) == all.end()) return Taken::kNotShown;
    const ZRFpage* page = ZRFpage::Find(SplitVariant(picture).page);
    const bool onPanel =
        page != nullptr && std::any_of(PageRows().begin(), PageRows().end(), [&](const PageRow& row) {
            return row.shownAlone && RegisteredName(row) == page->Name();
        });
    // The press that opens a window or an ink supply tab asks the operator for a password instead.
    const std::string suffix = SplitVariant(picture).suffix;
    if (asOperator_ && (!onPanel || suffix == "Spitting" || suffix == "Recirculation"))
        return Taken::kNotShown;
    if (onPanel) return TakeOnPanel(picture, taken) ? Taken::kTaken : Taken::kNotShown;
    return TakeWindow(picture, taken);
}
