// The speed calibration page and the winder test panel: the steps' texts as the calibration advances
// them, the calibration started from the mechanical page and run on the executor with the back button
// back once it has ended, and the winder panel's automatic mode and diameter search.
#include "pages/media/speed_calibration.h"

#include <gtest/gtest.h>

#include <chrono>
#include <thread>

#include "frameworklib/tests/work_folder.h"
#include "pages/media/mech_page.h"
#include "pages/tests/page_parameters.h"
#include "pages/tests/page_probe.h"

namespace {

using namespace std::chrono_literals;
using Page = UI_PAGE_SpeedCalibration;
using State = printer::FakePrinter::State;

bool Eventually(const std::function<bool()>& condition) {
    for (int i = 0; i < 500; ++i) {
        if (condition()) return true;
        std::this_thread::sleep_for(10ms);
    }
    return false;
}

// Each state as the page reads it: running shows "..." and becomes 2, done shows "done!" and becomes
// 4; a step that went from 1 to 3 between two updates shows "done!" without "..."; shown and idle
// states stay.
TEST(SpeedCalibrationTest, StepsShowTheirStateOnce) {
    WorkFolder folder("speed_calibration_states");
    PageParameters parameters(0);
    PageProbe probe(PageProbe::OnFakePrinter{.model = 0});
    ASSERT_TRUE(probe.Show(SpeedCalibrationPageName()));
    probe.Fake().Set([](State& s) { s.mechanics.calibration = {1, 3, 0, 2, 4, 1, 0, 0}; });
    probe.Update();
    const char* const texts[] = {"...", "done!", "", "", "", "..."};
    for (int step = 0; step < Page::kSteps; ++step)
        EXPECT_EQ(probe.Find(Page::kFirstResult + step)->text, texts[step]) << step;
    EXPECT_EQ(probe.Fake().MechanicsState().calibration, (std::array<uint8_t, 8>{2, 4, 0, 2, 4, 2, 0, 0}));
    probe.Fake().Set([](State& s) { s.mechanics.calibration[0] = 3; });
    probe.Update();
    EXPECT_EQ(probe.Find(Page::kFirstResult)->text, "done!");
    EXPECT_EQ(probe.Find(Page::kFirstLabel)->text, "Std. Speed Fwd. Calibration: ");
    EXPECT_EQ(probe.Find(Page::kFirstLabel + 5)->text, "Max. Speed Rev. Calibration: ");
}

// "Start calibration" on the mechanical page shows the calibration page without its back button and
// runs the calibration on the executor; once it has ended the back button returns and leads back.
TEST(SpeedCalibrationTest, TheCalibrationRunsOnTheExecutorAndTheBackButtonReturnsAfterIt) {
    WorkFolder folder("speed_calibration_run");
    PageParameters parameters(0);
    PageProbe probe(PageProbe::OnFakePrinter{.model = 0});
    UI_PAGE_MechanicalParametersTree::SetOpenSection(1);
    ASSERT_TRUE(probe.Show(MechanicalPageName()));
    // The button asks for level 3 of the logged-in user; its event as the widget gives it.
    ASSERT_TRUE(probe.Find(UI_PAGE_MechanicalParametersTree::kStartCalibration).has_value());
    ASSERT_TRUE(ZRFpage::Find(MechanicalPageName())
                    ->OnEvent(UI_PAGE_MechanicalParametersTree::kStartCalibration, false));
    probe.HandlePending();
    EXPECT_EQ(probe.Shown(), SpeedCalibrationPageName());
    ASSERT_TRUE(Eventually([&] { return probe.Fake().Count("CalibrateCarriageSpeed") == 1; }));
    ASSERT_TRUE(Eventually([&] {
        probe.Update();
        return probe.Find(Page::kBack)->visible;
    }));
    for (int step = 0; step < Page::kSteps; ++step)
        EXPECT_EQ(probe.Find(Page::kFirstResult + step)->text, "done!");
    ASSERT_TRUE(probe.Press(Page::kBack));
    EXPECT_EQ(probe.Shown(), MechanicalPageName());
    UI_PAGE_MechanicalParametersTree::SetOpenSection(0);
}

// Entered by itself (nothing asked for), the page runs nothing and offers its back button.
TEST(SpeedCalibrationTest, EnteredAloneItRunsNothing) {
    WorkFolder folder("speed_calibration_alone");
    PageProbe probe(PageProbe::OnFakePrinter{.model = 8});
    ASSERT_TRUE(probe.Show(SpeedCalibrationPageName()));
    probe.Update();
    EXPECT_TRUE(probe.Find(Page::kBack)->visible);
    EXPECT_EQ(probe.Fake().Count("CalibrateCarriageSpeed"), 0);
}

// "Auto mode" is lit while the winder or the unwinder runs in automatic mode, and a press switches the
// mode the other way (command 20, not waited for); "Find diameters" runs command 21 from the executor.
TEST(SpeedCalibrationTest, TheWinderPanelSwitchesAutomaticModeAndFindsTheDiameters) {
    WorkFolder folder("winder_test_panel");
    PageParameters parameters(10);
    ZRFparm::Find("Options.BuiltinWinderUnwinder").SetValue(0);
    PageProbe probe(PageProbe::OnFakePrinter{.model = 10});
    probe.Fake().Set([](State& s) { s.accessLevel = 4; });
    UI_PAGE_MechanicalParametersTree::SetOpenSection(7);
    ASSERT_TRUE(probe.Show(MechanicalPageName()));
    struct Case {
        bool winder, unwinder;
        int lit;
        const char* command;
    };
    const Case cases[] = {{false, false, 0, "RunCommand 20 1"},
                          {true, false, 1, "RunCommand 20 0"},
                          {false, true, 1, "RunCommand 20 0"}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.command);
        probe.Fake().ClearCommands();
        probe.Fake().Set([&c](State& s) {
            s.mechanics.winderAuto = c.winder;
            s.mechanics.unwinderAuto = c.unwinder;
        });
        probe.Update();
        EXPECT_EQ(probe.Find(UI_PAGE_UnWinderTestPage::kAutoMode)->value, c.lit);
        ASSERT_TRUE(probe.Press(UI_PAGE_UnWinderTestPage::kAutoMode));
        EXPECT_EQ(probe.Fake().Commands(), std::vector<std::string>{c.command});
    }
    probe.Fake().ClearCommands();
    ASSERT_TRUE(probe.Press(UI_PAGE_UnWinderTestPage::kFindDiameters));
    ASSERT_TRUE(Eventually([&] { return probe.Fake().Count("RunCommand 21") == 1; }));
    EXPECT_EQ(probe.Fake().Commands(), std::vector<std::string>{"RunCommand 21 wait 1"});
    UI_PAGE_MechanicalParametersTree::SetOpenSection(0);
}

}  // namespace
