/*
 * Checks the string and byte helpers, mostly with tables of inputs and expected results. The tests
 * share no state and can run in any order. Most of the cases sit at the edges: empty input, null
 * pointers, lengths that cut a match short and characters just outside a valid range.
 */
#include "corelib/utils/strings.h"

#include <cstring>
#include <regex>
#include <string>

#include <gtest/gtest.h>

namespace {

// The separator is added only between two non-empty parts, and only if the first does not already
// end with it. That check ignores letter case: "dir/X" ends with "/X", which matches "/x", so the
// result is "dir/Xb".
TEST(UtilsJoin, Cases) {
    const struct {
        const char* first;
        const char* second;
        const char* separator;
        const char* expected;
    } cases[] = {
        {"a", "b", "/", "a/b"}, {"a/", "b", "/", "a/b"},      {"dir/X", "b", "/x", "dir/Xb"},
        {"", "b", "/", "b"},    {"a", "", "/", "a"},          {"a", "b", "", "ab"},
        {"", "", "/", ""},      {"key", "v", ", ", "key, v"}, {"key, ", "v", ", ", "key, v"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(zr::utils::join(c.first, c.second, c.separator), c.expected);
        // Widens character by character, which is enough because the table holds plain ASCII.
        const auto wide = [](const char* s) { return std::wstring(s, s + std::strlen(s)); };
        EXPECT_EQ(zr::utils::join(wide(c.first), wide(c.second), wide(c.separator)), wide(c.expected));
    }
}

// Each character of the separator string splits on its own, and spaces around a token are kept.
// With no separators the whole text is one token.
TEST(UtilsSplit, TokensBetweenAnySeparator) {
    const struct {
        const char* text;
        const char* separators;
        std::vector<std::string> expected;
    } cases[] = {
        {"a,,b,", ",", {"a", "b"}}, {",a;b , c", ",;", {"a", "b ", " c"}}, {"", ",", {}}, {",,,", ",", {}},
        {"abc", "", {"abc"}},
    };
    for (const auto& c : cases) {
        for (const bool skipEmpty : {true, false}) {
            // The old entry must vanish, since the output is replaced and not extended.
            zr::utils::StringVector tokens{"stale"};
            EXPECT_EQ(zr::utils::split(c.text, tokens, c.separators, skipEmpty), c.expected.size());
            EXPECT_EQ(std::vector<std::string>(tokens.begin(), tokens.end()), c.expected) << c.text;
        }
    }
    zr::utils::StringSet unique{"stale"};
    // The returned count is that of the distinct tokens, so the repeated "b" is counted once.
    EXPECT_EQ(zr::utils::split_unique("b,a,b", unique, ",", true), 2u);
    EXPECT_EQ(unique, (zr::utils::StringSet{"a", "b"}));
}

// A miss returns the end of the searched range, not null. With length 5 the range is "abcab", so
// "abcd", which starts at 3 in the full text, would run past the end and the result is 5.
TEST(UtilsFindBytes, Cases) {
    const std::string hay = "abcabcd";
    const auto* data = reinterpret_cast<const uint8_t*>(hay.data());
    const uint32_t size = static_cast<uint32_t>(hay.size());
    const struct {
        uint32_t length;
        const char* pattern;
        std::ptrdiff_t expected;
    } cases[] = {
        {size, "bcd", 4}, {size, "abc", 0}, {size, "", 0}, {size, "x", 7}, {3, "abca", 3}, {5, "abcd", 5},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(zr::utils::find_bytes(data, c.length, c.pattern) - data, c.expected) << c.pattern;
    }
    // The explicit length is needed because the first byte is zero and would otherwise end the
    // string at once.
    const std::string binary("\x00\xff\x00\x01", 4);
    EXPECT_EQ(zr::utils::find_bytes(data, size, binary), data + size);
}

TEST(UtilsFormat, Cases) {
    // The double nearest to 1.005 lies slightly below it, hence 1.00 and not 1.01.
    EXPECT_EQ(zr::utils::format("%s=%05d|%.2f", "x", 42, 1.005), "x=00042|1.00");
    // A long result must come back whole, without being cut to a fixed buffer size.
    EXPECT_EQ(zr::utils::format("%s", std::string(1000, 'y').c_str()), std::string(1000, 'y'));
    EXPECT_EQ(zr::utils::format(nullptr), "");
    EXPECT_EQ(zr::utils::format("%s", ""), "");
}

TEST(UtilsHex, Digits) {
    const std::string digits = "0123456789abcdefABCDEF";
    for (std::size_t i = 0; i < digits.size(); ++i) {
        // Positions 16 to 21 are the capital letters, so subtracting 6 gives 10 to 15 again.
        const int32_t expected = i < 16 ? static_cast<int32_t>(i) : static_cast<int32_t>(i - 6);
        EXPECT_EQ(zr::utils::hex_value(digits[i]), expected) << digits[i];
        EXPECT_TRUE(zr::utils::is_hex(digits[i]));
    }
    // Most of these are direct neighbours of the valid ranges in ASCII, such as '/' before '0' and
    // ':' after '9', which catches a bound that is off by one.
    for (const char c : {'g', 'G', ' ', '/', ':', '@', '`', '\0'}) {
        EXPECT_EQ(zr::utils::hex_value(c), -1) << int(c);
        EXPECT_FALSE(zr::utils::is_hex(c));
    }
    EXPECT_EQ(zr::utils::hex_char(0), '0');
    EXPECT_EQ(zr::utils::hex_char(9), '9');
    EXPECT_EQ(zr::utils::hex_char(10), 'A');
    EXPECT_EQ(zr::utils::hex_char(15), 'F');
    // Values outside 0 to 15 give a question mark in place of a digit.
    EXPECT_EQ(zr::utils::hex_char(16), '?');
    EXPECT_EQ(zr::utils::hex_char(-1), '?');
}

TEST(UtilsReverseBytes, Cases) {
    uint8_t bytes[] = {1, 2, 3, 4, 5};
    zr::utils::reverse_bytes(bytes, 5);
    EXPECT_EQ(std::vector<uint8_t>(bytes, bytes + 5), (std::vector<uint8_t>{5, 4, 3, 2, 1}));
    // Works on the already reversed array: the first four bytes 5, 4, 3, 2 turn around and the
    // last byte stays 1.
    zr::utils::reverse_bytes(bytes, 4);
    EXPECT_EQ(std::vector<uint8_t>(bytes, bytes + 5), (std::vector<uint8_t>{2, 3, 4, 5, 1}));
    zr::utils::reverse_bytes(bytes, 1);
    // A null pointer is ignored even with a non-zero length.
    zr::utils::reverse_bytes(nullptr, 5);
    EXPECT_EQ(bytes[0], 2);
}

TEST(UtilsUuid, Version4Form) {
    // The fixed 4 is the version digit, and the digit from 8 to b carries the variant, whose top
    // two bits are 10.
    const std::regex form("[0-9a-f]{8}-[0-9a-f]{4}-4[0-9a-f]{3}-[89ab][0-9a-f]{3}-[0-9a-f]{12}");
    const std::string first = zr::utils::random_uuid_string();
    EXPECT_TRUE(std::regex_match(first, form)) << first;
    EXPECT_NE(first, zr::utils::random_uuid_string());
}

}  // namespace
