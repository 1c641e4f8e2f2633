// The main panel's periodic update on a fake printer: the emergency stop's edges, the enabling of the
// jog controls and the jog block that pages add.
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "frameworklib/parms/zrf_parm.h"
#include "frameworklib/ui/zrf_skin.h"
#include "machine/model/io_ids.h"
#include "machine/model/machine_states.h"
#include "machine/tests/catalogue_fixture.h"
#include "pages/kit/control_ids.h"
#include "pages/kit/controls.h"
#include "pages/kit/jog_controls.h"
#include "pages/operation/mode_pages.h"
#include "pages/operation/startup_page.h"
#include "pages/tests/page_probe.h"

namespace {

using State = printer::FakePrinter::State;

// The emergency input read at each update, from the first one on: only a change after the first reading
// is an edge. Pressed gives the emergency status and the start-up page; released leaves the machine
// waiting for its initialisation.
TEST(KfwPanelTickTest, TheEmergencyStopsEdgesAfterTheFirstReading) {
    struct Case {
        const char* what;
        bool started;                // machine control's start-up has run
        std::vector<bool> readings;  // the emergency input at each tick
        std::vector<std::string> commands;
        int32_t statusAfter;
        const char* pageAfter;
    };
    const std::vector<Case> cases = {
        {"pressed at the first tick", true, {true, true}, {}, ST_RUNNING, LocalModePageName()},
        {"released at the first tick", true, {false, false}, {}, ST_RUNNING, LocalModePageName()},
        {"pressed later", true, {false, true, true}, {"EmergencyChanged 1"}, ST_EMERGENCY, StartupPageName()},
        {"pressed and released",
         true,
         {false, true, false},
         {"EmergencyChanged 1", "EmergencyChanged 0"},
         ST_INIT_REQUIRED,
         StartupPageName()},
        {"released after a pressed first reading",
         true,
         {true, false},
         {"EmergencyChanged 0"},
         ST_INIT_REQUIRED,
         StartupPageName()},
        {"machine control not started", false, {false, true}, {}, ST_RUNNING, LocalModePageName()},
    };
    for (const int model : {model::kVq3, model::kVqkEvo}) {
        for (const Case& c : cases) {
            SCOPED_TRACE(std::string(c.what) + ", model " + std::to_string(model));
            PageProbe probe(PageProbe::OnFakePrinter{.model = model});
            probe.Fake().Set([&c](State& s) {
                s.machineState = ST_RUNNING;
                s.motion.controlStarted = c.started;
                s.statuses[status::kEmergency] = c.readings.front();
            });
            // Showing the page updates it: the first reading.
            ASSERT_TRUE(probe.Show(LocalModePageName()));
            for (size_t k = 1; k < c.readings.size(); ++k) {
                const bool pressed = c.readings[k];
                probe.Fake().Set([pressed](State& s) { s.statuses[status::kEmergency] = pressed; });
                probe.Update(true);
            }
            std::vector<std::string> emergency;
            for (const std::string& command : probe.Fake().Commands())
                if (command.starts_with("Emergency")) emergency.push_back(command);
            EXPECT_EQ(emergency, c.commands);
            EXPECT_EQ(probe.Fake().MachineState(), c.statusAfter);
            EXPECT_EQ(probe.Shown(), c.pageAfter);
        }
    }
}

// A status written over the emergency while the button stays pressed (an initialisation that ended
// meanwhile, successful or not) is put back at the next update with the machine's reaction; a status
// that neither runs nor initialises the machine is left, and after the release nothing is put back.
TEST(KfwPanelTickTest, AHeldEmergencyStaysTheMachinesStatus) {
    struct Case {
        const char* what;
        int32_t written;  // the status written over the emergency
        bool released;    // the button released before the update
        std::vector<std::string> commands;
        int32_t statusAfter;
    };
    const std::vector<Case> cases = {
        {"running", ST_RUNNING, false, {"EmergencyChanged 1"}, ST_EMERGENCY},
        {"initialising", ST_INITIALIZING, false, {"EmergencyChanged 1"}, ST_EMERGENCY},
        {"initialisation required", ST_INIT_REQUIRED, false, {"EmergencyChanged 1"}, ST_EMERGENCY},
        {"maintenance", ST_MAINTENANCE, false, {}, ST_MAINTENANCE},
        {"released, then running", ST_RUNNING, true, {"EmergencyChanged 0"}, ST_INIT_REQUIRED},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        PageProbe probe(PageProbe::OnFakePrinter{.model = model::kVq3});
        probe.Fake().Set([](State& s) {
            s.machineState = ST_RUNNING;
            s.motion.controlStarted = true;
            s.statuses[status::kEmergency] = false;
        });
        ASSERT_TRUE(probe.Show(LocalModePageName()));
        probe.Fake().Set([](State& s) { s.statuses[status::kEmergency] = true; });
        probe.Update(true);
        ASSERT_EQ(probe.Fake().MachineState(), ST_EMERGENCY);
        probe.Fake().ClearCommands();
        probe.Fake().Set([&c](State& s) {
            s.machineState = c.written;
            s.statuses[status::kEmergency] = !c.released;
        });
        probe.Update(true);
        probe.Update(true);  // taken once
        std::vector<std::string> emergency;
        for (const std::string& command : probe.Fake().Commands())
            if (command.starts_with("Emergency")) emergency.push_back(command);
        EXPECT_EQ(emergency, c.commands);
        EXPECT_EQ(probe.Fake().MachineState(), c.statusAfter);
    }
}

// Which jog controls take presses over the fault bits, the job, the mode, the feed, the media-blocking
// faults, the model and the operator's level.
TEST(KfwPanelTickTest, JogControlsFollowTheMachinesState) {
    struct Case {
        const char* what;
        int model;
        uint32_t faults;
        int32_t job;
        bool remote;
        int64_t feeding;  // the feed direction
        bool atCapping;
        int level;
        // carriage (left, right), home, up, down (and the forward feed), reverse feed
        bool carriage, home, up, down, reverse;
    };
    constexpr uint32_t kBlocking = 0x10000;  // a media fault under the blocking mask
    const Case cases[] = {
        {"idle", 8, 0, JOB_IDLE, false, 0, false, 0, true, true, false, true, true},
        {"idle, level 4", 8, 0, JOB_IDLE, false, 0, false, 4, true, true, true, true, true},
        {"idle, model 10", 10, 0, JOB_IDLE, false, 0, false, 0, true, true, true, true, true},
        {"idle, feeding, model 8", 8, 0, JOB_IDLE, false, 1, false, 0, true, true, true, true, true},
        {"covers open", 10, 0x1, JOB_IDLE, false, 0, false, 0, false, false, true, true, true},
        {"fold", 10, 0x4, JOB_IDLE, false, 0, false, 0, false, false, true, true, true},
        {"another fault", 10, 0x2, JOB_IDLE, false, 0, false, 0, true, true, true, true, true},
        {"printing, remote", 10, 0, JOB_PRINTING, true, 0, false, 0, false, false, false, true, false},
        {"printing, local, away", 10, 0, JOB_PRINTING, false, 0, false, 0, false, true, false, true, false},
        {"printing, local, capped", 10, 0, JOB_PRINTING, false, 0, true, 0, false, false, false, true, false},
        {"printing, local, level 4", 10, 0, JOB_PRINTING, false, 0, false, 4, false, true, true, true, false},
        {"receiving", 10, 0, JOB_RECEIVING, false, 0, false, 0, false, false, false, true, false},
        {"aborting", 10, 0, JOB_ABORTING, false, 0, false, 0, true, true, true, true, true},
        {"media blocked", 10, kBlocking, JOB_IDLE, false, 0, false, 5, true, true, false, false, false},
        {"media blocked, feeding", 10, kBlocking, JOB_IDLE, false, 1, false, 5, true, true, false, true,
         true},
        {"printing, feeding", 10, 0, JOB_PRINTING, false, -1, false, 0, false, true, false, true, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        printer::FakePrinter fake;
        fake.Set([&c](State& s) {
            s.model = c.model;
            s.warnings.word = c.faults;
            s.warnings.blocking = kBlocking;
            s.jobState = c.job;
            s.remote = c.remote;
            s.statuses = {{status::kMediaFeeding, c.feeding}, {status::kCappingClosedLast, c.atCapping}};
        });
        const KfwPanel::JogEnabling on = KfwPanel::JogControls(fake, c.level);
        EXPECT_EQ(on.carriage, c.carriage);
        EXPECT_EQ(on.home, c.home);
        EXPECT_EQ(on.up, c.up);
        EXPECT_EQ(on.down, c.down);
        EXPECT_EQ(on.reverse, c.reverse);
    }
}

struct Placed {
    int id;
    double x, y, w, h;
    bool operator==(const Placed&) const = default;
};

std::vector<Placed> JogBlock(int model, int64_t feeding, bool withFeed) {
    printer::FakePrinter fake;
    fake.Set([&](State& s) {
        s.model = model;
        s.statuses[status::kMediaFeeding] = feeding;
    });
    ZRFpage page;
    kit::AddJogControls(page, fake, 1, 2, 0.5, withFeed);
    std::vector<Placed> placed;
    for (int i = 0; i < page.ElementCount(); ++i) {
        const PageElement& e = page.Elements()[i];
        placed.push_back({e.id, e.x, e.y, e.w, e.h});
    }
    return placed;
}

// The jog block at (1, 2) with half-cell columns: without feed the five arrows and home; with feed the
// feed speed keys take the up and down places while the media feeds, and the small feed arrows follow
// (the reverse one not on models 7, 8 and 9).
TEST(KfwPanelTickTest, TheJogBlockPlacesItsControls) {
    const std::vector<Placed> arrows = {
        {1483, 1.5, 2, 0.5, 1}, {1484, 1.5, 4, 0.5, 1}, {1485, 1, 3, 0.5, 1},
        {1486, 2, 3, 0.5, 1},   {26, 1.5, 3, 0.5, 1},
    };
    EXPECT_EQ(JogBlock(10, 1, false), arrows) << "without feed: exactly five controls";
    std::vector<Placed> model8 = arrows;
    model8.push_back({103, 1.75, 4.25, 0.75, 0.75});
    EXPECT_EQ(JogBlock(8, 0, true), model8);
    const std::vector<Placed> feeding = {
        {106, 1.5, 2, 0.5, 1}, {107, 1.5, 4, 0.5, 1},   {1485, 1, 3, 0.5, 1},          {1486, 2, 3, 0.5, 1},
        {26, 1.5, 3, 0.5, 1},  {104, 1, 2, 0.75, 0.75}, {103, 1.75, 4.25, 0.75, 0.75},
    };
    EXPECT_EQ(JogBlock(10, 1, true), feeding);
}

// The ink status icon's state: each alarm overrides those before it in the order temperature low, high,
// pressure low, high, ink low, warming up; a channel not in use has none.
TEST(KfwPanelTickTest, TheInkIconsStateTakesTheLastAlarmThatApplies) {
    using I = printer::InkChannel;
    struct Case {
        bool inUse;
        uint32_t alarms;
        int state;
    };
    const Case cases[] = {
        {false, I::kInkLow, 255},
        {true, 0, 0},
        {true, I::kCold, 1},
        {true, I::kHot, 2},
        {true, I::kCold | I::kHot, 2},
        {true, I::kHot | I::kLowPressure, 3},
        {true, I::kLowPressure | I::kHighPressure, 4},
        {true, I::kCold | I::kHighPressure | I::kInkLow, 7},
        {true, I::kInkLow | I::kWarmingUp, 8},
        {true, I::kCold | I::kHot | I::kLowPressure | I::kHighPressure | I::kInkLow | I::kWarmingUp, 8},
        {true, 1u << 5, 0},  // a bit without an icon
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.alarms);
        EXPECT_EQ(KfwPanel::InkIconState({.inUse = c.inUse, .alarms = c.alarms}), c.state);
    }
}

// The icon of each state: the warnings' own, else the drop of the channel's colour (colour 3 is red,
// 9 blue) with its mark; warming up marks before closed, closed before disabled, disabled before cleaning.
TEST(KfwPanelTickTest, TheInkIconShowsTheWarningOrTheColoursDropWithItsMark) {
    struct Case {
        printer::InkChannel ink;
        int state;
        const char* icon;
    };
    const Case cases[] = {
        {{.inUse = false}, 255, ""},
        {{.inUse = true, .colour = 3}, 1, "Icon_Temp_Low"},
        {{.inUse = true, .colour = 3}, 2, "Icon_Temp_High"},
        {{.inUse = true, .colour = 3}, 3, "Icon_Pressure_Low"},
        {{.inUse = true, .colour = 3}, 4, "Icon_Pressure_High"},
        {{.inUse = true, .colour = 3}, 7, "Icon_LowInk"},
        {{.inUse = true, .colour = 3}, 0, "Icon_InkDrop#FFFF0000"},
        {{.inUse = true, .colour = 3, .secondColour = 9},
         0,
         "Icon_InkDrop#FFFF0000+Icon_InkDrop#FF0000FF(24,0)"},
        {{.inUse = true, .colour = 3, .closed = true}, 8, "Icon_InkDrop#FFFF0000+InkBig_Warmup"},
        {{.inUse = true, .colour = 3, .closed = true, .disabled = true},
         0,
         "Icon_InkDrop#FFFF0000+InkBig_Closed"},
        {{.inUse = true, .colour = 3, .disabled = true, .cleaning = true},
         0,
         "Icon_InkDrop#FFFF0000+InkBig_Disabled"},
        {{.inUse = true, .colour = 9, .cleaning = true}, 0, "Icon_InkDrop#FF0000FF+InkBig_Cleaning"},
        {{.inUse = true, .colour = 99}, 0, "Icon_InkDrop#FF404040"},  // an unknown colour: the first
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.icon);
        EXPECT_EQ(KfwPanel::InkIconName(c.ink, c.state), c.icon);
    }
}

// A page with the eight ink icons.
class InkIconsPage : public ZRFpage {
  public:
    InkIconsPage() { Register(this, "InkIconsHost"); }
    void BuildControls(ZRFpage* target) override {
        kit::AddRow(kit::BuildTarget(*this, target), {.id = 111,
                                                      .count = 8,
                                                      .style = kKindButton,
                                                      .stepX = 1,
                                                      .x = 0,
                                                      .y = 3,
                                                      .w = 1,
                                                      .h = 1,
                                                      .name = "ID_INK",
                                                      .caption = ""});
    }
};

// The panel's updates draw the icons: a warning flashes with the blink ticks (the drop on the odd
// phases), a channel without a warning keeps its drop, one not in use stays empty.
TEST(KfwPanelTickTest, TheInkIconsWarningsFlashWithTheBlinkTicks) {
    PageProbe probe(PageProbe::OnFakePrinter{.model = model::kVq3});
    InkIconsPage page;
    probe.Fake().Set([](State& s) {
        s.inkChannels[0] = {.inUse = true, .colour = 3, .alarms = printer::InkChannel::kInkLow};
        s.inkChannels[1] = {.inUse = true, .colour = 9};
    });
    ASSERT_TRUE(probe.Show("InkIconsHost"));
    const auto icons = [&] {
        std::vector<std::string> shown;
        for (int id = 111; id <= 113; ++id) shown.push_back(probe.Panel().Widget(id)->imageSpec);
        return shown;
    };
    const std::vector<std::string> warning = {"Icon_LowInk", "Icon_InkDrop#FF0000FF", ""};
    const std::vector<std::string> drop = {"Icon_InkDrop#FFFF0000", "Icon_InkDrop#FF0000FF", ""};
    EXPECT_EQ(icons(), warning) << "shown";
    for (const auto& expected : {drop, warning, drop}) {
        probe.Update(true);
        EXPECT_EQ(icons(), expected);
    }
    probe.Update(false);
    EXPECT_EQ(icons(), warning) << "an update without blink shows the states";
}

// Every icon the panel can draw for a channel is in the default skin: each colour alone and paired,
// each warning, each mark; the picture of the heads grid, and the panel's own pictures on every model.
TEST(KfwPanelTickTest, TheDefaultSkinHoldsEveryInkIcon) {
    std::vector<std::string> names = {"Led_PrintHead[16,16]#FF00FF00"};
    // The panel's own pictures, loaded at its start: the emergency's, each model's boot picture, the LEDs.
    for (int model = 0; model < model::kCount; ++model)
        for (const std::string& name : KfwPanel::PanelBitmapNames(model))
            if (std::find(names.begin(), names.end(), name) == names.end()) names.push_back(name);
    for (int colour = 1; colour <= 24; ++colour)
        for (const int state : {0, 1, 2, 3, 4, 7, 8}) {
            printer::InkChannel ink{.inUse = true, .colour = colour, .secondColour = colour % 24 + 1};
            names.push_back(KfwPanel::InkIconName(ink, state));
            ink.secondColour = 0;
            for (bool* mark : {&ink.closed, &ink.disabled, &ink.cleaning}) {
                *mark = true;
                names.push_back(KfwPanel::InkIconName(ink, state));
                *mark = false;
            }
        }
    PageProbe probe(PageProbe::OnFakePrinter{.model = model::kVq3});  // the program's skin folders
    // A composite stands whole however many of its parts are missing: each part is looked for.
    for (const std::string& name : names)
        for (size_t start = 0; start != std::string::npos;) {
            const size_t plus = name.find('+', start);
            const std::string part = name.substr(start, plus == std::string::npos ? plus : plus - start);
            EXPECT_NE(GetSkinBitmap(part.substr(0, part.find('(')), false, true), nullptr) << part;
            start = plus == std::string::npos ? plus : plus + 1;
        }
}

// The heads grid at the bottom right: each place of the layout in the colour of its head's state (an
// error's red for states above the warning), grey when not visible, and nothing drawn once the machine
// runs. The places: x = 800 + 16 row + 8 (odd column) − 16 rows − 20, y = 600 − 16 column − 30.
class HeadsGridTest : public CatalogueTest {};

TEST_F(HeadsGridTest, TheHeadsGridShowsEachHeadsState) {
    Create(model::kVq3);
    ZRFparm::Find("HeadsLayout.HeadsPerColor").SetValue(2);
    InkIconsPage other;
    PageProbe probe(PageProbe::OnFakePrinter{.model = model::kVq3});
    probe.Fake().Set([](State& s) {
        s.machineState = ST_INIT_REQUIRED;
        s.headTable.present = true;
        s.headTable.columns = 2;
        s.headTable.ports[0][0] = 11;  // controller 1, head 1
        s.headTable.ports[0][1] = 12;
        s.headTable.ports[1][1] = 21;
        s.headTable.heads[0][0].status = 3;  // ready
        s.headTable.heads[0][1].status = 4;  // error
        s.headTable.heads[1][0].status = 6;  // incompatible
    });
    ASSERT_TRUE(probe.Show(StartupPageName()));
    // The colour at the middle of a place: 'g' green, 'r' red, '-' neither.
    const auto colourAt = [&probe](int x, int y) {
        const uint32_t px = probe.Display().snapshot().pixel(x + 8, y + 8);
        const int r = os::redOf(px), g = os::greenOf(px), b = os::blueOf(px);
        if (g > 180 && r < 100 && b < 100) return 'g';
        if (r > 180 && g < 100 && b < 100) return 'r';
        return '-';
    };
    const auto grid = [&] {
        return std::string{colourAt(748, 570), colourAt(764, 570), colourAt(756, 554), colourAt(772, 554)};
    };
    probe.Panel().DrawHeadsStatus(true);
    EXPECT_EQ(grid(), "gr-r");
    probe.Panel().DrawHeadsStatus(false);
    EXPECT_EQ(grid(), "----");
    probe.Update(true);
    EXPECT_EQ(grid(), "gr-r") << "the start-up page's update draws it while the machine starts";
    // While the heads initialise, the states show every other blink.
    probe.Fake().Set([](State& s) { s.heads.state = printer::HeadLinkState::Initialising; });
    std::string blinking;
    for (int i = 0; i < 4; ++i) {
        probe.Update(true);
        blinking += grid() + " ";
    }
    EXPECT_TRUE(blinking == "gr-r ---- gr-r ---- " || blinking == "---- gr-r ---- gr-r ") << blinking;
    probe.Fake().Set([](State& s) { s.heads.state = printer::HeadLinkState::Ready; });
    // Another page's update leaves the corner alone.
    ASSERT_TRUE(probe.Show("InkIconsHost"));
    probe.Update(true);
    EXPECT_EQ(grid(), "----");
    probe.Fake().Set([](State& s) { s.machineState = ST_RUNNING; });
    probe.Panel().DrawHeadsStatus(true);
    EXPECT_EQ(grid(), "----") << "nothing drawn once the machine runs";
}

// The running job's lines on the remote page: its name, print mode, printed length (none while 0) and,
// while it prints, the production speed in metres per hour, or in square metres per hour over the width
// it prints. No speed at 0, before the job prints, nor once hidden.
class JobTextsTest : public CatalogueTest {};

TEST_F(JobTextsTest, TheRemotePageShowsTheJobItsLengthAndItsSpeed) {
    Create(model::kVq3);
    struct Case {
        const char* what;
        int32_t job;
        float metres, speed;
        bool squareMetres;
        const char* length;
        const char* speedText;
    };
    // 1920 pixels at 300 dpi: 6.4 inches, 0.16256 m.
    const double width = 1920 / 300.0 * 0.0254;
    const Case cases[] = {
        {"printing", JOB_PRINTING, 12.34f, 120, false, "12.3m", "120.0m/h"},
        {"printing, in square metres", JOB_PRINTING, 12.34f, 120, true, "12.3m", "19.5m\u00b2/h"},
        {"printing, no speed yet", JOB_PRINTING, 0, 0, false, "", ""},
        {"receiving", JOB_RECEIVING, 0, 120, false, "", ""},
        {"heating", JOB_HEATING, 3.05f, 120, true, "3.0m", ""},
    };
    PageProbe probe(PageProbe::OnFakePrinter{.model = model::kVq3});
    ASSERT_TRUE(probe.Show(RemoteModePageName()));
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        ZRFparm::Find("Settings.ShowSpeedInSquareMeters").SetValue(c.squareMetres ? 1 : 0);
        probe.Fake().Set([&c, width](State& s) {
            s.remote = true;
            s.jobState = c.job;
            s.engine = {.present = true, .jobName = "Flowers_4711.tif", .printMode = "C: 4 passes Bidi"};
            s.engine.printWidthMetres = width;
            s.engine.metres = c.metres;
            s.engine.speed = c.speed;
        });
        probe.Update(true);
        ASSERT_EQ(probe.Shown(), RemoteModePageName());
        EXPECT_EQ(probe.Find(control::kJobName)->text, "Flowers_4711.tif");
        EXPECT_EQ(probe.Find(control::kPrintMode)->text, "C: 4 passes Bidi");
        EXPECT_EQ(probe.Find(control::kMeters)->text, c.length);
        EXPECT_EQ(probe.Find(control::kSpeed)->text, c.speedText);
    }
    // Between jobs the lines are empty.
    probe.Fake().Set([](State& s) {
        s.remote = true;
        s.jobState = JOB_IDLE;
        s.engine = {.present = true};
    });
    probe.Update(true);
    for (const int id : {control::kJobName, control::kPrintMode, control::kMeters, control::kSpeed})
        EXPECT_EQ(probe.Find(id)->text, "") << id;
}

// A press on the speed hides and shows it where the option allows hiding it; otherwise it switches the
// speed's unit between metres and square metres per hour.
TEST_F(JobTextsTest, ThePressOnTheSpeedHidesItOrSwitchesItsUnit) {
    Create(model::kVq3);
    PageProbe probe(PageProbe::OnFakePrinter{.model = model::kVq3});
    probe.Fake().Set([](State& s) {
        s.remote = true;
        s.jobState = JOB_PRINTING;
        s.engine = {.present = true, .printWidthMetres = 0.5, .speed = 100};
    });
    ASSERT_TRUE(probe.Show(RemoteModePageName()));
    const auto pressSpeed = [&probe] {
        EXPECT_TRUE(probe.Press(control::kSpeed));
        probe.Update(true);
        return probe.Find(control::kSpeed)->text;
    };
    EXPECT_EQ(probe.Find(control::kSpeed)->text, "100.0m/h");
    EXPECT_EQ(pressSpeed(), "50.0m\u00b2/h");
    EXPECT_EQ(pressSpeed(), "100.0m/h");
    ZRFparm::Find("Options.AllowHideSpeed").SetValue(1);
    EXPECT_EQ(pressSpeed(), "");
    EXPECT_TRUE(ZRFparm::Find("Settings.ShowSpeedInSquareMeters").IsZero()) << "the unit stays";
    EXPECT_EQ(pressSpeed(), "100.0m/h");
}

}  // namespace
