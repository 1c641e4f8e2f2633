// The cleaning page on a fake printer with the machine's parameter catalogue: a colour can be chosen only
// while its channel can be cleaned and loses its selection as soon as it cannot; the automatic cleaning's
// kind, interval and colours; the "4 tanks" mirror; the buttons' conditions; the back button.
#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <optional>
#include <set>
#include <string>

#include "frameworklib/parms/zrf_parm.h"
#include "frameworklib/tests/work_folder.h"
#include "machine/model/io_ids.h"
#include "machine/model/machine_states.h"
#include "machine/model/model_sets.h"
#include "pages/kit/control_ids.h"
#include "pages/kit/warning_line.h"
#include "pages/operation/cleaning_page.h"
#include "pages/tests/page_parameters.h"
#include "pages/tests/page_probe.h"

namespace {

// The channels of `mask` (bit c: channel c) have an ink and a colour.
void UseChannels(printer::FakePrinter::State& s, unsigned mask) {
    // Every channel is written, so those missing from the mask go out of use. 0x0D is binary 1101:
    // channels 0, 2 and 3 are in use and channel 1 is not.
    for (size_t c = 0; c < s.inkChannels.size(); ++c) s.inkChannels[c].inUse = (mask >> c & 1) != 0;
}

using State = printer::FakePrinter::State;
using Page = UI_PAGE_Cleaning;

// Holds the parameters and a probe that shows the page on a fake printer. Tests change the machine
// through Set, let the page see it through Update, then read parameters with Value and controls
// with Enabled and Visible.
class CleaningPageTest : public ::testing::Test {
  protected:
    // A running machine of `model` with four colours whose channels are in use.
    void Open(int model) {
        // The old probe goes before the parameters it was opened on, and both go before new ones
        // are made. Assigning over the old pointer would construct the new parameters while the
        // old ones still exist.
        probe_.reset();
        parameters_.reset();
        parameters_ = std::make_unique<PageParameters>(model);
        ZRFparm::Find("HeadsLayout.NumberOfColors") = 4;
        ZRFparm::ById(1347) = 1;  // "Status.BoardsPower"
        // All eight colours may load ink at the start, so a test that disables one knows that it
        // alone differs.
        for (int c = 1; c <= 8; ++c)
            ZRFparm::Find(("InkSupply.Color" + std::to_string(c) + ".DisableInkLoading").c_str()) = 0;
        probe_ = std::make_unique<PageProbe>(PageProbe::OnFakePrinter{.model = model});
        Set([](State& s) {
            s.machineState = ST_RUNNING;
            s.inkSupply.active = true;
            UseChannels(s, 0x0F);
        });
    }
    // Tests start on kVq3; those that need another model or fresh parameters call Open again.
    void SetUp() override { Open(model::kVq3); }
    void TearDown() override {
        probe_.reset();
        parameters_.reset();
    }

    void Set(const std::function<void(State&)>& change) { probe_->Fake().Set(change); }
    PageProbe& Probe() { return *probe_; }
    // A running model 8 with nothing to report.
    static void Reset(State& s) {
        // Replacing the whole state drops what an earlier case left behind, the model included, so
        // the model is set again. The ink channels return to their defaults and not to the four
        // that Open puts in use.
        s = State{};
        s.model = model::kVq3;
        s.machineState = ST_RUNNING;
        s.inkSupply.active = true;
    }
    // Reads the stored parameter, not the control on the page, so a test can check that both
    // agree.
    static int Value(int id) { return static_cast<int>(ZRFparm::ById(id).Value()); }
    // A control that is not on the page makes value() throw and fails the test, whereas Visible
    // reports false for it.
    bool Enabled(int id) const { return probe_->Find(id).value().enabled; }
    bool Visible(int id) const {
        const std::optional<PageProbe::Control> control = probe_->Find(id);
        return control && control->visible;
    }

    // Declared first, so the folder is made before the parameters and the probe and is removed
    // after them.
    WorkFolder folder_{"cleaning_page"};
    std::unique_ptr<PageParameters> parameters_;
    std::unique_ptr<PageProbe> probe_;
};

TEST_F(CleaningPageTest, AColourIsChosenOnlyWhileItsChannelCanBeCleanedAndLosesItsSelectionWhenItCannot) {
    struct Case {
        const char* what;
        std::function<void(State&)> machine;
        const char* parameter;  // a parameter set to 1, or null
        bool selectable;
        bool othersSelectable = true;
    };
    // Each case spoils channel 1, which is colour 2 in the parameter names: status kInkLow + 1, or
    // mask 0x0D with bit 1 clear. The full waste tank is the one case that also takes channel 0
    // away.
    const Case cases[] = {
        {"usable", [](State&) {}, nullptr, true},
        {"low ink", [](State& s) { s.statuses[static_cast<status::Id>(status::kInkLow + 1)] = 1; }, nullptr,
         false},
        {"no ink configured", [](State& s) { UseChannels(s, 0x0D); }, nullptr, false},
        {"loading disabled", [](State&) {}, "InkSupply.Color2.DisableInkLoading", false},
        {"waste tank full", [](State& s) { s.statuses[status::kWasteTankFull] = 1; }, nullptr, false, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // A fresh machine for each case, so that the loading parameter set by one case does not
        // reach the next.
        Open(model::kVq3);
        ASSERT_TRUE(Probe().Show("Cleaning"));
        Probe().Update();
        ASSERT_TRUE(Probe().Press(Page::kManualColours + 1));
        // Confirms the selection before the machine changes; otherwise a 0 further down would not
        // show that a selection was lost.
        EXPECT_EQ(Value(Page::kManualColours + 1), 1);
        EXPECT_TRUE(Enabled(Page::kManualColours + 1));
        Set(c.machine);
        if (c.parameter != nullptr) ZRFparm::Find(c.parameter) = 1;
        Probe().Update();
        // The parameter and the toggle are checked separately, since clearing one does not prove
        // that the other follows.
        EXPECT_EQ(Value(Page::kManualColours + 1), c.selectable ? 1 : 0);
        EXPECT_EQ(Probe().Find(Page::kManualColours + 1)->value, c.selectable ? 1 : 0)
            << "the toggle shows it";
        EXPECT_EQ(Enabled(Page::kManualColours + 1), c.selectable);
        EXPECT_EQ(Enabled(Page::kManualColours + 0), c.othersSelectable);
    }
}

TEST_F(CleaningPageTest, OneToggleForEachColourAndASelectionBeyondTheColoursIsCleared) {
    // Channel 6 lies beyond the four colours and gets no toggle, so an operator could not clear
    // this selection on the page.
    ZRFparm::ById(Page::kManualColours + 6) = 1;  // left from a machine with more colours
    ASSERT_TRUE(Probe().Show("Cleaning"));
    for (int c = 0; c < Page::kChannels; ++c) {
        SCOPED_TRACE(c);
        EXPECT_EQ(Probe().Find(Page::kManualColours + c).has_value(), c < 4);
        EXPECT_EQ(Probe().Find(Page::kAutoColours + c).has_value(), c < 4);
    }
    // Toggles are labelled from 1, so channel 2 reads "3".
    EXPECT_EQ(Probe().Find(Page::kManualColours + 2)->text, "3");
    Probe().Update();
    EXPECT_EQ(Value(Page::kManualColours + 6), 0);
}

TEST_F(CleaningPageTest, AutomaticCleaningDisabledClearsItsColoursAndHidesItsInterval) {
    ZRFparm::ById(Page::kAutoType) = 2;  // "<Enable cleaning>"
    ASSERT_TRUE(Probe().Show("Cleaning"));
    EXPECT_TRUE(Visible(Page::kAutoFrequency));
    EXPECT_TRUE(Visible(Page::kEvery));
    EXPECT_TRUE(Visible(Page::kMetres));
    ASSERT_TRUE(Enabled(Page::kAutoColours + 0));
    // Channels 0 and 3 are the first and last of the four in use, and both must lose their
    // selection below.
    ASSERT_TRUE(Probe().Press(Page::kAutoColours + 0));
    ASSERT_TRUE(Probe().Press(Page::kAutoColours + 3));
    EXPECT_EQ(Value(Page::kAutoColours + 0), 1);
    EXPECT_EQ(Value(Page::kAutoColours + 3), 1);

    // The option list's choice arrives as the field's event after the parameter changed.
    ZRFparm::ById(Page::kAutoType) = 0;
    EXPECT_TRUE(Probe().Panel().CurrentPage()->OnEvent(Page::kAutoType, false));
    Probe().HandlePending();
    // Covers every channel, so the clearing cannot be limited to the colours with a toggle.
    for (int c = 0; c < Page::kChannels; ++c) EXPECT_EQ(Value(Page::kAutoColours + c), 0) << c;
    EXPECT_FALSE(Visible(Page::kAutoFrequency));
    EXPECT_FALSE(Visible(Page::kEvery));
    EXPECT_FALSE(Visible(Page::kMetres));
    EXPECT_FALSE(Enabled(Page::kAutoColours + 0));
}

TEST_F(CleaningPageTest, AnAutomaticSelectionOfAChannelOutOfUseIsClearedOnEntry) {
    // A nonzero type keeps the automatic cleaning enabled, so a cleared colour below must come
    // from its channel and not from disabled cleaning.
    ZRFparm::ById(Page::kAutoType) = 1;
    ZRFparm::ById(Page::kAutoColours + 2) = 1;
    ZRFparm::ById(Page::kAutoColours + 1) = 1;
    ZRFparm::ById(Page::kManualColours + 2) = 1;
    // 0x0B is binary 1011, leaving out channel 2. It is set before the page is shown, and no
    // Update follows, so showing the page has to do the clearing.
    Set([](State& s) { UseChannels(s, 0x0B); });  // channel 2 has no ink
    ASSERT_TRUE(Probe().Show("Cleaning"));
    EXPECT_EQ(Value(Page::kAutoColours + 2), 0) << "the automatic cleaning would go on cleaning it unseen";
    EXPECT_EQ(Value(Page::kManualColours + 2), 0);
    EXPECT_FALSE(Enabled(Page::kAutoColours + 2));
    // Channel 1 is still in use and keeps its selection, which shows that entry does not simply
    // clear everything.
    EXPECT_EQ(Value(Page::kAutoColours + 1), 1);
    EXPECT_TRUE(Enabled(Page::kAutoColours + 1));
}

TEST_F(CleaningPageTest, FourTanksMirrorTheSelectionOnTheTankPairModels) {
    struct Case {
        int model;
        int tanks;
        bool mirrored;
    };
    // Both conditions are needed: kVq4_16 mirrors with the tank parameter at 1 but not at 0, and
    // kVq3 does not mirror even at 1.
    const Case cases[] = {{model::kVq4_16, 1, true},
                          {model::kVq4Evo17, 1, true},
                          {model::kVq3Evo, 1, true},
                          {model::kVq4_16, 0, false},
                          {model::kVq3, 1, false}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.model);
        Open(c.model);
        // With eight colours in use, channel 6 has a toggle of its own whose value can be read.
        ZRFparm::Find("HeadsLayout.NumberOfColors") = 8;
        ZRFparm::Find("InkSupply.NumberOftanks") = c.tanks;
        Set([](State& s) { UseChannels(s, 0xFF); });
        ASSERT_TRUE(Probe().Show("Cleaning"));
        Probe().Update();
        // Channel 1 pairs with channel 6, that is colour 2 with colour 7. No Update follows the
        // press, so the mirror must come from the press itself.
        ASSERT_TRUE(Probe().Press(Page::kManualColours + 1));  // colour 2
        EXPECT_EQ(Value(Page::kManualColours + 6), c.mirrored ? 1 : 0);
        EXPECT_EQ(Probe().Find(Page::kManualColours + 6)->value, c.mirrored ? 1 : 0)
            << "colour 7 shows it at once";
        // The second press deselects, and the mirrored colour has to follow it down as well.
        ASSERT_TRUE(Probe().Press(Page::kManualColours + 1));
        EXPECT_EQ(Value(Page::kManualColours + 6), 0);
    }
}

TEST_F(CleaningPageTest, TheButtonsTakePressesOnlyWhenTheMachineAllows) {
    struct Case {
        const char* what;
        std::function<void(State&)> machine;
        bool cleaning, testDraw, maintenance;
    };
    // The three flags are cleaning, test draw and maintenance. They differ by cause: a fold stops
    // only cleaning, a running feed stops only the test draw, and an inactive ink supply leaves
    // only maintenance.
    const Case cases[] = {
        {"ready", [](State&) {}, true, true, true},
        {"cover open", [](State& s) { s.warnings.word = warnings::kCovers; }, false, false, false},
        {"fold", [](State& s) { s.warnings.word = warnings::kFold; }, false, true, true},
        {"waste tank full", [](State& s) { s.warnings.word = warnings::kWasteTank; }, false, true, true},
        {"job aborting", [](State& s) { s.jobState = JOB_ABORTING; }, false, false, false},
        {"job printing", [](State& s) { s.jobState = JOB_PRINTING; }, true, false, false},
        {"ink supply down", [](State& s) { s.inkSupply.active = false; }, false, false, true},
        {"feeding", [](State& s) { s.statuses[status::kMediaFeeding] = 1; }, true, false, true},
        {"initialising", [](State& s) { s.machineState = ST_INITIALIZING; }, true, false, true},
    };
    ASSERT_TRUE(Probe().Show("Cleaning"));
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // Resetting before the case's change keeps the cases independent, although the page is
        // shown once for all of them.
        Set([&c](State& s) {
            Reset(s);
            c.machine(s);
        });
        Probe().Update();
        for (const int id : {Page::kStrongPurge, Page::kCleaning, Page::kSoftCleaning})
            EXPECT_EQ(Enabled(id), c.cleaning) << id;
        EXPECT_EQ(Enabled(Page::kTestDraw), c.testDraw);
        EXPECT_EQ(Enabled(Page::kMaintenance), c.maintenance);
    }
    // The state is reset to the ready one, in which the test draw was enabled above, so only the
    // missing boards power can explain the disabled button.
    ZRFparm::ById(1347) = 0;  // the boards without power
    Set(Reset);
    Probe().Update();
    EXPECT_FALSE(Enabled(Page::kTestDraw));
}

TEST_F(CleaningPageTest, WhileACleaningRunsThePageChangesNothing) {
    ASSERT_TRUE(Probe().Show("Cleaning"));
    Probe().Update();
    ASSERT_TRUE(Probe().Press(Page::kManualColours + 0));
    // The open cover would disable the buttons and the low ink on channel 0 would clear its
    // selection; the running cleaning must hold back both.
    Set([](State& s) {
        s.activity.cleaning = true;
        s.warnings.word = warnings::kCovers;
        s.statuses[status::kInkLow] = 1;
    });
    Probe().Update();
    EXPECT_TRUE(Enabled(Page::kSoftCleaning));
    EXPECT_EQ(Value(Page::kManualColours + 0), 1);
    // The cover and the low ink are still set, so the end of the cleaning alone makes the next
    // Update apply them.
    Set([](State& s) { s.activity.cleaning = false; });
    Probe().Update();
    EXPECT_FALSE(Enabled(Page::kSoftCleaning));
    EXPECT_EQ(Value(Page::kManualColours + 0), 0);
}

TEST_F(CleaningPageTest, BackAppliesTheAutomaticCleaningToTheJobAndShowsTheLocalPage) {
    ASSERT_TRUE(Probe().Show("Cleaning"));
    // Nothing was changed on the page beforehand: going back applies the settings once regardless.
    ASSERT_TRUE(Probe().Press(Page::kBack));
    EXPECT_EQ(Probe().Fake().Count("ApplyAutoCleaning"), 1);
    EXPECT_EQ(Probe().Shown(), "LocalModePage");
}

// Every model: the washer buttons only where there is a washer, the capping pumps unless the capping is of
// revision 2, the media-up arrow except on models 7 to 9; no two controls share an id.
TEST_F(CleaningPageTest, EveryModelHasItsControls) {
    const model::Set washers{0, 1, 2, 3, 4, 5, 6, 12, 13};
    for (int model = 0; model < model::kCount; ++model) {
        for (const int capping : {0, 2}) {
            SCOPED_TRACE(testing::Message() << "model " << model << " capping " << capping);
            Open(model);
            // Set after Open, which renews the parameters, and before Show, so that the page finds
            // the capping type when it is shown.
            ZRFparm::Find("InkSupply.Cleaning.CappingType") = capping;
            ASSERT_TRUE(Probe().Show("Cleaning"));
            Probe().Update();
            EXPECT_EQ(Probe().Find(Page::kWasher).has_value(), washers.Has(model));
            EXPECT_EQ(Probe().Find(Page::kAntiFoam).has_value(), washers.Has(model));
            EXPECT_EQ(Probe().Find(Page::kCappingPumps).has_value(), capping != 2);
            EXPECT_EQ(Probe().Find(control::kUp)->enabled, model < 7 || model > 9);
            // A new set for each combination of model and capping: an id may recur between
            // combinations but not within one. insert reports false in second for an id already
            // present.
            std::set<int> ids;
            for (const PageProbe::Control& control : Probe().Controls())
                EXPECT_TRUE(ids.insert(control.id).second) << "id " << control.id << " twice";
        }
    }
}

}  // namespace
