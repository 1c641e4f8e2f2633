// SetText, Format, IsCharRejected and ToJson of ZRFparm.
#include <gtest/gtest.h>

#include <cstdlib>
#include <ctime>
#include <string>

#include "frameworklib/parms/parm_text.h"
#include "frameworklib/parms/zrf_parm.h"
#include "frameworklib/tests/parm_fixture.h"

namespace {

using ParmTextTest = ParmStoreTest;

// The null entry ends the list, as no length is passed along. The angle brackets belong to the
// text that SetText() matches and Format() shows; ToJson() leaves them out.
const char* const kLowHigh[] = {"<Low>", "<High>", nullptr};

TEST_F(ParmTextTest, SetTextAndFormatOfNumbers) {
    struct Case {
        const char* what;
        int type;
        // The offset is added for display and taken off on input, and the limits apply to the
        // stored value. With offset 100 and maximum 50, "120" is accepted because it is stored as
        // 20.
        double min, def, max, offset;
        const char* format;
        const char* input;
        bool ok;
        double value;
        // Remembers a sign typed without digits. The value is then 0, which cannot carry the sign,
        // so the display shows "-0" or "+0" from this field while the raw form stays "0".
        int sign;
        // Format(true) uses the parameter's format. With "%s%n" that would make printf treat the
        // number as a pointer, so the number is shown without the format, as "1.5".
        const char* display;
        // Format(false) leaves the format aside: integer types give a whole number and real types
        // six decimals, so 2.7 in an int32 is displayed as "2.7" but written as "2". The offset is
        // included here too.
        const char* raw;
    };
    // Input without a number is not refused but counts as 0, so "abc" replaces the default 5.
    // "1e999" is too large for a double and is refused even where no limits are set.
    const Case cases[] = {
        {"plain", ZRFparm::kInt32, 0, 5, 100, 0, "%.0lf", "42", true, 42, 0, "42", "42"},
        {"off", ZRFparm::kInt32, 0, 5, 100, 0, "%.0lf", "off", true, 0, 0, "0", "0"},
        {"on", ZRFparm::kUInt8, 0, 5, 100, 0, "%.0lf", "on", true, 1, 0, "1", "1"},
        {"no number", ZRFparm::kInt32, 0, 5, 100, 0, "%.0lf", "abc", true, 0, 0, "0", "0"},
        {"bare minus", ZRFparm::kInt32, -10, 5, 10, 0, "%.0lf", "-", true, 0, -1, "-0", "0"},
        {"bare plus", ZRFparm::kInt32, -10, 5, 10, 0, "%.0lf", "+", true, 0, 1, "+0", "0"},
        {"leading blanks and plus", ZRFparm::kFloat, -10, 5, 10, 0, "%.1lf", " +2.5", true, 2.5, 0, "2.5",
         "2.500000"},
        {"offset int", ZRFparm::kInt32, 0, 5, 50, 100, "%.0lf", "120", true, 20, 0, "120", "120"},
        {"offset double", ZRFparm::kDouble, 0, 0, 0, 100, "%.0lf", "120", true, 20, 0, "120", "120.000000"},
        {"above max refused", ZRFparm::kInt16, 0, 10, 50, 0, "%.0lf", "60", false, 10, 0, "10", "10"},
        {"below min refused", ZRFparm::kInt16, 0, 10, 50, 0, "%.0lf", "-1", false, 10, 0, "10", "10"},
        {"no limits", ZRFparm::kInt32, 0, 0, 0, 0, "%.0lf", "-123456", true, -123456, 0, "-123456",
         "-123456"},
        {"integer keeps fraction", ZRFparm::kInt32, 0, 5, 100, 0, "%.1lf", "2.7", true, 2.7, 0, "2.7", "2"},
        {"huge refused", ZRFparm::kDouble, 0, 0, 0, 0, "%.0lf", "1e999", false, 0, 0, "0", "0.000000"},
        {"unsigned above 2^31", ZRFparm::kUInt32, 0, 0, 0, 0, "%.0lf", "4294967295", true, 4294967295.0, 0,
         "4294967295", "4294967295"},
        {"unsafe format", ZRFparm::kDouble, 0, 0, 0, 0, "%s%n", "1.5", true, 1.5, 0, "1.5", "1.500000"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        ZRFparm p;
        // The type is a run-time number in the table, so the typed constructors, which choose it
        // at compile time, cannot be used.
        p.DefineNumber(c.type, "", c.min, c.def, c.max, nullptr, 0, c.format, nullptr);
        // Has to come before SetText(), which subtracts the offset from the input.
        p.SetOffset(c.offset);
        EXPECT_EQ(p.SetText(c.input, false), c.ok);
        EXPECT_DOUBLE_EQ(p.Value(), c.value);
        EXPECT_EQ(p.sign, c.sign);
        EXPECT_STREQ(p.Format(true), c.display);
        EXPECT_STREQ(p.Format(false), c.raw);
    }
}

TEST_F(ParmTextTest, FormatValueShowsALimitAsTheDisplayShowsValues) {
    ZRFparm p;
    p.DefineNumber(ZRFparm::kInt32, "", 0, 5, 50, nullptr, 0, "%.1lf", nullptr);
    p.SetOffset(100);
    char out[ZRFparm::kTextSize];
    // The limit goes through the same offset and format as a value: 50 + 100 shows as "150.0". The
    // result lands in the caller's buffer, so the default 5 still shows as "105.0".
    p.FormatValue(50, out);
    EXPECT_STREQ(out, "150.0");
    EXPECT_STREQ(p.Format(true), "105.0") << "the parameter's own value is untouched";
}

TEST_F(ParmTextTest, RefusedNumberLeavesBoundVariableAndGroupAlone) {
    int16_t bound = 0;
    ZRFparm p("Motion.Limit", int16_t(0), int16_t(10), int16_t(50), &bound, 0, "%.0lf");
    ZRFparm::Load();
    Group("Motion").modified = 0;
    // Outside an edit a refused number is dropped at once and Value() stays 10, unlike the same
    // call after BeginEdit() below.
    EXPECT_FALSE(p.SetText("60", true));
    EXPECT_EQ(p.Value(), 10);
    EXPECT_EQ(bound, 10);
    EXPECT_EQ(Group("Motion").modified, 0);

    // On the keyboard the typed value stays, so that it can be shown, but nothing else happens.
    p.BeginEdit();
    EXPECT_FALSE(p.SetText("60", true));
    EXPECT_EQ(p.Value(), 60);
    EXPECT_EQ(bound, 10);
    p.CancelEdit();
    EXPECT_EQ(p.Value(), 10);
}

TEST_F(ParmTextTest, ChoiceTakesOptionTextOrIndex) {
    ZRFparm p;
    p.DefineChoice("", kLowHigh, 0);
    // The option text is looked up in the list and its index becomes the value. The display gives
    // the text back, the raw form the index.
    EXPECT_TRUE(p.SetText("<High>", false));
    EXPECT_EQ(p.Value(), 1);
    EXPECT_STREQ(p.GetText(), "<High>");
    EXPECT_STREQ(p.Format(true), "<High>");
    EXPECT_STREQ(p.Format(false), "1");

    // Digits that match no option text are read as an index.
    EXPECT_TRUE(p.SetText("0", false));
    EXPECT_STREQ(p.Format(true), "<Low>");
    EXPECT_TRUE(p.SetText("1", false));
    EXPECT_STREQ(p.Format(true), "<High>");

    // The index may not be negative, and outside an edit the previous choice stays.
    EXPECT_FALSE(p.SetText("-1", false));
    EXPECT_EQ(p.Value(), 1);
    EXPECT_STREQ(p.Format(true), "<High>");

    // A value that is no option's index shows as the number, never as a text beyond the list.
    EXPECT_TRUE(p.SetText("7", false));
    EXPECT_STREQ(p.Format(true), "7");
    p.BeginEdit();
    // During an edit even the refused -1 becomes the current value, so Format() has to guard the
    // lower end of the list as well as the upper one.
    EXPECT_FALSE(p.SetText("-1", false));
    EXPECT_STREQ(p.Format(true), "-1");
    p.CancelEdit();
}

TEST_F(ParmTextTest, TextChoiceKeepsTheTextAndBindsIt) {
    char bound[ZRFparm::kTextSize] = {};
    // A constructor given a text and an option list makes a text parameter, not a number as
    // DefineChoice() does. The text itself is stored and bound.
    ZRFparm p("", "<Low>", bound, 0, kLowHigh);
    EXPECT_EQ(p.type, ZRFparm::kText);
    EXPECT_TRUE(p.SetText("<High>", false));
    // Value() is the index of the matching option. A text outside the list is accepted as well and
    // gives -1.
    EXPECT_EQ(p.Value(), 1);
    EXPECT_STREQ(bound, "<High>");
    EXPECT_TRUE(p.SetText("other", false));
    EXPECT_EQ(p.Value(), -1);
    EXPECT_STREQ(p.Format(true), "other");
}

TEST_F(ParmTextTest, PlainTextFiltersRejectedCharactersAndLineEnds) {
    struct Case {
        const char* rejected;
        std::string input;
        std::string stored;
    };
    // Line ends go even when no characters are refused. The parameter file has one "name=value"
    // line for each parameter, so a kept line break would turn the rest of the text into a line
    // for Settings.Other.
    const Case cases[] = {
        {"|;", "a|b;c", "abc"},
        {nullptr, "a|b;c", "a|b;c"},
        {nullptr, std::string(80, 'x'), std::string(63, 'x')},
        {nullptr, "one\r\nSettings.Other=two", "oneSettings.Other=two"},
        {"", "a\nb", "ab"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.input);
        ZRFparm p("", "", 0, "%s", c.rejected);
        EXPECT_TRUE(p.SetText(c.input.c_str(), false));
        EXPECT_EQ(std::string(p.GetText()), c.stored);
        // The raw form must equal the stored text, as there is no number to convert.
        EXPECT_EQ(std::string(p.Format(false)), c.stored);
    }
}

TEST_F(ParmTextTest, TextFormatIsAppliedOnlyWhenItIsSafe) {
    ZRFparm framed("", "v", 0, "[%s]", nullptr);
    // "%d" would take the text's pointer for an int, so the whole format is put aside and the bare
    // text shown.
    ZRFparm unsafe("", "v", 0, "%d %s", nullptr);
    // A format without a conversion would print "plain" and hide the value.
    ZRFparm noConversion("", "v", 0, "plain", nullptr);
    EXPECT_STREQ(framed.Format(true), "[v]");
    EXPECT_STREQ(unsafe.Format(true), "v");
    EXPECT_STREQ(noConversion.Format(false), "v");
}

TEST_F(ParmTextTest, DottedAddress) {
    struct Case {
        const char* input;
        bool ok;
    };
    // An address needs exactly four parts of one to three digits, each at most 255, with nothing
    // after the last. The first part must not be 0, though later ones may be; "0004" fails by its
    // length, not its value.
    const Case cases[] = {{"10.0.0.1", true},   {"255.255.255.255", true}, {"192.168.4.101", true},
                          {"0.1.2.3", false},   {"10.0.0.256", false},     {"1.2.3", false},
                          {"1.2.3.4.5", false}, {"1.2.3.", false},         {"a.b.c.d", false},
                          {"", false},          {"1..2.3", false},         {"1.2.3.4 ", false},
                          {"1.2.3.0004", false}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.input);
        ZRFparm p("", "10.1.1.1", 0, "%N", nullptr);
        EXPECT_EQ(p.SetText(c.input, false), c.ok);
        // After a refusal the address from the construction is still there.
        EXPECT_STREQ(p.Format(true), c.ok ? c.input : "10.1.1.1");
    }
}

TEST_F(ParmTextTest, TimeOfDayAndDate) {
    // The expected dates are seconds since 1970 in UTC, so the zone is fixed first; in another
    // zone midnight would fall on another second. tzset() makes the C library take over the
    // changed TZ.
    setenv("TZ", "UTC0", 1);
    tzset();
    struct Case {
        const char* format;
        // Times are entered as hhmm or hhmmss and dates as ddmmyy, without separators. Only the
        // first six digits of a time count, so "1234567" is read as 12:34:56.
        const char* input;
        // Hours end at 23, minutes and seconds at 59. A date is refused for a day its month does
        // not have (31 November), for month 13, for day 0 in a real month, and "010107" for its
        // year.
        bool ok;
        // For a time, seconds since midnight: 12 * 3600 + 30 * 60 = 45000. For a date, seconds
        // since 1970 at the start of the day.
        double value;
        // The display keeps the date as entered: "290209" is stored as the second at which 1 March
        // 2009 begins but still shows as 29/02/09.
        const char* display;
    };
    // Each parameter holds 01:00:00 or 01/01/10 before the input.
    const Case cases[] = {
        {"%T", "1230", true, 45000, "12:30:00"},
        {"%T", "235959", true, 86399, "23:59:59"},
        {"%T", "", true, 0, "00:00:00"},
        {"%T", "2460", false, 3600, "01:00:00"},
        {"%T", "2400", false, 3600, "01:00:00"},
        {"%T", "125960", false, 3600, "01:00:00"},
        {"%T", "1234567", true, 45296, "12:34:56"},
        {"%D", "290212", true, 1330473600, "29/02/12"},  // February 29 in a leap year
        {"%D", "290209", true, 1235865600, "29/02/09"},  // ...and in any other year (the next day)
        {"%D", "000000", true, 0, "00/00/00"},           // no date
        {"%D", "010199", true, 4070908800, "01/01/99"},  // beyond 2038, not wrapped
        {"%D", "311108", false, 1262304000, "01/01/10"},
        {"%D", "010107", false, 1262304000, "01/01/10"},
        {"%D", "011308", false, 1262304000, "01/01/10"},
        {"%D", "000108", false, 1262304000, "01/01/10"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.input);
        ZRFparm p("", "", 0, c.format, nullptr);
        // Sets a known value first, 3600 or 1262304000, so that a refused input can be seen to
        // leave it alone.
        ASSERT_TRUE(p.SetText(p.type == ZRFparm::kTime ? "0100" : "010110", false));
        EXPECT_EQ(p.SetText(c.input, false), c.ok);
        EXPECT_EQ(p.Value(), c.value);
        EXPECT_STREQ(p.Format(true), c.display);
        EXPECT_STREQ(p.Format(false), c.display);
    }
}

TEST_F(ParmTextTest, KeyboardCharacterFilter) {
    // The constructors derive the refused characters of the three numbers from type and range: u8
    // is an integer from 0, so the point and both signs go, while i16 reaches below 0 and keeps
    // the signs.
    ZRFparm u8("", uint8_t(0), uint8_t(0), uint8_t(10), nullptr, 0, nullptr, "");
    ZRFparm i16("", int16_t(-5), int16_t(0), int16_t(5), nullptr, 0, "");
    ZRFparm f("", 0.0f, 0.0f, 0.0f, nullptr, 0, "");
    ZRFparm text("", "", 0, "%s", "|;");
    struct Case {
        const ZRFparm& parm;
        const char* rejectedChars;
        const char* acceptedChars;
    };
    // Letters are refused for numbers, even the "e" that would start an exponent in a float.
    const Case cases[] = {
        {u8, ".+-a ", "0123456789"},
        {i16, ".x", "-+09"},
        {f, "e", "+-.0"},
        {text, "|;", "a.-+ "},
    };
    for (const Case& c : cases) {
        for (const char* ch = c.rejectedChars; *ch; ++ch) EXPECT_TRUE(c.parm.IsCharRejected(*ch)) << *ch;
        for (const char* ch = c.acceptedChars; *ch; ++ch) EXPECT_FALSE(c.parm.IsCharRejected(*ch)) << *ch;
        // 0 ends each C string, so a plain strchr() over the refused characters would find it; it
        // must not count as one of them.
        EXPECT_FALSE(text.IsCharRejected(0));
    }
}

TEST_F(ParmTextTest, RefusedCharactersAreWholeUtf8Characters) {
    // The pound sign is refused; the a with tilde ends in the same byte and stays.
    ZRFparm name("", "", 0, "%s", "\xC2\xA3|");
    // C3 A3 stays although it shares its second byte with the pound sign, and so does the lone A3
    // at the end, which is not a pound sign on its own. The literals are split because a hex
    // escape would swallow a following letter such as "b" or "d".
    ASSERT_TRUE(
        name.SetText("a\xC2\xA3"
                     "b|c\xC3\xA3"
                     "d\xA3"));
    EXPECT_STREQ(name.GetText(),
                 "abc\xC3\xA3"
                 "d\xA3");
    // The filter for single keys takes code points, not UTF-8 bytes. 0xA3 is therefore the pound
    // sign itself, while 0xC2, the first byte of its encoding, stands for a different letter and
    // passes.
    EXPECT_TRUE(name.IsCharRejected(0xA3));
    EXPECT_TRUE(name.IsCharRejected('|'));
    EXPECT_FALSE(name.IsCharRejected(0xE3));
    EXPECT_FALSE(name.IsCharRejected(0xC2));
    EXPECT_FALSE(name.IsCharRejected(0x20AC));
    ZRFparm count("", uint8_t(0), uint8_t(0), uint8_t(10), nullptr, 0, nullptr, "");
    // A number takes no such character, whether or not a list names it.
    EXPECT_TRUE(count.IsCharRejected(0xA3));
}

TEST_F(ParmTextTest, PlainTextIsCutToItsEntryLengthBetweenCharacters) {
    ZRFparm part("", "", 0, "%s", nullptr);
    // The length counts bytes. Cutting "abcd" plus a two-byte character at 5 would leave half a
    // character, so the cut moves back to 4.
    part.maxEntryLength = 5;
    ASSERT_TRUE(part.SetText("abcdefgh"));
    EXPECT_STREQ(part.GetText(), "abcde");
    ASSERT_TRUE(part.SetText("abcd\xC3\xA9"));  // the last character would end at byte 6
    EXPECT_STREQ(part.GetText(), "abcd");
    // An address keeps its own rule: a 16-character entry is not cut into a valid one.
    ZRFparm address("", "1.2.3.4", 0, "%N", nullptr);
    EXPECT_FALSE(address.SetText("192.168.100.1000"));
    EXPECT_STREQ(address.GetText(), "1.2.3.4");
}

TEST_F(ParmTextTest, JsonOfEachKind) {
    ZRFparm level("Settings.Level", uint8_t(0), uint8_t(1), uint8_t(10), nullptr, 0, nullptr, "");
    // The minimum of -1 does not fit an unsigned byte, so the JSON gives 0, the lowest value the
    // storage can hold.
    level.SetRange(-1, 10);
    level.SetValue(3);
    EXPECT_EQ(level.ToJson(),
              "{\r\n\"group\": \"Settings\",\r\n\"id\": \"Settings.Level\",\r\n\"value\": 3,\r\n\"type\": "
              "\"int\",\r\n"
              "\"min\": 0,\r\n\"max\": 10,\r\n\"default\": 1\r\n}");

    // Without limits of its own: the range of its storage.
    ZRFparm ignore("Devices.Debug.IgnoreWarnings", uint8_t(0), uint8_t(0), uint8_t(0), nullptr, 0, nullptr,
                   "");
    // An 8-bit number without limits reports 0 to 255. The 32-bit and float parameters without
    // limits below leave out "min" and "max" instead.
    EXPECT_EQ(ignore.ToJson(),
              "{\r\n\"group\": \"Devices\",\r\n\"id\": \"Devices.Debug.IgnoreWarnings\",\r\n\"value\": 0,\r\n"
              "\"type\": \"int\",\r\n\"min\": 0,\r\n\"max\": 255,\r\n\"default\": 0\r\n}");

    ZRFparm shift("Motion.Shift", int16_t(-5), int16_t(0), int16_t(5), nullptr, 0, "");
    shift.SetValue(-2);
    EXPECT_EQ(
        shift.ToJson(),
        "{\r\n\"group\": \"Motion\",\r\n\"id\": \"Motion.Shift\",\r\n\"value\": -2,\r\n\"type\": \"int\",\r\n"
        "\"min\": -5,\r\n\"max\": 5,\r\n\"default\": 0\r\n}");

    ZRFparm open("Counter", 0, 7, 0, nullptr, 0, "");
    // The offset is added to the value but not to the default: 7 + 1 = 8 beside a default of 7. A
    // name without a dot serves as its own group.
    open.SetOffset(1);
    EXPECT_EQ(
        open.ToJson(),
        "{\r\n\"group\": \"Counter\",\r\n\"id\": \"Counter\",\r\n\"value\": 8,\r\n\"type\": \"int\",\r\n"
        "\"default\": 7\r\n}");

    ZRFparm gain("Heads.Gain", 0.0, 1.0, 2.5, nullptr, 0, "%.2lf");
    gain.SetValue(1.25);
    // Real numbers are written with six decimals; the display format "%.2lf" plays no part here.
    EXPECT_EQ(gain.ToJson(),
              "{\r\n\"group\": \"Heads\",\r\n\"id\": \"Heads.Gain\",\r\n\"value\": 1.250000,\r\n\"type\": "
              "\"real\",\r\n"
              "\"min\": 0.000000,\r\n\"max\": 2.500000,\r\n\"default\": 1.000000\r\n}");

    ZRFparm ratio("Heads.Ratio", 0.0f, 0.5f, 0.0f, nullptr, 0, "");
    EXPECT_EQ(ratio.ToJson(),
              "{\r\n\"group\": \"Heads\",\r\n\"id\": \"Heads.Ratio\",\r\n\"value\": 0.500000,\r\n\"type\": "
              "\"real\",\r\n\"default\": 0.500000\r\n}");

    ZRFparm start("Clock.Start", "", 0, "%T", nullptr);
    start.SetText("1230", false);
    // A time goes out as the quoted display text, not as its seconds, and its default as the text
    // given at construction.
    EXPECT_EQ(start.ToJson(),
              "{\r\n\"group\": \"Clock\",\r\n\"id\": \"Clock.Start\",\r\n\"value\": \"12:30:00\",\r\n"
              "\"type\": \"string\",\r\n\"default\": \"\"\r\n}");

    ZRFparm address("Settings.Network.Address", "192.168.4.101", 0, "%N", nullptr);
    // The group is the part before the first dot, however many dots follow.
    EXPECT_EQ(address.ToJson(),
              "{\r\n\"group\": \"Settings\",\r\n\"id\": \"Settings.Network.Address\",\r\n\"value\": "
              "\"192.168.4.101\","
              "\r\n\"type\": \"string\",\r\n\"default\": \"192.168.4.101\"\r\n}");

    ZRFparm mode;
    mode.DefineChoice("Options.Mode", kLowHigh, 0);
    mode.SetText("<High>", false);
    // A choice gives its value and default as indexes into "options", so the order of that list
    // matters to the reader. Its limits are left out.
    EXPECT_EQ(mode.ToJson(),
              "{\r\n\"group\": \"Options\",\r\n\"id\": \"Options.Mode\",\r\n\"value\": 1,\r\n\"type\": "
              "\"enum\",\r\n"
              "\"default\": 0,\r\n\"options\": [\"Low\",\"High\"]\r\n\r\n}");
}

TEST_F(ParmTextTest, JsonEscapesQuotesBackslashesAndControlCharacters) {
    static const char* const kOptions[] = {"<say \"hi\">", "back\\slash", nullptr};
    ZRFparm skin("Settings.Skin", "Blue \"sky\"", 0, "%s", nullptr);
    skin.SetText("C:\\x\ty\x01", false);
    EXPECT_EQ(skin.ToJson(),
              "{\r\n\"group\": \"Settings\",\r\n\"id\": \"Settings.Skin\",\r\n\"value\": "
              "\"C:\\\\x\\ty\\u0001\",\r\n"
              "\"type\": \"string\",\r\n\"default\": \"Blue \\\"sky\\\"\"\r\n}");
    // The group name comes from the parameter's name and needs escaping too. In the options only
    // the enclosing angle brackets go before the quotes and backslashes are escaped; the second
    // option has no brackets and keeps its whole text.
    ZRFparm odd("Odd\"Group.Key", kOptions[0], nullptr, 0, kOptions);
    const std::string json = odd.ToJson();
    EXPECT_NE(json.find("\"group\": \"Odd\\\"Group\""), std::string::npos) << json;
    EXPECT_NE(json.find("\"options\": [\"say \\\"hi\\\"\",\"back\\\\slash\"]"), std::string::npos) << json;
}

}  // namespace
