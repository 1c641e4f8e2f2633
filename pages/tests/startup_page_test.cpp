// The start-up page on a fake printer: its Initialize control is offered only while the machine waits
// for its initialisation with motion control ready and nothing stopping the machine, a press requests
// one initialisation, and the status line names what stops the machine.
#include <gtest/gtest.h>

#include <array>
#include <atomic>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "frameworklib/parms/zrf_parm.h"
#include "frameworklib/tests/work_folder.h"
#include "machine/model/io_ids.h"
#include "machine/model/machine_states.h"
#include "machine/model/model_sets.h"
#include "oslayer/fs/paths.h"
#include "pages/kit/control_ids.h"
#include "pages/operation/mode_pages.h"
#include "pages/operation/standby_page.h"
#include "pages/operation/startup_page.h"
#include "pages/tests/page_parameters.h"
#include "pages/tests/page_probe.h"
#include "pages/tests/popup_chooser.h"
#include "pages/tests/question_operator.h"

namespace {

using State = printer::FakePrinter::State;

// The machine waits for its initialisation, motion control ready, nothing stopping it.
void Waiting(State& s) {
    s.machineState = ST_INIT_REQUIRED;
    s.motion = {.ready = true, .starting = false, .progress = "<Motion control ready>"};
}

// The safety controller and its bus.
void SafetyBus(State& s, bool controller, bool busOk, bool operational) {
    s.safety.controller = controller;
    s.safety.busOk = busOk;
    s.safety.operational = operational;
}

TEST(StartupPageTest, InitializeIsOfferedOnlyWhileTheMachineWaitsForItAndNothingStopsIt) {
    struct Situation {
        const char* what;
        int32_t status;
        bool ready, starting, emergency, coversOpen, rollCoverOpen;
        bool offered;
    };
    const Situation situations[] = {
        {"waiting, ready", ST_INIT_REQUIRED, true, false, false, false, false, true},
        {"booting", ST_BOOTING, true, false, false, false, false, false},
        {"initialising", ST_INITIALIZING, true, false, false, false, false, false},
        {"running", ST_RUNNING, true, false, false, false, false, false},
        {"motion control not ready", ST_INIT_REQUIRED, false, false, false, false, false, false},
        {"motion control starting", ST_INIT_REQUIRED, true, true, false, false, false, false},
        {"emergency", ST_INIT_REQUIRED, true, false, true, false, false, false},
        {"covers open", ST_INIT_REQUIRED, true, false, false, true, false, false},
        {"pressure-roll cover open", ST_INIT_REQUIRED, true, false, false, false, true, false},
    };
    PageProbe probe(PageProbe::OnFakePrinter{});
    for (const Situation& s : situations) {
        SCOPED_TRACE(s.what);
        probe.Fake().Set([&s](State& state) {
            state.machineState = s.status;
            state.motion.ready = s.ready;
            state.motion.starting = s.starting;
            state.statuses = {{status::kEmergency, s.emergency},
                              {status::kCoversOpen, s.coversOpen},
                              {status::kRollCoverOpen, s.rollCoverOpen}};
        });
        EXPECT_EQ(UI_PAGE_StartupPage::InitializeOffered(probe.Fake()), s.offered);
        if (s.status == ST_RUNNING) continue;  // the page gives way to the local page
        ASSERT_TRUE(probe.Show(StartupPageName()));
        EXPECT_EQ(probe.Find(control::kInitialize).has_value(), s.offered);
        EXPECT_TRUE(probe.Find(control::kInitStatus).has_value());
    }
}

// The operator's finger on Initialize: one initialisation is requested, and the page is built again
// without the control.
TEST(StartupPageTest, APressOnInitializeRequestsOneInitialisation) {
    PageProbe probe(PageProbe::OnFakePrinter{});
    probe.Fake().Set(Waiting);
    ASSERT_TRUE(probe.Show(StartupPageName()));
    ASSERT_TRUE(probe.Press(control::kInitialize));
    EXPECT_EQ(probe.Fake().Commands(), std::vector<std::string>{"RequestInitialization"});
    EXPECT_EQ(probe.Fake().MachineState(), ST_INITIALIZING);
    EXPECT_FALSE(probe.Find(control::kInitialize).has_value());
    EXPECT_EQ(probe.Shown(), StartupPageName());
    // A press that reaches the page after the machine left ST_INIT_REQUIRED (a second tap before the
    // page was built again) requests nothing.
    ZRFpage* page = ZRFpage::Find(StartupPageName());
    ASSERT_NE(page, nullptr);
    EXPECT_TRUE(page->OnEvent(control::kInitialize, false));
    EXPECT_EQ(probe.Fake().Count("RequestInitialization"), 1);
    // Other controls are not the page's.
    EXPECT_FALSE(page->OnEvent(2, false));
}

// The status line names what stops the machine: the emergency in red (or what the safety controller
// knows of it), then a halt, the covers, the pressure-roll cover and a fold in yellow (not while motion
// control starts: homing shows its progress), then a failed external unit, else the progress.
TEST(StartupPageTest, TheStatusLineNamesWhatStopsTheMachine) {
    printer::FakePrinter fake;
    const auto emergency = [](State& s) {
        s.statuses[status::kEmergency] = 1;
        s.safety.controller = true;
    };
    const auto dryer = [](State& s) -> printer::ExternalUnit& {
        printer::ExternalUnit& unit = s.safety.units[3];
        unit.emergencyTexts = {"<Emergency from dryer>", "<Dryer left emergency button>",
                               "<Dryer right emergency button>", "", ""};
        return unit;
    };
    const auto unwinderFailed = [](State& s) {
        s.safety.externalFailure = true;
        s.safety.units[4].flags = printer::ExternalUnit::kFailure;
    };
    struct Case {
        const char* what;
        std::function<void(State&)> arrange;
        const char* text;
        std::array<uint8_t, 3> colour;
    };
    constexpr std::array<uint8_t, 3> kRed{255, 64, 64}, kYellow{255, 255, 0}, kWhite{255, 255, 255};
    const Case cases[] = {
        {"nothing", [](State&) {}, "<Motion control ready>", kWhite},
        {"emergency without a safety controller", [](State& s) { s.statuses[status::kEmergency] = 1; },
         "<Emergency button engaged!>", kRed},
        {"emergency, restart enabled",
         [&](State& s) {
             emergency(s);
             s.safety.restartEnabled = true;
         },
         "<Ready to restart>", kWhite},
        {"emergency from the dryer's right button",
         [&](State& s) {
             emergency(s);
             dryer(s).flags = 0x1 | 0x4;
         },
         "<Dryer right emergency button>", kRed},
        {"emergency from the dryer, both buttons: the higher wins",
         [&](State& s) {
             emergency(s);
             dryer(s).flags = 0x1 | 0x2 | 0x4;
         },
         "<Dryer right emergency button>", kRed},
        {"emergency from the dryer without a button",
         [&](State& s) {
             emergency(s);
             dryer(s).flags = 0x1;
         },
         "<Emergency from dryer>", kRed},
        {"a selection without a text keeps the unit's own",
         [&](State& s) {
             emergency(s);
             dryer(s).flags = 0x1 | 0x8 | 0x10;
         },
         "<Emergency from dryer>", kRed},
        {"emergency from a unit without a text",
         [&](State& s) {
             emergency(s);
             s.safety.units[4].flags = 0x1;
         },
         "<Emergency from external unit>", kRed},
        {"a selection bit without bit 0 is no unit's emergency",
         [&](State& s) {
             emergency(s);
             dryer(s).flags = 0x4;
         },
         "<Emergency button engaged!>", kRed},
        {"emergency, safety bus down",
         [&](State& s) {
             emergency(s);
             s.safety.busOk = false;
         },
         "<Safety bus connection failure>", kRed},
        {"emergency beats a halt and a cover",
         [](State& s) {
             s.statuses[status::kEmergency] = 1;
             s.machineState = ST_HALT_STATUS;
             s.statuses[status::kCoversOpen] = 1;
         },
         "<Emergency button engaged!>", kRed},
        {"halt status beats an open cover",
         [](State& s) {
             s.machineState = ST_HALT_STATUS;
             s.statuses[status::kCoversOpen] = 1;
         },
         "<Halt status engaged>", kYellow},
        {"covers beat the pressure-roll cover",
         [](State& s) {
             s.statuses[status::kCoversOpen] = 1;
             s.statuses[status::kRollCoverOpen] = 1;
         },
         "<Covers open!>", kYellow},
        {"pressure-roll cover", [](State& s) { s.statuses[status::kRollCoverOpen] = 1; },
         "<Pressure roll cover open!>", kYellow},
        {"fold", [](State& s) { s.statuses[status::kFold] = 1; }, "<Fold detected!>", kYellow},
        {"covers open while homing: the progress",
         [](State& s) {
             s.statuses[status::kCoversOpen] = 1;
             s.motion.starting = true;
             s.motion.progress = "<Homing Z>... 40%";
         },
         "<Homing Z>... 40%", kWhite},
        {"unwinder failure", unwinderFailed, "<Unwinder failure>", kYellow},
        {"the first failed unit names it, even with an empty text",
         [&](State& s) {
             unwinderFailed(s);
             s.safety.units[1].flags = printer::ExternalUnit::kFailure;
         },
         "", kYellow},
        {"unit failure while homing",
         [&](State& s) {
             s.motion.starting = true;
             unwinderFailed(s);
         },
         "<Unwinder failure>", kYellow},
        {"unit failure without the safety bus operational",
         [&](State& s) {
             unwinderFailed(s);
             s.safety.operational = false;
         },
         "<Motion control ready>", kWhite},
        {"no progress of motion control: the heads'",
         [](State& s) {
             s.motion.progress = "";
             s.heads.progress = "<Heads switched off!>";
         },
         "<Heads switched off!>", kWhite},
        {"waiting for Initialize with nothing in progress",
         [](State& s) {
             s.motion.progress = "";
             s.heads.progress = "";
         },
         "<Printer initialization required!>", kWhite},
        {"nothing in progress while initialising",
         [](State& s) {
             s.machineState = ST_INITIALIZING;
             s.motion.progress = "";
         },
         "", kWhite},
        {"machine control lost to a fieldbus error beats everything",
         [&](State& s) {
             emergency(s);
             s.machineState = ST_ERROR;
         },
         "<Printer error condition!>", kRed},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        fake.Set([&c](State& s) {
            s = State{};
            Waiting(s);
            s.safety.busOk = true;
            s.safety.operational = true;
            s.safety.unitFailureTexts[4] = "<Unwinder failure>";
            c.arrange(s);
        });
        const UI_PAGE_StartupPage::StatusLine line = UI_PAGE_StartupPage::StatusOf(fake);
        EXPECT_EQ(line.text, c.text);
        EXPECT_EQ((std::array<uint8_t, 3>{line.red, line.green, line.blue}), c.colour);
    }
}

TEST(StartupPageTest, TheStatusLineShowsAnOpenCoverInYellow) {
    PageProbe probe(PageProbe::OnFakePrinter{});
    probe.Fake().Set([](State& s) {
        Waiting(s);
        s.motion.progress = "<Wait for motion control>...";
    });
    ASSERT_TRUE(probe.Show(StartupPageName()));
    std::optional<PageProbe::Control> line = probe.Find(control::kInitStatus);
    ASSERT_TRUE(line);
    EXPECT_EQ(line->text, "<Wait for motion control>...");
    EXPECT_EQ(line->textColour, (std::array<uint8_t, 3>{255, 255, 255}));
    probe.Fake().Set([](State& s) { s.statuses[status::kCoversOpen] = 1; });
    probe.Update(true);
    line = probe.Find(control::kInitStatus);
    ASSERT_TRUE(line);
    EXPECT_EQ(line->text, "<Covers open!>");
    EXPECT_EQ(line->textColour, (std::array<uint8_t, 3>{255, 255, 0}));
}

TEST(StartupPageTest, HandsOverToTheLocalPageOnceTheMachineRuns) {
    PageProbe probe(PageProbe::OnFakePrinter{});
    probe.Fake().Set(Waiting);
    ASSERT_TRUE(probe.Show(StartupPageName()));
    probe.Update();
    EXPECT_EQ(probe.Shown(), StartupPageName());
    probe.Fake().Set([](State& s) { s.machineState = ST_RUNNING; });
    probe.Update();
    EXPECT_EQ(probe.Shown(), LocalModePageName());
}

// The emergency icon (id 3): the halt without the emergency, then the broken safety bus, else the
// emergency while a stop is reported; the last two only while the safety bus is operational.
TEST(StartupPageTest, TheEmergencyIconsFollowTheHaltAndTheSafetyBus) {
    struct Case {
        const char* what;
        int32_t status;
        bool emergency, covers, operational, busOk, teachRequired;
        std::vector<std::string> icons;
    };
    const Case cases[] = {
        {"nothing", ST_INIT_REQUIRED, false, false, true, true, false, {}},
        {"halt", ST_HALT_STATUS, false, false, false, false, false, {"Halt"}},
        {"halt with the emergency", ST_HALT_STATUS, true, false, false, false, false, {}},
        {"bus broken", ST_INIT_REQUIRED, false, false, true, false, false, {"SafetyBusBroken"}},
        {"bus waits for its teach", ST_INIT_REQUIRED, false, false, true, false, true, {}},
        {"halt and bus broken",
         ST_HALT_STATUS,
         false,
         false,
         true,
         false,
         false,
         {"Halt", "SafetyBusBroken"}},
        {"emergency", ST_INIT_REQUIRED, true, false, true, true, false, {"Emergency"}},
        {"covers open", ST_INIT_REQUIRED, false, true, true, true, false, {"Emergency"}},
        {"covers open, bus not operational", ST_INIT_REQUIRED, false, true, false, true, false, {}},
        {"halt and covers open", ST_HALT_STATUS, false, true, true, true, false, {"Halt", "Emergency"}},
    };
    PageProbe probe(PageProbe::OnFakePrinter{.model = model::kVqk20});
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        probe.Fake().Set([&c](State& s) {
            s = State{};
            s.model = model::kVqk20;
            s.machineState = c.status;
            s.statuses = {{status::kEmergency, c.emergency}, {status::kCoversOpen, c.covers}};
            SafetyBus(s, true, c.busOk, c.operational);
            s.safety.teachRequired = c.teachRequired;
        });
        std::vector<std::string> icons;
        for (const char* icon : UI_PAGE_StartupPage::EmergencyIcons(probe.Fake())) icons.emplace_back(icon);
        EXPECT_EQ(icons, c.icons);
        ASSERT_TRUE(probe.Show(StartupPageName()));
        int shown = 0;
        for (const PageProbe::Control& control : probe.Controls()) shown += control.id == 3 ? 1 : 0;
        EXPECT_EQ(shown, static_cast<int>(c.icons.size()));
    }
}

// The teach control and the two bus texts appear on models 12 and 13 outside the simulator, with the
// bus operational: the teach while one is asked for, the texts while a unit is missing; a press on the
// teach (or on the emergency icon) teaches the bus.
TEST(StartupPageTest, TheSafetyBusTeachIsOfferedWhileTheBusAsksForIt) {
    struct Case {
        const char* what;
        int model;
        bool simulator, busOk, teachRequired;
        bool teach, texts;
    };
    const Case cases[] = {
        {"teach required", model::kVqk20, false, false, true, true, false},
        {"a unit missing", model::kMiniVesto, false, false, false, false, true},
        {"bus in order", model::kVqk20, false, true, false, false, false},
        {"simulator", model::kVqk20, true, false, true, false, false},
        {"no safety controller", model::kVq3, false, false, true, false, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        PageProbe probe(PageProbe::OnFakePrinter{.model = c.model});
        probe.Fake().Set([&c](State& s) {
            s.machineState = ST_BOOTING;
            s.options.simulator = c.simulator;
            SafetyBus(s, model::kVqk20Config.Has(c.model), c.busOk, true);
            s.safety.teachRequired = c.teachRequired;
        });
        ASSERT_TRUE(probe.Show(StartupPageName()));
        EXPECT_EQ(probe.Find(4).has_value(), c.teach);
        EXPECT_EQ(probe.Find(1657).has_value(), c.texts);
        EXPECT_EQ(probe.Find(1658).has_value(), c.texts);
        EXPECT_EQ(probe.Find(6).has_value(), c.simulator) << "the model choice only in the simulator";
        ZRFpage* page = ZRFpage::Find(StartupPageName());
        EXPECT_TRUE(page->OnEvent(4, false));
        EXPECT_EQ(probe.Fake().Count("TeachSafetyBus"), model::kVqk20Config.Has(c.model) ? 1 : 0);
    }
}

// A change of a safety flag, of the safety bus, of the machine status or of the teach flag builds the
// page again once: a cover that opens takes Initialize away at the next update.
TEST(StartupPageTest, AChangedSafetyFlagBuildsThePageAgainOnce) {
    PageProbe probe(PageProbe::OnFakePrinter{.model = model::kVqk20});
    probe.Fake().Set(Waiting);
    ASSERT_TRUE(probe.Show(StartupPageName()));
    ASSERT_TRUE(probe.Find(control::kInitialize));
    probe.Fake().Set([](State& s) { s.statuses[status::kCoversOpen] = 1; });
    probe.Update();
    EXPECT_FALSE(probe.Find(control::kInitialize));
    probe.Fake().Set([](State& s) {
        s.safety.teachRequired = true;
        s.safety.operational = true;
    });
    probe.Update();
    EXPECT_TRUE(probe.Find(4)) << "the teach appears with its flag";
    probe.Fake().Set([](State& s) { s.statuses[status::kCoversOpen] = 0; });
    probe.Update();
    EXPECT_TRUE(probe.Find(control::kInitialize));
}

// Model 13 waiting for Initialize, its safety bus operational, its controller reporting `reported` as
// its configuration version and "Options.SafetyPLCvers" holding `stored`.
struct SafetyControllerPage {
    SafetyControllerPage(int stored, int reported) {
        ZRFparm::ById(80).SetValue(stored);
        probe.Fake().Set([reported](State& s) {
            Waiting(s);
            SafetyBus(s, true, true, true);
            s.safety.version = reported;
        });
    }
    WorkFolder folder{"startup_page"};
    PageParameters parameters{model::kVqk20};
    PageProbe probe{PageProbe::OnFakePrinter{.model = model::kVqk20}};
};

// The controller's status texts fill the 24 lines from the top; lines without a text are empty.
TEST(StartupPageTest, TheSafetyControllersTextsFillItsLines) {
    SafetyControllerPage page(2, 2);
    PageProbe& probe = page.probe;
    probe.Fake().Set([](State& s) { s.safety.statusTexts = {"Module 2 failure", "Rear barrier"}; });
    ASSERT_TRUE(probe.Show(StartupPageName()));
    EXPECT_EQ(probe.Find(1628)->text, "Module 2 failure");
    EXPECT_EQ(probe.Find(1629)->text, "Rear barrier");
    EXPECT_EQ(probe.Find(1630)->text, "");
    EXPECT_EQ(probe.Find(1651)->text, "");
    EXPECT_EQ(probe.Find(1628)->textColour, (std::array<uint8_t, 3>{255, 255, 0}));
    EXPECT_FALSE(probe.Find(1652)) << "24 lines";
    probe.Fake().Set([](State& s) { s.safety.statusTexts = {}; });
    probe.Update();
    EXPECT_EQ(probe.Find(1628)->text, "");
}

// An unsupported configuration version raises error 206 once a run, and the page goes on working.
TEST(StartupPageTest, AnUnsupportedSafetyVersionRaisesError206Once) {
    EXPECT_EQ(UI_PAGE_StartupPage::CheckVersion(0, 1), UI_PAGE_StartupPage::VersionCheck::kNotYet);
    EXPECT_EQ(UI_PAGE_StartupPage::CheckVersion(1, 1), UI_PAGE_StartupPage::VersionCheck::kSame);
    EXPECT_EQ(UI_PAGE_StartupPage::CheckVersion(2, 1), UI_PAGE_StartupPage::VersionCheck::kChanged);
    EXPECT_EQ(UI_PAGE_StartupPage::CheckVersion(3, 3), UI_PAGE_StartupPage::VersionCheck::kUnsupported);
    SafetyControllerPage page(1, 0);
    PageProbe& probe = page.probe;
    ASSERT_TRUE(probe.Show(StartupPageName()));
    probe.Update();
    EXPECT_EQ(probe.Fake().Count("RaiseError"), 0) << "no version read yet";
    probe.Fake().Set([](State& s) { s.safety.version = 3; });
    for (int i = 0; i < 5; ++i) probe.Update();
    EXPECT_EQ(probe.Fake().Count("RaiseError 206"), 1);
    EXPECT_EQ(probe.Fake().Count("RestartMachineControl"), 0);
    EXPECT_EQ(ZRFparm::ById(80).Value(), 1) << "an unsupported version is not stored";
    probe.Fake().Set([](State& s) { s.machineState = ST_RUNNING; });
    probe.Update();
    EXPECT_EQ(probe.Shown(), LocalModePageName());
}

// A changed version is stored, shown, and machine control restarts once after the pause.
TEST(StartupPageTest, AChangedSafetyVersionIsStoredAndRestartsMachineControlOnce) {
    SafetyControllerPage page(1, 2);
    PageProbe& probe = page.probe;
    // The pause before the restart waits for the panel's clock: moved on by this thread.
    std::atomic<bool> done{false};
    std::thread clock([&probe, &done] {
        for (int i = 0; i < 10000 && !done; ++i) {
            probe.Clock().advance(std::chrono::milliseconds(100));
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
    });
    ASSERT_TRUE(probe.Show(StartupPageName()));
    done = true;
    clock.join();
    EXPECT_EQ(probe.Fake().Count("RestartMachineControl"), 1);
    EXPECT_EQ(ZRFparm::ById(80).Value(), 2);
    // Machine control comes back with the same controller: nothing more.
    probe.Fake().Set(Waiting);
    for (int i = 0; i < 3; ++i) probe.Update();
    EXPECT_EQ(probe.Fake().Count("RestartMachineControl"), 1);
    EXPECT_EQ(probe.Fake().Count("RaiseError"), 0);
}

// In the PMU test mode the page waits for Initialize four updates, shows the ink supply page on the
// fifth, and never again in the run.
TEST(StartupPageTest, ThePmuTestModeShowsItsPageOnTheFifthUpdateOnly) {
    struct InkSupplyPage : ZRFpage {
        InkSupplyPage() { Register(this, "InkSupplyParms3"); }
    };
    static InkSupplyPage inkSupply;
    PageProbe probe(PageProbe::OnFakePrinter{});
    probe.Fake().Set([](State& s) {
        Waiting(s);
        s.options.testPmu = true;
    });
    ASSERT_TRUE(probe.Show(StartupPageName()));  // the first update
    for (int update = 2; update <= 4; ++update) {
        probe.Update();
        EXPECT_EQ(probe.Shown(), StartupPageName()) << update;
    }
    probe.Update();
    EXPECT_EQ(probe.Shown(), "InkSupplyParms3");
    ASSERT_TRUE(probe.Show(StartupPageName()));
    for (int update = 0; update < 10; ++update) probe.Update();
    EXPECT_EQ(probe.Shown(), StartupPageName());
}

// The page allows the web's power-off while it is shown, and no more once it is left.
TEST(StartupPageTest, ThePowerOffIsAllowedWhileThePageIsShown) {
    PageProbe probe(PageProbe::OnFakePrinter{});
    probe.Fake().Set(Waiting);
    ASSERT_TRUE(probe.Show(StartupPageName()));
    EXPECT_TRUE(probe.Fake().RequestSet(printer::Request::PowerOffAllowed, 0));
    probe.Fake().Set([](State& s) { s.machineState = ST_RUNNING; });
    probe.Update();
    ASSERT_EQ(probe.Shown(), LocalModePageName());
    EXPECT_TRUE(probe.Fake().RequestSet(printer::Request::PowerOffAllowed, 0))
        << "the local page allows it too";
    ASSERT_TRUE(probe.Show(StandbyPageName()));
    EXPECT_FALSE(probe.Fake().RequestSet(printer::Request::PowerOffAllowed, 0));
}

// With the emergency engaged, entering the page ends a running test print.
TEST(StartupPageTest, TheEmergencyEndsARunningTestPrint) {
    PageProbe probe(PageProbe::OnFakePrinter{});
    probe.Fake().Set([](State& s) {
        Waiting(s);
        s.testPrint.running = true;
        s.statuses[status::kEmergency] = 1;
    });
    ASSERT_TRUE(probe.Show(StartupPageName()));
    EXPECT_EQ(probe.Fake().Count("EndTestPrint"), 1);
}

// The simulator's "Load parameters" offers the backups of the working folder and of the removable drive;
// the one chosen is restored and the program starts again as the model it runs now, whatever model the
// backup held. A list closed without a choice changes nothing; with no backup a box says so.
TEST(StartupPageTest, TheSimulatorLoadsAChosenParametersBackup) {
    WorkFolder folder("startup_backup");
    PageParameters parameters(model::kVq3);
    PageProbe probe(PageProbe::OnFakePrinter{.model = model::kVq3});
    ZRFparm& simulated = ZRFparm::Find("Settings.Simulator.Model");
    probe.Fake().Set([&](State& s) {
        s.machineState = ST_BOOTING;
        s.options.simulator = true;
        s.onBackup = [&simulated] { simulated.SetValue(3); };  // the backup's own model
    });
    ASSERT_TRUE(probe.Show(StartupPageName()));
    {
        QuestionOperator told(probe.Display(), 0);
        ASSERT_TRUE(probe.Press(160));
        EXPECT_EQ(told.boxes, 1);
    }
    WorkFolder::Write("machine.vqbk", "backup");
    const std::filesystem::path removable = os::mapDrivePath("D:/");
    std::filesystem::create_directories(removable);
    std::ofstream(removable / "old.vqx") << "backup";
    EXPECT_EQ(UI_PAGE_StartupPage::OfferedBackups(),
              (std::vector<std::string>{"machine.vqbk", "D:/old.vqx"}));
    simulated.SetValue(8);
    {
        PopupChooser chooser(probe.Display(), PopupChooser::kCancel);
        ASSERT_TRUE(probe.Press(160));
        EXPECT_EQ(chooser.lists, 1);
    }
    EXPECT_EQ(probe.Fake().Count("RestoreBackup"), 0);
    EXPECT_FALSE(probe.Panel().EndRequested());
    {
        PopupChooser chooser(probe.Display(), 1);
        ASSERT_TRUE(probe.Press(160));
    }
    EXPECT_EQ(probe.Fake().Count("RestoreBackup " + os::mapDrivePath("D:/old.vqx").string()), 1);
    EXPECT_EQ(simulated.Value(), 8);
    EXPECT_TRUE(probe.Panel().EndRequested());
}

}  // namespace
