// The main panel's handler on the real program's parameters: the settings chosen from popup lists, the
// momentary jogs, the heads cleaning and the addition of accounts. The controls sit on a page of the
// test; an operator thread chooses from the lists and types on the keyboard.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <sstream>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "devices/base/zrf_drv.h"
#include "frameworklib/app/parameters_backup.h"
#include "frameworklib/parms/zrf_parm.h"
#include "frameworklib/tests/work_folder.h"
#include "frameworklib/ui/zrf_msgbox.h"
#include "frameworklib/ui/zrf_popup.h"
#include "machine/control/command_executor.h"
#include "machine/control/machine_lifecycle.h"
#include "machine/model/io_ids.h"
#include "machine/model/machine_states.h"
#include "machine/model/model_sets.h"
#include "machine/model/plotter.h"
#include "oslayer/process/spawn.h"
#include "oslayer/ui/dropped_file.h"
#include "oslayer/ui/message_queue.h"
#include "pages/kit/control_ids.h"
#include "pages/kit/controls.h"
#include "pages/shell/kfw_app.h"
#include "pages/tests/kfw_app_fixture.h"
#include "pages/tests/page_probe.h"
#include "pages/tests/question_operator.h"
#include "pages/tests/window_operator.h"

using namespace std::chrono_literals;

namespace {

constexpr int kCancel = -1;
constexpr int kHeadsUp = 183, kHeadsDown = 184;
constexpr int kAddUser = 285, kAddAdvancedUser = 286, kAddAdministrator = 288;
constexpr int32_t kGlueMode = 215;  // the glue-application mode's parameter

// A page of buttons with the ids given, one per grid cell in rows of eight.
class ButtonsPage : public ZRFpage {
  public:
    ButtonsPage(const char* name, std::vector<std::pair<int, uint32_t>> buttons)
        : buttons_(std::move(buttons)) {
        Register(this, name);
    }
    void BuildControls(ZRFpage* target) override {
        ZRFpage& to = kit::BuildTarget(*this, target);
        for (size_t i = 0; i < buttons_.size(); ++i)
            to.AddControls(1, 0, 0, static_cast<double>(i % 8), static_cast<double>(i / 8), 1, 1, "",
                           buttons_[i].second, buttons_[i].first, "ID_TEST", {""});
    }

  private:
    std::vector<std::pair<int, uint32_t>> buttons_;
};

constexpr uint32_t kButton = 0x400, kMomentary = 0x100400;

ButtonsPage& PopupsPage() {
    static ButtonsPage page("TestPopups", {{44, kButton},
                                           {47, kButton},
                                           {51, kButton},
                                           {52, kButton},
                                           {57, kButton},
                                           {60, kButton},
                                           {65, kButton},
                                           {71, kButton},
                                           {84, kButton},
                                           {87, kButton},
                                           {128, kButton},
                                           {129, kButton},
                                           {130, kButton},
                                           {kAddUser, kButton},
                                           {kAddAdvancedUser, kButton},
                                           {kAddAdministrator, kButton},
                                           {panel_code::kPressureRoll, kButton}});
    return page;
}

ButtonsPage& JogsPage() {
    static ButtonsPage page("TestJogs", {{control::kUp, kMomentary},
                                         {control::kDown, kMomentary},
                                         {control::kLeft, kMomentary},
                                         {control::kRight, kMomentary},
                                         {kHeadsUp, kMomentary},
                                         {kHeadsDown, kMomentary},
                                         {control::kFeedSpeedMore, kMomentary},
                                         {control::kFeedSpeedLess, kMomentary}});
    return page;
}

// A drive that records the settings it is given.
class RecordingDrive : public ZRFdrv {
  public:
    explicit RecordingDrive(std::vector<std::string>& settings) : settings_(settings) {}
    int SetConfig(const char* key, int32_t value1, int32_t value2) override {
        settings_.push_back(std::string(key) + " " + std::to_string(value1) + " " + std::to_string(value2));
        return 0;
    }

  private:
    std::vector<std::string>& settings_;
};

// Chooses item `index` (from 0) of every popup list that opens while it runs, or with kCancel closes it
// by a press beside it; counts the lists.
class PopupChooser {
  public:
    PopupChooser(os::ui::HeadlessDisplay& display, int index)
        : operator_(display, [this, index](const OpenedWindow& w) {
              if (w.kind != OpenedWindow::kPopup) return;
              if (!w.again) ++lists;
              Choose(w.popup, index);
          }) {}

    std::atomic<int> lists{0};

  private:
    // The lists are filled column by column.
    void Choose(const PopupLayout& l, int index) {
        if (index == kCancel)
            operator_.Click(l.list.x + l.list.w + 5 < 800 ? 795 : 2, l.list.y + l.rowHeight / 2);
        else
            operator_.Click(l.list.x + (index / l.rows) * l.itemWidth + l.itemWidth / 2,
                            l.list.y + (index % l.rows) * l.rowHeight + l.rowHeight / 2);
    }

    WindowOperator operator_;  // last: its thread uses the counts
};

// Types the texts on the keyboards that open while it runs, one text a keyboard, Enter after each; a
// null text, a keyboard beyond the texts and one left open after its text are left with Esc. A message
// box is closed with its button. Counts the keyboards and boxes, and the windows that stayed open
// after their answer.
class Typist {
  public:
    Typist(os::ui::HeadlessDisplay& display, std::vector<const char*> texts)
        : texts_(std::move(texts)), operator_(display, [this](const OpenedWindow& w) { Answer(w); }) {}

    std::atomic<int> keyboards{0}, boxes{0}, stuck{0};

  private:
    void Answer(const OpenedWindow& w) {
        if (w.again) ++stuck;
        switch (w.kind) {
            case OpenedWindow::kKeyboard: {
                const size_t next = static_cast<size_t>(keyboards.load());
                const char* text = !w.again && next < texts_.size() ? texts_[next] : nullptr;
                if (!w.again) ++keyboards;
                for (const char* k = text; k != nullptr && *k != 0; ++k) operator_.Type(*k);
                operator_.Type(text != nullptr ? 13 : 27);
                break;
            }
            case OpenedWindow::kMessageBox:
                if (!w.again) ++boxes;
                // The box's one button, the right-hand one.
                operator_.Click(int(800 - 2.25 * 99) + 74, 600 - 2 * 59 + 29);
                break;
            default:
                operator_.Type(27);
        }
    }

    const std::vector<const char*> texts_;
    WindowOperator operator_;  // last: its thread uses the texts and counts
};

class KfwPanelCommandsTest : public ::testing::Test {
  protected:
    void Open(int model) {
        app_ = MakeLoadedApp(clock_, model);
        ASSERT_NE(app_->Catalogue(), nullptr);
        ControlOptions simulated;
        simulated.noCtrl = true;
        app_->Control().SetOptions(simulated);
        PopupsPage();
        JogsPage();
        probe_ = std::make_unique<PageProbe>();
    }
    void TearDown() override {
        probe_.reset();
        app_.reset();
        ZRFparm::ResetStore();
    }
    static double Parm(const char* name) { return ZRFparm::Find(name).Value(); }

    WorkFolder folder_{"kfw_panel_commands"};
    os::TestClock clock_{false};
    std::unique_ptr<KfwApp> app_;
    std::unique_ptr<PageProbe> probe_;
};

// Each popup's list, chosen from by its position, sets the value its row gives and shows it on the
// control where the row names a format; a list closed without a choice changes nothing.
TEST_F(KfwPanelCommandsTest, APopupsChoiceSetsItsValueAndText) {
    struct Case {
        int model, id, item;
        const char* parameter;
        double before, expected;
        const char* text;  // null: the text is not written
    };
    const int vq3 = model::kVq3, mini = model::kMiniVesto;
    const Case cases[] = {
        {vq3, 44, 5, "Status.ElectrostaticBars.Power", 0, 50, "50%"},
        {vq3, 44, kCancel, "Status.ElectrostaticBars.Power", 30, 30, nullptr},
        {vq3, 60, 10, "Settings.Belt.DryerPower", 0, 100, "100%"},
        {vq3, 87, 3, "Settings.Belt.IRpower", 0, 30, "30%"},
        {vq3, 65, 2, "Settings.Belt.HeaterPower", 0, 20, "20%"},
        {mini, 65, 2, "Settings.Belt.HeaterPower", 0, 60, nullptr},
        {vq3, 71, 0, "Settings.Washer.WaterFlow", 50, 10, "10%"},
        {vq3, 71, 9, "Settings.Washer.WaterFlow", 50, 100, "100%"},
        {vq3, 57, 0, "Settings.Belt.ExtractionCompensation", 0, -8, nullptr},
        {vq3, 57, 8, "Settings.Belt.ExtractionCompensation", 3, 0, nullptr},
        {vq3, 57, 16, "Settings.Belt.ExtractionCompensation", 0, 8, nullptr},
        {vq3, 84, 1, "Settings.VacuumPlate.Power", 0, 1, nullptr},  // of 33%, 66%, 100%
        {mini, 52, 0, "Status.PressureRollTemperatureSetpoint", 45, 0, nullptr},
        {mini, 52, 3, "Status.PressureRollTemperatureSetpoint", 0, 50, nullptr},
        {mini, 52, kCancel, "Status.PressureRollTemperatureSetpoint", 45, 45, nullptr},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << "model " << c.model << ", id " << c.id << ", item " << c.item);
        Open(c.model);
        ZRFparm::Find(c.parameter).SetValue(c.before);
        ASSERT_TRUE(probe_->Show("TestPopups"));
        {
            PopupChooser chooser(probe_->Display(), c.item);
            ASSERT_TRUE(probe_->Press(c.id));
            EXPECT_EQ(chooser.lists, 1);
        }
        EXPECT_EQ(Parm(c.parameter), c.expected);
        EXPECT_EQ(probe_->Find(c.id)->text, c.text != nullptr ? c.text : "");
        TearDown();
    }
}

// The tension popup: "Speed" switches the grip off, a tension switches it on with the set point of
// the entry; in remote mode it does not open.
TEST_F(KfwPanelCommandsTest, TheGripPopupSetsTheGripAndTheTension) {
    struct Case {
        int item;
        bool remote;
        int lists;
        double grip, tension;
    };
    for (const Case c : {Case{0, false, 1, 0, 40}, Case{3, false, 1, 3, 10}, Case{11, false, 1, 11, 100},
                         Case{3, true, 0, 7, 40}}) {
        SCOPED_TRACE(testing::Message() << "item " << c.item << (c.remote ? " in remote mode" : ""));
        Open(model::kVq3);
        ZRFparm::Find("Motion.EL.WithGrip").SetValue(7);
        ZRFparm::Find("Motion.EL.TensionSetpoint").SetValue(40);
        if (c.remote) app_->Control().EnterRemoteMode();
        ASSERT_TRUE(probe_->Show("TestPopups"));
        {
            PopupChooser chooser(probe_->Display(), c.item);
            ASSERT_TRUE(probe_->Press(47));
            EXPECT_EQ(chooser.lists, c.lists);
        }
        EXPECT_EQ(Parm("Motion.EL.WithGrip"), c.grip);
        EXPECT_EQ(Parm("Motion.EL.TensionSetpoint"), c.tension);
        TearDown();
    }
}

// The pressure roll's mode: on most models the list of modes with their oscillation speeds; on models 12
// and 13 only the speed, and only while the roll oscillates. The roll heater of the other models is a
// switch without a list.
TEST_F(KfwPanelCommandsTest, TheRollPopupsFollowTheModel) {
    struct Case {
        int model, id, mode, item;
        int lists, modeAfter;
        double speed;  // "Motion.PressureRoll.PendulumSpeed", 40 before
    };
    const int vq3 = model::kVq3, mini = model::kMiniVesto;
    const Case cases[] = {
        {vq3, 51, 2, 0, 1, 0, 40},  {vq3, 51, 0, 2, 1, 1, 50},       {vq3, 51, 0, 4, 1, 1, 100},
        {vq3, 51, 0, 5, 1, 2, 40},  {vq3, 51, 2, kCancel, 1, 2, 40}, {mini, 51, 1, 6, 1, 1, 70},
        {mini, 51, 0, 6, 0, 0, 40},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << "model " << c.model << ", mode " << c.mode << ", item " << c.item);
        Open(c.model);
        ZRFparm::Find("Motion.PressureRoll.PendulumSpeed").SetValue(40);
        app_->Control().Plotter().movingRollMode = static_cast<uint8_t>(c.mode);
        ASSERT_TRUE(probe_->Show("TestPopups"));
        {
            PopupChooser chooser(probe_->Display(), c.item);
            ASSERT_TRUE(probe_->Press(c.id));
            EXPECT_EQ(chooser.lists, c.lists);
        }
        EXPECT_EQ(app_->Control().Plotter().movingRollMode.load(), c.modeAfter);
        EXPECT_EQ(Parm("Motion.PressureRoll.PendulumSpeed"), c.speed);
        TearDown();
    }
    Open(vq3);
    ASSERT_TRUE(probe_->Show("TestPopups"));
    PopupChooser chooser(probe_->Display(), 0);
    for (const double expected : {1, 0}) {
        ASSERT_TRUE(probe_->Press(52));
        EXPECT_EQ(Parm("Status.PressureRollTemperatureSetpoint"), expected);
    }
    EXPECT_EQ(chooser.lists, 0);
}

// The commands that machine control receives, as "id:arg0,arg1".
class CommandRecorder {
  public:
    explicit CommandRecorder(CommandExecutor& executor) : executor_(executor) {
        executor.SetDisabled(false);
        executor.CreateOwnEvents();
        for (const int id : {CMD_MEDIA_FEED, CMD_X_JOG, CMD_Z_JOG, CMD_X_POSITION}) {
            // Every command is done at once.
            if (executor.Event(id) == nullptr)
                executor.BindEvent(id, std::make_shared<os::Event>(true, true));
            executor.SetAction(id, [this, id](CommandStart&, const CommandArgs& args) {
                std::lock_guard lock(mutex_);
                std::ostringstream line;
                line << CommandName(id) << ":" << args[0] << "," << args[1];
                commands_.push_back(line.str());
            });
        }
    }
    ~CommandRecorder() { executor_.SetDisabled(true); }
    std::vector<std::string> Take() {
        std::lock_guard lock(mutex_);
        return std::exchange(commands_, {});
    }

  private:
    CommandExecutor& executor_;
    std::mutex mutex_;
    std::vector<std::string> commands_;
};

// A jog runs while its control is held and stops when it is let go (the jogs of the heads: up 0, down 1;
// of the carriage: left 0, right 1). The first forward feed after the start asks once whether the
// pressure roll goes on; the next never asks again.
TEST_F(KfwPanelCommandsTest, MomentaryJogsRunWhileHeld) {
    Open(model::kVq4_16);
    ZRFparm::Find("Options.PressureRoll").SetValue(1);
    ZRFparm::Find("Options.DisablePressureRollRequest").SetValue(0);
    CommandRecorder recorder(app_->Control().Executor());
    ASSERT_TRUE(probe_->Show("TestJogs"));
    struct Case {
        int id;
        std::vector<std::string> commands;  // pressed, then released
    };
    const Case cases[] = {
        {control::kDown, {"CMD_MEDIA_FEED:1,0", "CMD_MEDIA_FEED:0,0"}},
        {control::kUp, {"CMD_MEDIA_FEED:-1,0", "CMD_MEDIA_FEED:0,0"}},
        {control::kDown, {"CMD_MEDIA_FEED:1,0", "CMD_MEDIA_FEED:0,0"}},
        {control::kLeft, {"CMD_X_JOG:1,0", "CMD_X_JOG:0,0"}},
        {control::kRight, {"CMD_X_JOG:1,1", "CMD_X_JOG:0,1"}},
        {kHeadsUp, {"CMD_Z_JOG:1,0", "CMD_Z_JOG:0,0"}},
        {kHeadsDown, {"CMD_Z_JOG:1,1", "CMD_Z_JOG:0,1"}},
    };
    QuestionOperator answers(probe_->Display(), kNo);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.id);
        ASSERT_TRUE(probe_->Press(c.id));
        EXPECT_EQ(recorder.Take(), c.commands);
    }
    EXPECT_EQ(answers.boxes, 1) << "the pressure roll's question";
}

// The external winder's feed speed goes up or down while its control is held; the keypad's belt speed
// key, posted with 1 when pressed and 0 when let go, is the "more" control. Without a winder nothing is
// sent.
TEST_F(KfwPanelCommandsTest, TheWindersFeedSpeedFollowsItsControlsAndTheKeypad) {
    Open(model::kVq3);
    std::vector<std::string> settings;
    PLOTTER& plotter = app_->Control().Plotter();
    ASSERT_EQ(plotter.extWinderPlc, nullptr);
    os::ui::mainPanelQueue().open();
    ASSERT_TRUE(probe_->Show("TestJogs"));
    const auto operate = [this] {
        EXPECT_TRUE(probe_->Press(control::kFeedSpeedMore));
        EXPECT_TRUE(probe_->Press(control::kFeedSpeedLess));
        ZRFapp::PostCommand(panel_code::kBeltSpeedKeys, 1);
        ZRFapp::PostCommand(panel_code::kBeltSpeedKeys, 0);
        probe_->HandlePending();
    };
    operate();
    plotter.extWinderPlc = new RecordingDrive(settings);
    operate();
    const std::vector<std::string> expected = {"AdjustJogSpeed 1 1",  "AdjustJogSpeed 1 0",
                                               "AdjustJogSpeed -1 1", "AdjustJogSpeed -1 0",
                                               "AdjustJogSpeed 1 1",  "AdjustJogSpeed 1 0"};
    EXPECT_EQ(settings, expected);
    ZRFauto::ReleaseDriver(&plotter.extWinderPlc);
}

// A request for the pressure roll (the unit's key, posted 8) switches it, except on models 12 and 13
// while the roll's heater has a set point: there it is the heater's request and the roll stays.
TEST_F(KfwPanelCommandsTest, OnModels12And13TheRollsHeaterTakesTheRollsRequests) {
    struct Case {
        int model;
        int setPoint;
        bool switched, heaterRequest;
    };
    const Case cases[] = {{model::kVq3, 50, true, false},
                          {model::kMiniVesto, 0, true, false},
                          {model::kMiniVesto, 45, false, true},
                          {model::kVqk20, 60, false, true}};
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << "model " << c.model << ", set point " << c.setPoint);
        Open(c.model);
        ZRFparm& roll = ZRFparm::ById(panel_code::kPressureRoll);
        roll.SetValue(0);
        ZRFparm::Find("Status.PressureRollTemperatureSetpoint").SetValue(c.setPoint);
        os::ui::mainPanelQueue().open();
        ASSERT_TRUE(probe_->Show("TestPopups"));
        ZRFapp::PostCommand(panel_code::kPressureRollKey, 1);
        probe_->HandlePending();
        EXPECT_EQ(!roll.IsZero(), c.switched);
        EXPECT_EQ(app_->Control().panel.rollHeaterRequest.load(), c.heaterRequest);
        TearDown();
    }
}

// While the pressure roll is locked (glue-application mode, or a warning under machine control's roll
// mask for the panel: the roll's protection open) it stays off, whether its control switched it on
// itself or a unit asked for it (posted 8), and a heater's request is dropped; a warning outside the
// mask locks nothing.
TEST_F(KfwPanelCommandsTest, WhileThePressureRollIsLockedItStaysOff) {
    enum How { kRequest, kControl };
    struct Case {
        const char* name;
        int model;
        bool glue;
        uint32_t flags;  // the machine's warnings word
        How how;
        bool on;
    };
    const Case cases[] = {
        {"free, a unit's request", model::kVq3, false, 0, kRequest, true},
        {"free, its control", model::kVq3, false, 0, kControl, true},
        {"a cover open (not in the mask)", model::kVq3, false, 0x1, kRequest, true},
        {"protection open, a unit's request", model::kVq3, false, 0x2, kRequest, false},
        {"protection open, its control", model::kVq3, false, 0x3, kControl, false},
        {"glue mode, a unit's request", model::kVq3, true, 0, kRequest, false},
        {"glue mode, its control", model::kVq3, true, 0, kControl, false},
        {"protection open, the heater running", model::kMiniVesto, false, 0x2, kRequest, false}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Open(c.model);
        MachineControl& control = app_->Control();
        control.Lifecycle().PanelWarningMask =
            MachineLifecycle::kPanelWarningMask;  // as the start-up sets it
        control.machineFlags = c.flags;
        ZRFparm::ById(kGlueMode).SetValue(c.glue ? 1 : 0);
        ZRFparm::Find("Status.PressureRollTemperatureSetpoint")
            .SetValue(c.model == model::kMiniVesto ? 45 : 0);
        ZRFparm& roll = ZRFparm::ById(panel_code::kPressureRoll);
        roll.SetValue(c.how == kControl ? 1 : 0);  // the control switches its parameter itself
        os::ui::mainPanelQueue().open();
        ASSERT_TRUE(probe_->Show("TestPopups"));
        if (c.how == kControl)
            probe_->Panel().OnEvent(panel_code::kPressureRoll, 0, false);  // as the control arrives
        else
            ZRFapp::PostCommand(panel_code::kPressureRollKey, 1);
        probe_->HandlePending();
        EXPECT_EQ(!roll.IsZero(), c.on);
        EXPECT_FALSE(control.panel.rollHeaterRequest.load());
        TearDown();
    }
}

// The channels a cleaning takes: the chosen ones, or every colour of the layout when none is chosen;
// where four tanks feed eight channels a channel's tank partner (7 − c) goes with it.
TEST(KfwPanelCleaningTest, TheCleaningTakesTheChosenChannelsAndTheirTankPartners) {
    struct Case {
        uint8_t chosen;
        int colours;
        bool tankPairs;
        uint8_t channels;
    };
    for (const Case c : {Case{0b00000010, 6, false, 0b00000010}, Case{0, 6, false, 0b00111111},
                         Case{0, 8, false, 0xFF}, Case{0b00000010, 8, true, 0b01000010},
                         Case{0b10000001, 8, true, 0b10000001}, Case{0, 3, true, 0b11100111}}) {
        SCOPED_TRACE(testing::Message() << int(c.chosen) << ", " << c.colours << " colours");
        EXPECT_EQ(KfwPanel::CleaningChannels(c.chosen, c.colours, c.tankPairs), c.channels);
    }
}

// With no colour chosen the cleaning asks first: No cleans nothing; Yes runs it on the executor, which
// clears the choice once it is over. Models 10, 11 and 14 with four tanks add the tank partners.
TEST_F(KfwPanelCommandsTest, CleaningAsksWithoutAChoiceAndClearsTheChoiceAfterwards) {
    struct Case {
        int model, id;
        std::vector<int> chosen;  // channels from 0
        int answer;               // to "Clean all colors?", when it is asked
        bool runs;
    };
    const Case cases[] = {
        {model::kVq3, 129, {}, kYes, true},
        {model::kVq3, 128, {}, kNo, false},
        {model::kVq4_16, 130, {1}, kYes, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << "model " << c.model << ", id " << c.id);
        Open(c.model);
        ZRFparm::Find("InkSupply.NumberOftanks").SetValue(1);
        for (const int channel : c.chosen) ZRFparm::ById(131 + channel).SetValue(1);
        ASSERT_TRUE(probe_->Show("TestPopups"));
        {
            QuestionOperator answers(probe_->Display(), c.answer);
            ASSERT_TRUE(probe_->Press(c.id));
            EXPECT_EQ(answers.boxes, c.chosen.empty() ? 1 : 0);
        }
        if (c.runs) {
            // The executor clears the choice once the cycle is over.
            for (int channel = 0; channel < 8; ++channel) {
                const auto until = std::chrono::steady_clock::now() + 20s;
                while (!ZRFparm::ById(131 + channel).IsZero() && std::chrono::steady_clock::now() < until)
                    std::this_thread::sleep_for(1ms);
                EXPECT_TRUE(ZRFparm::ById(131 + channel).IsZero()) << channel;
            }
        } else {
            EXPECT_EQ(probe_->Panel().GetPendingAsyncEvent(), 0);
        }
        TearDown();
    }
}

// An account is added with the level of its button, the administrator's to the administrators; a name
// that exists already ends the addition before the passwords, and passwords that differ add nothing.
TEST_F(KfwPanelCommandsTest, AddAccountAsksNameAndPasswordTwice) {
    Open(model::kVq3);
    ASSERT_TRUE(probe_->Show("TestPopups"));
    struct Case {
        int id;
        std::vector<const char*> typed;
        bool refused;  // the account error's box shows
        const char* name;
        const char* password;  // of the account looked for
        int level;             // its access level; 0: not added
        int users, admins;
    };
    const int users = app_->accounts.UserCount(), admins = app_->accounts.AdminCount();
    const Case cases[] = {
        {kAddAdvancedUser, {"anna", "pw17", "pw17"}, false, "anna", "pw17", 2, users + 1, admins},
        {kAddUser, {"anna"}, true, "anna", "pw17", 2, users + 1, admins},
        {kAddUser, {"bert", "pw1", "pw2"}, true, "bert", "pw1", 0, users + 1, admins},
        {kAddUser, {nullptr}, false, "bert", "pw1", 0, users + 1, admins},
        {kAddAdministrator, {"carl", "pw3", "pw3"}, false, "carl", "pw3", 4, users + 1, admins + 1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        {
            Typist typist(probe_->Display(), c.typed);
            ASSERT_TRUE(probe_->Press(c.id));
            EXPECT_EQ(typist.keyboards, static_cast<int>(c.typed.size()));
            EXPECT_EQ(typist.boxes, c.refused ? 1 : 0);
            EXPECT_EQ(typist.stuck, 0) << "a window stayed open after its answer";
        }
        EXPECT_EQ(ZRFpanel::WindowStack().size(), 1u) << "no keyboard left open";
        std::string name = c.name;
        EXPECT_EQ(app_->accounts.Login(name, c.password, true), c.level);
        EXPECT_EQ(app_->accounts.UserCount(), c.users);
        EXPECT_EQ(app_->accounts.AdminCount(), c.admins);
    }
}

// A parameters backup dropped on the window is restored when its name says it is one and no job runs;
// any other file is ignored.
TEST_F(KfwPanelCommandsTest, ADroppedBackupIsRestored) {
    Open(model::kVq3);
    WorkFolder::Write("Drop.par", "saved");
    const std::vector<BackupEntry> rows = {{"Drop.par", ""}};
    const auto image = ZRFapp::BuildBackup("b", rows);
    ASSERT_NE(image, nullptr);
    struct Case {
        const char* file;
        int32_t job;
        bool restored;
    };
    for (const Case c : {Case{"settings.vqbk", JOB_IDLE, true}, Case{"old.vqx", JOB_IDLE, true},
                         Case{"settings.bak", JOB_IDLE, false}, Case{"settings.vqbk", JOB_PRINTING, false}}) {
        SCOPED_TRACE(testing::Message() << c.file << ", job state " << c.job);
        ASSERT_TRUE(ZRFapp::WriteBackup(c.file, *image));
        WorkFolder::Write("Drop.par", "changed");
        app_->JobState() = c.job;
        ASSERT_TRUE(probe_->Show("TestPopups"));
        const std::string path = (std::filesystem::current_path() / c.file).string();
        ASSERT_TRUE(probe_->Display().deliver(os::ui::Message{
            os::ui::kDropFileMessage, 0, 0,
            std::make_unique<os::ui::OwnedPayload<std::string>>(std::make_unique<std::string>(path))}));
        probe_->HandlePending();
        EXPECT_EQ(WorkFolder::Read("Drop.par"), c.restored ? "saved" : "changed");
    }
    app_->JobState() = JOB_IDLE;
}

}  // namespace
