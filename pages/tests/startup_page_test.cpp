// The start-up page on a fake printer: its Initialize control is offered only while the machine waits
// for its initialisation with motion control ready and nothing stopping the machine, a press requests
// one initialisation, and the status line names what stops the machine.
#include <gtest/gtest.h>

#include <array>
#include <functional>

#include "machine/model/io_ids.h"
#include "machine/model/machine_states.h"
#include "pages/kit/control_ids.h"
#include "pages/operation/mode_pages.h"
#include "pages/operation/startup_page.h"
#include "pages/tests/page_probe.h"

namespace {

using State = printer::FakePrinter::State;

// The machine waits for its initialisation, motion control ready, nothing stopping it.
void Waiting(State& s) {
    s.machineState = ST_INIT_REQUIRED;
    s.motion = {.ready = true, .starting = false, .progress = "<Motion control ready>"};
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

}  // namespace
