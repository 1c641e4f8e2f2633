/*
 * Drives ZRFparm through its whole life: construction, lookup by id and by name, editing,
 * assignment, bound variables, defaults and saving to the group's file. Named parameters have to
 * be built before ZRFparm::Load(), after which a new one throws; tests that count changes clear
 * the group's modified mark after Load() so that only their own steps show. A change travels from
 * the parameter to its bound variable and its group's mark, but between BeginEdit() and EndEdit()
 * it stays visible in Value() alone. Lookups that find nothing end at one shared scratch
 * parameter, which is why many checks compare addresses.
 */
#include "frameworklib/parms/zrf_parm.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <memory>
#include <stdexcept>
#include <string>

#include "frameworklib/tests/parm_fixture.h"

namespace {

using ParmModelTest = ParmStoreTest;

// A std::string must not be built from a null pointer, so null gets a marker text. This also keeps
// "no list" (null) apart from "empty list" ("") in the expected values.
std::string Rejected(const ZRFparm& p) {
    return p.rejected ? p.rejected : "<null>";
}

// Integers refuse the point, and a range without negative values refuses both signs. A range of
// 0..0 means no limits, so int32 0..0 still takes "-" while double 0..10 does not.
TEST_F(ParmModelTest, CreationSetsTypeEntryRulesAndRejectedCharacters) {
    struct Case {
        const char* what;
        std::unique_ptr<ZRFparm> parm;
        int type;
        int numericEntry;
        int maxEntryLength;
        std::string rejected;
    };
    Case cases[] = {
        {"uint8 0..10",
         std::make_unique<ZRFparm>("", uint8_t(0), uint8_t(1), uint8_t(10), nullptr, 0, nullptr, ""), 1, 1,
         20, ".+-"},
        {"int16 -5..5", std::make_unique<ZRFparm>("", int16_t(-5), int16_t(0), int16_t(5), nullptr, 0, ""), 2,
         1, 20, "."},
        {"int32 0..0", std::make_unique<ZRFparm>("", 0, 0, 0, nullptr, 0, ""), 4, 1, 20, "."},
        {"float 0..0", std::make_unique<ZRFparm>("", 0.0f, 0.0f, 0.0f, nullptr, 0, ""), 6, 1, 20, ""},
        {"double 0..10", std::make_unique<ZRFparm>("", 0.0, 1.0, 10.0, nullptr, 0, ""), 7, 1, 20, "+-"},
        {"double -1..10", std::make_unique<ZRFparm>("", -1.0, 1.0, 10.0, nullptr, 0, ""), 7, 1, 20, ""},
        {"text %s", std::make_unique<ZRFparm>("", "x", 0, "%s", "|;"), 8, 0, 63, "|;"},
        {"text plain", std::make_unique<ZRFparm>("", "x", 0, "abc", nullptr), 8, 0, 63, "<null>"},
        {"address", std::make_unique<ZRFparm>("", "10.0.0.1", 0, "%N", nullptr), 9, 1, 15, "+-"},
        {"time", std::make_unique<ZRFparm>("", "", 0, "%T", nullptr), 10, 1, 6, "+-."},
        {"date", std::make_unique<ZRFparm>("", "", 0, "%D", nullptr), 11, 1, 6, "+-."},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        EXPECT_EQ(c.parm->type, c.type);
        EXPECT_EQ(c.parm->numericEntry, c.numericEntry);
        EXPECT_EQ(c.parm->maxEntryLength, c.maxEntryLength);
        EXPECT_EQ(Rejected(*c.parm), c.rejected);
    }
}

TEST_F(ParmModelTest, NewParameterStartsWithDefaultAndClearsFieldsOfOtherKind) {
    int16_t bound = 0;
    // Construction alone copies the default to the bound variable, so bound goes from 0 to 7
    // without Load() or SetValue(). The null format ends up as an empty string, which readers can
    // use without a null test.
    ZRFparm number("", int16_t(-5), int16_t(7), int16_t(50), &bound, 0, nullptr);
    EXPECT_EQ(number.Value(), 7);
    EXPECT_EQ(bound, 7);
    EXPECT_STREQ(number.format, "");
    EXPECT_STREQ(number.text, "");

    // The parameter gets a plain pointer without a size, so a bound text buffer needs kTextSize
    // characters. The old content proves that construction overwrites it.
    char buffer[ZRFparm::kTextSize] = "old";
    ZRFparm text("", "Default", buffer, 0, "%s", nullptr);
    EXPECT_STREQ(text.text, "Default");
    EXPECT_STREQ(text.savedText, "Default");
    EXPECT_STREQ(buffer, "Default");
    EXPECT_EQ(text.max, 0);
}

TEST_F(ParmModelTest, IdTableGrowsBeyondTheHighestIdAndOutsideIdsGiveScratch) {
    // This has to run while no parameter exists yet; At(5) further down works without a Load() in
    // between. The inner handler checks the message and throws again so that EXPECT_THROW can
    // check the type.
    EXPECT_THROW(
        {
            try {
                ZRFparm::At(1);
            } catch (const std::logic_error& e) {
                EXPECT_STREQ(e.what(), "Cannot access parameter before calling 'Load()'");
                throw;
            }
        },
        std::logic_error);
    ZRFparm p("", 0, 1, 10, nullptr, 5, "");
    EXPECT_EQ(&ParmStore[5], &p);
    EXPECT_EQ(&ZRFparm::At(5), &p);
    // One parameter with id 5 gives a table of 21 entries, so 20 is the last index and 21 the
    // first one beyond it.
    EXPECT_EQ(ParmRegistry::instance().idTableSize(), 21);

    struct Case {
        int32_t id;
        const char* atError;
    };
    // The two lookups treat the same bad id differently: the index operator quietly returns the
    // scratch parameter, At() throws. The message changes between 21, which equals the table size,
    // and 22, and likewise between 0 and the negative id.
    for (const Case& c : {Case{21, "Invalid parameter ID"}, Case{22, "Parameter ID out of bound"},
                          Case{0, "Invalid parameter ID"}, Case{-3, "Parameter ID out of bound"}}) {
        SCOPED_TRACE(c.id);
        EXPECT_EQ(&ParmStore[c.id], &ParmScratch());
        try {
            ZRFparm::At(c.id);
            // Without this line a call that does not throw would skip the handler and the case
            // would pass unnoticed.
            ADD_FAILURE() << "no exception";
        } catch (const std::logic_error& e) {
            EXPECT_STREQ(e.what(), c.atError);
        }
    }
}

TEST_F(ParmModelTest, ScratchAcceptsReadsAndWritesWithoutEffect) {
    // No parameter has this id, so the reference leads to the shared scratch parameter. Code
    // holding a wrong id can go on reading and writing without a null test.
    ZRFparm& scratch = ParmStore[12345];
    EXPECT_TRUE(scratch.SetText("anything", true));
    EXPECT_EQ(&ParmStore["No.Such"], &scratch);
    EXPECT_STREQ(scratch.name, "No.Such");
    EXPECT_EQ(ZRFparm::Save(true), true);
}

TEST_F(ParmModelTest, ScratchCarriesTheNameLastLookedUpFoundOrNot) {
    ZRFparm speed("Motion.Speed", 0, 1, 10, nullptr, 0, "");
    ZRFparm::Load();
    EXPECT_EQ(&ParmStore["No.Such"], &ParmScratch());
    // A successful lookup also writes its name into the scratch parameter, so that name tells what
    // was asked last, not what was missing.
    EXPECT_EQ(&ParmStore["Motion.Speed"], &speed);
    EXPECT_STREQ(ParmScratch().name, "Motion.Speed");
    // A name longer than 63 characters finds nothing and is kept cut.
    const std::string longName = "Motion.Speed" + std::string(60, 'x');
    // The name has 12 + 60 = 72 characters and begins with an existing name, so a search by prefix
    // would wrongly find speed. The kept part is "Motion.Speed" and 51 of the x characters.
    EXPECT_EQ(&ParmStore[longName.c_str()], &ParmScratch());
    EXPECT_EQ(std::string(ParmScratch().name), longName.substr(0, 63));
}

TEST_F(ParmModelTest, LaterParameterUnderSameIdReplacesTheFirstButBothStayReachableByName) {
    ZRFparm first("Motion.First", 0, 1, 10, nullptr, 7, "");
    // The id slot holds one parameter and the later one takes it. Names and group members are kept
    // apart from the ids, so the first parameter is still found by name and still counts in its
    // group.
    ZRFparm second("Motion.Second", 0, 2, 10, nullptr, 7, "");
    EXPECT_EQ(&ParmStore[7], &second);
    ZRFparm::Load();
    EXPECT_EQ(&ParmStore["Motion.First"], &first);
    EXPECT_EQ(&ParmStore["Motion.Second"], &second);
    EXPECT_EQ(Group("Motion").members.size(), 2u);
}

TEST_F(ParmModelTest, NamedParameterAfterLoadThrowsButUnnamedOnesAreFine) {
    ZRFparm before("Settings.A", 0, 1, 10, nullptr, 0, "");
    ZRFparm::Load();
    try {
        ZRFparm late("Settings.B", 0, 1, 10, nullptr, 0, "");
        ADD_FAILURE() << "no exception";
    } catch (const std::logic_error& e) {
        EXPECT_STREQ(e.what(), "Cannot create new named parms after 'Load()'");
    }
    ZRFparm temporary("", 0, 1, 10, nullptr, 0, "");
    EXPECT_TRUE(temporary.SetText("5", true));
    // The failed construction must leave nothing behind that disturbs the lookup of earlier
    // parameters.
    EXPECT_EQ(&ParmStore["Settings.A"], &before);
}

TEST_F(ParmModelTest, DestroyedParameterLeavesTheStore) {
    auto p = std::make_unique<ZRFparm>("Motion.Gone", 0, 1, 10, nullptr, 9, "");
    ZRFparm keep("Motion.Kept", 0, 1, 10, nullptr, 0, "");
    ZRFparm::Load();
    // Both entries, by id and by name, have to go with the object; one left behind would point to
    // freed memory.
    p.reset();
    EXPECT_EQ(&ParmStore[9], &ParmScratch());
    EXPECT_EQ(&ParmStore["Motion.Gone"], &ParmScratch());
    // Gives the group something to write. The saved file must then hold the surviving parameter
    // alone.
    keep = 5;
    EXPECT_TRUE(ZRFparm::Save(false));
    EXPECT_EQ(ReadFile("Motion.par"), "Motion.Kept=5\r\n");
}

TEST_F(ParmModelTest, EditKeepsTheOldValueVisibleUntilEndOrCancel) {
    int32_t bound = 0;
    ZRFparm p("Motion.Speed", 0, 10, 100, &bound, 0, "%.0lf");
    ZRFparm::Load();
    Group("Motion").modified = 0;

    // A number hands back an empty text here, whereas a text parameter hands back its current
    // content.
    EXPECT_STREQ(p.BeginEdit(), "");
    EXPECT_TRUE(p.SetText("42", true));
    // During the edit there are two views: Value() gives the typed 42, while the int conversion
    // and the bound variable still give the committed 10.
    EXPECT_EQ(p.Value(), 42);
    EXPECT_EQ(static_cast<int>(p), 10);
    EXPECT_EQ(bound, 10);
    EXPECT_EQ(Group("Motion").modified, 0);
    p.CancelEdit();
    EXPECT_EQ(p.Value(), 10);

    p.BeginEdit();
    p.SetText("43", true);
    // The commit does three things at once: the conversion follows, the bound variable is written
    // and the group is marked once.
    p.EndEdit();
    EXPECT_EQ(static_cast<int>(p), 43);
    EXPECT_EQ(bound, 43);
    EXPECT_EQ(Group("Motion").modified, 1);
}

// The keyboard shows a refused text, but confirming it never commits a value outside the limits: the
// value, the bound variable and the file keep the value from before the edit.
TEST_F(ParmModelTest, EndEditNeverCommitsARefusedText) {
    int32_t bound = 0;
    ZRFparm p("Motion.Speed", 0, 10, 50, &bound, 0, "%.0lf");
    ZRFparm address("Motion.Address", "10.0.0.1", 0, "%N", nullptr);
    ZRFparm::Load();
    // Writes the file before the edits so that there is a content to compare with after the
    // refused ones.
    ASSERT_TRUE(ZRFparm::Save(false));
    const std::string stored = ReadFile("Motion.par");

    p.BeginEdit();
    EXPECT_FALSE(p.SetText("60", true));
    EXPECT_EQ(p.Value(), 60);  // what was typed stays visible while the edit lasts
    p.EndEdit();
    EXPECT_EQ(p.Value(), 10);
    EXPECT_EQ(bound, 10);
    EXPECT_EQ(Group("Motion").modified, 0);
    address.BeginEdit();
    // Three parts do not make an address. EndEdit() then brings back the old text, just as it
    // brings back the old number above.
    EXPECT_FALSE(address.SetText("10.0.0", true));
    address.EndEdit();
    EXPECT_STREQ(address.GetText(), "10.0.0.1");
    EXPECT_TRUE(ZRFparm::Save(true));
    EXPECT_EQ(ReadFile("Motion.par"), stored);

    // A refused text corrected before the confirmation: the corrected value counts.
    p.BeginEdit();
    EXPECT_FALSE(p.SetText("60", true));
    // A refusal holds only until the next SetText(), so EndEdit() decides by the last text
    // entered.
    EXPECT_TRUE(p.SetText("40", true));
    p.EndEdit();
    EXPECT_EQ(bound, 40);
    EXPECT_TRUE(ZRFparm::Save(false));
    EXPECT_NE(ReadFile("Motion.par").find("Motion.Speed=40\r\n"), std::string::npos);
}

TEST_F(ParmModelTest, TextEditReturnsAndRestoresTheText) {
    ZRFparm p("", "before", 0, "%s", nullptr);
    EXPECT_STREQ(p.BeginEdit(), "before");
    p.SetText("after", true);
    p.CancelEdit();
    EXPECT_STREQ(p.GetText(), "before");
}

TEST_F(ParmModelTest, OperatorsReadTheTruncatedValue) {
    // Minimum and maximum are both 0, which means no limits; otherwise neither 2.6 nor the 1e300
    // below would fit.
    ZRFparm p("", 0.0, 2.6, 0.0, nullptr, 0, "");
    // The product is formed with the full value and truncated afterwards: 3 * 2.6 = 7.8 gives 7,
    // where truncating first would give 6. Comparisons with an int do truncate first, so 2.6
    // equals 2.
    EXPECT_EQ(3 * p, 7);
    EXPECT_EQ(p * 3, 7);
    EXPECT_DOUBLE_EQ(2.0 * p, 5.2);
    EXPECT_EQ(1 + p, 3);
    EXPECT_TRUE(p == 2);
    EXPECT_FALSE(p != 2);  // the negation of ==, never a floating-point comparison
    EXPECT_FALSE(2 != p);
    EXPECT_TRUE(3 != p);
    EXPECT_TRUE(1 < p);
    EXPECT_TRUE(p > 1);
    EXPECT_TRUE(p && true);
    p.SetValue(0.0);
    EXPECT_FALSE(p && true);
    EXPECT_FALSE(true && p);
    EXPECT_TRUE(!p);
    p.SetValue(1e300);  // no overflow in the truncation
    // A value too large for int stops at the largest int instead of wrapping.
    EXPECT_EQ(static_cast<int>(p), 2147483647);

    // An empty text counts as false. Between two text parameters the comparison looks at the
    // texts, and assignment copies the text across.
    ZRFparm text("", "", 0, "%s", nullptr);
    EXPECT_TRUE(!text);
    ZRFparm other("", "x", 0, "%s", nullptr);
    EXPECT_TRUE(text != other);
    text = other;
    EXPECT_FALSE(text != other);
}

TEST_F(ParmModelTest, BoundVariableTakesTheLowBitsOfItsType) {
    int8_t i8 = 0;
    uint8_t u8 = 0;
    int16_t i16 = 0;
    uint16_t u16 = 0;
    int32_t i32 = 0;
    uint32_t u32 = 0;
    float f = 0;
    double d = 0;
    ZRFparm pi8("", int8_t(0), int8_t(0), int8_t(0), &i8, 0, "");
    ZRFparm pu8("", uint8_t(0), uint8_t(0), uint8_t(0), &u8, 0, nullptr, "");
    ZRFparm pi16("", int16_t(0), int16_t(0), int16_t(0), &i16, 0, "");
    ZRFparm pu16("", uint16_t(0), uint16_t(0), uint16_t(0), &u16, 0, "");
    ZRFparm pi32("", 0, 0, 0, &i32, 0, "");
    ZRFparm pu32("", 0u, 0u, 0u, &u32, 0, "");
    ZRFparm pf("", 0.0f, 0.0f, 0.0f, &f, 0, "");
    ZRFparm pd("", 0.0, 0.0, 0.0, &d, 0, "");

    // The fraction is dropped first, then the low bits are kept: 300.9 becomes 300, and 300 - 256
    // = 44. In the same way 70000 - 65536 = 4464 and 65537 - 65536 = 1, while -1 sets all bits of
    // an unsigned type.
    pi8.SetValue(300.9);
    pu8.SetValue(-1.0);
    pi16 = 70000;
    pu16.SetValue(65537.0);
    pi32.SetValue(-2.7);
    pu32.SetValue(-1.0);
    pf.SetValue(0.1);
    pd.SetValue(0.1);
    EXPECT_EQ(i8, 44);
    EXPECT_EQ(u8, 255);
    EXPECT_EQ(i16, 4464);
    EXPECT_EQ(u16, 1);
    EXPECT_EQ(i32, -2);
    EXPECT_EQ(u32, 0xFFFFFFFFu);
    EXPECT_EQ(f, 0.1f);
    EXPECT_EQ(d, 0.1);

    // Read back with the variable's own signedness.
    u32 = 0xFFFFFFFEu;
    i8 = -3;
    // 0xFFFFFFFE must come back as 4294967294 and not as -2, and the int8_t as -3 and not as 253.
    pu32.ReadBoundVar();
    pi8.ReadBoundVar();
    EXPECT_EQ(pu32.Value(), 4294967294.0);
    EXPECT_EQ(pi8.Value(), -3);
}

TEST_F(ParmModelTest, DirectChangeOfTheBoundVariableIsTakenButNeverUndoesTheParameter) {
    int32_t bound = 0;
    ZRFparm p("", 0, 5, 100, &bound, 0, "%.0lf");
    EXPECT_FALSE(p.BoundVarDiffers());
    bound = 9;  // the program writes the variable
    EXPECT_TRUE(p.BoundVarDiffers());
    // Formatting first takes over a variable that was changed directly, so the display shows 9 and
    // the two agree again.
    EXPECT_STREQ(p.Format(true), "9");
    EXPECT_FALSE(p.BoundVarDiffers());
    // The variable still holds 9 while value is 12, yet no difference is reported: the variable is
    // compared with what was last exchanged, not with value. Otherwise Format() would pull the old
    // 9 back over the new 12.
    p.value = 12;  // another subsystem writes the value and the variable is not yet updated
    EXPECT_FALSE(p.BoundVarDiffers());
    EXPECT_STREQ(p.Format(true), "12");

    char text[ZRFparm::kTextSize] = {};
    ZRFparm t("", "abc", text, 0, "%s", nullptr);
    EXPECT_FALSE(t.BoundVarDiffers());
    std::strcpy(text, "xyz");
    EXPECT_TRUE(t.BoundVarDiffers());
    t.ReadBoundVar();
    EXPECT_STREQ(t.GetText(), "xyz");
    EXPECT_FALSE(t.BoundVarDiffers());
}

TEST_F(ParmModelTest, AssignmentOnBoundNamedParameterMarksItsGroup) {
    int16_t bound = 0;
    ZRFparm p("Motion.Acc", int16_t(0), int16_t(1), int16_t(100), &bound, 3, nullptr);
    ZRFparm::Load();
    Group("Motion").modified = 0;
    // Assignment does not test the limits: 70000 is far above the maximum of 100 and is taken, and
    // the 16-bit variable gets 70000 - 65536 = 4464.
    p = 70000;
    EXPECT_EQ(bound, 4464);
    EXPECT_EQ(Group("Motion").modified, 1);
}

TEST_F(ParmModelTest, ResetToDefaultNotifiesPeersAndMarks) {
    static int notified = 0;
    // Forced notifications add 100 and ordinary ones 1, so the sum tells the kind as well as the
    // number.
    ZRFparm::SetPeerNotifier([](ZRFparm&, bool force) { notified += force ? 100 : 1; });
    ZRFparm p("Settings.Level", 0, 5, 10, nullptr, 0, "");
    p.subscribers = reinterpret_cast<ShareSubscriberList*>(&notified);  // any non-null list
    ZRFparm::Load();
    Group("Settings").modified = 0;
    // The second argument keeps the peers from being told.
    p.SetValue(7, false);
    EXPECT_EQ(notified, 0);
    p.ResetToDefault();
    EXPECT_EQ(p.Value(), 5);
    EXPECT_EQ(notified, 1);
    // The mark counts up: 2 is the total after SetValue(7, false) and ResetToDefault(), so a
    // change hidden from the peers still counts for the group.
    EXPECT_EQ(Group("Settings").modified, 2);
    // The pointer does not lead to a real list, so it is taken away before p is destroyed. The
    // notifier is static and would otherwise stay in place for later tests.
    p.subscribers = nullptr;
    ZRFparm::SetPeerNotifier(nullptr);
}

TEST_F(ParmModelTest, SetDefaultTellsAChangeAndApplyDefaultTakesTheNewDefault) {
    int16_t bound = 0;
    ZRFparm p("Motion.Offset", int16_t(0), int16_t(5), int16_t(10), &bound, 0, "");
    p.SetValue(7);
    EXPECT_FALSE(p.SetDefault(5));
    EXPECT_TRUE(p.SetDefault(6));
    EXPECT_EQ(p.Value(), 7);  // the value stays
    EXPECT_TRUE(p.SetDefault(std::nan("")));
    // NaN is unequal even to itself, so setting it a second time is again reported as a change.
    EXPECT_TRUE(p.SetDefault(std::nan("")));
    EXPECT_TRUE(p.SetDefault(6));
    ZRFparm::Load();
    Group("Motion").modified = 0;
    p.ApplyDefault(-3);  // outside the limits: defaults are not tested
    EXPECT_EQ(p.defaultValue, -3);
    EXPECT_EQ(p.Value(), -3);
    EXPECT_EQ(bound, -3);
    EXPECT_EQ(Group("Motion").modified, 1);
}

TEST_F(ParmModelTest, DefineOperationsTurnADefaultParameterIntoATypedOne) {
    static const char* const kOptions[] = {"<A>", "<B>", nullptr};
    ZRFparm choice, real, text;
    choice.DefineChoice("Options.Mode", kOptions, 31);
    real.DefineDouble("Options.Gain", 0, 1.5, 3, "%.2lf", 0);
    text.DefineText("Options.Name", "abc", "%s", 0, nullptr);
    EXPECT_EQ(choice.type, ZRFparm::kUInt8);
    // The upper limit is a fixed 100 and does not follow the two options in the list.
    EXPECT_EQ(choice.max, 100);
    EXPECT_STREQ(choice.rejected, ".+-");
    EXPECT_EQ(&ParmStore[31], &choice);
    EXPECT_EQ(real.Value(), 1.5);
    EXPECT_STREQ(real.rejected, "+-");
    EXPECT_STREQ(text.GetText(), "abc");
    // 8 is the number of the text type, which DefineNumber() does not take.
    EXPECT_THROW(real.DefineNumber(8, "", 0, 0, 0, nullptr, 0, "", nullptr), std::logic_error);
}

}  // namespace
