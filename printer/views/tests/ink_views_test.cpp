// The ink colours and the ink columns, as every page and web document reads them.
#include <gtest/gtest.h>

#include <string>

#include "frameworklib/parms/zrf_parm.h"
#include "machine/tests/catalogue_fixture.h"
#include "printer/fake/fake_printer.h"
#include "printer/views/ink_colours.h"
#include "printer/views/ink_columns.h"

namespace {

// Each colour index has its plain name, its web colour and its drop's tint; "Unused" (0) and indexes
// beyond the table show no colour.
TEST(InkColours, EachIndexHasItsNameWebColourAndTint) {
    struct Case {
        int index;
        const char* name;
        const char* code;
        const char* tint;  // null: no drop
    };
    const Case cases[] = {
        {0, "Unused", "", nullptr},
        {1, "Black", "#404040", "#FF404040"},
        {2, "Grey", "#808080", "#FFA0A0A0"},
        {5, "Golden Yellow", "#ffc000", "#FFFFC000"},
        {13, "Transparent", "#e0e0e0", "#6040FFF0"},
        {23, "Rhodamine", "#e0218a", "#FFFF00FF"},
        {24, "Flavine", "#FFFF00", "#FFFFFF00"},
        {25, "Unused", "", nullptr},
        {-1, "Unused", "", nullptr},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.index);
        EXPECT_EQ(views::InkColourName(c.index), c.name);
        EXPECT_STREQ(views::InkColourCode(c.index), c.code);
        if (c.tint == nullptr)
            EXPECT_EQ(views::InkTint(c.index), nullptr);
        else
            EXPECT_STREQ(views::InkTint(c.index), c.tint);
    }
}

class InkColumns : public CatalogueTest {
  protected:
    void SetUp() override {
        CatalogueTest::SetUp();
        Create(8);
    }
    static void Column(int n, int colour, const char* ink, const char* partNumber) {
        const std::string head = "InkSet.Color" + std::to_string(n);
        ZRFparm::Find((head + ".ColorIndex").c_str()) = colour;
        ZRFparm::Find((head + ".InkWaveform").c_str()).SetText(ink);
        ZRFparm::Find((head + ".InkPartNumber").c_str()).SetText(partNumber);
    }
    printer::FakePrinter printer;
};

// The layout's colours are the columns; a column is in use with an ink and a colour, and carries its
// alarms and the name of its part-number setting.
TEST_F(InkColumns, TheLayoutsColoursAreReadWithTheirSettingsAndAlarms) {
    ZRFparm::Find("HeadsLayout.NumberOfColors") = 3;
    Column(1, 1, "InkA", "PN-1");
    Column(2, 0, "InkB", "");
    Column(3, 8, "", "PN-3");
    Column(4, 9, "InkD", "PN-4");
    printer.Set([](printer::FakePrinter::State& s) { s.columnAlarms[2] = 1u << 2; });
    const std::vector<views::InkColumn> columns = views::InkColumns(printer);
    ASSERT_EQ(columns.size(), 3u);
    struct Expected {
        int colour;
        const char* ink;
        const char* partNumberName;
        const char* partNumber;
        bool inUse;
        uint32_t alarms;
    };
    const Expected expected[] = {{1, "InkA", "InkSet.Color1.InkPartNumber", "PN-1", true, 0},
                                 {0, "InkB", "InkSet.Color2.InkPartNumber", "", false, 0},
                                 {8, "", "InkSet.Color3.InkPartNumber", "PN-3", false, 1u << 2}};
    for (size_t i = 0; i < columns.size(); ++i) {
        SCOPED_TRACE(i);
        const views::InkColumn& c = columns[i];
        EXPECT_EQ(c.index, static_cast<int>(i));
        EXPECT_EQ(c.colour, expected[i].colour);
        EXPECT_EQ(c.ink, expected[i].ink);
        EXPECT_EQ(c.partNumberName, expected[i].partNumberName);
        EXPECT_EQ(c.partNumber, expected[i].partNumber);
        EXPECT_EQ(c.inUse, expected[i].inUse);
        EXPECT_EQ(c.alarms, expected[i].alarms);
    }
    EXPECT_EQ(views::InkColumnColour(3), 9) << "a column beyond the layout still has its colour";
    EXPECT_EQ(views::InkColumnColour(8), 0);
    EXPECT_EQ(views::InkColumnColour(-1), 0);
}

}  // namespace
