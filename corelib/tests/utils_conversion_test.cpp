/*
 * Checks the conversions between text and numbers or bool, and the parsing and joining of sets of
 * unsigned numbers. Tables of text and expected value go through check(), which tries each row as
 * a narrow and as a wide string. The common rule in the tables is that a text which is not wholly
 * a valid value gives 0 or false and raises no error. The way back is checked against exact texts
 * and by round trips.
 */
#include "corelib/utils/conversion.h"

#include <cmath>
#include <limits>
#include <string>

#include <gtest/gtest.h>

namespace {

using zr::utils::from_string;

// Each row is checked in the narrow and in the wide form.
template <class T>
struct Case {
    const char* text;
    T expected;
};

template <class T>
void check(const std::initializer_list<Case<T>>& cases) {
    for (const Case<T>& c : cases) {
        const std::string narrow = c.text;
        // Copies char by char, which gives the right wide text because the rows hold plain ASCII.
        const std::wstring wide(narrow.begin(), narrow.end());
        EXPECT_EQ(from_string<T>(narrow), c.expected) << '"' << narrow << '"';
        EXPECT_EQ(from_string<T>(wide), c.expected) << "wide \"" << narrow << '"';
    }
}

TEST(UtilsFromString, Int16) {
    // The whole text must be a number in range: a sign and leading zeros are accepted, while
    // blanks, separators, a sign without digits and a hexadecimal prefix give 0.
    check<int16_t>({{"32767", 32767},
                    {"-32768", -32768},
                    {"+5", 5},
                    {"007", 7},
                    {"32768", 0},
                    {"-32769", 0},
                    {" 5", 0},
                    {"5 ", 0},
                    {"", 0},
                    {"-", 0},
                    {"+", 0},
                    {"+-5", 0},
                    {"1,000", 0},
                    {"12a", 0},
                    {"0x10", 0}});
}

TEST(UtilsFromString, UnsignedNegateModulo) {
    // A minus sign is accepted for unsigned types and wraps round: -1 gives 65536 - 1 = 65535 and
    // -65535 gives 1. The digits must fit the type before the sign is applied, so "-65536" counts
    // as out of range; its 0 is the failure value.
    check<uint16_t>({{"65535", 65535}, {"65536", 0}, {"-1", 65535}, {"-65535", 1}, {"-65536", 0}, {"-0", 0}});
    check<uint32_t>({{"4294967295", 4294967295u}, {"4294967296", 0}, {"-1", 4294967295u}});
    check<uint64_t>({{"18446744073709551615", std::numeric_limits<uint64_t>::max()},
                     {"18446744073709551616", 0},
                     {"-2", std::numeric_limits<uint64_t>::max() - 1}});
}

// A value that does not fit a uint8 gives 0 like for every other type (not its low 8 bits).
TEST(UtilsFromString, Uint8) {
    // "65" must give the number 65 and not a character, although uint8_t is a character type for
    // the standard streams.
    check<uint8_t>({{"255", 255}, {"256", 0}, {"300", 0}, {"-1", 255}, {"65", 65}});
}

TEST(UtilsFromString, SignedLimits) {
    // The minimum is written as a subtraction because 2147483648 does not fit an int, so negating
    // it would not be an int expression.
    check<int32_t>({{"2147483647", 2147483647}, {"-2147483648", -2147483647 - 1}, {"2147483648", 0}});
    check<int64_t>({{"9223372036854775807", std::numeric_limits<int64_t>::max()},
                    {"-9223372036854775808", std::numeric_limits<int64_t>::min()},
                    {"9223372036854775808", 0},
                    {"-9223372036854775809", 0}});
}

TEST(UtilsFromString, Floating) {
    // An exponent mark needs digits after it: "1e" and "1e+" give 0, not 1.
    check<double>({{"1.5", 1.5},
                   {"-2e3", -2000.0},
                   {"+.25", 0.25},
                   {"1E2", 100.0},
                   {"1e", 0.0},
                   {"1e+", 0.0},
                   {"2-", 0.0},
                   {"1.5x", 0.0},
                   {" 1", 0.0},
                   {"", 0.0}});
    check<float>({{"0.5", 0.5f}, {"abc", 0.0f}});
    // NaN is unequal to itself, so it cannot be a row in the table, where values are compared with
    // EXPECT_EQ.
    EXPECT_TRUE(std::isnan(from_string<double>(std::string("NaN"))));
    EXPECT_TRUE(std::isnan(from_string<float>(std::wstring(L"-nan"))));
    EXPECT_EQ(from_string<double>(std::string("-INFINITY")), -std::numeric_limits<double>::infinity());
    EXPECT_EQ(from_string<float>(std::string("inf")), std::numeric_limits<float>::infinity());
}

TEST(UtilsFromString, Bool) {
    // Only the exact lower-case word counts as true; "1" and "true" with a trailing blank give
    // false.
    check<bool>(
        {{"true", true}, {"True", false}, {"TRUE", false}, {"1", false}, {"true ", false}, {"", false}});
}

TEST(UtilsToString, Texts) {
    using zr::utils::to_string;
    using zr::utils::to_wstring;
    const double nan = std::numeric_limits<double>::quiet_NaN();
    const double inf = std::numeric_limits<double>::infinity();
    // Rows hold finished strings, because the source types differ and could not share one column.
    // Floats are written with up to 9 significant digits and doubles with up to 17, which is why
    // 0.1f reads "0.100000001".
    const struct {
        std::string narrow;
        std::wstring wide;
        const char* expected;
    } cases[] = {
        {to_string(uint8_t{65}), to_wstring(uint8_t{65}), "65"},
        {to_string(int16_t{-32768}), to_wstring(int16_t{-32768}), "-32768"},
        {to_string(uint16_t{0}), to_wstring(uint16_t{0}), "0"},
        {to_string(int32_t{-7}), to_wstring(int32_t{-7}), "-7"},
        {to_string(uint32_t{4294967295u}), to_wstring(uint32_t{4294967295u}), "4294967295"},
        {to_string(std::numeric_limits<int64_t>::min()), to_wstring(std::numeric_limits<int64_t>::min()),
         "-9223372036854775808"},
        {to_string(uint64_t{18446744073709551615u}), to_wstring(uint64_t{18446744073709551615u}),
         "18446744073709551615"},
        {to_string(0.1f), to_wstring(0.1f), "0.100000001"},
        {to_string(0.1), to_wstring(0.1), "0.10000000000000001"},
        {to_string(1e20), to_wstring(1e20), "1e+20"},
        {to_string(nan), to_wstring(nan), "nan"},
        {to_string(-nan), to_wstring(-nan), "-nan"},
        {to_string(-inf), to_wstring(-inf), "-inf"},
        {to_string(static_cast<float>(inf)), to_wstring(static_cast<float>(inf)), "inf"},
        {to_string(true), to_wstring(true), "true"},
        {to_string(false), to_wstring(false), "false"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(c.narrow, c.expected);
        EXPECT_EQ(c.wide, std::wstring(c.expected, c.expected + std::char_traits<char>::length(c.expected)));
    }
}

TEST(UtilsToString, RoundTripsThroughFromString) {
    // 17 significant digits are enough to tell any two doubles apart, so the text must lead back
    // to the identical value. 5e-324 is the smallest positive double, and 3.4028235e38f below is
    // the largest float.
    for (const double value : {0.1, -1.0 / 3.0, 6.02214076e23, 5e-324}) {
        EXPECT_EQ(from_string<double>(zr::utils::to_string(value)), value);
    }
    for (const float value : {0.1f, -1.0f / 3.0f, 3.4028235e38f}) {
        EXPECT_EQ(from_string<float>(zr::utils::to_string(value)), value);
    }
}

TEST(UtilsUintSet, ParseAndJoin) {
    const zr::utils::UintSet values = zr::utils::parse_uint_set(" 3 ,\t7,x, 3,,12 ");
    // Blanks and tabs around the items are dropped and the second 3 merges with the first. The 0
    // stands for items that are not numbers, such as x. An entirely empty text, in contrast, gives
    // an empty set.
    EXPECT_EQ(values, (zr::utils::UintSet{0, 3, 7, 12}));
    EXPECT_TRUE(zr::utils::parse_uint_set("").empty());

    EXPECT_EQ(zr::utils::join_uint_set({}), "");
    EXPECT_EQ(zr::utils::join_uint_set({42}), "42");
    // The order is the container's; parsing the joined text gives the same set back.
    EXPECT_EQ(zr::utils::parse_uint_set(zr::utils::join_uint_set(values)), values);
}

}  // namespace
