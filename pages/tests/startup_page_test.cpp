// The start-up page's Initialize control: offered only while the machine waits for its initialisation
// with motion control ready and nothing stopping the machine; its press starts one initialisation.
#include <gtest/gtest.h>

#include <array>
#include <chrono>
#include <functional>
#include <thread>

#include "frameworklib/parms/zrf_parm.h"
#include "frameworklib/tests/work_folder.h"
#include "machine/control/machine_lifecycle.h"
#include "oslayer/time/clock.h"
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
    // The plotter is the process's: nothing stops the machine for the tests after this one.
    plotter.haltInput = 0;
    plotter.haltCommand = 0;
    plotter.mediaFeed.rollCoverOpen.value = 0;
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

// The status line names what stops the machine: the emergency in red (or what the safety controller
// knows of it), then a halt, the covers, the pressure-roll cover and a fold in yellow (not while motion
// control starts: homing shows its progress), then a failed external unit, else the progress.
TEST(StartupPageTest, TheStatusLineNamesWhatStopsTheMachine) {
    WorkFolder folder("startup_page_status");
    ZRFparm::ResetStore();
    os::TestClock clock{false};
    ZRFparm::SetSaveClock(clock);  // nothing is saved
    KfwApp app;
    app.Model().id = 13;
    app.AppCreateParameters();
    ZRFparm::Load();
    ZRFparm& safetyEnabled = ZRFparm::Find("Devices.Enable.SafetyPLC");
    PLOTTER& plotter = app.Control().Plotter();
    ExternalDevice& dryer = plotter.externalDevices[3];
    ExternalDevice& unwinder = plotter.externalDevices[4];
    std::array<const char*, 8> failureTexts{};  // units 0 and 1 have an empty one
    failureTexts[0] = failureTexts[1] = "";
    failureTexts[4] = "<Unwinder failure>";
    const auto clear = [&] {
        app.SetStatus(ST_INIT_REQUIRED);
        app.Control().Lifecycle().InitializationRunning = false;
        app.Control().Lifecycle().SetProgress("<Motion control ready>", false, 0);
        plotter.haltInput = 0;
        plotter.haltCommand = 0;
        plotter.mediaFeed.rollCoverOpen.value = 0;
        plotter.mediaFeed.foldLatched.value = 0;
        safetyEnabled.SetValue(0);
        SafetyBlock& safety = plotter.safety;
        safety.restartEnabled = 0;
        safety.zudedUdovStatus = 1;
        safety.operational = 1;
        safety.externalFailure = 0;
        safety.unitFailureTexts = failureTexts;
        for (ExternalDevice& unit : plotter.externalDevices) unit.flags = 0;
        dryer.emergencyText = "<Emergency from dryer>";
        dryer.name = "<Dryer left emergency button>";
        dryer.failureText = "<Dryer right emergency button>";
    };
    const auto emergency = [&] {
        plotter.haltInput = 1;
        safetyEnabled.SetValue(1);
    };
    struct Case {
        const char* what;
        std::function<void()> arrange;
        const char* text;
        std::array<uint8_t, 3> colour;
    };
    constexpr std::array<uint8_t, 3> kRed{255, 64, 64}, kYellow{255, 255, 0}, kWhite{255, 255, 255};
    const Case cases[] = {
        {"nothing", [] {}, "<Motion control ready>", kWhite},
        {"emergency without a safety controller", [&] { plotter.haltInput = 1; },
         "<Emergency button engaged!>", kRed},
        {"emergency, restart enabled",
         [&] {
             emergency();
             plotter.safety.restartEnabled = 1;
         },
         "<Ready to restart>", kWhite},
        {"emergency from the dryer's right button",
         [&] {
             emergency();
             dryer.flags = 0x1 | 0x4;
         },
         "<Dryer right emergency button>", kRed},
        {"emergency from the dryer, both buttons: the higher wins",
         [&] {
             emergency();
             dryer.flags = 0x1 | 0x2 | 0x4;
         },
         "<Dryer right emergency button>", kRed},
        {"emergency from the dryer without a button",
         [&] {
             emergency();
             dryer.flags = 0x1;
         },
         "<Emergency from dryer>", kRed},
        {"a selection without a text keeps the unit's own",
         [&] {
             emergency();
             dryer.flags = 0x1 | 0x8 | 0x10;
         },
         "<Emergency from dryer>", kRed},
        {"emergency from a unit without a text",
         [&] {
             emergency();
             unwinder.flags = 0x1;
         },
         "<Emergency from external unit>", kRed},
        {"a selection bit without bit 0 is no unit's emergency",
         [&] {
             emergency();
             dryer.flags = 0x4;
         },
         "<Emergency button engaged!>", kRed},
        {"emergency, safety bus down",
         [&] {
             emergency();
             plotter.safety.zudedUdovStatus = 0;
         },
         "<Safety bus connection failure>", kRed},
        {"emergency beats a halt and a cover",
         [&] {
             plotter.haltInput = 1;
             app.SetStatus(ST_HALT_STATUS);
             plotter.haltCommand = 1;
         },
         "<Emergency button engaged!>", kRed},
        {"halt status beats an open cover",
         [&] {
             app.SetStatus(ST_HALT_STATUS);
             plotter.haltCommand = 1;
         },
         "<Halt status engaged>", kYellow},
        {"covers beat the pressure-roll cover",
         [&] {
             plotter.haltCommand = 1;
             plotter.mediaFeed.rollCoverOpen.value = 1;
         },
         "<Covers open!>", kYellow},
        {"pressure-roll cover", [&] { plotter.mediaFeed.rollCoverOpen.value = 1; },
         "<Pressure roll cover open!>", kYellow},
        {"fold", [&] { plotter.mediaFeed.foldLatched.value = 1; }, "<Fold detected!>", kYellow},
        {"covers open while homing: the progress",
         [&] {
             plotter.haltCommand = 1;
             app.Control().Lifecycle().InitializationRunning = true;
             app.Control().Lifecycle().SetProgress("<Homing Z>", true, 40);
         },
         "<Homing Z>... 40%", kWhite},
        {"unwinder failure",
         [&] {
             plotter.safety.externalFailure = 1;
             unwinder.flags = ExternalDevice::kFailure;
         },
         "<Unwinder failure>", kYellow},
        {"the first failed unit names it, even with an empty text",
         [&] {
             plotter.safety.externalFailure = 1;
             plotter.externalDevices[1].flags = ExternalDevice::kFailure;
             unwinder.flags = ExternalDevice::kFailure;
         },
         "", kYellow},
        {"unit failure while homing",
         [&] {
             app.Control().Lifecycle().InitializationRunning = true;
             plotter.safety.externalFailure = 1;
             unwinder.flags = ExternalDevice::kFailure;
         },
         "<Unwinder failure>", kYellow},
        {"unit failure without the safety bus operational",
         [&] {
             plotter.safety.operational = 0;
             plotter.safety.externalFailure = 1;
             unwinder.flags = ExternalDevice::kFailure;
         },
         "<Motion control ready>", kWhite},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        clear();
        c.arrange();
        const UI_PAGE_StartupPage::StatusLine line = UI_PAGE_StartupPage::StatusOf(app);
        EXPECT_EQ(line.text, c.text);
        EXPECT_EQ((std::array<uint8_t, 3>{line.red, line.green, line.blue}), c.colour);
    }
    // The plotter is the process's: back to how the other tests find it.
    clear();
    plotter.safety.operational = 0;
    plotter.safety.zudedUdovStatus = 0;
    plotter.safety.unitFailureTexts = {};
    dryer.emergencyText = dryer.name = dryer.failureText = "";
    ZRFparm::ResetStore();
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
