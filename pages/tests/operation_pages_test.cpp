// The smaller operation pages on a fake printer with the machine's parameters: the washer options'
// lists, the feed compensation's anti-foam row, the head gap keyboard's moves, the test print page,
// the standby picture; and every operation page shown on every model without a crash or two live
// controls of one id.
#include <gtest/gtest.h>

#include <chrono>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "frameworklib/parms/zrf_parm.h"
#include "frameworklib/tests/work_folder.h"
#include "machine/control/command_executor.h"
#include "machine/model/io_ids.h"
#include "machine/model/machine_states.h"
#include "machine/model/model_sets.h"
#include "machine/parms/machine_parameters.h"
#include "pages/kit/control_ids.h"
#include "pages/kit/warning_line.h"
#include "pages/operation/feed_washer_pages.h"
#include "pages/operation/head_gap_keyboard.h"
#include "pages/operation/mode_pages.h"
#include "pages/operation/standby_page.h"
#include "pages/operation/startup_page.h"
#include "pages/operation/test_print_page.h"
#include "pages/shell/page_list.h"
#include "pages/tests/page_parameters.h"
#include "pages/tests/page_probe.h"
#include "pages/tests/question_operator.h"

namespace {

using State = printer::FakePrinter::State;
using Washer = UI_PAGE_WasherOptions;
using Keyboard = UI_PAGE_HeadGap_Keyboard;

std::string Command(int id, const std::string& rest) {
    return "RunCommand " + std::to_string(id) + " " + rest;
}

class OperationPagesTest : public ::testing::Test {
  protected:
    void Open(int model) {
        probe_.reset();
        parameters_.reset();
        parameters_.emplace(model);
        probe_.emplace(PageProbe::OnFakePrinter{.model = model});
        probe_->Fake().Set([](State& s) { s.machineState = ST_RUNNING; });
    }
    PageProbe& Probe() { return *probe_; }
    printer::FakePrinter& Fake() { return probe_->Fake(); }

    WorkFolder folder_{"operation_pages"};
    std::optional<PageParameters> parameters_;
    std::optional<PageProbe> probe_;
};

// Each list's entry sets its washer setting: water flow and brush speed in tens of percent, the blade
// cleaning in fifties of metres; an entry outside its list changes nothing.
TEST_F(OperationPagesTest, TheWasherListsSetTheirSettings) {
    Open(model::kVqk20);
    ZRFparm::Find("Options.WasherMovingBlade").SetValue(1);
    struct Case {
        int list, index;
        const char* setting;
        int value;
    };
    const Case cases[] = {
        {Washer::kWaterFlowList, 0, "Settings.Washer.WaterFlow", 10},
        {Washer::kWaterFlowList, 9, "Settings.Washer.WaterFlow", 100},
        {Washer::kWaterFlowList, 4, "Settings.Washer.WaterFlow", 50},
        {Washer::kBrushSpeedList, 0, "Settings.Washer.BrushSpeed", 10},
        {Washer::kBrushSpeedList, 9, "Settings.Washer.BrushSpeed", 100},
        {Washer::kBladeCleaningList, 0, "Settings.Washer.BladeCleaningFrequency", 0},
        {Washer::kBladeCleaningList, 1, "Settings.Washer.BladeCleaningFrequency", 50},
        {Washer::kBladeCleaningList, 6, "Settings.Washer.BladeCleaningFrequency", 300},
    };
    ZRFpage* page = ZRFpage::Find(WasherOptionsName());
    ASSERT_NE(page, nullptr);
    for (const Case& c : cases) {
        SCOPED_TRACE(std::to_string(c.list) + " " + std::to_string(c.index));
        ZRFparm::Find(c.setting).SetValue(77);
        ZRFparm::ById(c.list).SetValue(c.index);
        EXPECT_TRUE(page->OnEvent(c.list, false));
        EXPECT_EQ(ZRFparm::Find(c.setting).Value(), c.value);
    }
    // A value no entry has (a peer's): the setting stays.
    ZRFparm::Find("Settings.Washer.BladeCleaningFrequency").SetValue(100);
    page->OnEvent(Washer::kBladeCleaningList, false);  // the list holds 6 from the last case
    EXPECT_EQ(ZRFparm::Find("Settings.Washer.BladeCleaningFrequency").Value(), 300);
    EXPECT_EQ(Washer::PercentOf(9), 100);
    EXPECT_EQ(Washer::MetresOf(6), 300);
    EXPECT_TRUE(page->OnEvent(Washer::kCleanNow, false));
    EXPECT_TRUE(Fake().RequestSet(printer::Request::BladeCleaning, 0));
    EXPECT_FALSE(page->OnEvent(Washer::kAirBlade, false)) << "the air blade is its parameter's";
}

// The floating window's height and the lists on it by model and option.
TEST_F(OperationPagesTest, TheWasherOptionsWindowGrowsWithItsControls) {
    struct Case {
        int model;
        bool movingBlade, airBlade;
        double height;
        std::vector<int> ids;
    };
    const Case cases[] = {
        {model::kVqk, false, false, 1.25, {70}},
        {model::kVqk20, false, false, 2.25, {70, 73}},
        {model::kVqk20, true, false, 4.0, {70, 73, 76, 77}},
        {model::kMiniVesto, true, true, 5.0, {70, 73, 76, 77, 79}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.model);
        Open(c.model);
        ZRFparm::Find("Options.WasherMovingBlade").SetValue(c.movingBlade ? 1 : 0);
        ZRFparm::Find("Options.BeltAirBlade").SetValue(c.airBlade ? 1 : 0);
        EXPECT_DOUBLE_EQ(Washer::FloatingHeight(c.model), c.height);
        ZRFpage* page = ZRFpage::Find(WasherOptionsName());
        page->BuildControls(page);
        std::vector<int> ids;
        for (int i = 0; i < page->ElementCount(); ++i) ids.push_back(page->Elements()[i].id);
        EXPECT_EQ(ids, c.ids);
    }
}

// The anti-foam row only with a washer; its shot only while the washer is up; a changed timing is
// saved to the current media profile.
TEST_F(OperationPagesTest, TheAntiFoamRowFollowsTheWasher) {
    for (int model = 0; model < model::kCount; ++model) {
        SCOPED_TRACE(model);
        Open(model);
        Fake().Set([](State& s) { s.remote = true; });
        ASSERT_TRUE(Probe().Show(RemoteModePageName()));
        ASSERT_TRUE(Probe().Find(195)) << "the feed compensation everywhere";
        EXPECT_EQ(Probe().Find(68).has_value(), model::kWasher.Has(model));
    }
    Open(model::kVqk);
    Fake().Set([](State& s) { s.remote = true; });
    ASSERT_TRUE(Probe().Show(RemoteModePageName()));
    EXPECT_FALSE(Probe().Find(68)->enabled) << "the washer is down";
    Fake().Set([](State& s) { s.readings.washerUp = true; });
    Probe().Update();
    EXPECT_TRUE(Probe().Find(68)->enabled);
    ZRFpage* page = ZRFpage::Find(FeedCompAndWasherName());
    EXPECT_TRUE(page->OnEvent(204, false));
    EXPECT_TRUE(page->OnEvent(203, false));
    EXPECT_EQ(Fake().Count("SaveMedia Default"), 2);
}

// Check height and the arrows: every move waits for the one before; nothing moves on an invalid
// keyboard value but the jog's end; a capping that does not open stops the left jog with a message.
TEST_F(OperationPagesTest, TheHeadGapKeyboardMovesOnlyOnAValidValue) {
    Open(model::kVq3);
    parm::Set(parm::kMediaHeadHeight, 2.5);
    parm::Set(parm::kHeightResolution, 2540);
    parm::Set(parm::kHeightOffset, 7);
    parm::Set(943, 1200);  // the carriage's printing position
    parm::Set(parm::kCarriageJogSpeed, 50);
    parm::Set(parm::kCarriageMaxSpeedRange, 4000);
    EXPECT_EQ(HeadGapCounts(2.5), 257);  // 2.5 mm at 100 counts a millimetre, plus 7
    const std::string jogOff = Command(CMD_X_JOG, "wait 0 0"),
                      zMove = Command(CMD_Z_POSITION, "wait 257 0 0");
    const std::string open = Command(CMD_SET_CAPPING, "wait 0"),
                      toPrint = Command(CMD_X_POSITION, "wait 1200 0 2000 0 0 0");
    struct Case {
        const char* what;
        int id;
        bool pressed, valid, atCapping, succeeds;
        std::vector<std::string> commands;
    };
    const Case cases[] = {
        {"check height", Keyboard::kCheckHeight, true, true, false, true, {zMove}},
        {"check height, invalid value", Keyboard::kCheckHeight, true, false, false, true, {}},
        {"left away from the capping",
         Keyboard::kLeft,
         true,
         true,
         false,
         true,
         {Command(CMD_X_JOG, "wait 1 1")}},
        {"left at the capping",
         Keyboard::kLeft,
         true,
         true,
         true,
         true,
         {open, toPrint, Command(CMD_X_JOG, "wait 1 1")}},
        {"left, capping fails", Keyboard::kLeft, true, true, true, false, {open}},
        {"left, invalid value", Keyboard::kLeft, true, false, true, true, {}},
        {"left released", Keyboard::kLeft, false, true, true, true, {jogOff}},
        {"left released, invalid value", Keyboard::kLeft, false, false, false, true, {jogOff}},
        {"right away from the capping",
         Keyboard::kRight,
         true,
         true,
         false,
         true,
         {Command(CMD_X_JOG, "wait 1 0")}},
        {"right at the capping", Keyboard::kRight, true, true, true, true, {}},
        {"right released at the capping", Keyboard::kRight, false, true, true, true, {jogOff}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        Fake().Set([&c](State& s) {
            s.statuses[status::kCappingClosed] = c.atCapping;
            s.commandResult = c.succeeds;
        });
        Fake().ClearCommands();
        // The message of a capping that did not open is acknowledged by the operator.
        QuestionOperator operatorAtPanel(Probe().Display(), 0);
        if (c.id == Keyboard::kCheckHeight)
            Keyboard::CheckHeight(Fake(), c.valid);
        else
            Keyboard::Arrow(Fake(), c.id, c.pressed, c.valid);
        EXPECT_EQ(Fake().Commands(), c.commands);
        EXPECT_EQ(operatorAtPanel.boxes.load(), c.succeeds || c.commands.empty() ? 0 : 1);
    }
}

// The keyboard page's controls exist on models 3 to 14 only.
TEST_F(OperationPagesTest, TheHeadGapKeyboardHasControlsFromModel3) {
    for (int model = 0; model < model::kCount; ++model) {
        SCOPED_TRACE(model);
        Open(model);
        ZRFpage* page = ZRFpage::Find(HeadGapKeyboardName());
        page->BuildControls(page);
        EXPECT_EQ(page->ElementCount(), model > 2 ? 3 : 0);
    }
}

// The test print page's status line: a fold, the end of the media, else the job's state.
TEST_F(OperationPagesTest, TheTestPrintStatusLineNamesAFoldFirst) {
    struct Case {
        const char* what;
        bool fold, mediaEnd;
        int32_t job;
        const char* text;
    };
    const Case cases[] = {
        {"fold", true, true, JOB_PRINTING, "<Fold detected!>"},
        {"end of media", false, true, JOB_PRINTING, "<End of media>"},
        {"idle", false, false, JOB_IDLE, "<Ready>"},
        {"starting", false, false, JOB_STARTING, "<Starting print job...>"},
        {"receiving", false, false, JOB_RECEIVING, "<Receiving data>: 50 %"},
        {"reserved", false, false, JOB_RESERVED, "unchanged"},
        {"heating", false, false, JOB_HEATING, "<Warming up inks...>"},
        {"printing", false, false, JOB_PRINTING, "<Printing>: 25 %"},
        {"aborting", false, false, JOB_ABORTING, "<Aborting...>"},
    };
    printer::FakePrinter fake;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        fake.Set([&c](State& s) {
            s.warnings.foldLatched = c.fold;
            s.warnings.word = c.mediaEnd ? warnings::kMediaEnd : 0;
            s.jobState = c.job;
            s.engine = {
                .present = true, .receivedLines = 50, .height = 100, .printedSwathes = 3, .totalSwathes = 12};
        });
        EXPECT_EQ(UI_PAGE_TestPrintPage::StatusText(fake, "unchanged"), c.text);
    }
}

// Pause and Continue drive the test job; a test that ended by itself is finished at the next update,
// which takes the panel back to where the test started.
TEST_F(OperationPagesTest, TheTestPrintPagePausesContinuesAndEnds) {
    Open(model::kVq3);
    Fake().Set([](State& s) {
        s.remote = true;
        s.testPrint.running = true;
        s.jobState = JOB_PRINTING;
    });
    ASSERT_TRUE(Probe().Show(TestPrintPageName()));
    EXPECT_EQ(Probe().Find(UI_PAGE_TestPrintPage::kPause)->value, 0);
    EXPECT_EQ(Probe().Find(UI_PAGE_TestPrintPage::kContinue)->value, 1);
    ASSERT_TRUE(Probe().Press(UI_PAGE_TestPrintPage::kContinue));
    EXPECT_EQ(Fake().Count("ContinueTestPrint"), 0) << "already in remote mode";
    ASSERT_TRUE(Probe().Press(UI_PAGE_TestPrintPage::kPause));
    EXPECT_EQ(Fake().Count("EnterLocalMode wait"), 1);
    Fake().Set([](State& s) { s.testPrint.paused = true; });
    Probe().Update();
    EXPECT_EQ(Probe().Find(UI_PAGE_TestPrintPage::kPause)->value, 1);
    EXPECT_EQ(Probe().Find(UI_PAGE_TestPrintPage::kContinue)->value, 0);
    ASSERT_TRUE(Probe().Press(UI_PAGE_TestPrintPage::kContinue));
    EXPECT_EQ(Fake().Count("ContinueTestPrint"), 1);
    EXPECT_EQ(Fake().Count("EndTestPrint"), 0);
    Fake().Set([](State& s) { s.testPrint.running = false; });
    Probe().Update();
    EXPECT_EQ(Fake().Count("EndTestPrint"), 1);
}

// A double tap on the local page where no control is shows the standby picture (a single tap, or a
// double tap on another page, does not); a touch on the picture returns to the local page, which goes on
// to the remote page in remote mode.
TEST_F(OperationPagesTest, ADoubleTapOnTheLocalPageShowsStandbyAndATouchReturns) {
    Open(model::kVq3);
    // Between the jog block and the ink drops: no control there.
    const auto [x, y] = Probe().Panel().GridToPixels(5.0, 6.8);
    ASSERT_TRUE(Probe().Show("Cleaning"));
    Probe().PressAt(x, y);
    Probe().PressAt(x, y);
    EXPECT_EQ(Probe().Shown(), "Cleaning");
    ASSERT_TRUE(Probe().Show(LocalModePageName()));
    Probe().PressAt(x, y);
    EXPECT_EQ(Probe().Shown(), LocalModePageName());
    Probe().PressAt(x, y);
    ASSERT_EQ(Probe().Shown(), StandbyPageName());
    const std::optional<PageProbe::Control> picture = Probe().Find(UI_PAGE_Standby::kPicture);
    ASSERT_TRUE(picture);
    EXPECT_EQ(picture->w, 800);
    EXPECT_EQ(picture->h, 600);
    ASSERT_TRUE(Probe().Press(UI_PAGE_Standby::kPicture));
    EXPECT_EQ(Probe().Shown(), LocalModePageName());
    ASSERT_TRUE(Probe().Show(StandbyPageName()));
    Fake().Set([](State& s) { s.remote = true; });
    ASSERT_TRUE(Probe().Press(UI_PAGE_Standby::kPicture));
    Probe().Update();
    EXPECT_EQ(Probe().Shown(), RemoteModePageName());
}

// The media fields: half a cell to the left with the unwinder's torque on model 12; the media name
// gives room to the UV lamps or the tension field.
TEST_F(OperationPagesTest, TheLocalPagesMediaFieldsByModel) {
    struct Case {
        int model;
        bool uv;
        std::vector<int> present, absent;
    };
    const Case cases[] = {
        {model::kVq3, false, {172, 181, 173}, {223, 178, 179}},
        {model::kVq3, true, {172, 179, 181, 173}, {223, 178}},
        {model::kMiniVesto, false, {223, 172, 181, 173}, {178, 179}},
    };
    std::map<int, int> headGapX;
    for (const Case& c : cases) {
        SCOPED_TRACE(std::to_string(c.model) + (c.uv ? " uv" : ""));
        Open(c.model);
        Fake().Set([&c](State& s) { s.options.uv = c.uv; });
        ASSERT_TRUE(Probe().Show(LocalModePageName()));
        for (const int id : c.present) EXPECT_TRUE(Probe().Find(id)) << id;
        for (const int id : c.absent) EXPECT_FALSE(Probe().Find(id)) << id;
        headGapX[c.model] = Probe().Find(181)->x;
    }
    EXPECT_EQ(headGapX[model::kVq3] - headGapX[model::kMiniVesto], Probe().Panel().gridCellWidth / 2);
    struct Tension {
        int model;
        bool uv;
        int winderType, builtin;
        bool field;
    };
    const Tension tensions[] = {
        {model::kVq4_16, false, 0, 0, true},  {model::kVq4Evo17, false, 0, 0, true},
        {model::kVq3Evo, false, 0, 0, true},  {model::kVq3, false, 0, 0, false},
        {model::kVq4_16, true, 0, 0, false},  {model::kVq4_16, false, 1, 0, false},
        {model::kVq4_16, false, 0, 1, false},
    };
    for (const Tension& t : tensions) {
        SCOPED_TRACE(t.model);
        Open(t.model);
        Fake().Set([&t](State& s) { s.options.uv = t.uv; });
        ZRFparm::Find("Motion.Winder.Type").SetValue(t.winderType);
        ZRFparm::Find("Options.BuiltinWinderUnwinder").SetValue(t.builtin);
        EXPECT_EQ(UI_PAGE_LocalModePage::TensionField(Fake()), t.field);
        ASSERT_TRUE(Probe().Show(LocalModePageName()));
        EXPECT_EQ(Probe().Find(178).has_value(), t.field);
    }
}

// The belt moves back: the feed stops, the washer goes down on the machines that have one, and the
// winders' mode is set around the move and restored whatever the commands answer.
TEST_F(OperationPagesTest, TheBeltBackSequence) {
    struct Case {
        int model;
        bool succeeds;
    };
    for (const Case c : {Case{model::kVq3, true}, Case{model::kVqk20, true}, Case{model::kVqk20, false}}) {
        SCOPED_TRACE(std::to_string(c.model) + (c.succeeds ? "" : " failing"));
        Open(c.model);
        ZRFparm::Find("Motion.Belt.MoveBackButtonOffset").SetValue(100);
        parm::Set(parm::kBeltResolution, 2540);
        parm::Set(parm::kBeltJogSpeed, 50);
        parm::Set(parm::kBeltMaxSpeedRange, 1000);
        Fake().Set([&c](State& s) { s.commandResult = c.succeeds; });
        UI_PAGE_LocalModePage::BeltBack(Fake());
        std::vector<std::string> expected = {Command(CMD_MEDIA_FEED, "0")};
        if (model::kWasher.Has(c.model)) {
            expected.push_back("WaitCommand " + std::to_string(CMD_WASHER) + " 30");
            expected.push_back(Command(CMD_WASHER, "wait 0"));
        }
        expected.push_back(Command(CMD_UW_SETOPMODE, "wait 1"));
        expected.push_back(Command(CMD_Y_POSITION, "wait -10000 1 500 0"));
        expected.push_back(Command(CMD_UW_SETOPMODE, "wait 0"));
        EXPECT_EQ(Fake().Commands(), expected);
    }
    // The button exists only with an offset.
    Open(model::kVq3);
    ZRFparm::Find("Motion.Belt.MoveBackButtonOffset").SetValue(0);
    ASSERT_TRUE(Probe().Show(LocalModePageName()));
    EXPECT_FALSE(Probe().Find(29));
    ZRFparm::Find("Motion.Belt.MoveBackButtonOffset").SetValue(50);
    ASSERT_TRUE(Probe().Show(LocalModePageName()));
    EXPECT_TRUE(Probe().Find(29));
}

// Power control without a job: Power off in Abort's place, and after the question the power-off
// request; the web's power-off is allowed while no job exists.
TEST_F(OperationPagesTest, PowerOffAfterTheQuestion) {
    Open(model::kVq3);
    ZRFparm::Find("Devices.Enable.PowerControl").SetValue(1);
    ASSERT_TRUE(Probe().Show(LocalModePageName()));
    EXPECT_TRUE(Fake().RequestSet(printer::Request::PowerOffAllowed, 0));
    EXPECT_FALSE(Probe().Find(panel_code::kAbortPrint));
    {
        QuestionOperator no(Probe().Display(), kNo);
        ASSERT_TRUE(Probe().Press(24));
    }
    EXPECT_FALSE(Fake().RequestSet(printer::Request::PowerOffRequest, 0));
    {
        QuestionOperator yes(Probe().Display(), kYes);
        ASSERT_TRUE(Probe().Press(24));
    }
    EXPECT_TRUE(Fake().RequestSet(printer::Request::PowerOffRequest, 0));
    Fake().Set([](State& s) { s.jobState = JOB_STARTING; });
    Probe().Update();
    Probe().Update();
    EXPECT_FALSE(Fake().RequestSet(printer::Request::PowerOffAllowed, 0));
    EXPECT_TRUE(Probe().Find(panel_code::kAbortPrint));
    EXPECT_FALSE(Probe().Find(24));
}

// The remote page's media line, with the unwinder's force on model 12.
TEST_F(OperationPagesTest, TheRemotePagesMediaLine) {
    struct Case {
        int model;
        const char* code;
        bool unwinder;
        const char* text;
    };
    const Case cases[] = {
        {model::kVq3, "ABC", false, "<Media>: Default - <Head gap>: 3.0 - <Media code>: ABC"},
        {model::kVq3, "", false, "<Media>: Default - <Head gap>: 3.0 "},
        {model::kMiniVesto, "ABC", true,
         "<Media>: Default - <Head gap>: 3.0 - <Media code>: ABC UForce:40 % (10.0)"},
        {model::kMiniVesto, "", false, "<Media>: Default - <Head gap>: 3.0  "},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        Open(c.model);
        ZRFparm::Find("Status.CurrentMediaCode").SetText(c.code);
        parm::Set(parm::kMediaHeadHeight, 2.5);
        ZRFparm::Find("Motion.CarriageHeight.OffsetMM").SetValue(0.5);
        ZRFparm::Find("Devices.Enable.Unwinder").SetValue(1);
        ZRFparm::Find("Settings.Unwinder.TargetTorque").SetValue(40);
        Fake().Set([&c](State& s) {
            s.remote = true;
            s.readings.unwinderInUse = c.unwinder;
            s.readings.unwinderReadings = {3, 16};
        });
        EXPECT_EQ(UI_PAGE_RemoteModePage::MediaInfoText(Fake()), c.text);
        ASSERT_TRUE(Probe().Show(RemoteModePageName()));
        EXPECT_EQ(Probe().Find(95)->text, c.text);
    }
}

// On models 0 to 2 a changed head gap is saved at once and the heads move to it on the panel's
// executor; on the others only the save.
TEST_F(OperationPagesTest, AChangedHeadGapMovesTheHeadsOnTheOldModels) {
    for (const int model : {model::kVq6, model::kVq3}) {
        SCOPED_TRACE(model);
        Open(model);
        parm::Set(parm::kHeightResolution, 2540);
        parm::Set(parm::kHeightOffset, 0);
        parm::Set(parm::kMediaHeadHeight, 3);
        ASSERT_TRUE(Probe().Show(LocalModePageName()));
        ZRFpage* local = ZRFpage::Find(LocalModePageName());
        EXPECT_TRUE(local->OnEvent(181, false));
        EXPECT_EQ(Fake().Count("SaveMedia Default"), 1);
        const std::string move = Command(CMD_Z_POSITION, "wait 300");
        if (!IsLegacyModel(model)) {
            EXPECT_EQ(Fake().Count(move), 0);
            continue;
        }
        for (int i = 0; i < 2000 && Fake().Count(move) == 0; ++i) {
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
            Probe().HandlePending();
        }
        EXPECT_EQ(Fake().Count(move), 1);
        // The executor ends the event by painting the pressed control again: the panel stays until then.
        for (int i = 0; i < 2000 && Probe().Panel().busy; ++i)
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        EXPECT_FALSE(Probe().Panel().busy);
    }
}

// Every page that is shown by itself, with its sub pages, on every model and in the states it shows
// differently: no crash, and no id held by two live controls.
class EveryModelTest : public OperationPagesTest, public ::testing::WithParamInterface<int> {};

TEST_P(EveryModelTest, EveryPageHasEachIdOnce) {
    struct Scene {
        const char* page;
        void (*arrange)(State&);
    };
    const Scene scenes[] = {
        {"StartupPage", [](State& s) { s.machineState = ST_INIT_REQUIRED; }},
        {"StartupPage",
         [](State& s) {
             s.machineState = ST_HALT_STATUS;
             s.safety.controller = true;
             s.safety.operational = true;
         }},
        {"LocalModePage", [](State&) {}},
        {"LocalModePage", [](State& s) { s.jobState = JOB_PRINTING; }},
        {"LocalModePage", [](State& s) { s.machineState = ST_MAINTENANCE; }},
        {"RemoteModePage", [](State& s) { s.remote = true; }},
        {"TestPrintPage",
         [](State& s) {
             s.remote = true;
             s.testPrint.running = true;
         }},
        {"Standby", [](State&) {}},
    };
    const int model = GetParam();
    Open(model);
    for (const char* option :
         {"Options.EnableWidener", "Options.EnableStaticBars", "Options.StaticDischargeBar",
          "Options.PressureRoll", "Options.MovingRollHeater", "Options.EnableMovingRoll",
          "Options.EnableExtraction", "Options.EnableIRlamps", "Options.EnableBeltHeater",
          "Options.ExternalFeeder", "Settings.ShowMediaCounter", "Status.WidenerSelvedgesPresent"})
        ZRFparm::Find(option).SetValue(1);
    ZRFparm::Find("Options.EnableWidener").SetValue(2);
    ZRFparm::Find("Settings.LeftInfoPane").SetValue(1);
    for (const Scene& scene : scenes) {
        SCOPED_TRACE(std::to_string(model) + " " + scene.page);
        Fake().Set([&scene](State& s) {
            const int kept = s.model;
            s = State{};
            s.model = kept;
            s.machineState = ST_RUNNING;
            scene.arrange(s);
        });
        ASSERT_TRUE(Probe().Show(scene.page));
        Probe().Update(true);
        std::map<int, std::string> seen;
        for (const PageProbe::Control& control : Probe().Controls()) {
            if (control.id == 0) continue;  // group frames
            const auto [it, first] = seen.emplace(control.id, control.name);
            // The start-up page's halt and emergency icons share their id by design.
            if (!(control.id == 3 && std::string(scene.page) == "StartupPage")) {
                EXPECT_TRUE(first) << control.id << " " << it->second << " and " << control.name;
            }
        }
    }
}

INSTANTIATE_TEST_SUITE_P(Models, EveryModelTest, ::testing::Range(0, model::kCount));

}  // namespace
