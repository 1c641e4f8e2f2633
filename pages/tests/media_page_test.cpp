// The media and alignments page: its controls by model, UV and access level, which fields take presses,
// and what choosing, saving and editing a profile does. Choosing a profile is checked on the real
// program's store, its files read by the independent reader (machine/tests/data/data_files.py).
#include "pages/media/media_page.h"

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <set>
#include <thread>

#include "devices/tests/device_fixture.h"
#include "frameworklib/parms/zrf_parm.h"
#include "frameworklib/tests/work_folder.h"
#include "machine/control/command_executor.h"
#include "machine/model/machine_states.h"
#include "machine/model/model_sets.h"
#include "machine/tests/data_files_script.h"
#include "oslayer/time/clock.h"
#include "pages/operation/mode_pages.h"
#include "pages/tests/keyboard_operator.h"
#include "pages/tests/kfw_app_fixture.h"
#include "pages/tests/page_parameters.h"
#include "pages/tests/page_probe.h"

namespace {

using namespace std::chrono_literals;
using Page = UI_PAGE_MediaAndAlignments;
using State = printer::FakePrinter::State;

void Ready(State& s) {
    s.machineState = ST_RUNNING;
    s.jobState = JOB_IDLE;
    s.heads = {.present = true, .state = printer::HeadLinkState::Ready, .progress = ""};
}

// Shows the page on a ready machine whose current profile is `profile`, its fields made active.
bool ShowReady(PageProbe& probe, const char* profile) {
    probe.Fake().Set([profile](State& s) {
        Ready(s);
        s.media.current = profile;
    });
    if (!probe.Show(MediaPageName())) return false;
    probe.Update();
    return true;
}

// Waits, with a bound, until the fake has received a command beginning with `prefix`.
bool Received(printer::FakePrinter& fake, const std::string& prefix) {
    for (int i = 0; i < 500; ++i) {
        if (fake.Count(prefix) > 0) return true;
        std::this_thread::sleep_for(10ms);
    }
    return false;
}

std::set<int> Ids(const PageProbe& probe) {
    std::set<int> ids;
    for (const PageProbe::Control& control : probe.Controls()) ids.insert(control.id);
    return ids;
}

// Every model, UV or not: the alignment fields of the model's speeds (four on 8 and 10 to 14, three
// else, the standard and maximum on a UV machine), the anti-foam row on models 0 to 6, 12 and 13, the
// UV lamps on a UV machine, the tension field on 10, 11 and 14 with the winder of type 0.
TEST(MediaPageTest, ControlsFollowTheModelAndTheUvOption) {
    WorkFolder folder("media_page_models");
    for (int model = 0; model < model::kCount; ++model) {
        for (const bool uv : {false, true}) {
            SCOPED_TRACE(::testing::Message() << "model " << model << (uv ? " UV" : ""));
            PageParameters parameters(model);
            ZRFparm::Find("Motion.Winder.Type").SetValue(0);
            PageProbe probe(PageProbe::OnFakePrinter{.model = model});
            probe.Fake().Set([uv](State& s) {
                Ready(s);
                s.options.uv = uv;
            });
            ASSERT_TRUE(probe.Show(MediaPageName()));
            const std::set<int> ids = Ids(probe);
            const bool fourSpeeds = model == 8 || model >= 10;
            const std::set<int> bidir = uv           ? std::set<int>{187, 189}
                                        : fourSpeeds ? std::set<int>{187, 188, 189, 190}
                                                     : std::set<int>{187, 188, 189};
            for (const int id : {187, 188, 189, 190}) EXPECT_EQ(ids.count(id), bidir.count(id)) << id;
            const bool antiFoam = !uv && (model < 7 || model == 12 || model == 13);
            EXPECT_EQ(ids.count(204) + ids.count(203), antiFoam ? 2u : 0u);
            EXPECT_EQ(ids.count(179) + ids.count(180), uv ? 2u : 0u);
            const bool tension = model == 10 || model == 11 || model == 14;
            EXPECT_EQ(ids.count(Page::kTension), tension ? 1u : 0u);
            for (const int id : {172, 181, 176, 174, 175, 40, 1338, 1339, 195, 205})
                EXPECT_EQ(ids.count(id), 1u) << id;
            EXPECT_EQ(ids.count(Page::kPrintMode), 0u);  // layout B
        }
    }
}

// The test sheet's buttons ask for level 4; they move the belt 580000 counts in or out at the belt's
// jog speed, from the executor.
TEST(MediaPageTest, TheTestSheetNeedsLevel4AndMovesTheBeltFromTheExecutor) {
    WorkFolder folder("media_page_sheet");
    PageParameters parameters(8);
    ZRFparm::Find("Motion.Belt.JogSpeed").SetValue(50);
    ZRFparm::Find("Motion.Belt.MaxSpeedRange").SetValue(3000);
    PageProbe probe(PageProbe::OnFakePrinter{.model = 8});
    for (const int level : {0, 3}) {
        probe.Fake().Set([level](State& s) { s.accessLevel = level; });
        ASSERT_TRUE(probe.Show(MediaPageName()));
        EXPECT_FALSE(probe.Find(Page::kSheetLoad).has_value()) << level;
    }
    probe.Fake().Set([](State& s) { s.accessLevel = 4; });
    ASSERT_TRUE(probe.Show(MediaPageName()));
    ASSERT_TRUE(probe.Press(Page::kSheetLoad));
    ASSERT_TRUE(Received(probe.Fake(), "RunCommand 6"));
    EXPECT_EQ(probe.Fake().Commands().back(), "RunCommand 6 wait 580000 1 1500 0");
    probe.Fake().ClearCommands();
    // The panel takes the next press once the executor has finished the first.
    for (int i = 0; i < 500 && (!probe.Panel().IsIdle() || probe.Panel().GetPendingAsyncEvent() != 0); ++i)
        std::this_thread::sleep_for(10ms);
    probe.HandlePending();
    ASSERT_TRUE(probe.Press(Page::kSheetEject));
    ASSERT_TRUE(Received(probe.Fake(), "RunCommand 6"));
    EXPECT_EQ(probe.Fake().Commands().back(), "RunCommand 6 wait -580000 1 1500 0");
}

// The delete button takes presses only for a profile other than "Default" with no job; the profile's
// fields only while the machine is ready (no job, heads ready); in layout A only the alignment of the
// chosen print mode's speed class.
TEST(MediaPageTest, WhichFieldsTakePresses) {
    WorkFolder folder("media_page_active");
    PageParameters parameters(8);
    PageProbe probe(PageProbe::OnFakePrinter{.model = 8});
    struct Case {
        const char* what;
        const char* profile;
        int32_t job;
        int headsState;
        bool deletable, ready;
    };
    const Case cases[] = {
        {"Default, idle", "Default", JOB_IDLE, 3, false, true},
        {"Cotton, idle", "Cotton", JOB_IDLE, 3, true, true},
        {"Cotton, printing", "Cotton", JOB_PRINTING, 3, false, false},
        {"Cotton, heads not ready", "Cotton", JOB_IDLE, 2, true, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        probe.Fake().Set([&c](State& s) {
            Ready(s);
            s.media.current = c.profile;
            s.jobState = c.job;
            s.heads.state = static_cast<printer::HeadLinkState>(c.headsState);
        });
        ASSERT_TRUE(probe.Show(MediaPageName()));
        probe.Update();
        EXPECT_EQ(probe.Find(Page::kDeleteMedia)->enabled, c.deletable);
        for (const int id : {172, 174, 176, 187, 188, 189, 190, 1338, 1339})
            EXPECT_EQ(probe.Find(id)->enabled, c.ready) << id;
    }
    // Layout A: the print mode is chosen on the page; the field of its speed class alone is active.
    ZRFparm::Find("Settings.test_level").SetValue(1);
    probe.Fake().Set([](State& s) {
        Ready(s);
        s.chosenSpeedClass = 2;
    });
    ASSERT_TRUE(probe.Show(MediaPageName()));
    probe.Update();
    EXPECT_TRUE(probe.Find(Page::kPrintMode).has_value());
    for (int speedClass = 0; speedClass < 4; ++speedClass)
        EXPECT_EQ(probe.Find(187 + speedClass)->enabled, speedClass == 2) << speedClass;
}

// The head gap edited: on models above 2 the profile is saved at once and nothing moves; on models 0 to
// 2 the carriage height moves to the gap (from the executor), then the profile is saved.
TEST(MediaPageTest, EditingTheHeadGapSavesTheProfileAndMovesTheHeadsOnModels0To2) {
    WorkFolder folder("media_page_gap");
    for (const int model : {0, 8}) {
        SCOPED_TRACE(model);
        PageParameters parameters(model);
        ZRFparm::ById(926).SetValue(254);  // Z counts per inch
        ZRFparm::ById(927).SetValue(100);  // Z offset
        PageProbe probe(PageProbe::OnFakePrinter{.model = model});
        probe.Fake().Set([](State& s) {
            Ready(s);
            s.media.current = "Cotton";
            s.media.profile.headHeight = 2.5f;
        });
        ASSERT_TRUE(probe.Show(MediaPageName()));
        ZRFpage* page = ZRFpage::Find(MediaPageName());
        EXPECT_TRUE(page->OnEvent(Page::kHeadHeight, false));
        if (model == 0) {
            ASSERT_TRUE(Received(probe.Fake(), "SaveMedia"));
            // 2.5 mm × 254 / 25.4 = 25 counts above the offset.
            EXPECT_EQ(probe.Fake().Commands(),
                      (std::vector<std::string>{"RunCommand 9 wait 125 0 0", "SaveMedia Cotton"}));
        } else {
            EXPECT_EQ(probe.Fake().Commands(), std::vector<std::string>{"SaveMedia Cotton"});
        }
    }
}

// The back button saves the profile under its name and shows the local page; the alignment test and
// check ask for their test prints; a print mode chosen rebuilds the mode lists.
TEST(MediaPageTest, BackSavesAndTheAlignmentButtonsPrint) {
    WorkFolder folder("media_page_back");
    PageParameters parameters(8);
    PageProbe probe(PageProbe::OnFakePrinter{.model = 8});
    ASSERT_TRUE(ShowReady(probe, "Silk"));
    ASSERT_TRUE(probe.Press(Page::kAlignmentTest));
    ASSERT_TRUE(probe.Press(Page::kAlignmentCheck));
    EXPECT_TRUE(ZRFpage::Find(MediaPageName())->OnEvent(Page::kPrintMode, false));
    ASSERT_TRUE(probe.Press(Page::kSaveMedia));
    EXPECT_EQ(probe.Shell().Calls(), (std::vector<std::string>{"RunTestDraw 1338", "RunTestDraw 1339"}));
    EXPECT_EQ(probe.Fake().Commands(), (std::vector<std::string>{"RebuildPrintModes", "SaveMedia Silk"}));
    EXPECT_EQ(probe.Shown(), LocalModePageName());
}

// A profile that cannot be loaded does not get the old profile's values under its name: the old one is
// loaded again and stays the one the page remembers.
TEST(MediaPageTest, AProfileThatDoesNotLoadLeavesTheOldOneCurrent) {
    WorkFolder folder("media_page_failed");
    PageParameters parameters(8);
    PageProbe probe(PageProbe::OnFakePrinter{.model = 8});
    probe.Fake().Set([](State& s) {
        Ready(s);
        s.media.current = "A";
    });
    ASSERT_TRUE(probe.Show(MediaPageName()));
    probe.Fake().Set([](State& s) {
        s.media.current = "B";  // the choice list's widget made B current by name
        s.mediaLoadResult = -1;
    });
    ZRFpage* page = ZRFpage::Find(MediaPageName());
    EXPECT_TRUE(page->OnEvent(Page::kMediaName, false));
    EXPECT_EQ(probe.Fake().Commands(),
              (std::vector<std::string>{"SaveMedia A", "LoadMedia B", "LoadMedia A"}));
}

// Choosing profile B while A is current writes A's edited values to A's file first, then loads B.
TEST(MediaPageTest, ChoosingAProfileSavesTheOldOneFirst) {
    WorkFolder folder("media_page_choose");
    os::TestClock clock{false};
    std::unique_ptr<KfwApp> app = MakeLoadedApp(clock, 8);
    std::filesystem::create_directory("Media");
    for (const char* name : {"A", "B"}) data_script::Make("media", std::string("Media/") + name);
    app->Media().Scan(true);
    ASSERT_EQ(app->Media().Load("A"), 0);
    PageProbe probe(*app);
    ASSERT_TRUE(probe.Show(MediaPageName()));
    ZRFparm::ById(176).SetValue(1234);  // A's width edited on the page
    ASSERT_TRUE(ZRFparm::ById(172).SetText("B"));
    ASSERT_TRUE(ZRFpage::Find(MediaPageName())->OnEvent(Page::kMediaName, false));
    data_script::ExpectFields(data_script::Read("media", "Media/A"), {{"0.Width", "1234"}, {"0.Crc", "ok"}});
    EXPECT_EQ(app->Media().CurrentName(), "B");
    EXPECT_EQ(ZRFparm::ById(176).Value(), 1600);  // B's width, as its file holds it
    data_script::ExpectFields(data_script::Read("media", "Media/B"), {{"0.Width", "1600"}});
    // The store's save thread goes before its clock.
    app.reset();
    ZRFparm::ResetStore();
}

// A profile field typed on the page is the page's to take: its parameter holds the value for the
// current profile, no other handler is looked for (the panel logs none missing), and the back button
// saves the profile.
TEST(MediaPageTest, ATypedProfileFieldIsTakenByThePageAndSavedOnTheWayBack) {
    WorkFolder folder("media_page_typed");
    PageParameters parameters(3);
    PageProbe probe(PageProbe::OnFakePrinter{.model = 3});
    ASSERT_TRUE(ShowReady(probe, "Cotton"));
    struct Case {
        int id;
        const char* typed;
        double value;
    };
    const Case cases[] = {
        {Page::kWidth, "1234", 1234},
        {Page::kBidirectional + 1, "-15", -15},
        {Page::kAntifoamInterval, "120", 120},
    };
    const LogLines log;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.id);
        {
            const KeyboardOperator typist(probe.Display(), {c.typed});
            ASSERT_TRUE(probe.Press(c.id));
            EXPECT_EQ(typist.typed, 1);
        }
        EXPECT_EQ(ZRFparm::ById(c.id).Value(), c.value);
        EXPECT_FALSE(log.Contains("Event " + std::to_string(c.id) + ": no handler takes it"));
    }
    EXPECT_TRUE(probe.Fake().Commands().empty());
    ASSERT_TRUE(probe.Press(Page::kSaveMedia));
    EXPECT_EQ(probe.Fake().Commands(), std::vector<std::string>{"SaveMedia Cotton"});
}

// A save that does not reach its file is an error the operator sees (and the history keeps), not only a
// line of the log.
TEST(MediaPageTest, ASaveThatDoesNotReachItsFileIsAnErrorForTheOperator) {
    WorkFolder folder("media_page_not_saved");
    os::TestClock clock{false};
    std::unique_ptr<KfwApp> app = MakeLoadedApp(clock, 8);
    app->errors.RegisterError(kMessageErrorCode, "$m", 0x20);
    CTRL_Executor().CreateOwnEvents();
    std::filesystem::create_directories("Media/Default/inside");  // a folder where the file would go
    PageProbe probe(*app);
    ASSERT_TRUE(probe.Show(MediaPageName()));
    ASSERT_TRUE(ZRFpage::Find(MediaPageName())->OnEvent(Page::kSaveMedia, false));
    const std::vector<EventLogEntry> events = app->ReadEvents();
    ASSERT_EQ(events.size(), 1u);
    EXPECT_EQ(events[0].description, "Error: #900");
    EXPECT_TRUE(events[0].notes.starts_with("Media not saved|Default: ")) << events[0].notes;
    CTRL_ResetErrorEvent();
    app.reset();
    ZRFparm::ResetStore();
}

}  // namespace
