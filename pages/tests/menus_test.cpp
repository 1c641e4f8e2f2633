// The side menus built into the pages that include them, on the panel against a fake printer: the rows
// of their entries by model and setting, the including page's entry lit, and a press showing the entry's
// page.
#include <gtest/gtest.h>

#include <cmath>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "frameworklib/parms/zrf_parm.h"
#include "frameworklib/tests/work_folder.h"
#include "machine/model/model_sets.h"
#include "machine/parms/parameter_catalogue.h"
#include "machine/tests/catalogue_fixture.h"
#include "pages/kit/controls.h"
#include "pages/tests/page_probe.h"

namespace {

constexpr int kCellWidth = 100, kCellHeight = 60;  // 800 × 600 pixels in 8 × 10 cells

// A page that includes a menu with its entry id, as the pages of the menus do.
class MenuHost : public ZRFpage {
  public:
    MenuHost(const std::string& name, const char* menu, int entry) : menu_(menu), entry_(entry) {
        Register(this, name.c_str());
    }
    void BuildControls(ZRFpage* target) override {
        kit::BuildTarget(*this, target).AddSubPage(menu_, entry_);
    }

  private:
    const char* menu_;
    int entry_;
};

// A page of that name while the program has none: what a menu entry shows.
class StandIn : public ZRFpage {
  public:
    explicit StandIn(const std::string& name) { Register(this, name.c_str()); }
};

// The row of each button shown, by id; and the id of the lit one (0: none).
struct Menu {
    std::map<int, int> rows;
    int lit = 0;
};

Menu ShownMenu(PageProbe& probe) {
    Menu menu;
    for (const PageProbe::Control& c : probe.Controls()) {
        EXPECT_LT(c.x, kCellWidth / 2) << c.name << ": the first column";
        menu.rows[c.id] = static_cast<int>(std::lround(static_cast<double>(c.y) / kCellHeight));
        if (c.value != 0) menu.lit = c.id;
    }
    return menu;
}

// The machine's parameters, for the job list's switch.
class MenusTest : public CatalogueTest {
  protected:
    void SetUp() override {
        CatalogueTest::SetUp();
        Create(model::kVq3);
    }
    static void SetJobListOff(bool off) {
        ZRFparm::Find("Settings.DisablePrintjobList").SetValue(off ? 1 : 0);
    }
};

TEST_F(MenusTest, EachMenuPlacesItsEntriesAndLightsTheIncludingPagesOne) {
    struct Case {
        const char* what;
        const char* menu;
        int entry;  // the including page's id
        int model;
        bool jobListOff, environment;
        std::map<int, int> rows;  // id → row
        int lit;
    };
    const std::map<int, int> parmsWithoutVoltages = {{1351, 0}, {1346, 1}, {1101, 2}, {298, 3}, {440, 4},
                                                     {918, 5},  {1308, 6}, {1449, 7}, {1481, 9}};
    const std::map<int, int> parmsWithVoltages = {{1351, 0}, {1346, 1}, {1101, 2}, {298, 3},  {440, 4},
                                                  {594, 5},  {918, 6},  {1308, 7}, {1449, 8}, {1481, 9}};
    const Case cases[] = {
        {"information, all entries",
         "MenuInfo",
         157,
         8,
         false,
         true,
         {{155, 0}, {154, 1}, {157, 2}, {170, 3}, {110, 9}},
         157},
        {"information, no environment",
         "MenuInfo",
         155,
         8,
         false,
         false,
         {{155, 0}, {157, 1}, {170, 2}, {110, 9}},
         155},
        {"information, no job list, no environment",
         "MenuInfo",
         170,
         8,
         true,
         false,
         {{157, 0}, {170, 1}, {110, 9}},
         170},
        {"information from the log page",
         "MenuInfo",
         1448,
         8,
         false,
         true,
         {{155, 0}, {154, 1}, {157, 2}, {170, 3}, {110, 9}},
         0},
        {"parameters, model 8", "MenuParms", 1351, 8, false, false, parmsWithoutVoltages, 1351},
        {"parameters, model 1", "MenuParms", 918, 1, false, false, parmsWithVoltages, 918},
        {"parameters from the log page", "MenuParms", 1449, 8, false, false, parmsWithoutVoltages, 1449},
        {"settings",
         "MenuSettings",
         242,
         8,
         false,
         false,
         {{210, 0}, {242, 1}, {276, 2}, {230, 3}, {110, 9}},
         242},
    };
    int host = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        PageProbe probe(PageProbe::OnFakePrinter{.model = c.model});
        probe.Fake().Set([&c](auto& s) { s.environmentValid = c.environment; });
        SetJobListOff(c.jobListOff);
        const std::string name = "MenuHost" + std::to_string(++host);
        MenuHost page(name, c.menu, c.entry);
        ASSERT_TRUE(probe.Show(name));
        const Menu menu = ShownMenu(probe);
        EXPECT_EQ(menu.rows, c.rows);
        EXPECT_EQ(menu.lit, c.lit);
    }
}

// The heads voltages entry is left out on the models 4, 7, 8, 10 and 14 only.
TEST_F(MenusTest, TheParametersMenuOffersTheHeadsVoltagesByModel) {
    const model::Set without{4, 7, 8, 10, 14};
    for (int model = 0; model < model::kCount; ++model) {
        SCOPED_TRACE(model);
        PageProbe probe(PageProbe::OnFakePrinter{.model = model});
        MenuHost page("MenuHostParms", "MenuParms", 1351);
        ASSERT_TRUE(probe.Show("MenuHostParms"));
        const Menu menu = ShownMenu(probe);
        EXPECT_EQ(menu.rows.contains(594), !without.Has(model));
        EXPECT_EQ(menu.rows.at(1449), without.Has(model) ? 7 : 8);
    }
}

// A press on a menu entry shows its page; the job-list entry shows the firmware page while the list is
// switched off; the log entry remembers that it opened the log page; back from the parameters stops the
// Z axis's endurance test.
TEST_F(MenusTest, APressOnAnEntryShowsItsPage) {
    struct Case {
        const char* menu;
        int id;
        bool jobListOff;
        const char* page;
    };
    const Case cases[] = {
        {"MenuInfo", 155, false, "Info_PrintedJobs"},
        {"MenuInfo", 155, true, "Info_Firmware"},
        {"MenuInfo", 154, false, "Info_EnvHistory"},
        {"MenuInfo", 157, false, "Info_Firmware"},
        {"MenuInfo", 170, false, "Info_Installed_Heads"},
        {"MenuInfo", 110, false, "LocalModePage"},
        {"MenuParms", 1351, false, "Diagnostics"},
        {"MenuParms", 1346, false, "HeadsDiagnostics"},
        {"MenuParms", 1101, false, "InkSupplyParms3"},
        {"MenuParms", 298, false, "HeadsLayout2"},
        {"MenuParms", 440, false, "HeadsAlignment2"},
        {"MenuParms", 594, false, "HeadsVoltages"},
        {"MenuParms", 918, false, "MechanicalParametersTree"},
        {"MenuParms", 1308, false, "AdvancedTests"},
        {"MenuParms", 1449, false, "LogsPage"},
        {"MenuParms", 1481, false, "LocalModePage"},
        {"MenuSettings", 210, false, "GeneralSettings"},
        {"MenuSettings", 242, false, "InkSet"},
        {"MenuSettings", 276, false, "Passwords2"},
        {"MenuSettings", 230, false, "SystemSettings"},
        {"MenuSettings", 110, false, "LocalModePage"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.menu) + " " + std::to_string(c.id));
        PageProbe probe(PageProbe::OnFakePrinter{.model = model::kVq6});  // every entry present
        probe.Fake().Set([](auto& s) {
            s.environmentValid = true;
            s.requests[{printer::Request::ZDurabilityTest, 0}] = true;
        });
        std::unique_ptr<StandIn> target;
        if (ZRFpage::Find(c.page) == nullptr) target = std::make_unique<StandIn>(c.page);
        MenuHost page("MenuHostPress", c.menu, 0);
        ASSERT_TRUE(probe.Show("MenuHostPress"));
        SetJobListOff(c.jobListOff);
        ASSERT_TRUE(probe.Press(c.id));
        EXPECT_EQ(probe.Shown(), c.page);
        if (c.id == 1449) {
            EXPECT_EQ(kit::LogPageOpener(), 1449);
        }
        EXPECT_EQ(probe.Fake().RequestSet(printer::Request::ZDurabilityTest, 0), c.id != 1481);
    }
}

}  // namespace
