// The status and unit bar on a fake printer with the machine's parameters: the units' places on the
// bar, the temperatures' colours at their whole-degree thresholds, the environment pane, the icons that
// blink, and glue-application mode.
#include <gtest/gtest.h>

#include <array>
#include <optional>
#include <string>
#include <vector>

#include "frameworklib/parms/zrf_parm.h"
#include "frameworklib/tests/work_folder.h"
#include "machine/model/io_ids.h"
#include "machine/model/machine_states.h"
#include "machine/model/model_sets.h"
#include "pages/kit/warning_line.h"
#include "pages/operation/mode_pages.h"
#include "pages/operation/status_bar.h"
#include "pages/tests/page_parameters.h"
#include "pages/tests/page_probe.h"

namespace {

using State = printer::FakePrinter::State;
using Bar = UI_PAGE_StatusAndControls;
using Rgb = std::array<uint8_t, 3>;

void Running(State& s) {
    s.machineState = ST_RUNNING;
}

TEST(StatusBarTest, TheUnitsShareThePanelsWidth) {
    struct Case {
        int units, width;
        int firstLeft, width0, pitch;
    };
    const Case cases[] = {
        {1, 800, 4, 792, 0},   // one unit: W − 8 wide, centred
        {10, 800, 6, 77, 79},  // ten: pitch 79, 77 wide, first at 6
        {3, 800, 5, 262, 264},
        {7, 800, 5, 111, 113},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.units);
        const std::vector<Bar::Slot> slots = Bar::UnitSlots(c.units, c.width);
        ASSERT_EQ(slots.size(), static_cast<size_t>(c.units));
        EXPECT_EQ(slots[0].left, c.firstLeft);
        for (size_t k = 0; k < slots.size(); ++k) {
            EXPECT_EQ(slots[k].width, c.width0);
            EXPECT_EQ(slots[k].right, slots[k].left + c.width0);
            if (k > 0) {
                EXPECT_EQ(slots[k].left - slots[k - 1].left, c.pitch);
            }
        }
        EXPECT_LE(slots.back().right, c.width);
    }
    EXPECT_TRUE(Bar::UnitSlots(0, 800).empty());
}

TEST(StatusBarTest, HeaterTemperaturesAreColouredInWholeDegrees) {
    struct Case {
        int32_t tenths;
        Bar::Tone tone;
    };
    // Set point 60: below 58 blue, above 70 red.
    const Case cases[] = {{579, Bar::Tone::kCold}, {580, Bar::Tone::kNeutral}, {709, Bar::Tone::kNeutral},
                          {710, Bar::Tone::kHot},  {0, Bar::Tone::kCold},      {600, Bar::Tone::kNeutral},
                          {-15, Bar::Tone::kCold}, {2000, Bar::Tone::kHot}};
    for (const Case& c : cases) EXPECT_EQ(Bar::HeaterTone(c.tenths, 60), c.tone) << c.tenths;
    struct Icon {
        int value;
        const char* picture;
    };
    const Icon temperatures[] = {{22, "Icon_Temperature[36,36]#000000FF"},
                                 {23, "Icon_Temperature[36,36]#00000000"},
                                 {27, "Icon_Temperature[36,36]#00000000"},
                                 {28, "Icon_Temperature[36,36]#00FF0000"}};
    for (const Icon& i : temperatures) EXPECT_STREQ(Bar::TemperatureIcon(i.value), i.picture) << i.value;
    EXPECT_STREQ(Bar::HumidityIcon(49), "Icon_Humidity[36,36]#00FF8000");
    EXPECT_STREQ(Bar::HumidityIcon(50), "Icon_Humidity[36,36]#00000000");
}

class StatusBarPageTest : public ::testing::Test {
  protected:
    void Open(int model) {
        parameters_.emplace(model);
        probe_.emplace(PageProbe::OnFakePrinter{.model = model});
        probe_->Fake().Set(Running);
    }
    PageProbe& Probe() { return *probe_; }
    std::optional<PageProbe::Control> Find(int id) { return probe_->Find(id); }

    WorkFolder folder_{"status_bar"};
    std::optional<PageParameters> parameters_;
    std::optional<PageProbe> probe_;
};

// The switches of the machine's units, in bar order, each with its place.
TEST_F(StatusBarPageTest, TheBarHoldsTheMachinesUnitsInOrder) {
    Open(model::kVq3);
    for (const char* option : {"Options.EnableWidener", "Options.EnableStaticBars", "Options.PressureRoll",
                               "Options.EnableExtraction", "Options.EnableIRlamps", "Options.ExternalFeeder"})
        ZRFparm::Find(option).SetValue(1);
    ZRFparm::Find("Options.EnableDryer").SetValue(0);
    const std::vector<int> ids = Bar::UnitIds(Probe().Fake());
    EXPECT_EQ(ids, (std::vector<int>{82, 46, 42, 50, 54, 85, 81}));
    ASSERT_TRUE(Probe().Show(LocalModePageName()));
    const std::vector<Bar::Slot> slots = Bar::UnitSlots(static_cast<int>(ids.size()), 800);
    for (size_t k = 0; k < ids.size(); ++k) {
        SCOPED_TRACE(ids[k]);
        const std::optional<PageProbe::Control> unit = Find(ids[k]);
        ASSERT_TRUE(unit);
        EXPECT_EQ(unit->x, slots[k].left);
        EXPECT_EQ(unit->w, slots[k].width);
    }
    // The setting buttons sit at the right end of their unit.
    EXPECT_EQ(Find(44)->x, slots[2].right - 65);
    EXPECT_EQ(Find(57)->x, slots[4].right - 65);
}

TEST_F(StatusBarPageTest, AMachineWithOneUnitHasOneSwitchAcrossThePanel) {
    Open(model::kVq3);
    for (const char* option : {"Options.EnableWidener", "Options.EnableStaticBars", "Options.PressureRoll",
                               "Options.EnableExtraction", "Options.EnableDryer", "Options.EnableIRlamps",
                               "Options.EnableBeltHeater", "Options.ExternalFeeder"})
        ZRFparm::Find(option).SetValue(0);
    ASSERT_EQ(Bar::UnitIds(Probe().Fake()), std::vector<int>{82});
    ASSERT_TRUE(Probe().Show(LocalModePageName()));
    EXPECT_EQ(Find(82)->x, 4);
    EXPECT_EQ(Find(82)->w, 792);
}

// Models 12 and 13: the pressure roll's heater shows its set point, coloured by the roll's
// temperature, or the cold picture without a set point; the belt heater likewise.
TEST_F(StatusBarPageTest, TheHeatersShowTheirSetPointsInTheirColours) {
    Open(model::kVqk20);
    ZRFparm::Find("Options.PressureRoll").SetValue(1);
    ZRFparm::Find("Options.EnableBeltHeater").SetValue(1);
    struct Case {
        int setPoint;
        int32_t roll;
        std::string text;
        Rgb colour;
    };
    constexpr Rgb kBlue{0, 0, 255}, kBlack{0, 0, 0}, kRed{255, 0, 0};
    const Case cases[] = {{60, 579, " 60°", kBlue},
                          {60, 580, " 60°", kBlack},
                          {60, 709, " 60°", kBlack},
                          {60, 710, " 60°", kRed}};
    ASSERT_TRUE(Probe().Show(LocalModePageName()));
    for (const Case& c : cases) {
        SCOPED_TRACE(c.roll);
        ZRFparm::Find("Status.PressureRollTemperatureSetpoint").SetValue(c.setPoint);
        Probe().Fake().Set([&c](State& s) { s.readings.pressureRollTemperature = c.roll; });
        Probe().Update();
        EXPECT_EQ(Find(52)->text, c.text);
        EXPECT_EQ(Find(52)->textColour, c.colour);
    }
    EXPECT_NE(Find(50)->text.find("<Pressure roll> 71.0"), std::string::npos);
    ZRFparm::Find("Status.PressureRollTemperatureSetpoint").SetValue(0);
    Probe().Update();
    EXPECT_EQ(Find(52)->text, "");
}

// The environment pane without readings is not built and the setting goes to 0; with readings its
// texts and icons follow them.
TEST_F(StatusBarPageTest, TheEnvironmentPaneNeedsItsReadings) {
    Open(model::kVq3);
    ZRFparm& pane = ZRFparm::Find("Settings.LeftInfoPane");
    pane.SetValue(2);
    ASSERT_TRUE(Probe().Show(LocalModePageName()));
    EXPECT_FALSE(Find(100));
    EXPECT_EQ(pane.Value(), 0);
    pane.SetValue(2);
    Probe().Fake().Set([](State& s) {
        s.readings.environmentPresent = true;
        s.readings.environmentTemperature = 28;
        s.readings.environmentHumidity = 45;
    });
    ASSERT_TRUE(Probe().Show(LocalModePageName()));
    EXPECT_EQ(Find(100)->text, "28°");
    EXPECT_EQ(Find(102)->text, "45%");
    EXPECT_EQ(pane.Value(), 2);
}

// The media counter and the print buffer.
TEST_F(StatusBarPageTest, TheTopLineShowsTheMediaCounterAndTheBuffer) {
    Open(model::kVq3);
    ZRFparm::Find("Settings.ShowMediaCounter").SetValue(1);
    ZRFparm::Find("Settings.LeftInfoPane").SetValue(3);
    Probe().Fake().Set([](State& s) {
        s.readings.mediaCounter = 1234.56;
        s.readings.printBuffer = 42;
    });
    ASSERT_TRUE(Probe().Show(LocalModePageName()));
    EXPECT_EQ(Find(93)->text, "1234.6 m");
    EXPECT_EQ(Find(217)->text, "Buffer: 42%");
}

// A fold during a job blinks the fold icon on the models with a washer; the fabric-end icon blinks
// while a job runs without media.
TEST_F(StatusBarPageTest, TheFoldIconBlinks) {
    Open(model::kVqk20);
    Probe().Fake().Set([](State& s) {
        s.jobState = JOB_PRINTING;
        s.warnings.word = warnings::kFold;
        s.statuses[status::kMediaPresent] = 1;
    });
    ASSERT_TRUE(Probe().Show(LocalModePageName()));
    std::vector<bool> shown;
    for (int tick = 0; tick < 4; ++tick) {
        Probe().Update(true);
        shown.push_back(Find(97)->visible);
        EXPECT_FALSE(Find(96)->visible);
    }
    EXPECT_EQ(shown[0], !shown[1]);
    EXPECT_EQ(shown[1], !shown[2]);
    EXPECT_EQ(shown[0], shown[2]);
}

// Glue-application mode: on entering, the pressure roll is switched off and the washer goes down; the
// washer and pressure-roll switches take no input; its warning is set.
TEST_F(StatusBarPageTest, GlueApplicationModeKeepsTheRollAndTheWasherOff) {
    Open(model::kVqk20);
    ZRFparm::Find("Options.PressureRoll").SetValue(1);
    ZRFparm::ById(50).SetValue(1);
    ZRFparm::ById(215).SetValue(1);
    ASSERT_TRUE(Probe().Show(LocalModePageName()));
    EXPECT_EQ(ZRFparm::ById(50).Value(), 0);
    EXPECT_EQ(Probe().Fake().Count("MoveWasher 0"), 1);
    EXPECT_NE(Probe().Fake().CurrentWarnings().word & warnings::Bit(13), 0u);
    EXPECT_FALSE(Find(66)->enabled);
    EXPECT_FALSE(Find(50)->enabled);
    ZRFparm::ById(215).SetValue(0);
    Probe().Update();
    EXPECT_EQ(Probe().Fake().CurrentWarnings().word & warnings::Bit(13), 0u);
    EXPECT_TRUE(Find(66)->enabled);
    EXPECT_TRUE(Find(50)->enabled);
}

// Each ink slot of the layout shows the drop in its ink's colour (the panel's colour list from index
// 1); a slot without ink shows none, and slots beyond the layout's colours have no icon.
TEST_F(StatusBarPageTest, EachInkSlotShowsTheDropOfItsInksColour) {
    Open(model::kVq3);
    ZRFparm::Find("HeadsLayout.NumberOfColors").SetValue(5);
    Probe().Fake().Set([](State& s) {
        s.inkChannels[0] = {.inUse = true, .colour = 1};
        s.inkChannels[1] = {.inUse = true, .colour = 3};
        s.inkChannels[2] = {.inUse = false, .colour = 9};
        s.inkChannels[3] = {.inUse = true, .colour = 13};
        s.inkChannels[4] = {.inUse = true, .colour = 24};
        s.inkChannels[5] = {.inUse = true, .colour = 9};
    });
    ASSERT_TRUE(Probe().Show(LocalModePageName()));
    const char* const expected[] = {"Icon_InkDrop#FF404040", "Icon_InkDrop#FFFF0000", "",
                                    "Icon_InkDrop#6040FFF0", "Icon_InkDrop#FFFFFF00"};
    for (int slot = 0; slot < 5; ++slot) {
        SCOPED_TRACE(slot);
        ASSERT_TRUE(Find(111 + slot));
        EXPECT_EQ(Probe().Panel().Widget(111 + slot)->imageSpec, expected[slot]);
    }
    EXPECT_FALSE(Find(116)) << "beyond the layout's five colours";
}

// The dryer program's switch (models 12 and 13 with the dryer option 1) shows the program's panel
// over the pages: the page is built again with the close button at (750, 80) and a smaller status
// line, without the lines the panel covers; the close button's press (the main panel's command) hides
// it again. Other dryers have no panel.
TEST_F(StatusBarPageTest, TheDryerProgramsPanelHasACloseButtonWhileShown) {
    struct Case {
        int model, dryerOption;
        bool panelSwitch;
    };
    const Case cases[] = {{model::kVqk20, 1, true},
                          {model::kMiniVesto, 1, true},
                          {model::kVqk20, 2, false},
                          {model::kVq4_16, 1, false}};
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << "model " << c.model << ", dryer " << c.dryerOption);
        Open(c.model);
        ZRFparm::Find("Options.EnableDryer").SetValue(c.dryerOption);
        ASSERT_TRUE(Probe().Show(LocalModePageName()));
        EXPECT_FALSE(Find(30)) << "no close button before the panel is shown";
        ASSERT_EQ(Find(240).has_value(), c.panelSwitch);
        if (!c.panelSwitch) continue;
        // Its free corner below the power control: the zones' fields cover its middle.
        const PageProbe::Control dryer = *Find(240);
        Probe().PressAt(dryer.x + 10, dryer.y + dryer.h - 8);
        EXPECT_TRUE(Probe().Shell().DryerPanelShown());
        const std::optional<PageProbe::Control> close = Find(30);
        ASSERT_TRUE(close);
        EXPECT_EQ(close->name, "ID_CLOSE_REMOTE_PANEL");
        EXPECT_EQ(close->x, 750);
        EXPECT_EQ(close->y, 80);
        EXPECT_TRUE(close->visible);
        EXPECT_EQ(Probe().Panel().Widget(30)->imageSpec, "Tab_Close");
        EXPECT_EQ(Probe().Shown(), LocalModePageName());
        EXPECT_FALSE(Find(91)) << "the printed length";
        ASSERT_TRUE(Find(88));
        EXPECT_EQ(Find(88)->y, Find(18)->y + Find(18)->h) << "the status line right under the mode buttons";
        ASSERT_TRUE(Probe().Press(30));
        EXPECT_FALSE(Probe().Shell().DryerPanelShown());
        EXPECT_FALSE(Find(30)) << "the page is built again without it";
        EXPECT_TRUE(Find(240));
        EXPECT_TRUE(Find(91));
    }
}

}  // namespace
