// The test prints page on a fake printer with the machine's parameter catalogue: the channel toggles of
// the channels in use, the test buttons by the heads' state, the stop inputs and the access level, the
// entries of the access levels, the dual X encoder check that a second press stops, the print mode that
// rebuilds the page, and the buttons that start test prints.
#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <memory>
#include <set>
#include <string>
#include <thread>

#include "frameworklib/parms/zrf_parm.h"
#include "frameworklib/tests/work_folder.h"
#include "machine/model/machine_states.h"
#include "machine/model/model_sets.h"
#include "pages/kit/warning_line.h"
#include "pages/service/test_prints_page.h"
#include "pages/tests/page_parameters.h"
#include "pages/tests/page_probe.h"

namespace {

// The channels of `mask` (bit c: channel c) have an ink and a colour.
void UseChannels(printer::FakePrinter::State& s, unsigned mask) {
    // Every channel is written, so one left in use earlier is cleared when its bit is 0. Mask 0x05
    // is binary 101: channels 0 and 2 end up in use and the others do not. The shift binds tighter
    // than the &, so bit c is moved to the lowest place before it is tested.
    for (size_t c = 0; c < s.inkChannels.size(); ++c) s.inkChannels[c].inUse = (mask >> c & 1) != 0;
}

using State = printer::FakePrinter::State;
using Page = UI_PAGE_AdvancedTests;

constexpr const char* kName = "AdvancedTests";
constexpr auto kHeadsOff = printer::HeadLinkState::SwitchedOff,
               kHeadsInitialising = printer::HeadLinkState::Initialising,
               kHeadsReady = printer::HeadLinkState::Ready, kHeadsFailed = printer::HeadLinkState::Failed;
// The test buttons that need the heads ready.
const std::set<int> kHeadTests{1327, 25, 447, 448, 453, 1328, 1329, 1330, 446, 1332, 449, 464, 1344, 1341};

// Each test starts on model kVq3 at access level 3. A test that needs another machine or level
// calls Open again, which replaces both the parameters and the probe, so no state is carried from
// one table row to the next.
class TestPrintsPageTest : public ::testing::Test {
  protected:
    void Open(int model, int level) {
        // The old probe goes before the old parameters, the reverse of the order in which they are
        // made. Both are released before the new ones are built; plain assignment would construct
        // the new object while the old one still existed.
        probe_.reset();
        parameters_.reset();
        parameters_ = std::make_unique<PageParameters>(model);
        probe_ = std::make_unique<PageProbe>(PageProbe::OnFakePrinter{.model = model});
        probe_->Fake().Set([level](State& s) {
            s.machineState = ST_RUNNING;
            s.accessLevel = level;
            // Ready heads are the starting point, so a test only has to set the condition that
            // should block a button.
            s.heads = {.present = true, .state = kHeadsReady, .progress = ""};
        });
    }
    void SetUp() override { Open(model::kVq3, 3); }
    void TearDown() override {
        probe_.reset();
        parameters_.reset();
    }
    PageProbe& Probe() { return *probe_; }
    void Set(const std::function<void(State&)>& change) { probe_->Fake().Set(change); }
    // value() throws when the page has no control with this id, so a missing button fails the test
    // instead of passing as an inactive one.
    bool Enabled(int id) const { return probe_->Find(id).value().enabled; }
    static int Value(int id) { return static_cast<int>(ZRFparm::ById(id).Value()); }

    // Declared first and therefore destroyed last: the folder outlives the parameters and the
    // probe.
    WorkFolder folder_{"test_prints_page"};
    std::unique_ptr<PageParameters> parameters_;
    std::unique_ptr<PageProbe> probe_;
};

TEST_F(TestPrintsPageTest, AChannelWithoutInkIsNotPrintedAndItsToggleIsInactiveWithoutPicture) {
    // All eight toggles start at 1, so a 0 found later can only come from the page clearing a
    // channel without ink.
    for (int c = 0; c < 8; ++c) ZRFparm::ById(Page::kTestColours + c) = 1;
    ZRFparm::Find("InkSet.Color1.ColorIndex") = 3;
    ZRFparm::Find("InkSet.Color2.ColorIndex") = 0;
    Set([](State& s) { UseChannels(s, 0x05); });  // channels 0 and 2
    ASSERT_TRUE(Probe().Show(kName));
    for (int c = 0; c < 8; ++c) {
        SCOPED_TRACE(c);
        const bool inUse = c == 0 || c == 2;
        EXPECT_EQ(Value(Page::kTestColours + c), inUse ? 1 : 0);
        EXPECT_EQ(Enabled(Page::kTestColours + c), inUse);
        // The label counts from 1 and stays on inactive toggles too: channel 0 reads "1".
        EXPECT_EQ(Probe().Find(Page::kTestColours + c)->text, std::to_string(c + 1));
    }
    EXPECT_EQ(Probe().Panel().Widget(Page::kTestColours + 0)->imageSpec, "Icon_InkDrop[20,28]#FFFF0000");
    EXPECT_EQ(Probe().Panel().Widget(Page::kTestColours + 1)->imageSpec, "");
}

TEST_F(TestPrintsPageTest, TheTestButtonsFollowTheHeadsTheStopInputsAndTheLevel) {
    // The flags are separate because the groups differ: full density stays active with the heads
    // failed or off, and testDraw alone is active while the heads initialise at level 5. An open
    // cover blocks all three, even at level 5.
    struct Case {
        const char* what;
        printer::HeadLinkState heads;
        uint32_t warnings;
        int level;
        bool tests, fullDensity, testDraw;
    };
    const Case cases[] = {
        {"ready", kHeadsReady, 0, 3, true, true, true},
        {"initialising", kHeadsInitialising, 0, 3, false, false, false},
        {"initialising, service level", kHeadsInitialising, 0, 5, false, false, true},
        {"failed", kHeadsFailed, 0, 3, false, true, false},
        {"off", kHeadsOff, 0, 3, false, true, false},
        {"cover open", kHeadsReady, warnings::kCovers, 3, false, false, false},
        {"roll cover open, service level", kHeadsReady, warnings::kRollCover, 5, false, false, false},
        {"fold (no stop input)", kHeadsReady, warnings::kFold, 3, true, true, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        Open(model::kMiniVesto, c.level);
        Set([&c](State& s) {
            s.heads.state = c.heads;
            s.warnings.word = c.warnings;
        });
        ASSERT_TRUE(Probe().Show(kName));
        Probe().Update();
        for (const int id : kHeadTests) {
            // Enabled would throw for a button that is not built. Button 1344 is thus checked only
            // in the two rows of level 5, where it is expected to be inactive.
            if (id == 464 || (id == 1344 && c.level < 5)) continue;  // not built on model 12 / hidden
            const bool expected = (id == 25 || id == 1327) ? c.testDraw : c.tests;
            EXPECT_EQ(Enabled(id), expected) << id;
        }
        EXPECT_EQ(Enabled(Page::kDualXCheck), c.tests);
        EXPECT_EQ(Enabled(Page::kFullDensity), c.fullDensity);
        for (const int id : {1335, 1336, 1337, 1333, 1334, 1326, 1342, 197})
            EXPECT_TRUE(Enabled(id)) << id << " is never made inactive";
    }
}

TEST_F(TestPrintsPageTest, TheLevelsShowTheirEntries) {
    struct Case {
        int level;
        bool bitmap, waveform;
    };
    // The bitmap entry is built at all three levels and only its visibility changes, while the
    // waveform entry is absent below level 4. Hence one check reads visible and the other asks
    // whether the control exists.
    const Case cases[] = {{3, false, false}, {4, false, true}, {5, true, true}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.level);
        Open(model::kVq3, c.level);
        ASSERT_TRUE(Probe().Show(kName));
        EXPECT_EQ(Probe().Find(Page::kBitmap)->visible, c.bitmap);
        EXPECT_EQ(Probe().Find(Page::kWaveform).has_value(), c.waveform);
    }
}

TEST_F(TestPrintsPageTest, TheDualEncoderCheckRunsOnTheExecutorAndASecondPressStopsIt) {
    Open(model::kVqk20, 3);
    ASSERT_TRUE(Probe().Show(kName));
    EXPECT_FALSE(Probe().Find(Page::kGrid).has_value()) << "the check takes the grid's place";
    Probe().Update();
    // The button needs a login of level 3: its press arrives as the page's event.
    EXPECT_TRUE(Probe().Panel().CurrentPage()->OnEvent(Page::kDualXCheck, false));
    Probe().HandlePending();
    // The check starts on another thread, so its start is polled for. The limit of 10 seconds
    // makes a check that never starts fail the assertion below instead of hanging the test.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (!Probe().Fake().DualXCheckRunning() && std::chrono::steady_clock::now() < deadline)
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    ASSERT_TRUE(Probe().Fake().DualXCheckRunning()) << "the UI thread is not held by the check";
    // The same event now meets a running check: it must stop it, not start a second one, so the
    // count of CheckDualXEncoders stays at 1. The stop is verified without HandlePending or a
    // wait.
    EXPECT_TRUE(Probe().Panel().CurrentPage()->OnEvent(Page::kDualXCheck, false));
    EXPECT_EQ(Probe().Fake().Count("StopDualXCheck"), 1);
    EXPECT_EQ(Probe().Fake().Count("CheckDualXEncoders"), 1);
    EXPECT_FALSE(Probe().Fake().DualXCheckRunning());

    Open(model::kVq3, 3);
    ASSERT_TRUE(Probe().Show(kName));
    EXPECT_FALSE(Probe().Find(Page::kDualXCheck).has_value());
    EXPECT_TRUE(Probe().Find(Page::kGrid).has_value());
}

TEST_F(TestPrintsPageTest, FeedingCrossStartsItsTestAndAnotherPrintModeRebuildsTheLists) {
    ASSERT_TRUE(Probe().Show(kName));
    ASSERT_TRUE(Probe().Press(Page::kFeedingCross));
    // The press goes to the shell as a request; the empty command list shows that nothing was sent
    // to the printer directly.
    EXPECT_EQ(Probe().Shell().Calls(), std::vector<std::string>{"RunTestDraw 197"});
    EXPECT_EQ(Probe().Fake().Commands(), std::vector<std::string>{});
    Probe().Fake().ClearCommands();
    EXPECT_TRUE(Probe().Panel().CurrentPage()->OnEvent(Page::kPrintMode, false));
    Probe().HandlePending();
    // The whole list is compared, so any additional command would fail as well as a missing one.
    EXPECT_EQ(Probe().Fake().Commands(), std::vector<std::string>{"RebuildPrintModes"});
    EXPECT_EQ(Probe().Shown(), kName);
}

TEST_F(TestPrintsPageTest, EveryModelBuildsThePageWithoutSharedIds) {
    for (int model = 0; model < model::kCount; ++model) {
        SCOPED_TRACE(model);
        // Level 5 brings in the entries that lower levels lack, so their ids take part in the
        // duplicate check.
        Open(model, 5);
        ASSERT_TRUE(Probe().Show(kName));
        Probe().Update();
        EXPECT_EQ(Probe().Find(Page::kDualXCheck).has_value(), model == 12 || model == 13);
        for (int c = 0; c < 8; ++c) EXPECT_TRUE(Probe().Find(Page::kTestColours + c).has_value());
        // Tests and page events address a control by its id alone, so two controls sharing one
        // could not be told apart. insert() returns false in second for an id already in the set.
        std::set<int> ids;
        for (const PageProbe::Control& control : Probe().Controls())
            EXPECT_TRUE(ids.insert(control.id).second) << "id " << control.id << " twice";
    }
}

}  // namespace
