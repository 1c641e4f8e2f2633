// The heads diagnostics, heads layout and heads voltages pages on a fake printer with the model's
// parameters: the lines over the heads and their texts, the power toggles, the layout's sections and
// ports, the voltage rows, and what each sends to the head link.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "frameworklib/parms/zrf_parm.h"
#include "frameworklib/tests/work_folder.h"
#include "frameworklib/ui/window_layout.h"
#include "frameworklib/ui/zrf_panel.h"
#include "machine/model/machine_states.h"
#include "machine/model/model_sets.h"
#include "pages/inkheads/heads_diagnostics.h"
#include "pages/inkheads/heads_layout.h"
#include "pages/inkheads/heads_voltages.h"
#include "pages/tests/page_parameters.h"
#include "pages/tests/page_probe.h"
#include "pages/tests/page_waits.h"
#include "pages/tests/question_operator.h"

namespace {

using State = printer::FakePrinter::State;
using Diagnostics = UI_PAGE_HeadsDiagnostics;

// Both ids are the first of a run with one control per line, so line i of the page is control 1489
// + i for the lamp and 1588 + i for the text. The scroll bar's id serves the voltages page as
// well.
constexpr int kFirstLed = 1489, kFirstList = 1588, kScroll = 156;
constexpr int kBoardsPower = 1347, kHeadsPower = 1350, kReinit = 1348, kSpeedTest = 1349;

// Only stores the value. Where the page has to react to the edit, a test calls Event with the same
// id afterwards, or shows or updates the page again.
void SetParm(int id, double value) {
    ZRFparm::ById(id).SetValue(value, false);
}

// A layout of `columns` head columns and `rows` rows, every head mapped: column c, row n on controller
// c + 1, head n + 1 (ports 11, 12 …), all ready.
void Layout(State& s, int columns, int rows) {
    // The rows per colour are held in parameter 300, while the number of columns goes into the
    // head table. A test that changes the rows alone can therefore set just the parameter.
    SetParm(300, rows);
    s.headTable.present = true;
    s.headTable.columns = columns;
    // All 64 places are filled whatever the size asked for, so only the two counts decide which
    // heads a page uses. A test that wants a special port must set it after this call, which
    // overwrites the whole map.
    for (int c = 0; c < 8; ++c)
        for (int n = 0; n < 8; ++n) {
            // The tens digit is the controller and the units digit the head, both counted from 1:
            // column 4, row 0 gives 51, which is controller 5, head 1. The largest value here is
            // 88, which fits the byte.
            s.headTable.ports[c][n] = static_cast<uint8_t>((c + 1) * 10 + n + 1);
            s.headTable.heads[c][n].status = 3;
        }
}

// Gives each test its own working folder, a parameter set and a probe on one fake printer. Tests
// change the printer's state through Fake().Set, show a page, then read its controls back or look
// at the commands the fake has recorded.
class HeadsPagesTest : public ::testing::Test {
  protected:
    explicit HeadsPagesTest(int model = model::kVq6Evo)
        : parameters_(model), probe_(PageProbe::OnFakePrinter{model}) {
        // With the boards' power at 0 each head line reads " Power off", which would hide the
        // states that most tests look for. Tests of the unpowered case set it back to 0
        // themselves.
        SetParm(kBoardsPower, 1);
    }
    PageProbe& probe() { return probe_; }
    // Find gives an optional and this reads it unchecked, so the line must exist on the page being
    // shown. LedText has the same precondition.
    std::string ListText(int line) { return probe_.Find(kFirstList + line)->text; }
    std::string LedText(int line) { return probe_.Find(kFirstLed + line)->text; }
    // A control's event as the page receives it: after a toggle has changed its parameter, or after a
    // button that asks for an access level was pressed by an operator logged in at that level.
    void Event(const char* page, int id) {
        // Calls the page's handler directly instead of pressing the control, so no press changes
        // the parameter first: the test sets the value it wants beforehand. The pending messages
        // are then handled, so that a rebuild the event has asked for is done on return.
        ZRFpage::Find(page)->OnEvent(id, false);
        probe_.HandlePending();
    }

  private:
    // Members are built in this order and destroyed in reverse: the folder exists before the
    // parameters and the probe, and outlives both. Keep it first.
    WorkFolder folder_{"heads_pages"};
    PageParameters parameters_;
    PageProbe probe_;
};

// --- Heads diagnostics ---

TEST_F(HeadsPagesTest, SixteenHeadsFitWithoutScrollBarSixtyFourScrollOverThem) {
    struct Case {
        int columns, rows;
        bool scrollBar;
        int leds;
    };
    // 16 head columns (8 colours × 2 heads) are more than the port map holds: the page shows the first 8.
    for (const Case& c : {Case{4, 4, false, 16}, Case{8, 8, true, 32}, Case{16, 4, false, 32}}) {
        SCOPED_TRACE(c.columns);
        probe().Fake().Set([&](State& s) { Layout(s, c.columns, c.rows); });
        probe().Panel().Widget(kScroll)->value = 0;
        ASSERT_TRUE(probe().Show(HeadsDiagnosticsName()));
        const auto scroll = probe().Find(kScroll);
        ASSERT_TRUE(scroll.has_value());
        EXPECT_EQ(scroll->visible, c.scrollBar);
        const ZRFwidget* bar = probe().Panel().Widget(kScroll);
        if (c.scrollBar) {
            EXPECT_EQ(bar->totalCount, 64);
            EXPECT_EQ(bar->visibleCount, 32);
        }
        int leds = 0;  // the others are empty labels
        // The widget kind is part of the style bits. A line with a head has a check box as its
        // lamp, so counting that kind counts the heads shown.
        for (int i = 0; i < Diagnostics::kLines; ++i)
            leds += (probe().Panel().Widget(kFirstLed + i)->style & kWidgetKindMask) == kKindCheckBox ? 1 : 0;
        EXPECT_EQ(leds, c.leds);
        probe().Update(false);
        // The text is column.row, then [controller/head] taken from the port: port 11 gives "1.1
        // [1/1] ".
        EXPECT_EQ(LedText(0), "1.1 [1/1] ");
        if (!c.scrollBar) continue;
        // Moving the bar updates the lines at once: line 0 shows head 32 (column 5, row 1).
        probe().Update(false);
        // Heads are counted down the rows of a column first, so with 8 rows position 32 is 32 / 8
        // = column index 4, row index 0. Its port is 51, hence "5.1 [5/1] ".
        probe().Panel().Widget(kScroll)->value = 32;
        Event(HeadsDiagnosticsName(), kScroll);
        EXPECT_EQ(LedText(0), "5.1 [5/1] ");
    }
}

TEST_F(HeadsPagesTest, AHeadsErrorsAndWarningsRotateEveryFourthCountedUpdate) {
    probe().Fake().Set([](State& s) {
        Layout(s, 1, 1);
        // Two bits with a gap between them show that the rotation jumps over clear bits: it goes
        // from bit 2 to bit 9 and wraps back to bit 2.
        s.headTable.heads[0][0].errors = (1u << 2) | (1u << 9);
    });
    ASSERT_TRUE(probe().Show(HeadsDiagnosticsName()));
    std::vector<std::string> seen;
    for (int update = 0; update < 12; ++update) {
        probe().Update(true);
        // Keeps only the status column, the part before the first bar. The columns after it have
        // no part in the rotation.
        seen.push_back(ListText(0).substr(0, ListText(0).find('|')));
    }
    // The counter reaches 4, 8 and 12 at updates 4, 8 and 12: the text changes there and only there. The
    // first update shows the first set bit (not the text of bit 0, which the head does not report).
    const std::string first = " Board communication failure", second = " Printjob error";
    const std::vector<std::string> expected = {first,  first, first, second, second, second,
                                               second, first, first, first,  first,  second};
    EXPECT_EQ(seen, expected);
    // Extra updates (scrolling, entering) do not count.
    for (int i = 0; i < 5; ++i) probe().Update(false);
    EXPECT_EQ(ListText(0).substr(0, ListText(0).find('|')), first);
}

// Each case changes one thing on a ready head, then compares the whole line and its lamp colour.
// Idle lines hold status, serial, encoder and temperature; during a job they hold status, speed
// and errors, so the last case has one bar fewer.
TEST_F(HeadsPagesTest, TheLineOfAHeadShowsItsStateColourAndPlace) {
    struct Case {
        const char* what;
        std::function<void(State&)> change;
        int colour;
        std::string text;
    };
    const Case cases[] = {
        {"ready", [](State&) {}, 1, " Ready|| 0| 0.0"},
        {"warning bit 0", [](State& s) { s.headTable.heads[0][0].warnings = 1; }, 3,
         " High temperature|| 0| 0.0"},
        {"no controller", [](State& s) { s.headTable.heads[0][0].status = 0; }, 0,
         " ZRHC connection failure|| | 0.0"},
        {"incompatible, kind 3",
         [](State& s) {
             // An incompatible head replaces the status text and shows its serial from the
             // installed record, but the lamp keeps colour 1, the same as for a ready head.
             HeadRecord record;
             record.serial = 120034;
             record.serialText = "0012-0034";
             record.compatible = 3;
             s.headTable.installed[0][0] = record;
         },
         1, " Incompatible printhead|0012-0034| 0| 0.0"},
        {"initialising, board connecting",
         [](State& s) {
             // While the head link is initialising, a head at status 1 reads as connecting. Its
             // encoder column stays blank, as it does for the head without a controller.
             s.heads.state = printer::HeadLinkState::Initialising;
             s.headTable.heads[0][0].status = 1;
         },
         0, " Connecting to HCC|| | 0.0"},
        {"a job",
         [](State& s) {
             s.jobState = JOB_PRINTING;
             s.headTable.heads[0][0].dataRate = 12;
             s.headTable.heads[0][0].jobErrors = 3;
         },
         1, " Ready|12 MB/s| 3"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        probe().Fake().Set([&](State& s) {
            // Starts each case from a fresh state, since Layout leaves errors, warnings, installed
            // records and the job state as they were. The reset also clears the model, so that is
            // put back before the layout is made.
            s = State{};
            s.model = model::kVq6Evo;
            Layout(s, 1, 1);
            c.change(s);
        });
        ASSERT_TRUE(probe().Show(HeadsDiagnosticsName()));
        probe().Update(false);
        EXPECT_EQ(ListText(0), c.text);
        int unused = 0;
        const printer::HeadTables table = probe().Fake().HeadTable();
        // The list text does not contain the lamp's colour, so the line is computed once more from
        // a copy of the head table and its colour read from the result.
        EXPECT_EQ(Diagnostics::LineOf(probe().Fake(), table, 0, 1, 0, false, unused).ledColour, c.colour);
    }
}

// The list lies in a frame whose border begins where its lines end: the right-aligned last column keeps
// off the border, and the columns' widest texts keep apart, idle and during a job.
TEST_F(HeadsPagesTest, TheColumnsKeepOffTheFramesBorderAndApart) {
    constexpr int kListHeader = 1587, kGap = 3;
    for (const bool job : {false, true}) {
        SCOPED_TRACE(job ? "job" : "idle");
        probe().Fake().Set([&](State& s) {
            Layout(s, 1, 1);
            // Long values in each column: a long error text, a seven-digit encoder count, a
            // three-digit speed and a six-digit error count. Fields not named here return to their
            // defaults, so nothing set earlier on this head remains.
            s.headTable.heads[0][0] = {
                .status = 3, .errors = 1u << 2, .encoder = 1234567, .dataRate = 120, .jobErrors = 123456};
            s.headTable.temperatures[0][0] = -10.5f;
            HeadRecord record;
            record.serialText = "2021-0010";
            s.headTable.installed[0][0] = record;
            s.jobState = job ? JOB_PRINTING : JOB_IDLE;
        });
        ASSERT_TRUE(probe().Show(HeadsDiagnosticsName()));
        probe().Update(false);
        int lines = 0;
        for (const ShownControl& c : ShownControls(probe().Panel())) {
            if (c.id != kListHeader && c.id != kFirstList) continue;
            ++lines;
            // The loop below compares neighbouring columns, so the count must be right first:
            // three columns during a job, four when idle.
            ASSERT_EQ(c.texts.size(), job ? 3u : 4u) << c.Caption();
            for (size_t t = 0; t < c.texts.size(); ++t) {
                const os::Rect& ink = c.texts[t].ink;
                // Compares the drawn text's own right edge, not the column's, with the control's
                // edge. A right-aligned text may thus end no closer than 3 pixels to the border.
                EXPECT_LE(ink.right(), c.rect.right() - kGap) << c.texts[t].text;
                if (t > 0) {
                    EXPECT_GE(ink.x, c.texts[t - 1].ink.right() + kGap) << c.texts[t].text;
                }
            }
        }
        // Proves that the header and the first line were both found. Without this the loop would
        // also pass if neither control was shown.
        EXPECT_EQ(lines, 2);
    }
}

TEST_F(HeadsPagesTest, UnmappedAndBadPortsAreNotConfiguredAndBoardsOffIsPowerOff) {
    probe().Fake().Set([](State& s) {
        // Must come before the three ports below, because it writes the complete map. Controllers
        // and heads both run from 1 to 8, so 19 and 91 each break one of the two limits.
        Layout(s, 3, 1);
        s.headTable.ports[0][0] = 0;   // no head
        s.headTable.ports[1][0] = 19;  // head 9 of controller 1
        s.headTable.ports[2][0] = 91;  // controller 9
    });
    ASSERT_TRUE(probe().Show(HeadsDiagnosticsName()));
    probe().Update(false);
    for (int line = 0; line < 3; ++line) {
        EXPECT_EQ(ListText(line), " Not configured|| ");
        EXPECT_EQ(probe().Find(kFirstLed + line)->value, 0);
    }
    SetParm(kBoardsPower, 0);
    probe().Update(false);
    EXPECT_EQ(ListText(0), " Power off|| ");
}

TEST_F(HeadsPagesTest, TheErrorTextSearchEndsAfterOneRound) {
    // Indexes 0 to 31 are error bits and 32 to 63 warning bits. The search begins after the given
    // index, wraps at 64 and tries that index last: from 2, with error bit 2 and warning bit 17
    // set, it finds 32 + 17 = 49, while with bit 2 alone it comes back to 2. With no bits set the
    // index is returned unchanged.
    EXPECT_EQ(Diagnostics::NextErrorIndex(5, 0, 0), 5);
    EXPECT_EQ(Diagnostics::NextErrorIndex(2, 1u << 2, 0), 2);
    EXPECT_EQ(Diagnostics::NextErrorIndex(63, 1u << 2, 0), 2);
    EXPECT_EQ(Diagnostics::NextErrorIndex(2, 1u << 2, 1u << 17), 49);
    EXPECT_EQ(Diagnostics::ErrorText(49), "Head 2 overclock");
    // A bit without a text of its own gets a numbered one, counted within its word, so index 50 is
    // warning bit 18. An index past the last bit gives an empty text.
    EXPECT_EQ(Diagnostics::ErrorText(6), "Error bit 6");
    EXPECT_EQ(Diagnostics::ErrorText(32 + 18), "Warning bit 18");
    EXPECT_EQ(Diagnostics::ErrorText(64), "");
}

// Each mask has one bit per head of a controller. Ports 11 and 12 give controller 1 the bits 1 + 2
// = 3, and port 21 gives controller 2 the bit 1. Switching on sends the masks before the enable;
// switching off disables first and clears the masks afterwards.
TEST_F(HeadsPagesTest, HeadsPowerSetsTheMasksOfTheMappedHeadsUnlessTheHeadsAreSimulated) {
    struct Case {
        bool simulated;
        int power;
        std::vector<std::string> sent;
    };
    const Case cases[] = {
        {false, 1, {"SetHeadMasks 3 1 0 0 0 0 0 0", "SetHeadsEnable 1"}},
        {false, 0, {"SetHeadsEnable 0", "SetHeadMasks 0 0 0 0 0 0 0 0"}},
        {true, 1, {}},
        {true, 0, {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.simulated << " " << c.power);
        probe().Fake().Set([&](State& s) {
            Layout(s, 2, 2);
            s.headTable.ports[1][1] = 95;  // controller 9: skipped
            s.headTable.simulatedHeads = c.simulated;
        });
        ASSERT_TRUE(probe().Show(HeadsDiagnosticsName()));
        // Drops what the previous case and showing the page have sent, so that only the toggle's
        // commands are compared.
        probe().Fake().ClearCommands();
        SetParm(kHeadsPower, c.power);
        Event(HeadsDiagnosticsName(), kHeadsPower);
        // The commands are complete only once the panel is idle again; reading them sooner could
        // miss the second one. In the simulated cases the wait also gives an unwanted command time
        // to appear.
        ASSERT_TRUE(PanelIdle(probe()));
        std::vector<std::string> sent;
        // The prefix matches both SetHeadMasks and SetHeadsEnable and leaves out other traffic,
        // while the recorded order is kept for the comparison.
        for (const std::string& line : probe().Fake().Commands())
            if (line.starts_with("SetHead")) sent.push_back(line);
        EXPECT_EQ(sent, c.sent);
    }
}

TEST_F(HeadsPagesTest, ThePowerButtonsFollowTheBoardsAndTheHeadsState) {
    struct Case {
        int headsState, boards, headsPower;
        bool updating;
        bool reinit, headsPowerShown, toggles;
    };
    // Reinit and the speed test need head link state 3 and powered boards. A heads power of -1
    // hides that toggle, and a running board update locks the boards' toggle while leaving reinit
    // enabled.
    const Case cases[] = {
        {3, 1, 1, false, true, true, true},  {2, 1, 1, false, false, true, true},
        {3, 0, 1, false, false, true, true}, {3, 1, -1, false, true, false, true},
        {3, 1, 0, true, true, true, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.headsState << c.boards << c.headsPower << c.updating);
        probe().Fake().Set([&](State& s) {
            Layout(s, 1, 1);
            s.heads.state = static_cast<printer::HeadLinkState>(c.headsState);
            s.headTable.boardsUpdating = c.updating;
        });
        SetParm(kBoardsPower, c.boards);
        SetParm(kHeadsPower, c.headsPower);
        ASSERT_TRUE(probe().Show(HeadsDiagnosticsName()));
        probe().Update(false);
        EXPECT_EQ(probe().Find(kReinit)->enabled, c.reinit);
        EXPECT_EQ(probe().Find(kSpeedTest)->enabled, c.reinit);
        EXPECT_EQ(probe().Find(kHeadsPower)->visible, c.headsPowerShown);
        EXPECT_EQ(probe().Find(kBoardsPower)->enabled, c.toggles);
    }
}

TEST_F(HeadsPagesTest, TheSpeedTestStartsAndStopsTheJobAndTheHeaderFollows) {
    probe().Fake().Set([](State& s) { Layout(s, 1, 1); });
    ASSERT_TRUE(probe().Show(HeadsDiagnosticsName()));
    EXPECT_EQ(probe().Find(1587)->text, " Status|Serial|Encoder|°C");
    ASSERT_TRUE(probe().Press(kSpeedTest));
    // The start is not necessarily recorded when Press returns, so the test waits for it. It then
    // waits for the idle panel and handles the pending messages before it reads the new header.
    ASSERT_TRUE(Eventually([&] { return probe().Fake().Count("StartSpeedTest") == 1; }));
    ASSERT_TRUE(PanelIdle(probe()));
    probe().HandlePending();
    EXPECT_EQ(probe().Find(1587)->text, " Status|Speed|Errors");
    // During the speed test the reinit button is absent from the page, not merely disabled, so
    // Find returns nothing.
    EXPECT_FALSE(probe().Find(kReinit).has_value());
    ASSERT_TRUE(probe().Press(kSpeedTest));
    ASSERT_TRUE(Eventually([&] { return probe().Fake().Count("RequestAbort") == 1; }));
    probe().Fake().Set([](State& s) { s.jobState = JOB_IDLE; });  // the test's job ends
    ASSERT_TRUE(PanelIdle(probe()));
    probe().HandlePending();
    EXPECT_EQ(probe().Find(1587)->text, " Status|Serial|Encoder|°C");
}

TEST_F(HeadsPagesTest, TheEncoderMonitorRunsWhileThePageIsShown) {
    probe().Fake().Set([](State& s) { Layout(s, 1, 1); });
    ASSERT_TRUE(probe().Show(HeadsDiagnosticsName()));
    EXPECT_EQ(probe().Fake().Count("SetEncoderMonitor 1000"), 1);
    // Showing another page is what leaves this one, and leaving it must send the 0 that stops the
    // monitor.
    ASSERT_TRUE(probe().Show(HeadsLayoutName()));
    EXPECT_EQ(probe().Fake().Count("SetEncoderMonitor 0"), 1);
}

// --- Heads layout ---

TEST_F(HeadsPagesTest, TheSectionsFollowTheRowsPerColour) {
    using S = UI_PAGE_HeadsLayout2::Sections;
    // The number of open sections depends on the rows: all three at 4, two at 5 or 6, one at 8.
    // Opening one more closes another: the third section gives way to the first or second, and the
    // first gives way to the third.
    EXPECT_EQ(UI_PAGE_HeadsLayout2::Normalised(S{false, false, false}, 4), (S{true, true, true}));
    EXPECT_EQ(UI_PAGE_HeadsLayout2::Normalised(S{true, true, true}, 6), (S{false, true, true}));
    EXPECT_EQ(UI_PAGE_HeadsLayout2::Normalised(S{false, true, true}, 8), (S{true, false, false}));
    EXPECT_EQ(UI_PAGE_HeadsLayout2::Toggled(S{true, false, false}, 2, 8), (S{false, false, true}));
    EXPECT_EQ(UI_PAGE_HeadsLayout2::Toggled(S{false, true, true}, 0, 6), (S{true, true, false}));
    EXPECT_EQ(UI_PAGE_HeadsLayout2::Toggled(S{true, false, true}, 1, 5), (S{true, true, false}));
    EXPECT_EQ(UI_PAGE_HeadsLayout2::Toggled(S{true, true, false}, 2, 6), (S{false, true, true}));
    // On the page: with R = 4 all are open; at R = 8 only the first stays open, and opening "Voltage
    // offset" closes it; back at R = 4 a toggle closes a section and the rebuild opens it again.
    probe().Fake().Set([](State& s) { Layout(s, 2, 4); });
    ASSERT_TRUE(probe().Show(HeadsLayoutName()));
    SetParm(300, 8);
    ASSERT_TRUE(probe().Show(HeadsLayoutName()));
    EXPECT_TRUE(probe().Find(312).has_value());
    EXPECT_FALSE(probe().Find(598).has_value());
    ASSERT_TRUE(probe().Press(1557));
    EXPECT_FALSE(probe().Find(312).has_value());
    // Fields are numbered first id + column + 8 × row, so this is column 1, row 7: the last
    // voltage offset of a layout with 2 columns and 8 rows.
    EXPECT_TRUE(probe().Find(598 + 8 * 7 + 1).has_value());
    SetParm(300, 4);
    ASSERT_TRUE(probe().Press(1557));
    EXPECT_TRUE(probe().Find(312).has_value() && probe().Find(376).has_value() &&
                probe().Find(598).has_value());
}

TEST_F(HeadsPagesTest, DefaultPortsResetAllSixtyFourResetPortsOnlyTheHeadsInUse) {
    probe().Fake().Set([](State& s) { Layout(s, 2, 2); });
    // 77 marks a port that was not touched, as the reset writes 0. With 2 × 2 heads, parameter 321
    // (column 1, row 1) must become 0, while 314 (column 2, row 0) must keep 77.
    for (int c = 0; c < 8; ++c)
        for (int n = 0; n < 8; ++n) SetParm(312 + c + 8 * n, 77);
    ASSERT_TRUE(probe().Show(HeadsLayoutName()));
    {
        // The event opens a question, so the operator that answers it has to exist before the
        // event is sent. The block ends its life before the results are read.
        QuestionOperator yes(probe().Display(), kYes);
        Event(HeadsLayoutName(), 303);
    }
    for (int c = 0; c < 8; ++c)
        for (int n = 0; n < 8; ++n)
            EXPECT_EQ(ZRFparm::ById(312 + c + 8 * n).Value(), c < 2 && n < 2 ? 0 : 77) << c << "," << n;
    EXPECT_TRUE(probe().Fake().HeadTable().layoutChanged);
    {
        QuestionOperator yes(probe().Display(), kYes);
        Event(HeadsLayoutName(), 304);
    }
    for (int c = 0; c < 8; ++c)
        for (int n = 0; n < 8; ++n) {
            const ZRFparm& port = ZRFparm::ById(312 + c + 8 * n);
            EXPECT_EQ(port.Value(), port.defaultValue) << c << "," << n;
        }
}

TEST_F(HeadsPagesTest, APortEditEnablesHeadsReinitOnceTheBoardsArePowered) {
    probe().Fake().Set([](State& s) { Layout(s, 2, 2); });
    ASSERT_TRUE(probe().Show(HeadsLayoutName()));
    probe().Update(false);
    // Unlike on the diagnostics page, powered boards are not enough here: the button also needs a
    // changed layout, and nothing has been edited yet.
    EXPECT_FALSE(probe().Find(kReinit)->enabled);
    {
        QuestionOperator yes(probe().Display(), kYes);
        Event(HeadsLayoutName(), 305);  // offsets do not mark the layout
    }
    probe().Update(false);
    EXPECT_FALSE(probe().Find(kReinit)->enabled);
    // The event alone marks the layout as changed; the port's value is the same as before.
    Event(HeadsLayoutName(), 312);
    probe().Update(false);
    EXPECT_TRUE(probe().Find(kReinit)->enabled);
    SetParm(kBoardsPower, 0);
    probe().Update(false);
    EXPECT_FALSE(probe().Find(kReinit)->enabled);
}

TEST_F(HeadsPagesTest, InitialisingSetsTheLayoutWarningAndLocksThePorts) {
    probe().Fake().Set([](State& s) {
        Layout(s, 1, 1);
        s.machineState = ST_INITIALIZING;
    });
    ASSERT_TRUE(probe().Show(HeadsLayoutName()));
    probe().Update(false);
    // Bit 16 of the warning word is raised by the page's update while the machine initialises, and
    // the update after the state changes must clear it again.
    EXPECT_NE(probe().Fake().Get().warnings.word & (1u << 16), 0u);
    for (const int id : {299, 303, 304, 310, 312}) EXPECT_FALSE(probe().Find(id)->enabled) << id;
    probe().Fake().Set([](State& s) { s.machineState = ST_RUNNING; });
    probe().Update(false);
    EXPECT_EQ(probe().Fake().Get().warnings.word & (1u << 16), 0u);
    for (const int id : {299, 303, 304, 310, 312}) EXPECT_TRUE(probe().Find(id)->enabled) << id;
}

TEST_F(HeadsPagesTest, PulsesDownloadsTheWaveformOfEveryMappedHeadAndVoltageEditsAreSent) {
    probe().Fake().Set([](State& s) { Layout(s, 2, 2); });
    SetParm(312 + 1 + 8, 0);  // column 1, row 1: no head
    // The pulses follow the port parameters, not the fake's table. The four ports are 11, 12, 21
    // and 0, so three of the four places have a head and three downloads are expected.
    for (int c = 0; c < 2; ++c) SetParm(312 + c, 11 + c), SetParm(312 + c + 8, c == 0 ? 21 : 0);
    ZRFparm::Find("InkSet.Color1.InkWaveform").SetText("InkA", false);
    SetParm(251, 3);
    ASSERT_TRUE(probe().Show(HeadsLayoutName()));
    Event(HeadsLayoutName(), 310);
    ASSERT_TRUE(Eventually([&] { return probe().Fake().Count("DownloadHeadWaveform") == 3; }));
    // The first two numbers are column and row, counted from 0. Both heads of column 0 take the
    // ink of colour 1, and the 3 is the value just stored in parameter 251.
    EXPECT_EQ(probe().Fake().Count("DownloadHeadWaveform 0 0 InkA 3 1"), 1);
    EXPECT_EQ(probe().Fake().Count("DownloadHeadWaveform 0 1 InkA 3 1"), 1);
    // The downloads must be finished before the next edit, since a busy panel may not start its
    // command.
    ASSERT_TRUE(PanelIdle(probe()));
    SetParm(598 + 1 + 8, 1.5);
    Event(HeadsLayoutName(), 598 + 1 + 8);
    ASSERT_TRUE(Eventually([&] { return probe().Fake().Count("SetVoltageOffset 1 1 1.50") == 1; }));
}

TEST_F(HeadsPagesTest, TheOffsetAndVoltageFieldsStepByModel) {
    using F = UI_PAGE_HeadsLayout2::FieldStep;
    // Exact comparison of floating-point values works here because the expected numbers are plain
    // constants and not results of arithmetic.
    const auto same = [](F a, F b) { return a.step == b.step && a.width == b.width; };
    // On model 8 the two kinds of field differ: offsets step by 4 in wider fields, voltages by 2.
    // On models 0, 5 and 12 both step by 1.
    EXPECT_TRUE(same(UI_PAGE_HeadsLayout2::OffsetStep(8), {4, 2.95}));
    EXPECT_TRUE(same(UI_PAGE_HeadsLayout2::VoltageStep(8), {2, 1.45}));
    for (const int m : {4, 7, 10, 14}) EXPECT_TRUE(same(UI_PAGE_HeadsLayout2::OffsetStep(m), {2, 1.45})) << m;
    for (const int m : {0, 5, 12}) {
        EXPECT_TRUE(same(UI_PAGE_HeadsLayout2::OffsetStep(m), {1, 0.7})) << m;
        EXPECT_TRUE(same(UI_PAGE_HeadsLayout2::VoltageStep(m), {1, 0.7})) << m;
    }
}

// --- Heads voltages ---

TEST_F(HeadsPagesTest, VoltageRowsForTwoAndFourHeadsAndScrollingForSix) {
    struct Case {
        int rows;
        std::vector<double> y;  // of visible rows 0, 1 …
        bool scrollBar;
    };
    // Rows lie 2.28 apart, the first one highest. Four rows run from 3 × 2.28 = 6.84 down to 0,
    // and two start at 4.84. Six rows use the same four places and scroll.
    for (const Case& c : {Case{2, {4.84, 2.56}, false}, Case{4, {6.84, 4.56, 2.28, 0}, false},
                          Case{6, {6.84, 4.56, 2.28, 0}, true}}) {
        SCOPED_TRACE(c.rows);
        for (size_t i = 0; i < c.y.size(); ++i)
            EXPECT_NEAR(UI_PAGE_HeadsVoltages::RowY(static_cast<int>(i), c.rows), c.y[i], 1e-9);
        probe().Fake().Set([&](State& s) { Layout(s, 2, c.rows); });
        ASSERT_TRUE(probe().Show(HeadsVoltagesName()));
        EXPECT_EQ(probe().Find(kScroll).has_value(), c.scrollBar);
        for (int i = 0; i < 4; ++i)
            EXPECT_EQ(probe().Find(1628 + i).has_value(), i < static_cast<int>(c.y.size())) << i;
        EXPECT_EQ(probe().Find(1628)->text, "1");
    }
    // Scrolling to 2 shows rows 3 to 6.
    probe().Panel().Widget(kScroll)->value = 2;
    Event(HeadsVoltagesName(), kScroll);
    EXPECT_EQ(probe().Find(1628)->text, "3");
    EXPECT_EQ(probe().Find(1631)->text, "6");
    // Field 638 is column 0 of row 6 and must now exist, whereas field 598, in row 1, has scrolled
    // out and is no longer on the page.
    EXPECT_TRUE(probe().Find(598 + 8 * 5).has_value());
    EXPECT_FALSE(probe().Find(598).has_value());
    // Fewer rows afterwards: the kept position comes back within them, so rows 1 … R show again.
    for (const int rows : {5, 3}) {
        SCOPED_TRACE(rows);
        probe().Fake().Set([&](State& s) { Layout(s, 2, rows); });
        ASSERT_TRUE(probe().Show(HeadsVoltagesName()));
        // The position was 2. Five rows allow at most 5 - 4 = 1, so the first label reads 2 and
        // the last 5. Three rows fit completely, so the position drops to 0 and the labels run
        // from 1 to 3.
        EXPECT_EQ(probe().Find(1628)->text, rows == 5 ? "2" : "1");
        EXPECT_EQ(probe().Find(1628 + std::min(rows, 4) - 1)->text, std::to_string(rows));
        EXPECT_EQ(UI_PAGE_HeadsVoltages::ScrollPosition(), rows == 5 ? 1 : 0);
    }
}

TEST_F(HeadsPagesTest, VoltageFieldsAreEditableWhileRunningAndSubVoltagesFromLevelThree) {
    struct Case {
        int32_t status;
        int level;
        bool voltage, sub;
    };
    // Voltages depend on the machine status, and sub voltages need level 3 as well. The last case
    // shows that even level 5 does not open the fields while initialisation is required.
    for (const Case& c : {Case{ST_RUNNING, 3, true, true}, Case{ST_RUNNING, 2, true, false},
                          Case{ST_INIT_REQUIRED, 5, false, false}}) {
        probe().Fake().Set([&](State& s) {
            Layout(s, 1, 1);
            s.machineState = c.status;
            s.accessLevel = c.level;
        });
        ASSERT_TRUE(probe().Show(HeadsVoltagesName()));
        ASSERT_TRUE(probe().Find(598).has_value());
        ASSERT_TRUE(probe().Find(662).has_value());
        EXPECT_EQ(probe().Find(598)->enabled, c.voltage);
        EXPECT_EQ(probe().Find(662)->enabled, c.sub);
        EXPECT_EQ(probe().Find(595)->enabled, c.voltage);
    }
    // A change of the machine status builds the page again.
    probe().Fake().Set([](State& s) { s.machineState = ST_RUNNING; });
    probe().Update(false);
    EXPECT_TRUE(probe().Find(598)->enabled);
}

TEST_F(HeadsPagesTest, VoltageEditsAndTestsGoToTheHeads) {
    probe().Fake().Set([](State& s) {
        Layout(s, 2, 2);
        s.machineState = ST_RUNNING;
    });
    ASSERT_TRUE(probe().Show(HeadsVoltagesName()));
    SetParm(598 + 1 + 8, -2.25);
    Event(HeadsVoltagesName(), 598 + 1 + 8);
    ASSERT_TRUE(Eventually([&] { return probe().Fake().Count("SetVoltageOffset 1 1 -2.25") == 1; }));
    ASSERT_TRUE(PanelIdle(probe()));
    // Each head has four sub voltages, numbered 662 + s + 4 × column + 32 × row, so column 1, row
    // 1 has the ids 698 to 701. The event names only the third, yet all four values go out in one
    // command.
    for (int s = 0; s < 4; ++s) SetParm(662 + s + 4 + 32, 20.5 + s);
    Event(HeadsVoltagesName(), 662 + 2 + 4 + 32);
    ASSERT_TRUE(Eventually(
        [&] { return probe().Fake().Count("SetSubVoltageOffsets 1 1 20.50 21.50 22.50 23.50") == 1; }));
    ASSERT_TRUE(PanelIdle(probe()));  // a busy panel takes no press
    ASSERT_TRUE(probe().Press(596));
    EXPECT_EQ(probe().Shell().Calls(), std::vector<std::string>{"RunTestDraw 596"});
}

// A voltage field pressed while the panel is busy (as the idle cleaning keeps it) opens the busy box and
// no keyboard: the value stays and nothing goes to the heads. The box closes by itself once the panel is
// idle.
TEST_F(HeadsPagesTest, AVoltageFieldPressedWhileThePanelIsBusyIsRefusedInTheBusyBox) {
    constexpr int kField = 598 + 1 + 8;  // column 1, row 1
    probe().Fake().Set([](State& s) {
        Layout(s, 2, 2);
        s.machineState = ST_RUNNING;
    });
    ASSERT_TRUE(probe().Show(HeadsVoltagesName()));
    SetParm(kField, 0.5);
    // Set after the page is shown and the value stored, so that the press alone meets the busy
    // panel.
    probe().Panel().SetIdle(false);
    std::vector<std::string> opened;
    // The hook runs as each window opens. An unexpected window has its modal loop ended at once,
    // so the test fails on the text instead of hanging; the busy box is left to close itself when
    // the panel turns idle.
    ZRFdialog::SetOpenedHook([&](ZRFdialog& window) {
        const auto* box = dynamic_cast<const ZRFmsgbox*>(&window);
        opened.push_back(box != nullptr ? box->Text() : "another window");
        if (box == nullptr) window.EndModalLoop(0);
        probe().Panel().SetIdle(true);  // the cleaning ends while the box is shown
    });
    ASSERT_TRUE(probe().Press(kField));
    // The hook captures local variables by reference, so it has to be removed before they go out
    // of scope.
    ZRFdialog::SetOpenedHook(nullptr);
    EXPECT_EQ(opened, std::vector<std::string>{"<Busy: the command was not started>"});
    EXPECT_EQ(ZRFpanel::TopWindow(), &probe().Panel()) << "the box has closed";
    EXPECT_DOUBLE_EQ(ZRFparm::ById(kField).Value(), 0.5);
    EXPECT_EQ(probe().Fake().Count("SetVoltageOffset"), 0);
    EXPECT_TRUE(PanelIdle(probe()));
}

// --- Every model ---

class HeadsPagesModelTest : public ::testing::TestWithParam<int> {};

// Builds folder, parameters and probe itself, in the fixture's order, because the model comes from
// the test parameter. All three pages must show and take a counted update with 8 × 2 heads before
// the differences between the models are checked.
TEST_P(HeadsPagesModelTest, EveryHeadsPageShowsOnEveryModel) {
    const int model = GetParam();
    WorkFolder folder("heads_pages_model");
    PageParameters parameters(model);
    PageProbe probe(PageProbe::OnFakePrinter{model});
    probe.Fake().Set([](State& s) { Layout(s, 8, 2); });
    for (const char* name : {HeadsDiagnosticsName(), HeadsLayoutName(), HeadsVoltagesName()}) {
        SCOPED_TRACE(name);
        ASSERT_TRUE(probe.Show(name));
        probe.Update(true);
    }
    // The boards toggle needs a long press to switch on, except on model 8.
    ASSERT_TRUE(probe.Show(HeadsDiagnosticsName()));
    const bool hold = (probe.Panel().Widget(kBoardsPower)->style & kStyleHoldToSwitchOn) != 0;
    EXPECT_EQ(hold, model != model::kVq3);
    EXPECT_EQ(probe.Find(kBoardsPower)->text, model == model::kVq3 ? "Enable" : "Board\nPower");
    ASSERT_TRUE(probe.Show(HeadsLayoutName()));
    EXPECT_EQ(probe.Find(302).has_value(), model == model::kVq3);
    ASSERT_TRUE(probe.Show(HeadsVoltagesName()));
    // Two checks together: the page shows the first sub voltage just where SubVoltages says so,
    // and SubVoltages agrees with the list of models below. Otherwise a wrong answer used by both
    // page and test would go unnoticed.
    EXPECT_EQ(probe.Find(662).has_value(), UI_PAGE_HeadsVoltages::SubVoltages(model));
    constexpr model::Set kWithoutSubVoltages{4, 7, 8, 10, 14};
    EXPECT_EQ(UI_PAGE_HeadsVoltages::SubVoltages(model), !kWithoutSubVoltages.Has(model));
}

// The range leaves out its end, so the models run from 0 to kCount - 1 and a model added to the
// count is tested without a change here.
INSTANTIATE_TEST_SUITE_P(AllModels, HeadsPagesModelTest, ::testing::Range(0, model::kCount));

}  // namespace
