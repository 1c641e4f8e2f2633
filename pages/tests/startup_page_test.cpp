// The start-up page's Initialize control: offered only while the machine waits for its initialisation
// with motion control ready and nothing stopping the machine; its press starts one initialisation.
#include <gtest/gtest.h>

#include <chrono>
#include <thread>

#include "frameworklib/tests/work_folder.h"
#include "machine/control/machine_lifecycle.h"
#include "pages/screens/startup_page.h"
#include "pages/shell/kfw_app.h"

using namespace std::chrono_literals;

namespace {

bool HasElement(ZRFpage& page, int id) {
    const PageElement* elements = page.Elements();
    for (int i = 0; elements != nullptr && i < page.ElementCount(); ++i)
        if (elements[i].id == id) return true;
    return false;
}

struct Situation {
    const char* what;
    int32_t status;
    bool ready, starting, emergency, coversOpen, rollCoverOpen;
    bool offered;
};

TEST(StartupPageTest, InitializeIsOfferedOnlyWhileTheMachineWaitsForItAndNothingStopsIt) {
    WorkFolder folder("startup_page_offer");
    KfwApp app;
    PLOTTER& plotter = app.Control().Plotter();
    const Situation situations[] = {
        {"waiting, ready", ST_INIT_REQUIRED, true, false, false, false, false, true},
        {"booting", ST_BOOTING, true, false, false, false, false, false},
        {"initialising", ST_INITIALIZING, true, false, false, false, false, false},
        {"running", ST_RUNNING, true, false, false, false, false, false},
        {"motion control not ready", ST_INIT_REQUIRED, false, false, false, false, false, false},
        {"motion control starting", ST_INIT_REQUIRED, true, true, false, false, false, false},
        {"emergency", ST_INIT_REQUIRED, true, false, true, false, false, false},
        {"covers open", ST_INIT_REQUIRED, true, false, false, true, false, false},
        {"pressure-roll cover open", ST_INIT_REQUIRED, true, false, false, false, true, false},
    };
    UI_PAGE_StartupPage page;
    for (const Situation& s : situations) {
        SCOPED_TRACE(s.what);
        app.SetStatus(s.status);
        app.Control().MachineControlReady = s.ready;
        app.Control().Lifecycle().InitializationRunning = s.starting;
        plotter.haltInput = s.emergency ? 1 : 0;
        plotter.haltCommand = s.coversOpen ? 1 : 0;
        plotter.mediaFeed.rollCoverOpen.value = s.rollCoverOpen ? 1 : 0;
        EXPECT_EQ(UI_PAGE_StartupPage::InitializeOffered(app), s.offered);
        page.BuildControls(&page);
        EXPECT_EQ(HasElement(page, UI_PAGE_StartupPage::ID_INITIALIZE), s.offered);
        EXPECT_TRUE(HasElement(page, UI_PAGE_StartupPage::ID_INIT_STATUS));
    }
}

TEST(StartupPageTest, APressStartsOneInitialisationThatEndsRunning) {
    WorkFolder folder("startup_page_press");
    KfwApp app;
    ControlOptions options;
    options.noCtrl = true;  // the initialisation finds nothing to move
    app.Control().SetOptions(options);
    // The program's run ties the lifecycle's status to the application's.
    app.Control().Lifecycle().host.setStatus = [&app](int32_t status) { app.SetStatus(status); };
    app.SetStatus(ST_INIT_REQUIRED);
    app.Control().MachineControlReady = true;
    UI_PAGE_StartupPage page;

    EXPECT_TRUE(page.OnEvent(UI_PAGE_StartupPage::ID_INITIALIZE, false));
    const auto deadline = std::chrono::steady_clock::now() + 30s;
    while (app.Status().Get() != ST_RUNNING && std::chrono::steady_clock::now() < deadline)
        std::this_thread::sleep_for(10ms);
    ASSERT_EQ(app.Status().Get(), ST_RUNNING);
    // A press that reaches the page after the machine left ST_INIT_REQUIRED (a second tap before the
    // page was built again) neither sets ST_INITIALIZING nor starts another initialisation.
    EXPECT_TRUE(page.OnEvent(UI_PAGE_StartupPage::ID_INITIALIZE, false));
    EXPECT_EQ(app.Status().Get(), ST_RUNNING);
    // Other controls are not the page's.
    EXPECT_FALSE(page.OnEvent(2, false));
}

// From the initialisation's end the media meter counts the belt: metres = counts x 25.4 / counts per
// inch / 1000, from the count at its start.
TEST(StartupPageTest, TheMediaMeterCountsTheBeltFromItsStart) {
    WorkFolder folder("startup_page_meter");
    KfwApp app;
    EXPECT_FALSE(app.Control().meterCounter.Active());
    app.StartMeterCounter(5000);
    EXPECT_TRUE(app.Control().meterCounter.Active());
    app.Control().meterCounter.Update(5000 + 39370, 1000);
    EXPECT_NEAR(app.MediaMetres(), 39370 * 25.4 / 1000 / 1000, 1e-4);
}

}  // namespace
