// The heads alignment page on a fake printer with the machine's parameter catalogue: one field per head
// group and row, forward or reverse; the reverse default; the copy that asks first; the single test
// colour and its soft cleaning; the test prints; the geometry of the rows.
#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <set>
#include <string>

#include "frameworklib/parms/zrf_parm.h"
#include "frameworklib/tests/work_folder.h"
#include "machine/model/io_ids.h"
#include "machine/model/machine_states.h"
#include "machine/model/model_sets.h"
#include "pages/kit/warning_line.h"
#include "pages/operation/cleaning_page.h"
#include "pages/service/heads_alignment_page.h"
#include "pages/tests/page_parameters.h"
#include "pages/tests/page_probe.h"
#include "pages/tests/question_operator.h"

namespace {

using State = printer::FakePrinter::State;
using Page = UI_PAGE_HeadsAlignment2;

constexpr const char* kName = "HeadsAlignment2";
// The panel's grid on 800 × 600 with 8 × 10 cells: cells of 99 × 59 pixels, the grid 5 pixels down.
constexpr int kCellWidth = 99, kCellHeight = 59, kOriginY = 5;

class HeadsAlignmentPageTest : public ::testing::Test {
  protected:
    // A running machine of `model` with `colours` colours, `heads` heads per colour and `rows` rows.
    void Open(int model, int colours, int heads, int rows, int columns, int group) {
        probe_.reset();
        parameters_.reset();
        parameters_ = std::make_unique<PageParameters>(model);
        ZRFparm::Find("HeadsLayout.NumberOfColors") = colours;
        ZRFparm::Find("HeadsLayout.NumberOfHeads") = heads;
        ZRFparm::Find("HeadsLayout.HeadsPerColor") = rows;
        probe_ = std::make_unique<PageProbe>(PageProbe::OnFakePrinter{.model = model});
        probe_->Fake().Set([columns, group](State& s) {
            s.machineState = ST_RUNNING;
            s.headLayout = {.columns = columns, .groupSize = group};
        });
    }
    void SetUp() override { Open(model::kVqk, 4, 1, 2, 4, 1); }
    void TearDown() override {
        probe_.reset();
        parameters_.reset();
    }
    PageProbe& Probe() { return *probe_; }
    // A control that needs a login takes its press as the page's event (the login is the framework's).
    bool Event(int id) {
        const bool handled = probe_->Panel().CurrentPage()->OnEvent(id, false);
        probe_->HandlePending();
        return handled;
    }
    static int Value(int id) { return static_cast<int>(ZRFparm::ById(id).Value()); }
    static void SetValue(int id, int value) { ZRFparm::ById(id) = value; }
    // The alignment fields shown: their ids.
    std::set<int> Fields() const {
        std::set<int> ids;
        for (const PageProbe::Control& control : probe_->Controls())
            if (control.id >= Page::kForward && control.id < Page::kReverse + 64) ids.insert(control.id);
        return ids;
    }

    WorkFolder folder_{"heads_alignment_page"};
    std::unique_ptr<PageParameters> parameters_;
    std::unique_ptr<PageProbe> probe_;
};

TEST_F(HeadsAlignmentPageTest, OneFieldPerHeadGroupAndRowForwardOrReverse) {
    ASSERT_TRUE(Probe().Show(kName));
    const std::set<int> forward{465, 466, 467, 468, 473, 474, 475, 476};  // columns 0-3, rows 0 and 1
    EXPECT_EQ(Fields(), forward);
    EXPECT_EQ(Probe().Find(465 + 1 + 8)->text, "Color 2 Row 2 Forward");
    SetValue(Page::kDirection, 1);
    ASSERT_TRUE(Event(Page::kDirection));
    const std::set<int> reverse{529, 530, 531, 532, 537, 538, 539, 540};
    EXPECT_EQ(Fields(), reverse);
    EXPECT_EQ(Probe().Find(529 + 3)->text, "Color 4 Row 1 Reverse");
}

TEST_F(HeadsAlignmentPageTest, AReverseFieldDefaultsToTheForwardAlignmentOfItsHead) {
    SetValue(Page::kForward + 2 + 8, 37);
    SetValue(Page::kReverse + 2 + 8, -5);
    SetValue(Page::kDirection, 1);
    ASSERT_TRUE(Probe().Show(kName));
    ZRFparm& reverse = ZRFparm::ById(Page::kReverse + 2 + 8);
    EXPECT_EQ(reverse.Value(), -5) << "building the page keeps the value";
    reverse.ResetToDefault();
    EXPECT_EQ(reverse.Value(), 37);
}

TEST_F(HeadsAlignmentPageTest, TheCopyAsksFirstAndNoChangesNothing) {
    for (int c = 0; c < 4; ++c)
        for (int n = 0; n < 2; ++n) {
            SetValue(Page::kForward + c + 8 * n, 10 * c + n + 1);
            SetValue(Page::kReverse + c + 8 * n, -1);
        }
    SetValue(Page::kForward + 5, 99);  // a column the machine does not have
    ASSERT_TRUE(Probe().Show(kName));
    {
        QuestionOperator answer(Probe().Display(), kNo);
        EXPECT_TRUE(Event(Page::kCopyReverse));
        EXPECT_EQ(answer.boxes, 1);
    }
    for (int c = 0; c < 4; ++c) EXPECT_EQ(Value(Page::kReverse + c), -1) << c;
    {
        QuestionOperator answer(Probe().Display(), kYes);
        EXPECT_TRUE(Event(Page::kCopyReverse));
        EXPECT_EQ(answer.boxes, 1);
    }
    for (int c = 0; c < 4; ++c)
        for (int n = 0; n < 2; ++n)
            EXPECT_EQ(Value(Page::kReverse + c + 8 * n), 10 * c + n + 1) << c << "," << n;
    EXPECT_EQ(Value(Page::kReverse + 5), 0);
}

TEST_F(HeadsAlignmentPageTest, OneTestColourAtATimeAndItsSoftCleaningCleansExactlyIt) {
    SetValue(Page::kTestColours + 0, 1);
    SetValue(Page::kTestColours + 3, 1);
    ASSERT_TRUE(Probe().Show(kName));
    ASSERT_TRUE(Probe().Press(Page::kTestColours + 2));
    for (int c = 0; c < 8; ++c) EXPECT_EQ(Value(Page::kTestColours + c), c == 2 ? 1 : 0) << c;
    for (int c = 0; c < 4; ++c) EXPECT_EQ(Probe().Find(Page::kTestColours + c)->value, c == 2 ? 1 : 0) << c;
    ASSERT_TRUE(Probe().Press(Page::kTestColours + 2));
    EXPECT_EQ(Value(Page::kTestColours + 2), 1) << "pressing the chosen colour again keeps it";

    Probe().Update();
    EXPECT_TRUE(Probe().Find(Page::kSoftCleaning)->enabled);
    SetValue(UI_PAGE_Cleaning::kManualColours + 0, 1);
    EXPECT_FALSE(Event(Page::kSoftCleaning)) << "the main panel runs the cleaning";
    for (int c = 0; c < 8; ++c) EXPECT_EQ(Value(UI_PAGE_Cleaning::kManualColours + c), c == 2 ? 1 : 0) << c;

    Probe().Fake().Set([](State& s) { s.warnings.word = warnings::kFold; });
    Probe().Update();
    EXPECT_FALSE(Probe().Find(Page::kSoftCleaning)->enabled);
    Probe().Fake().Set([](State& s) { s.warnings.word = 0; });
    SetValue(Page::kTestColours + 2, 0);
    Probe().Update();
    EXPECT_FALSE(Probe().Find(Page::kSoftCleaning)->enabled);
}

TEST_F(HeadsAlignmentPageTest, TheTestButtonsStartTheirTestPrints) {
    ASSERT_TRUE(Probe().Show(kName));
    for (const int id : {443, 444, 445, 454, 455, 456, 457, 458, 459, 593}) {
        SCOPED_TRACE(id);
        Probe().Shell().ClearCalls();
        EXPECT_TRUE(Event(id));
        EXPECT_EQ(Probe().Shell().Calls(), std::vector<std::string>{"RunTestDraw " + std::to_string(id)});
        EXPECT_EQ(Probe().Fake().Commands(), std::vector<std::string>{});
    }
}

// Choosing a step back before the test prints withdraws the washer's run request ("Status.Washer"), so
// that the belt is not stepped back under a running washer; the page itself does not move the washer.
TEST_F(HeadsAlignmentPageTest, StepBackWithdrawsTheWashersRunRequest) {
    ASSERT_TRUE(Probe().Show(kName));
    SetValue(66, 1);  // "Status.Washer": the washer button asked the washer to run
    SetValue(Page::kStepBack, 1);
    EXPECT_TRUE(Event(Page::kStepBack));
    EXPECT_EQ(Value(66), 0);
    EXPECT_EQ(Value(Page::kStepBack), 1) << "the choice itself stays";
    EXPECT_EQ(Probe().Fake().Commands(), std::vector<std::string>{}) << "the washer is not moved from here";
}

TEST_F(HeadsAlignmentPageTest, TheCappingLedShowsTheCapping) {
    struct Case {
        int open, closed;
        int value, colour;
    };
    const Case cases[] = {{0, 1, 1, 1}, {1, 0, 0, 3}, {0, 0, 1, 3}};
    ASSERT_TRUE(Probe().Show(kName));
    for (const Case& c : cases) {
        Probe().Fake().Set([&c](State& s) {
            s.statuses[status::kCappingOpenLast] = c.open;
            s.statuses[status::kCappingClosedLast] = c.closed;
        });
        Probe().Update();
        const ZRFwidget* led = Probe().Panel().Widget(Page::kCapping);
        ASSERT_NE(led, nullptr);
        EXPECT_EQ(led->stateValue, c.value) << c.open << c.closed;
        EXPECT_EQ(static_cast<int>(led->style & kStyleLedMask), c.colour) << c.open << c.closed;
    }
}

// Model 8 prints with head groups of 4 columns: with two heads per colour (8 columns) there are two
// alignment columns, each 3 cells wide; with one head there are none.
TEST_F(HeadsAlignmentPageTest, Model8HasOneAlignmentColumnPerFourHeadColumns) {
    Open(model::kVq3, 4, 2, 1, 8, 4);
    ASSERT_TRUE(Probe().Show(kName));
    EXPECT_EQ(Fields(), (std::set<int>{465, 469}));
    EXPECT_EQ(Probe().Find(465)->w, 3 * kCellWidth);
    EXPECT_EQ(Probe().Find(469)->x, Probe().Find(465)->x + 3 * kCellWidth);
    for (int c = 0; c < 8; ++c) EXPECT_TRUE(Probe().Find(Page::kTestColours + c).has_value()) << c;

    Open(model::kVq3, 4, 1, 1, 4, 4);
    ASSERT_TRUE(Probe().Show(kName));
    EXPECT_EQ(Fields(), std::set<int>{});
    EXPECT_FALSE(Probe().Find(Page::kRowNumbers).has_value());
}

TEST_F(HeadsAlignmentPageTest, RowsAreSixTenthsOfACellUpToFiveRowsAndFourTenthsAbove) {
    struct Case {
        int rows;
        int height;
        bool small;
    };
    // h = int(0.6 × 59) = 35 or int(0.4 × 59) = 23; the lowest row's top is int(4.3 × 59) + 5 − h.
    const Case cases[] = {{1, 35, false}, {5, 35, false}, {6, 23, true}, {8, 23, true}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.rows);
        Open(model::kVqk, 2, 1, c.rows, 2, 1);
        ASSERT_TRUE(Probe().Show(kName));
        const int bottom = static_cast<int>(4.3 * kCellHeight) + kOriginY - c.height;
        for (int n = 0; n < c.rows; ++n) {
            const PageProbe::Control field = Probe().Find(Page::kForward + 1 + 8 * n).value();
            EXPECT_EQ(field.y, bottom - c.height * n) << n;
            EXPECT_EQ(field.h, c.height) << n;
            EXPECT_EQ((Probe().Panel().Widget(field.id)->style & UI_SMALL) != 0, c.small);
            const PageProbe::Control number = Probe().Find(Page::kRowNumbers + n).value();
            EXPECT_EQ(number.text, std::to_string(n + 1));
            EXPECT_EQ(number.y, field.y);
        }
        EXPECT_FALSE(Probe().Find(Page::kForward + 8 * c.rows).has_value());
    }
}

// More head columns than the page is laid out for (two heads of eight colours) show the first eight.
TEST_F(HeadsAlignmentPageTest, HeadColumnsBeyondEightAreLeftOut) {
    Open(model::kVq3, 8, 2, 1, 16, 4);
    ASSERT_TRUE(Probe().Show(kName));
    for (int c = 0; c < 8; ++c) EXPECT_TRUE(Probe().Find(Page::kTestColours + c).has_value()) << c;
    EXPECT_FALSE(Probe().Find(Page::kTestColours + 8).has_value());
    EXPECT_EQ(Fields(), (std::set<int>{465, 469}));
}

TEST_F(HeadsAlignmentPageTest, EveryModelBuildsThePageWithoutSharedIds) {
    for (int model = 0; model < model::kCount; ++model) {
        SCOPED_TRACE(model);
        const int group = model::HeadGroupSize(model);
        Open(model, 4, 2, 3, 8, group);
        ASSERT_TRUE(Probe().Show(kName));
        Probe().Update();
        EXPECT_EQ(Fields().size(), static_cast<size_t>(3 * 8 / group));
        std::set<int> ids;
        for (const PageProbe::Control& control : Probe().Controls())
            EXPECT_TRUE(ids.insert(control.id).second) << "id " << control.id << " twice";
    }
}

}  // namespace
