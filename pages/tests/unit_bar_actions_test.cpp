// The unit bar's controls and the feed compensation on a fake printer with the machine's parameters,
// pressed as the operator presses them: the settings chosen from their lists, the unit switches writing
// their outputs, the dryer's temperature on the keyboard, the media counter's reset, the dryer program's
// power control, the washer and anti-foam, and the compensation's steps.
#include <gtest/gtest.h>

#include <functional>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "frameworklib/parms/zrf_parm.h"
#include "frameworklib/tests/work_folder.h"
#include "machine/model/io_ids.h"
#include "machine/model/machine_states.h"
#include "machine/model/model_sets.h"
#include "pages/operation/mode_pages.h"
#include "pages/tests/keyboard_operator.h"
#include "pages/tests/page_parameters.h"
#include "pages/tests/page_probe.h"
#include "pages/tests/popup_chooser.h"
#include "pages/tests/question_operator.h"

namespace {

using State = printer::FakePrinter::State;
constexpr int kCancel = PopupChooser::kCancel;
constexpr int kVq3 = model::kVq3, kMini = model::kMiniVesto, kVqkEvo = model::kVqkEvo;

struct Option {
    const char* name;
    double value;
};

class UnitBarActionsTest : public ::testing::Test {
  protected:
    // The machine's parameters with the options given, the printer running, and `page` shown.
    void Open(int model, std::vector<Option> options, const char* page = LocalModePageName(),
              const std::function<void(State&)>& more = {}) {
        probe_.reset();
        parameters_.reset();
        parameters_.emplace(model);
        for (const Option& o : options) ZRFparm::Find(o.name).SetValue(o.value);
        probe_.emplace(PageProbe::OnFakePrinter{.model = model});
        probe_->Fake().Set([&](State& s) {
            s.machineState = ST_RUNNING;
            if (more) more(s);
        });
        ASSERT_TRUE(probe_->Show(page));
    }
    PageProbe& Probe() { return *probe_; }
    int Count(const std::string& prefix) { return probe_->Fake().Count(prefix); }
    static double Parm(const char* name) { return ZRFparm::Find(name).Value(); }

    WorkFolder folder_{"unit_bar_actions"};
    std::optional<PageParameters> parameters_;
    std::optional<PageProbe> probe_;
};

// Each setting's list, chosen from by its position, sets the value its row gives, applies the motion
// settings and shows the value on the button where the list is of whole percents; a list closed without
// a choice changes nothing. On models 12 and 13 the belt heater's set point goes to its unit.
TEST_F(UnitBarActionsTest, ASettingsChoiceSetsItsValueAndText) {
    struct Case {
        int model;
        Option option;
        int id, item;
        const char* parameter;
        double before, expected;
        const char* text;              // null: the text is not written
        const char* heater = nullptr;  // the set point sent; null: none
    };
    const Case cases[] = {
        {kVq3, {"Options.EnableStaticBars", 1}, 44, 5, "Status.ElectrostaticBars.Power", 0, 50, "50%"},
        {kVq3,
         {"Options.EnableStaticBars", 1},
         44,
         kCancel,
         "Status.ElectrostaticBars.Power",
         30,
         30,
         nullptr},
        {kVq3, {"Options.EnableDryer", 1}, 60, 10, "Settings.Belt.DryerPower", 0, 100, "100%"},
        {kVq3, {"Options.EnableIRlamps", 1}, 87, 3, "Settings.Belt.IRpower", 0, 30, "30%"},
        {kMini,
         {"Options.EnableBeltHeater", 1},
         65,
         2,
         "Settings.Belt.HeaterPower",
         0,
         60,
         nullptr,
         "SetHeater 0 600 1"},
        {kVqkEvo, {"Options.EnableDryer", 0}, 71, 0, "Settings.Washer.WaterFlow", 50, 10, "10%"},
        {kVqkEvo, {"Options.EnableDryer", 0}, 71, 9, "Settings.Washer.WaterFlow", 50, 100, "100%"},
        {kVq3,
         {"Options.EnableExtraction", 1},
         57,
         0,
         "Settings.Belt.ExtractionCompensation",
         0,
         -8,
         nullptr},
        {kVq3, {"Options.EnableExtraction", 1}, 57, 8, "Settings.Belt.ExtractionCompensation", 3, 0, nullptr},
        {kVq3,
         {"Options.EnableExtraction", 1},
         57,
         16,
         "Settings.Belt.ExtractionCompensation",
         0,
         8,
         nullptr},
        {kMini,
         {"Options.PressureRoll", 1},
         52,
         0,
         "Status.PressureRollTemperatureSetpoint",
         45,
         0,
         nullptr,
         "SetHeater 1 0 0"},
        {kMini,
         {"Options.PressureRoll", 1},
         52,
         3,
         "Status.PressureRollTemperatureSetpoint",
         0,
         50,
         nullptr,
         "SetHeater 1 500 1"},
        {kMini,
         {"Options.PressureRoll", 1},
         52,
         kCancel,
         "Status.PressureRollTemperatureSetpoint",
         45,
         45,
         nullptr},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << "model " << c.model << ", id " << c.id << ", item " << c.item);
        Open(c.model, {c.option, {c.parameter, c.before}});
        {
            PopupChooser chooser(Probe().Display(), c.item);
            ASSERT_TRUE(Probe().Press(c.id));
            EXPECT_EQ(chooser.lists, 1);
        }
        EXPECT_EQ(Parm(c.parameter), c.expected);
        if (c.text != nullptr) {
            EXPECT_EQ(Probe().Find(c.id)->text, c.text);
        }
        if (c.heater != nullptr) {
            EXPECT_EQ(Count(c.heater), 1);
        }
        // The motion settings follow every choice but the roll heater's, which goes to its unit.
        EXPECT_EQ(Count("ApplyMotionSettings"), c.item != kCancel && c.id != 52 ? 1 : 0);
    }
}

// The vacuum plate's list has as many entries as the plate has power steps.
TEST_F(UnitBarActionsTest, TheVacuumPlatesListOffersItsSteps) {
    Open(model::kVq4_16, {}, LocalModePageName(), [](State& s) { s.readings.vacuumPlateSteps = 3; });
    ZRFparm::Find("Settings.VacuumPlate.Power").SetValue(0);
    PopupChooser chooser(Probe().Display(), 1);  // "66%"
    ASSERT_TRUE(Probe().Press(84));
    EXPECT_EQ(chooser.lists, 1);
    EXPECT_EQ(Parm("Settings.VacuumPlate.Power"), 1);
}

// The widener's tension: "Speed" switches the grip off, a tension switches it on with the entry's set
// point; in remote mode it does not open.
TEST_F(UnitBarActionsTest, TheGripListSetsTheGripAndTheTension) {
    struct Case {
        int item;
        bool remote;
        int lists;
        double grip, tension;
    };
    for (const Case c : {Case{0, false, 1, 0, 40}, Case{3, false, 1, 3, 10}, Case{11, false, 1, 11, 100},
                         Case{3, true, 0, 7, 40}}) {
        SCOPED_TRACE(testing::Message() << "item " << c.item << (c.remote ? " in remote mode" : ""));
        Open(kVq3,
             {{"Options.EnableWidener", 2}, {"Motion.EL.WithGrip", 7}, {"Motion.EL.TensionSetpoint", 40}},
             LocalModePageName(), [&](State& s) { s.remote = c.remote; });
        {
            PopupChooser chooser(Probe().Display(), c.item);
            ASSERT_TRUE(Probe().Press(47));
            EXPECT_EQ(chooser.lists, c.lists);
        }
        EXPECT_EQ(Parm("Motion.EL.WithGrip"), c.grip);
        EXPECT_EQ(Parm("Motion.EL.TensionSetpoint"), c.tension);
    }
}

// The pressure roll's mode: on most models the list of modes with their oscillation speeds; on models 12
// and 13 only the speed, and only while the roll oscillates. The roll heater of the other models is a
// switch without a list.
TEST_F(UnitBarActionsTest, TheRollListsFollowTheModel) {
    struct Case {
        int model, mode, item;
        int lists;
        const char* modeSet;  // the mode given to the roll; null: none
        double speed;         // "Motion.PressureRoll.PendulumSpeed", 40 before
    };
    const Case cases[] = {
        {kVq3, 2, 0, 1, "SetPressureRollMode 0", 40},
        {kVq3, 0, 2, 1, "SetPressureRollMode 1", 50},
        {kVq3, 0, 4, 1, "SetPressureRollMode 1", 100},
        {kVq3, 0, 5, 1, "SetPressureRollMode 2", 40},
        {kVq3, 2, kCancel, 1, nullptr, 40},
        {kMini, 1, 6, 1, nullptr, 70},
        {kMini, 0, 6, 0, nullptr, 40},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << "model " << c.model << ", mode " << c.mode << ", item " << c.item);
        Open(c.model,
             {{"Options.PressureRoll", 1},
              {"Options.EnableMovingRoll", 1},
              {"Motion.PressureRoll.PendulumSpeed", 40}},
             LocalModePageName(), [&](State& s) { s.readings.pressureRollMode = c.mode; });
        {
            PopupChooser chooser(Probe().Display(), c.item);
            ASSERT_TRUE(Probe().Press(51));
            EXPECT_EQ(chooser.lists, c.lists);
        }
        if (c.modeSet != nullptr) {
            EXPECT_EQ(Count(c.modeSet), 1);
        }
        EXPECT_EQ(Parm("Motion.PressureRoll.PendulumSpeed"), c.speed);
    }
    Open(kVq3, {{"Options.PressureRoll", 1}, {"Options.MovingRollHeater", 1}});
    PopupChooser chooser(Probe().Display(), 0);
    for (const double expected : {1, 0}) {
        ASSERT_TRUE(Probe().Press(52));
        EXPECT_EQ(Parm("Status.PressureRollTemperatureSetpoint"), expected);
    }
    EXPECT_EQ(chooser.lists, 0);
}

// Each unit switch writes its unit's output as the switch shows it; the vacuum only while the media
// moves (a job or a feed), the widener from what the machine reports, and the belt heater of models 12
// and 13 also gets its set point.
TEST_F(UnitBarActionsTest, TheUnitSwitchesWriteTheirOutputs) {
    struct Case {
        int model, id;
        std::vector<Option> options;
        std::function<void(State&)> state;
        std::vector<std::string> pressed, again;  // the outputs written by the first and the second press
    };
    const auto idle = [](State&) {};
    const auto feeding = [](State& s) { s.statuses[status::kMediaFeeding] = 1; };
    const Case cases[] = {
        {kVq3, 82, {}, idle, {}, {}},
        {kVq3, 82, {}, feeding, {"SetOutput 69 1"}, {"SetOutput 69 0"}},
        {kVq3, 46, {{"Options.EnableWidener", 1}}, idle, {"SetOutput 70 1"}, {"SetOutput 70 0"}},
        {kVq3, 54, {{"Options.EnableExtraction", 1}}, idle, {"SetOutput 71 1"}, {"SetOutput 71 2"}},
        {kVq3, 58, {{"Options.EnableDryer", 1}}, idle, {"SetOutput 72 1"}, {"SetOutput 72 0"}},
        {kVq3, 63, {{"Options.EnableBeltHeater", 1}}, idle, {"SetOutput 73 1"}, {"SetOutput 73 0"}},
        {kVq3, 85, {{"Options.EnableIRlamps", 1}}, idle, {"SetOutput 74 1"}, {"SetOutput 74 0"}},
        {kMini,
         63,
         {{"Options.EnableBeltHeater", 1}, {"Settings.Belt.HeaterPower", 55}},
         idle,
         {"SetOutput 73 1", "SetHeater 0 550 1"},
         {"SetOutput 73 0", "SetHeater 0 550 1"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << "model " << c.model << ", id " << c.id);
        Open(c.model, c.options, LocalModePageName(), c.state);
        for (const auto* written : {&c.pressed, &c.again}) {
            Probe().Fake().ClearCommands();
            ASSERT_TRUE(Probe().Press(c.id));
            std::vector<std::string> outputs;
            for (const std::string& line : Probe().Fake().Commands())
                if (line.starts_with("SetOutput") || line.starts_with("SetHeater")) outputs.push_back(line);
            EXPECT_EQ(outputs, *written);
        }
    }
}

// The built-in dryer's temperature is typed on the keyboard.
TEST_F(UnitBarActionsTest, TheDryersTemperatureIsTyped) {
    Open(kVq3, {{"Options.EnableDryer", 2}, {"Settings.Belt.DryerTemperature", 0}});
    KeyboardOperator typist(Probe().Display(), {"45"});
    ASSERT_TRUE(Probe().Press(62));
    EXPECT_EQ(typist.typed, 1);
    EXPECT_EQ(Parm("Settings.Belt.DryerTemperature"), 45);
}

// The media counter is reset on Yes only.
TEST_F(UnitBarActionsTest, TheMediaCounterIsResetOnYes) {
    Open(kVq3, {{"Settings.ShowMediaCounter", 1}}, LocalModePageName(),
         [](State& s) { s.readings.mediaCounter = 12.5; });
    for (const int answer : {kNo, kYes}) {
        QuestionOperator answers(Probe().Display(), answer);
        ASSERT_TRUE(Probe().Press(93));
        EXPECT_EQ(answers.boxes, 1);
        EXPECT_EQ(Count("ResetMediaCounter"), answer == kYes ? 1 : 0);
    }
    Probe().Update();
    EXPECT_EQ(Probe().Find(93)->text, "0.0 m");
}

// The dryer program's power control shows at once the power its press asked the program for; switched
// on it takes a long press to switch off, so a short one changes nothing.
TEST_F(UnitBarActionsTest, TheDryerProgramsPowerShowsWhatWasAskedFor) {
    for (const bool power : {false, true}) {
        SCOPED_TRACE(power);
        Open(kMini, {{"Options.EnableDryer", 1}}, LocalModePageName(),
             [&](State& s) { s.readings.dryerPower = power; });
        ASSERT_TRUE(Probe().Find(1716));
        EXPECT_EQ(Probe().Find(1716)->value, power ? 1 : 0);
        ASSERT_TRUE(Probe().Press(1716));
        EXPECT_EQ(Probe().Find(1716)->value, 1);
    }
}

// The washer goes up only while the media moves; down at once. The anti-foam shot starts at the press.
TEST_F(UnitBarActionsTest, TheWasherAndTheAntiFoamShot) {
    Open(kVqkEvo, {{"Options.EnableDryer", 0}, {"Status.Washer", 0}});
    ASSERT_TRUE(Probe().Press(66));
    EXPECT_EQ(Count("MoveWasher 1"), 0);  // the job or the feed raises it
    ASSERT_TRUE(Probe().Press(66));
    EXPECT_EQ(Count("MoveWasher 0"), 1);
    Probe().Fake().Set([](State& s) { s.jobState = JOB_PRINTING; });
    ASSERT_TRUE(Probe().Press(66));
    EXPECT_EQ(Count("MoveWasher 1"), 1);

    Open(kVqkEvo, {}, RemoteModePageName(), [](State& s) {
        s.remote = true;
        s.readings.washerUp = true;
    });
    Probe().Update();
    ASSERT_TRUE(Probe().Press(68));
    EXPECT_EQ(Count("StartAntiFoam 5000"), 1);
}

// The compensation's − and + step by one within −5 … 5 from a typed value, the field shows the value,
// and the media profile keeps it.
TEST_F(UnitBarActionsTest, TheCompensationStepsByOne) {
    Open(kVq3, {}, RemoteModePageName(), [](State& s) { s.remote = true; });
    ZRFparm& compensation = ZRFparm::ById(195);
    compensation.SetValue(0.55);
    for (const int id : {108, 108, 109, 108}) ASSERT_TRUE(Probe().Press(id));
    EXPECT_DOUBLE_EQ(compensation.Value(), 2.55);
    EXPECT_EQ(Probe().Find(195)->shown, "2.55");
    EXPECT_EQ(Count("SaveMedia Default"), 4);
    compensation.SetValue(4.5);
    ASSERT_TRUE(Probe().Press(108));
    ASSERT_TRUE(Probe().Press(108));
    EXPECT_DOUBLE_EQ(compensation.Value(), 5.0);
    compensation.SetValue(-5.0);
    ASSERT_TRUE(Probe().Press(109));
    EXPECT_DOUBLE_EQ(compensation.Value(), -5.0);
}

}  // namespace
