// The general and system settings pages on a fake printer: the general settings' rows and their places
// by model, options and heads per colour, with the glue mode's button; the system settings' rows by
// access level, the clock they show and set, the refused characters of the printer name, and which
// edits start the RIP ports again.
#include <gtest/gtest.h>
#include <stdlib.h>

#include <chrono>
#include <cmath>
#include <ctime>
#include <map>
#include <string>
#include <vector>

#include "devices/tests/device_fixture.h"
#include "frameworklib/parms/zrf_parm.h"
#include "frameworklib/tests/work_folder.h"
#include "machine/model/model_sets.h"
#include "pages/info/general_settings.h"
#include "pages/info/system_settings.h"
#include "pages/tests/keyboard_operator.h"
#include "pages/tests/page_grid.h"
#include "pages/tests/page_parameters.h"
#include "pages/tests/page_probe.h"
#include "pages/tests/page_waits.h"

namespace {

using State = printer::FakePrinter::State;
using General = UI_PAGE_GeneralSettings;
using System = UI_PAGE_SystemSettings;

// The value fields of a page in the window's order (ids and grid places), those of the rows only.
struct Placed {
    // The defaulted comparison is exact, also for the two doubles, so expected places have to be
    // the same values that GridX and GridY give.
    int id;
    double x, y;
    bool operator==(const Placed&) const = default;
};
// The outer loop runs over the page's controls, so the result follows the window's order and not
// that of the candidates. One comparison of the result thus checks which fields are there, their
// order and their places. Controls whose id is not a candidate are skipped.
std::vector<Placed> FieldsShown(PageProbe& probe, const std::vector<int>& candidates) {
    std::vector<Placed> fields;
    for (const PageProbe::Control& c : probe.Controls())
        for (const int id : candidates)
            if (c.id == id) fields.push_back({id, GridX(probe, c.x), GridY(probe, c.y)});
    return fields;
}

// Sets all five parameters each time, so that no case depends on a default. The tests call it
// after PageParameters is made and before the page is shown.
void Options(bool dryer, bool staticBars, bool pressureRoll, bool inkDust, int heads) {
    ZRFparm::Find("Options.EnableDryer").SetValue(dryer ? 1 : 0);
    ZRFparm::Find("Options.EnableStaticBars").SetValue(staticBars ? 1 : 0);
    ZRFparm::Find("Options.PressureRoll").SetValue(pressureRoll ? 1 : 0);
    ZRFparm::Find("Options.InkDustExauster").SetValue(inkDust ? 1 : 0);
    ZRFparm::Find("HeadsLayout.HeadsPerColor").SetValue(heads);
}

// Rows at 0.6 apart from `first`; a pair of ids shares its row.
std::vector<Placed> Column(double first, const std::vector<std::vector<int>>& rows) {
    // For example, a first row at 0.1 with {{982}, {957, 958}} gives 982 at (5.25, 0.1), 957 at
    // (5.25, 0.7) and 958 at (6.05, 0.7). A third id in a row would land on the second, as x is
    // set to 6.05 and not advanced. The repeated addition of 0.6 gathers binary rounding errors,
    // hence Grid() on the values that are compared exactly.
    std::vector<Placed> placed;
    double y = first;
    for (const auto& row : rows) {
        double x = 5.25;
        for (const int id : row) {
            placed.push_back({id, Grid(x), Grid(y)});
            x = 6.05;
        }
        y += 0.6;
    }
    return placed;
}

// The fields that FieldsShown looks for, shown or not. A new field of the page has to be added
// here, or the comparison does not notice it. The order has no effect.
const std::vector<int> kGeneralFields = {211, 212, 965, 213, 983, 964, 980, 979, 214,
                                         982, 957, 958, 920, 222, 217, 218, 216};

TEST(GeneralSettingsTest, TheRowsFollowTheModelTheOptionsAndTheHeadsPerColour) {
    struct Case {
        const char* what;
        int model;
        bool dryer, staticBars, pressureRoll, inkDust, simulator;
        int heads;
        std::vector<Placed> fields;
    };
    // Each case differs from the plain VQ3 in what adds rows: two heads per colour add 211, the
    // dryer 979, the static bars 214, the pressure roll 982, the ink dust option 920 and the
    // simulator 216. The start of the column does not follow from the number of rows: VQ3evo and
    // VQ4'16 both have nine, but start at 0.1 and 0.7.
    const Case cases[] = {
        {"VQ3 without options", model::kVq3, false, false, false, false, false, 1,
         Column(0.7, {{212}, {965}, {213}, {983}, {964}, {217}, {218}})},
        {"VQ3 with two heads per colour", model::kVq3, false, false, false, false, false, 2,
         Column(0.7, {{211}, {212}, {965}, {213}, {983}, {964}, {217}, {218}})},
        {"MiniVesto with the pressure roll", model::kMiniVesto, false, false, true, false, false, 1,
         Column(0.1, {{212}, {965}, {213}, {983}, {964}, {980}, {982}, {957, 958}, {217}, {218}})},
        {"VQK with every option, in the simulator", model::kVqk, true, true, true, true, true, 1,
         Column(0.7,
                {{212}, {965}, {213}, {983}, {964}, {980}, {979}, {214}, {982}, {920}, {217}, {218}, {216}})},
        {"VQ3evo with static bars", model::kVq3Evo, false, true, false, false, false, 1,
         Column(0.1, {{212}, {965}, {213}, {983}, {964}, {214}, {222}, {217}, {218}})},
        {"VQ4'16 without options stays at 0.7", model::kVq4_16, true, false, false, false, false, 1,
         Column(0.7, {{212}, {965}, {213}, {983}, {964}, {979}, {222}, {217}, {218}})},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // Folder, parameters and probe are made anew for each case, so that no option or page of
        // the case before is left over. They are destroyed in the reverse order, the folder last.
        WorkFolder folder("general_settings");
        PageParameters parameters(c.model);
        PageProbe probe(PageProbe::OnFakePrinter{c.model});
        // Whether it is a simulator is a state of the printer and not a parameter, so Options()
        // can't set it; it too is set before the page is shown.
        probe.Fake().Set([&](State& s) { s.options.simulator = c.simulator; });
        Options(c.dryer, c.staticBars, c.pressureRoll, c.inkDust, c.heads);
        ASSERT_TRUE(probe.Show(GeneralSettingsName()));
        EXPECT_EQ(FieldsShown(probe, kGeneralFields), c.fields);
    }
}

// Captions and units take the label ids in the order they are created; the keyboard prompts are the
// captions, but for the choice fields.
TEST(GeneralSettingsTest, LabelsCountUpFromTheFirstRowAndPromptsAreTheCaptions) {
    WorkFolder folder("general_labels");
    PageParameters parameters(model::kMiniVesto);
    PageProbe probe(PageProbe::OnFakePrinter{model::kMiniVesto});
    Options(false, false, true, false, 1);
    ASSERT_TRUE(probe.Show(GeneralSettingsName()));
    // Ten captions and six units make 16 labels, 1628 to 1643. Rows without a unit, such as the
    // shaded scan lines, take one id only, so a row added or removed shifts the ids of all labels
    // after it.
    const std::map<int, std::string> labels = {{1628, "<Limit carriage speed to>"},
                                               {1629, "%"},
                                               {1630, "<Shaded scan lines>"},
                                               {1631, "<Head heater enabled for>"},
                                               {1632, "<minutes>"},
                                               {1633, "<End of print feeding>"},
                                               {1634, "mm"},
                                               {1635, "<SmartBidi feeding lines>"},
                                               {1636, "<Washer timeout>"},
                                               {1637, "<seconds>"},
                                               {1638, "<Pressure roll timeout>"},
                                               {1639, "<seconds>"},
                                               {1640, "<X overrun (start/end)>"},
                                               {1641, "mm"},
                                               {1642, "<Left info pane>"},
                                               {1643, "<Right info pane>"}};
    for (const auto& [id, text] : labels) {
        const auto label = probe.Find(id);
        // Stops the test here, since the next line reads through the optional.
        ASSERT_TRUE(label.has_value()) << id;
        EXPECT_EQ(label->text, text) << id;
    }
    // The first id after the last caption: no further label was created.
    EXPECT_FALSE(probe.Find(1644).has_value());
    // The unit of the row with two fields stands one step of 0.8 after the second: 5.25, 6.05,
    // 6.85.
    EXPECT_EQ(GridX(probe, probe.Find(1641)->x), 6.85);
    // The two overrun fields share a caption but have a prompt each, so the user can tell which
    // end is being entered. The choice fields 217 and 218 have none.
    const std::map<int, std::string> prompts = {{212, "<Limit carriage speed to>"},
                                                {957, "<X start overrun>"},
                                                {958, "<X end overrun>"},
                                                {217, ""},
                                                {218, ""}};
    for (const auto& [id, text] : prompts) EXPECT_EQ(probe.Find(id)->text, text) << id;
}

// The parameter is the model number.
class GeneralSettingsModelTest : public ::testing::TestWithParam<int> {};

// Every model: the glue mode's button on the six models that glue, the washer's row where there is a
// washer, and the first row raised on the late models with a pressure roll.
TEST_P(GeneralSettingsModelTest, GlueWasherAndFirstRowByModel) {
    const int model = GetParam();
    WorkFolder folder("general_models");
    PageParameters parameters(model);
    PageProbe probe(PageProbe::OnFakePrinter{model});
    // The pressure roll is on for every model, as the raised first row is expected with it.
    Options(false, false, true, false, 1);
    ASSERT_TRUE(probe.Show(GeneralSettingsName()));
    // The sets overlap only in part. Model 3 has the washer's row but no glue button, and its
    // first row is at 0.7; model 12 has the washer's row and no button, and its first row is at
    // 0.1.
    const model::Set glue{0, 1, 2, 4, 5, 6};
    const model::Set washer{0, 1, 2, 3, 4, 5, 6, 12, 13};
    const model::Set raised{10, 11, 12, 13, 14};
    const auto button = probe.Find(General::kGlueMode);
    // Checks both directions: a missing button on a gluing model and a button on any other model
    // fail alike.
    ASSERT_EQ(button.has_value(), glue.Has(model));
    if (button) {
        EXPECT_EQ(button->text, "<Glue application mode>");
        EXPECT_EQ(GridX(probe, button->x), 5);
        EXPECT_EQ(GridY(probe, button->y), 9.25);
    }
    EXPECT_EQ(probe.Find(980).has_value(), washer.Has(model));
    EXPECT_EQ(GridY(probe, probe.Find(212)->y), raised.Has(model) ? 0.1 : 0.7);
}

// The range leaves out kCount itself, so it ends with the last model. A model added to the count
// is tested at once, and has to be put in the sets above where it belongs.
INSTANTIATE_TEST_SUITE_P(AllModels, GeneralSettingsModelTest, ::testing::Range(0, model::kCount));

// The settings menu's entries pressed on the general settings page, which lights its own entry, show
// their pages.
TEST(GeneralSettingsTest, TheSettingsMenuEntriesShowTheirPages) {
    struct Case {
        int id;
        const char* page;
    };
    const Case cases[] = {
        {242, "InkSet"}, {276, "Passwords2"}, {230, "SystemSettings"}, {110, "LocalModePage"}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.page);
        // A new probe for each entry, because a press leaves the general settings page and the
        // next one has to start from it again.
        WorkFolder folder("general_menu");
        PageParameters parameters(model::kVq3);
        PageProbe probe(PageProbe::OnFakePrinter{model::kVq3});
        ASSERT_TRUE(probe.Show(GeneralSettingsName()));
        ASSERT_TRUE(probe.Press(c.id));
        // The shown page is read only once the panel is idle, as a press may leave work to be done
        // after it returns.
        ASSERT_TRUE(PanelIdle(probe));
        EXPECT_EQ(probe.Shown(), c.page);
    }
}

// --- System settings ---

class SystemSettingsTest : public ::testing::Test {
  protected:
    void SetUp() override {
        // A fixed zone makes the local times expected below independent of the machine's own.
        // tzset() makes the C library take over the changed variable.
        setenv("TZ", "Asia/Tokyo", 1);  // 9 hours ahead of UTC, no daylight saving
        tzset();
    }
    void TearDown() override {
        // The zone belongs to the whole process, so it must not stay set for the tests that
        // follow.
        unsetenv("TZ");
        tzset();
    }
    // Declared before the parameters, so it is made before them and removed after them, the same
    // order as the local objects of the other tests.
    WorkFolder folder_{"system_settings"};
    PageParameters parameters_{model::kVq3};
};

// Separate from SystemSettingsTest because it takes the model as parameter. It sets no time zone,
// as its test compares no clock values.
class SystemSettingsModelTest : public ::testing::TestWithParam<int> {};

TEST_P(SystemSettingsModelTest, TheRowsAreFixedAndTheSkinIsForTheHighestLevel) {
    const int model = GetParam();
    WorkFolder folder("system_models");
    PageParameters parameters(model);
    PageProbe probe(PageProbe::OnFakePrinter{model});
    // In the order of the rows from the top. The field for the highest level has to stay last,
    // since the loop below leaves out the last id for level 4.
    const std::vector<int> ids = {231, 232, 233, 234, 235, 1460, 236, 237, 238};
    // The same probe shows the page twice, so the second round also checks that the rows follow a
    // level that changed in between.
    for (const int level : {4, 5}) {
        SCOPED_TRACE(level);
        probe.Fake().Set([&](State& s) { s.accessLevel = level; });
        ASSERT_TRUE(probe.Show(SystemSettingsName()));
        std::vector<Placed> expected;
        // Eight rows at level 4 and nine at level 5, 0.7 apart: the first at 0.7, 1460 (i = 5) at
        // 4.2 and the last (i = 8) at 6.3.
        for (size_t i = 0; i < ids.size() - (level < 5 ? 1 : 0); ++i)
            expected.push_back({ids[i], 4.5, Grid(0.7 + 0.7 * double(i))});
        EXPECT_EQ(FieldsShown(probe, ids), expected);
        // No units on this page, so label 1628 + i is the caption of row i: 1635 belongs to the
        // eighth row and 1636 to the ninth, which is there at level 5 only.
        EXPECT_EQ(probe.Find(1628)->text, "<Language>");
        EXPECT_EQ(probe.Find(1635)->text, "<Current time>");
        EXPECT_EQ(probe.Find(1636).has_value(), level == 5);
    }
}

INSTANTIATE_TEST_SUITE_P(AllModels, SystemSettingsModelTest, ::testing::Range(0, model::kCount));

// 1 700 000 000 is 14 November 2023, 22:13:20 UTC; 07:13:20 on the 15th in Tokyo.
TEST_F(SystemSettingsTest, TheFieldsShowTheClockInUtcOnAnEmbeddedSystemElseInLocalTime) {
    PageProbe probe(PageProbe::OnFakePrinter{});
    for (const bool embedded : {false, true}) {
        probe.Fake().Set([&](State& s) { s.embedded = embedded; });
        ASSERT_TRUE(probe.Show(SystemSettingsName()));
        // The clock is read from the fields after an update, here and in the tests below.
        probe.Update(false);
        // The fake clock's time is chosen so that the zone changes the date as well: 22:13:20 plus
        // 9 hours passes midnight.
        EXPECT_EQ(probe.Find(System::kDate)->shown, embedded ? "14/11/2023" : "15/11/2023");
        EXPECT_EQ(probe.Find(System::kTime)->shown, embedded ? "22:13:20" : "07:13:20");
    }
}

TEST_F(SystemSettingsTest, AnEnteredTimeOrDateSetsTheClockOnlyOnAnEmbeddedSystem) {
    struct Case {
        bool embedded;
        int id;
        const char* entry;
        std::vector<std::string> commands;
        const char* shownAfter;
    };
    // Midnight of the fake clock's UTC date is 1699920000, and 13:05:09 is 47109 s later, which
    // gives 1699967109. The new date is 81 days on with the time of day kept: 1700000000 + 81 *
    // 86400 = 1706998400. Without an embedded system no command is sent and the fields keep the
    // local time.
    const Case cases[] = {
        // 13:05:09 on the same UTC date.
        {true, System::kTime, "130509", {"SetSystemClock 1699967109"}, "13:05:09"},
        // The local date 3 February 2024 at the UTC clock's 22:13:20.
        {true, System::kDate, "030224", {"SetSystemClock 1706998400"}, "03/02/2024"},
        {false, System::kTime, "130509", {}, "07:13:20"},
        {false, System::kDate, "030224", {}, "15/11/2023"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.entry);
        PageProbe probe(PageProbe::OnFakePrinter{});
        probe.Fake().Set([&](State& s) { s.embedded = c.embedded; });
        ASSERT_TRUE(probe.Show(SystemSettingsName()));
        {
            // The operator has to exist before the press that opens the keyboard, and the block
            // ends it before the results are checked. One entry typed is expected in all four
            // cases: the keyboard opens on a system that is not embedded too, and only the entry
            // has no effect.
            KeyboardOperator typist(probe.Display(), {c.entry});
            ASSERT_TRUE(probe.Press(c.id));
            EXPECT_EQ(typist.typed, 1);
        }
        // The whole list is compared, so any other command sent to the printer fails as well.
        EXPECT_EQ(probe.Fake().Commands(), c.commands);
        probe.Update(false);
        EXPECT_EQ(probe.Find(c.id)->shown, c.shownAfter);
        // The entry was taken: the field shows the clock again.
        if (c.embedded) {
            // A value left in the parameter would stand in the way of the running clock.
            EXPECT_EQ(ZRFparm::ById(c.id).Value(), 0);
        }
    }
}

TEST_F(SystemSettingsTest, ARefusedClockChangeIsLoggedWithTheSystemsReason) {
    PageProbe probe(PageProbe::OnFakePrinter{});
    // The fake is told to refuse the change; the field and the entry are those of the successful
    // case above, so only the refusal differs.
    probe.Fake().Set([](State& s) {
        s.embedded = true;
        s.clockRefusal = std::make_error_code(std::errc::operation_not_permitted);
    });
    ASSERT_TRUE(probe.Show(SystemSettingsName()));
    // Made after the page is shown and before the press whose lines are looked for.
    LogLines log;
    {
        KeyboardOperator typist(probe.Display(), {"130509"});
        ASSERT_TRUE(probe.Press(System::kTime));
    }
    // The change was tried once and not repeated after the refusal.
    EXPECT_EQ(probe.Fake().Count("SetSystemClock"), 1);
    // The entry in seconds since midnight: 13 * 3600 + 5 * 60 + 9 = 47109.
    EXPECT_TRUE(log.Contains("ID_TIME: 47109"));
    EXPECT_TRUE(log.Contains("ID_TIME: SetSystemTime() failed err=1 (Operation not permitted)"));
    // The clock did not move, so the field goes back to the old time and does not keep the entry.
    probe.Update(false);
    EXPECT_EQ(probe.Find(System::kTime)->shown, "22:13:20");
}

// The keyboard leaves out the 19 characters a printer name may not hold (£ and § as their
// Windows-1252 bytes).
TEST_F(SystemSettingsTest, ThePrinterNameRefusesItsCharacters) {
    PageProbe probe(PageProbe::OnFakePrinter{});
    ASSERT_TRUE(probe.Show(SystemSettingsName()));
    const std::string refused = "|\\\"!\xA3$%&/?^'*\xA7:,;<>";
    // A hex escape takes in every hex digit that follows it, so a character moved behind \xA3 or
    // \xA7 could be swallowed. The count would show that.
    ASSERT_EQ(refused.size(), 19u);
    {
        // The refused characters stand in the middle of the name, so the test shows that they
        // alone are dropped: the letters before them and the space and digit after them remain.
        KeyboardOperator typist(probe.Display(), {"Line" + refused + " 3"});
        ASSERT_TRUE(probe.Press(System::kPrinterName));
    }
    EXPECT_STREQ(ZRFparm::Find("Settings.PrinterName").GetText(), "Line 3");
}

// The address, the mask and the link kind start the ports again (on the executor); the gateway and
// the name do not.
TEST_F(SystemSettingsTest, OnlyTheAddressMaskAndLinkKindRestartThePorts) {
    const std::map<int, int> restarts = {{System::kAddress, 1},
                                         {System::kMask, 1},
                                         {System::kRipLink, 1},
                                         {System::kGateway, 0},
                                         {System::kPrinterName, 0}};
    PageProbe probe(PageProbe::OnFakePrinter{});
    ASSERT_TRUE(probe.Show(SystemSettingsName()));
    ZRFpage* page = ZRFpage::Find(SystemSettingsName());
    for (const auto& [id, count] : restarts) {
        SCOPED_TRACE(id);
        // Clears what the fields before it sent, so that the count below is that of this field
        // alone.
        probe.Fake().ClearCommands();
        // The event must stay on the left of the "or": with the count first, the fields that
        // expect no restart would never get their event and would pass untested. For those the
        // result of OnEvent does not matter; the others must report true.
        ASSERT_TRUE(page->OnEvent(id, false) || count == 0);
        // The restart runs on the executor, so counting before the panel is idle could miss it,
        // and a count of 0 would prove nothing.
        ASSERT_TRUE(PanelIdle(probe));
        EXPECT_EQ(probe.Fake().Count("RestartPorts"), count);
    }
}

}  // namespace
