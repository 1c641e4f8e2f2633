// The ink supply page on a fake printer with the real parameter catalogue of each model: the PMU and
// the other models' control sets, the meniscus fields by channel pairing, the shared tanks of the
// "4 tanks" machines, the temperature groups, the operator's meniscus entry, and the pressure unit's
// calibration run through the executor and the keyboard with the board taking or refusing the point and
// with unusable points.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "frameworklib/parms/zrf_parm.h"
#include "frameworklib/tests/work_folder.h"
#include "machine/model/io_ids.h"
#include "machine/model/machine_model.h"
#include "machine/model/model_sets.h"
#include "machine/parms/parameter_catalogue.h"
#include "oslayer/time/clock.h"
#include "pages/inkheads/ink_supply_page.h"
#include "pages/inkheads/pmu_calibration.h"
#include "pages/tests/keyboard_operator.h"
#include "pages/tests/page_probe.h"

namespace {

using namespace std::chrono_literals;
using State = printer::FakePrinter::State;
using Page = UI_PAGE_InkSupplyParms3;
using Field = Page::MeniscusField;

constexpr int kColours = 299;
constexpr int kFourTanks = 1107;
constexpr int kTanksHeight = 1102;
constexpr int kTargetMeniscus = 1172;

class InkSupplyPageTest : public ::testing::Test {
  protected:
    void TearDown() override {
        probe_.reset();
        catalogue_.reset();
        ZRFparm::ResetStore();
    }

    // The model's catalogue with `colours` ink channels, and the page's probe on a fake of the model.
    PageProbe& Open(int model, int colours = 4) {
        probe_.reset();
        catalogue_.reset();
        ZRFparm::ResetStore();
        ZRFparm::SetSaveClock(saveClock_);
        model_.id = static_cast<int8_t>(model);
        catalogue_ = std::make_unique<ParameterCatalogue>(model_);
        ZRFparm::Load();
        ZRFparm::ById(kColours) = colours;
        probe_ = std::make_unique<PageProbe>(PageProbe::OnFakePrinter{.model = model});
        probe_->Fake().Set([](State& s) { s.inkSupply.active = true; });
        return *probe_;
    }
    Page& ThePage() { return *static_cast<Page*>(ZRFpage::Find(InkSupplyPageName())); }
    bool Has(int id) const { return probe_->Find(id).has_value(); }
    bool Active(int id) const { return probe_->Find(id).value().enabled; }

    // Moves the panel's clock on half a second at a time, handling what the pages and the executor
    // post, until `done`; false when it did not come within the bound.
    bool RunUntil(const std::function<bool()>& done) {
        const auto deadline = std::chrono::steady_clock::now() + 60s;
        while (std::chrono::steady_clock::now() < deadline) {
            probe_->HandlePending();
            if (done()) return true;
            probe_->Clock().advance(500ms);
            std::this_thread::sleep_for(1ms);
        }
        return false;
    }
    WorkFolder folder_{"ink_supply_page"};
    os::TestClock saveClock_{false};
    MachineModel model_;
    std::unique_ptr<ParameterCatalogue> catalogue_;
    std::unique_ptr<PageProbe> probe_;
};

// Every model: the PMU models show one pressure column with the unit's panel and tabs; the others a
// column of pressure, valve and pump controls per channel with the degasser and vacuum choices. The
// level sensors of the rear tanks and the traps belong to models 12 and 13.
TEST_F(InkSupplyPageTest, EveryModelShowsThePmuPanelOrTheChannelColumns) {
    for (int model = 0; model < model::kCount; ++model) {
        SCOPED_TRACE("model " + std::to_string(model));
        PageProbe& probe = Open(model, 4);
        ASSERT_TRUE(probe.Show(InkSupplyPageName()));
        probe.Update(true);
        const bool pmu = IsPmuModel(model);
        for (const int id : {1279, 1277, 1276, 1278, 1287, 1288, 1289, 1257, 1269})
            EXPECT_EQ(Has(id), pmu) << id;
        for (const int id : {1124, 1132, 1116, 1108, 1256, 1106, 1173, 1175}) EXPECT_EQ(Has(id), !pmu) << id;
        EXPECT_TRUE(Has(1172));
        EXPECT_TRUE(Has(1140));
        EXPECT_EQ(Has(1141), !pmu);
        EXPECT_FALSE(Has(1176)) << "four channels";
        EXPECT_EQ(Has(1220), model == model::kMiniVesto);
        EXPECT_EQ(Has(1254), model == model::kMiniVesto || model == model::kVqk20);
        EXPECT_EQ(Has(1255), model == model::kMiniVesto);
        for (const int id : {1290, 1291, 1302, 1303, 28, 119, 1204, 1212, 1188}) EXPECT_TRUE(Has(id)) << id;
        // On the PMU models the spitting and recirculation groups wait behind their tabs.
        EXPECT_EQ(probe.Find(1291)->visible, !pmu);
        EXPECT_EQ(probe.Find(1303)->visible, !pmu);
    }
}

TEST_F(InkSupplyPageTest, TheTabsShowOneGroupAtATime) {
    PageProbe& probe = Open(model::kVq3);
    ZRFparm::Find("InkSupply.Recirculation.Installed") = 1;
    ZRFparm::Find("InkSupply.Spitting.OnIdleEnable") = 1;
    ASSERT_TRUE(probe.Show(InkSupplyPageName()));
    EXPECT_EQ(probe.Find(Page::kPmuTab)->value, 1);
    // The tabs ask for level 3: their events as the panel gives them after the login.
    ASSERT_TRUE(ThePage().OnEvent(Page::kSpittingTab, false));
    probe.Update();
    EXPECT_FALSE(probe.Find(1257)->visible);
    EXPECT_TRUE(probe.Find(1291)->visible);
    EXPECT_TRUE(Active(1291)) << "spitting on idle is enabled";
    EXPECT_FALSE(Active(1296)) << "spitting on print is not";
    EXPECT_EQ(probe.Find(Page::kSpittingTab)->value, 1);
    EXPECT_EQ(probe.Find(Page::kPmuTab)->value, 0);
    ASSERT_TRUE(ThePage().OnEvent(Page::kRecirculationTab, false));
    EXPECT_FALSE(probe.Find(1291)->visible);
    EXPECT_TRUE(probe.Find(1303)->visible);
    ASSERT_TRUE(ThePage().OnEvent(Page::kPmuTab, false));
    EXPECT_TRUE(probe.Find(1257)->visible);
    EXPECT_FALSE(probe.Find(1303)->visible);
}

TEST_F(InkSupplyPageTest, TheMeniscusFieldsFollowTheChannelPairing) {
    struct Case {
        int pairing, colours;
        std::vector<Field> fields;
    };
    const Case cases[] = {
        {0, 3, {{0, 0.75}, {1, 0.75}, {2, 0.75}}},
        {1, 4, {{0, 1.5}, {2, 1.5}}},
        {1, 5, {{0, 1.5}, {2, 1.5}, {4, 0.75}}},
        {2, 6, {{0, 4.5}}},
        {3, 4, {}},
        {0, 12, {{0, 0.75}, {1, 0.75}, {2, 0.75}, {3, 0.75}, {4, 0.75}, {5, 0.75}, {6, 0.75}, {7, 0.75}}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE("pairing " + std::to_string(c.pairing) + ", " + std::to_string(c.colours) + " colours");
        EXPECT_EQ(Page::MeniscusFields(c.pairing, c.colours), c.fields);
        if (c.colours > 8) continue;
        PageProbe& probe = Open(model::kVqk, c.colours);
        probe.Fake().Set([&c](State& s) { s.inkSupply.pairing = c.pairing; });
        ASSERT_TRUE(probe.Show(InkSupplyPageName()));
        int shown = 0;
        for (int channel = 0; channel < 8; ++channel) {
            const std::optional<PageProbe::Control> target = probe.Find(kTargetMeniscus + channel);
            const std::optional<PageProbe::Control> current = probe.Find(Page::kMeniscus + channel);
            ASSERT_EQ(target.has_value(), current.has_value());
            if (!target) continue;
            ++shown;
            const Field& field = c.fields.at(static_cast<size_t>(shown - 1));
            EXPECT_EQ(channel, field.channel);
            EXPECT_NEAR(target->w, field.width / 0.75 * probe.Find(Page::kPressureValve)->w, 2);
            EXPECT_EQ(current->w, target->w);
        }
        EXPECT_EQ(shown, static_cast<int>(c.fields.size()));
    }
}

// On a "4 tanks" machine channels c and 7 − c share a tank: disabling the loading of channel 2 disables
// channel 5 too, and a fill-up of channel 0 is one of channel 7 too. With 8 tanks each stays alone.
TEST_F(InkSupplyPageTest, SharedTanksMirrorTheLoadingAndTheFillUp) {
    for (const int tanks : {1, 0}) {
        SCOPED_TRACE(tanks == 1 ? "4 tanks" : "8 tanks");
        PageProbe& probe = Open(model::kVq4_16, 8);
        ZRFparm::ById(kFourTanks) = tanks;
        probe.Fake().Set([](State& s) { s.statuses[status::kCappingOpen] = 1; });
        ASSERT_TRUE(probe.Show(InkSupplyPageName()));
        ZRFparm::ById(Page::kDisableLoading + 2) = 1;  // as the toggle does before its event
        ZRFparm::ById(Page::kDisableLoading + 5) = 0;
        ASSERT_TRUE(ThePage().OnEvent(Page::kDisableLoading + 2, false));
        EXPECT_EQ(probe.Fake().Status(static_cast<status::Id>(output::kLoadingDisabled + 2)), 1);
        EXPECT_EQ(static_cast<int>(ZRFparm::ById(Page::kDisableLoading + 5)), tanks);
        EXPECT_EQ(probe.Fake().Status(static_cast<status::Id>(144)), tanks);
        ASSERT_TRUE(ThePage().OnEvent(Page::kFillUp + 0, false));
        EXPECT_TRUE(probe.Fake().RequestSet(printer::Request::FillUp, 0));
        EXPECT_EQ(probe.Fake().RequestSet(printer::Request::FillUp, 7), tanks == 1);
        EXPECT_EQ(probe.Fake().Count("RunCommand"), 0) << "the capping was open";
    }
}

// A fill-up started with the capping closed opens it and brings the carriage over it first, on the
// executor; a failed command leaves the request alone; stopping a fill-up moves nothing.
TEST_F(InkSupplyPageTest, AFillUpOpensTheCappingFirst) {
    PageProbe& probe = Open(model::kVqk, 4);
    ZRFparm::Find("Motion.Carriage.JogSpeed") = 50;
    ZRFparm::Find("Motion.Carriage.MaxSpeedRange") = 200;
    ZRFparm::Find("Motion.Carriage.CappingPosition") = 1234;
    ASSERT_TRUE(probe.Show(InkSupplyPageName()));
    probe.Fake().Set([](State& s) { s.commandResult = false; });
    ASSERT_TRUE(ThePage().OnEvent(Page::kFillUp + 1, false));
    ASSERT_TRUE(RunUntil([&] { return probe.Fake().Count("RunCommand") > 0 && probe.Panel().IsIdle(); }));
    EXPECT_EQ(probe.Fake().Commands(), std::vector<std::string>{"RunCommand 10 wait 0"});
    EXPECT_FALSE(probe.Fake().RequestSet(printer::Request::FillUp, 1));
    probe.Fake().ClearCommands();
    probe.Fake().Set([](State& s) { s.commandResult = true; });
    ASSERT_TRUE(ThePage().OnEvent(Page::kFillUp + 1, false));
    ASSERT_TRUE(RunUntil([&] { return probe.Fake().RequestSet(printer::Request::FillUp, 1); }));
    EXPECT_EQ(probe.Fake().Commands(),
              (std::vector<std::string>{"RunCommand 10 wait 0", "RunCommand 4 wait 1234 0 100 0 0 0"}));
    probe.Fake().ClearCommands();
    ASSERT_TRUE(ThePage().OnEvent(Page::kFillUp + 1, false));
    EXPECT_FALSE(probe.Fake().RequestSet(printer::Request::FillUp, 1));
    EXPECT_TRUE(probe.Fake().Commands().empty());
}

// Editing a temperature set point sets the whole head group's: two channels on models 4, 7, 10 and 14,
// four on model 8, truncated; on the other models only the edited one, as typed.
TEST_F(InkSupplyPageTest, ATemperatureSetPointIsSetForItsHeadGroup) {
    struct Case {
        int model;
        std::vector<double> expected;  // channels 0-7
    };
    const Case cases[] = {
        {model::kVq4, {32, 32, 32, 32, 33, 33, 32, 32}},
        {model::kVq3, {32, 32, 32, 32, 33, 33, 33, 33}},
        {model::kVqk, {32, 32, 32, 32, 32, 33.7, 32, 32}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE("model " + std::to_string(c.model));
        PageProbe& probe = Open(c.model, 8);
        ASSERT_TRUE(probe.Show(InkSupplyPageName()));
        ZRFparm::ById(Page::kTargetTemperature + 5).SetValue(33.7);
        ASSERT_TRUE(ThePage().OnEvent(Page::kTargetTemperature + 5, false));
        for (int channel = 0; channel < 8; ++channel)
            EXPECT_FLOAT_EQ(ZRFparm::ById(Page::kTargetTemperature + channel).Value(),
                            c.expected[size_t(channel)])
                << channel;
    }
}

// Eight colours of two heads each make sixteen head columns; the page has room and ids for eight: the
// colour row and the temperatures stop there, and the ids after them keep their own controls.
TEST_F(InkSupplyPageTest, SixteenHeadColumnsAreShownAsEight) {
    constexpr int kNumberOfHeads = 302;
    for (const int model : {model::kVq3, model::kVqk}) {
        SCOPED_TRACE("model " + std::to_string(model));
        PageProbe& probe = Open(model, 8);
        ZRFparm::ById(kNumberOfHeads) = 2;
        ASSERT_TRUE(probe.Show(InkSupplyPageName()));
        probe.Update(true);
        const std::vector<PageProbe::Control> controls = probe.Controls();
        const auto count = [&](const std::function<bool(const PageProbe::Control&)>& which) {
            return std::count_if(controls.begin(), controls.end(), which);
        };
        EXPECT_EQ(count([](const auto& c) { return c.name.starts_with("ID_COLOR"); }), 8);
        EXPECT_EQ(count([](const auto& c) { return c.id == Page::kTemperature; }), 1)
            << "the ninth colour's low-ink icon would take the first temperature's id";
        EXPECT_EQ(probe.Find(Page::kTemperature)->name, "ID_INK1_TEMPERATURE");
    }
}

// The operator's pressure on a current-meniscus field: a positive entry is taken as negative, and the
// feedback offset of the field's channel (the even one of a pair) makes the reading show it, held to
// the offset's byte range.
TEST_F(InkSupplyPageTest, AnEnteredMeniscusSetsTheFeedbackOffset) {
    struct Case {
        const char* typed;
        float reading;
        int entered, offset;
    };
    const Case cases[] = {
        {"45", 20.0f, -45, 55},  // 20 − (−45 + 10)
        {"-30", -5.5f, -30, 14},
        {"45", 100.0f, -45, 120},  // 135 does not fit
        {"45", -200.0f, -45, -120},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.typed);
        PageProbe& probe = Open(model::kVqk, 4);
        ZRFparm::ById(kTanksHeight) = 10;
        probe.Fake().Set([&c](State& s) {
            s.inkSupply.pairing = 1;
            s.inkSupply.channels[2].meniscus = c.reading;
        });
        ASSERT_TRUE(probe.Show(InkSupplyPageName()));
        {
            const KeyboardOperator typist(probe.Display(), {c.typed});
            ASSERT_TRUE(ThePage().OnEvent(Page::kMeniscus + 3, false));
        }
        EXPECT_EQ(static_cast<int>(ZRFparm::ById(Page::kEnteredPressure)), c.entered);
        EXPECT_EQ(static_cast<int>(ZRFparm::ById(Page::kFeedbackOffset + 2)), c.offset);
        EXPECT_EQ(static_cast<int>(ZRFparm::ById(Page::kFeedbackOffset + 3)), 0);
        EXPECT_EQ(probe.Fake().Count("UpdateHeadsStatus"), 2);
    }
    EXPECT_EQ(Page::FeedbackOffset(1e300, 0, 0), 120);
}

// ---- The pressure unit's calibration ----

constexpr int kVacuumRaw = 3000, kAtmosphericRaw = 1000;

class PmuCalibrationTest : public InkSupplyPageTest {
  protected:
    // Model 8 whose meniscus sensor reads kVacuumRaw with the line open to the vacuum and
    // kAtmosphericRaw open to the atmosphere (`follows` false: it reads the same either way).
    PageProbe& OpenPmu(bool follows = true) {
        PageProbe& probe = Open(model::kVq3, 4);
        ZRFparm::ById(kTargetMeniscus) = 45;
        probe.Fake().Set([follows](State& s) {
            s.accessLevel = 4;
            s.pmu.present = true;
            s.pmu.meniscusRaw = 1500;
            s.meniscusScale = {0.5, 0};
            s.onOutput = [follows](State& state, int id, int value) {
                if (!follows || value == 0) return;
                if (id == output::kVacuumValve) state.pmu.meniscusRaw = kVacuumRaw;
                if (id == output::kVentValve) state.pmu.meniscusRaw = kAtmosphericRaw;
            };
        });
        EXPECT_TRUE(probe.Show(InkSupplyPageName()));
        return probe;
    }
    // A calibration from the button to its end, the operator typing `keys` on the keyboard (then Enter,
    // unless they end in Escape).
    void Calibrate(const std::string& keys) {
        bool ended = false;
        {
            const KeyboardOperator typist(probe_->Display(), {keys});
            ASSERT_TRUE(ThePage().OnEvent(Page::kCalibration, false));
            ended = RunUntil([&] { return probe_->Fake().Count("OpenInkInletValves") == 1; });
        }
        ASSERT_TRUE(ended);
        ASSERT_TRUE(RunUntil([&] { return probe_->Panel().IsIdle(); }));
    }
    int Count(const std::string& prefix) const { return probe_->Fake().Count(prefix); }
    bool Saw(const std::string& line) const { return Count(line) > 0; }
    // The pressure and the valves are restored and the inlet valves opened again, in that order, and
    // the unit has its set point and status text back.
    void ExpectRestored() {
        const std::vector<std::string> commands = probe_->Fake().Commands();
        const auto at = [&](const std::string& line) {
            return std::find(commands.rbegin(), commands.rend(), line) - commands.rbegin();
        };
        EXPECT_TRUE(Saw("SetMeniscusPressure 4500"));
        EXPECT_GT(at("SetMeniscusPressure 4500"), at("SetOutput 123 1"));
        EXPECT_EQ(commands.back(), "OpenInkInletValves");
        EXPECT_FALSE(probe_->Fake().RequestSet(printer::Request::PmuCalibrating, 0));
        EXPECT_EQ(probe_->Fake().Pmu().statusText, "");
    }
};

TEST_F(PmuCalibrationTest, SeventyTypedGivesAScaleOnWhichTheVacuumReadsSeventy) {
    PageProbe& probe = OpenPmu();
    Calibrate("70");
    EXPECT_TRUE(Saw("SetOutput 115 0")) << "the inlet valves closed first";
    EXPECT_TRUE(Saw("SetMeniscusPressure 7000"));
    EXPECT_TRUE(Saw("SetPmuStatusText PMU Calibration: negative pressure"));
    EXPECT_TRUE(Saw("SetPmuStatusText PMU Calibration: atmospheric pressure"));
    EXPECT_TRUE(Saw("StorePmuCalibration 3000 70"));
    EXPECT_TRUE(Saw("ApplyPmuCalibration 2 70 3000 1000"));
    ExpectRestored();
    const State state = probe.Fake().Get();
    EXPECT_DOUBLE_EQ(state.meniscusScale.gain * kVacuumRaw + state.meniscusScale.offset, 7000);
    EXPECT_DOUBLE_EQ(state.meniscusScale.gain * kAtmosphericRaw + state.meniscusScale.offset, 0);
    // On the page: the vacuum shows as −70.0, its raw beside it; the calibration LED is green (EEPROM).
    probe.Fake().Set([](State& s) { s.pmu.meniscusRaw = kVacuumRaw; });
    probe.Update();
    EXPECT_EQ(probe.Panel().Widget(Page::kMeniscusFeedback)->valueText, "-70.0");
    EXPECT_EQ(probe.Panel().Widget(Page::kMeniscusAnalog)->valueText, "3000");
    EXPECT_EQ(probe.Find(Page::kCalibration)->value, 1);
}

TEST_F(PmuCalibrationTest, ABoardThatRefusesThePointLeavesItInBothParameters) {
    PageProbe& probe = OpenPmu();
    probe.Fake().Set([](State& s) { s.boardTakesCalibration = false; });
    Calibrate("70");
    EXPECT_TRUE(Saw("StorePmuCalibration 3000 70"));
    EXPECT_TRUE(Saw("ApplyPmuCalibration 1 70 3000 1000"));
    EXPECT_EQ(static_cast<int>(ZRFparm::Find("InkSupply.PMU.Calib_InputMbarValue")), 70);
    EXPECT_EQ(static_cast<int>(ZRFparm::Find("InkSupply.PMU.Calib_ReadRawValue")), 3000);
    ExpectRestored();
}

// Points that give no scale (equal raw values, a pressure of 0 or below) and a cancelled keyboard keep
// the old scale and calibration; the failure blinks while the pressure is restored, as always.
TEST_F(PmuCalibrationTest, UnusablePointsAndACancelKeepTheOldScale) {
    struct Case {
        const char* what;
        bool follows;
        const char* keys;
        bool failed;
    };
    const Case cases[] = {
        {"equal raw values", false, "70", true},
        {"zero typed", true, "0", true},
        {"negative typed", true, "-5", true},
        {"cancelled", true, "7\x1b", false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        PageProbe& probe = OpenPmu(c.follows);
        Calibrate(c.keys);
        EXPECT_EQ(Count("StorePmuCalibration"), 0);
        EXPECT_EQ(Count("ApplyPmuCalibration"), 0);
        EXPECT_EQ(Saw(std::string("SetPmuStatusText ") + PmuCalibrationRun::kFailed), c.failed);
        const State state = probe.Fake().Get();
        EXPECT_EQ(state.meniscusScale.gain, 0.5);
        EXPECT_EQ(state.pmu.source, printer::PmuState::kNone);
        ExpectRestored();
    }
}

TEST_F(PmuCalibrationTest, AUnitInFaultIsNotCalibrated) {
    PageProbe& probe = OpenPmu();
    probe.Fake().Set([](State& s) { s.pmu.fault = true; });
    ASSERT_TRUE(ThePage().OnEvent(Page::kCalibration, false));
    probe.HandlePending();
    EXPECT_TRUE(probe.Panel().IsIdle());
    EXPECT_TRUE(probe.Fake().Commands().empty());
    probe.Update();
    EXPECT_TRUE(Active(Page::kResetFault));
    ASSERT_TRUE(ThePage().OnEvent(Page::kResetFault, false));
    EXPECT_FALSE(probe.Fake().Pmu().fault);
}

}  // namespace
