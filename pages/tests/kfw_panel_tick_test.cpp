// The main panel's periodic update on a fake printer: the emergency stop's edges, the enabling of the
// jog controls and the jog block that pages add.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "machine/model/io_ids.h"
#include "machine/model/machine_states.h"
#include "pages/kit/control_ids.h"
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

}  // namespace
