// The operator's mode commands and pages: Remote, Local and Abort on the main panel, the local and
// remote pages following the machine's mode whoever changed it, their status lines with the machine's
// warnings, and the start-up page handing over to the local page once the machine runs. The panel runs
// on a headless display; an operator thread answers the question boxes.
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <chrono>
#include <functional>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "devices/tests/device_fixture.h"
#include "frameworklib/parms/zrf_parm.h"
#include "frameworklib/tests/work_folder.h"
#include "frameworklib/ui/zrf_skin.h"
#include "machine/control/machine_lifecycle.h"
#include "machine/control/supervision.h"
#include "machine/model/io_ids.h"
#include "oslayer/time/clock.h"
#include "oslayer/ui/display.h"
#include "pages/screens/mode_pages.h"
#include "pages/screens/startup_page.h"
#include "pages/screens/warning_line.h"
#include "pages/shell/kfw_app.h"
#include "pages/shell/kfw_panel.h"

using namespace std::chrono_literals;

namespace {

constexpr int kNo = 0, kYes = 1;  // the question box's buttons, from the right

// Presses one button of every question box that opens while it runs, and counts the boxes.
class Operator {
  public:
    // `before` runs on the operator's thread while the box is open, before the press.
    Operator(os::ui::HeadlessDisplay& display, int button, std::function<void()> before = {})
        : display_(display) {
        thread_ = std::thread([this, button, before = std::move(before)] {
            const auto deadline = std::chrono::steady_clock::now() + 60s;
            while (!stop_ && std::chrono::steady_clock::now() < deadline) {
                if (ZRFpanel::WindowStack().size() == 2 && ZRFpanel::TopWindow() != seen_) {
                    seen_ = ZRFpanel::TopWindow();
                    ++boxes;
                    if (before) before();
                    Press(button);
                }
                std::this_thread::sleep_for(1ms);
            }
        });
    }
    ~Operator() {
        stop_ = true;
        thread_.join();
    }
    Operator(const Operator&) = delete;
    Operator& operator=(const Operator&) = delete;

    std::atomic<int> boxes{0};

  private:
    // Button i of a question box, counted from the right-hand one.
    void Press(int i) {
        const int x = int(800 - 2.25 * 99 - 1.75 * 99 * i) + 74, y = 600 - 2 * 59 + 29;
        const uint32_t time = display_.elapsedMilliseconds();
        display_.deliver({os::ui::kPointerDownMessage, x, y, os::ui::PointerSource::Mouse, time});
        display_.deliver({os::ui::kPointerUpMessage, x, y, os::ui::PointerSource::Mouse, time});
    }

    os::ui::HeadlessDisplay& display_;
    std::atomic<bool> stop_{false};
    const ZRFwnd* seen_ = nullptr;
    std::thread thread_;
};

// The main panel, keeping the ids that reach its command handler.
class RecordingPanel : public KfwPanel {
  public:
    using KfwPanel::KfwPanel;
    void OnEvent(int id, int param, bool async) override {
        events.push_back(id);
        KfwPanel::OnEvent(id, param, async);
    }
    std::vector<int> events;
};

struct Rgb {
    uint8_t red, green, blue;
    bool operator==(const Rgb&) const = default;
};
constexpr Rgb kBlack{0, 0, 0}, kYellow{255, 255, 0};

class ModePagesTest : public ::testing::Test {
  protected:
    void SetUp() override {
        ZRFparm::ResetStore();
        ZRFparm::SetSaveClock(clock_);  // nothing is saved
        app_ = std::make_unique<KfwApp>();
        app_->Model().id = 8;
        app_->AppCreateParameters();
        ASSERT_NE(app_->Catalogue(), nullptr);
        ZRFparm::Load();
        ControlOptions simulated;
        simulated.noCtrl = true;  // every machine command succeeds at once
        app_->Control().SetOptions(simulated);
        ZRFskin& skin = ZRFskin::Instance();
        skin.SetFrameworkFolder(std::string(KOA_SOURCE_DIR) + "/frameworklib/data", false);
        skin.ClearCache();
        panel_ = std::make_unique<RecordingPanel>(clock_);
        MachineLifecycle& life = app_->Control().Lifecycle();
        life.IgnorableWarnings = MachineLifecycle::kIgnorableWarnings;
        life.BlockingWarnings = MachineLifecycle::kBlockingWarnings;
        ASSERT_TRUE(panel_->Open(display_));
    }
    void TearDown() override {
        if (panel_) panel_->CloseWindow();
        panel_.reset();
        app_.reset();
        SafetyBlock& safety = thePlotter().safety;
        safety.coverHaltText = "<Covers open!>";
        safety.coverStopText = "<Pressure roll cover open!>";
        ZRFskin::Instance().ClearCache();
        ZRFparm::ResetStore();
    }

    bool Remote() const { return app_->Control().IsRemoteMode(); }
    std::string Shown() const {
        const ZRFpage* page = panel_->CurrentPage();
        return page ? page->Name() : "";
    }
    // A press of the control with that id that no page took.
    void Press(int id) { panel_->OnEvent(id, 0, false); }
    std::atomic<uint32_t>& Warnings() { return app_->Control().machineFlags; }
    std::atomic<uint32_t>& Ignored() { return app_->Control().Lifecycle().IgnoredWarnings; }
    ZRFwidget& StatusLine() { return *panel_->Widget(ModePage::ID_STATUS); }
    Rgb StatusColour() {
        const auto& c = StatusLine().textColor;
        return {c[0], c[1], c[2]};
    }

    WorkFolder folder_{"mode_pages"};
    os::TestClock clock_{false};
    os::ui::HeadlessDisplay display_{800, 600};
    std::unique_ptr<KfwApp> app_;
    std::unique_ptr<RecordingPanel> panel_;
    UI_PAGE_StartupPage startup_;
    UI_PAGE_LocalModePage local_;
    UI_PAGE_RemoteModePage remote_;
};

TEST_F(ModePagesTest, RemoteAndLocalSwitchTheModeAndShowItsPage) {
    panel_->ShowPage(LocalModePageName());
    panel_->remotePanelShown = true;
    Press(panel_code::kRemote);
    EXPECT_TRUE(Remote());
    EXPECT_EQ(Shown(), RemoteModePageName());
    EXPECT_FALSE(panel_->remotePanelShown) << "entering remote mode closes the remote panel";
    EXPECT_EQ(panel_->Widget(panel_code::kRemote)->stateValue, 1);
    EXPECT_EQ(panel_->Widget(panel_code::kLocal)->stateValue, 0);

    // Remote once more in remote mode does nothing: the remote panel stays open.
    panel_->remotePanelShown = true;
    Press(panel_code::kRemote);
    EXPECT_TRUE(panel_->remotePanelShown);
    EXPECT_TRUE(Remote());

    Press(panel_code::kLocal);
    EXPECT_FALSE(Remote());
    EXPECT_EQ(Shown(), LocalModePageName());
    EXPECT_FALSE(panel_->remotePanelShown);
    EXPECT_EQ(panel_->Widget(panel_code::kLocal)->stateValue, 1);
    EXPECT_EQ(panel_->Widget(panel_code::kRemote)->stateValue, 0);
}

TEST_F(ModePagesTest, RemoteWaitsForALoginWhenPrintingNeedsOne) {
    ZRFparm::Find("Options.LoginRequiredToPrint").SetValue(1);
    panel_->ShowPage(LocalModePageName());
    // The password prompt opens; the operator leaves it with Esc.
    std::thread cancel([this] {
        const auto deadline = std::chrono::steady_clock::now() + 20s;
        while (ZRFpanel::WindowStack().size() < 2 && std::chrono::steady_clock::now() < deadline)
            std::this_thread::sleep_for(1ms);
        display_.deliver(os::ui::Message{os::ui::kCharMessage, 27, 1, nullptr});
    });
    Press(panel_code::kRemote);
    cancel.join();
    EXPECT_FALSE(Remote());
    EXPECT_EQ(Shown(), LocalModePageName());
}

TEST_F(ModePagesTest, AbortAsksInLocalModeAndAbortsOnlyAJobThatStillRuns) {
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
        {"no job", 0, kYes, -1, 0, 0, true},
        {"already aborting", 6, kYes, -1, 0, 6, true},
        {"printing, yes", 5, kYes, -1, 1, 6, false},
        {"printing, no", 5, kNo, -1, 1, 5, false},
        {"receiving, yes", 2, kYes, -1, 1, 6, false},
        {"ended during the question, yes", 5, kYes, 0, 1, 0, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        app_->Control().EnterRemoteMode();
        app_->JobState() = c.state;
        panel_->ShowPage(RemoteModePageName());
        {
            std::atomic<int32_t>& state = app_->JobState();
            const int32_t endedTo = c.endedTo;
            Operator answering(display_, c.answer, [&state, endedTo] {
                if (endedTo >= 0) state = endedTo;
            });
            Press(panel_code::kAbortPrint);
            EXPECT_EQ(answering.boxes, c.boxes);
        }
        EXPECT_EQ(app_->JobState().load(), c.after);
        EXPECT_EQ(Remote(), c.remoteAfter);
    }
}

TEST_F(ModePagesTest, EachPageFollowsTheModeWhoeverChangedIt) {
    panel_->ShowPage(LocalModePageName());
    app_->Control().EnterRemoteMode();  // as the control port or a test print does
    panel_->UpdatePages(false);
    EXPECT_EQ(Shown(), RemoteModePageName());
    app_->Control().EnterLocalMode(false);  // as "local" on the control port does
    panel_->UpdatePages(false);
    EXPECT_EQ(Shown(), LocalModePageName());
    panel_->UpdatePages(false);
    EXPECT_EQ(Shown(), LocalModePageName()) << "no switch while the mode stays";
}

TEST_F(ModePagesTest, AJobStateChangeBuildsThePageAgainWithAbortOnlyWhileAJobExists) {
    ZRFparm::Find("Devices.Enable.PowerControl").SetValue(1);  // Abort shares its place with power off
    panel_->ShowPage(LocalModePageName());
    EXPECT_FALSE(panel_->Widget(panel_code::kAbortPrint)->live);
    app_->JobState() = 5;
    panel_->UpdatePages(false);  // sees the change and builds the page anew
    EXPECT_TRUE(panel_->Widget(panel_code::kAbortPrint)->live);
    panel_->UpdatePages(false);
    EXPECT_EQ(panel_->Widget(ModePage::ID_STATUS)->captionSource, "<Ready to print...>");
}

TEST_F(ModePagesTest, TheStatusLineShowsTheJobState) {
    struct Case {
        int32_t state;
        const char* local;
        const char* remote;
    };
    // States whose text needs the running job's counts (2 receiving, 5 printing in remote mode) keep
    // the previous text while there is no job to count.
    const Case cases[] = {
        {0, "<Ready>", "<Ready>"},
        {1, "<Starting print job...>", "<Starting print job...>"},
        {2, "before", "before"},
        {3, "<Ready to print...>", "before"},
        {4, "<Warming up inks...>", "<Warming up inks...>"},
        {5, "<Ready to print...>", "before"},
        {6, "<Aborting...>", "<Aborting...>"},
        {42, "before", "before"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.state);
        app_->JobState() = c.state;
        EXPECT_EQ(ModePage::LocalStatusText(*app_, "before"), c.local);
        EXPECT_EQ(ModePage::RemoteStatusText(*app_, 0, "before"), c.remote);
    }
}

// What the machine does besides the job takes the place of the idle texts; the remote line blinks it
// while printing (empty on odd blink counts).
TEST_F(ModePagesTest, TheStatusLineShowsWhatTheMachineDoesBesideTheJob) {
    struct Case {
        const char* what;
        bool endOfMedia, recirculation, spitting;
        const char* localIdle;      // job state 0
        const char* localPrinting;  // job state 5, paused in local mode
        const char* remoteIdle;
        const char* remotePrinting;  // even blink count
    };
    const Case cases[] = {
        {"nothing", false, false, false, "<Ready>", "<Ready to print...>", "<Ready>", "before"},
        {"end of media", true, true, true, "<End of media>", "<End of media>", "<Spitting>", "<Spitting>..."},
        {"recirculation", false, true, true, "<Recirculation>...", "<Recirculation>...", "<Spitting>",
         "<Spitting>..."},
        {"spitting", false, false, true, "<Spitting>...", "<Spitting>...", "<Spitting>", "<Spitting>..."},
    };
    Supervision& supervision = app_->Control().Supervisor();
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        Warnings() = c.endOfMedia ? MachineControl::kFlagMediaEnd : 0;
        supervision.recirculation = c.recirculation;
        supervision.spitting = c.spitting;
        app_->JobState() = 0;
        EXPECT_EQ(ModePage::LocalStatusText(*app_, "before"), c.localIdle);
        EXPECT_EQ(ModePage::RemoteStatusText(*app_, 0, "before"), c.remoteIdle);
        app_->JobState() = 5;
        EXPECT_EQ(ModePage::LocalStatusText(*app_, "before"), c.localPrinting);
        EXPECT_EQ(ModePage::RemoteStatusText(*app_, 2, "before"), c.remotePrinting);
        EXPECT_EQ(ModePage::RemoteStatusText(*app_, 3, "before"), c.spitting ? "" : "before");
    }
    supervision.recirculation = false;
    supervision.spitting = false;
}

TEST_F(ModePagesTest, EachWarningBitHasItsText) {
    SafetyBlock& safety = thePlotter().safety;
    safety.coverHaltText = "<Front cover open>";  // the first open cover of each kind names itself
    safety.coverStopText = "<Rear cover open>";
    struct Case {
        int bit;
        const char* text;
    };
    const Case cases[] = {
        {0, "<Front cover open>"},
        {1, "<Rear cover open>"},
        {2, "<Fold detected!>"},
        {3, "<External module stopped!>"},
        {4, "<End of media>"},
        {5, "<Unwinder failure>"},
        {6, "<Feeder not ready>"},
        {7, "<Unwinder not ready>"},
        {8, "<Built-in unwinder not ready>"},
        {9, "<Winder failure>"},
        {10, "<Winder not ready>"},
        {11, "<Winder max diameter reached>"},
        {12, "<Media near end>"},
        {13, "<Glue application mode>"},
        {14, "<Dryer failure>"},
        {15, "<Dryer not ready>"},
        {16, ""},  // the heads' progress text; no head link here
        {17, ""},
        {18, "<Carriage vacuum trap!>"},
        {19, "<Degasser vacuum trap!>"},
        {20, "<Ink empty>"},
        {21, "<Low ink level>"},
        {22, "<Wiper water tank empty>"},
        {23, "<Waste tank full>"},
        {24, ""},
        {30, ""},
        {31, ""},
        {-1, ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.bit);
        EXPECT_EQ(warnings::Text(*app_, c.bit), c.text);
    }
}

TEST(WarningRotationTest, TheNextSetBitWrapsOverBitsZeroToThirty) {
    using warnings::Bit;
    struct Case {
        uint32_t shown;
        int index;
        int next;
    };
    const Case cases[] = {
        {0, -1, -1},
        {Bit(0) | Bit(20), -1, 0},
        {Bit(0) | Bit(20), 0, 20},
        {Bit(0) | Bit(20), 20, 0},
        {Bit(0) | Bit(20), 5, 20},
        {Bit(30), 30, 30},  // a single warning stays
        {Bit(30) | Bit(1), 30, 1},
        {Bit(31), -1, -1},  // bit 31 is never shown
        {Bit(31) | Bit(3), 3, 3},
        {Bit(4), 99, 4},  // an index out of range starts from the lowest
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << std::hex << c.shown << " after " << std::dec << c.index);
        EXPECT_EQ(warnings::NextSet(c.shown, c.index), c.next);
    }
}

TEST(WarningRotationTest, TheLineNeverStaysOnAWarningThatHasGone) {
    using warnings::Bit;
    warnings::Rotation rotation;
    EXPECT_EQ(rotation.Update(Bit(0) | Bit(5), Bit(0) | Bit(5), 1), 0);
    EXPECT_EQ(rotation.Update(Bit(0) | Bit(5), Bit(0) | Bit(5), 3), 5);
    // Warning 5 ends between two moves: the line goes on to the next at once.
    EXPECT_EQ(rotation.Update(Bit(0) | Bit(9), Bit(0) | Bit(9), 4), 9);
    // All gone, then a new one: it is shown, not an index left from before.
    EXPECT_EQ(rotation.Update(0, 0, 5), -1);
    EXPECT_EQ(rotation.Update(Bit(12), Bit(12), 7), 12);
    // The fold latch alone (not in the warnings word) is shown.
    EXPECT_EQ(rotation.Update(Bit(2), 0, 8), 2);
}

TEST_F(ModePagesTest, TheLocalLineRotatesOverTheWarningsEveryThirdBlinkTickAndShowsIgnoredOnesInYellow) {
    thePlotter().safety.coverHaltText = "<Left door open>";
    Warnings() = warnings::kCovers | warnings::kInkEmpty;
    Ignored() = warnings::kInkEmpty;
    panel_->blinkCounter = 1;
    panel_->ShowPage(LocalModePageName());  // updates once without a blink: the lowest warning first
    struct Step {
        uint32_t counter;  // after the tick
        const char* text;
        Rgb colour;
    };
    const Step steps[] = {
        {2, "<Left door open>", kBlack}, {3, "<Ink empty>", kYellow},     {4, "<Ink empty>", kYellow},
        {5, "<Ink empty>", kYellow},     {6, "<Left door open>", kBlack},
    };
    EXPECT_EQ(StatusLine().captionSource, "<Left door open>");
    for (const Step& step : steps) {
        panel_->UpdatePages(true);
        SCOPED_TRACE(step.counter);
        ASSERT_EQ(panel_->blinkCounter.load(), step.counter);
        EXPECT_EQ(StatusLine().captionSource, step.text);
        EXPECT_EQ(StatusColour(), step.colour);
    }
    // A fold during a job stays on the line after the fold input has gone, until remote mode.
    Warnings() = 0;
    app_->Control().foldReported = true;
    panel_->UpdatePages(true);
    EXPECT_EQ(StatusLine().captionSource, "<Fold detected!>");
    app_->Control().foldReported = false;
    panel_->UpdatePages(true);
    EXPECT_EQ(StatusLine().captionSource, "<Ready>");
    EXPECT_EQ(StatusColour(), kBlack);
}

TEST_F(ModePagesTest, RemoteIsOfferedOnlyWithoutABlockingWarningThatIsNotIgnored) {
    struct Case {
        const char* what;
        uint32_t warnings, ignored;
        bool debugIgnore;
        bool offered;
    };
    const Case cases[] = {
        {"none", 0, 0, false, true},
        {"covers open", warnings::kCovers, 0, false, false},
        {"covers open, ignored", warnings::kCovers, warnings::kCovers, false, true},
        {"covers open, warnings ignored for debugging", warnings::kCovers, 0, true, true},
        {"media near end (not blocking)", warnings::Bit(12), 0, false, true},
        {"ink empty and another ignored", warnings::kInkEmpty, warnings::kCovers, false, false},
    };
    panel_->ShowPage(LocalModePageName());
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        Warnings() = c.warnings;
        Ignored() = c.ignored;
        ZRFparm::Find("Devices.Debug.IgnoreWarnings").SetValue(c.debugIgnore ? 1 : 0);
        panel_->UpdatePages(false);
        EXPECT_EQ(panel_->Widget(panel_code::kRemote)->enabled != 0, c.offered);
    }
}

TEST_F(ModePagesTest, PressingTheStatusLineOffersToIgnoreOnlyAnIgnorableWarning) {
    constexpr uint32_t kWinderNotReady = warnings::Bit(10);  // the one warning that may be ignored
    Warnings() = kWinderNotReady;
    panel_->ShowPage(LocalModePageName());
    ASSERT_EQ(StatusLine().captionSource, "<Winder not ready>");
    {
        Operator answering(display_, kYes);
        EXPECT_TRUE(local_.OnEvent(ModePage::ID_STATUS, false));
        EXPECT_EQ(answering.boxes, 1);
    }
    EXPECT_EQ(Ignored().load(), kWinderNotReady);
    panel_->UpdatePages(false);
    EXPECT_EQ(StatusColour(), kYellow);
    {
        Operator answering(display_, kNo);
        EXPECT_TRUE(local_.OnEvent(ModePage::ID_STATUS, false));
        EXPECT_EQ(answering.boxes, 1);
    }
    EXPECT_EQ(Ignored().load(), 0u);

    Warnings() = warnings::kCovers;
    panel_->ShowPage(LocalModePageName());
    ASSERT_EQ(StatusLine().captionSource, "<Covers open!>");
    {
        Operator answering(display_, kYes);
        EXPECT_TRUE(local_.OnEvent(ModePage::ID_STATUS, false));
        EXPECT_EQ(answering.boxes, 0);
    }
    EXPECT_EQ(Ignored().load(), 0u);
}

TEST_F(ModePagesTest, ABlockingWarningLeavesRemoteModeAndAnEmptyInkParksTheCarriage) {
    struct Case {
        const char* what;
        uint32_t warnings, ignored;
        bool debugIgnore;
        bool leaves, parks;
    };
    const Case cases[] = {
        {"covers open", warnings::kCovers, 0, false, true, false},
        {"ink empty", warnings::kInkEmpty, 0, false, true, true},
        {"ink empty, ignored", warnings::kInkEmpty, warnings::kInkEmpty, false, false, false},
        {"ink empty, warnings ignored for debugging", warnings::kInkEmpty, 0, true, false, false},
        {"low ink level (not blocking)", warnings::Bit(21), 0, false, false, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        ZRFparm::Find("Devices.Debug.IgnoreWarnings").SetValue(c.debugIgnore ? 1 : 0);
        Warnings() = 0;
        app_->Control().EnterRemoteMode();
        panel_->ShowPage(RemoteModePageName());
        panel_->events.clear();
        const LogLines log;
        Warnings() = c.warnings;
        Ignored() = c.ignored;
        panel_->UpdatePages(true);
        EXPECT_EQ(Remote(), !c.leaves);
        EXPECT_EQ(Shown(), c.leaves ? LocalModePageName() : RemoteModePageName());
        const bool parked = std::count(panel_->events.begin(), panel_->events.end(), ModePage::ID_HOME) == 1;
        EXPECT_EQ(parked, c.parks);
        EXPECT_EQ(log.Contains("EnterLocalMode due to InkEnd"), c.parks);
        app_->Control().EnterLocalMode(false);
    }
}

TEST_F(ModePagesTest, TheStartupPageShowsAnOpenCoverInYellowOnItsStatusLine) {
    app_->SetStatus(ST_INIT_REQUIRED);
    app_->Control().Lifecycle().SetProgress("<Wait for motion control>", true, 0);
    panel_->ShowPage(StartupPageName());
    ZRFwidget& line = *panel_->Widget(UI_PAGE_StartupPage::ID_INIT_STATUS);
    EXPECT_EQ(line.captionSource, "<Wait for motion control>...");
    EXPECT_EQ(line.textColor, (std::array<uint8_t, 3>{255, 255, 255}));
    thePlotter().haltCommand = 1;
    panel_->UpdatePages(true);
    EXPECT_EQ(line.captionSource, "<Covers open!>");
    EXPECT_EQ(line.textColor, (std::array<uint8_t, 3>{255, 255, 0}));
    thePlotter().haltCommand = 0;
}

TEST_F(ModePagesTest, TheStartupPageHandsOverToTheLocalPageOnceTheMachineRuns) {
    app_->SetStatus(ST_INIT_REQUIRED);
    panel_->ShowPage(StartupPageName());
    panel_->UpdatePages(false);
    EXPECT_EQ(Shown(), StartupPageName());
    app_->SetStatus(ST_RUNNING);
    panel_->UpdatePages(false);
    EXPECT_EQ(Shown(), LocalModePageName());
}

}  // namespace
