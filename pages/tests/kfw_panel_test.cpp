// The main panel's mode commands on the real program: Remote, Local and Abort pressed on the mode pages,
// with the question boxes answered by an operator thread. The panel runs on a headless display.
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <chrono>
#include <memory>
#include <optional>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "app/kfw_app.h"
#include "frameworklib/parms/zrf_parm.h"
#include "frameworklib/tests/work_folder.h"
#include "frameworklib/ui/zrf_msgbox.h"
#include "machine/control/command_executor.h"
#include "machine/control/machine_lifecycle.h"
#include "machine/model/io_ids.h"
#include "machine/model/machine_states.h"
#include "machine/model/model_sets.h"
#include "machine/model/plotter.h"
#include "oslayer/process/spawn.h"
#include "oslayer/time/clock.h"
#include "pages/operation/mode_pages.h"
#include "pages/operation/startup_page.h"
#include "pages/tests/event_records.h"
#include "pages/tests/kfw_app_fixture.h"
#include "pages/tests/page_probe.h"
#include "pages/tests/question_operator.h"

using namespace std::chrono_literals;

namespace {

class KfwPanelTest : public ::testing::Test {
  protected:
    void SetUp() override {
        app_ = MakeLoadedApp(clock_, model::kVq3);
        ASSERT_NE(app_->Catalogue(), nullptr);
        ControlOptions simulated;
        simulated.noCtrl = true;  // every machine command succeeds at once
        app_->Control().SetOptions(simulated);
        MachineLifecycle& life = app_->Control().Lifecycle();
        life.IgnorableWarnings = MachineLifecycle::kIgnorableWarnings;
        life.BlockingWarnings = MachineLifecycle::kBlockingWarnings;
        probe_ = std::make_unique<PageProbe>(*app_);
    }
    void TearDown() override {
        probe_.reset();
        app_.reset();
        ZRFparm::ResetStore();
    }

    bool Remote() const { return app_->Control().IsRemoteMode(); }

    WorkFolder folder_{"kfw_panel"};
    os::TestClock clock_{false};
    std::unique_ptr<KfwApp> app_;
    std::unique_ptr<PageProbe> probe_;
};

TEST_F(KfwPanelTest, RemoteAndLocalSwitchTheModeAndShowItsPage) {
    PageProbe& probe = *probe_;
    ASSERT_TRUE(probe.Show(LocalModePageName()));
    app_->Shell().ShowDryerPanel(true);
    ASSERT_TRUE(probe.Press(panel_code::kRemote));
    EXPECT_TRUE(Remote());
    EXPECT_EQ(probe.Shown(), RemoteModePageName());
    EXPECT_FALSE(app_->Shell().DryerPanelShown()) << "entering remote mode closes the remote panel";
    EXPECT_EQ(probe.Find(panel_code::kRemote)->value, 1);
    EXPECT_EQ(probe.Find(panel_code::kLocal)->value, 0);

    // Remote once more in remote mode does nothing: the remote panel stays open.
    app_->Shell().ShowDryerPanel(true);
    ASSERT_TRUE(probe.Press(panel_code::kRemote));
    EXPECT_TRUE(app_->Shell().DryerPanelShown());
    EXPECT_TRUE(Remote());

    ASSERT_TRUE(probe.Press(panel_code::kLocal));
    EXPECT_FALSE(Remote());
    EXPECT_EQ(probe.Shown(), LocalModePageName());
    EXPECT_FALSE(app_->Shell().DryerPanelShown());
    EXPECT_EQ(probe.Find(panel_code::kLocal)->value, 1);
    EXPECT_EQ(probe.Find(panel_code::kRemote)->value, 0);
}

TEST_F(KfwPanelTest, RemoteWaitsForALoginWhenPrintingNeedsOne) {
    ZRFparm::Find("Options.LoginRequiredToPrint").SetValue(1);
    ASSERT_TRUE(probe_->Show(LocalModePageName()));
    // The password prompt opens; the operator leaves it with Esc.
    std::thread cancel([this] {
        const auto deadline = std::chrono::steady_clock::now() + 20s;
        while (ZRFpanel::WindowStack().size() < 2 && std::chrono::steady_clock::now() < deadline)
            std::this_thread::sleep_for(1ms);
        probe_->Display().deliver(os::ui::Message{os::ui::kCharMessage, 27, 1, nullptr});
    });
    ASSERT_TRUE(probe_->Press(panel_code::kRemote));
    cancel.join();
    EXPECT_FALSE(Remote());
    EXPECT_EQ(probe_->Shown(), LocalModePageName());
}

TEST_F(KfwPanelTest, AbortAsksInLocalModeAndAbortsOnlyAJobThatStillRuns) {
    struct Case {
        const char* what;
        int32_t state;     // the job state when Abort is pressed
        int answer;        // the button the operator presses
        int32_t endedTo;   // -1, or the state the job reaches while the question is open
        int boxes;         // questions asked
        int32_t after;     // the job state after the command
        bool remoteAfter;  // the mode after the command
    };
    const Case cases[] = {
        {"no job", JOB_IDLE, kYes, -1, 0, JOB_IDLE, true},
        {"already aborting", JOB_ABORTING, kYes, -1, 0, JOB_ABORTING, true},
        {"printing, yes", JOB_PRINTING, kYes, -1, 1, JOB_ABORTING, false},
        {"printing, no", JOB_PRINTING, kNo, -1, 1, JOB_PRINTING, false},
        {"receiving, yes", JOB_RECEIVING, kYes, -1, 1, JOB_ABORTING, false},
        {"ended during the question, yes", JOB_PRINTING, kYes, JOB_IDLE, 1, JOB_IDLE, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        app_->Control().EnterRemoteMode();
        app_->JobState() = c.state;
        ASSERT_TRUE(probe_->Show(RemoteModePageName()));
        {
            std::atomic<int32_t>& state = app_->JobState();
            const int32_t endedTo = c.endedTo;
            QuestionOperator answering(probe_->Display(), c.answer, [&state, endedTo] {
                if (endedTo >= 0) state = endedTo;
            });
            ASSERT_TRUE(probe_->Press(panel_code::kAbortPrint));
            EXPECT_EQ(answering.boxes, c.boxes);
        }
        EXPECT_EQ(app_->JobState().load(), c.after);
        EXPECT_EQ(Remote(), c.remoteAfter);
    }
}

// Raised errors reach the panel as posted records: one error box at a time, the first record of a burst
// raised while it is open shown after it (the rest dropped), and the operator's choice acknowledges the
// error, so that machine commands run again.
TEST_F(KfwPanelTest, ErrorsShowOneBoxAtATimeWhoseChoiceResetsTheErrorEvent) {
    os::ui::MessageQueue& queue = os::ui::mainPanelQueue();
    queue.open();
    CTRL_Executor().CreateOwnEvents();
    const os::Event& errorEvent = *CTRL_Executor().Event(CMD_ERROR);
    ASSERT_TRUE(probe_->Show(LocalModePageName()));
    std::atomic<int> openWhileShown{0};
    {
        std::atomic<bool> burstDone{false};
        const auto burst = [&] {
            if (probe_->Panel().ErrorBoxOpen() && errorEvent.isSet()) ++openWhileShown;
            if (burstDone.exchange(true)) return;
            for (int i = 0; i < 20; ++i) app_->RaiseError(248);
            // The open box's loop takes the burst's records.
            const auto end = std::chrono::steady_clock::now() + 20s;
            while (queue.size() > 0 && std::chrono::steady_clock::now() < end)
                std::this_thread::sleep_for(1ms);
        };
        QuestionOperator continues(probe_->Display(), 0, burst);  // the box's one button, "<Continue>"
        ASSERT_TRUE(app_->RaiseError(248));
        probe_->HandlePending();
        EXPECT_EQ(continues.boxes, 2) << "the burst's first error follows the open box, the rest are dropped";
        EXPECT_EQ(openWhileShown, 2);
        EXPECT_FALSE(probe_->Panel().ErrorBoxOpen());
        EXPECT_FALSE(app_->Control().panel.errorDialogOpen);
        EXPECT_FALSE(errorEvent.isSet());
        EXPECT_EQ(probe_->Shown(), LocalModePageName());

        // The next error after the choice gets its box.
        ASSERT_TRUE(app_->RaiseError(248));
        probe_->HandlePending();
        EXPECT_EQ(continues.boxes, 3);
    }
    EXPECT_FALSE(errorEvent.isSet());
}

// The error box offers the buttons of the error's options (none: Restart and Maintenance), and the
// choice has its effect on the machine status and the page (Maintenance shows the motion diagnostics).
TEST_F(KfwPanelTest, TheErrorBoxOffersTheOptionsButtonsAndCarriesOutTheChoice) {
    struct Case {
        const char* what;
        int32_t options;
        std::vector<std::string> buttons;  // from the right-hand one
        int press;
        int32_t statusAfter;
        const char* pageAfter;
        bool maintenanceEvent;
    };
    const Case cases[] = {
        {"no options", 0, {"<Restart>", "<Maintenance>"}, 1, ST_MAINTENANCE, "Diagnostics", true},
        {"retry or continue",
         0x21,
         {"<Retry>", "<Continue>"},
         1,
         ST_INIT_REQUIRED,
         LocalModePageName(),
         false},
        {"reinit",
         0x200 | 0x800,
         {"<Reinit>", "<Heads|diagnostic>"},
         0,
         ST_INIT_REQUIRED,
         StartupPageName(),
         false},
        {"recovery",
         0x400 | 0x20,
         {"<Continue>", "Recovery"},
         1,
         ST_INIT_REQUIRED,
         LocalModePageName(),
         false},
    };
    os::ui::mainPanelQueue().open();
    CTRL_Executor().CreateOwnEvents();
    const os::Event& errorEvent = *CTRL_Executor().Event(CMD_ERROR);
    int code = 990;
    long maintenanceEvents = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        app_->errors.RegisterError(++code, "<Test error>", c.options);
        app_->SetStatus(ST_INIT_REQUIRED);
        ASSERT_TRUE(probe_->Show(LocalModePageName()));
        std::vector<std::string> shown;
        {
            QuestionOperator choosing(probe_->Display(), c.press, [&shown] {
                if (const auto* box = dynamic_cast<const ZRFmsgbox*>(ZRFpanel::TopWindow()))
                    shown = box->Buttons();
            });
            ASSERT_TRUE(app_->RaiseError(code));
            EXPECT_TRUE(errorEvent.isSet());
            probe_->HandlePending();
            EXPECT_EQ(choosing.boxes, 1);
        }
        EXPECT_EQ(shown, c.buttons);
        EXPECT_FALSE(errorEvent.isSet());
        EXPECT_EQ(app_->Status().Get(), c.statusAfter);
        EXPECT_EQ(probe_->Shown(), c.pageAfter);
        EXPECT_EQ(app_->Control().panel.recovery.load(), (c.options & 0x400) != 0);
        const std::vector<EventLogEntry> events = app_->ReadEvents();
        const auto maintenance =
            std::count_if(events.begin(), events.end(), [](const EventLogEntry& e) { return e.code == 122; });
        EXPECT_EQ(maintenance, maintenanceEvents += c.maintenanceEvent ? 1 : 0);
    }
}

// An error with the Ignore option is acknowledged without a box; during the boot, an error asking for a
// restart of the program ends the UI without a box twice, and the third time shows its box.
TEST_F(KfwPanelTest, IgnoredErrorsAndStartupRestartsShowNoBox) {
    struct Case {
        const char* what;
        int32_t options, status, retriesBefore;
        int boxes;
        int32_t retriesAfter;
        bool acknowledged;  // the error event is reset (a restart leaves it set)
    };
    const Case cases[] = {
        {"ignore", 0x8, ST_RUNNING, 0, 0, 0, true},
        {"restart at boot, first", 0x80, ST_BOOTING, 0, 0, 1, false},
        {"restart at boot, second", 0x80, ST_BOOTING, 1, 0, 2, false},
        {"restart at boot, third", 0x80, ST_BOOTING, 2, 1, 2, true},
    };
    os::ui::mainPanelQueue().open();
    CTRL_Executor().CreateOwnEvents();
    const os::Event& errorEvent = *CTRL_Executor().Event(CMD_ERROR);
    int code = 980;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        probe_ = std::make_unique<PageProbe>(*app_);  // a UI that ended stays ended
        app_->errors.RegisterError(++code, "<Test error>", c.options);
        app_->SetStatus(c.status);
        ZRFparm::Find("Status.StartupRetryCount").SetValue(c.retriesBefore);
        ASSERT_TRUE(probe_->Show(LocalModePageName()));
        {
            QuestionOperator answering(probe_->Display(), 0);
            ASSERT_TRUE(app_->RaiseError(code));
            probe_->HandlePending();
            EXPECT_EQ(answering.boxes, c.boxes);
        }
        EXPECT_EQ(ZRFparm::Find("Status.StartupRetryCount").Value(), c.retriesAfter);
        EXPECT_EQ(errorEvent.isSet(), !c.acknowledged);
        EXPECT_FALSE(app_->Control().panel.errorDialogOpen);
    }
}

// The ink supply page shows unit 104's error 500 and error 64 with sub-code 31 itself: while it is shown
// they are acknowledged without a box; on another page they show theirs.
TEST_F(KfwPanelTest, TheInkSupplyPageShowsItsOwnSupplyErrors) {
    os::ui::mainPanelQueue().open();
    CTRL_Executor().CreateOwnEvents();
    app_->errors.RegisterError(64, 31, "<Ink supply test>", 0x20);
    for (const char* page : {"InkSupplyParms3", LocalModePageName()}) {
        SCOPED_TRACE(page);
        ASSERT_TRUE(probe_->Show(page));
        QuestionOperator answering(probe_->Display(), 0);
        ASSERT_TRUE(app_->RaiseError(64, 31));
        probe_->HandlePending();
        EXPECT_EQ(answering.boxes, std::string(page) == "InkSupplyParms3" ? 0 : 1);
    }
}

// Error 72 names its cause before its box shows: by the machine's fault bits, else by the first of the
// safety controller's supervised inputs that is open (sub-code 1 with the input; a restore button named
// by its door, 12 by 11); with neither it shows as posted.
TEST_F(KfwPanelTest, TheSafetyStopNamesItsCause) {
    os::ui::mainPanelQueue().open();
    CTRL_Executor().CreateOwnEvents();
    ErrorRegistry& errors = app_->errors;
    errors.RegisterError(72, "<Motion stopped from SafePLC>", 0x20);
    errors.RegisterError(72, 4, "<Unwinder failure>", 0x20);
    errors.RegisterError(72, 1, 11, "<Right side door open>", 0x20);
    errors.RegisterError(72, 1, 9, "<Lower right door open>", 0x20);
    PLOTTER& plotter = app_->Control().Plotter();
    std::array<Byte, 3> inputs{};
    const int32_t units[] = {9, 12, 19};
    for (size_t k = 0; k < inputs.size(); ++k) {
        inputs[k] = 1;  // closed
        CoverEntry& cover = plotter.safety.coverInputs[k];
        cover.active = 1;
        cover.unit = units[k];
        cover.input = &inputs[k];
    }
    struct Case {
        const char* what;
        uint32_t faults;
        std::vector<size_t> open;  // the inputs that are open
        const char* shown;
    };
    const Case cases[] = {
        {"the unwinder's fault bit", 0x20, {1}, "<Unwinder failure>"},
        {"the right restore button", 0, {1}, "<Right side door open>"},
        {"the lower right door and the restore", 0, {0, 1}, "<Lower right door open>"},
        {"nothing open", 0, {}, "<Motion stopped from SafePLC>"},
    };
    ASSERT_TRUE(probe_->Show(LocalModePageName()));
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        for (Byte& input : inputs) input = 1;
        for (const size_t k : c.open) inputs[k] = 0;
        app_->Control().machineFlags = c.faults;
        std::string text;
        {
            QuestionOperator answering(probe_->Display(), 0, [&text] {
                if (const auto* box = dynamic_cast<const ZRFmsgbox*>(ZRFpanel::TopWindow()))
                    text = box->Text();
            });
            ASSERT_TRUE(app_->RaiseError(72));
            probe_->HandlePending();
            EXPECT_EQ(answering.boxes, 1);
        }
        EXPECT_NE(text.find(c.shown), std::string::npos) << text;
    }
    for (CoverEntry& cover : plotter.safety.coverInputs) cover = CoverEntry{};
}

// While an error waits for the operator every waited machine command ends at once in an error; once the
// operator has chosen, a waited media feed runs again.
TEST_F(KfwPanelTest, AfterTheErrorsAcknowledgementAWaitedMediaFeedRuns) {
    os::ui::mainPanelQueue().open();
    CommandExecutor& executor = CTRL_Executor();
    executor.CreateOwnEvents();
    executor.SetDisabled(false);
    app_->errors.RegisterError(979, "<Test error>", 0x20);
    ASSERT_TRUE(probe_->Show(LocalModePageName()));
    std::atomic<int> feedWhileShown{-1};
    {
        QuestionOperator continues(probe_->Display(), 0, [&] {
            feedWhileShown = executor.Command(CMD_MEDIA_FEED | kCommandWait, {0});
        });
        ASSERT_TRUE(app_->RaiseError(979));
        probe_->HandlePending();
        EXPECT_EQ(continues.boxes, 1);
    }
    EXPECT_EQ(feedWhileShown, 0);
    EXPECT_EQ(executor.Command(CMD_MEDIA_FEED | kCommandWait, {0}), 1);
    executor.SetDisabled(true);
}

// The program ending while an error's box is open, as a stop signal ends it: the watcher ends the panel's
// main loop from its own thread. The box closes, but nobody acknowledged the error, so it keeps holding
// the machine, no choice is carried out, and the error posted meanwhile gets no box.
TEST_F(KfwPanelTest, TheEndOfTheProgramWhileTheBoxIsOpenAcknowledgesNothing) {
    CTRL_Executor().CreateOwnEvents();
    const os::Event& errorEvent = *CTRL_Executor().Event(CMD_ERROR);
    app_->errors.RegisterError(978, "<Test error>", 0x02);  // "<Restart>" would restart machine control
    ASSERT_TRUE(probe_->Show(LocalModePageName()));
    KfwPanel& panel = probe_->Panel();
    {
        QuestionOperator ending(probe_->Display(), 0, [this, &panel] {
            app_->RaiseError(978);  // held behind the open box
            panel.EndModalLoop(ZRFpanel::kEndClosed);
        });
        ASSERT_TRUE(app_->RaiseError(978));
        // Should no box open, the loop still ends.
        std::atomic<bool> loopOver{false};
        std::thread bound([&panel, &loopOver] {
            const auto deadline = std::chrono::steady_clock::now() + 60s;
            while (!loopOver && std::chrono::steady_clock::now() < deadline)
                std::this_thread::sleep_for(10ms);
            if (!loopOver) panel.EndModalLoop(ZRFpanel::kEndClosed);
        });
        EXPECT_EQ(panel.RunModalLoop(), ZRFpanel::kEndClosed);
        loopOver = true;
        bound.join();
        EXPECT_EQ(ending.boxes, 1);
    }
    EXPECT_TRUE(errorEvent.isSet());
    const std::optional<PendingErrorCodes> pending = CTRL_Executor().PendingError();
    ASSERT_TRUE(pending.has_value());
    EXPECT_EQ(pending->code, 978);
    EXPECT_FALSE(app_->Control().panel.errorDialogOpen);
    EXPECT_FALSE(app_->Control().Lifecycle().InitializationRunning);  // no restart began
    CTRL_ResetErrorEvent();
}

// Machine control's posted ink warning and fault of a channel and the print engine's job start and end
// reach "events.log" while the event log is enabled; a channel out of range and a disabled log write
// nothing.
TEST_F(KfwPanelTest, PostedInkAlarmsAndJobEventsReachTheEventLog) {
    ZRFparm::Find("Settings.EventLog.EnableLog").SetValue(1);
    ZRFparm::Find("InkSet.Color3.InkWaveform").SetText("CyanInk");
    ZRFparm::Find("Status.CurrentMediaCode").SetText("M17");
    os::ui::mainPanelQueue().open();
    ASSERT_TRUE(probe_->Show(LocalModePageName()));
    ZRFapp::PostCommand(panel_code::kWarning, 2);
    ZRFapp::PostCommand(panel_code::kFault, 0);
    ZRFapp::PostCommand(panel_code::kFault, 8);
    probe_->HandlePending();
    app_->RecordEvent(event_dialog::kStartJob);
    app_->RecordEvent(event_dialog::kEndJob);
    const std::vector<std::string> expected = {"105|Ink low|Color 3 (CyanInk)", "106|Ink end|Color 1 ()",
                                               "102|Start job|", "104|Media code|M17", "103|End job|"};
    EXPECT_EQ(EventRecords(), expected);

    ZRFparm::Find("Settings.EventLog.EnableLog").SetValue(0);
    ZRFapp::PostCommand(panel_code::kWarning, 1);
    probe_->HandlePending();
    app_->RecordEvent(event_dialog::kStartJob);
    EXPECT_EQ(EventRecords(), expected);
}

// Remote mode with a job standing and the order number required asks for it first: an entry of five
// digits is refused and remote mode is not entered; seven digits are taken.
TEST_F(KfwPanelTest, RemoteAsksForTheOrderNumberAndRefusesAShortOne) {
    ZRFparm::Find("Options.Tessavi.OrderNumberRequired").SetValue(1);
    app_->JobState() = JOB_PRINTING;
    struct Case {
        const char* typed;
        bool remote;
    };
    for (const Case c : {Case{"12345", false}, Case{"12a4567", false}, Case{"1234567", true}}) {
        SCOPED_TRACE(c.typed);
        ASSERT_TRUE(probe_->Show(LocalModePageName()));
        std::thread typing([this, &c] {
            const auto deadline = std::chrono::steady_clock::now() + 20s;
            while (ZRFpanel::WindowStack().size() < 2 && std::chrono::steady_clock::now() < deadline)
                std::this_thread::sleep_for(1ms);
            for (const char* k = c.typed; *k != 0; ++k)
                probe_->Display().deliver(os::ui::Message{os::ui::kCharMessage, uint64_t(*k), 1, nullptr});
            probe_->Display().deliver(os::ui::Message{os::ui::kCharMessage, 13, 1, nullptr});
        });
        ASSERT_TRUE(probe_->Press(panel_code::kRemote));
        typing.join();
        EXPECT_EQ(Remote(), c.remote);
    }
}

// A value edited on the on-screen keyboard wakes the companion unit's status sender; a cancelled edit
// does not.
TEST_F(KfwPanelTest, AnEditedValueWakesTheStatusSender) {
    const std::shared_ptr<os::Semaphore> wake = app_->Status().CreateSemaphore();
    ASSERT_TRUE(probe_->Show(LocalModePageName()));
    for (const int key : {27, 13}) {  // Esc, then Enter
        SCOPED_TRACE(key);
        std::thread typing([this, key] {
            const auto deadline = std::chrono::steady_clock::now() + 20s;
            while (ZRFpanel::WindowStack().size() < 2 && std::chrono::steady_clock::now() < deadline)
                std::this_thread::sleep_for(1ms);
            probe_->Display().deliver(os::ui::Message{os::ui::kCharMessage, '7', 1, nullptr});
            probe_->Display().deliver(os::ui::Message{os::ui::kCharMessage, uint64_t(key), 1, nullptr});
        });
        probe_->Panel().EditParameter("Print start", &ZRFparm::Find("Status.PrintStart"), false);
        typing.join();
        EXPECT_EQ(wake->count(), key == 13 ? 1 : 0);
    }
}

}  // namespace
