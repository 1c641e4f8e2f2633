/*
 * Checks the print mode tables and the lists from which a mode is chosen. The table of a model
 * carries its own passes, speeds and labels; the lists hold indexes of the rows that suit the ink
 * set and family, with test rows at the end where there are any. Each build replaces the lists and
 * returns the choices corrected to what they now offer, so a position in a list belongs to the
 * build that made it.
 */
#include "printing/engine/print_modes.h"

#include <gtest/gtest.h>

#include <algorithm>

using namespace printmode;

namespace {

// The code has to be in the table, since the search result is dereferenced as found. The reference
// points into `table`, which as a temporary lasts to the end of the calling expression.
const PrintMode& ByCode(const std::vector<PrintMode>& table, const char* code) {
    return *std::find_if(table.begin(), table.end(),
                         [&](const PrintMode& m) { return m.code == Code(code); });
}

std::vector<std::string> ListedCodes(const PrintModeLists& lists) {
    std::vector<std::string> out;
    for (const size_t i : lists.Listed()) {
        std::string text;
        // Unpacks from the low byte, the last character, so each one goes in front: 0x4132 gives
        // "2", then "A2".
        for (uint32_t c = lists.Table()[i].code; c; c >>= 8)
            text.insert(text.begin(), static_cast<char>(c & 0xFF));
        out.push_back(text);
    }
    return out;
}

TEST(PrintModes, CodesPackTheFirstCharacterHighest) {
    EXPECT_EQ(Code("A"), 0x41u);
    EXPECT_EQ(Code("A2"), 0x4132u);
    EXPECT_EQ(Code("A2HQ"), 0x4132u * 65536 + 0x4851u);
    EXPECT_EQ(BaseTable().size(), 84u);
}

TEST(PrintModes, PassesAreMultipliedPerModelAndAStoredZeroBecomesOne) {
    const auto model8 = PrinterTable(8);
    EXPECT_EQ(ByCode(model8, "C").passes, 8);
    EXPECT_EQ(ByCode(model8, "A").passes, 4);
    EXPECT_EQ(ByCode(model8, "T1").passes, 1);  // test rows keep theirs
    for (const int model : {0, 4, 8}) {
        const auto table = PrinterTable(model);
        // A zero stays zero under the model's factor and becomes 1 afterwards; raised first, it
        // would end as 4 on model 8.
        for (const char* code : {"2Q@s", "2QAs", "2QBs"}) EXPECT_EQ(ByCode(table, code).passes, 1) << code;
    }
    EXPECT_EQ(ByCode(PrinterTable(4), "C4").passes, 16);
}

TEST(PrintModes, LabelsNameThePassesLevelsAndSpeedOfTheModel) {
    const auto model0 = PrinterTable(0);
    EXPECT_EQ(ByCode(model0, "C").label, "C: 2passes 8levels HiSpeed");
    EXPECT_EQ(ByCode(model0, "A").label, "A: 1pass 4levels HiSpeed");
    // Speed class 3 is capped at 2 on model 0, which names class 2 "MaxSpeed".
    EXPECT_EQ(ByCode(model0, "A2").speed, 2);
    EXPECT_EQ(ByCode(model0, "A2").label, "A2: 2passes 4levels MaxSpeed");
    EXPECT_EQ(ByCode(model0, "A4HQ").label, "A4: 4passes 4levels HiSpeed HQ");
    const auto model10 = PrinterTable(10);
    EXPECT_EQ(ByCode(model10, "A2").label, "A2: 4passes 4levels MaxSpeed");
    EXPECT_EQ(ByCode(model10, "B2").label, "B2: 4passes 4levels FastSpeed");
    EXPECT_EQ(ByCode(model0, "T3").label, "SinglePass Test FastSpeed");
}

TEST(PrintModes, ListedRowsFollowFamilyInkSetAndPassClass) {
    PrintModeLists lists(0);
    lists.Build({0, false, false, 1}, {});
    auto codes = ListedCodes(lists);
    EXPECT_EQ(codes.size(), 37u);  // the 33 single-set rows and the four 600 x 600 test rows
    // The labels leave out the four test rows. As those come last, a label's position is also its
    // row's position among the listed ones.
    EXPECT_EQ(lists.ModeLabels().size(), 33u);
    EXPECT_EQ(codes.front(), "@");
    EXPECT_EQ(codes.back(), "T4");

    lists.Build({0, true, false, 1}, {});
    codes = ListedCodes(lists);
    EXPECT_NE(std::find(codes.begin(), codes.end(), "2QC"), codes.end());
    EXPECT_EQ(std::find(codes.begin(), codes.end(), "C"), codes.end());
    EXPECT_EQ(std::find(codes.begin(), codes.end(), "2Q@s"), codes.end());  // only the wide dual set

    PrintModeLists wide(4);
    wide.Build({4, true, false, 1}, {});
    codes = ListedCodes(wide);
    EXPECT_NE(std::find(codes.begin(), codes.end(), "2Q@s"), codes.end());
    EXPECT_NE(std::find(codes.begin(), codes.end(), "2QC"), codes.end());

    PrintModeLists uv(4);
    uv.Build({4, false, true, 1}, {});
    codes = ListedCodes(uv);
    EXPECT_EQ(codes.front(), "U");
    EXPECT_EQ(codes.back(), "X");  // no test row: the mode list takes every listed row
    EXPECT_EQ(uv.ModeLabels().size(), codes.size());
}

TEST(PrintModes, DirectionLevelAndHeadRowChoicesFollowTheChosenMode) {
    PrintModeLists lists(0);
    // This build only fills the labels, whose positions the next builds take as the chosen mode.
    lists.Build({0, false, false, 3}, {});
    const auto& labels = lists.ModeLabels();
    const int c = static_cast<int>(std::find(labels.begin(), labels.end(), "C: 2passes 8levels HiSpeed") -
                                   labels.begin());
    const int a = static_cast<int>(std::find(labels.begin(), labels.end(), "A: 1pass 4levels HiSpeed") -
                                   labels.begin());

    // The choices are mode, direction, level and head rows. Level 9 is cut to 7, the last of
    // eight, while head-row entry 6 falls back to 0.
    auto chosen = lists.Build({0, false, false, 3}, {c, 2, 9, 6});
    EXPECT_EQ(chosen.direction, 2);
    EXPECT_EQ(lists.DirectionNames(), (std::vector<std::string>{"Unidirection", "Bidirection", "SmartBidi"}));
    EXPECT_EQ(lists.LevelTexts().size(), 8u);
    EXPECT_EQ(chosen.level, 7);
    EXPECT_EQ(chosen.headRows, 0);  // beyond the six entries

    // 'A' offers two directions, so 2 falls back to 0 and not to the nearest, 1. Head-row entry 5
    // is the last of six and stays.
    chosen = lists.Build({0, false, false, 3}, {a, 2, 2, 5});
    EXPECT_EQ(chosen.direction, 0);
    EXPECT_EQ(lists.DirectionNames().size(), 2u);
    EXPECT_EQ(lists.LevelTexts(), (std::vector<std::string>{"0", "1", "2", "3"}));
    EXPECT_EQ(chosen.headRows, 5);
    std::vector<std::string> rows;
    for (const auto& r : lists.HeadRows()) rows.push_back(r.text);
    // Three head rows give 3 + 2 + 1 = 6 runs of neighbouring rows, longest first. The text counts
    // from 1 and offset from 0, so "2: 2..3" has offset 1.
    EXPECT_EQ(rows,
              (std::vector<std::string>{"3: 1..3", "2: 1..2", "2: 2..3", "1: 1..1", "1: 2..2", "1: 3..3"}));
    EXPECT_EQ(lists.HeadRows()[2].banks, 2);
    EXPECT_EQ(lists.HeadRows()[2].offset, 1);
}

TEST(PrintModes, ModeNamesComeFromTheListedRows) {
    PrintModeLists lists(0);
    lists.Build({0, false, false, 1}, {});
    EXPECT_EQ(lists.ModeName(Code("C")), "C: 2passes 8levels HiSpeed");
    // 'U' is a mode of the second family, which these lists leave out, so it has no name here.
    EXPECT_EQ(lists.ModeName(Code("U")), "Unknown print mode");
    EXPECT_EQ(lists.ModeName(0), "Unknown print mode");
}

}  // namespace
