/*
 * Checks the UTF-8, wide and UTF-16 conversions from both sides: valid text must survive a round
 * trip unchanged, and malformed input must give an empty optional instead of replacement
 * characters.
 */
#include <gtest/gtest.h>

#include "oslayer/text/unicode.h"

namespace {

TEST(Unicode, Utf8RoundTripsThroughWideText) {
    // One sample per sequence length from one to four bytes, plus empty text. The explicit length
    // 10 keeps the embedded NUL, where a plain literal would end at "nul".
    const std::string samples[] = {"",
                                   "plain",
                                   "Gr\xC3\xBC\xC3\x9F"
                                   "e",
                                   "\xE2\x82\xAC 5",
                                   "\xF0\x9F\x98\x80",
                                   std::string("nul\0inside", 10)};
    for (const std::string& s : samples) {
        const std::optional<std::wstring> wide = os::utf8ToWide(s);
        ASSERT_TRUE(wide) << s;
        EXPECT_EQ(os::wideToUtf8(*wide), s);
    }
    EXPECT_EQ(os::utf8ToWide("\xE2\x82\xAC"), std::wstring(1, L'\x20AC'));
}

TEST(Unicode, InvalidUtf8IsRefused) {
    const char* const bad[] = {
        "\x80",              // continuation byte without a lead
        "\xC3",              // sequence cut at the end
        "\xC3(",             // lead followed by no continuation
        "\xC0\xAF",          // overlong '/'
        "\xE0\x80\xAF",      // overlong '/' in three bytes
        "\xED\xA0\x80",      // surrogate U+D800
        "\xF4\x90\x80\x80",  // above U+10FFFF
        "\xFF",
    };
    // The double cast prints the first byte as 0 to 255; a signed char would print sign-extended.
    for (const char* b : bad)
        EXPECT_FALSE(os::utf8ToWide(b)) << static_cast<unsigned>(static_cast<unsigned char>(b[0]));
}

TEST(Unicode, WideTextOutsideUnicodeIsRefused) {
    EXPECT_FALSE(os::wideToUtf8(std::wstring(1, static_cast<wchar_t>(0xD800))));
    EXPECT_FALSE(os::wideToUtf8(std::wstring(1, static_cast<wchar_t>(0x110000))));
    EXPECT_FALSE(os::wideToUtf16(std::wstring(1, static_cast<wchar_t>(0xDFFF))));
}

TEST(Unicode, Utf16UsesSurrogatePairsAboveTheBasicPlane) {
    EXPECT_EQ(os::wideToUtf16(L"C:\\a"), u"C:\\a");
    // 0x1F600 - 0x10000 = 0xF600; its upper bits 0x3D give D83D, its low ten bits 0x200 give DE00.
    EXPECT_EQ(os::wideToUtf16(std::wstring(1, static_cast<wchar_t>(0x1F600))), u"\xD83D\xDE00");
}

}  // namespace
