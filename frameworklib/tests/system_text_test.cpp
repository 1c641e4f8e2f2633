/*
 * Checks conversion between UTF-8 and wide text and the printf-style formatter. The strict
 * converters throw on invalid input, while ToWideString replaces what it cannot read.
 */
#include <gtest/gtest.h>

#include "frameworklib/system/text_helpers.h"

namespace {

TEST(SystemText, Utf8AndWideRoundTrip) {
    const std::string text = "Druck \xE2\x82\xAC 5 \xF0\x9F\x98\x80";
    const std::wstring wide = Utf8ToWide(text);
    // Nine ASCII characters, the three-byte sign and the four-byte one make 11, as wchar_t has 32
    // bits here and needs no surrogate pair.
    EXPECT_EQ(wide.size(), 11u);
    EXPECT_EQ(WideToUtf8(wide), text);
    EXPECT_EQ(Utf8ToWide(""), L"");
}

TEST(SystemText, InvalidTextRaisesThePathConversionError) {
    try {
        // 0xC3 announces a second byte, and "(" cannot be one.
        Utf8ToWide("bad \xC3(");
        FAIL();
    } catch (const PathConversionError& e) {
        EXPECT_STREQ(e.what(), "found invalid unicode in a string");
    }
    EXPECT_THROW(WideToUtf8(std::wstring(1, static_cast<wchar_t>(0xDC00))), PathConversionError);
}

TEST(SystemText, ToWideStringGivesEachCallItsOwnUnboundedResult) {
    const std::wstring first = ToWideString("first");
    const std::string longText(500, 'x');
    const std::wstring second = ToWideString(longText);
    EXPECT_EQ(first, L"first");  // not overwritten by the later call
    EXPECT_EQ(second, std::wstring(500, L'x'));
    // The literal is split because "b" would otherwise be read as a further hex digit.
    EXPECT_EQ(ToWideString("a\xFF"
                           "b"),
              L"a\xFFFD"
              L"b");
}

TEST(SystemText, StringPrintfFormatsExactly) {
    EXPECT_EQ(StringPrintf("%s=%03d", "n", 7), "n=007");
    // A null format gives an empty text.
    EXPECT_EQ(StringPrintf(nullptr), "");
    EXPECT_EQ(StringPrintf("%s", ""), "");
    const std::string big(5000, 'y');
    EXPECT_EQ(StringPrintf("<%s>", big.c_str()), "<" + big + ">");
}

}  // namespace
