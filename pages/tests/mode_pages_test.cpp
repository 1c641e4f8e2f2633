// The operator's mode commands and pages: Remote, Local and Abort on the main panel, the local and
// remote pages following the machine's mode whoever changed it, and the start-up page handing over
// to the local page once the machine runs. The panel runs on a headless display; an operator thread
// answers the question boxes.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <functional>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "frameworklib/parms/zrf_parm.h"
#include "frameworklib/tests/work_folder.h"
#include "frameworklib/ui/zrf_skin.h"
#include "oslayer/time/clock.h"
#include "oslayer/ui/display.h"
#include "pages/screens/mode_pages.h"
#include "pages/screens/startup_page.h"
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
        panel_ = std::make_unique<KfwPanel>(clock_);
        ASSERT_TRUE(panel_->Open(display_));
    }
    void TearDown() override {
        if (panel_) panel_->CloseWindow();
        panel_.reset();
        app_.reset();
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

    WorkFolder folder_{"mode_pages"};
    os::TestClock clock_{false};
    os::ui::HeadlessDisplay display_{800, 600};
    std::unique_ptr<KfwApp> app_;
    std::unique_ptr<KfwPanel> panel_;
    UI_PAGE_StartupPage startup_;
    UI_PAGE_LocalModePage local_;
    UI_PAGE_RemoteModePage remote_;
};

TEST_F(ModePagesTest, RemoteAndLocalSwitchTheModeAndShowItsPage) {
    panel_->ShowPage(LocalModePageName());
    panel_->remotePanelShown = true;
    Press(KfwPanel::ID_REMOTE);
    EXPECT_TRUE(Remote());
    EXPECT_EQ(Shown(), RemoteModePageName());
    EXPECT_FALSE(panel_->remotePanelShown) << "entering remote mode closes the remote panel";
    EXPECT_EQ(panel_->Widget(ModePage::ID_REMOTE)->stateValue, 1);
    EXPECT_EQ(panel_->Widget(ModePage::ID_LOCAL)->stateValue, 0);

    // Remote once more in remote mode does nothing: the remote panel stays open.
    panel_->remotePanelShown = true;
    Press(KfwPanel::ID_REMOTE);
    EXPECT_TRUE(panel_->remotePanelShown);
    EXPECT_TRUE(Remote());

    Press(KfwPanel::ID_LOCAL);
    EXPECT_FALSE(Remote());
    EXPECT_EQ(Shown(), LocalModePageName());
    EXPECT_FALSE(panel_->remotePanelShown);
    EXPECT_EQ(panel_->Widget(ModePage::ID_LOCAL)->stateValue, 1);
    EXPECT_EQ(panel_->Widget(ModePage::ID_REMOTE)->stateValue, 0);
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
    Press(KfwPanel::ID_REMOTE);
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
            Press(KfwPanel::ID_ABORTPRINT);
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
    EXPECT_FALSE(panel_->Widget(ModePage::ID_ABORTPRINT)->live);
    app_->JobState() = 5;
    panel_->UpdatePages(false);  // sees the change and builds the page anew
    EXPECT_TRUE(panel_->Widget(ModePage::ID_ABORTPRINT)->live);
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
        EXPECT_EQ(ModePage::JobStatusText(*app_, false, "before"), c.local);
        EXPECT_EQ(ModePage::JobStatusText(*app_, true, "before"), c.remote);
    }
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
