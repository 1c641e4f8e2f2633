// The constant tables of the Lexium 32 driver.
#include <gtest/gtest.h>

#include <set>

#include "devices/lxm32/lxm32_tables.h"

namespace {

// Pins the constant tables by row counts, end rows and sample lookups, so that a lost or added row
// fails here. The dictionary tables are plain arrays whose length is found from their closing row,
// while the drive error list knows its own size. Lookups are tried with keys that match and keys
// that do not.
size_t Rows(const DictionaryEntry* table) {
    // A row with index 0 ends a table and is not counted; without one the loop would read past the
    // array.
    size_t n = 0;
    while (table[n].index != 0) ++n;
    return n;
}

}  // namespace

TEST(Lxm32Tables, DriveErrorsAreTheListedCodesInOrder) {
    const auto& rows = lxm32::DriveErrors();
    EXPECT_EQ(rows.size(), 379u);
    EXPECT_EQ(rows.front().code, 0x1100u);
    EXPECT_EQ(rows.back().code, 0xB702u);
    std::set<uint32_t> codes;
    // Strictly rising codes rule out duplicates as well as disorder; starting at 1 keeps k - 1 in
    // range.
    for (size_t k = 1; k < rows.size(); ++k) EXPECT_LT(rows[k - 1].code, rows[k].code);
    for (const auto& row : rows) {
        EXPECT_EQ(row.text.rfind("$u|", 0), 0u) << row.code;
        EXPECT_EQ(row.flags, row.code == 0xA302 || row.code == 0xA303 ? 0x20u : 0u) << row.code;
    }
    // ASSERT leaves the test on null, before the next line dereferences the result.
    ASSERT_NE(lxm32::FindDriveError(0x1300), nullptr);
    EXPECT_EQ(lxm32::FindDriveError(0x1300)->text, "$u|Safety function STO activated (STO_A, STO_B)");
    EXPECT_EQ(lxm32::FindDriveError(0xA320)->text, "$u|Following error");
    EXPECT_EQ(lxm32::FindDriveError(0x7601)->text, "$u|Lexium error 0x7601");
    // The first four lie between the end codes 0x1100 and 0xB702, so null shows that a near code
    // is no match.
    for (uint32_t missing : {0x1105u, 0x760Bu, 0xA331u, 0xB701u, 0u})
        EXPECT_EQ(lxm32::FindDriveError(missing), nullptr);
}

TEST(Lxm32Tables, NamesWarningsAndMotors) {
    EXPECT_STREQ(lxm32::ModelName(2), "LXM32M");
    EXPECT_STREQ(lxm32::ModelName(9), "Undefined");
    EXPECT_STREQ(lxm32::MotorType(15632101), "BMI1002P32A");
    EXPECT_STREQ(lxm32::MotorType(1), "");
    // The first row whose mask shares a bit with the word.
    EXPECT_STREQ(lxm32::WarningText(0x80000014), "Out of range");
    EXPECT_STREQ(lxm32::WarningText(0x60000000), "Braking resistor overload");
    // No row's mask holds bit 0, and the result is then null, not an empty text.
    EXPECT_EQ(lxm32::WarningText(0x1), nullptr);
    EXPECT_STREQ(lxm32::StatusBitName(1, 12), "T.ACK ");
    EXPECT_STREQ(lxm32::StatusBitName(6, 12), "REF.DONE ");
    EXPECT_STREQ(lxm32::StatusBitName(9, 12), "12 ");  // above 7: row 0
    EXPECT_STREQ(lxm32::StatusBitName(5, 0), "");
    EXPECT_STREQ(lxm32::ControlBitName(1, 9), "CH_ON_SETP ");
    EXPECT_STREQ(lxm32::ControlBitName(3, 9), "SETPOINT ");
    EXPECT_STREQ(lxm32::ControlBitName(6, 4), "START ");
    EXPECT_STREQ(lxm32::ControlBitName(4, 12), "12 ");
    EXPECT_STREQ(lxm32::ControlBitName(0, 12), "BIT12 ");
    EXPECT_STREQ(lxm32::OperationModeName(6), "HOMING");
}

TEST(Lxm32Tables, DictionaryNameTables) {
    EXPECT_EQ(Rows(lxm32::kBaseDictionary), 187u);
    EXPECT_EQ(Rows(lxm32::kInputDictionary), 5u);
    EXPECT_EQ(Rows(lxm32::kEncoderDictionary), 10u);
    EXPECT_EQ(Rows(lxm32::kIomDictionary), 34u);
    EXPECT_EQ(Rows(lxm32::kMotorDictionary), 32u);
    EXPECT_STREQ(lxm32::kBaseDictionary[0].description, "MON_commutat: commutation monitor (Antifuga?)");
    // With 187 rows counted, 186 is the last real row and 187 the closing one.
    const DictionaryEntry& last = lxm32::kBaseDictionary[186];
    EXPECT_EQ(last.index, 0x6099);
    EXPECT_EQ(last.subindex, 2);
    EXPECT_STREQ(lxm32::kMotorDictionary[31].description, "Hall Offset");
}
