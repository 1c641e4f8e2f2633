/*
 * Compares the zr::text converters and helpers with fixed tables and, for the ANSI code page, with
 * the system's iconv program. The iconv comparison starts a child process for a single byte, sends
 * the byte through one pipe and reads the UTF-8 answer from another; a refused byte comes back as
 * nullopt and switches the test to a different expectation. The other tests call the library
 * directly and cover malformed UTF-8, length arguments, unsupported encodings, case, replacement
 * and byte counts.
 */
#include "corelib/text.h"

#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <array>
#include <optional>
#include <string>

#include "corelib/exception.h"

// POSIX leaves this declaration to the program; systemIconv passes it on so that the child gets
// the same environment.
extern char** environ;

namespace {

using zr::text::Encoding;

// Runs "iconv -f CP1252 -t UTF-8" on one byte; nullopt when iconv refuses the byte.
std::optional<std::string> systemIconv(unsigned char byte) {
    int in[2], out[2];
    if (pipe(in) != 0 || pipe(out) != 0) return std::nullopt;
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, in[0], 0);
    posix_spawn_file_actions_adddup2(&actions, out[1], 1);
    posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
    // The child must not keep the write end of its own input pipe, or iconv would never see the
    // end of its input and would not exit.
    posix_spawn_file_actions_addclose(&actions, in[1]);
    posix_spawn_file_actions_addclose(&actions, out[0]);
    std::array<char*, 6> argv{const_cast<char*>("iconv"),  const_cast<char*>("-f"),
                              const_cast<char*>("CP1252"), const_cast<char*>("-t"),
                              const_cast<char*>("UTF-8"),  nullptr};
    pid_t pid = 0;
    const int rc = posix_spawnp(&pid, "iconv", &actions, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    // The parent drops its copies of the child's ends. With out[1] still open here, the read loop
    // below would wait for ever, because the pipe would keep a writer.
    close(in[0]);
    close(out[1]);
    std::string result;
    bool accepted = false;
    if (rc == 0) {
        EXPECT_EQ(write(in[1], &byte, 1), 1);
        // Closing the write end is the end of input for iconv. The one byte fits into the pipe's
        // buffer, so writing it before reading anything cannot block.
        close(in[1]);
        char buffer[16];
        for (ssize_t n; (n = read(out[0], buffer, sizeof buffer)) > 0;) result.append(buffer, n);
        int status = 0;
        waitpid(pid, &status, 0);
        // A refused byte shows as a non-zero exit status or as no output; both lead to nullopt.
        accepted = WIFEXITED(status) && WEXITSTATUS(status) == 0 && !result.empty();
    } else {
        close(in[1]);
        ADD_FAILURE() << "cannot run iconv";
    }
    close(out[0]);
    return accepted ? std::optional<std::string>(result) : std::nullopt;
}

TEST(Text, AnsiAgreesWithSystemIconvForEveryByte) {
    for (int byte = 0; byte < 256; ++byte) {
        // char may be signed, so byte 200 can become a negative char here. The loop therefore
        // counts in int and casts for the call, and the messages print the int.
        const char c = static_cast<char>(byte);
        const std::wstring wide = zr::text::ansi_to_wide(&c, 1);
        ASSERT_EQ(wide.size(), 1u) << byte;
        if (const auto expected = systemIconv(static_cast<unsigned char>(byte))) {
            EXPECT_EQ(zr::text::wide_to_utf8(wide.c_str(), 1), *expected) << "byte " << byte;
        } else {
            // Bytes the code page leaves undefined keep their value, as C1 controls.
            EXPECT_EQ(wide[0], static_cast<wchar_t>(byte)) << "byte " << byte;
        }
        // Every byte comes back unchanged.
        EXPECT_EQ(zr::text::wide_to_ansi(wide.c_str(), 1), std::string(1, c)) << "byte " << byte;
    }
}

TEST(Text, WideToAnsiReplacesWhatTheCodePageCannotHold) {
    // The euro sign has a place in the code page, 0x80. The other two characters have none and
    // give one question mark each; the emoji is a single wchar_t here, hence one mark and not two.
    EXPECT_EQ(zr::text::wide_to_ansi(L"a\u20AC\u0100\U0001F600b"), "a\x80??b");
}

TEST(Text, Utf8DecodingTable) {
    struct Case {
        const char* name;
        std::string bytes;
        std::wstring wide;
    };
    // A sequence that begins well but is cut short gives one U+FFFD for the whole piece: E2 82
    // before z is one mark, and z survives. Where the second byte is not allowed after the lead,
    // as in E0 80 80, the lead is replaced alone and the two bytes after it count as strays, which
    // makes three marks.
    const Case cases[] = {
        {"ascii", "abc", L"abc"},
        {"two bytes", "\xC3\xA9", L"\u00E9"},
        {"three bytes", "\xE2\x82\xAC", L"\u20AC"},
        {"four bytes", "\xF0\x9F\x98\x80", L"\U0001F600"},
        {"stray continuation", "a\x80z", L"a\uFFFDz"},
        {"invalid lead", "\xFF\xC0\xC1", L"\uFFFD\uFFFD\uFFFD"},
        {"overlong three", "\xE0\x80\x80", L"\uFFFD\uFFFD\uFFFD"},
        {"surrogate", "\xED\xA0\x80", L"\uFFFD\uFFFD\uFFFD"},
        {"above U+10FFFF", "\xF4\x90\x80\x80", L"\uFFFD\uFFFD\uFFFD\uFFFD"},
        {"cut sequence resumes at next lead", "\xE2\x82z", L"\uFFFDz"},
        {"cut at end", "x\xF0\x9F\x98", L"x\uFFFD"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(zr::text::utf8_to_wide(c.bytes.data(), static_cast<int32_t>(c.bytes.size())), c.wide)
            << c.name;
    }
}

TEST(Text, Utf8EncodingTable) {
    struct Case {
        std::wstring wide;
        std::string bytes;
    };
    // Values that are no Unicode scalar value, a lone surrogate or anything above 0x10FFFF, are
    // written as EF BF BD, the UTF-8 form of U+FFFD.
    const Case cases[] = {
        {L"abc", "abc"},
        {L"\u00E9\u20AC", "\xC3\xA9\xE2\x82\xAC"},
        {L"\U0010FFFF", "\xF4\x8F\xBF\xBF"},
        {std::wstring(1, static_cast<wchar_t>(0xD800)), "\xEF\xBF\xBD"},
        {std::wstring(1, static_cast<wchar_t>(0x110000)), "\xEF\xBF\xBD"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(zr::text::wide_to_utf8(c.wide.c_str(), static_cast<int32_t>(c.wide.size())), c.bytes);
    }
}

TEST(Text, LengthRules) {
    for (const auto encoding : {Encoding::Ansi, Encoding::Utf8}) {
        SCOPED_TRACE(static_cast<int>(encoding));
        // A null pointer gives an empty text whatever the length says, here for -1 and for 5.
        EXPECT_EQ(zr::text::encoded_to_unicode(nullptr, encoding, -1), L"");
        EXPECT_EQ(zr::text::unicode_to_encoded(nullptr, encoding, 5), "");
        // -1: up to the terminator, without it.
        EXPECT_EQ(zr::text::encoded_to_wide("abc", encoding, -1), L"abc");
        EXPECT_EQ(zr::text::wide_to_encoded(L"abc", encoding, -1), "abc");
        // An explicit length takes exactly that many units, nulls included.
        EXPECT_EQ(zr::text::encoded_to_unicode("a\0b", encoding, 3), std::wstring(L"a\0b", 3));
        EXPECT_EQ(zr::text::unicode_to_encoded(L"a\0b", encoding, 3), std::string("a\0b", 3));
        EXPECT_EQ(zr::text::encoded_to_unicode("abc", encoding, 2), L"ab");
        EXPECT_EQ(zr::text::encoded_to_unicode("abc", encoding, 0), L"");
        // Of the negative lengths, -1 has the special meaning; -2 is treated like an empty input.
        EXPECT_EQ(zr::text::encoded_to_unicode("abc", encoding, -2), L"");
    }
}

TEST(Text, UnsupportedEncodingThrowsFromEachConverter) {
    const auto bad = static_cast<Encoding>(2);
    // Calls one converter and checks both the message and the function name stored in the
    // exception. The name is searched for as a part of the stored text, so the text may hold more
    // than the bare name.
    const auto expectThrow = [](auto&& call, const char* function) {
        try {
            call();
            ADD_FAILURE() << "no exception from " << function;
        } catch (const zr::Exception& e) {
            EXPECT_STREQ(e.what(), "unsupported encoding '2'");
            EXPECT_NE(e.function().find(function), std::string::npos) << e.function();
        }
    };
    expectThrow([&] { zr::text::encoded_to_unicode("a", bad); }, "encoded_to_unicode");
    expectThrow([&] { zr::text::encoded_to_wide("a", bad); }, "encoded_to_wide");
    expectThrow([&] { zr::text::unicode_to_encoded(L"a", bad); }, "unicode_to_encoded");
    expectThrow([&] { zr::text::wide_to_encoded(L"a", bad); }, "wide_to_encoded");
}

TEST(Text, CaseHelpers) {
    EXPECT_TRUE(zr::text::iequals(L"Hello", L"hELLO"));
    // Texts of different length are unequal even when one is the beginning of the other; both
    // orders are tried.
    EXPECT_FALSE(zr::text::iequals(L"Hell", L"Hello"));
    EXPECT_FALSE(zr::text::iequals(L"Hello", L"Hell"));
    EXPECT_EQ(zr::text::to_lower(L"AbC1"), L"abc1");
    EXPECT_EQ(zr::text::to_upper(L"AbC1"), L"ABC1");
}

TEST(Text, ReplaceAllTable) {
    struct Case {
        std::wstring text;
        const wchar_t* from;
        const wchar_t* to;
        int32_t mode;
        std::wstring expected;
    };
    // Mode 0 compares exactly and mode 1 ignores case: "file" leaves "Path\FILE" alone in mode 0
    // and replaces its end in mode 1.
    const Case cases[] = {
        {L"a/b/c", L"/", L"\\", 0, L"a\\b\\c"},
        {L"Path\\FILE", L"file", L"x", 0, L"Path\\FILE"},
        {L"Path\\FILE", L"file", L"x", 1, L"Path\\x"},
        {L"aaa", L"aa", L"b", 0, L"ba"},       // no overlapping matches
        {L"abab", L"a", L"aa", 0, L"aabaab"},  // replacement is not searched again
        {L"abc", L"", L"x", 0, L"abc"},        // empty pattern changes nothing
        {L"abcabc", L"abc", L"", 0, L""},
        {L"xAbx", L"AB", L"-", 1, L"x-x"},
    };
    for (const auto& c : cases) {
        std::wstring text = c.text;
        zr::text::replace_all(text, c.from, c.to, c.mode);
        EXPECT_EQ(text, c.expected);
    }
}

TEST(Text, FormatBytesTable) {
    struct Case {
        uint64_t count;
        const char* text;
    };
    // Three digits are shown, cut off and not rounded: 10239 / 1024 is 9.999 and gives "9.99 KB".
    // A value that would need four digits moves to the next unit, so 1024000, exactly 1000 KB,
    // becomes 0.97 MB. The largest count keeps two decimals although it is above 10, as "15.99
    // EB".
    const Case cases[] = {
        {0, "0 byte"},
        {1, "1 byte"},
        {1023, "1023 byte"},
        {1024, "1.00 KB"},
        {10239, "9.99 KB"},
        {10240, "10.0 KB"},
        {102399, "99.9 KB"},
        {102400, "100 KB"},
        {1023999, "999 KB"},
        {1024000, "0.97 MB"},
        {1048576, "1.00 MB"},
        {104857600, "100 MB"},
        {1073741824, "1.00 GB"},
        {1073741823999ULL, "999 GB"},
        {1073741824000ULL, "0.97 TB"},
        {1099511627776ULL, "1.00 TB"},
        {1125899906842624ULL, "1.00 PB"},
        {1152921504606846976ULL, "1.00 EB"},
        {UINT64_MAX, "15.99 EB"},
    };
    for (const auto& c : cases) EXPECT_EQ(zr::text::format_bytes(c.count), c.text) << c.count;
}

TEST(Text, InitializeFindsTheCodePage) {
    EXPECT_TRUE(zr::text::text_initialize());
    zr::text::text_finalize();
}

}  // namespace
