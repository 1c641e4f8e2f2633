// The motion diagnostics page and the linked Z motors page on a fake printer: the rows each model
// builds, the enable sequence, the carriage destinations, the wiper speed check on the window's clock,
// the rebuild when a watched status changes, the named commands of the linked Z unit and its jogs that
// the service button gates. The operator is logged in at the developer level so that every button
// takes its press.
#include <gtest/gtest.h>

#include <chrono>
#include <memory>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "devices/tests/device_fixture.h"
#include "frameworklib/app/zrf_app.h"
#include "frameworklib/parms/zrf_parm.h"
#include "frameworklib/tests/work_folder.h"
#include "machine/control/command_executor.h"
#include "machine/model/model_sets.h"
#include "machine/parms/parameter_catalogue.h"
#include "oslayer/time/clock.h"
#include "pages/service/diagnostics_page.h"
#include "pages/service/linked_z_page.h"
#include "pages/tests/page_probe.h"

namespace {

using printer::Drive;
using printer::DriveService;
using printer::FakeDriveService;

class DiagnosticsTest : public ::testing::Test {
  protected:
    void SetUp() override { app_.accounts.SetLogin("service", 5, false, 0); }
    void TearDown() override {
        probe_.reset();
        catalogue_.reset();
        ZRFparm::ResetStore();
    }

    // The probe and the parameter catalogue of `model`, every drive present and ready.
    PageProbe& Open(int model, bool ready = true) {
        probe_.reset();
        catalogue_.reset();
        ZRFparm::ResetStore();
        ZRFparm::SetSaveClock(clock_);
        model_.id = static_cast<int8_t>(model);
        catalogue_ = std::make_unique<ParameterCatalogue>(model_);
        ZRFparm::Load();
        probe_ = std::make_unique<PageProbe>(PageProbe::OnFakePrinter{.model = model});
        const printer::AxisState state =
            ready ? FakeDriveService::Ready() : printer::AxisState{.code = 0, .text = "Not ready!"};
        for (int d = 0; d <= static_cast<int>(Drive::MovingRoll); ++d) Drives().SetAxis(Drive(d), state);
        for (int axis = 0; axis < 5; ++axis) Drives().SetAxis(Drive::Height, state, axis);
        return *probe_;
    }
    FakeDriveService& Drives() { return probe_->Fake().FakeDrives(); }
    bool Has(int id) const { return probe_->Find(id).has_value(); }
    // Waits (bounded) until `count` received commands begin with `prefix`.
    bool WaitFor(const std::string& prefix, int count = 1) {
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
        while (probe_->Fake().Count(prefix) < count) {
            if (std::chrono::steady_clock::now() > deadline) return false;
            probe_->HandlePending();
            std::this_thread::sleep_for(std::chrono::milliseconds(2));
        }
        // The executor is done with the event once the panel is idle again.
        while (!probe_->Panel().IsIdle() && std::chrono::steady_clock::now() < deadline)
            std::this_thread::sleep_for(std::chrono::milliseconds(2));
        return true;
    }
    std::vector<std::string> Outputs() {
        std::vector<std::string> lines;
        for (const std::string& line : probe_->Fake().Commands())
            if (line.starts_with("SetOutput")) lines.push_back(line);
        probe_->Fake().ClearCommands();
        return lines;
    }

    ZRFapp app_;
    os::TestClock clock_{false};
    WorkFolder folder_{"diagnostics_page"};
    MachineModel model_;
    std::unique_ptr<ParameterCatalogue> catalogue_;
    std::unique_ptr<PageProbe> probe_;
};

TEST_F(DiagnosticsTest, EachModelBuildsItsRows) {
    struct Case {
        int model;
        std::vector<int> present, absent;
    };
    const Case cases[] = {
        // Legacy model 3: limit switches, wiper Move To / Jog / Check speed, the washer frame, the
        // capping's water, no Vacuum, signals.
        {3,
         {1355, 1356, 1363, 1364, 1366, 1422, 1424, 1426, 1428, 1429, 1439, 1410, 1442, 1443, 1444, 1415,
          1416},
         {1379, 1368, 1374, 1423, 1433, 1406, 1413}},
        // Model 8: no limit LEDs on X, Vacuum on Y, Unlock and Durability on Z, the wiper frame with Down.
        {8,
         {1379, 1368, 1369, 1423, 1424, 1425, 1419, 1420},
         {1355, 1356, 1363, 1422, 1426, 1428, 1442, 1413}},
        // Model 10: the wiper drive, unwinder and winder rows.
        {10,
         {1379, 1368, 1413, 1421, 1422, 1424, 1387, 1388, 1389, 1382, 1383, 1384},
         {1428, 1442, 1423, 1392}},
        // Model 12: the linked Z unit's Home, More... and its three labels; the washer unit; the pressure
        // roll; the unwinder.
        {12,
         {1367, 1374, 1371, 1372, 1373, 1433, 1432, 1434, 1435, 1436, 1441, 1400, 1402, 14, 15, 1387},
         {1366, 1362, 1368, 1355, 1430, 1382, 1442}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE("model " + std::to_string(c.model));
        Open(c.model);
        ASSERT_TRUE(probe_->Show(DiagnosticsPageName()));
        probe_->Update();
        for (const int id : c.present) EXPECT_TRUE(Has(id)) << id;
        for (const int id : c.absent) EXPECT_FALSE(Has(id)) << id;
    }
}

TEST_F(DiagnosticsTest, ADriveThatIsNotReadyOffersReset) {
    Open(8, false);
    ASSERT_TRUE(probe_->Show(DiagnosticsPageName()));
    for (const int id : {1357, 1365, 1377}) EXPECT_TRUE(Has(id)) << id;
    for (const int id : {1358, 1359, 1360, 1369}) EXPECT_FALSE(Has(id)) << id;
    EXPECT_NE(probe_->Find(1357)->visible, false);
}

TEST_F(DiagnosticsTest, EveryModelBuildsUpdatesAndPlacesItsInputsColumn) {
    for (int m = 0; m < 15; ++m) {
        SCOPED_TRACE("model " + std::to_string(m));
        Open(m);
        ASSERT_TRUE(probe_->Show(DiagnosticsPageName()));
        probe_->Update();
        probe_->Update(true);
        EXPECT_EQ(probe_->Shown(), DiagnosticsPageName());
        for (const int id : {1353, 1376, 1361, 1456}) EXPECT_TRUE(Has(id)) << id;
        // The inputs column: one LED every 17 pixels from y = 30, 35 pixels left of the screen's edge.
        ZRFpage* page = ZRFpage::Find(DiagnosticsPageName());
        int n = 0;
        for (int id = 1489; Has(id); ++id, ++n) {
            const PageElement* led = page->Elements();
            while (led->caption != nullptr && led->id != id) ++led;
            ASSERT_EQ(led->id, id);
            EXPECT_EQ(led->x, 4096 + 800 - 35) << id;
            EXPECT_EQ(probe_->Find(id)->y, 30 + 17 * n) << id;
        }
        // Model 9 shows none of the column's inputs.
        EXPECT_EQ(n > 0, m != 9);
        const auto& leds = static_cast<UI_PAGE_Diagnostics*>(ZRFpage::Find(DiagnosticsPageName()))->Leds();
        EXPECT_LT(leds.size(), UI_PAGE_Diagnostics::kMaxLeds);
    }
}

TEST_F(DiagnosticsTest, CarriageEnableStepsThroughItsChannelsThenOff) {
    Open(8);
    ASSERT_TRUE(probe_->Show(DiagnosticsPageName()));
    probe_->Fake().ClearCommands();
    ASSERT_TRUE(probe_->Press(1358));
    EXPECT_EQ(Outputs(), (std::vector<std::string>{"SetOutput 4 1", "SetOutput 27 1"}));
    ASSERT_TRUE(probe_->Press(1358));
    EXPECT_EQ(Outputs(), (std::vector<std::string>{"SetOutput 28 1"}));
    ASSERT_TRUE(probe_->Press(1358));
    EXPECT_EQ(Outputs(), (std::vector<std::string>{"SetOutput 27 0", "SetOutput 28 0"}));
    probe_->Update();
    EXPECT_EQ(probe_->Find(1358)->value, 0);
}

TEST_F(DiagnosticsTest, MoveToWiperThreeAddsTheOffsetOfColourSlotThree) {
    Open(8);
    ZRFparm::ById(946).SetValue(100000.0);
    ZRFparm::ById(924).SetValue(2540.0);
    ZRFparm::Find("HeadsLayout.Color1Row1.Offset").SetValue(10.0);
    ZRFparm::Find("HeadsLayout.Color3Row1.Offset").SetValue(30.0);
    EXPECT_EQ(UI_PAGE_Diagnostics::CarriageDestination(5), 100000 - 1000 + 3000);
    EXPECT_EQ(UI_PAGE_Diagnostics::CarriageDestination(2), ZRFparm::ById(948).Value());
    EXPECT_FALSE(UI_PAGE_Diagnostics::CarriageDestination(11).has_value());
    ASSERT_TRUE(probe_->Show(DiagnosticsPageName()));
    ZRFparm::ById(1360).SetValue(5);
    ZRFparm::ById(931).SetValue(50.0);
    ZRFparm::ById(925).SetValue(1000.0);
    probe_->Fake().ClearCommands();
    ASSERT_TRUE(ZRFpage::Find(DiagnosticsPageName())->OnEvent(1360, true));
    EXPECT_EQ(
        probe_->Fake().Count("RunCommand " + std::to_string(CMD_X_POSITION) + " wait 102000 0 500 0 0 0"), 1);
}

TEST_F(DiagnosticsTest, WiperSpeedCheckComparesTheRunWith1750Milliseconds) {
    struct Case {
        int milliseconds;
        const char* text;
        int colour;
    };
    for (const Case& c :
         {Case{1750, "Speed: 1.000", 1}, Case{1500, "Speed: 0.857", 2}, Case{2000, "Speed: 1.143", 4}}) {
        SCOPED_TRACE(c.text);
        Open(5);
        ASSERT_TRUE(probe_->Show(DiagnosticsPageName()));
        auto* clock = dynamic_cast<os::TestClock*>(&probe_->Panel().Clock());
        ASSERT_NE(clock, nullptr);
        // The run from start to end takes the case's time on the window's clock.
        auto runs = std::make_shared<int>(0);
        probe_->Fake().Set([clock, runs, c](printer::FakePrinter::State& s) {
            s.onCommand = [clock, runs, c](int command) {
                if (command == CMD_WIPER_MOVETO && ++*runs == 2)
                    clock->advance(std::chrono::milliseconds(c.milliseconds));
            };
        });
        ASSERT_TRUE(probe_->Press(1426));
        ASSERT_TRUE(WaitFor("RunCommand " + std::to_string(CMD_WIPER_MOVETO), 3));
        const std::string prefix = "RunCommand " + std::to_string(CMD_WIPER_MOVETO) + " wait ";
        EXPECT_EQ(probe_->Fake().Commands(),
                  (std::vector<std::string>{prefix + "1", prefix + "2", prefix + "0"}));
        probe_->Update();  // the result shows at the next update
        const PageProbe::Control check = *probe_->Find(1426);
        EXPECT_EQ(check.text, c.text);
        EXPECT_EQ(check.value, 1);
        EXPECT_EQ(probe_->Panel().Widget(1426)->style & 7u, uint32_t(c.colour));
    }
}

TEST_F(DiagnosticsTest, AStatusMaskChangeRebuildsThePage) {
    Open(8);
    ASSERT_TRUE(probe_->Show(DiagnosticsPageName()));
    probe_->Update();
    ASSERT_TRUE(Has(1359));
    // The carriage drive fails; its status 20 changes with it.
    Drives().SetAxis(Drive::Carriage, {.code = -3, .text = "Error: fault"});
    probe_->Update();
    EXPECT_TRUE(Has(1359)) << "no rebuild while the watched statuses stay";
    probe_->Fake().Set([](printer::FakePrinter::State& s) { s.statuses[status::Id(20)] = 1; });
    probe_->Update();
    EXPECT_FALSE(Has(1359));
    EXPECT_TRUE(Has(1357));
}

// The washer unit's drive reset, offered while the unit is not ready (models 12 and 13), resets its fault.
TEST_F(DiagnosticsTest, TheWasherResetResetsTheWasherDrivesFault) {
    for (const int model : {model::kMiniVesto, model::kVqk20}) {
        SCOPED_TRACE(model);
        Open(model, false);
        ASSERT_TRUE(probe_->Show(DiagnosticsPageName()));
        probe_->Fake().ClearCommands();
        ASSERT_TRUE(probe_->Press(1430));
        EXPECT_EQ(probe_->Fake().Count("ResetFault Washer"), 1);
    }
}

// The washer's water valves and antifoam pump switch their output on at the first press and off at the
// second: all three on the legacy washer models; on models 12 and 13 the pump, while the washer unit's
// water cycle takes the valves' toggles itself.
TEST_F(DiagnosticsTest, TheWasherValvesAndPumpSwitchTheirOutputsOnAndOff) {
    struct Case {
        int model, id;
        const char* output;  // null: no output is written
    };
    const Case cases[] = {
        {model::kVqk, 1428, "Water 1"},     {model::kVqkEvo, 1429, "Water 2"},
        {model::kVq7, 1439, "Antifoam"},    {model::kMiniVesto, 1439, "Antifoam"},
        {model::kVqk20, 1439, "Antifoam"},  {model::kVqk20, 1428, nullptr},
        {model::kMiniVesto, 1429, nullptr},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << "model " << c.model << ", id " << c.id);
        Open(c.model);
        ASSERT_TRUE(probe_->Show(DiagnosticsPageName()));
        for (const bool on : {true, false}) {
            probe_->Fake().ClearCommands();
            ASSERT_TRUE(probe_->Press(c.id));
            std::vector<std::string> written;
            for (const std::string& line : probe_->Fake().Commands())
                if (line.starts_with("SetWasherOutput")) written.push_back(line);
            if (c.output == nullptr) {
                EXPECT_TRUE(written.empty());
                continue;
            }
            EXPECT_EQ(written, (std::vector<std::string>{std::string("SetWasherOutput ") + c.output +
                                                         (on ? " 1" : " 0")}));
            EXPECT_EQ(Drives().WasherOutput(c.output), on);
        }
    }
}

TEST_F(DiagnosticsTest, RollJogKeysFollowThePress) {
    Open(10);
    ASSERT_TRUE(probe_->Show(DiagnosticsPageName()));
    probe_->Fake().ClearCommands();
    ASSERT_TRUE(probe_->Press(1388));
    EXPECT_EQ(probe_->Fake().Commands(),
              (std::vector<std::string>{"SetRollJog UnwinderForward 1", "SetRollJog UnwinderForward 0"}));
}

TEST_F(DiagnosticsTest, APressureRollMoveThatDoesNotEndIsBoundedAndLogged) {
    Open(12);
    Drives().Set([](FakeDriveService::State& s) { s.waitResult = DriveService::kTimedOut; });
    ASSERT_TRUE(probe_->Show(DiagnosticsPageName()));
    LogLines log;
    ASSERT_TRUE(ZRFpage::Find(DiagnosticsPageName())->OnEvent(1402, true));
    EXPECT_EQ(probe_->Fake().Count("HomeAndWait PressureRoll 120000"), 1);
    EXPECT_TRUE(log.Contains("Pressure roll homing not done in 120 s: stopped"));
}

class LinkedZTest : public DiagnosticsTest {
  protected:
    void OpenLinked() {
        Open(12);
        ASSERT_TRUE(probe_->Show(LinkedZPageName()));
    }
};

TEST_F(LinkedZTest, AlignLogsTwiceAndSendsItsCommandOnce) {
    OpenLinked();
    LogLines log;
    ASSERT_TRUE(probe_->Press(1738));
    ASSERT_TRUE(WaitFor("NamedCommand"));
    EXPECT_EQ(probe_->Fake().Commands(), std::vector<std::string>{"NamedCommand Height M1_MoveToM2"});
    int lines = 0;
    for (const std::string& line : log.From("MainApp")) lines += line == "l=1, b=4";
    EXPECT_EQ(lines, 2);
}

TEST_F(LinkedZTest, JogsNeedTheServiceButton) {
    OpenLinked();
    probe_->Update();
    probe_->Fake().ClearCommands();
    probe_->Press(1760);
    EXPECT_EQ(probe_->Fake().Count("Jog Height 2 1"), 0) << "the release may stop it, nothing starts it";
    probe_->Fake().ClearCommands();
    Drives().Set([](FakeDriveService::State& s) { s.serviceButton = true; });
    probe_->Update();
    LogLines log;
    ASSERT_TRUE(probe_->Press(1760));
    EXPECT_EQ(probe_->Fake().Commands(),
              (std::vector<std::string>{"Jog Height 2 1 0 " + std::to_string(DriveService::kKeep),
                                        "Jog Height 2 0 0 " + std::to_string(DriveService::kKeep)}));
    EXPECT_EQ(log.From("MainApp"), (std::vector<std::string>{"ID_M2_DOWN=1", "ID_M2_DOWN=0"}));
}

TEST_F(LinkedZTest, ARowThatIsNotReadyLosesItsButtonsAtTheNextUpdate) {
    OpenLinked();
    EXPECT_TRUE(Has(1736));
    Drives().SetAxis(Drive::Height, {.code = 0, .text = "Not ready!"}, 1);
    probe_->Update();
    EXPECT_FALSE(Has(1736));
    EXPECT_TRUE(Has(1735)) << "the position field stays";
    EXPECT_TRUE(Has(1746)) << "encoder rows keep their buttons";
    EXPECT_TRUE(Has(1766));
}

TEST_F(LinkedZTest, OnlyEntriesWithACommandNameSendOne) {
    EXPECT_STREQ(UI_PAGE_AdvancedZdiag::CommandOf(1727), "Initialize");
    for (const int id : {1724, 1725, 1730, 1739, 1748, 1760, 1774, 9999})
        EXPECT_EQ(UI_PAGE_AdvancedZdiag::CommandOf(id), nullptr) << id;
    OpenLinked();
    probe_->Fake().ClearCommands();
    ZRFpage* page = ZRFpage::Find(LinkedZPageName());
    for (const int id : {1730, 1735, 1748, 1774}) page->OnCommand(id, true);
    EXPECT_EQ(probe_->Fake().Count("NamedCommand"), 0);
}

}  // namespace
