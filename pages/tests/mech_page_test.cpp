// The mechanical parameters page: the sections and device switches of every model, one open section at
// a time in 20 lines that a scroll bar moves, the rows that options and levels decide, the diameter sensors'
// "Set" and the wiper's down-position search with its bounded waits.
#include "pages/media/mech_page.h"

#include <gtest/gtest.h>

#include <chrono>
#include <map>
#include <set>
#include <string>
#include <vector>

#include "frameworklib/app/zrf_app.h"
#include "frameworklib/parms/zrf_parm.h"
#include "frameworklib/tests/work_folder.h"
#include "machine/model/io_ids.h"
#include "machine/model/machine_states.h"
#include "machine/model/model_sets.h"
#include "oslayer/time/clock.h"
#include "pages/media/speed_calibration.h"
#include "pages/operation/mode_pages.h"
#include "pages/tests/page_parameters.h"
#include "pages/tests/page_probe.h"

namespace {

using namespace std::chrono_literals;
using Page = UI_PAGE_MechanicalParametersTree;
using State = printer::FakePrinter::State;

// The section titles the page shows, in order (title ids 1555 on).
std::vector<std::string> Titles(const PageProbe& probe) {
    std::vector<std::string> titles;
    for (int id = Page::kTitleBase + 1; id <= Page::kTitleBase + Page::kMaxSections; ++id)
        if (const auto control = probe.Find(id)) titles.push_back(control->text);
    return titles;
}

// The row labels the page shows (ids 1628 + line).
std::vector<std::string> Labels(const PageProbe& probe) {
    std::vector<std::string> labels;
    for (int line = 0; line < Page::kLines; ++line)
        if (const auto control = probe.Find(Page::kLabelBase + line)) labels.push_back(control->text);
    return labels;
}

// Whether two controls' rectangles share a pixel.
bool Meet(const PageProbe::Control& a, const PageProbe::Control& b) {
    return a.x < b.x + b.w && b.x < a.x + a.w && a.y < b.y + b.h && b.y < a.y + a.h;
}

class MechPageTest : public ::testing::Test {
  protected:
    void SetUp() override {
        Page::SetOpenSection(0);
        Page::SetFirstLine(0);
    }
    void TearDown() override {
        Page::SetOpenSection(0);
        Page::SetFirstLine(0);
    }
    WorkFolder folder_{"mech_page"};
};

// Every model: its sections in build order, and its device switches from the bottom up above
// "Reconnect", as the design's tables list them.
TEST_F(MechPageTest, EveryModelShowsItsSectionsAndDeviceSwitches) {
    const std::vector<std::string> common = {"Carriage motion parameters (X axis)",
                                             "Carriage vertical parameters (Z axis)",
                                             "Feeding parameters (Y axis)"};
    const std::map<int, std::vector<std::string>> after = {
        {0,
         {"Extraction cylinder", "Washer", "Dryer", "Capping, wiper and cleaning cycles", "Pressure roll",
          "Electrostatic bars", "Widener", "External unit"}},
        {3,
         {"Extraction cylinder", "Washer", "Dryer", "Capping, wiper and cleaning cycles",
          "Winder and Unwinder", "Pressure roll", "Fold sensors", "Electrostatic bars", "Widener",
          "External unit"}},
        {7, {"Dryer", "Capping, wiper and cleaning cycles", "External unit", "Ink dust exauster"}},
        {8, {"Dryer", "Capping, wiper and cleaning cycles"}},
        {10,
         {"Dryer", "Capping, wiper and cleaning cycles", "IR Lamps", "Winder and Unwinder",
          "Alt Restore Keys"}},
        {12,
         {"Belt heater", "Belt air blade", "Washer", "Dryer", "Capping, wiper and cleaning cycles",
          "Pressure roll", "Fold sensors", "Electrostatic bars", "Widener", "External unwinder",
          "External winder", "Ink dust exauster"}},
        {13,
         {"Belt air blade", "Washer", "Dryer", "Capping, wiper and cleaning cycles", "Pressure roll",
          "Fold sensors", "Electrostatic bars", "Widener", "External unwinder", "External winder",
          "Ink dust exauster"}},
    };
    // Device switches, bottom up; models 0 to 7 and 9 have none.
    const std::vector<int> late = {1468, 1466, 1465, 1461, 1462};
    const std::map<int, std::vector<int>> switches = {
        {8, {1469, 1468, 1466, 1465, 1461, 1462}},
        {10, {1469, 1468, 1466, 1465, 1461, 1462, 1463, 1464}},
        {11, {1469, 1468, 1466, 1465, 1461, 1462, 1463, 1464}},
        {12, {1468, 1473, 1467, 1466, 1465, 1461, 1462, 1463, 1472, 1479, 1474, 1480}},
        {13, {1468, 1473, 1467, 1466, 1465, 1461, 1462, 1463, 1472, 1479, 1474, 1480}},
        {14, {1469, 1468, 1466, 1465, 1461, 1462, 1463, 1464}},
    };
    for (int model = 0; model < model::kCount; ++model) {
        SCOPED_TRACE(model);
        PageParameters parameters(model);
        PageProbe probe(PageProbe::OnFakePrinter{.model = model});
        ASSERT_TRUE(probe.Show(MechanicalPageName()));
        const std::vector<std::string> titles = Titles(probe);
        ASSERT_GE(titles.size(), 3u);
        EXPECT_EQ(std::vector<std::string>(titles.begin(), titles.begin() + 3), common);
        if (const auto it = after.find(model); it != after.end()) {
            EXPECT_EQ(std::vector<std::string>(titles.begin() + 3, titles.end()), it->second);
        }
        if (model == 13) {
            EXPECT_EQ(titles.size(), 14u);
        }
        // The switches stand above Reconnect, each the next one higher.
        const auto reconnect = probe.Find(Page::kReconnect);
        ASSERT_TRUE(reconnect.has_value());
        std::vector<int> column;
        std::map<int, int> tops;
        for (const PageProbe::Control& control : probe.Controls())
            if (control.id >= 1461 && control.id <= 1480 && control.x == reconnect->x)
                tops[control.y] = control.id;
        for (auto it = tops.rbegin(); it != tops.rend(); ++it) column.push_back(it->second);
        const auto expected = switches.find(model);
        EXPECT_EQ(column, expected != switches.end() ? expected->second : std::vector<int>{});
        if (!column.empty()) {
            EXPECT_LT(tops.rbegin()->first, reconnect->y);
        }
    }
}

// Pressing a title opens its section; pressing it again closes it; another title opens that one and
// closes the first. The open section survives leaving the page.
TEST_F(MechPageTest, OneSectionIsOpenAtATime) {
    PageParameters parameters(8);
    PageProbe probe(PageProbe::OnFakePrinter{.model = 8});
    ASSERT_TRUE(probe.Show(MechanicalPageName()));
    EXPECT_TRUE(Labels(probe).empty());
    ASSERT_TRUE(probe.Press(Page::kTitleBase + 2));  // "Carriage vertical parameters (Z axis)"
    EXPECT_EQ(Page::OpenSection(), 2);
    EXPECT_EQ(Labels(probe),
              (std::vector<std::string>{"Encoder resolution", "Carriage height zero offset",
                                        "Effective head gap", "Capping station height", "Wiper blade height",
                                        "Software min/max position limit"}));
    // The row below the open section's title, on line 2 (its title is on line 1).
    EXPECT_TRUE(probe.Find(Page::kLabelBase + 2).has_value());
    EXPECT_TRUE(probe.Find(928).has_value());        // "MoveTo"
    ASSERT_TRUE(probe.Press(Page::kArrowBase + 3));  // the feeding section's arrow
    EXPECT_EQ(Page::OpenSection(), 3);
    EXPECT_FALSE(probe.Find(928).has_value());
    EXPECT_EQ(Labels(probe).front(), "Motor location");  // model 8 only
    ASSERT_TRUE(probe.Show(LocalModePageName()));
    ASSERT_TRUE(probe.Show(MechanicalPageName()));
    EXPECT_EQ(Page::OpenSection(), 3);
    ASSERT_TRUE(probe.Press(Page::kTitleBase + 3));
    EXPECT_EQ(Page::OpenSection(), 0);
    EXPECT_TRUE(Labels(probe).empty());
}

// The tree shows 20 lines; with more, a scroll bar beside it moves them, so that no section is out of
// reach while a long one is open. On model 12 the cleaning section (its 8th, on line 7) fills lines 8 to
// 19: the 9th to 15th titles lie below, until the scroll bar's arrow brings them up one line a press.
TEST_F(MechPageTest, AScrollBarBringsEveryLineIntoTheTree) {
    PageParameters parameters(12);
    PageProbe probe(PageProbe::OnFakePrinter{.model = 12});
    Page::SetOpenSection(8);
    Page::SetFirstLine(0);
    ASSERT_TRUE(probe.Show(MechanicalPageName()));
    EXPECT_EQ(Labels(probe).size(), 12u);
    EXPECT_TRUE(probe.Find(Page::kTitleBase + 8).has_value());
    EXPECT_FALSE(probe.Find(Page::kTitleBase + 9).has_value());
    const auto scroll = probe.Find(Page::kScroll);
    ASSERT_TRUE(scroll.has_value());
    ASSERT_TRUE(scroll->visible);
    // Its lower arrow, seven times: the 27 lines from the 8th on fill the tree.
    for (int press = 0; press < 7; ++press)
        probe.PressAt(scroll->x + scroll->w / 2, scroll->y + scroll->h - 10);
    EXPECT_EQ(Page::FirstLine(), 7);
    EXPECT_EQ(Titles(probe).size(), 8u);
    EXPECT_FALSE(probe.Find(Page::kTitleBase + 7).has_value());
    EXPECT_TRUE(probe.Find(Page::kTitleBase + 15).has_value());  // "Ink dust exauster", on the last line
    // The open section moves with the tree: its title on the first line, its first row on the second.
    EXPECT_EQ(probe.Find(Page::kLabelBase + 1).value_or(PageProbe::Control{}).text,
              "Capping pump switch off delay");
    probe.PressAt(scroll->x + scroll->w / 2, scroll->y + scroll->h - 10);
    EXPECT_EQ(Page::FirstLine(), 7) << "no further than the last line";
    // Closing the long section leaves 15 lines: the whole tree, without a scroll bar.
    ASSERT_TRUE(probe.Press(Page::kTitleBase + 8));
    EXPECT_EQ(Titles(probe).size(), 15u);
    EXPECT_FALSE(probe.Find(Page::kScroll).has_value());
    // Scrolled down with the cleaning section open, a press on the 9th title ("Pressure roll", below it)
    // opens that section in its place: its title and its seven rows show, the tree moved up no further
    // than its 22 lines allow.
    ASSERT_TRUE(probe.Press(Page::kTitleBase + 8));
    for (int press = 0; press < 7; ++press)
        probe.PressAt(scroll->x + scroll->w / 2, scroll->y + scroll->h - 10);
    ASSERT_EQ(Page::FirstLine(), 7);
    ASSERT_TRUE(probe.Press(Page::kTitleBase + 9));
    EXPECT_EQ(Page::OpenSection(), 9);
    EXPECT_TRUE(probe.Find(Page::kTitleBase + 9).has_value());
    EXPECT_EQ(Labels(probe).size(), 7u);
    EXPECT_EQ(Page::FirstLine(), 2);
}

// On a machine of set A an operator above level 4 sees 13 rows in the first section, 12 below it: the
// titles that do not fit below them are reached with the scroll bar.
TEST_F(MechPageTest, TheFirstSectionOfSetAShowsItsRowsByLevel) {
    for (const int level : {4, 5}) {
        SCOPED_TRACE(level);
        PageParameters parameters(0);
        PageProbe probe(PageProbe::OnFakePrinter{.model = 0});
        probe.Fake().Set([level](State& s) { s.accessLevel = level; });
        Page::SetOpenSection(1);
        Page::SetFirstLine(0);
        ASSERT_TRUE(probe.Show(MechanicalPageName()));
        const size_t rows = level > 4 ? 13 : 12;
        EXPECT_EQ(Labels(probe).size(), rows);
        // Model 0 has 11 sections: 20 lines hold the first 20 - rows of them.
        EXPECT_EQ(Titles(probe).size(), 20 - rows);
        EXPECT_TRUE(probe.Find(Page::kScroll).has_value());
    }
}

// The winder section of models 10, 11 and 14 by the built-in winder switch: the big-roll rows with 1,
// the type rows otherwise; the winder test panel joins it at level 4.
TEST_F(MechPageTest, TheWinderSectionFollowsTheBuiltinWinderSwitch) {
    PageParameters parameters(10);
    PageProbe probe(PageProbe::OnFakePrinter{.model = 10});
    Page::SetOpenSection(7);  // "Winder and Unwinder" on model 10
    ZRFparm::Find("Options.BuiltinWinderUnwinder").SetValue(1);
    ASSERT_TRUE(probe.Show(MechanicalPageName()));
    EXPECT_EQ(Labels(probe),
              (std::vector<std::string>{"Unwinder Kp/Ki", "Winder Kp/Ki", "Unwinder diam. sensor distance",
                                        "Winder diameter sensor distance", "Media Feeder Kp/Ki"}));
    EXPECT_FALSE(probe.Find(UI_PAGE_UnWinderTestPage::kAutoMode).has_value());
    ZRFparm::Find("Options.BuiltinWinderUnwinder").SetValue(0);
    probe.Fake().Set([](State& s) { s.accessLevel = 4; });
    ASSERT_TRUE(probe.Show(MechanicalPageName()));
    const std::vector<std::string> labels = Labels(probe);
    ASSERT_FALSE(labels.empty());
    EXPECT_EQ(labels.front(), "Unwinder type");
    EXPECT_EQ(labels.back(), "External feeder");
    EXPECT_TRUE(probe.Find(UI_PAGE_UnWinderTestPage::kAutoMode).has_value());
}

// On models 10, 11 and 14 a service technician's winder section brings the winder test panel into the
// top of the device column. With the feeder's switch (built-in winder) and the front winder's (a carriage
// wider than 2300 mm) the column holds up to ten switches: it must still end below the panel, so that no
// two buttons share a spot and each switch, pressed at its middle, turns its device on or off.
TEST_F(MechPageTest, TheDeviceColumnStaysBelowTheWinderTestPanel) {
    struct Case {
        int builtin, width;
        size_t switches;
    };
    const Case cases[] = {{0, 1800, 8}, {1, 1800, 9}, {0, 3200, 9}, {1, 3200, 10}};
    ZRFapp app;  // the widgets ask it for the logged-in level
    app.accounts.SetLogin("service", 4, false, 0);
    for (const int model : {10, 11, 14}) {
        for (const Case& c : cases) {
            SCOPED_TRACE(testing::Message()
                         << "model " << model << ", built-in " << c.builtin << ", width " << c.width);
            PageParameters parameters(model);
            ZRFparm::Find("Options.BuiltinWinderUnwinder").SetValue(c.builtin);
            ZRFparm::Find("Motion.Carriage.PrintingWidth").SetValue(c.width);
            PageProbe probe(PageProbe::OnFakePrinter{.model = model});
            probe.Fake().Set([](State& s) { s.accessLevel = 4; });
            Page::SetOpenSection(7);  // "Winder and Unwinder"
            ASSERT_TRUE(probe.Show(MechanicalPageName()));
            ASSERT_TRUE(probe.Find(UI_PAGE_UnWinderTestPage::kFindDiameters).has_value());
            // The buttons of the column right of the tree: the panel's, the switches and "Reconnect".
            const auto reconnect = probe.Find(Page::kReconnect);
            ASSERT_TRUE(reconnect.has_value());
            std::vector<PageProbe::Control> column;
            for (const PageProbe::Control& control : probe.Controls())
                if (control.visible && control.pressable && control.x >= reconnect->x)
                    column.push_back(control);
            for (auto a = column.begin(); a != column.end(); ++a) {
                for (auto b = a + 1; b != column.end(); ++b) {
                    EXPECT_FALSE(Meet(*a, *b)) << a->id << " and " << b->id;
                }
            }
            std::vector<int> switches;
            for (const PageProbe::Control& control : column)
                if (control.id >= 1461 && control.id <= 1480) switches.push_back(control.id);
            EXPECT_EQ(switches.size(), c.switches);
            for (const int id : switches) {
                SCOPED_TRACE(id);
                const double before = ZRFparm::ById(id).Value();
                ASSERT_TRUE(probe.Press(id));
                EXPECT_NE(ZRFparm::ById(id).Value(), before);
            }
        }
    }
}

// "Set" of a diameter sensor: distance = reading × 650 / 10000 mm (an integer parameter), and the
// input reads 74 at that distance and 2 more per millimetre closer: raw 0 → 2v + 74, raw v × 10000 / 650
// → 74. A reading of 0 is refused and changes nothing.
TEST_F(MechPageTest, ADiameterSensorIsSetFromItsReading) {
    PageParameters parameters(10);
    PageProbe probe(PageProbe::OnFakePrinter{.model = 10});
    ZRFparm::Find("Options.BuiltinWinderUnwinder").SetValue(1);
    Page::SetOpenSection(7);
    ASSERT_TRUE(probe.Show(MechanicalPageName()));
    ZRFpage* page = ZRFpage::Find(MechanicalPageName());
    struct Case {
        int32_t raw;
        double distance;
        const char* scale;
    };
    // 1000 → 65 mm: raw2 = 650000 / 650 = 1000, value1 = 130 + 74. 1234 → 80.21, kept as 80 mm:
    // raw2 = 800000 / 650 = 1230, value1 = 160 + 74.
    const Case cases[] = {{1000, 65, "ScaleDiameter 0 0 204 1000 74"},
                          {1234, 80, "ScaleDiameter 0 0 234 1230 74"}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.raw);
        probe.Fake().ClearCommands();
        probe.Fake().Set([&c](State& s) { s.diameterRaw[printer::DiameterSensor::Unwinder] = c.raw; });
        ASSERT_TRUE(probe.Find(1076).has_value());
        // The button asks for level 3 of the logged-in user; its event as the widget gives it.
        EXPECT_TRUE(page->OnEvent(1076, false));
        EXPECT_DOUBLE_EQ(ZRFparm::ById(1075).Value(), c.distance);
        EXPECT_EQ(probe.Fake().Commands(), std::vector<std::string>{c.scale});
    }
    probe.Fake().ClearCommands();
    probe.Fake().Set([](State& s) { s.diameterRaw[printer::DiameterSensor::Winder] = 0; });
    const double before = ZRFparm::ById(1058).Value();
    EXPECT_TRUE(page->OnEvent(1059, false));
    EXPECT_EQ(ZRFparm::ById(1058).Value(), before);
    EXPECT_TRUE(probe.Fake().Commands().empty());
}

// The start button shows whether every speed has a forward result; on model 10 wider than 2300 mm the
// front winder's switch is shown and the winder type takes no presses.
TEST_F(MechPageTest, EntryMarksCalibrationAndTheWideWinder) {
    PageParameters parameters(10);
    ZRFparm::Find("Motion.Carriage.PrintingWidth").SetValue(3200);
    ZRFparm::Find("Options.BuiltinWinderUnwinder").SetValue(0);
    PageProbe probe(PageProbe::OnFakePrinter{.model = 10});
    probe.Fake().Set([](State& s) { s.accessLevel = 4; });
    Page::SetOpenSection(7);
    ASSERT_TRUE(probe.Show(MechanicalPageName()));
    EXPECT_TRUE(probe.Find(1471).has_value());
    ASSERT_TRUE(probe.Find(1046).has_value());
    EXPECT_FALSE(probe.Find(1046)->enabled);
    EXPECT_FALSE(probe.Find(1063)->enabled);
    // Model 0 (set A) has the start button.
    PageParameters legacy(0);
    PageProbe probe0(PageProbe::OnFakePrinter{.model = 0});
    Page::SetOpenSection(1);
    for (const bool all : {false, true}) {
        ZRFparm::Find("Motion.Carriage.CalibratedSpeed1Forward").SetValue(300);
        ZRFparm::Find("Motion.Carriage.CalibratedSpeed2Forward").SetValue(all ? 310 : 0);
        ZRFparm::Find("Motion.Carriage.CalibratedSpeed3Forward").SetValue(320);
        ASSERT_TRUE(probe0.Show(MechanicalPageName()));
        EXPECT_EQ(probe0.Find(Page::kStartCalibration)->value, all ? 1 : 0);
    }
}

// A clock for the wiper's search: each sleep moves time on and may change the wiper's sensor, as the
// script says for that sleep.
class ScriptedClock final : public os::Clock {
  public:
    ScriptedClock(printer::FakePrinter& fake, std::map<int, bool> sensor)
        : fake_(fake), sensor_(std::move(sensor)) {}
    Steady::time_point now() const override { return now_; }
    Wall::time_point wallNow() const override {
        return Wall::time_point(std::chrono::seconds(1'700'000'000));
    }
    void sleepUntil(Steady::time_point deadline) override {
        if (deadline > now_) now_ = deadline;
        if (const auto it = sensor_.find(++sleeps_); it != sensor_.end())
            fake_.Set([on = it->second](State& s) { s.statuses[status::kWiperHome] = on ? 1 : 0; });
    }

  private:
    printer::FakePrinter& fake_;
    std::map<int, bool> sensor_;
    Steady::time_point now_{std::chrono::hours(1)};
    int sleeps_ = 0;
};

// The wiper's down position: a sensor that never changes ends the first wait at its bound with the jog
// stopped and nothing stored; a sensor that changes as the wiper passes it stores the slow search's
// position and gives the drive its round-up again.
TEST_F(MechPageTest, TheWiperSearchWaitsWithABound) {
    PageParameters parameters(10);
    ZRFparm::Find("Motion.Wiper.ToStartSpeed").SetValue(2500);
    printer::FakePrinter fake;
    fake.Set([](State& s) {
        s.model = 10;
        s.mechanics.wiperDrive = true;
        s.mechanics.wiperJogSpeed = 1000;
        s.mechanics.wiperStep = 1;
        s.mechanics.wiperPosition = 40;
        s.statuses[status::kWiperHome] = 1;
    });
    const double before = ZRFparm::ById(1036).Value();
    {
        os::TestClock clock(true);
        EXPECT_FALSE(Page::FindWiperDownPosition(fake, clock));
        EXPECT_EQ(fake.Commands(), (std::vector<std::string>{"WiperRoundUp 0", "RunCommand 13 wait",
                                                             "WiperJog 1 1000", "WiperJog 0 1000"}));
        EXPECT_EQ(ZRFparm::ById(1036).Value(), before);
    }
    fake.ClearCommands();
    // Off the sensor after the 2nd sleep, on again after the 4th (the first find); then the slow
    // search: off after the 7th sleep, and on after the 9th.
    ScriptedClock clock(fake, {{2, false}, {4, true}, {7, false}, {9, true}});
    EXPECT_TRUE(Page::FindWiperDownPosition(fake, clock));
    EXPECT_EQ(fake.Commands(),
              (std::vector<std::string>{"WiperRoundUp 0", "RunCommand 13 wait", "WiperJog 1 1000",
                                        "WiperJog 0 1000", "RunCommand 13 wait", "WiperMove 60 2500",
                                        "WiperJog 1 50", "WiperJog 0 50", "RunCommand 13 wait",
                                        "WiperRoundUp 60"}));
    EXPECT_EQ(ZRFparm::ById(1036).Value(), 60);
    // Without a wiper drive nothing is done.
    fake.ClearCommands();
    fake.Set([](State& s) { s.mechanics.wiperDrive = false; });
    EXPECT_FALSE(Page::FindWiperDownPosition(fake, clock));
    EXPECT_TRUE(fake.Commands().empty());
}

}  // namespace
