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

#include "app/kfw_app.h"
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
#include "machine/parms/machine_parameters.h"
#include "oslayer/process/spawn.h"
#include "oslayer/ui/dropped_file.h"
#include "oslayer/ui/message_queue.h"
#include "pages/kit/control_ids.h"
#include "pages/kit/controls.h"
#include "pages/tests/kfw_app_fixture.h"
#include "pages/tests/page_probe.h"
#include "pages/tests/page_waits.h"
#include "pages/tests/popup_chooser.h"
#include "pages/tests/question_operator.h"
#include "pages/tests/window_operator.h"

using namespace std::chrono_literals;

namespace {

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
    static ButtonsPage page("TestPopups", {{128, kButton},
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

// The media feed's buttons, lit while the media feeds their way.
constexpr uint32_t kFeedButton = 0x401;
ButtonsPage& FeedsPage() {
    static ButtonsPage page("TestFeeds", {{panel_code::kMediaFeedForward, kFeedButton},
                                          {panel_code::kMediaFeedReverse, kFeedButton}});
    return page;
}

// The carriage's and the capping's controls.
ButtonsPage& CarriagePage() {
    static ButtonsPage page(
        "TestCarriage",
        {{control::kHome, kButton}, {28, kButton}, {149, kButton}, {150, kButton}, {1409, kButton}});
    return page;
}

// Test prints started from the panel's route table, one per range of ids.
ButtonsPage& TestDrawsPage() {
    static ButtonsPage page("TestDraws", {{25, kButton},
                                          {446, kButton},
                                          {449, kButton},
                                          {453, kButton},
                                          {457, kButton},
                                          {464, kButton},
                                          {1327, kButton},
                                          {1341, kButton},
                                          {1344, kButton}});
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
        FeedsPage();
        CarriagePage();
        probe_ = std::make_unique<PageProbe>(*app_);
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

// The commands that machine control receives, as "id:arg0,arg1".
class CommandRecorder {
  public:
    explicit CommandRecorder(CommandExecutor& executor) : executor_(executor) {
        executor.SetDisabled(false);
        executor.CreateOwnEvents();
        for (const int id :
             {CMD_MEDIA_FEED, CMD_X_JOG, CMD_Z_JOG, CMD_X_POSITION, CMD_SET_CAPPING, CMD_Z_POSITION}) {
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

// The media feed. A unit's key, posted as 103 or 104 with 1, feeds at once and never asks about the
// pressure roll; a posted 105 stops. The panel's feed button starts the feed its way, asking about the
// pressure roll on the first forward press only, and stops it when pressed while the media feeds so.
TEST_F(KfwPanelCommandsTest, TheMediaFeedFromAUnitsKeysAndFromThePanelsButtons) {
    Open(model::kVq4_16);
    ZRFparm::Find("Options.PressureRoll").SetValue(1);
    ZRFparm::Find("Options.DisablePressureRollRequest").SetValue(0);
    CommandRecorder recorder(app_->Control().Executor());
    os::ui::mainPanelQueue().open();
    ASSERT_TRUE(probe_->Show("TestFeeds"));
    constexpr int kForward = panel_code::kMediaFeedForward, kReverse = panel_code::kMediaFeedReverse;
    struct Step {
        bool posted;  // else a press on the button
        int id, param;
        int feeding;  // the machine's feed direction before the step
        const char* command;
        int questions;  // asked so far
    };
    const Step steps[] = {
        {true, kForward, 1, 0, "CMD_MEDIA_FEED:1,0", 0},
        {true, panel_code::kMediaFeedStop, 0, 1, "CMD_MEDIA_FEED:0,0", 0},
        {true, kReverse, 1, 0, "CMD_MEDIA_FEED:-1,0", 0},
        {true, kForward, 0, -1, "CMD_MEDIA_FEED:0,0", 0},
        {false, kReverse, 0, 0, "CMD_MEDIA_FEED:-1,0", 0},
        {false, kReverse, 0, -1, "CMD_MEDIA_FEED:0,0", 0},
        {false, kForward, 0, 0, "CMD_MEDIA_FEED:1,0", 1},
        {false, kForward, 0, 1, "CMD_MEDIA_FEED:0,0", 1},
        {false, kForward, 0, -1, "CMD_MEDIA_FEED:1,0", 1},
    };
    QuestionOperator answers(probe_->Display(), kNo);
    for (const Step& step : steps) {
        SCOPED_TRACE(testing::Message()
                     << (step.posted ? "posted " : "button ") << step.id << " feeding " << step.feeding);
        app_->Control().Plotter().mediaFeed.mediaFeeding = step.feeding;
        if (step.posted) {
            ZRFapp::PostCommand(uint64_t(step.id), step.param);
            probe_->HandlePending();
        } else {
            ASSERT_TRUE(probe_->Press(step.id));
        }
        ASSERT_TRUE(PanelIdle(*probe_));
        EXPECT_EQ(recorder.Take(), std::vector<std::string>{step.command});
        EXPECT_EQ(answers.boxes, step.questions);
    }
    app_->Control().Plotter().mediaFeed.mediaFeeding = 0;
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

// The carriage's own moves and the capping, each on the executor with the machine's commands in order:
// the maintenance position opens the capping first; the capping button closes an open capping and
// opens a closed one; the capping pumps run under an open capping as their switch says; "keep capping
// open" opens it when it is switched on.
TEST_F(KfwPanelCommandsTest, TheMaintenancePositionAndTheCappingControls) {
    Open(model::kVq3);
    ZRFparm::Find("Motion.Carriage.CappingPositionZ").SetValue(0);
    ZRFparm::Find("Motion.Carriage.WipingPositionZ").SetValue(0);
    ZRFparm::Find("Motion.Carriage.MaintenancePosition").SetValue(250000);
    ZRFparm::Find("Motion.Carriage.JogSpeed").SetValue(20);
    ZRFparm::Find("Motion.Carriage.MaxSpeedRange").SetValue(500);
    ZRFparm::Find("HeadsLayout.NumberOfColors").SetValue(4);
    PLOTTER& plotter = app_->Control().Plotter();
    plotter.modelId = model::kVq3;  // the capping by the carriage's height, as machine control's start sets
    CommandRecorder recorder(app_->Control().Executor());
    ASSERT_TRUE(probe_->Show("TestCarriage"));
    const auto press = [&](int id) {
        EXPECT_TRUE(probe_->Press(id));
        EXPECT_TRUE(PanelIdle(*probe_));
        return recorder.Take();
    };
    plotter.zAxis.position = 0;  // capped
    using Lines = std::vector<std::string>;
    EXPECT_EQ(press(149), (Lines{"CMD_SET_CAPPING:0,0", "CMD_X_POSITION:250000,0"}));
    EXPECT_EQ(press(28), (Lines{"CMD_SET_CAPPING:0,0"}));
    plotter.zAxis.position = ZCounts(5);  // well above the wiping height: open
    EXPECT_EQ(press(28), (Lines{"CMD_SET_CAPPING:1,0"}));

    // The pumps' switch on, then off: under a closed capping it opens first.
    plotter.zAxis.position = 0;
    EXPECT_EQ(press(150), (Lines{"CMD_SET_CAPPING:0,0"}));
    for (int c = 0; c < 8; ++c) EXPECT_EQ(plotter.legacy.cappingPumps[size_t(c)].load(), c < 4 ? 1 : 0) << c;
    plotter.zAxis.position = ZCounts(5);
    EXPECT_EQ(press(150), Lines{});
    for (int c = 0; c < 8; ++c) EXPECT_EQ(plotter.legacy.cappingPumps[size_t(c)].load(), 0) << c;

    ZRFparm::ById(1409).SetValue(0);
    EXPECT_EQ(press(1409), (Lines{"CMD_SET_CAPPING:0,0"}));  // switched on
    EXPECT_EQ(press(1409), Lines{});                         // switched off
}

// Move to home from beyond the capping: the capping pumps stop and their switch is cleared, the
// carriage is marked away, goes to the capping, the capping closes and the heads go to their gap.
// At the capping already it logs its start and does nothing more.
TEST_F(KfwPanelCommandsTest, MoveToHomeStopsTheCappingPumpsAndParksTheCarriage) {
    Open(model::kVq3);
    ZRFparm::Find("Motion.Carriage.CappingPositionZ").SetValue(0);
    ZRFparm::Find("Motion.Carriage.WipingPositionZ").SetValue(0);
    ZRFparm::Find("Motion.Carriage.CappingPosition").SetValue(1000);
    ZRFparm::Find("Motion.CarriageHeight.EncoderResolution").SetValue(25400);
    ZRFparm::Find("Motion.CarriageHeight.Offset").SetValue(100);
    ZRFparm::ById(181).SetValue(2.0);  // the head gap, mm: 2000 counts above the offset
    ZRFparm::ById(150).SetValue(1);
    PLOTTER& plotter = app_->Control().Plotter();
    plotter.modelId = model::kVq3;
    for (auto& pump : plotter.legacy.cappingPumps) pump = 1;
    plotter.xAxis.position = 5000;
    plotter.zAxis.position = ZCounts(5);
    CommandRecorder recorder(app_->Control().Executor());
    ASSERT_TRUE(probe_->Show("TestCarriage"));
    ASSERT_TRUE(probe_->Press(control::kHome));
    ASSERT_TRUE(PanelIdle(*probe_));
    EXPECT_EQ(recorder.Take(), (std::vector<std::string>{"CMD_X_POSITION:1000,0", "CMD_SET_CAPPING:1,0",
                                                         "CMD_Z_POSITION:2100,0"}));
    for (const auto& pump : plotter.legacy.cappingPumps) EXPECT_EQ(pump.load(), 0);
    EXPECT_TRUE(ZRFparm::ById(150).IsZero());

    plotter.zAxis.position = 0;  // at the capping
    ASSERT_TRUE(probe_->Press(control::kHome));
    ASSERT_TRUE(PanelIdle(*probe_));
    EXPECT_TRUE(recorder.Take().empty());
}

// A test print button that the panel routes starts the test print through the shell, by the button's id.
TEST_F(KfwPanelCommandsTest, ATestPrintButtonStartsItsTestPrintThroughTheShell) {
    TestDrawsPage();
    probe_ = std::make_unique<PageProbe>(PageProbe::OnFakePrinter{.model = model::kVq3});
    ASSERT_TRUE(probe_->Show("TestDraws"));
    std::vector<std::string> expected;
    for (const int id : {25, 446, 449, 453, 457, 464, 1327, 1341, 1344}) {
        ASSERT_TRUE(probe_->Press(id)) << id;
        expected.push_back("RunTestDraw " + std::to_string(id));
    }
    EXPECT_EQ(probe_->Shell().Calls(), expected);
}

// The print area keeps its end when its start moves (the width is what remains of it, at least 10 mm)
// and its start when its width changes; a narrower machine cuts it to what it can print.
TEST_F(KfwPanelCommandsTest, ThePrintAreaKeepsItsEndWhenItsStartMoves) {
    Open(model::kVq3);
    ZRFparm& machine = ZRFparm::ById(944);
    ZRFparm& start = ZRFparm::ById(40);
    ZRFparm& width = ZRFparm::ById(41);
    machine.SetValue(1800);
    start.SetValue(0);
    width.SetValue(1800);
    app_->Control().panel.printEnd = 1800;
    KfwPanel& panel = probe_->Panel();
    const auto area = [&] { return std::make_pair(start.Value(), width.Value()); };
    start.SetValue(1000);
    panel.OnEvent(40, 0, false);
    EXPECT_EQ(area(), std::make_pair(1000.0, 800.0));
    EXPECT_EQ(width.max, 800);
    width.SetValue(500);
    panel.OnEvent(41, 0, false);
    start.SetValue(200);
    panel.OnEvent(40, 0, false);
    EXPECT_EQ(area(), std::make_pair(200.0, 1300.0));
    start.SetValue(1498);
    panel.OnEvent(40, 0, false);
    EXPECT_EQ(area(), std::make_pair(1498.0, 10.0));
    machine.SetValue(1200);
    panel.OnEvent(944, 0, false);
    EXPECT_EQ(area(), std::make_pair(1190.0, 10.0));
    EXPECT_EQ(start.max, 1200);
    EXPECT_EQ(width.max, 10);
    EXPECT_EQ(app_->Control().panel.printEnd.load(), 1200);
}

// Whatever start the operator types and whatever end the area had, the area stays on the machine: a
// start at the machine's far edge leaves the narrowest print, an end beyond the machine (an area kept from
// before) is cut at the machine's edge.
TEST_F(KfwPanelCommandsTest, AStartEditKeepsThePrintAreaOnTheMachine) {
    Open(model::kVq3);
    ZRFparm& start = ZRFparm::ById(40);
    ZRFparm& width = ZRFparm::ById(41);
    ZRFparm::ById(944).SetValue(1800);
    const struct {
        double end, typed, start, width;
    } cases[] = {
        {1800, 1800, 1790, 10},  // at the far edge
        {1800, 1795, 1790, 10},  // the narrowest print would end beyond it
        {2800, 1000, 1000, 800}, {2800, 500, 500, 1300}, {1800, 0, 0, 1800},
    };
    for (const auto& c : cases) {
        app_->Control().panel.printEnd = c.end;
        start.SetValue(c.typed);
        probe_->Panel().OnEvent(40, 0, false);
        EXPECT_EQ(std::make_pair(start.Value(), width.Value()), std::make_pair(c.start, c.width))
            << "end " << c.end << ", typed " << c.typed;
        EXPECT_EQ(width.max, 1800 - c.start) << "end " << c.end << ", typed " << c.typed;
        EXPECT_LE(width.min, width.max);
    }
}

}  // namespace
