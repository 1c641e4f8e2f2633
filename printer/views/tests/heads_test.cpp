// The heads history the installed heads page and the web's heads page and document show.
#include <gtest/gtest.h>

#include <optional>
#include <string>

#include "frameworklib/parms/zrf_parm.h"
#include "machine/tests/catalogue_fixture.h"
#include "printer/fake/fake_printer.h"
#include "printer/views/heads.h"

namespace {

// The ink name is the text before the first '#'; the colour is the number after it when nothing but
// digits follows.
TEST(UsedInk, SplitsAtTheFirstHashIntoInkAndColourNumber) {
    struct Case {
        const char* text;
        const char* ink;
        std::optional<int> colour;
    };
    const Case cases[] = {
        {"Ink#3", "Ink", 3},
        {"Ink#0", "Ink", 0},
        {"Ink#24", "Ink", 24},
        {"Ink#999", "Ink", 999},
        {"#11", "", 11},
        {"Ink", "Ink", std::nullopt},
        {"Ink#", "Ink", std::nullopt},
        {"Ink#-1", "Ink", std::nullopt},
        {"Ink#3x", "Ink", std::nullopt},
        {"Ink# 3", "Ink", std::nullopt},
        {"A#1#2", "A", std::nullopt},
        {"Ink#99999999999", "Ink", std::nullopt},
        {"", "", std::nullopt},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        const views::UsedInk used = views::SplitUsedInk(c.text);
        EXPECT_EQ(used.ink, c.ink);
        EXPECT_EQ(used.colour, c.colour);
    }
}

HeadRecord Record(int32_t serial, const char* ink) {
    HeadRecord r;
    r.serial = serial;
    r.serialText = serial != 0 ? "S" + std::to_string(serial) : "";
    r.inkText = ink;
    return r;
}

class HeadsHistory : public CatalogueTest {
  protected:
    void SetUp() override {
        CatalogueTest::SetUp();
        Create(8);
        ZRFparm::Find("HeadsLayout.NumberOfColors") = 2;
        ZRFparm::Find("HeadsLayout.HeadsPerColor") = 2;
        ZRFparm::Find("InkSet.Color1.ColorIndex") = 1;
        ZRFparm::Find("InkSet.Color1.InkWaveform").SetText("InkA");
        ZRFparm::Find("InkSet.Color2.ColorIndex") = 8;
        ZRFparm::Find("InkSet.Color2.InkWaveform").SetText("InkB");
    }
    printer::FakePrinter printer;
};

// Every place of the layout, column by column, with its column's ink and the head mounted there; the
// history's heads that no place of the layout holds are removed, spare records are no heads.
TEST_F(HeadsHistory, PlacesOfTheLayoutThenTheHeadsMountedNowhere) {
    printer.Set([](printer::FakePrinter::State& s) {
        s.installedHeads = {{1, 0, Record(0, "")},
                            {0, 1, Record(13, "InkA#1")},
                            {5, 0, Record(20, "InkZ#2")}};  // beyond the layout's columns
        s.headsHistory = {Record(14, "InkX#3"), Record(13, "InkA#1"), Record(0, ""), Record(20, "InkZ#2")};
    });
    const views::HeadsHistory h = views::ReadHeadsHistory(printer);
    struct Place {
        int column, row;
        std::optional<int32_t> serial;  // none: no head there
        bool installed;
        const char* ink;
        int colour;
    };
    const Place places[] = {{0, 0, std::nullopt, false, "InkA", 1},
                            {0, 1, 13, true, "InkA", 1},
                            {1, 0, 0, false, "InkB", 8},
                            {1, 1, std::nullopt, false, "InkB", 8}};
    ASSERT_EQ(h.places.size(), std::size(places));
    for (size_t i = 0; i < std::size(places); ++i) {
        SCOPED_TRACE(i);
        const views::HeadPlace& p = h.places[i];
        EXPECT_EQ(p.column, places[i].column);
        EXPECT_EQ(p.row, places[i].row);
        EXPECT_EQ(p.head.has_value() ? std::optional<int32_t>(p.head->serial) : std::nullopt,
                  places[i].serial);
        EXPECT_EQ(p.Installed(), places[i].installed);
        EXPECT_EQ(p.ink, places[i].ink);
        EXPECT_EQ(p.colour, places[i].colour);
    }
    ASSERT_EQ(h.removed.size(), 2u);
    EXPECT_EQ(h.removed[0].record.serial, 14);
    EXPECT_EQ(h.removed[0].used.ink, "InkX");
    EXPECT_EQ(h.removed[0].used.colour, 3);
    EXPECT_EQ(h.removed[1].record.serial, 20);
}

}  // namespace
