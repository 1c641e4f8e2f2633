// The local and remote pages on a fake printer: they follow the machine's mode whoever changed it, are
// built again when the job state changes, show the job state, what the machine does and its warnings on
// their status lines, offer Remote only without a blocking warning, and leave remote mode when one
// comes. The panel runs on a headless display; an operator thread answers the question boxes.
#include <gtest/gtest.h>

#include <array>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "devices/tests/device_fixture.h"
#include "frameworklib/parms/zrf_parm.h"
#include "frameworklib/tests/work_folder.h"
#include "machine/control/machine_lifecycle.h"
#include "machine/model/io_ids.h"
#include "machine/model/machine_states.h"
#include "oslayer/time/clock.h"
#include "pages/kit/control_ids.h"
#include "pages/kit/warning_line.h"
#include "pages/operation/mode_pages.h"
#include "pages/tests/page_probe.h"
#include "pages/tests/question_operator.h"

namespace {

using State = printer::FakePrinter::State;
using Rgb = std::array<uint8_t, 3>;
constexpr Rgb kBlack{0, 0, 0}, kYellow{255, 255, 0};

class ModePagesTest : public ::testing::Test {
  protected:
    void SetUp() override {
        ZRFparm::ResetStore();
        ZRFparm::SetSaveClock(clock_);  // nothing is saved
        powerControl_ =
            std::make_unique<ZRFparm>("Devices.Enable.PowerControl", 0, 0, 1, nullptr, 0, "%.0lf");
        ignoreWarnings_ =
            std::make_unique<ZRFparm>("Devices.Debug.IgnoreWarnings", 0, 0, 1, nullptr, 0, "%.0lf");
        ZRFparm::Load();
        probe_.Fake().Set([](State& s) {
            s.machineState = ST_RUNNING;
            s.warnings.ignorable = MachineLifecycle::kIgnorableWarnings;
            s.warnings.blocking = MachineLifecycle::kBlockingWarnings;
        });
    }

    void TearDown() override {
        powerControl_.reset();
        ignoreWarnings_.reset();
        ZRFparm::ResetStore();
    }

    printer::FakePrinter& Fake() { return probe_.Fake(); }
    void Set(const std::function<void(State&)>& change) { Fake().Set(change); }
    PageProbe::Control StatusLine() const { return probe_.Find(control::kStatusLine).value(); }

    WorkFolder folder_{"mode_pages"};
    os::TestClock clock_{false};
    // The switches the pages read.
    std::unique_ptr<ZRFparm> powerControl_, ignoreWarnings_;
    PageProbe probe_{PageProbe::OnFakePrinter{}};
};

TEST_F(ModePagesTest, EachPageFollowsTheModeWhoeverChangedIt) {
    ASSERT_TRUE(probe_.Show(LocalModePageName()));
    EXPECT_EQ(probe_.Find(panel_code::kLocal)->value, 1);
    EXPECT_EQ(probe_.Find(panel_code::kRemote)->value, 0);
    Set([](State& s) { s.remote = true; });  // as the control port or a test print does
    probe_.Update();
    EXPECT_EQ(probe_.Shown(), RemoteModePageName());
    EXPECT_EQ(probe_.Find(panel_code::kLocal)->value, 0);
    EXPECT_EQ(probe_.Find(panel_code::kRemote)->value, 1);
    Set([](State& s) { s.remote = false; });  // as "local" on the control port does
    probe_.Update();
    EXPECT_EQ(probe_.Shown(), LocalModePageName());
    probe_.Update();
    EXPECT_EQ(probe_.Shown(), LocalModePageName()) << "no switch while the mode stays";
}

TEST_F(ModePagesTest, AJobStateChangeBuildsThePageAgainWithAbortOnlyWhileAJobExists) {
    powerControl_->SetValue(1);  // Abort shares its place with power off
    ASSERT_TRUE(probe_.Show(LocalModePageName()));
    EXPECT_FALSE(probe_.Find(panel_code::kAbortPrint).has_value());
    Set([](State& s) { s.jobState = JOB_PRINTING; });
    probe_.Update();  // sees the change and builds the page anew
    ASSERT_TRUE(probe_.Find(panel_code::kAbortPrint).has_value());
    EXPECT_TRUE(probe_.Find(panel_code::kAbortPrint)->visible);
    probe_.Update();
    EXPECT_EQ(StatusLine().text, "<Ready to print...>");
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
        {JOB_IDLE, "<Ready>", "<Ready>"},
        {JOB_STARTING, "<Starting print job...>", "<Starting print job...>"},
        {JOB_RECEIVING, "before", "before"},
        {JOB_RESERVED, "<Ready to print...>", "before"},
        {JOB_HEATING, "<Warming up inks...>", "<Warming up inks...>"},
        {JOB_PRINTING, "<Ready to print...>", "before"},
        {JOB_ABORTING, "<Aborting...>", "<Aborting...>"},
        {42, "before", "before"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.state);
        Set([&c](State& s) { s.jobState = c.state; });
        EXPECT_EQ(ModePage::LocalStatusText(Fake(), "before"), c.local);
        EXPECT_EQ(ModePage::RemoteStatusText(Fake(), 0, "before"), c.remote);
    }
}

// Receiving and printing show their share, at most 100 %.
TEST_F(ModePagesTest, TheStatusLineShowsTheJobsProgress) {
    Set([](State& s) {
        s.engine = {
            .present = true, .receivedLines = 250, .height = 1000, .printedSwathes = 7, .totalSwathes = 5};
        s.jobState = JOB_RECEIVING;
    });
    EXPECT_EQ(ModePage::LocalStatusText(Fake(), "before"), "<Receiving data>: 25 %");
    Set([](State& s) { s.jobState = JOB_PRINTING; });
    EXPECT_EQ(ModePage::RemoteStatusText(Fake(), 0, "before"), "<Printing>: 100 %");
}

// What the machine does besides the job takes the place of the idle texts; the remote line blinks it
// while printing (empty on odd blink counts).
TEST_F(ModePagesTest, TheStatusLineShowsWhatTheMachineDoesBesideTheJob) {
    struct Case {
        const char* what;
        bool endOfMedia, recirculation, spitting, cleaning;
        const char* localIdle;      // job state 0
        const char* localPrinting;  // job state 5, paused in local mode
        const char* remoteIdle;
        const char* remotePrinting;  // even blink count
    };
    const Case cases[] = {
        {"nothing", false, false, false, false, "<Ready>", "<Ready to print...>", "<Ready>", "before"},
        {"end of media", true, true, true, false, "<End of media>", "<End of media>", "<Spitting>",
         "<Spitting>..."},
        {"recirculation", false, true, true, false, "<Recirculation>...", "<Recirculation>...", "<Spitting>",
         "<Spitting>..."},
        {"cleaning", false, false, true, true, "<Cleaning>...", "<Cleaning>...", "<Spitting>",
         "<Cleaning>..."},
        {"spitting", false, false, true, false, "<Spitting>...", "<Spitting>...", "<Spitting>",
         "<Spitting>..."},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        Set([&c](State& s) {
            s.warnings.word = c.endOfMedia ? warnings::kMediaEnd : 0;
            s.activity = {.spitting = c.spitting, .recirculation = c.recirculation, .cleaning = c.cleaning};
            s.jobState = JOB_IDLE;
        });
        EXPECT_EQ(ModePage::LocalStatusText(Fake(), "before"), c.localIdle);
        EXPECT_EQ(ModePage::RemoteStatusText(Fake(), 0, "before"), c.remoteIdle);
        Set([](State& s) { s.jobState = JOB_PRINTING; });
        EXPECT_EQ(ModePage::LocalStatusText(Fake(), "before"), c.localPrinting);
        EXPECT_EQ(ModePage::RemoteStatusText(Fake(), 2, "before"), c.remotePrinting);
        EXPECT_EQ(ModePage::RemoteStatusText(Fake(), 3, "before"), c.spitting ? "" : "before");
    }
}

TEST_F(ModePagesTest, EachWarningBitHasItsText) {
    Set([](State& s) {
        s.safety.coversText = "<Front cover open>";  // the first open cover of each kind names itself
        s.safety.rollCoverText = "<Rear cover open>";
        s.heads.progress = "<Heads initializing>";
    });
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
        {16, "<Heads initializing>"},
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
        EXPECT_EQ(warnings::Text(Fake(), c.bit), c.text);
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
    Set([](State& s) {
        s.safety.coversText = "<Left door open>";
        s.warnings.word = warnings::kCovers | warnings::kInkEmpty;
        s.warnings.ignored = warnings::kInkEmpty;
    });
    probe_.Panel().blinkCounter = 1;
    ASSERT_TRUE(probe_.Show(LocalModePageName()));  // updates once without a blink: the lowest first
    struct Step {
        uint32_t counter;  // after the tick
        const char* text;
        Rgb colour;
    };
    const Step steps[] = {
        {2, "<Left door open>", kBlack}, {3, "<Ink empty>", kYellow},     {4, "<Ink empty>", kYellow},
        {5, "<Ink empty>", kYellow},     {6, "<Left door open>", kBlack},
    };
    EXPECT_EQ(StatusLine().text, "<Left door open>");
    for (const Step& step : steps) {
        probe_.Update(true);
        SCOPED_TRACE(step.counter);
        ASSERT_EQ(probe_.Panel().blinkCounter.load(), step.counter);
        EXPECT_EQ(StatusLine().text, step.text);
        EXPECT_EQ(StatusLine().textColour, step.colour);
    }
    // A fold during a job stays on the line after the fold input has gone, until remote mode.
    Set([](State& s) {
        s.warnings.word = 0;
        s.warnings.foldLatched = true;
    });
    probe_.Update(true);
    EXPECT_EQ(StatusLine().text, "<Fold detected!>");
    Set([](State& s) { s.warnings.foldLatched = false; });
    probe_.Update(true);
    EXPECT_EQ(StatusLine().text, "<Ready>");
    EXPECT_EQ(StatusLine().textColour, kBlack);
}

// The local page reports the heads not ready and the wiper's and waste tanks as warnings itself.
TEST_F(ModePagesTest, TheLocalPageMarksItsOwnWarnings) {
    Set([](State& s) {
        s.heads = {.present = true,
                   .state = printer::HeadLinkState::WaitingForPower,
                   .progress = "<Waiting for heads power>"};
        s.statuses[status::kWasteTankFull] = 1;
    });
    ASSERT_TRUE(probe_.Show(LocalModePageName()));
    EXPECT_EQ(Fake().CurrentWarnings().word, warnings::kHeads | warnings::kWasteTank);
    Set([](State& s) {
        s.heads.state = printer::HeadLinkState::Ready;
        s.statuses = {{status::kWiperWaterEmpty, 1}};
    });
    probe_.Update();
    EXPECT_EQ(Fake().CurrentWarnings().word, warnings::kWiperWater);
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
    ASSERT_TRUE(probe_.Show(LocalModePageName()));
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        Set([&c](State& s) {
            s.warnings.word = c.warnings;
            s.warnings.ignored = c.ignored;
        });
        ignoreWarnings_->SetValue(c.debugIgnore ? 1 : 0);
        probe_.Update();
        EXPECT_EQ(probe_.Find(panel_code::kRemote)->enabled, c.offered);
    }
}

TEST_F(ModePagesTest, PressingTheStatusLineOffersToIgnoreOnlyAnIgnorableWarning) {
    constexpr uint32_t kWinderNotReady = warnings::Bit(10);  // the one warning that may be ignored
    Set([](State& s) { s.warnings.word = kWinderNotReady; });
    ASSERT_TRUE(probe_.Show(LocalModePageName()));
    ASSERT_EQ(StatusLine().text, "<Winder not ready>");
    {
        QuestionOperator answering(probe_.Display(), kYes);
        ASSERT_TRUE(probe_.Press(control::kStatusLine));
        EXPECT_EQ(answering.boxes, 1);
    }
    EXPECT_EQ(Fake().CurrentWarnings().ignored, kWinderNotReady);
    probe_.Update();
    EXPECT_EQ(StatusLine().textColour, kYellow);
    {
        QuestionOperator answering(probe_.Display(), kNo);
        ASSERT_TRUE(probe_.Press(control::kStatusLine));
        EXPECT_EQ(answering.boxes, 1);
    }
    EXPECT_EQ(Fake().CurrentWarnings().ignored, 0u);

    Set([](State& s) { s.warnings.word = warnings::kCovers; });
    ASSERT_TRUE(probe_.Show(LocalModePageName()));
    ASSERT_EQ(StatusLine().text, "<Covers open!>");
    {
        QuestionOperator answering(probe_.Display(), kYes);
        ASSERT_TRUE(probe_.Press(control::kStatusLine));
        EXPECT_EQ(answering.boxes, 0);
    }
    EXPECT_EQ(Fake().CurrentWarnings().ignored, 0u);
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
        ignoreWarnings_->SetValue(c.debugIgnore ? 1 : 0);
        Set([](State& s) {
            s.warnings.word = 0;
            s.warnings.ignored = 0;
            s.remote = true;
        });
        ASSERT_TRUE(probe_.Show(RemoteModePageName()));
        Fake().ClearCommands();
        probe_.Shell().ClearCalls();
        const LogLines log;
        Set([&c](State& s) {
            s.warnings.word = c.warnings;
            s.warnings.ignored = c.ignored;
        });
        probe_.Update(true);
        EXPECT_EQ(Fake().RemoteMode(), !c.leaves);
        EXPECT_EQ(probe_.Shown(), c.leaves ? LocalModePageName() : RemoteModePageName());
        EXPECT_EQ(Fake().Commands(),
                  c.leaves ? std::vector<std::string>{"EnterLocalMode wait"} : std::vector<std::string>{});
        EXPECT_EQ(probe_.Shell().Calls(),
                  c.parks ? std::vector<std::string>{"PostPanelCode " + std::to_string(control::kHome) + " 0"}
                          : std::vector<std::string>{});
        EXPECT_EQ(log.Contains("EnterLocalMode due to InkEnd"), c.parks);
    }
}

// Machine control lost to a fieldbus error (the machine status is then the error status): every job
// would abort at once, so remote mode is left and not offered again, and the lines say so.
TEST_F(ModePagesTest, LostMachineControlLeavesRemoteModeAndShowsTheError) {
    Set([](State& s) { s.remote = true; });
    ASSERT_TRUE(probe_.Show(RemoteModePageName()));
    Fake().ClearCommands();
    Set([](State& s) { s.machineState = ST_ERROR; });
    EXPECT_EQ(ModePage::RemoteStatusText(Fake(), 0, "before"), "<Printer error condition!>");
    probe_.Update(true);
    EXPECT_FALSE(Fake().RemoteMode());
    EXPECT_EQ(Fake().Commands(), std::vector<std::string>{"EnterLocalMode"});
    EXPECT_EQ(probe_.Shown(), LocalModePageName());
    Set([](State& s) { s.warnings.word = warnings::kCovers; });  // the error goes before any warning
    probe_.Update();
    EXPECT_EQ(StatusLine().text, "<Printer error condition!>");
    EXPECT_FALSE(probe_.Find(panel_code::kRemote)->enabled);
}

}  // namespace
