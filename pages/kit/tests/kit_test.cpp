// The page kit: the change watches and the control rows.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "frameworklib/ui/zrf_page.h"
#include "pages/kit/change_watch.h"
#include "pages/kit/controls.h"
#include "pages/kit/ink_drops.h"

namespace {

TEST(ChangeWatchTest, ReportsEachChangeOnce) {
    ChangeWatch watch;
    watch.Reset(5);
    EXPECT_FALSE(watch.Changed(5));
    EXPECT_TRUE(watch.Changed(6));
    EXPECT_FALSE(watch.Changed(6));
    EXPECT_TRUE(watch.Changed(5));
}

TEST(FlagWatchTest, WatchesThePatternOfUpToSixteenFlags) {
    EXPECT_EQ(FlagWatch::Pattern({true, false, true}), 0b101);
    std::initializer_list<bool> seventeen = {false, false, false, false, false, false, false, false, false,
                                             false, false, false, false, false, false, true,  true};
    EXPECT_EQ(FlagWatch::Pattern(seventeen), 0x8000) << "the 17th flag is not watched";
    FlagWatch watch;
    watch.Reset({true, false});
    EXPECT_FALSE(watch.Changed({true, false}));
    // Two flags that swap change the pattern though their count stays.
    EXPECT_TRUE(watch.Changed({false, true}));
    EXPECT_FALSE(watch.Changed({false, true}));
}

struct Element {
    int id;
    std::string name, caption;
    double x, y;
    bool operator==(const Element&) const = default;
};

std::vector<Element> ElementsOf(ZRFpage& page) {
    std::vector<Element> out;
    for (int i = 0; i < page.ElementCount(); ++i) {
        const PageElement& e = page.Elements()[i];
        out.push_back({e.id, e.name, e.caption, e.x, e.y});
    }
    return out;
}

// One row is one control; a row of three is three, with ids, names, positions and captions stepped.
TEST(ControlRowsTest, RowsBecomeTheirControls) {
    constexpr PageElement kRows[] = {
        {.id = 7,
         .count = 1,
         .style = kKindButton,
         .x = 1,
         .y = 2,
         .w = 1,
         .h = 1,
         .name = "ONE",
         .caption = "<One>"},
        {.id = 100, .count = 3, .stepX = 1.5, .x = 0, .y = 4, .w = 1, .h = 1, .name = "A", .caption = "B|C"},
    };
    ZRFpage page;
    kit::AddRows(kit::BuildTarget(page, nullptr), kRows);
    const std::vector<Element> expected = {
        {7, "ONE", "<One>", 1, 2},
        {100, "A", "B", 0, 4},
        {101, "A+1", "C", 1.5, 4},
        {102, "A+2", "B", 3.0, 4},
    };
    EXPECT_EQ(ElementsOf(page), expected);
    EXPECT_EQ(page.Elements()[0].style, int32_t(kKindButton));
    // Building into itself again starts from no controls.
    kit::AddRow(kit::BuildTarget(page, &page), kRows[0]);
    EXPECT_EQ(page.ElementCount(), 1);
}

// The drops take the colour of their index (1 = first of the table, 24 = last); 0 and indexes beyond the
// table show no picture.
TEST(InkDropTest, EachColourIndexTintsTheDropAndOthersShowNone) {
    struct Case {
        int index;
        std::string_view size;
        std::string image;
    };
    const Case cases[] = {
        {1, kit::kSmallDrop, "Icon_InkDrop[20,28]#FF404040"},
        {3, kit::kSmallDrop, "Icon_InkDrop[20,28]#FFFF0000"},
        {13, kit::kLargeDrop, "Icon_InkDrop[40,35]#6040FFF0"},
        {24, "", "Icon_InkDrop#FFFFFF00"},
        {0, kit::kSmallDrop, ""},
        {25, kit::kSmallDrop, ""},
        {-1, kit::kSmallDrop, ""},
    };
    for (const Case& c : cases) EXPECT_EQ(kit::InkDropImage(c.index, c.size), c.image) << c.index;
}

}  // namespace
